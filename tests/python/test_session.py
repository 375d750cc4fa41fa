"""The live session as the host sees it: host calls in order, log lines, the record and the report."""
import contextlib
import datetime
import decimal
import fractions
import io
import os
import signal
import subprocess
import sys
import tempfile
import traceback
import types
import unittest
from unittest import mock

import host_recorder
import Live_Graph

import ZARN_Numbers
from zarn_test_support import HANG_GUARD, patched

REC = host_recorder.RECORDER
CASINO, TABLE, CURRENCY, TO = "Casino Uno", "Table A", "EUR", "player@example.org"
VERSION = ("v", 7)
FRENCH = "French Roulette Gold"
SENDER = os.environ.get("ZARN_SUPPORT_SENDER", "support@zarn-numbers.invalid")
LABEL = "ZARN Numbers"


class ScriptEnded(BaseException):
    """The scripted table ran out of answers: the session went on longer than the test meant it to."""


def script(values, then=None, budget=400):
    """Answers in turn, then `then` (when given) up to a budget of calls; past that the script ends."""
    queue, calls = list(values), [0]

    def answer(*args, **kwargs):
        calls[0] += 1
        if queue:
            return queue.pop(0)
        if then is None or calls[0] > budget:
            raise ScriptEnded("no more answers scripted")
        return then
    return answer


def params(progression=(1, 2, 3, 4), wait_n=0, dummy_every=0, dummy_type=None, old=False):
    return [list(progression), wait_n, dummy_every, dummy_type, old]


def clicks(op, *targets):
    """A target clicked once with a chip, each click followed by its pause."""
    return [x for t in targets for x in (f"{op}({t!r})", "sleep(0.05)")]


def keepalive(chip=0.5):
    return [f"find_best_combination({chip!r})", f"click_at_base_unit({chip!r}, 0, 0)", "click_on_black()",
            "sleep(0.05)", "click_at_undo(balance=0, initial_balance=0)"]


def six_lines(balance, initial, chip=0.5):
    out = []
    for ds in (1, 3, 5, 7, 9, 11):
        out += [f"find_best_combination({chip!r})", f"click_at_base_unit({chip!r}, {balance!r}, {initial!r})",
                f"click_on_six({ds})", "sleep(0.05)"]
    return out


READ = ["bet_time_closed()", "sleep(0.2)", "can_I_bet()", "result_check(1)"]


SEED = (["bet_time_closed()", "sleep(0.2)", "can_I_bet()"] + [f"result_check({i})" for i in (5, 4, 3, 2, 1)]
        + ["bet_time_closed()", "sleep(0.2)", "can_I_bet()", "result_check(1)"])


def setup_calls(initial=100):
    return (["is_light()", f"LiveGraph('Live Stats', {LABEL!r}, 'assets/Tarvex_logo.ico', {initial!r})",
             f"update_graph({LABEL!r}, [0], [{initial!r}], 0)", "keep_alive()", "adjust_length_section(9)",
             "get_base_units()"] + SEED)


def graph(spins, balances, amount):
    return [f"update_graph({LABEL!r}, {spins!r}, {balances!r}, {amount!r})", "keep_alive()"]


class FixedDatetime(datetime.datetime):
    @classmethod
    def now(cls, tz=None):
        return cls(2026, 3, 7, 21, 30, 5)


DATE = "07/03/2026"


class Table:
    """One scripted session on the recording fake host."""

    def __init__(self, results=(), seed=(10, 11, 12, 13, 14), latest=10, can_bet=(), closed=(), light=(),
                 chips=(0.5, 1, 5), maxima=1000.0, table=TABLE):
        REC.reset()
        self.table = table
        self.time = host_recorder.FakeTime()
        ZARN_Numbers.time = self.time
        reads = list(seed) + ([] if latest is None else [latest]) + list(results)
        REC.answer("Tarvex.is_light", script(light, then=False))
        REC.answer("Tarvex.get_base_units", lambda *a: list(chips))
        REC.answer("Tarvex.max_bets", lambda *a: [maxima] * 7)
        REC.answer("Tarvex.find_best_combination", lambda c, t, cur, amount, v: {amount: 1})
        REC.answer("Tarvex.bet_time_closed", script(closed, then=True))
        REC.answer("Tarvex.can_I_bet", script(can_bet, then=True))
        REC.answer("Tarvex.result_check", script(reads))
        REC.answer("Tarvex.format_time", lambda s: f"{s} s")

    def run(self, number=None, *, base_unit=1, initial_balance=100, goal=50, max_loss=100, live=True):
        number = params() if number is None else number
        out = io.StringIO()
        try:
            with contextlib.redirect_stdout(out):
                self.value = ZARN_Numbers.ZARN_Numbers_Strategy(
                    CASINO, self.table, CURRENCY, base_unit, initial_balance, goal, max_loss, number, TO, VERSION, live)
        finally:
            self.lines = out.getvalue().splitlines()
            self.calls = [self.compact(c) for c in REC.calls]
        return self

    def compact(self, call):
        """A host call as a short line: the casino and table, currency and version are checked and left out."""
        name, args, kwargs = call
        short = name.rsplit(".", 1)[-1]
        if name.startswith("Tarvex.") and short not in ("speak_message", "format_time", "save_balance", "save_data"):
            assert args[0] is CASINO and args[1] is self.table, call
            args = args[2:]
        if short in ("find_best_combination", "click_at_base_unit", "get_base_units"):
            assert args[0] is CURRENCY, call
            args = args[1:]
            if short != "get_base_units":
                assert args[-1] is VERSION, call
                args = args[:-1]
        text = ", ".join([repr(a) for a in args] + [f"{k}={v!r}" for k, v in kwargs.items()])
        return f"{short}({text})"

    def after(self, call):
        """The calls after the last occurrence of `call`."""
        i = len(self.calls) - 1 - self.calls[::-1].index(call)
        return self.calls[i + 1:]


def record():
    """The session record that save_data received."""
    return REC.calls_of("Tarvex.save_data")[0][1][0]


def report(outcome, balance, initial=100, goal=50, base_unit=1, seconds=None):
    seconds = "{} s".format(seconds)
    return [f"save_data({[DATE, CASINO, LABEL, base_unit, initial, goal, balance, outcome, seconds]!r})",
            f"send_email({TO!r}, {outcome!r}, {CURRENCY!r}, {base_unit!r}, {initial!r}, {balance!r}, {goal!r}, "
            f"{seconds!r}, {LABEL!r}, from_addr={SENDER!r})"]


class SessionCase(unittest.TestCase):
    def setUp(self):
        self.enterContext(patched(ZARN_Numbers, "time", "tk", "simpledialog", "test", datetime=FixedDatetime))

    def end_calls(self, t, spins, balances, outcome, live=True, **kw):
        seconds = int(sum(c[1][0] for c in REC.calls_of("time.sleep")))
        return (graph(spins, balances, 0) if live else []) + [f"format_time({seconds})",
                f"save_balance({spins!r})", f"save_balance({balances!r})"] + report(
            outcome, balances[-1], seconds=seconds, **kw) + (["run()"] if live else [])


NEW_PLAN_10 = "[('wheel', 6, 9), ('wheel', 9, 9), ('table', None, 8)]"


class WholeSessionTest(SessionCase):
    def test_new_mode_bets_the_plan_once_and_reports(self):
        t = Table(results=[5]).run(params(), goal=10)
        placing = (["max_bets()", "find_best_combination(1.0)", "click_at_base_unit(1.0, 100, 100)"]
                   + clicks("click_on_the_wheel", 6, 9) + clicks("click_on_number", 30, 8, 23, 10, 5, 24, 16, 33))
        self.assertEqual(t.calls, setup_calls() + ["can_I_bet()"] + graph([0], [100], 26.0) + placing + READ
                         + self.end_calls(t, [0, 1], [100, 110.0], "Won", goal=10))
        self.assertEqual(t.lines, [
            "[ZARN] Params -> progression=[1.0, 2.0, 3.0, 4.0], wait_n=0, dummy_every=0, dummy_type=None, "
            "allow_intersection=False",
            "[ZARN] adjust_length_section(..., 9) called.",
            "[ZARN] min_chip=0.5",
            "[ZARN] Seed recent (up to 13): [10, 11, 12, 13, 14, 10]",
            f"[ZARN] Spin 1 | last_result=10, centers=[6, 9, 10], MODE=NEW(no-intersection), plan={NEW_PLAN_10}, "
            "unique_targets=26, waiting_phase=False, wait_loss_count=0, dummy_wait_counter=0, balance=100, "
            "step_idx=0, current_per_number=1.0, planned_per_number=1.0, planned_total_bet=26.0",
            f"[ZARN] REAL BET (NEW): per_number=1.0, unique_targets=26, total_bet=26.0, plan={NEW_PLAN_10}",
            "[ZARN] Result spin 1: r=5",
            "[ZARN] WIN (NEW): r=5 in unique_targets, per_number=1.0, payout=36.0, new_balance=110.0",
            "[ZARN] Exit: goal reached.",
        ])
        self.assertIsNone(t.value)

    def test_old_mode_pays_each_sector_holding_the_result(self):
        # After a 5 the centres are 4, 5, 6; a 2 lies in the sectors of 4 and of 6.
        t = Table(seed=(1, 2, 3, 4, 5), latest=5, results=[2]).run(params(old=True), goal=40, initial_balance=100.0)
        placing = (["max_bets()", "find_best_combination(1.0)", "click_at_base_unit(1.0, 100.0, 100.0)"]
                   + clicks("click_on_the_wheel", 4, 5, 6))
        self.assertEqual(t.calls, setup_calls(100.0) + ["can_I_bet()"] + graph([0], [100.0], 27.0) + placing
                         + READ + self.end_calls(t, [0, 1], [100.0, 145.0], "Won", initial=100.0, goal=40))
        self.assertEqual(t.lines[3:], [
            "[ZARN] Seed recent (up to 13): [1, 2, 3, 4, 5]",
            "[ZARN] Spin 1 | last_result=5, centers=[4, 5, 6], MODE=OLD(intersection), waiting_phase=False, "
            "wait_loss_count=0, dummy_wait_counter=0, balance=100.0, step_idx=0, current_per_number=1.0, "
            "planned_per_number=1.0, planned_total_bet=27.0",
            "[ZARN] REAL BET (OLD): per_number=1.0, centers=[4, 5, 6], total_bet=27.0",
            "[ZARN] Result spin 1: r=2",
            "[ZARN] WIN (OLD): r=2 covered in 2 sector(s), per_number=1.0, payout=72.0, new_balance=145.0",
            "[ZARN] Exit: goal reached.",
        ])

    def test_live_stats_off_makes_no_graph_call_and_returns_after_the_report(self):
        live = Table(results=[5]).run(params(), goal=10).calls
        t = Table(results=[5]).run(params(), goal=10, live=False)
        graph_ops = ("LiveGraph", "update_graph", "keep_alive", "run")
        self.assertEqual(t.calls, [c for c in live if c.split("(")[0] not in graph_ops])
        self.assertTrue(t.calls[-1].startswith("send_email("))
        self.assertIsNone(t.value)

    def test_the_report_sender_is_read_from_the_setting_when_the_report_goes_out(self):
        saved = os.environ.pop("ZARN_SUPPORT_SENDER", None)
        self.addCleanup(lambda: os.environ.__setitem__("ZARN_SUPPORT_SENDER", saved) if saved is not None
                        else os.environ.pop("ZARN_SUPPORT_SENDER", None))
        for setting, sender in [(None, "support@zarn-numbers.invalid"), ("help@example.test", "help@example.test")]:
            with self.subTest(setting=setting):
                if setting is not None:
                    os.environ["ZARN_SUPPORT_SENDER"] = setting
                Table(results=[5]).run(params(), goal=10)
                self.assertEqual(REC.calls_of("Tarvex.send_email")[0][2], {"from_addr": sender})

    def test_spins_and_balances_are_the_same_two_lists_up_to_save_balance(self):
        seen = []
        original = Live_Graph.LiveGraph.update_graph

        def spy(graph_self, label, spins, balances, amount):
            seen.append((spins, balances))
            return original(graph_self, label, spins, balances, amount)

        with mock.patch.object(Live_Graph.LiveGraph, "update_graph", spy):
            Table(results=[8, 2, 5], latest=2).run(params(wait_n=2), goal=5)
        spins, balances = seen[1]
        self.assertGreater(len(seen), 4)
        for s, b in seen[1:]:
            self.assertIs(s, spins)
            self.assertIs(b, balances)
        saved = [c[1][0] for c in REC.calls_of("Tarvex.save_balance")]
        self.assertIs(saved[0], spins)
        self.assertIs(saved[1], balances)
        self.assertEqual(len(spins), len(balances))


class WaitingPhaseTest(SessionCase):
    def test_keep_alive_then_six_lines_then_real_betting(self):
        # 2 -> 8 -> 2: each result misses the previous one's targets, so two virtual losses end the wait.
        t = Table(results=[8, 2, 2], latest=2).run(params(wait_n=2, dummy_every=2, dummy_type="six_ds"), goal=5)
        placing = (["max_bets()", "find_best_combination(1.0)", "click_at_base_unit(1.0, 100.0, 100)"]
                   + clicks("click_on_the_wheel", 1, 2, 35))
        self.assertEqual(t.calls, setup_calls()
                         + ["can_I_bet()"] + graph([0], [100], 0) + keepalive() + READ
                         + ["can_I_bet()"] + graph([0, 1], [100, 100], 0) + six_lines(100, 100) + READ
                         + ["can_I_bet()"] + graph([0, 1, 2], [100, 100, 100.0], 27.0) + placing + READ
                         + self.end_calls(t, [0, 1, 2, 3], [100, 100, 100.0, 109.0], "Won", goal=5))
        plan_2 = "[('wheel', 1, 9), ('wheel', 2, 9), ('wheel', 35, 9)]"
        plan_8 = "[('wheel', 8, 9), ('wheel', 9, 9), ('wheel', 26, 9)]"
        self.assertEqual(t.lines[3:], [
            "[ZARN] Seed recent (up to 13): [10, 11, 12, 13, 14, 2]",
            f"[ZARN] Spin 1 | last_result=2, centers=[1, 2, 35], MODE=NEW(no-intersection), plan={plan_2}, "
            "unique_targets=27, waiting_phase=True, wait_loss_count=0, dummy_wait_counter=0, balance=100, "
            "step_idx=0, current_per_number=1.0, planned_per_number=0.0, planned_total_bet=0.0",
            "[ZARN] WAIT: keep-alive dummy on black (UNDO called)",
            "[ZARN] WAIT: keep-alive dummy on black, dummy_wait_counter=1",
            "[ZARN] Result spin 1: r=8",
            "[ZARN] WAIT UPDATE: r=8, in_targets=False, prev_wait=0, new_wait=1",
            f"[ZARN] Spin 2 | last_result=8, centers=[8, 9, 26], MODE=NEW(no-intersection), plan={plan_8}, "
            "unique_targets=27, waiting_phase=True, wait_loss_count=1, dummy_wait_counter=1, balance=100, "
            "step_idx=0, current_per_number=1.0, planned_per_number=0.0, planned_total_bet=0.0",
            "[ZARN] WAIT: staying dummy placed on six_ds, stake=3.0, new_balance=97.0",
            "[ZARN] Result spin 2: r=2",
            "[ZARN] Settling waiting dummy type=six_ds stake=3.0 -> payout=3.0",
            "[ZARN] Balance after dummy payout: 100.0",
            "[ZARN] WAIT UPDATE: r=2, in_targets=False, prev_wait=1, new_wait=2",
            "[ZARN] WAIT DONE: reached wait_n consecutive virtual losses -> start real betting next spin "
            "(reset progression).",
            f"[ZARN] Spin 3 | last_result=2, centers=[1, 2, 35], MODE=NEW(no-intersection), plan={plan_2}, "
            "unique_targets=27, waiting_phase=False, wait_loss_count=0, dummy_wait_counter=0, balance=100.0, "
            "step_idx=0, current_per_number=1.0, planned_per_number=1.0, planned_total_bet=27.0",
            f"[ZARN] REAL BET (NEW): per_number=1.0, unique_targets=27, total_bet=27.0, plan={plan_2}",
            "[ZARN] Result spin 3: r=2",
            "[ZARN] WIN (NEW): r=2 in unique_targets, per_number=1.0, payout=36.0, new_balance=109.0",
            "[ZARN] WIN: resetting wait and going back to waiting_phase.",
            "[ZARN] Exit: goal reached.",
        ])

    def test_one_waiting_window_per_dummy_kind(self):
        black = ["find_best_combination(0.5)", "click_at_base_unit(0.5, 100, 100)", "click_on_black()", "sleep(0.05)"]
        placed = "[ZARN] WAIT: staying dummy placed on black, stake=0.5, new_balance=99.5"
        settling = "[ZARN] Settling waiting dummy type=black stake=0.5 -> payout="
        lost, won = "[ZARN] Exit: reached max_loss.", "[ZARN] Exit: goal reached."
        cases = [
            # table, dummy_type, r, the window's placing calls, its lines, the settlement's lines, outcome, balance
            ("black on zero at a French table", FRENCH, "black", 0, black, [placed],
             [settling + "0.25", "[ZARN] Balance after dummy payout: 99.75", lost], "Lost", 99.75),
            ("black on zero elsewhere", TABLE, "black", 0, black, [placed], [settling + "0.0", lost], "Lost", 99.5),
            ("black on a black number", TABLE, "black", 2, black, [placed],
             [settling + "1.0", "[ZARN] Balance after dummy payout: 100.5", won], "Won", 100.5),
            ("keep-alive only", TABLE, None, 2, keepalive(),
             ["[ZARN] WAIT: keep-alive dummy on black (UNDO called)",
              "[ZARN] WAIT: keep-alive dummy on black (no staying dummy)"], [lost], "Lost", 100),
        ]
        for label, table, kind, r, window, window_lines, settled, outcome, balance in cases:
            with self.subTest(label):
                goal, max_loss = (0.5, 0) if kind else (50, -1)
                t = Table(results=[r], table=table).run(params(wait_n=5, dummy_every=1, dummy_type=kind),
                                                         goal=goal, max_loss=max_loss)
                self.assertEqual(t.calls[len(setup_calls()) + 3:], window + READ + self.end_calls(
                    t, [0, 1], [100, balance], outcome, goal=goal))
                self.assertEqual([x for x in t.lines[5:] if "WAIT UPDATE" not in x],
                                 window_lines + [f"[ZARN] Result spin 1: r={r}"] + settled)


class SetupTest(SessionCase):
    def test_is_light_wait_mutes_once_and_speaks_twice_seven_seconds_apart(self):
        t = Table(light=[True, True, True]).run(goal=0)
        self.assertEqual(t.calls[:9], ["is_light()", "mute()", "speak_message()", "sleep(7.0)", "speak_message()",
                                       "is_light()", "is_light()", "is_light()",
                                       f"LiveGraph('Live Stats', {LABEL!r}, 'assets/Tarvex_logo.ico', 100)"])

    def test_smallest_chip_and_a_failing_adjust_length_section(self):
        def broken(*a):
            raise ValueError("no slider")
        cases = [
            # chips the table offers (or the exception get_base_units raises), base_unit, min_chip line
            ([0, "0.5", 1, 1.0], 1, "0.5"),
            ([0], 2, "2.0"),
            ([], 1, "1.0"),
            ([1, "a"], 3, "3.0"),
            (LookupError("no chips"), 1.5, "1.5"),
        ]
        for chips, base_unit, shown in cases:
            with self.subTest(chips=chips):
                t = Table()
                REC.answer("Tarvex.get_base_units", (lambda *a: (_ for _ in ()).throw(chips))
                           if isinstance(chips, Exception) else (lambda *a: chips))
                REC.answer("Tarvex.adjust_length_section", broken)
                t.run(goal=0, base_unit=base_unit)
                self.assertEqual(t.lines[1:3], ["[ZARN] adjust_length_section failed: no slider",
                                                f"[ZARN] min_chip={shown}"])

    def test_seed_of_recent_results(self):
        closed_seed = ["bet_time_closed()", "sleep(0.2)", "can_I_bet()"]
        cases = [
            # label, bet_time_closed, can_I_bet, latest, seeding calls, seed line
            ("history read, latest repeats the fifth", (), (), 14, SEED, "[10, 11, 12, 13, 14]"),
            ("latest differs", (), (), 10, SEED, "[10, 11, 12, 13, 14, 10]"),
            ("table closed both times", (False, False), (), None, ["bet_time_closed()", "bet_time_closed()"], "[]"),
            ("not shown at first", (), (False,), None, closed_seed * 2 + ["result_check(1)"], "[20]"),
        ]
        for label, closed, can_bet, latest, calls, shown in cases:
            with self.subTest(label):
                seed = () if latest is None else (10, 11, 12, 13, 14)
                results = [20, 5] if label == "not shown at first" else [5]
                t = Table(seed=seed, latest=latest, closed=closed, can_bet=can_bet, results=results)
                t.run(goal=0)
                self.assertEqual(t.calls[6:6 + len(calls)], calls)
                self.assertEqual(t.lines[3], f"[ZARN] Seed recent (up to 13): {shown}")


# A child process whose session polls a host written in C without end: in the is_light wait at setup,
# or in passes whose window is neither open nor closed. `started` runs once, just before the polling.
POLLED_BY_C = {
    "is_light (builtin)": ("Tarvex.is_light = max\nTarvex.mute = started\n", "is_light"),
    "is_light (partial)": ("Tarvex.is_light = functools.partial(operator.is_not)\nTarvex.mute = started\n",
                           "is_light"),
    "window (C extension)": ("Tarvex.is_light = operator.is_\nTarvex.get_base_units = started\n"
                             "Tarvex.can_I_bet = operator.is_\nTarvex.bet_time_closed = operator.is_\n",
                             "can_I_bet"),
    "window (partial)": ("Tarvex.is_light = operator.is_\nTarvex.get_base_units = started\n"
                         "Tarvex.can_I_bet = functools.partial(operator.is_)\n"
                         "Tarvex.bet_time_closed = functools.partial(operator.is_)\n", "can_I_bet"),
}
POLLING_CHILD = """\
import functools, operator, os, threading, time, types, Tarvex, ZARN_Numbers
ZARN_Numbers.time = types.SimpleNamespace(sleep=lambda s: None, time=lambda: 0.0)
ZARN_Numbers.print = lambda *a, **k: None
running = threading.Event()
def started(*a):
    running.set()
    os.write(1, b"r")
    return [1]
Tarvex.speak_message = Tarvex.adjust_length_section = lambda *a: None
{host}
{other}
ZARN_Numbers.ZARN_Numbers_Strategy("Casino Uno", "Table A", "EUR", 1, 100, 50, 100, [], "to", "v", False)
"""
# Another thread that must get the interpreter again and again while the session polls, then ends the
# session by making the polled operation raise.
OTHER_THREAD = """\
class Stopped(Exception):
    pass
def other():
    running.wait()
    for tick in range(20):
        time.sleep(0)  # lets the interpreter go; getting it back needs the session to let go too
    def stop(*a):
        raise Stopped
    Tarvex.{op} = stop
threading.Thread(target=other).start()
try:
"""


class PollingTest(unittest.TestCase):
    """Host operations written in C run no bytecode between two polls: the session itself lets go."""

    def child(self, host, other=""):
        env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path[1:]))
        code = POLLING_CHILD.format(host=host, other=other)
        if other:
            lines = code.splitlines()
            code = "\n".join(lines[:-1] + ["    " + lines[-1], "except Stopped:", "    print('stopped')"]) + "\n"
        return subprocess.Popen([sys.executable, "-c", code], env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)

    @staticmethod
    def finish(proc):
        try:
            return proc.communicate(timeout=HANG_GUARD)  # a hang guard only
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.communicate()

    def test_other_threads_run_while_the_session_polls_c_functions(self):
        for label, (host, op) in POLLED_BY_C.items():
            with self.subTest(label):
                proc = self.child(host, OTHER_THREAD.format(op=op))
                try:
                    out, err = self.finish(proc)
                except subprocess.TimeoutExpired:
                    self.fail("the other thread never got to run")
                self.assertEqual((proc.returncode, out.decode()), (0, "rstopped\n"), err.decode())

    @unittest.skipIf(os.name == "nt", "needs POSIX signals")
    def test_ctrl_c_ends_a_session_that_polls_c_functions(self):
        for label, (host, _) in POLLED_BY_C.items():
            with self.subTest(label):
                proc = self.child(host)
                try:
                    started = proc.stdout.read(1)
                    self.assertEqual(started, b"r", proc.stderr.read() if not started else "")
                    proc.send_signal(signal.SIGINT)
                    _, err = self.finish(proc)
                except subprocess.TimeoutExpired:
                    self.fail("Ctrl-C was never handled")
                text = err.decode()
                self.assertIn("KeyboardInterrupt", text)
                self.assertIn("in ZARN_Numbers_Strategy", text)
                # An interrupted interpreter ends by its own SIGINT; an abort at exit would show here.
                self.assertEqual(proc.returncode, -signal.SIGINT, text)



def param_line(progression="[1.0, 2.0, 3.0, 4.0]", wait_n=0, dummy_every=0, dummy_type=None, allow=False):
    return (f"[ZARN] Params -> progression={progression}, wait_n={wait_n}, dummy_every={dummy_every}, "
            f"dummy_type={dummy_type}, allow_intersection={allow}")


class Raises:
    """A value whose conversions raise the given exception."""

    def __init__(self, exc):
        self.exc = exc

    def __int__(self):
        raise self.exc

    __float__ = __str__ = __int__


class ParametersTest(SessionCase):
    def test_normalisation_of_number_shows_in_the_parameter_line(self):
        cases = [
            ([], {}),
            (([2, 4],), {"progression": "[2.0, 4.0]"}),
            ([(1, "2", 3.5)], {"progression": "[1.0, 2.0, 3.5]"}),
            ([[1, "x"]], {"progression": "[1, 2, 3, 4]"}),
            ([[]], {"progression": "[1, 2, 3, 4]"}),
            (["1,2,3"], {}),
            ([[1], " 3 "], {"progression": "[1.0]", "wait_n": 3}),
            ([[1], 2.9], {"progression": "[1.0]", "wait_n": 2}),
            ([[1], True], {"progression": "[1.0]", "wait_n": 1}),
            ([[1], 10 ** 30], {"progression": "[1.0]", "wait_n": 10 ** 30}),
            ([[1], -4, None, "", 0], {"progression": "[1.0]"}),
            ([[1], "abc", "", None, "no"], {"progression": "[1.0]"}),
            ([[1], Raises(ZeroDivisionError()), " NULL ", Raises(ValueError()), "2"], {"progression": "[1.0]"}),
            ([[1], None, "none", "six lines", None], {"progression": "[1.0]"}),
            ([[1], 0, "4", "Black", True], {"progression": "[1.0]", "dummy_every": 4, "dummy_type": "black",
                                            "allow": True}),
            ([[1], 0, 7.9, "black (keep alive)", "Yes"], {"progression": "[1.0]", "dummy_every": 7,
                                                          "dummy_type": "black", "allow": True}),
            ([[1], 0, "4.5", " 6 Lines ", " on "], {"progression": "[1.0]", "dummy_type": "six_ds", "allow": True}),
            ([[1], 0, -1, "6 double streets", 1], {"progression": "[1.0]", "dummy_type": "six_ds", "allow": True}),
            ([[1], 0, 0, "6", "1"], {"progression": "[1.0]", "allow": True}),
            ([[1], 0, 0, None, False, "ignored"], {"progression": "[1.0]"}),
        ]
        for number, shown in cases:
            with self.subTest(number=number):
                t = Table(results=[5]).run(number, goal=0)
                self.assertEqual(t.lines[0], param_line(**shown))

    def test_what_the_guards_do_not_catch(self):
        cases = [
            (5, TypeError),                                  # len(number) comes first, outside any guard
            ({"a": 1}, KeyError),                            # so does number[0]
            ([[1], Raises(KeyboardInterrupt())], KeyboardInterrupt),
            ([[Raises(KeyboardInterrupt())]], KeyboardInterrupt),
            ([[1], 0, 0, Raises(SystemExit())], SystemExit),
        ]
        for number, exc in cases:
            with self.subTest(number=number):
                t = Table()
                with self.assertRaises(exc):
                    t.run(number)
                self.assertEqual((t.calls, t.lines), ([], []))

    def test_number_zero_reads_and_empties_the_saved_form(self):
        for zero in (0, 0.0, False):
            with self.subTest(number=zero), tempfile.TemporaryDirectory() as appdata:
                folder = os.path.join(appdata, "Brelvant_Roulette")
                os.makedirs(folder)
                path = os.path.join(folder, "form_data.txt")
                with open(path, "w") as f:
                    f.write('{"zarn_progression": "2,4,6", "zarn_wait_n": "1", "zarn_allow_intersection": "yes"}')
                with mock.patch.dict(os.environ, {"APPDATA": appdata}):
                    t = Table(results=[5]).run(zero, goal=0)
                self.assertEqual(t.lines[0], param_line("[2.0, 4.0, 6.0]", wait_n=1, allow=True))
                self.assertEqual(os.path.getsize(path), 0)

    def test_the_parsed_form_is_unpacked_into_exactly_five_values(self):
        five = ([3], 0, 0, None, "yes")
        cases = [
            ("a tuple", lambda data: five, None),
            ("any iterable", lambda data: iter(five), None),
            ("four values", lambda data: five[:4], ValueError),
            ("six values", lambda data: five + (1,), ValueError),
        ]
        self.enterContext(patched(ZARN_Numbers, "process_zarn_numbers_data"))
        for label, process, error in cases:
            with self.subTest(label), tempfile.TemporaryDirectory() as appdata:
                folder = os.path.join(appdata, "Brelvant_Roulette")
                os.makedirs(folder)
                with open(os.path.join(folder, "form_data.txt"), "w") as f:
                    f.write("{}")
                ZARN_Numbers.process_zarn_numbers_data = process
                with mock.patch.dict(os.environ, {"APPDATA": appdata}):
                    t = Table(results=[5])
                    if error:
                        with self.assertRaises(error):
                            t.run(0, goal=0)
                        self.assertEqual((t.calls, t.lines), ([], []))
                    else:
                        t.run(0, goal=0)
                        self.assertEqual(t.lines[0], param_line("[3.0]", allow=True))


class ProgressionTest(SessionCase):
    def test_default_progression_stakes_and_its_end(self):
        # 2 -> 8 -> 2 -> ...: every result misses the targets of the one before.
        loss = ("[ZARN] LOSS (NEW): r={} not in any UNIQUE target, applied factor={}, old_stake={}, new_stake={}, "
                "step_idx={}")
        keep = "[ZARN] LOSS: progression end reached, wait_n=0; keeping current stake level."
        back = "[ZARN] LOSS: progression end reached; wait_n>0 so switching back to waiting and resetting progression."
        cases = [
            # wait_n, results, stakes of the real bets, progression lines
            (0, [8, 2, 8, 2, 8, 2], ["1.0", "1.0", "2.0", "6.0", "24.0", "24.0"],
             [loss.format(8, 1.0, 1.0, 1.0, 1), loss.format(2, 2.0, 1.0, 2.0, 2), loss.format(8, 3.0, 2.0, 6.0, 3),
              loss.format(2, 4.0, 6.0, 24.0, 4), keep, keep]),
            (1, [8, 2, 8, 2, 8, 2], ["1.0", "1.0", "2.0", "6.0", "24.0"],
             [loss.format(2, 1.0, 1.0, 1.0, 1), loss.format(8, 2.0, 1.0, 2.0, 2), loss.format(2, 3.0, 2.0, 6.0, 3),
              loss.format(8, 4.0, 6.0, 24.0, 4), back]),
        ]
        for wait_n, results, stakes, lines in cases:
            with self.subTest(wait_n=wait_n):
                t = Table(results=results, latest=2)
                with contextlib.suppress(ScriptEnded):  # the waiting pass after the end runs out of results
                    t.run(params(wait_n=wait_n), initial_balance=2000, max_loss=1900)
                bets = [x for x in t.lines if x.startswith("[ZARN] REAL BET")]
                self.assertEqual([x.split(",")[0].split("=")[1] for x in bets], stakes)
                self.assertEqual([x for x in t.lines if x.startswith("[ZARN] LOSS")], lines)
                spins = [x for x in t.lines if x.startswith("[ZARN] Spin")]
                if wait_n == 0:
                    # 2000 - 27 * (1 + 1 + 2 + 6 + 24 + 24) = 434.0 cannot pay 27 * 24 more above the loss line.
                    self.assertIn("balance=434.0, step_idx=4, current_per_number=24.0, planned_per_number=24.0, "
                                  "planned_total_bet=648.0", spins[-1])
                    self.assertEqual(t.lines[-1], "[ZARN] Stop-loss would be breached by this bet.")
                    self.assertEqual(record()[4:8], [2000, 50, 434.0, "Table Limit"])
                else:
                    self.assertIn("waiting_phase=True, wait_loss_count=0, dummy_wait_counter=0, balance=1082.0, "
                                  "step_idx=0, current_per_number=1.0, planned_per_number=0.0, "
                                  "planned_total_bet=0.0", spins[-1])


class ExitTest(SessionCase):
    def test_each_exit_and_its_outcome(self):
        stop_loss, goal_bet = "[ZARN] Stop-loss would be breached by this bet.", "[ZARN] Goal reached before bet."
        limit, max_loss, goal_pass = ("[ZARN] Table straight-up limit reached.", "[ZARN] Exit: reached max_loss.",
                                      "[ZARN] Exit: goal reached.")
        waiting = params(wait_n=1)
        cases = [
            # label, table script, number, run arguments, exit line, outcome, spins, balances
            ("stop-loss before a bet", {}, params(), {"max_loss": 10}, stop_loss, "Tied", [0, 0], [100, 100]),
            ("goal before a bet, balance rounded", {}, params(), {"goal": 0, "initial_balance": 100.456}, goal_bet,
             "Won", [0, 0], [100.46, 100.46]),
            ("table limit at the first bet", {"maxima": 0.5}, params(), {}, limit, "Tied", [0, 0], [100, 100]),
            ("table limit after losses", {"maxima": 1.5, "results": [0, 2]}, params(), {"max_loss": 200}, limit,
             "Table Limit", [0, 1, 2, 2], [100, 74.0, 47.0, 47.0]),
            # After a 5 the old mode's sectors of 4 and 6 share three numbers, which carry two stakes.
            ("old mode counts stacked stakes", {"maxima": 1.5, "seed": (1, 2, 3, 4, 5), "latest": 5}, params(old=True),
             {}, limit, "Tied", [0, 0], [100, 100]),
            ("max_loss at the end of a pass", {"results": [2]}, waiting, {"max_loss": -1}, max_loss, "Lost",
             [0, 1], [100, 100]),
            ("goal tested first in the outcome", {"results": [2]}, waiting, {"max_loss": -10, "goal": -5}, max_loss,
             "Won", [0, 1], [100, 100]),
            ("goal at the end of a pass", {"results": [5]}, params(), {"goal": 10}, goal_pass, "Won", [0, 1],
             [100, 110.0]),
        ]
        for label, table, number, run, exit_line, outcome, spins, balances in cases:
            with self.subTest(label):
                t = Table(**table).run(number, **run)
                self.assertEqual(t.lines[-1], exit_line)
                record = {"initial": balances[0], "goal": run.get("goal", 50)}
                end = self.end_calls(t, spins, balances, outcome, **record)
                self.assertEqual(t.calls[-len(end):], end)

    def test_duration_is_cut_to_whole_seconds(self):
        t = Table()

        def light(*a):
            t.time.now += 59.5  # with the seeding's two pauses the session lasts 59.9 s
            return False
        REC.answer("Tarvex.is_light", light)
        t.run(goal=0)
        self.assertIn("format_time(59)", t.calls)


class ResultTest(SessionCase):
    def test_an_unreadable_result_is_a_loss_and_leaves_no_centres(self):
        t = Table(seed=(None, 11, 12, 13, 14), results=["abc", 5])
        with self.assertRaises(ScriptEnded):
            t.run(params())
        self.assertEqual(t.lines[3], "[ZARN] Seed recent (up to 13): [-1, 11, 12, 13, 14, 10]")
        self.assertEqual(t.lines[6:10], [
            "[ZARN] Result spin 1: r=-1",
            "[ZARN] LOSS (NEW): r=-1 not in any UNIQUE target, applied factor=1.0, old_stake=1.0, new_stake=1.0, "
            "step_idx=1",
            "[ZARN] Spin 2 | last_result=-1, centers=[], MODE=NEW(no-intersection), plan=[], unique_targets=0, "
            "waiting_phase=False, wait_loss_count=0, dummy_wait_counter=0, balance=74.0, step_idx=1, "
            "current_per_number=1.0, planned_per_number=0.0, planned_total_bet=0.0",
            "[ZARN] Result spin 2: r=5",
        ])
        self.assertTrue(t.lines[10].startswith("[ZARN] Spin 3 | last_result=5, centers=[4, 36, 33]"))
        # The pass without centres places nothing and goes straight to the result.
        self.assertEqual(t.after("click_on_number(33)")[:2 * len(READ) + 4],
                         ["sleep(0.05)"] + READ + ["can_I_bet()"] + graph([0, 1], [100, 74.0], 0.0) + READ)

    def test_an_unreadable_result_in_the_waiting_phase_cannot_end_it(self):
        t = Table(results=[None, 8, 2])
        with self.assertRaises(ScriptEnded):
            t.run(params(wait_n=2))
        self.assertEqual([x for x in t.lines if x.startswith("[ZARN] WAIT ")], [
            "[ZARN] WAIT UPDATE: r=-1, in_targets=False, prev_wait=0, new_wait=1",
            "[ZARN] WAIT UPDATE: r=8, in_targets=False, prev_wait=1, new_wait=2",
            "[ZARN] WAIT UPDATE: r=2, in_targets=False, prev_wait=2, new_wait=3",
            "[ZARN] WAIT DONE: reached wait_n consecutive virtual losses -> start real betting next spin "
            "(reset progression).",
        ])

    def test_manual_results_are_asked_for_while_test_is_set(self):
        class Root:
            def withdraw(self):
                REC("root.withdraw", (), {})

            def destroy(self):
                REC("root.destroy", (), {})

        def tk_root():
            REC("tk.Tk", (), {})
            return Root()
        ZARN_Numbers.tk = types.SimpleNamespace(Tk=tk_root)
        ZARN_Numbers.simpledialog = types.SimpleNamespace(askstring=host_recorder.operation("simpledialog.askstring"))
        t = Table(results=[0])
        closed = [0]

        def bet_time_closed(*a):
            closed[0] += 1
            if closed[0] == 4:  # switched on by the user during the second spin
                ZARN_Numbers.test = 1
            return True
        REC.answer("Tarvex.bet_time_closed", bet_time_closed)
        REC.answer("simpledialog.askstring", [" 17 ", None])
        with self.assertRaises(TypeError):  # a cancelled dialog
            t.run(params(), max_loss=200)
        dialog = ["bet_time_closed()", "sleep(0.2)", "can_I_bet()", "Tk()", "withdraw()",
                  "askstring('Input', 'Enter the result:')", "destroy()"]
        self.assertEqual(t.calls[-7:], dialog)
        self.assertEqual(t.after("click_on_the_wheel(11)")[:8], ["sleep(0.05)"] + dialog)
        self.assertEqual(t.calls.count("result_check(1)"), 3)  # the seed's two and the first spin's
        self.assertEqual([x for x in t.lines if "Result" in x], ["[ZARN] Result spin 1: r=0",
                                                                  "[ZARN] Result spin 2: r=17"])


class FailureTextTest(SessionCase):
    """A failure the session logs and goes on from is shown by its str(); nothing raised on the way out of
    a failure may swallow an interrupt."""

    def test_a_logged_failure_whose_str_fails(self):
        class Unprintable(ValueError):
            def __init__(self, exc):
                super().__init__()
                self.exc = exc

            def __str__(self):
                raise self.exc

        cases = [(LookupError("no text"), None), (KeyboardInterrupt(), KeyboardInterrupt), (SystemExit(3), SystemExit)]
        for exc, raised in cases:
            with self.subTest(exc=type(exc).__name__):
                t = Table()
                REC.fail("Tarvex.adjust_length_section", Unprintable(exc))
                if raised is None:
                    t.run(goal=0)
                    self.assertEqual(t.lines[1], "[ZARN] adjust_length_section failed: <exception str() failed>")
                else:
                    with self.assertRaises(raised):
                        t.run(goal=0)
                    self.assertEqual(t.calls[-1], "adjust_length_section(9)")

    def test_a_failed_result_dialog_whose_root_cannot_be_destroyed(self):
        dialog_error = RuntimeError("no display")
        cases = [(None, RuntimeError), (OSError("already gone"), RuntimeError), (KeyboardInterrupt(), KeyboardInterrupt)]
        for destroy_error, raised in cases:
            with self.subTest(destroy=repr(destroy_error)):
                def destroy(error=destroy_error):
                    REC("root.destroy", (), {})
                    if error is not None:
                        raise error
                root = types.SimpleNamespace(withdraw=lambda: None, destroy=destroy)
                ZARN_Numbers.tk = types.SimpleNamespace(Tk=lambda: root)
                ZARN_Numbers.simpledialog = types.SimpleNamespace(askstring=host_recorder.operation("simpledialog.askstring"))
                ZARN_Numbers.test = 1
                t = Table()
                REC.fail("simpledialog.askstring", dialog_error)
                with self.assertRaises(raised) as caught:
                    t.run(params())
                if raised is RuntimeError:
                    self.assertIs(caught.exception, dialog_error)
                self.assertEqual(t.calls[-2:], ["askstring('Input', 'Enter the result:')", "destroy()"])


class TimingTest(SessionCase):
    """Bets the host lets through before a result is read stay on the table and are all settled."""

    def test_a_bet_without_a_result_is_settled_against_the_next_one(self):
        placing_end = "click_on_number(33)"
        cases = [
            # label, bet_time_closed, can_I_bet, calls from the end of the bet to the result read
            ("window still open", [True, True, False], [True, True, True, False],
             ["bet_time_closed()", "can_I_bet()"] + READ),
            ("result not shown yet", [], [True, True, True, False, False],
             ["bet_time_closed()", "sleep(0.2)", "can_I_bet()", "can_I_bet()"] + READ),
            # The table is open again when the next pass asks: the closed window's result is showing and
            # is read before anything else is placed.
            ("result missed, table open again", [], [True, True, True, False, True],
             ["bet_time_closed()", "sleep(0.2)", "can_I_bet()", "can_I_bet()", "result_check(1)"]),
        ]
        for label, closed, can_bet, between in cases:
            with self.subTest(label):
                t = Table(results=[5], closed=closed, can_bet=can_bet).run(params(), goal=10)
                self.assertEqual(t.after(placing_end), ["sleep(0.05)"] + between + self.end_calls(
                    t, [0, 1], [100, 110.0], "Won", goal=10))
                self.assertEqual(t.lines[5:], [
                    f"[ZARN] REAL BET (NEW): per_number=1.0, unique_targets=26, total_bet=26.0, plan={NEW_PLAN_10}",
                    "[ZARN] No result read after this bet: it stays pending for the next result.",
                    "[ZARN] Result spin 1: r=5",
                    "[ZARN] WIN (NEW): r=5 in unique_targets, per_number=1.0, payout=36.0, new_balance=110.0",
                    "[ZARN] Exit: goal reached.",
                ])

    def test_two_bets_before_one_result_are_both_paid_and_the_progression_moves_once(self):
        bet = f"[ZARN] REAL BET (NEW): per_number=1.0, unique_targets=26, total_bet=26.0, plan={NEW_PLAN_10}"
        pending = "[ZARN] No result read after this bet: it stays pending for the next result."
        cases = [
            (5, {"goal": 10}, ["[ZARN] WIN (NEW): r=5 in unique_targets, per_number=1.0, payout=36.0, new_balance=84.0",
                               "[ZARN] WIN (NEW): r=5 in unique_targets, per_number=1.0, payout=36.0, new_balance=120.0",
                               "[ZARN] Exit: goal reached."], "Won", 120.0),
            (0, {"max_loss": 60}, [
                "[ZARN] LOSS (NEW): r=0 on an earlier bet placed before this result, per_number=1.0, total_bet=26.0",
                "[ZARN] LOSS (NEW): r=0 not in any UNIQUE target, applied factor=1.0, old_stake=1.0, new_stake=1.0, "
                "step_idx=1"], "Table Limit", 48.0),
        ]
        for r, run, settled, outcome, final in cases:
            with self.subTest(r=r):
                t = Table(results=[r], closed=[True, True, False]).run(params(), **run)
                spins = [x for x in t.lines if x.startswith("[ZARN] Spin")]
                self.assertEqual([x.split(" | ")[0] for x in spins[:2]], ["[ZARN] Spin 1", "[ZARN] Spin 1"])
                self.assertIn("balance=74.0", spins[1])
                self.assertEqual([x for x in t.lines[4:] if not x.startswith("[ZARN] Spin")][:6],
                                 [bet, pending, bet, "[ZARN] Result spin 1: r=%d" % r] + settled[:2])
                self.assertEqual(t.calls.count("click_on_the_wheel(6)"), 2)
                if r == 0:
                    self.assertIn("balance=48.0, step_idx=1", spins[2])
                    self.assertEqual(t.lines[-1], "[ZARN] Stop-loss would be breached by this bet.")
                else:
                    self.assertEqual(t.lines[-1], settled[-1])
                self.assertEqual(record()[6:8], [final, outcome])

    def test_two_staying_dummies_before_one_result_are_both_settled(self):
        t = Table(results=[2], closed=[True, True, False]).run(params(wait_n=3, dummy_every=1, dummy_type="black"),
                                                               goal=1)
        black = ["find_best_combination(0.5)", "click_at_base_unit(0.5, {}, 100)", "click_on_black()", "sleep(0.05)"]
        self.assertEqual(t.calls[len(setup_calls()):], ["can_I_bet()"] + graph([0], [100], 0)
                         + [c.format(100) for c in black] + ["bet_time_closed()", "can_I_bet()"]
                         + graph([0, 0], [100, 99.5], 0) + [c.format(99.5) for c in black] + READ
                         + self.end_calls(t, [0, 0, 1], [100, 99.5, 101.0], "Won", goal=1))
        self.assertEqual([x for x in t.lines if x.startswith(("[ZARN] WAIT: staying", "[ZARN] Settling",
                                                              "[ZARN] Balance after"))], [
            "[ZARN] WAIT: staying dummy placed on black, stake=0.5, new_balance=99.5",
            "[ZARN] WAIT: staying dummy placed on black, stake=0.5, new_balance=99.0",
            "[ZARN] Settling waiting dummy type=black stake=0.5 -> payout=1.0",
            "[ZARN] Balance after dummy payout: 100.0",
            "[ZARN] Settling waiting dummy type=black stake=0.5 -> payout=1.0",
            "[ZARN] Balance after dummy payout: 101.0",
        ])

    def test_an_end_with_a_bet_still_unsettled_says_so(self):
        t = Table(closed=[True, True, False]).run(params(), max_loss=30)
        self.assertEqual(t.lines[-2:], [
            "[ZARN] Stop-loss would be breached by this bet.",
            "[ZARN] Ending with stakes still on the table and no result read for them: total_stake=26.0"])
        end = self.end_calls(t, [0, 0, 0], [100, 74.0, 74.0], "Table Limit")
        self.assertEqual(t.calls[-len(end):], end)


class BooksTest(SessionCase):
    """The balance is the money that is really on and off the table."""

    def test_money_the_engine_cannot_carry_is_refused_before_any_host_call(self):
        big = 2 ** 62
        cases = [
            ({"initial_balance": 2 ** 64}, OverflowError, "initial_balance does not fit a 64-bit integer"),
            ({"goal": decimal.Decimal("50")}, TypeError, "goal must be an int or a float"),
            ({"max_loss": "100"}, TypeError, "max_loss must be an int or a float"),
            ({"initial_balance": big, "goal": big}, OverflowError, "initial_balance + goal does not fit a 64-bit"),
            ({"initial_balance": -big, "max_loss": big + 1}, OverflowError, "initial_balance - max_loss does not"),
            ({"max_loss": -2 ** 63}, OverflowError, "initial_balance - max_loss does not fit a 64-bit integer"),
            ({"base_unit": "one"}, ValueError, "base_unit: could not convert string to float: 'one'"),
            ({"base_unit": 10 ** 400}, OverflowError, "base_unit: int too large to convert to float"),
        ]
        for run, exc, message in cases:
            with self.subTest(run):
                t = Table()
                with self.assertRaises(exc) as cm:
                    t.run(**run)
                self.assertIn(message, str(cm.exception))
                self.assertEqual(t.calls, [])
        # Right at the edge the session plays (here its stop-loss ends it before the first bet).
        t = Table().run(initial_balance=big, goal=big - 1, max_loss=1 - big)
        self.assertEqual(t.lines[-1], "[ZARN] Stop-loss would be breached by this bet.")

    def test_money_subclasses_are_rounded_by_their_own_round(self):
        asked = []

        def rounding_to(base, answer):
            def __round__(self, ndigits=None):
                asked.append(ndigits)
                if isinstance(answer, Exception):
                    raise answer
                return answer
            return type("Own" + base.__name__.title(), (base,), {"__round__": __round__})

        stop = "[ZARN] Stop-loss would be breached by this bet."
        goal = "[ZARN] Goal reached before bet."
        cases = [
            # arguments, (initial_balance, goal, balance) of the record, the last line
            ({"initial_balance": rounding_to(float, 200.456)(100.0), "goal": 0}, [200.456, 0, 200.456], goal),
            ({"initial_balance": rounding_to(int, 150)(100), "goal": 0}, [150, 0, 150], goal),
            ({"goal": rounding_to(float, 0)(50.0)}, [100, 0, 100], goal),
            ({"max_loss": rounding_to(int, 1)(100)}, [100, 50, 100], stop),
        ]
        for run, booked, line in cases:
            with self.subTest(run):
                del asked[:]
                t = Table().run(**run)
                self.assertEqual(asked, [2])
                self.assertEqual((record()[4:7], t.lines[-1]), (booked, line))
        refused = [
            (rounding_to(float, "100.0")(100.0), TypeError, "round(initial_balance, 2) must be an int or a float, not str"),
            (rounding_to(int, ArithmeticError("no cents"))(100), ArithmeticError, "no cents"),
        ]
        for value, exc, message in refused:
            with self.subTest(message):
                t = Table()
                with self.assertRaises(exc) as cm:
                    t.run(initial_balance=value)
                self.assertEqual(str(cm.exception), message)
                self.assertEqual(t.calls, [])

    def test_table_maxima_of_any_real_number_type_are_compared_as_the_interpreter_does(self):
        bet, limit = "[ZARN] REAL BET (NEW)", "[ZARN] Table straight-up limit reached."
        cases = [(1.0, bet), (decimal.Decimal("1.00"), bet), (decimal.Decimal("0.99"), limit),
                 (fractions.Fraction(1), bet), (fractions.Fraction(99, 100), limit), (10 ** 30, bet), (0, limit),
                 (True, bet)]
        for maximum, line in cases:
            with self.subTest(maximum=maximum):
                t = Table(maxima=maximum)
                with contextlib.suppress(ScriptEnded):
                    t.run()
                self.assertEqual([x[:len(line)] for x in t.lines if x.startswith((bet, limit))][:1], [line])
        with self.assertRaises(TypeError) as cm:
            Table(maxima="10").run()
        self.assertIn("'<=' not supported between instances of 'float' and 'str'", str(cm.exception))

    def test_old_mode_limit_and_payout_follow_the_chips_laid(self):
        # After a zero factor the stake per number is the unrounded base unit 5.004, but a click lays 5.0:
        # two stacked sectors put 10.0 on a 10.0 maximum, and the win pays 36 x 5.0 on each.
        t = Table(results=[7, 13], seed=(1, 2, 3, 4, 5), latest=5, maxima=10.0)
        with self.assertRaises(ScriptEnded):
            t.run(params(progression=(0.0,), old=True), base_unit=5.004, initial_balance=1000, goal=5000,
                  max_loss=1000)
        self.assertEqual([x for x in t.lines if x.startswith(("[ZARN] REAL BET", "[ZARN] WIN", "[ZARN] Table"))], [
            "[ZARN] REAL BET (OLD): per_number=5.0, centers=[4, 5, 6], total_bet=135.0",
            "[ZARN] REAL BET (OLD): per_number=5.004, centers=[6, 7, 8], total_bet=135.0",
            "[ZARN] WIN (OLD): r=13 covered in 2 sector(s), per_number=5.004, payout=360.0, new_balance=1090.0",
            "[ZARN] REAL BET (OLD): per_number=5.0, centers=[12, 13, 14], total_bet=135.0",
        ])

    def test_chips_that_fall_short_are_what_is_staked_and_paid(self):
        t = Table(results=[5])
        REC.answer("Tarvex.find_best_combination", lambda c, tb, cur, amount, v: {0.5: 1, 0.2: 2})
        t.run(goal=9)
        self.assertEqual([x for x in t.lines if x.startswith(("[ZARN] REAL BET", "[ZARN] WIN"))], [
            f"[ZARN] REAL BET (NEW): per_number=1.0, unique_targets=26, total_bet=23.4, plan={NEW_PLAN_10}",
            "[ZARN] WIN (NEW): r=5 in unique_targets, per_number=1.0, payout=32.4, new_balance=109.0",
        ])

    def test_chip_values_of_any_type_add_up_as_the_interpreter_adds_them(self):
        class Marked(float):
            """A chip whose own product answers otherwise than its value."""
            def __mul__(self, n):
                return float(self) * n * 1.5

        half = fractions.Fraction(1, 2)
        real, staying = params(), params(wait_n=5, dummy_every=1, dummy_type="black")
        keep_alive = params(wait_n=5)
        cases = [
            # strategy parameters, the chips answered, the bet lines or (error, its text, the operation)
            (real, {half: 2}, [f"[ZARN] REAL BET (NEW): per_number=1.0, unique_targets=26, total_bet=26.0, "
                               f"plan={NEW_PLAN_10}",
                               "[ZARN] WIN (NEW): r=5 in unique_targets, per_number=1.0, payout=36.0, new_balance=110.0"]),
            (real, {Marked(0.5): 2}, [f"[ZARN] REAL BET (NEW): per_number=1.0, unique_targets=26, total_bet=39.0, "
                                      f"plan={NEW_PLAN_10}",
                                      "[ZARN] WIN (NEW): r=5 in unique_targets, per_number=1.0, payout=54.0, "
                                      "new_balance=115.0"]),
            (real, {decimal.Decimal("0.5"): 2},
             (TypeError, "unsupported operand type(s) for +=: 'float' and 'decimal.Decimal'", "place_zarn_plan_old_way")),
            (real, {"chip": 1}, (TypeError, "unsupported operand type(s) for +=: 'float' and 'str'",
                                 "place_zarn_plan_old_way")),
            (staying, {half: 1}, ["[ZARN] WAIT: staying dummy placed on black, stake=0.5, new_balance=99.5"]),
            (staying, {decimal.Decimal("0.5"): 1},
             (TypeError, "unsupported operand type(s) for +=: 'float' and 'decimal.Decimal'", "place_wait_dummy_and_cost")),
            # A keep-alive dummy computes nothing with its chip.
            (keep_alive, {decimal.Decimal("0.5"): 1}, ["[ZARN] WAIT: keep-alive dummy on black (UNDO called)"]),
        ]
        shown = ("[ZARN] REAL BET", "[ZARN] WIN", "[ZARN] WAIT: staying", "[ZARN] WAIT: keep-alive dummy on black (")
        for number, chips, expected in cases:
            with self.subTest(number=number, chips=chips):
                t = Table(results=[5])
                REC.answer("Tarvex.find_best_combination", lambda *a, chips=chips: chips)
                if isinstance(expected, list):
                    with contextlib.suppress(ScriptEnded):
                        t.run(number, goal=9)
                    self.assertEqual([x for x in t.lines if x.startswith(shown)][:len(expected)], expected)
                    continue
                exc, message, operation = expected
                try:
                    t.run(number, goal=9)
                    self.fail("no exception")
                except exc as e:
                    self.assertEqual(str(e), message)
                    self.assertIn(operation, [f.name for f in traceback.extract_tb(e.__traceback__)])

    def test_a_failed_keep_alive_undo_is_a_black_dummy_booked_and_settled(self):
        failed = ("[ZARN] WAIT: keep-alive dummy on black but UNDO failed: undo button not found -> it stays as a "
                  "dummy on black, stake=0.5")
        for table, r, paid, balance in ((TABLE, 2, "1.0", "100.5"), (FRENCH, 0, "0.25", "99.75"),
                                        (TABLE, 1, "0.0", "99.5")):
            with self.subTest(table=table, r=r):
                t = Table(results=[r], table=table)
                REC.fail("Tarvex.click_at_undo", RuntimeError("undo button not found"))
                with self.assertRaises(ScriptEnded):
                    t.run(params(wait_n=5), goal=50, max_loss=100)
                self.assertIn(failed, t.lines)
                self.assertIn(f"[ZARN] Settling waiting dummy type=black stake=0.5 -> payout={paid}", t.lines)
                spin_2 = [x for x in t.lines if x.startswith("[ZARN] Spin 2 ")]
                self.assertIn(f", balance={balance}, ", spin_2[0])

    def test_only_a_failing_decomposition_call_falls_back_to_one_chip(self):
        class Items:
            def __init__(self, items):
                self._items = items

            def items(self):
                yield from self._items
                raise LookupError("chip tray jammed")

        cases = [
            ("the call fails", lambda *a: (_ for _ in ()).throw(ValueError("no chips")), None, None),
            ("None", lambda *a: None, AttributeError, "'NoneType' object has no attribute 'items'"),
            ("items() fails part-way", lambda *a: Items([(0.5, 1)]), LookupError, "chip tray jammed"),
            ("a count that is no whole number", lambda *a: {1.0: 1.0}, TypeError,
             "'float' object cannot be interpreted as an integer"),
            ("a triple", lambda *a: types.SimpleNamespace(items=lambda: [(1.0, 1, 0)]), ValueError,
             "too many values to unpack (expected 2)"),
            ("a single", lambda *a: types.SimpleNamespace(items=lambda: [(1.0,)]), ValueError,
             "not enough values to unpack (expected 2, got 1)"),
            ("a bare chip", lambda *a: types.SimpleNamespace(items=lambda: [1.0]), TypeError,
             "cannot unpack non-iterable float object"),
        ]
        for label, answer, exc, message in cases:
            with self.subTest(label):
                t = Table(results=[5])
                REC.answer("Tarvex.find_best_combination", answer)
                if exc is None:
                    t.run(goal=10)
                    self.assertIn("click_at_base_unit(1.0, 100, 100)", t.calls)
                    continue
                try:
                    t.run(goal=10)
                    self.fail("no exception")
                except exc as e:
                    self.assertIn(message, str(e))
                    names = [f.name for f in traceback.extract_tb(e.__traceback__)]
                self.assertIn("place_zarn_plan_old_way", names)
                self.assertNotIn("send_email", " ".join(t.calls))
                # The chips of the items read before the failure stay on the table.
                self.assertEqual([c for c in t.calls if c.startswith("click_at_base_unit")],
                                 ["click_at_base_unit(0.5, 100, 100)"] if label.startswith("items()") else [])


class FailureTest(SessionCase):
    def test_a_host_exception_skips_the_end_and_reaches_the_caller(self):
        cases = [
            ("Tarvex.click_on_the_wheel", RuntimeError("table gone"), 0, "click_on_the_wheel(6)",
             ["ZARN_Numbers_Strategy", "place_zarn_plan_old_way"]),
            ("Tarvex.bet_time_closed", OSError("screen lost"), 2, "bet_time_closed()", ["ZARN_Numbers_Strategy"]),
            ("Tarvex.save_data", OSError("disk full"), 0, None, ["ZARN_Numbers_Strategy"]),
        ]
        for op, exc, after, last, frames in cases:
            with self.subTest(op):
                t = Table(results=[5])
                REC.fail(op, exc, after=after)
                try:
                    t.run(params(), goal=10)
                    self.fail("no exception")
                except type(exc) as e:
                    self.assertIs(e, exc)
                self.assertEqual(t.calls[-1].split("(")[0], op.split(".")[1])
                if last:
                    self.assertEqual(t.calls[-1], last)
                    self.assertFalse([c for c in t.calls if c.startswith(("format_time", "save_", "send_email"))])
                self.assertNotIn("send_email", " ".join(t.calls))
                names = [f.name for f in traceback.extract_tb(exc.__traceback__)]
                self.assertEqual([n for n in names if n in frames], frames)

    def test_keyboard_interrupt_at_any_host_call_ends_the_session_there(self):
        def session():
            # keep-alive, a six-line dummy, the wait's end, a real bet with a table step, a win and the report
            return Table(results=[2, 10, 5], latest=0)

        number = params(wait_n=2, dummy_every=2, dummy_type="six_ds")
        full = session().run(number, goal=10)
        names = [c[0] for c in REC.calls]
        self.assertEqual(full.calls[-1], "run()")
        for op in ("adjust_length_section", "get_base_units", "find_best_combination", "click_at_undo",
                   "click_on_six", "click_on_number", "sleep", "save_data", "send_email"):
            self.assertIn(op, " ".join(full.calls))
        for i, name in enumerate(names):
            with self.subTest(call=i, op=full.calls[i]):
                t = session()
                REC.fail(name, KeyboardInterrupt(), after=names[:i].count(name))
                with self.assertRaises(KeyboardInterrupt):
                    t.run(number, goal=10)
                self.assertEqual(t.calls, full.calls[:i + 1])


if __name__ == "__main__":
    unittest.main()
