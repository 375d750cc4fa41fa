"""python -m simhost: play one live session of ZARN Numbers on the simulated table."""

import argparse
import os
import sys
import time as _real_time

from .layout import FRENCH_TABLES
from .session import SessionConfig, StrategyNotBuilt, default_module_dir, run_session, summary_lines
from .table import DEFAULT_CHIPS, DEFAULT_MAXIMA


def amount(text):
    """A money argument as the host would pass it: an int when written as one, else a float."""
    try:
        return int(text)
    except ValueError:
        pass
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a number") from None
    if value != value or value in (float("inf"), float("-inf")):
        raise argparse.ArgumentTypeError(f"{text!r} is not a finite number")
    return value


def amounts(text):
    try:
        return tuple(amount(t) for t in text.replace(";", ",").split(",") if t.strip())
    except argparse.ArgumentTypeError as e:
        raise argparse.ArgumentTypeError(f"{text!r}: {e}") from None


def whole(text):
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a whole number") from None
    if value < 0:
        raise argparse.ArgumentTypeError(f"{text!r} must not be negative")
    return value


def parser():
    d = SessionConfig()
    p = argparse.ArgumentParser(prog="python -m simhost", description=__doc__,
                                formatter_class=argparse.ArgumentDefaultsHelpFormatter)
    s = p.add_argument_group("strategy")
    s.add_argument("--base-unit", type=amount, default=d.base_unit, help="stake per number at every reset")
    s.add_argument("--balance", type=amount, default=d.balance, help="the player's balance at the start")
    s.add_argument("--goal", type=amount, default=d.goal, help="profit at which the session stops as won")
    s.add_argument("--max-loss", type=amount, default=d.max_loss, help="how far the balance may fall")
    s.add_argument("--progression", type=amounts, default=d.progression, help="stake multipliers, comma separated")
    s.add_argument("--wait", type=whole, default=d.wait, help="virtual losses in a row to wait for (0: no waiting)")
    s.add_argument("--dummy-every", type=whole, default=d.dummy_every, help="staying dummy every n-th window")
    s.add_argument("--dummy-type", default="none", help="staying dummy: black, six_ds or none (passed as typed)")
    s.add_argument("--intersection", action="store_true", help="old mode: one wheel sector per centre, overlaps")
    t = p.add_argument_group("table")
    t.add_argument("--table", default=d.table, help="table name; " + " and ".join(f'"{n}"' for n in FRENCH_TABLES)
                   + " give half back on black at zero")
    t.add_argument("--casino", default=d.casino)
    t.add_argument("--currency", default=d.currency)
    t.add_argument("--seed", type=int, default=d.seed, help="seed of the fair wheel (and of failing undos)")
    t.add_argument("--results", metavar="FILE", help="replay these results instead of spinning (see results.txt)")
    t.add_argument("--history", type=whole, help="results the table shows before the session (default: the "
                   "file's own, else 10)")
    t.add_argument("--max-spins", type=whole, default=d.max_spins, help="the table closes after this many spins "
                   "(0: no limit)")
    t.add_argument("--chips", type=amounts, default=DEFAULT_CHIPS, help="the table's chip values")
    t.add_argument("--max-bets", type=amounts, default=DEFAULT_MAXIMA, help="table maxima: straight, split, street, "
                   "corner, six-line, dozen/column, even chance")
    t.add_argument("--fail-undo", default="none", metavar="WHICH", help="make undos fail: none, N,M,..., every:K, "
                   "rate:P")
    t.add_argument("--short-chips", default="none", metavar="WHICH", help="make decompositions fall short of the "
                   "amount (what the chips cannot make left out, one smallest chip less): none, N,M,..., every:K, "
                   "rate:P")
    t.add_argument("--bad-combination", default="none", metavar="KIND[:WHICH]", help="answer decompositions "
                   "malformed: missing (None), items (items() fails part-way), pair (items that are no pairs) or "
                   "count (counts that are no whole numbers), on the calls WHICH picks (default: the first)")
    t.add_argument("--light-seconds", type=float, default=0.0, help="table time the table stays lit at the start")
    t.add_argument("--miss-results", type=float, default=0.0, metavar="SHARE", help="share of results the host "
                   "fails to see come up (can_I_bet answers False once)")
    o = p.add_argument_group("output")
    o.add_argument("--output", default=d.output, help="folder for the chart, records, report and log")
    o.add_argument("--module-dir", default=None, help="folder of the built ZARN_Numbers (default: "
                   "$ZARN_MODULE_DIR, else build/modules)")
    o.add_argument("--to", dest="to_addr", default=d.to_addr, help="address the report is written for")
    o.add_argument("--no-graph", action="store_true", help="run with liveStats off")
    o.add_argument("--verbose", action="store_true", help="echo the strategy's log lines")
    o.add_argument("--quiet", action="store_true", help="no progress line")
    o.add_argument("--check", action="store_true", help="exit with 3 when strategy and table disagree")
    return p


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
    dummy = None if args.dummy_type.strip().lower() in ("", "none", "null") else args.dummy_type
    progress = None if args.quiet or args.verbose else Progress(sys.stderr)
    config = SessionConfig(
        base_unit=args.base_unit, balance=args.balance, goal=args.goal, max_loss=args.max_loss,
        progression=args.progression, wait=args.wait, dummy_every=args.dummy_every, dummy_type=dummy,
        intersection=args.intersection, casino=args.casino, table=args.table, currency=args.currency,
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
