"""One simulated host: the table, its clock and ledger, the records, the chart and the session log,
installed under the strategy module for one session and checked against it as the session goes."""

import contextlib
import csv
import io
import os
import re
import sys
import time as _real_time
from decimal import Decimal, InvalidOperation

from .chart import LiveChart
from .ledger import ZERO, cents, money
from .records import Records, format_time, write_atomically
from .results import format_results

HOST_MODULES = ("Tarvex", "Percentages", "Live_Graph")
SESSION_FILES = ("chart.html", "session.log", "balance.csv", "report.eml", "ledger.csv", "results.txt",
                 "findings.txt")
_SPIN_LINE = re.compile(r"^\[ZARN\] Spin (-?\d+) \|.*?, balance=([^,\s]+), step_idx=")

_ACTIVE = None


def active():
    if _ACTIVE is None:
        raise RuntimeError("no simulated table is open: the host modules work only inside a simhost session")
    return _ACTIVE


def host_module(name):
    """simhost's own module standing in for the host module `name`."""
    import importlib
    return importlib.import_module(f"{__package__}.{name}")


def install_host_modules():
    """Makes `import Tarvex` (and the other two) find simhost's stand-ins, unless some are loaded."""
    for name in HOST_MODULES:
        sys.modules.setdefault(name, host_module(name))


class Checkpoint:
    """The strategy's balance as it showed it at the start of a betting window, beside the table's. The
    chips failed undos left behind are on the table, so the strategy must count them too."""
    __slots__ = ("source", "window", "spin", "shown", "table", "stray_net")

    def __init__(self, source, window, spin, shown, table, stray_net):
        self.source, self.window, self.spin = source, window, spin
        self.shown, self.table, self.stray_net = shown, table, stray_net

    @property
    def expected(self):
        return self.table

    @property
    def agrees(self):
        return self.shown is not None and cents(self.shown) == cents(self.expected)

    def __repr__(self):
        return (f"Checkpoint({self.source} window {self.window}: strategy {self.shown}, table {self.table}, "
                f"stray {self.stray_net})")


class LogSink(io.TextIOBase):
    """Stands in for sys.stdout during a session: every line to the log file, read for the spin
    balance, and echoed when asked."""

    def __init__(self, path, on_line, echo=None):
        self._file = open(path, "w", encoding="utf-8", newline="\n")
        self._on_line = on_line
        self._echo = echo
        self._pending = ""
        self.lines = 0

    def writable(self):
        return True

    def write(self, text):
        self._pending += text
        while "\n" in self._pending:
            line, self._pending = self._pending.split("\n", 1)
            self._line(line)
        return len(text)

    def _line(self, line):
        self.lines += 1
        self._file.write(line + "\n")
        if self._echo is not None:
            self._echo.write(line + "\n")
        self._on_line(line)

    def close(self):
        if self._pending:
            self._line(self._pending)
            self._pending = ""
        self._file.close()
        super().close()


def _shown_amount(value):
    """A balance as the strategy showed it (a number, or its text in a log line), as a Decimal."""
    try:
        return Decimal(value) if isinstance(value, str) else money(value)
    except (InvalidOperation, TypeError, ValueError):
        return None


class SimHost:
    def __init__(self, output, *, table, lines=None, echo=None, progress=None):
        self.output = output
        os.makedirs(output, exist_ok=True)
        for name in SESSION_FILES:      # a folder reused for a new session keeps only the record store
            with contextlib.suppress(FileNotFoundError):
                os.remove(os.path.join(output, name))
        self.clock = table.clock
        self.table = table
        self.initial_history = list(table.history)
        self.records = Records(output, say=self.say)
        self.records.report_notes = self.report_notes
        self.graph = None
        self.lines = dict(lines or {})     # reference levels for the chart: initial balance, goal, stop-loss
        self.checkpoints = []
        self.mismatches = []
        self.speeches = 0
        self.real_seconds = 0.0
        self.echo = echo
        self.progress = progress
        self.log_path = self.file("session.log")
        self.table.on_result = self._on_result
        self._last_shown = None
        self._real_started = None

    def file(self, name):
        return os.path.join(self.output, name)

    # -- what the stand-in modules call -------------------------------------------------------------

    def say(self, text):
        print(text)

    def speak(self):
        self.speeches += 1
        self.say("[table] speaking: the table is lit; the session waits until it clears")

    def open_graph(self, title, label, icon, initial_balance):
        self.graph = LiveChart(self.file("chart.html"), title, label, icon, initial_balance,
                               heading=f"{title}: {label} at {self.table.name}", lines=self.lines,
                               on_update=self._on_graph, notes=self.chart_notes,
                               last_spin=lambda: len(self.table.spin_results), currency=self.table.currency)
        return self.graph

    # -- checks while the session runs ---------------------------------------------------------------

    def checkpoint(self, source, spin, shown):
        ledger = self.table.ledger
        cp = Checkpoint(source, self.table.spin, spin, _shown_amount(shown), ledger.balance, ledger.stray_net)
        self.checkpoints.append(cp)
        self._last_shown = cp.shown
        if not cp.agrees:
            self.mismatches.append(cp)
        return cp

    def _on_graph(self, spins, balances, stake):
        if len(balances) > 1:       # the opening point is the graph's own, not a betting window
            self.checkpoint("graph", spins[-1], balances[-1])

    def on_log_line(self, line):
        m = _SPIN_LINE.match(line)
        if m:
            self.checkpoint("log", int(m.group(1)), m.group(2))

    def _on_result(self, record):
        if self.progress is not None:
            self.progress(self, record)

    # -- reports --------------------------------------------------------------------------------------

    def reported_final(self):
        """The final balance the strategy reported: the report's, else the record's; None if neither."""
        for values, key in ((self.records.report, "final_balance"), (self.records.session_record, "final_balance")):
            if values is not None:
                return _shown_amount(values[key])
        return None

    def strategy_balance(self):
        """The strategy's last word on its balance: its report, or the last betting window it showed."""
        final = self.reported_final()
        return final if final is not None else self._last_shown

    def ledger_lines(self):
        ledger = self.table.ledger
        shown = self.strategy_balance()
        lines = [f"Table's own account: {ledger.balance:.2f} (opened at {ledger.opening:.2f}; staked "
                 f"{ledger.staked:.2f}, paid back {ledger.returned:.2f})"]
        if shown is None:
            lines.append("Strategy's balance: never shown")
            return lines
        diff = shown - ledger.balance
        lines.append(f"Strategy's balance:  {shown:.2f}")
        lines.append(f"Difference:          {diff:+.2f}" + ("" if cents(diff) else " (agree to the cent)"))
        if ledger.stray_staked:
            # They are in the difference above: the strategy books them as staying dummies.
            lines.append(f"Chips left by failed undos: staked {ledger.stray_staked:.2f}, paid back "
                         f"{ledger.stray_returned:.2f}, net {ledger.stray_net:+.2f}")
        return lines

    def time_lines(self):
        table = self.clock.elapsed()
        real = self.real_seconds if self._real_started is None else _real_time.perf_counter() - self._real_started
        return [f"Table time: {format_time(int(table))} ({table:.1f} s); real time: {real:.2f} s"]

    def report_notes(self):
        return ["Table check (simulated host):", *self.ledger_lines(), *self.time_lines()]

    def chart_notes(self):
        ledger = self.table.ledger
        return [f"{len(self.table.spin_results)} spins; table balance {ledger.balance:.2f}; "
                f"strategy balance {self._last_shown if self._last_shown is not None else '-'}",
                *self.time_lines()]

    def write_files(self, settings=()):
        """The record of the table itself: its results (to replay, with the session's settings) and its
        spin-by-spin ledger."""
        write_atomically(self.file("results.txt"),
                         format_results(self.initial_history, self.table.spin_results, settings))
        shown_at = {}
        for cp in self.checkpoints:
            shown_at.setdefault(cp.window, cp.shown)
        with open(self.file("ledger.csv"), "w", encoding="utf-8", newline="") as f:
            out = csv.writer(f)
            out.writerow(["spin", "result", "staked", "returned", "table_balance", "stray_net",
                          "strategy_balance", "difference"])
            stray = ZERO
            for rec in self.table.ledger.spins:
                stray += rec.stray_returned - rec.stray_staked
                shown = shown_at.get(rec.spin + 1)
                diff = "" if shown is None else f"{shown - rec.balance:.2f}"
                out.writerow([rec.spin, rec.result, f"{rec.staked:.2f}", f"{rec.returned:.2f}", f"{rec.balance:.2f}",
                              f"{stray:.2f}", "" if shown is None else f"{shown:.2f}", diff])
        with open(self.file("findings.txt"), "w", encoding="utf-8", newline="\n") as f:
            for finding in self.table.findings:
                f.write(f"spin {finding.spin}: {finding.kind}: {finding.detail}\n")
        if self.graph is not None:
            self.graph.write(live=False)

    @contextlib.contextmanager
    def installed(self, strategy_module):
        """The strategy module sees this host, its clock and its log for the length of the block."""
        global _ACTIVE
        if _ACTIVE is not None:
            raise RuntimeError("another simulated session is running")
        missing = object()
        saved = {n: getattr(strategy_module, n, missing) for n in (*HOST_MODULES, "time")}
        for n in HOST_MODULES:
            setattr(strategy_module, n, host_module(n))
        strategy_module.time = self.clock
        sink = LogSink(self.log_path, self.on_log_line, self.echo)
        old_stdout = sys.stdout
        sys.stdout = sink
        _ACTIVE = self
        self._real_started = _real_time.perf_counter()
        try:
            yield self
        finally:
            self.real_seconds = _real_time.perf_counter() - self._real_started
            self._real_started = None
            _ACTIVE = None
            sys.stdout = old_stdout
            sink.close()
            for n, v in saved.items():
                if v is missing:
                    delattr(strategy_module, n)
                else:
                    setattr(strategy_module, n, v)
