"""The single-zero table's geometry and its odds, as the simulated table pays them.

Kept apart from the strategy's own tables on purpose: the table must not share a mistake with the
player it checks. What simhost and zarn-backtest both declare (the chips, the maxima, the odds, the French
tables, the history, the settings a results file carries, the host's faults, the pace, the largest amount, the options both commands
take) comes from simulated_table.json, which the build turns into zarn-backtest's header.
"""

import json
import os

with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "simulated_table.json"), encoding="utf-8") as _f:
    _DECLARED = json.load(_f)


def read_amount(text):
    """An amount as the command line reads it: an int when written as one, else a float."""
    try:
        return int(text)
    except ValueError:
        return float(text)


WHEEL_ORDER = (0, 32, 15, 19, 4, 21, 2, 25, 17, 34, 6, 27, 13, 36, 11, 30, 8, 23, 10, 5, 24, 16, 33, 1, 20, 14,
               31, 9, 22, 18, 29, 7, 28, 12, 35, 3, 26)
NUMBERS = range(37)
RED = frozenset((1, 3, 5, 7, 9, 12, 14, 16, 18, 19, 21, 23, 25, 27, 30, 32, 34, 36))
BLACK = frozenset(n for n in range(1, 37) if n not in RED)
FRENCH_TABLES = tuple(_DECLARED["french_tables"])

# Gross return per unit staked, stake included: 35:1, 5:1, 1:1.
STRAIGHT_RETURN = _DECLARED["gross_return"]["straight_up"]
SIX_LINE_RETURN = _DECLARED["gross_return"]["six_line"]
EVEN_CHANCE_RETURN = _DECLARED["gross_return"]["even_chance"]

# max_bets() entries, in the host's order.
MAXIMA_KINDS = tuple(_DECLARED["maxima_kinds"])
DEFAULT_CHIPS = tuple(read_amount(t) for t in _DECLARED["chips"])
DEFAULT_MAXIMA = tuple(read_amount(t) for t in _DECLARED["maxima"])

# Results the table has shown before the session sits down, unless told otherwise; and at most.
DEFAULT_HISTORY = _DECLARED["history"]["default"]
MAX_HISTORY = _DECLARED["history"]["max"]
# The "# KEY: VALUE" lines a results file may carry, in the order simhost writes them.
RESULTS_SETTINGS = tuple(_DECLARED["results_settings"])
# The settings that are faults of the host (zarn-backtest plays without them and says so).
HOST_FAULTS = tuple(_DECLARED["host_faults"])
# A live table's pace, in seconds of table time: the betting window, the spin until the result shows.
BET_SECONDS = _DECLARED["pace"]["bet_seconds"]
SPIN_SECONDS = _DECLARED["pace"]["spin_seconds"]
# What an amount may be: whole cents of it still fit 64 bits, as zarn-backtest and the module count them.
MAX_AMOUNT = _DECLARED["max_amount"]

# The options both commands take, by flag: their help (the table's values put in) and their default text.
_SHOWN = {"french_tables": " and ".join(f'"{n}"' for n in FRENCH_TABLES), "history_default": DEFAULT_HISTORY,
          "history_max": MAX_HISTORY}
OPTION_HELP = {flag: o["help"].format(**_SHOWN) for flag, o in _DECLARED["options"].items()}
OPTION_DEFAULTS = {flag: o["default"] for flag, o in _DECLARED["options"].items() if "default" in o}


def is_french(table_name):
    return table_name in FRENCH_TABLES


def sector(center, length):
    """The `length` numbers of the racetrack around `center`, in wheel order."""
    half = (length - 1) // 2
    at = WHEEL_ORDER.index(center)
    return tuple(WHEEL_ORDER[(at + offset) % 37] for offset in range(-half, half + 1))


def six_line(index):
    """The six numbers of the double street whose first street is `index` (1..11): 3k-2 .. 3k+3."""
    first = 3 * index - 2
    return tuple(range(first, first + 6))


def is_whole(value):
    return isinstance(value, int) and not isinstance(value, bool)
