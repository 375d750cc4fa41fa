"""What the host sees of the module: its namespace, its import and its argument rules."""
import contextlib
import importlib.util
import inspect
import io
import os
import shutil
import sys
import tempfile
import types
import unittest

import host_recorder
import zarn_test_support

import ZARN_Numbers

REC = host_recorder.RECORDER


class ImportTest(unittest.TestCase):
    def test_namespace_is_bound_in_the_hosts_order(self):
        import datetime, json, time, tkinter, tkinter.simpledialog
        names = [n for n in vars(ZARN_Numbers) if not n.startswith("__")]
        self.assertEqual(names, [
            "Tarvex", "time", "os", "tk", "json", "Percentages", "datetime", "Live_Graph", "simpledialog", "test",
            "read_data_from_file", "process_zarn_numbers_data", "ZARN_Numbers_Strategy", "ZARN_Numbers_Simulator",
            "ZARN_Numbers_Percentage", "ZARN_Numbers_Optimal_Base_Unit"])
        self.assertIs(ZARN_Numbers.tk, tkinter)
        self.assertIs(ZARN_Numbers.json, json)
        self.assertIs(ZARN_Numbers.time, time)
        self.assertIs(ZARN_Numbers.datetime, datetime.datetime)
        self.assertIs(ZARN_Numbers.simpledialog, tkinter.simpledialog)
        self.assertIs(ZARN_Numbers.Tarvex, sys.modules["Tarvex"])
        self.assertEqual(ZARN_Numbers.test, 0)
        self.assertIsNone(ZARN_Numbers.__doc__)

    def test_entry_points_are_builtins_of_this_module(self):
        for name in ("read_data_from_file", "process_zarn_numbers_data", "ZARN_Numbers_Strategy",
                     "ZARN_Numbers_Simulator", "ZARN_Numbers_Percentage", "ZARN_Numbers_Optimal_Base_Unit"):
            f = getattr(ZARN_Numbers, name)
            self.assertIsInstance(f, types.BuiltinFunctionType)
            self.assertEqual(f.__module__, "ZARN_Numbers")
            self.assertEqual(f.__name__, name)

    def test_second_import_is_the_same_module_and_keeps_test(self):
        r = zarn_test_support.run_python(
            "import sys, ZARN_Numbers as m\n"
            "m.test = 7\n"
            "del sys.modules['Tarvex']\n"  # a second import must not import the host again
            "import ZARN_Numbers as n\n"
            "print(n is m, n.test, 'Tarvex' in sys.modules)\n")
        self.assertEqual(r.stdout.split(), ["True", "7", "False"], r.stderr)

    def test_missing_host_module_fails_the_import_and_leaves_nothing(self):
        r = zarn_test_support.run_python(
            "import sys\n"
            "sys.modules['Live_Graph'] = None\n"  # as if the host shipped no Live_Graph
            "try:\n"
            "    import ZARN_Numbers\n"
            "except ImportError as e:\n"
            "    print('ImportError', 'Live_Graph' in str(e))\n"
            "print('ZARN_Numbers' in sys.modules)\n"
            "del sys.modules['Live_Graph']\n"
            "import ZARN_Numbers\n"
            "print(ZARN_Numbers.test)\n")
        self.assertEqual(r.stdout.split(), ["ImportError", "True", "False", "0"], r.stderr)

    def test_import_needs_no_display_and_touches_no_host_operation(self):
        r = zarn_test_support.run_python(
            "import host_recorder, ZARN_Numbers\nprint(host_recorder.RECORDER.calls)\n",
            env_extra={"DISPLAY": ""})
        self.assertEqual(r.stdout.strip(), "[]", r.stderr)


    def test_a_second_instance_of_the_module_lives_and_dies_on_its_own(self):
        # Deleted from sys.modules, the module is made anew; each instance keeps its own state, and
        # freeing one leaves the other working.
        r = zarn_test_support.run_python(
            "import gc, sys\n"
            "import ZARN_Numbers as first\n"
            "del sys.modules['ZARN_Numbers']\n"
            "import ZARN_Numbers as second\n"
            "print(first is second, first.test, second.test)\n"
            "for m in (first, second):\n"
            "    print(m.ZARN_Numbers_Percentage(1, 100, 0, 50, 'u', True))\n"
            "del first, m\n"
            "gc.collect()\n"
            "print(second.ZARN_Numbers_Percentage(1, 100, 0, 50, 'u', True))\n")
        self.assertEqual(r.stdout.split(), ["False", "0", "0", "100.0", "100.0", "100.0"], r.stderr)

    def test_an_instance_whose_exec_step_never_ran_is_freed_cleanly(self):
        # module_from_spec makes the module without running its exec step: its state was never built.
        r = zarn_test_support.run_python(
            "import gc, importlib.util, sys\n"
            "found = importlib.util.find_spec('ZARN_Numbers')\n"
            "bare = importlib.util.module_from_spec(found)\n"
            "print(hasattr(bare, 'ZARN_Numbers_Percentage'))\n"
            "del bare\n"
            "gc.collect()\n"
            "import ZARN_Numbers\n"
            "print(ZARN_Numbers.ZARN_Numbers_Percentage(1, 100, 0, 50, 'u', True))\n")
        self.assertEqual((r.returncode, r.stdout.split()), (0, ["False", "100.0"]), r.stderr)


# One run of both modules, in whichever interpreter executes it: a form parsed, a whole session on the
# recording fake host, a percentage, and the installer imported from FOLDER. Its answers go to OUT.
BOTH_MODULES = """\
import datetime, importlib.util, random, sys, types
if ISOLATED:
    # tkinter cannot load into an isolated interpreter; no manual result is asked for here.
    tk = types.ModuleType("tkinter")
    tk.simpledialog = types.ModuleType("tkinter.simpledialog")
    sys.modules.update({"tkinter": tk, "tkinter.simpledialog": tk.simpledialog})
import host_recorder, Percentages, ZARN_Numbers
answers = {"form": ZARN_Numbers.process_zarn_numbers_data(
    {"zarn_progression": "1, 2, 4", "zarn_allow_intersection": "yes", "strategy": "ZARN Numbers"})}

class Day(datetime.datetime):
    @classmethod
    def now(cls, tz=None):
        return cls(2026, 3, 7, 21, 30, 5)

rec = host_recorder.RECORDER
rec.reset()
ZARN_Numbers.time, ZARN_Numbers.datetime = host_recorder.FakeTime(), Day
lines = []
ZARN_Numbers.print = lines.append
reads = random.Random(3)
for op, answer in [("is_light", lambda *a: False), ("get_base_units", lambda *a: [0.5, 1, 5]),
                   ("max_bets", lambda *a: [1000.0] * 7), ("bet_time_closed", lambda *a: True),
                   ("can_I_bet", lambda *a: True), ("find_best_combination", lambda c, t, cur, amount, v: {amount: 1}),
                   ("result_check", lambda *a: reads.randrange(37)), ("format_time", lambda s: str(s))]:
    rec.answer("Tarvex." + op, answer)
ZARN_Numbers.ZARN_Numbers_Strategy("Casino", "Table", "EUR", 1, 100, 10, 60, [[1, 2], 2, 2, "six_ds", False],
                                   "to", "v", True)
answers["session"] = (lines, [(name, repr(args), repr(kwargs)) for name, args, kwargs in rec.calls])
rec.reset()
draws = random.Random(7)
rec.answer("Percentages.spin_wheel", lambda: draws.randrange(37))
answers["percentage"] = ZARN_Numbers.ZARN_Numbers_Percentage(1, 100, 30, 60, "user", True)

installer = importlib.util.spec_from_file_location("Add_strategy_ZARN_Numbers", FOLDER + "/" + INSTALLER)
installer.loader.exec_module(importlib.util.module_from_spec(installer))
answers["form files"] = [open(FOLDER + "/" + name, encoding="utf-8").read() for name in ("index.html", "scripts.js")]
with open(OUT, "w", encoding="utf-8") as f:
    f.write(repr(answers))
"""


class SubInterpreterTest(unittest.TestCase):
    def test_both_modules_answer_alike_in_an_isolated_sub_interpreter(self):
        installer = importlib.util.find_spec("Add_strategy_ZARN_Numbers").origin
        fixture = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "browser", "fixture")
        with tempfile.TemporaryDirectory() as work:
            runs = {}
            for where in ("main", "isolated"):
                folder = os.path.join(work, where)
                os.mkdir(folder)
                for name in ("index.html", "scripts.js"):
                    shutil.copy(os.path.join(fixture, name), folder)
                shutil.copy(installer, folder)
                runs[where] = (f"ISOLATED = {where != 'main'}\nFOLDER = {folder!r}\n"
                               f"INSTALLER = {os.path.basename(installer)!r}\n"
                               f"OUT = {os.path.join(work, where + '.txt')!r}\n" + BOTH_MODULES)
            # Both in one fresh process: the main interpreter first, then an isolated one with its own GIL
            # (the default of create()), which must import both modules anew.
            r = zarn_test_support.run_python(
                "try:\n"
                "    import _xxsubinterpreters as interpreters\n"
                "except ImportError:\n"
                "    import _interpreters as interpreters\n"
                f"exec({runs['main']!r})\n"
                "sub = interpreters.create()\n"
                f"failed = interpreters.run_string(sub, {runs['isolated']!r})\n"
                "assert failed is None, failed\n"
                "interpreters.destroy(sub)\n"
                "print('done')\n")
            self.assertEqual(r.stdout.splitlines()[-1:], ["done"], r.stderr)
            answers = {}
            for where in runs:
                with open(os.path.join(work, where + ".txt"), encoding="utf-8") as f:
                    answers[where] = f.read()
        self.assertEqual(answers["isolated"], answers["main"])
        main = eval(answers["main"])  # our own repr of plain values
        self.assertEqual(main["form"], ([1.0, 2.0, 4.0], 0, 0, None, True))
        self.assertIn("Tarvex.send_email", [call[0] for call in main["session"][1]])
        self.assertIsInstance(main["percentage"], float)


class ArgumentRulesTest(unittest.TestCase):
    """A wrong call is refused with TypeError before anything runs."""

    STRATEGY = ("casino", "table", "currency", "base_unit", "initial_balance", "goal", "max_loss", "number",
                "to_addr", "version", "liveStats")

    def setUp(self):
        REC.reset()

    def assertRefused(self, f, *args, **kwargs):
        with self.assertRaises(TypeError):
            f(*args, **kwargs)
        self.assertEqual(REC.calls, [], "nothing may run before the arguments are bound")

    def test_wrong_calls(self):
        m = ZARN_Numbers
        eleven = dict.fromkeys(self.STRATEGY, 0)
        cases = [
            ("strategy with ten positional", m.ZARN_Numbers_Strategy, tuple(range(10)), {}),
            ("strategy with twelve positional", m.ZARN_Numbers_Strategy, tuple(range(12)), {}),
            ("strategy twice by position and name", m.ZARN_Numbers_Strategy, (1,), {k: 0 for k in self.STRATEGY}),
            ("strategy unknown keyword", m.ZARN_Numbers_Strategy, (), dict(eleven, speed=1)),
            ("strategy one missing", m.ZARN_Numbers_Strategy, (), {k: 0 for k in self.STRATEGY[:-1]}),
            ("simulator three", m.ZARN_Numbers_Simulator, (1, 2, 3), {}),
            ("simulator five", m.ZARN_Numbers_Simulator, (1, 2, 3, 4, 5), {}),
            ("simulator extra keyword", m.ZARN_Numbers_Simulator, (),
             dict(base_unit=1, initial_balance=2, goal=3, max_loss=4, spins=5)),
            ("percentage four", m.ZARN_Numbers_Percentage, (1, 2, 3, 4), {}),
            ("percentage seven", m.ZARN_Numbers_Percentage, (1, 2, 3, 4, 5, 6, 7), {}),
            ("percentage quiet twice", m.ZARN_Numbers_Percentage, (1, 2, 3, 4, 5, True), {"quiet": True}),
            ("optimal six", m.ZARN_Numbers_Optimal_Base_Unit, (1, 2, 3, 4, 5, 6), {}),
            ("optimal eight", m.ZARN_Numbers_Optimal_Base_Unit, tuple(range(8)), {}),
            ("read no argument", m.read_data_from_file, (), {}),
            ("read two arguments", m.read_data_from_file, ("a", "b"), {}),
            ("read by keyword", m.read_data_from_file, (), {"file_path": "x"}),
            ("process by keyword", m.process_zarn_numbers_data, (), {"data": {}}),
            ("process two arguments", m.process_zarn_numbers_data, ({}, {}), {}),
        ]
        for label, f, args, kwargs in cases:
            with self.subTest(label):
                self.assertRefused(f, *args, **kwargs)

    def test_signatures_show_the_real_parameters(self):
        only, named, empty = inspect.Parameter.POSITIONAL_ONLY, inspect.Parameter.POSITIONAL_OR_KEYWORD, inspect._empty
        planning = ["base_unit", "initial_balance", "goal", "max_loss"]
        cases = {
            "read_data_from_file": [("file_path", only, empty)],
            "process_zarn_numbers_data": [("data", only, empty)],
            "ZARN_Numbers_Strategy": [(n, named, empty) for n in self.STRATEGY],
            "ZARN_Numbers_Simulator": [(n, named, empty) for n in planning],
            "ZARN_Numbers_Percentage": [(n, named, empty) for n in planning + ["username"]] + [("quiet", named, False)],
            "ZARN_Numbers_Optimal_Base_Unit": [(n, named, empty) for n in (
                "casino", "table", "currency", "initial_balance", "goal", "max_loss", "username")],
        }
        for name, expected in cases.items():
            with self.subTest(name):
                f = getattr(ZARN_Numbers, name)
                got = [(p.name, p.kind, p.default) for p in inspect.signature(f).parameters.values()]
                self.assertEqual(got, expected)
                self.assertTrue(f.__doc__.strip(), "help() shows what it does")

    def test_accepted_calls(self):
        m = ZARN_Numbers
        # goal 0: every simulated session answers at once, so these calls only show the binding.
        self.assertEqual(m.ZARN_Numbers_Simulator(base_unit=1, initial_balance=100, goal=0, max_loss=50), "yes")
        self.assertEqual(m.ZARN_Numbers_Percentage(1, 100, 0, 50, "user"), 100.0)
        self.assertEqual(m.ZARN_Numbers_Percentage(1, 100, 0, 50, username="user", quiet=True), 100.0)
        REC.answer("Tarvex.get_base_units", [[1000]])
        self.assertEqual(m.ZARN_Numbers_Optimal_Base_Unit(
            casino="c", table="t", currency="EUR", initial_balance=100, goal=0, max_loss=50, username="u"), (1000, 0.0))
        # A session bound by name runs until the first host call, which stops it here.
        REC.fail("Tarvex.is_light", LookupError("stop here"))
        with self.assertRaisesRegex(LookupError, "stop here"), contextlib.redirect_stdout(io.StringIO()):
            m.ZARN_Numbers_Strategy(**dict(dict.fromkeys(self.STRATEGY, 0), number=[], liveStats=False))


if __name__ == "__main__":
    unittest.main()
