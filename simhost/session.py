"""One whole live session of `ZARN_Numbers_Strategy` on the simulated host, start to report."""

import dataclasses
import glob
import importlib
import importlib.machinery
import os
import re
import sys
import time as _real_time
import traceback

from . import layout
from .clock import VirtualClock
from .host import SimHost, install_host_modules
from .ledger import cents, money
from .results import FairWheel, Replay, read_results
from .table import DEFAULT_CHIPS, DEFAULT_MAXIMA, BadCombinations, ShortChips, SimulatedTable, TableClosed, Timing, UndoFaults

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def default_module_dir():
    return os.environ.get("ZARN_MODULE_DIR") or os.path.join(REPO, "build", "modules")


# The defaults the two commands declare, as the command line reads them.
_DECLARED = layout.OPTION_DEFAULTS


@dataclasses.dataclass
class SessionConfig:
    # The strategy's own parameters.
    base_unit: object = layout.read_amount(_DECLARED["base-unit"])
    balance: object = layout.read_amount(_DECLARED["balance"])
    goal: object = layout.read_amount(_DECLARED["goal"])
    max_loss: object = layout.read_amount(_DECLARED["max-loss"])
    progression: tuple = tuple(layout.read_amount(t) for t in _DECLARED["progression"].split(","))
    wait: int = int(_DECLARED["wait"])
    dummy_every: int = int(_DECLARED["dummy-every"])
    dummy_type: object = None       # "none"
    intersection: bool = False
    # The host's values for the call.
    casino: str = "Simulated Casino"
    table: str = _DECLARED["table"]
    currency: str = _DECLARED["currency"]
    version: str = "simhost"
    to_addr: str = "player@example.invalid"
    live_stats: bool = True
    # The table.
    seed: int = int(_DECLARED["seed"])
    results: object = None          # a results file to replay, or a list of numbers
    history: object = None          # results shown before the session; the file's own, else layout.DEFAULT_HISTORY
    max_spins: object = int(_DECLARED["max-spins"])
    chips: tuple = DEFAULT_CHIPS
    maxima: tuple = DEFAULT_MAXIMA
    undo_failures: str = "none"
    short_chips: str = "none"        # which decompositions fall short of the amount asked for
    bad_combinations: str = "none"   # KIND[:WHICH]: which decompositions come back malformed, and how
    light_seconds: float = 0.0
    missed_results: float = 0.0     # share of results the host fails to see come up
    bet_seconds: float = layout.BET_SECONDS
    spin_seconds: float = layout.SPIN_SECONDS
    # Where things go.
    output: str = os.path.join(REPO, "simhost-output")
    module_dir: object = None
    echo: object = None             # a stream to echo the session log to
    progress: object = None         # called as progress(host, spin_record) after every result

    def number(self):
        """The strategy's parameters as the `number` sequence the host may pass instead of the form."""
        return [list(self.progression), self.wait, self.dummy_every, self.dummy_type, self.intersection]


@dataclasses.dataclass
class SessionResult:
    host: SimHost
    ended: str                      # "report", "table closed", "interrupted" or "error"
    error: str = ""
    real_seconds: float = 0.0

    @property
    def table(self):
        return self.host.table

    @property
    def outcome(self):
        report = self.host.records.report
        return report["outcome"] if report else None

    @property
    def reported_final(self):
        return self.host.reported_final()

    @property
    def strategy_balance(self):
        return self.host.strategy_balance()

    @property
    def difference(self):
        """strategy - table, exactly; None when the strategy never showed a balance."""
        shown = self.host.strategy_balance()
        return None if shown is None else shown - self.table.ledger.balance

    @property
    def agrees(self):
        """True when strategy and table agree to the cent, at the end and in every betting window."""
        diff = self.difference
        return diff is not None and not cents(diff) and not self.host.mismatches

    @property
    def spins(self):
        return len(self.table.spin_results)


class StrategyNotBuilt(RuntimeError):
    pass


def load_strategy(module_dir=None):
    """Imports ZARN_Numbers from the build, with simhost's host modules in place of the host's."""
    if "ZARN_Numbers" in sys.modules:
        return sys.modules["ZARN_Numbers"]
    module_dir = module_dir or default_module_dir()
    built = glob.glob(os.path.join(module_dir, "ZARN_Numbers*.so")) + glob.glob(os.path.join(module_dir, "ZARN_Numbers*.pyd"))
    if not built:
        raise StrategyNotBuilt(f"no built ZARN_Numbers in {module_dir}: build it (cmake --build build --target "
                               "ZARN_Numbers) or name its folder with --module-dir / ZARN_MODULE_DIR")
    here = f"this is Python {sys.version.split()[0]} ({sys.executable})"
    loadable = {"ZARN_Numbers" + suffix for suffix in importlib.machinery.EXTENSION_SUFFIXES}
    if not any(os.path.basename(f) in loadable for f in built):
        wanted = sorted({_python_of(os.path.basename(f)) for f in built})
        raise StrategyNotBuilt(f"the ZARN_Numbers in {module_dir} is built for {' or '.join(wanted)}; {here}: "
                               f"run simhost with that Python, or build the module for this one")
    if module_dir not in sys.path:
        sys.path.insert(0, module_dir)
    install_host_modules()
    try:
        return importlib.import_module("ZARN_Numbers")
    except ImportError as e:
        raise StrategyNotBuilt(f"the ZARN_Numbers in {module_dir} does not load ({e}); {here}") from None


def _python_of(filename):
    """The interpreter an extension file's name says it is for: 'ZARN_Numbers.cpython-312-...' is CPython 3.12."""
    m = re.search(r"\.(?:cpython-|cp)(\d)(\d+)", filename)
    return f"CPython {m.group(1)}.{m.group(2)}" if m else f"another Python ({filename})"


def build_table(config, clock):
    if config.results is None:
        source, history = FairWheel(config.seed), config.history
    else:
        if isinstance(config.results, (str, os.PathLike)):
            numbers, file_history = read_results(config.results)
        else:
            numbers, file_history = list(config.results), None
        source = Replay(numbers)
        history = config.history if config.history is not None else file_history
    return SimulatedTable(clock, name=config.table, casino=config.casino, currency=config.currency,
                    version=config.version, opening_balance=cents(money(config.balance)), chips=config.chips,
                    maxima=config.maxima, results=source, history=history, max_spins=config.max_spins,
                    timing=Timing(config.bet_seconds, config.spin_seconds),
                    undo_faults=UndoFaults(config.undo_failures, config.seed),
                    short_chips=ShortChips(config.short_chips, config.seed),
                    bad_combinations=BadCombinations(config.bad_combinations, config.seed),
                    light_seconds=config.light_seconds, missed_results=config.missed_results, seed=config.seed)


def reference_lines(config):
    balance, goal, loss = (float(money(v)) for v in (config.balance, config.goal, config.max_loss))
    return {"initial balance": balance, "goal": balance + goal, "stop-loss": balance - loss}


def setting_text(value):
    """A value as the command line and a results file write it: floats in their shortest form."""
    if isinstance(value, (tuple, list)):
        return ",".join(setting_text(v) for v in value)
    if isinstance(value, bool):
        return "yes" if value else "no"
    return repr(value) if isinstance(value, float) else str(value)


def results_settings(config, spins):
    """The session's settings as its results file keeps them, so a replay plays exactly this session;
    the host's faults only when they are on."""
    values = {"base-unit": config.base_unit, "balance": config.balance, "goal": config.goal,
              "max-loss": config.max_loss, "progression": tuple(config.progression), "wait": config.wait,
              "dummy-every": config.dummy_every,
              "dummy-type": "none" if config.dummy_type is None else config.dummy_type,
              "intersection": bool(config.intersection), "table": config.table, "chips": tuple(config.chips),
              "max-bets": tuple(config.maxima), "max-spins": config.max_spins or max(1, spins),
              "casino": config.casino, "currency": config.currency, "seed": config.seed}
    faults = dict(zip(layout.HOST_FAULTS, (config.undo_failures, config.short_chips, config.bad_combinations,
                                           config.missed_results), strict=True))
    faults["light-seconds"] = config.light_seconds
    values.update({k: v for k, v in faults.items() if v not in (None, "none", 0)})
    out = []
    for key, value in values.items():
        text = setting_text(value)
        if not any(ord(c) < 0x20 for c in text):  # a name the file cannot keep on its line is left out
            out.append((key, text))
    return out


def run_session(config, strategy=None):
    strategy = strategy or load_strategy(config.module_dir)
    clock = VirtualClock(start=_real_time.time())
    table = build_table(config, clock)
    host = SimHost(config.output, table=table, lines=reference_lines(config), echo=config.echo,
                   progress=config.progress)
    ended, error = "report", ""
    with host.installed(strategy):
        try:
            strategy.ZARN_Numbers_Strategy(config.casino, config.table, config.currency, config.base_unit,
                                           config.balance, config.goal, config.max_loss, config.number(),
                                           config.to_addr, config.version, config.live_stats)
        except TableClosed as e:
            ended, error = "table closed", str(e)
        except KeyboardInterrupt:
            ended, error = "interrupted", "stopped by the user"
        except Exception:
            ended, error = "error", traceback.format_exc()
    if table.ledger.on_table:
        table.ledger.refund()       # the table closed under chips: they go back to the player
    host.write_files(results_settings(config, len(table.spin_results)))
    return SessionResult(host, ended, error, host.real_seconds)


def summary_lines(result):
    host, table = result.host, result.table
    how = {"report": "the strategy ended the session and reported it",
           "table closed": "the table stopped dealing before the strategy reached an exit",
           "interrupted": "interrupted by the user",
           "error": "the strategy raised an exception"}[result.ended]
    lines = [f"Session at {table.name} ({table.casino}): {how}."]
    if result.outcome is not None:
        lines.append(f"Outcome: {result.outcome}; final balance {result.reported_final}")
    lines.append(f"Spins dealt: {result.spins}")
    lines += host.ledger_lines()
    checks = len(host.checkpoints)
    if checks:
        windows = len({cp.window for cp in host.checkpoints})
        state = "all agree" if not host.mismatches else f"{len(host.mismatches)} differ, first {host.mismatches[0]!r}"
        lines.append(f"Per-spin check: {checks} balances shown in {windows} betting windows, {state}")
    kinds = {}
    for f in table.findings:
        kinds[f.kind] = kinds.get(f.kind, 0) + 1
    if kinds:
        lines.append("Table findings: " + ", ".join(f"{k} x{n}" for k, n in sorted(kinds.items())))
    lines += host.time_lines()
    files = [("chart", "chart.html"), ("session log", "session.log"), ("record", "sessions.csv"),
             ("balances", "balance.csv"), ("report", "report.eml"), ("ledger", "ledger.csv"),
             ("results to replay", "results.txt"), ("findings", "findings.txt")]
    lines.append("Files:")
    lines += [f"  {name}: {host.file(f)}" for name, f in files if os.path.exists(host.file(f))]
    if result.error and result.ended == "error":
        lines.append(result.error.rstrip())
    elif result.error:
        lines.append(result.error)
    return lines
