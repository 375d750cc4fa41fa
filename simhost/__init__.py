"""A simulated host for offline runs of the ZARN Numbers strategy.

`Tarvex`, `Percentages` and `Live_Graph` are stand-ins for the host's modules over a simulated
single-zero table (`table.SimulatedTable`) whose clock is virtual and whose ledger keeps the player's money
from the clicks alone. `run_session(SessionConfig(...))` plays one whole live session with the built
`ZARN_Numbers` module; `python -m simhost --help` does the same from the command line.
"""

import sys as _sys

if _sys.version_info < (3, 8):
    # Kept to what every Python 3 parses, so an old interpreter hears why instead of a traceback.
    _why = "simhost needs CPython 3.12 (the one ZARN_Numbers is built for); this is Python %s (%s)" % (
        _sys.version.split()[0], _sys.executable)
    if _sys.argv[:1] == ["-m"]:
        _sys.stderr.write("simhost: " + _why + "\n")
        raise SystemExit(2)
    raise ImportError(_why)

from .clock import VirtualClock
from .ledger import Ledger
from .session import SessionConfig, SessionResult, load_strategy, run_session, summary_lines
from .table import BadCombinations, ShortChips, SimulatedTable, TableClosed, Timing, UndoFaults

__all__ = ["VirtualClock", "Ledger", "SessionConfig", "SessionResult", "load_strategy", "run_session",
           "summary_lines", "SimulatedTable", "TableClosed", "Timing", "UndoFaults", "ShortChips", "BadCombinations"]
