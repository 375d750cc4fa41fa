"""A simulated host for offline runs of the ZARN Numbers strategy.

`Tarvex`, `Percentages` and `Live_Graph` are stand-ins for the host's modules over a simulated
single-zero table (`table.SimTable`) whose clock is virtual and whose ledger keeps the player's money
from the clicks alone. `run_session(SessionConfig(...))` plays one whole live session with the built
`ZARN_Numbers` module; `python -m simhost --help` does the same from the command line.
"""

from .clock import VirtualClock
from .ledger import Ledger
from .session import SessionConfig, SessionResult, load_strategy, run_session, summary_lines
from .table import BadCombinations, ShortChips, SimTable, TableClosed, Timing, UndoFaults

__all__ = ["VirtualClock", "Ledger", "SessionConfig", "SessionResult", "load_strategy", "run_session",
           "summary_lines", "SimTable", "TableClosed", "Timing", "UndoFaults", "ShortChips", "BadCombinations"]
