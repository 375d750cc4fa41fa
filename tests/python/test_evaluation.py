"""The planning functions: one simulated session, the win percentage and the base-unit search."""
import contextlib
import io
import itertools
import math
import operator
import os
import random
import signal
import subprocess
import sys
import types
import unittest
from decimal import Decimal
from fractions import Fraction

import host_recorder
import Percentages

import ZARN_Numbers
from zarn_test_support import HANG_GUARD, patched

REC = host_recorder.RECORDER
Z = ZARN_Numbers
FIRST_TWELVE = list(range(1, 13))
THIRD_TWELVE = list(range(25, 37))


def reference(base_unit, initial_balance, goal, max_loss, spin):
    """One session as the host's own Python would play it."""
    balance = round(initial_balance, 2)
    loses = 0
    while balance >= initial_balance - max_loss + base_unit * (2 * 3 ** loses) and balance < initial_balance + goal:
        bet_amount = base_unit * (2 * 3 ** loses)
        balance = round(balance - bet_amount, 2)
        result = spin()
        if result in FIRST_TWELVE or result in THIRD_TWELVE:
            balance = round(balance + 3 * bet_amount / 2, 2)
            loses = 0
        else:
            loses = loses + 1
    return "yes" if balance >= initial_balance + goal else "no"


class Draws:
    """Percentages.spin_wheel over fixed draws, the way a host's C-level spin would be: a list iterator."""

    def __init__(self, draws):
        self.draws = list(draws)
        self.it = iter(self.draws)

    def __enter__(self):
        self._patch = patched(Percentages, spin_wheel=self.it.__next__)
        self._patch.__enter__()
        return self

    def __exit__(self, *exc):
        self._patch.__exit__(*exc)

    @property
    def drawn(self):
        return len(self.draws) - operator.length_hint(self.it)


def simulate(args, draws):
    """(answer, number of spins) of one module session over draws."""
    with Draws(draws) as d:
        return Z.ZARN_Numbers_Simulator(*args), d.drawn


def failure(f, *args):
    """The exception f(*args) raises, and the names of the functions its traceback passes through."""
    try:
        f(*args)
    except BaseException as exc:  # noqa: B902 - interrupts are results here too
        names, tb = [], exc.__traceback__
        while tb is not None:
            names.append(tb.tb_frame.f_code.co_name)
            tb = tb.tb_next
        return exc, names
    raise AssertionError(f"{f.__name__}{args} raised nothing")


class I(int):
    """An int the fast path does not take: the same numbers through the interpreter's own objects."""


class F(float):
    """Likewise for floats."""


class Logged(Fraction):
    """A number that writes down each operation the interpreter does with it, in order."""

    log = []


def _logged(name):
    plain = getattr(Fraction, name)

    def op(self, *args):
        Logged.log.append(name)
        result = plain(self, *args)
        return Logged(result) if isinstance(result, Fraction) else result
    return op


for _name in ("__add__", "__radd__", "__sub__", "__rsub__", "__mul__", "__rmul__", "__truediv__", "__rtruediv__",
              "__round__", "__ge__", "__lt__", "__eq__"):
    setattr(Logged, _name, _logged(_name))


class AlwaysEqual:
    def __eq__(self, other):
        return True


class SimulatorTest(unittest.TestCase):
    def test_sessions(self):
        cases = [
            # label, draws, (base_unit, initial_balance, goal, max_loss), answer, spins
            ("loss, loss, win: stakes 2, 6, 18 (the last just affordable), net +1 unit", [0, 13, 5],
             (1, 100, 1, 26), "yes", 3),
            ("the same in floats", [0, 13, 5], (0.5, 100.0, 0.5, 13.0), "yes", 3),
            ("a unit short of the third stake: stops before it", [0, 13, 5], (1, 100, 1, 25), "no", 2),
            ("a first win gains exactly one base unit", [7], (2.5, 100, 2.5, 100), "yes", 1),
            ("one unit gained is not yet a goal above it", [7, 0], (2.5, 100, 2.6, 10), "no", 2),
            ("max_loss below two units: no spin", [], (1, 100, 10, 1.99), "no", 0),
            ("goal 0: yes without a spin", [], (1, 100, 0, 50), "yes", 0),
            ("goal 0 with a two-decimal float balance", [], (1, 100.25, 0, 50), "yes", 0),
            ("goal 0 with a third decimal rounded away: spins", [5], (1, 100.005, 0, 50), "yes", 1),
            ("zero base unit would never move the balance: no at once", [], (0, 100, 10, 50), "no", 0),
            ("zero float base unit", [], (0.0, 100.0, 10, 50), "no", 0),
            ("zero Decimal base unit", [], (Decimal(0), Decimal(100), 10, 50), "no", 0),
            ("zero base unit with goal 0: the loop never starts", [], (0, 100, 0, 50), "yes", 0),
        ]
        for label, draws, args, answer, spins in cases:
            with self.subTest(label):
                self.assertEqual(simulate(args, draws + [0] * 50), (answer, spins))

    def test_what_counts_as_a_win(self):
        # One spin decides: a win reaches goal 1; a loss leaves 98, too little for the next stake of 6.
        wins = [1, 12, 25, 36, 5.0, 36.0, True, Fraction(5), Decimal(25), AlwaysEqual()]
        losses = [0, 13, 24, 37, -1, 12.5, 24.999, math.nan, math.inf, 2 ** 70, "5", None, b"5", [5], False]
        for draw, expected in [(w, "yes") for w in wins] + [(x, "no") for x in losses]:
            with self.subTest(draw=draw):
                self.assertEqual(simulate((1, 100, 1, 2), [draw]), (expected, 1))

    def assert_sessions_as_the_interpreter(self, args, draws):
        """40 sessions in a row on `draws`: the same answers and the same number of draws as the
        interpreter's own loop."""
        it = iter(draws)
        expected = [reference(*args, it.__next__) for _ in range(40)]
        expected_spins = len(draws) - operator.length_hint(it)
        with Draws(draws) as d:
            got = [Z.ZARN_Numbers_Simulator(*args) for _ in range(40)]
        self.assertEqual((got, d.drawn), (expected, expected_spins))

    def test_fast_and_generic_paths_agree_with_the_interpreter(self):
        rng = random.Random(7)
        random_draws = [rng.randrange(37) for _ in range(30000)]
        cases = [
            # arguments, types to try, draws
            (("1", "100", "10", "50"), (int, I, float, F, Fraction, Decimal, "mixed"), random_draws),
            (("5", "1000", "200", "300"), (int, float, Decimal), random_draws),
            (("0.5", "100.25", "10", "40.5"), (float, F, Fraction, Decimal, "mixed"), random_draws),
            (("0.1", "50", "5.05", "20.01"), (float, Fraction, Decimal), random_draws),
            (("1", str(10 ** 20), "10", "50"), (int,), random_draws),          # beyond 64 bits from the start
            (("1", "100", "10", str(10 ** 30)), (int, float), [0] * 30000),    # every stake affordable
            ((str(2 ** 49), str(2 ** 51), str(2 ** 51), str(2 ** 51)), (int,), random_draws),
            (("-1", "0", str(2 ** 52), "0"), (int, float), [0] * 30000),      # int stakes outgrow doubles
            (("-1", "0", "1e30", "0"), (float,), [0] * 30000),
            (("-1", "0", "4.502839058909974e+17", "0"), ("written",), [0] * 30000),  # int stakes past 2**53
            (("1", "inf", "10", "50"), (float,), random_draws),
            (("1", "100", "nan", "50"), (float,), random_draws),
            (("1", "100", "-inf", "50"), (float,), random_draws),
        ]

        def convert(values, kind):
            written = tuple(int(v) if v.lstrip("-").isdigit() else float(v) for v in values)
            if kind == "written":  # ints where the text is whole, floats elsewhere
                return written
            if kind == "mixed":  # a float base unit on int balances, as a host might pass them
                return (float(values[0]),) + written[1:]
            if kind in (int, I):
                return tuple(kind(int(v)) for v in values)
            return tuple(kind(v) for v in values)

        for values, kinds, draws in cases:
            for kind in kinds:
                args = convert(values, kind)
                with self.subTest(args=args):
                    self.assert_sessions_as_the_interpreter(args, draws)

    def test_whole_cent_floats_stop_where_the_interpreters_float_tests_stop(self):
        # Such sessions run in whole cents, yet the float sums of the limit and the goal miss the cents:
        # 0.1 + 0.2 is above 0.3, 0.0 + 0.1 * 6 above 0.6, 0.3 - 0.1 below 0.2.
        rng = random.Random(5)
        draws_sets = [[rng.randrange(37) for _ in range(30000)], [5] * 30000, [0, 13, 5] * 10000]
        cases = [
            (0.01, 0.1, 0.2, 5.0),
            (0.1, 0.1, 1.1, 0.1),
            (0.07, 0.1, 0.2, 1.1),
            (0.01, 0.3, 0.3, 0.1),
            (0.05, 20.0, 1.234, 3.333),    # limits off whole cents
            (0.01, 100.005, 0.3, 5.0),     # a start rounded to cents first
            (0.03, 7, 0.7, 2.1),           # a float base unit on an int balance
            (1, 500, 200, 200),
        ]
        for args in cases:
            for draws in draws_sets:
                with self.subTest(args=args, draws=draws[:3]):
                    self.assert_sessions_as_the_interpreter(args, draws)

    def test_interpreter_objects_see_the_hosts_steps_in_order(self):
        # Every operation, and the order of the operands' own calls, as the host's Python makes them. The
        # module adds one: `base_unit == 0` before the first spin, which reaches Logged when base_unit is one.
        draws = [0, 13, 5, 24, 36, 0, 0, 30, 1] + [0] * 40
        cases = [
            (Logged(1), Logged(100), Logged(3), Logged(26)),
            (Logged(1, 2), 100, 3, 26),
            (1, Logged(100), Logged(3), 26),
        ]
        for args in cases:
            with self.subTest(args=args):
                Logged.log = []
                it = iter(draws)
                expected = reference(*args, it.__next__), Logged.log
                Logged.log = []
                with Draws(draws):
                    answer = Z.ZARN_Numbers_Simulator(*args)
                got = answer, [op for op in Logged.log if op != "__eq__"]
                self.assertEqual(got, expected)
                self.assertEqual(Logged.log.count("__eq__"), int(isinstance(args[0], Logged)))

    def test_spin_wheel_is_looked_up_for_every_spin(self):
        # The first spin (a loss) swaps the host's wheel; the second must come from the new one (a win, +1).
        def swap_namespace():
            Z.Percentages = types.SimpleNamespace(spin_wheel=lambda: 5)
            return 0

        def swap_attribute():
            Percentages.spin_wheel = lambda: 5
            return 0

        cases = [
            ("Percentages rebound in the module", dict(Percentages=types.SimpleNamespace(spin_wheel=swap_namespace))),
            ("spin_wheel rebound in the host module", dict(Percentages=Percentages)),
        ]
        for label, namespace in cases:
            with self.subTest(label), patched(Z, **namespace), patched(Percentages, spin_wheel=swap_attribute):
                self.assertEqual(Z.ZARN_Numbers_Simulator(1, 100, 1, 50), "yes")

    def test_failures_reach_the_caller_unchanged(self):
        REC.reset()
        boom = RuntimeError("host wheel broke")
        REC.answer("Percentages.spin_wheel", [0])
        REC.fail("Percentages.spin_wheel", boom, after=2)
        exc, names = failure(Z.ZARN_Numbers_Simulator, 1, 100, 10, 50)
        self.assertIs(exc, boom)
        self.assertIn("ZARN_Numbers_Simulator", names)
        self.assertEqual(len(REC.calls_of("Percentages.spin_wheel")), 3)

        REC.fail("Percentages.spin_wheel", boom, after=5)
        exc, names = failure(Z.ZARN_Numbers_Percentage, 1, 100, 10, 50, "user", True)
        self.assertIs(exc, boom)
        self.assertLess(names.index("ZARN_Numbers_Percentage"), names.index("ZARN_Numbers_Simulator"))

        class BadEq:
            def __eq__(self, other):
                raise ValueError("cannot compare")

        cases = [
            ("a draw that cannot be compared", (1, 100, 10, 50), [BadEq()], ValueError),
            ("a balance that is text", (1, "100", 10, 50), [], TypeError),
            ("a Decimal against a float", (Decimal(1), 100.0, 10, 50), [], TypeError),
            ("the wheel running dry", (1, 100, 10, 50), [], StopIteration),
        ]
        for label, args, draws, error in cases:
            with self.subTest(label), Draws(draws):
                exc, names = failure(Z.ZARN_Numbers_Simulator, *args)
                self.assertIsInstance(exc, error)
                self.assertIn("ZARN_Numbers_Simulator", names)

    @unittest.skipIf(os.name == "nt", "needs POSIX signals")
    def test_ctrl_c_stops_a_session_on_a_c_level_wheel(self):
        # The first spin writes one byte to tell us the session runs; every later spin is C code that
        # never enters the interpreter's loop, in a session that would take years to reach its goal.
        on_main = (
            "import itertools, os, ZARN_Numbers, Percentages\n"
            "Percentages.spin_wheel = itertools.chain(map(os.write, [1], [b'r']), itertools.cycle([1, 13])).__next__\n"
            "ZARN_Numbers.{}\n")
        # The host's case: the call runs in a worker while the main thread waits in join(). Only the main
        # thread runs signal handlers, so the worker must let it have the interpreter. (A join() without a
        # timeout can miss a signal that lands just before it blocks, whoever runs the worker.)
        in_worker = (
            "import itertools, os, threading, ZARN_Numbers, Percentages\n"
            "Percentages.spin_wheel = itertools.chain(map(os.write, [1], [b'r']), itertools.cycle([1, 13])).__next__\n"
            "worker = threading.Thread(target=ZARN_Numbers.ZARN_Numbers_Percentage,\n"
            "                          args=(1, 0, 10 ** 15, 10, 'user', True), daemon=True)\n"
            "worker.start()\n"
            "while worker.is_alive():\n"
            "    worker.join(0.5)\n")
        simulator = "ZARN_Numbers_Simulator(1, 0, 10 ** 15, 10)"
        percentage = "ZARN_Numbers_Percentage(1, 0, 10 ** 15, 10, 'user', True)"
        in_cents = "ZARN_Numbers_Simulator(1, 0, 10 ** 11, 10)"  # a goal within the whole-cents loop's range
        children = [
            (simulator, on_main.format(simulator), ["ZARN_Numbers_Simulator"]),
            (percentage, on_main.format(percentage), ["ZARN_Numbers_Percentage", "ZARN_Numbers_Simulator"]),
            ("ZARN_Numbers_Percentage in a worker", in_worker, []),
            (in_cents, on_main.format(in_cents), ["ZARN_Numbers_Simulator"]),
        ]
        env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path[1:]))
        for label, child, names in children:
            with self.subTest(label):
                proc = subprocess.Popen([sys.executable, "-c", child], env=env,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                try:
                    started = proc.stdout.read(1)
                    self.assertEqual(started, b"r", proc.stderr.read() if not started else "")
                    proc.send_signal(signal.SIGINT)
                    _, err = proc.communicate(timeout=HANG_GUARD)  # a hang guard only
                finally:
                    if proc.poll() is None:
                        proc.kill()
                        proc.communicate()
                text = err.decode()
                self.assertIn("KeyboardInterrupt", text)
                for name in names:
                    self.assertIn("in " + name, text)
                # An interrupted interpreter ends by its own SIGINT; an abort at exit would show here.
                self.assertEqual(proc.returncode, -signal.SIGINT, text)

    def test_other_threads_run_while_a_long_call_runs(self):
        # Every spin but the first is C code, in a session that would take years. Only another thread
        # can end it: once it gets to run, it makes the wheel raise.
        child = (
            "import itertools, threading, types, ZARN_Numbers, Percentages\n"
            "class Stopped(Exception):\n"
            "    pass\n"
            "def stop():\n"
            "    raise Stopped\n"
            "started = threading.Event()\n"
            "def other():\n"
            "    started.wait()\n"
            "    Percentages.spin_wheel = stop\n"
            "threading.Thread(target=other).start()\n"
            "Percentages.spin_wheel = itertools.chain(map(lambda _: started.set(), [0]),\n"
            "                                         itertools.cycle([1, 13])).__next__\n"
            "ZARN_Numbers.Tarvex = types.SimpleNamespace(get_base_units=lambda *a: [1])\n"
            "try:\n"
            "    ZARN_Numbers.{}\n"
            "except Stopped:\n"
            "    print('stopped by the other thread')\n")
        calls = [
            "ZARN_Numbers_Simulator(1, 100, 10 ** 15, 10)",
            "ZARN_Numbers_Percentage(1, 100, 10 ** 15, 10, 'user', True)",
            "ZARN_Numbers_Optimal_Base_Unit('c', 't', 'EUR', 100, 10 ** 15, 10, 'user')",
            "ZARN_Numbers_Percentage(1, 100, 10 ** 11, 10, 'user', True)",  # in whole cents
        ]
        env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path[1:]))
        for call in calls:
            with self.subTest(call):
                try:
                    done = subprocess.run([sys.executable, "-c", child.format(call)], env=env,
                                          capture_output=True, text=True, timeout=HANG_GUARD)  # a hang guard only
                except subprocess.TimeoutExpired as stuck:
                    self.fail(f"the other thread never ran: {stuck}")
                self.assertEqual((done.returncode, done.stdout.splitlines()[-1:]), (0, ["stopped by the other thread"]),
                                 done.stderr)


class PercentageTest(unittest.TestCase):
    def test_calls_the_simulator_attribute_and_counts_only_yes(self):
        class SaysYes:
            def __eq__(self, other):
                return other == "yes"

        answers = ["yes"] * 1234 + ["no", "Yes", "yes ", b"yes", True, None, SaysYes()] * 10
        seen = []

        def fake(*args, **kwargs):
            seen.append((args, kwargs))
            return answers[len(seen) - 1] if len(seen) <= len(answers) else "no"

        with patched(Z, ZARN_Numbers_Simulator=fake):
            self.assertEqual(Z.ZARN_Numbers_Percentage(2, 100, 10, 50, "user", True), 12.44)
        self.assertEqual(len(seen), 10000)
        self.assertEqual(set(map(repr, seen)), {repr(((2, 100, 10, 50), {}))})

    def test_quiet_and_the_progress_line(self):
        out = io.StringIO()
        fake = lambda *a: print("session") or "no"  # noqa: E731
        with patched(Z, ZARN_Numbers_Simulator=fake), contextlib.redirect_stdout(out):
            Z.ZARN_Numbers_Percentage(1, 100, 10, 50, "user")
            Z.ZARN_Numbers_Percentage(1, 100, 10, 50, "user", quiet=True)
        lines = out.getvalue().splitlines()
        self.assertEqual(lines[0], "Please wait while calculating the probability ...")
        self.assertEqual(lines[1:], ["session"] * 20000)

    def test_percentage_values(self):
        rng = random.Random(11)
        draws = [rng.randrange(37) for _ in range(200000)]
        cases = [
            ("short sessions", (1, 100, 10, 50), None),
            ("max_loss below two units", (1, 100, 10, 1), 0.0),
            ("goal 0", (1, 100, 0, 50), 100.0),
            ("zero base unit", (0, 100, 10, 50), 0.0),
        ]
        for label, args, expected in cases:
            with self.subTest(label), Draws(draws):
                p = Z.ZARN_Numbers_Percentage(*args, "user", True)
            self.assertIsInstance(p, float)
            self.assertTrue(0.0 <= p <= 100.0)
            self.assertEqual(p, round(p * 100) / 100)  # a whole number of sessions in 10000
            if expected is not None:
                self.assertEqual(p, expected)

    def test_every_number_path_gives_the_same_percentage_draws_and_line(self):
        # Whole cents, doubles and the interpreter's own objects (the subclasses), against the host's Python.
        rng = random.Random(13)
        draws = [rng.randrange(37) for _ in range(400000)]
        cases = [
            ("ints in cents", (1, 100, 10, 50)),
            ("whole-cent floats", (0.5, 100.25, 10, 40.5)),
            ("a goal the floats put above its cents", (0.01, 0.1, 0.2, 5.0)),
            ("a limit the floats put above its cents", (0.1, 0.1, 1.1, 0.1)),
            ("a base unit off whole cents: doubles", (0.125, 100, 2, 50)),
            ("a limit beyond the cents' range: doubles", (1, 100, 10, 10 ** 12)),
        ]
        for label, args in cases:
            with self.subTest(label):
                it = iter(draws)
                hits = sum(reference(*args, it.__next__) == "yes" for _ in range(10000))
                expected = (hits * 100 / 10000, len(draws) - operator.length_hint(it),
                            ["Please wait while calculating the probability ..."])
                wrapped = tuple(F(v) if isinstance(v, float) else I(v) for v in args)
                for path_args in (args, wrapped):
                    out = io.StringIO()
                    with Draws(draws) as d, contextlib.redirect_stdout(out):
                        p = Z.ZARN_Numbers_Percentage(*path_args, "user")
                    self.assertEqual((p, d.drawn, out.getvalue().splitlines()), expected)

    def test_own_simulator_and_a_wrapped_one_agree(self):
        rng = random.Random(3)
        draws = [rng.randrange(37) for _ in range(200000)]
        own = Z.ZARN_Numbers_Simulator
        for args in [(1, 100, 10, 50), (0.5, 100.0, 10, 25), (Fraction(1, 2), 100, 10, 25)]:
            with self.subTest(args=args):
                with Draws(draws) as direct:
                    p_direct = Z.ZARN_Numbers_Percentage(*args, "user", True)
                with Draws(draws) as wrapped, patched(Z, ZARN_Numbers_Simulator=lambda *a: own(*a)):
                    p_wrapped = Z.ZARN_Numbers_Percentage(*args, "user", True)
                self.assertEqual((p_direct, direct.drawn), (p_wrapped, wrapped.drawn))


class OptimalBaseUnitTest(unittest.TestCase):
    def setUp(self):
        REC.reset()

    def search(self, candidates, scores, initial_balance=100, goal=10, max_loss=50):
        """Runs the search over candidates with ZARN_Numbers_Percentage answering from scores."""
        calls = []

        def fake(*args):
            calls.append(args)
            return scores[args[0]]

        REC.answer("Tarvex.get_base_units", lambda casino, table, currency: candidates)
        out = io.StringIO()
        with patched(Z, ZARN_Numbers_Percentage=fake), contextlib.redirect_stdout(out):
            pair = Z.ZARN_Numbers_Optimal_Base_Unit("casino", "table", "EUR", initial_balance, goal, max_loss, "user")
        return pair, calls, out.getvalue()

    def test_choice(self):
        cases = [
            # label, candidates, scores, limits (initial_balance, goal, max_loss), pair, simulated
            ("highest percentage", [1, 2, 5], {1: 30.5, 2: 41.25, 5: 12.0}, (100, 10, 50), (2, 41.25), [1, 2, 5]),
            ("a tie goes to the earlier candidate", [1, 2, 5], {1: 30.5, 2: 41.25, 5: 41.25}, (100, 10, 50),
             (2, 41.25), [1, 2, 5]),
            ("above goal, balance or max_loss: 0.0 without a simulation", [0.5, 20, 2, 8, 1.5],
             {0.5: 1.0, 2: 3.0, 1.5: 2.0}, (15, 10, 4), (2, 3.0), [0.5, 2, 1.5]),
            ("all 0.0: the first candidate", [5, 1, 2], {1: 0.0, 2: 0.0}, (100, 3, 50), (5, 0.0), [1, 2]),
            ("nothing admissible: the first candidate with 0.0", [25, 50], {}, (100, 10, 50), (25, 0.0), []),
        ]
        for label, candidates, scores, (initial, goal, max_loss), pair, simulated in cases:
            with self.subTest(label):
                got, calls, out = self.search(candidates, scores, initial, goal, max_loss)
                self.assertEqual(got, pair)
                self.assertIsInstance(got, tuple)
                self.assertEqual(calls, [(b, initial, goal, max_loss, "user", True) for b in simulated])
                self.assertEqual(out, "Please wait while calculating the optimal base unit ...\n")
        self.assertEqual(REC.calls_of("Tarvex.get_base_units")[0][1:], (("casino", "table", "EUR"), {}))

    def test_limits_are_tested_in_order_each_only_after_the_one_before(self):
        compared = []

        class Probe(int):
            def __le__(self, other):
                compared.append(other)
                return int(self) <= other

        self.search([Probe(20), Probe(8), Probe(2)], {2: 5.0}, initial_balance=15, goal=10, max_loss=4)
        self.assertEqual(compared, [10, 10, 15, 4, 10, 15, 4])

    def test_failures(self):
        empty = None
        try:
            max([])
        except ValueError as e:
            empty = str(e)
        cases = [
            ("no candidates", [], ValueError, empty),
            ("a candidate that cannot be compared", [1, "5"], TypeError, None),
        ]
        for label, candidates, error, message in cases:
            with self.subTest(label):
                exc, names = failure(self.search, candidates, {1: 10.0})
                self.assertIsInstance(exc, error)
                self.assertIn("ZARN_Numbers_Optimal_Base_Unit", names)
                if message is not None:
                    self.assertEqual(str(exc), message)

    def test_real_search_prints_only_its_own_line_and_a_zero_chip_scores_nothing(self):
        rng = random.Random(5)
        draws = [rng.randrange(37) for _ in range(400000)]
        REC.answer("Tarvex.get_base_units", lambda *a: (0, 1, 2))
        out = io.StringIO()
        with Draws(draws), contextlib.redirect_stdout(out):
            base_unit, percentage = Z.ZARN_Numbers_Optimal_Base_Unit("c", "t", "EUR", 100, 10, 50, "user")
        self.assertEqual(out.getvalue(), "Please wait while calculating the optimal base unit ...\n")
        with Draws(draws):
            p1 = Z.ZARN_Numbers_Percentage(1, 100, 10, 50, "user", True)
            p2 = Z.ZARN_Numbers_Percentage(2, 100, 10, 50, "user", True)
        self.assertGreater(max(p1, p2), 0.0)
        self.assertEqual((base_unit, percentage), (1, p1) if p1 >= p2 else (2, p2))
        REC.answer("Tarvex.get_base_units", lambda *a: [0])
        with contextlib.redirect_stdout(io.StringIO()):
            self.assertEqual(Z.ZARN_Numbers_Optimal_Base_Unit("c", "t", "EUR", 100, 10, 50, "user"), (0, 0.0))


if __name__ == "__main__":
    unittest.main()
