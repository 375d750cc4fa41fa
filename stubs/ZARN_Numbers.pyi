# Types of the strategy module as the host sees it: what it binds on import and its six entry points.
import json as json
import os as os
import time as time
import tkinter as _tkinter
from datetime import datetime as datetime
from decimal import Decimal
from fractions import Fraction
from os import PathLike
from tkinter import simpledialog as simpledialog
from types import ModuleType
from typing import Any, Literal, Mapping, Sequence, TypeAlias

tk = _tkinter

# The host application's own modules.
Tarvex: ModuleType
Percentages: ModuleType
Live_Graph: ModuleType

# A true value switches the live session to typed-in results from its next result on.
test: int

# The planning functions also take exact numbers and keep to them.
_Amount: TypeAlias = float | Decimal | Fraction

# The saved form data, as parsed from its JSON; None when the file is empty.
def read_data_from_file(file_path: str | bytes | PathLike[str] | PathLike[bytes], /) -> Any: ...

# (progression, wait_n, dummy_every, dummy_type_raw, allow_intersection)
def process_zarn_numbers_data(data: Mapping[str, Any], /) -> tuple[list[float], int, int, Any, bool]: ...

# One whole live session; `number` is 0 to read the parameters from the saved form data, or the
# parameter tuple itself.
def ZARN_Numbers_Strategy(
    casino: str,
    table: str,
    currency: str,
    base_unit: float,
    initial_balance: float,
    goal: float,
    max_loss: float,
    number: int | Sequence[Any],
    to_addr: str,
    version: Any,
    liveStats: object,
) -> None: ...
def ZARN_Numbers_Simulator(
    base_unit: _Amount, initial_balance: _Amount, goal: _Amount, max_loss: _Amount
) -> Literal["yes", "no"]: ...
def ZARN_Numbers_Percentage(
    base_unit: _Amount, initial_balance: _Amount, goal: _Amount, max_loss: _Amount, username: str,
    quiet: object = False,
) -> float: ...

# (the host's base unit with the best percentage, that percentage)
def ZARN_Numbers_Optimal_Base_Unit(
    casino: str, table: str, currency: str, initial_balance: _Amount, goal: _Amount, max_loss: _Amount, username: str
) -> tuple[Any, float]: ...
