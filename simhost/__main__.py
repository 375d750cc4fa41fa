"""python -m simhost: play one live session of ZARN Numbers on the simulated table."""

import argparse
import math
import os
import sys
import time as _real_time
from decimal import Decimal

from .layout import DEFAULT_CHIPS, DEFAULT_MAXIMA, MAX_AMOUNT, MAXIMA_KINDS, MAX_HISTORY, OPTION_DEFAULTS, OPTION_HELP
from .results import read_results_file
from .table import BadCombinations, ShortChips, UndoFaults
from .session import SessionConfig, StrategyNotBuilt, default_module_dir, run_session, setting_text, summary_lines

MAX_COUNT = 2 ** 63 - 1
# Table time the table may stay lit at the start: every look takes a tenth of a second of it.
MAX_LIGHT_SECONDS = 3600.0


def amount(text):
    """A money argument as the host would pass it: an int when written as one, else a float."""
    try:
        value = int(text)
    except ValueError:
        try:
            value = float(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"{text!r} is not a number") from None
        if not math.isfinite(value):
            raise argparse.ArgumentTypeError(f"{text!r} is not a finite number")
    if abs(value) > MAX_AMOUNT:
        raise argparse.ArgumentTypeError(f"{text!r} is beyond {MAX_AMOUNT}, the most an amount may be")
    return value


def _entries(text, read):
    entries = [t.strip() for t in text.replace(";", ",").split(",")]
    if entries == [""]:
        return ()
    if "" in entries:
        raise argparse.ArgumentTypeError(f"{text!r} has an empty entry")
    try:
        return tuple(read(t) for t in entries)
    except argparse.ArgumentTypeError as e:
        if len(entries) == 1:
            raise
        raise argparse.ArgumentTypeError(f"{text!r}: {e}") from None


def amounts(text):
    return _entries(text, amount)


def table_amount(text):
    """A chip or a table maximum: a whole number of cents, as the table counts."""
    value = amount(text)
    if Decimal(repr(value) if isinstance(value, float) else value) % Decimal("0.01"):
        raise argparse.ArgumentTypeError(f"{text!r} is not a whole number of cents")
    if value < 0:
        raise argparse.ArgumentTypeError(f"{text!r} must not be negative")
    return value


def chips(text):
    values = _entries(text, table_amount)
    if not values or any(v == 0 for v in values):
        raise argparse.ArgumentTypeError(f"{text!r}: the table needs chips, each worth more than 0")
    return values


def maxima(text):
    values = _entries(text, table_amount)
    if len(values) != len(MAXIMA_KINDS):
        raise argparse.ArgumentTypeError(f"{text!r}: needs {len(MAXIMA_KINDS)} entries, one per bet kind")
    return values


def whole(text, most=MAX_COUNT):
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a whole number") from None
    if value < 0:
        raise argparse.ArgumentTypeError(f"{text!r} must not be negative")
    if value > most:
        raise argparse.ArgumentTypeError(f"{text!r} is more than {most}")
    return value


def history(text):
    return whole(text, MAX_HISTORY)


def seed(text):
    try:
        return int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a whole number") from None


def share(text):
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a number") from None
    if not 0.0 <= value <= 1.0:     # NaN too
        raise argparse.ArgumentTypeError(f"{text!r} is not a share from 0 to 1")
    return value


def light_seconds(text):
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a number") from None
    if not 0.0 <= value <= MAX_LIGHT_SECONDS:     # NaN and infinity too
        raise argparse.ArgumentTypeError(f"{text!r} is not from 0 to {MAX_LIGHT_SECONDS:g} seconds")
    return value


def name(text):
    """A name the host shows and the results file keeps on one line."""
    if any(ord(c) < 0x20 or 0x7f <= ord(c) < 0xa0 for c in text):
        raise argparse.ArgumentTypeError(f"{text!r} holds a line break or another control character")
    return text


def faults(kind):
    """The text of a fault pattern, checked by the table's own reading of it."""
    def read(text):
        try:
            kind(text)
        except ValueError as e:
            raise argparse.ArgumentTypeError(str(e)) from None
        return text
    return read


def yes_no(text):
    if text not in ("yes", "no"):
        raise argparse.ArgumentTypeError(f"{text!r} is not yes or no")
    return text == "yes"


# The settings a results file carries (session.results_settings writes them), by key: the option they
# stand for and how their text reads; "history" the table reads itself.
SETTINGS = {
    "base-unit": ("base_unit", amount), "balance": ("balance", amount), "goal": ("goal", amount),
    "max-loss": ("max_loss", amount), "progression": ("progression", amounts), "wait": ("wait", whole),
    "dummy-every": ("dummy_every", whole), "dummy-type": ("dummy_type", str),
    "intersection": ("intersection", yes_no), "table": ("table", name), "chips": ("chips", chips),
    "max-bets": ("max_bets", maxima), "max-spins": ("max_spins", whole), "casino": ("casino", name),
    "currency": ("currency", name), "seed": ("seed", seed), "fail-undo": ("fail_undo", faults(UndoFaults)),
    "short-chips": ("short_chips", faults(ShortChips)), "bad-combination": ("bad_combination", faults(BadCombinations)),
    "miss-results": ("miss_results", share), "light-seconds": ("light_seconds", light_seconds),
}


class Parser(argparse.ArgumentParser):
    def error(self, message):
        # One line, as every refusal of this command: the usage is behind --help.
        self.exit(2, f"simhost: {message} (see --help)\n")


def parser():
    d = SessionConfig()
    p = Parser(prog="python -m simhost", description=__doc__)

    def option(group, flag, help, default=None, **kw):
        """An option whose default is shown once, in its help; None in the result when not given."""
        if default is not None:
            shown = setting_text(default)
            help += f" (default: {shown})"
        group.add_argument(flag, help=help, **kw)

    def shared(group, flag, default=None, more="", **kw):
        """An option zarn-backtest takes too: its help is declared with the table's; `more` is this
        command's own part of it."""
        option(group, flag, OPTION_HELP[flag[2:]] + more, default, **kw)

    s = p.add_argument_group("strategy")
    shared(s, "--base-unit", d.base_unit, type=amount)
    shared(s, "--balance", d.balance, type=amount)
    shared(s, "--goal", d.goal, type=amount)
    shared(s, "--max-loss", d.max_loss, type=amount)
    shared(s, "--progression", d.progression, type=amounts)
    shared(s, "--wait", d.wait, type=whole)
    shared(s, "--dummy-every", d.dummy_every, type=whole)
    shared(s, "--dummy-type", OPTION_DEFAULTS["dummy-type"], " (passed as typed)")
    s.add_argument("--intersection", action="store_const", const=True, default=None,
                   help=OPTION_HELP["intersection"])
    t = p.add_argument_group("table")
    shared(t, "--table", d.table, type=name)
    option(t, "--casino", "the casino's name", d.casino, type=name)
    shared(t, "--currency", d.currency, type=name)
    shared(t, "--seed", d.seed, " (and of the host's faults)", type=seed)
    option(t, "--results", "replay this file instead of spinning; its settings stand for the options not given "
           "(see results.txt)", metavar="FILE")
    shared(t, "--history", type=history)
    shared(t, "--max-spins", d.max_spins, " (0: no limit)", type=whole)
    shared(t, "--chips", DEFAULT_CHIPS, type=chips)
    shared(t, "--max-bets", DEFAULT_MAXIMA, type=maxima)
    option(t, "--fail-undo", "make undos fail: none, N,M,..., every:K, rate:P", "none", metavar="WHICH",
           type=faults(UndoFaults))
    option(t, "--short-chips", "make decompositions fall short of the amount (what the chips cannot make left "
           "out, one smallest chip less): none, N,M,..., every:K, rate:P", "none", metavar="WHICH",
           type=faults(ShortChips))
    option(t, "--bad-combination", "answer decompositions malformed: missing (None), items (items() fails "
           "part-way), pair (items that are no pairs) or count (counts that are no whole numbers), on the calls "
           "WHICH picks (default: the first)", metavar="KIND[:WHICH]", type=faults(BadCombinations))
    option(t, "--light-seconds", f"table time the table stays lit at the start, at most {MAX_LIGHT_SECONDS:g}",
           d.light_seconds, type=light_seconds)
    option(t, "--miss-results", "share of results the host fails to see come up (can_I_bet answers False once)",
           d.missed_results, type=share, metavar="SHARE")
    o = p.add_argument_group("output")
    option(o, "--output", "folder for the chart, records, report and log", d.output)
    option(o, "--module-dir", "folder of the built ZARN_Numbers (default: $ZARN_MODULE_DIR, else build/modules)")
    option(o, "--to", "address the report is written for", d.to_addr, dest="to_addr")
    o.add_argument("--no-graph", action="store_true", help="run with liveStats off")
    o.add_argument("--verbose", action="store_true", help="echo the strategy's log lines")
    o.add_argument("--quiet", action="store_true", help=OPTION_HELP["quiet"])
    o.add_argument("--check", action="store_true", help="exit with 3 when strategy and table disagree")
    return p


def defaults():
    d = SessionConfig()
    return {"base_unit": d.base_unit, "balance": d.balance, "goal": d.goal, "max_loss": d.max_loss,
            "progression": d.progression, "wait": d.wait, "dummy_every": d.dummy_every,
            "dummy_type": OPTION_DEFAULTS["dummy-type"],
            "intersection": d.intersection, "table": d.table, "casino": d.casino, "currency": d.currency,
            "seed": d.seed, "max_spins": d.max_spins, "chips": DEFAULT_CHIPS, "max_bets": DEFAULT_MAXIMA,
            "fail_undo": "none", "short_chips": "none", "bad_combination": "none",
            "light_seconds": d.light_seconds, "miss_results": d.missed_results, "output": d.output,
            "to_addr": d.to_addr}


def fill_in(args):
    """Options not given take the replayed file's settings, else their defaults. ValueError names the
    file's setting that does not read."""
    if args.results is not None:
        found = read_results_file(args.results).settings
        for key, (dest, read) in SETTINGS.items():
            if key in found and getattr(args, dest) is None:
                try:
                    setattr(args, dest, read(found[key]))
                except argparse.ArgumentTypeError as e:
                    raise ValueError(f"{args.results}: the setting {key}: {e}") from None
    for dest, value in defaults().items():
        if getattr(args, dest) is None:
            setattr(args, dest, value)


class Progress:
    """One line, rewritten in place on a terminal, every few hundred spins elsewhere."""

    def __init__(self, stream):
        self.stream = stream
        self.tty = stream.isatty()
        self._at = 0.0
        self.shown = False

    def __call__(self, host, record):
        now = _real_time.monotonic()
        if self.tty and now - self._at < 0.2:
            return
        if not self.tty and record.spin % 250:
            return
        self._at = now
        shown = host.strategy_balance()
        text = (f"spin {record.spin:>6}  result {record.result:>2}  table {record.balance:>12.2f}  strategy "
                + ("-" if shown is None else f"{shown:.2f}"))
        self.stream.write(("\r" + text + "   ") if self.tty else (text + "\n"))
        self.stream.flush()
        self.shown = True

    def done(self):
        if self.tty and self.shown:
            self.stream.write("\n")


def main(argv=None):
    args = parser().parse_args(argv)
    try:
        fill_in(args)
    except (ValueError, OSError) as e:
        print(f"simhost: {e}", file=sys.stderr)
        return 2
    # The strategy reads these words as no dummy; results.txt must then say "none", the one spelling
    # zarn-backtest takes, for the session to replay there.
    dummy = None if args.dummy_type.strip().lower() in ("", "none", "null") else args.dummy_type
    progress = None if args.quiet or args.verbose else Progress(sys.stderr)
    config = SessionConfig(
        base_unit=args.base_unit, balance=args.balance, goal=args.goal, max_loss=args.max_loss,
        progression=args.progression, wait=args.wait, dummy_every=args.dummy_every, dummy_type=dummy,
        intersection=bool(args.intersection), casino=args.casino, table=args.table, currency=args.currency,
        to_addr=args.to_addr, live_stats=not args.no_graph, seed=args.seed, results=args.results,
        history=args.history, max_spins=args.max_spins or None, chips=args.chips, maxima=args.max_bets,
        undo_failures=args.fail_undo, short_chips=args.short_chips, bad_combinations=args.bad_combination,
        light_seconds=args.light_seconds, missed_results=args.miss_results,
        output=os.path.abspath(args.output),
        module_dir=args.module_dir or default_module_dir(), echo=sys.stdout if args.verbose else None,
        progress=progress)
    try:
        result = run_session(config)
    except (StrategyNotBuilt, ValueError, OSError) as e:
        print(f"simhost: {e}", file=sys.stderr)
        return 2
    finally:
        if progress is not None:
            progress.done()
    print("\n".join(summary_lines(result)))
    if result.ended == "error":
        return 1
    if result.ended == "interrupted":
        return 130
    if args.check and not result.agrees:
        return 3
    return 0


if __name__ == "__main__":
    sys.exit(main())
