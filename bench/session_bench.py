"""The live session's own cost per pass, at 1000 and at 100000 passes.

The host here answers every operation at once, sleeps are skipped, the live graph is on and does
nothing, and the log goes to /dev/null. Three workloads: real betting in the new mode, real betting in
the old mode, and a waiting phase with keep-alive and six-line dummies that ends now and then.

For each workload and length (CPU time of this process, best of three interleaved runs, so that other
work on a shared machine does not count):
  per pass     the whole call divided by the passes played
  host floor   the same host operations, called as often as the session called them, from a plain
               Python loop: what the fake host itself costs, not the session
  ratio        per pass at 100000 over per pass at 1000 (flat cost stays near 1)

A pass is one betting window: the spins list grows by one per pass and goes to the graph each time,
so a cost that grew with the list would show in the ratio. Prints, never fails.
"""
import collections
import contextlib
import os
import platform
import random
import sys
import time
import types

import host_recorder
import ZARN_Numbers
from zarn_test_support import patched

TARGET_US = 20.0
clock = time.process_time


class Stop(BaseException):
    """Ends the session after the planned number of passes."""


def fake_host(passes, counts=None):
    results = random.Random(7).choices(range(37), k=4099)
    state = {"closed": 0, "read": 0}

    def bet_time_closed(casino, table):
        state["closed"] += 1
        if state["closed"] > passes + 2:  # the seed asks twice
            raise Stop()
        return True

    def result_check(casino, table, k):
        state["read"] += 1
        return results[state["read"] % len(results)]

    ops = {
        "is_light": lambda casino, table: False,
        "adjust_length_section": lambda casino, table, n: None,
        "get_base_units": lambda casino, table, currency: [0.5, 1, 5],
        "find_best_combination": lambda casino, table, currency, amount, version: {amount: 1},
        "click_at_base_unit": lambda casino, table, currency, bu, balance, initial, version: None,
        "click_on_number": lambda casino, table, n: None,
        "click_on_the_wheel": lambda casino, table, c: None,
        "click_on_six": lambda casino, table, ds: None,
        "click_on_black": lambda casino, table: None,
        "click_at_undo": lambda casino, table, balance=0, initial_balance=0: None,
        "max_bets": lambda casino, table: (1e9,) * 7,
        "can_I_bet": lambda casino, table: True,
        "bet_time_closed": bet_time_closed,
        "result_check": result_check,
        "mute": lambda casino, table: None,
        "speak_message": lambda: None,
        "format_time": lambda seconds: str(seconds),
        "save_balance": lambda values: None,
        "save_data": lambda record: None,
        "send_email": lambda *args, **kwargs: None,
    }
    graph_ops = host_recorder.QUIET_GRAPH
    time_ops = {"sleep": lambda seconds: None, "time": time.time}

    def counted(name, f):
        def op(*args, **kwargs):
            counts[name] += 1
            return f(*args, **kwargs)
        return op

    if counts is not None:
        ops = {n: counted(n, f) for n, f in ops.items()}
        graph_ops = {n: counted(n, f) for n, f in graph_ops.items()}
        time_ops = {n: counted(n, f) if n == "sleep" else f for n, f in time_ops.items()}

    return types.SimpleNamespace(**ops), host_recorder.live_graph(**graph_ops), types.SimpleNamespace(**time_ops)


WORKLOADS = {
    "new mode": [[1, 2, 3, 4], 0, 0, None, False],
    "old mode": [[1, 2, 3, 4], 0, 0, None, True],
    "waiting, six-line dummies": [[1, 2, 3, 4], 3, 2, "six_ds", False],
}


def play(number, passes, counts=None):
    tarvex, live_graph, fake_time = fake_host(passes, counts)
    with patched(ZARN_Numbers, Tarvex=tarvex, Live_Graph=live_graph, time=fake_time), \
            open(os.devnull, "w") as sink, contextlib.redirect_stdout(sink):
        start = clock()
        try:
            ZARN_Numbers.ZARN_Numbers_Strategy("Casino", "Table", "EUR", 1, 1e9, 1e9, 1e9, number, "to@example.org",
                                               "v", True)
        except Stop:
            pass
        return clock() - start


def host_floor(number, passes):
    """Seconds per pass that the fake host's own operations take, called as often as the session did."""
    counts = collections.Counter()
    play(number, passes, counts)
    tarvex, live_graph, fake_time = fake_host(10 ** 12)
    graph = live_graph.LiveGraph()
    spins, balances = list(range(passes)), [1.0] * passes
    calls = {
        "is_light": lambda: tarvex.is_light("c", "t"),
        "adjust_length_section": lambda: tarvex.adjust_length_section("c", "t", 9),
        "get_base_units": lambda: tarvex.get_base_units("c", "t", "EUR"),
        "find_best_combination": lambda: tarvex.find_best_combination("c", "t", "EUR", 1.0, "v"),
        "click_at_base_unit": lambda: tarvex.click_at_base_unit("c", "t", "EUR", 1.0, 1e9, 1e9, "v"),
        "click_on_number": lambda: tarvex.click_on_number("c", "t", 5),
        "click_on_the_wheel": lambda: tarvex.click_on_the_wheel("c", "t", 5),
        "click_on_six": lambda: tarvex.click_on_six("c", "t", 1),
        "click_on_black": lambda: tarvex.click_on_black("c", "t"),
        "click_at_undo": lambda: tarvex.click_at_undo("c", "t", balance=0, initial_balance=0),
        "max_bets": lambda: tarvex.max_bets("c", "t"),
        "can_I_bet": lambda: tarvex.can_I_bet("c", "t"),
        "bet_time_closed": lambda: tarvex.bet_time_closed("c", "t"),
        "result_check": lambda: tarvex.result_check("c", "t", 1),
        "update_graph": lambda: graph.update_graph("ZARN Numbers", spins, balances, 0),
        "keep_alive": lambda: graph.keep_alive(),
        "sleep": lambda: fake_time.sleep(0.05),
    }
    plan = [calls[name] for name, n in counts.items() if name in calls for _ in range(n)]
    start = clock()
    for call in plan:
        call()
    # The lambdas above add one Python call each; take that back out.
    nothing = lambda: None  # noqa: E731
    start_empty = clock()
    for _ in plan:
        nothing()
    empty = clock() - start_empty
    return (start_empty - start - empty) / passes


def main():
    print(f"session_bench: Python {platform.python_version()}, {platform.machine()}; CPU time per pass, "
          f"under {TARGET_US:.0f} us and flat from 1000 to 100000 passes is the aim")
    print(f"{'workload':28} {'passes':>7} {'per pass':>10} {'host floor':>11} {'session only':>13} {'ratio':>6}")
    lengths = (1000, 100000)
    for label, number in WORKLOADS.items():
        runs = {n: [] for n in lengths}
        for _ in range(3):
            for n in lengths:
                runs[n].append(play(number, n) / n)
        floor = host_floor(number, 1000)
        for n in lengths:
            per_pass = min(runs[n])
            ratio = per_pass / min(runs[lengths[0]])
            print(f"{label:28} {n:>7} {per_pass * 1e6:>8.2f}us {floor * 1e6:>9.2f}us "
                  f"{(per_pass - floor) * 1e6:>11.2f}us {ratio:>6.2f}")
    sys.stdout.flush()


if __name__ == "__main__":
    main()
