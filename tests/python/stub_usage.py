"""The two modules used as the host uses them, for the type checker only (never run). Each line marked
`# type: ignore[...]` is a call the modules refuse: the checker reports an ignore that is not needed,
so a stub that lets such a call through fails the check."""
import os
from decimal import Decimal
from fractions import Fraction
from typing import Any, Literal

import Add_strategy_ZARN_Numbers as installer
import ZARN_Numbers as zarn

form: Any = zarn.read_data_from_file(os.path.join("Brelvant_Roulette", "form_data.txt"))
progression, wait_n, dummy_every, dummy_type_raw, allow_intersection = zarn.process_zarn_numbers_data(
    {"zarn_progression": "1,2,4", "zarn_allow_intersection": "on"})
steps: list[float] = progression
counts: int = wait_n + dummy_every
old_way: bool = allow_intersection

zarn.ZARN_Numbers_Strategy("Casino", "Table", "EUR", 0.1, 100, 10, 50, 0, "player@example.invalid", 2, True)
zarn.ZARN_Numbers_Strategy("Casino", "Table", "EUR", 1, 100.0, 10, 50, ([1, 2, 3], 2, 3, "six_ds", False),
                           "player@example.invalid", None, 0)
zarn.ZARN_Numbers_Strategy(casino="Casino", table="Table", currency="EUR", base_unit=0.5, initial_balance=100,
                           goal=10, max_loss=50, number=[[1, 2], 0, 0, None, True], to_addr="a@example.invalid",
                           version="2", liveStats=False)

answer: Literal["yes", "no"] = zarn.ZARN_Numbers_Simulator(1, 100, 10, 50)
answer = zarn.ZARN_Numbers_Simulator(base_unit=Decimal("0.5"), initial_balance=100, goal=Fraction(10), max_loss=50)
share: float = zarn.ZARN_Numbers_Percentage(1, 100, 10, 50, "player")
share = zarn.ZARN_Numbers_Percentage(0.5, 100, 10, 50, "player", quiet=True)
unit, best = zarn.ZARN_Numbers_Optimal_Base_Unit("Casino", "Table", "EUR", 100, 10, 50, "player")
best_share: float = best

zarn.test = 1
zarn.time.sleep(0.05)
root: zarn.tk.Tk = zarn.tk.Tk()
year: str = zarn.datetime.now().strftime("%Y")
form_folder: str = zarn.os.path.join("x", "Brelvant_Roulette")
zarn.Tarvex.click_at_undo("Casino", "Table")

installer.add_code_after_line("index.html", "\n<option>ZARN Numbers</option>", "<select")
installer.add_code_after_three_lines(file_path="scripts.js", code_to_add="x\n", target_line="} else {")
page: str = installer.file_path_html
installer.sys.exit

# What the modules refuse.
zarn.read_data_from_file(file_path="form_data.txt")  # type: ignore[call-arg]
zarn.process_zarn_numbers_data({}, {})  # type: ignore[call-arg]
zarn.ZARN_Numbers_Strategy("Casino", "Table", "EUR", 0.1, 100, 10, 50, 0, "a", 2)  # type: ignore[call-arg]
zarn.ZARN_Numbers_Strategy("Casino", "Table", "EUR", "0.1", 100, 10, 50, 0, "a", 2, True)  # type: ignore[arg-type]
zarn.ZARN_Numbers_Simulator(1, 100, 10, 50, username="player")  # type: ignore[call-arg]
zarn.ZARN_Numbers_Percentage(1, 100, 10, 50)  # type: ignore[call-arg]
zarn.ZARN_Numbers_Percentage(1, 100, 10, 50, "player", False, 7)  # type: ignore[call-arg]
wrong: str = zarn.ZARN_Numbers_Percentage(1, 100, 10, 50, "player")  # type: ignore[assignment]
never: Literal["maybe"] = zarn.ZARN_Numbers_Simulator(1, 100, 10, 50)  # type: ignore[assignment]
zarn.ZARN_Numbers_Optimal_Base_Unit("Casino", "Table", "EUR", 100, 10, 50)  # type: ignore[call-arg]
installer.add_code_after_line("index.html", "x")  # type: ignore[call-arg]
installer.add_code_after_two_lines("index.html", 1, "y")  # type: ignore[arg-type]
zarn.ZARN_Numbers_Roulette  # type: ignore[attr-defined]
