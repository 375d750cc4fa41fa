"""Every entry point, its errors included, called thousands of times: neither the memory the
interpreter traces nor the process's resident size may grow beyond a small bound."""
import contextlib
import gc
import io
import itertools
import os
import shutil
import sys
import tempfile
import tracemalloc
import types
import unittest

import host_recorder
import ZARN_Numbers as Z
from zarn_test_support import patched

with contextlib.redirect_stdout(io.StringIO()):  # its import patches a host form that is not here
    import Add_strategy_ZARN_Numbers as installer

CALLS = int(os.environ.get("ZARN_LEAK_CALLS", "2000"))
# Per call, well under one leaked object (the smallest is 24 bytes), plus room for caches that fill once.
PER_CALL_BOUND, SLACK = 8, 4096
RSS_BOUND = 4 * 1024 * 1024
# The sanitizer's allocator keeps freed memory in quarantine, so resident size says nothing there;
# LeakSanitizer watches native memory in that build instead.
SANITIZED = os.environ.get("ZARN_SANITIZED") == "1"


def resident_bytes():
    try:
        with open("/proc/self/statm") as f:
            return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
    except (OSError, ValueError, AttributeError):
        return None


class Host:
    """A table on which every session ends at its first open window: the goal is reached already."""

    def __init__(self, fail=None):
        self.fail = fail

    def __getattr__(self, name):
        if name.startswith("_"):
            raise AttributeError(name)
        answers = {"is_light": False, "bet_time_closed": True, "can_I_bet": True, "result_check": "17",
                   "get_base_units": [0.5, 1, 5], "max_bets": [1000.0] * 7, "format_time": "1 s"}

        def op(*args, **kwargs):
            if name == self.fail:
                raise ValueError(f"{name} failed")
            if name == "find_best_combination":
                return {args[3]: 1}
            return answers.get(name)
        return op


def quietly(f, *args, **kwargs):
    """One call; an ordinary exception is one of the outcomes being measured."""
    try:
        with contextlib.redirect_stdout(io.StringIO()):
            f(*args, **kwargs)
    except Exception:
        pass


class GrowthTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="zarn-leaks-")
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)
        self.enterContext(patched(Z, "Tarvex", "Percentages", Live_Graph=host_recorder.live_graph(),
                                  time=host_recorder.FakeTime(record=False)))

    def file(self, name, data):
        path = os.path.join(self.folder, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def assert_no_growth(self, label, call, calls=CALLS):
        # Traced from the start, after a warm-up: memory that a first call or a cache takes once is
        # taken before the count begins. Two windows follow; a leak grows both, while a table that
        # happens to resize meanwhile grows only one.
        half = calls // 2
        tracemalloc.start()
        try:
            for _ in range(half):
                call()
            traced, resident = [], []
            for _ in range(2):
                gc.collect()
                before, rss_before = tracemalloc.get_traced_memory()[0], resident_bytes()
                for _ in range(half):
                    call()
                gc.collect()
                traced.append(tracemalloc.get_traced_memory()[0] - before)
                if rss_before is not None:
                    resident.append(resident_bytes() - rss_before)
        finally:
            tracemalloc.stop()
        print(f"{label}: 2 x {half} calls, traced memory {traced[0]:+d} and {traced[1]:+d} bytes", file=sys.stderr)
        self.assertLess(min(traced), half * PER_CALL_BOUND + SLACK, f"{label}: traced memory grew by {traced}")
        if not SANITIZED and resident:
            self.assertLess(min(resident), RSS_BOUND, f"{label}: resident size grew by {resident}")

    def test_the_form_data_functions(self):
        form = self.file("form.txt", b'{"zarn_progression": "2,4,6", "zarn_wait_n": "3", "X": null}')
        broken = self.file("broken.txt", b'{"zarn_progression": ')
        undecodable = self.file("undecodable.txt", b'{"a": "\xff"}')
        empty = self.file("empty.txt", b"")
        missing = os.path.join(self.folder, "missing.txt")
        cases = [
            ("a form", lambda: Z.read_data_from_file(form)),
            ("an empty file", lambda: Z.read_data_from_file(empty)),
            ("broken, undecodable and missing files", lambda: [quietly(Z.read_data_from_file, p)
                                                             for p in (broken, undecodable, missing)]),
            ("no argument", lambda: quietly(Z.read_data_from_file)),
            ("parameters", lambda: Z.process_zarn_numbers_data(
                {"zarn_progression": "[1, 2.5]", "wait": "4.5", "zarn_dummy_every": "none",
                 "wait_action": "black", "allow_overlap": " Yes "})),
            ("parameters that fail", lambda: [quietly(Z.process_zarn_numbers_data, d)
                                              for d in ({"zarn_progression": "2 4 6"}, [1], None)]),
        ]
        for label, call in cases:
            with self.subTest(label):
                self.assert_no_growth(label, call)

    def session(self, number=(), fail=None, **money):
        Z.Tarvex = Host(fail)
        values = dict(base_unit=1, initial_balance=100, goal=0, max_loss=100) | money
        quietly(Z.ZARN_Numbers_Strategy, "c", "t", "EUR", values["base_unit"], values["initial_balance"],
                values["goal"], values["max_loss"], number, "a@b", 1, True)

    def test_the_session(self):
        cases = [
            ("a whole session", lambda: self.session([[1, "2"], "1", None, "6 lines", "yes"])),
            ("a session whose host fails", lambda: self.session(fail="is_light")),
            ("a session with a failing adjust_length_section", lambda: self.session(fail="adjust_length_section")),
            ("a number that is no sequence", lambda: self.session(number=5)),
            ("money that is no number", lambda: self.session(initial_balance="100")),
            ("too few arguments", lambda: quietly(Z.ZARN_Numbers_Strategy, "c", "t")),
            ("an unknown keyword", lambda: quietly(Z.ZARN_Numbers_Strategy, casino="c", colour="red")),
        ]
        for label, call in cases:
            with self.subTest(label):
                self.assert_no_growth(label, call)

    def test_the_planning_functions(self):
        wheel = itertools.cycle([17, 3, 0, 25, 36, 8])
        Z.Percentages = types.SimpleNamespace(spin_wheel=wheel.__next__)
        Z.Tarvex = Host()
        # Each percentage runs 10000 simulated sessions, so those two are called fewer times.
        few = max(CALLS // 8, 50)
        cases = [
            ("the simulator", lambda: Z.ZARN_Numbers_Simulator(1, 100, 1, 50), CALLS),
            ("the win percentage", lambda: Z.ZARN_Numbers_Percentage(1, 100, 1, 50, "user", True), few),
            ("the optimal base unit", lambda: quietly(Z.ZARN_Numbers_Optimal_Base_Unit, "c", "t", "EUR", 100, 1, 50,
                                                      "user"), few),
            ("planning errors", lambda: [quietly(Z.ZARN_Numbers_Simulator, "1", 100, 1, 50),
                                         quietly(Z.ZARN_Numbers_Percentage, 1, 100),
                                         quietly(Z.ZARN_Numbers_Simulator, 1, 100, 1, 50, 7)], CALLS),
        ]
        for label, call, calls in cases:
            with self.subTest(label):
                self.assert_no_growth(label, call, calls)

    def test_the_installer(self):
        page = b"<select>\r\n  <option>Other</option>\n</select>\nlast"
        path = self.file("index.html", page)

        def patch(operation, anchor):
            with open(path, "wb") as f:
                f.write(page)
            quietly(operation, path, "\n<b>Z</b>", anchor)
        cases = [
            ("a patch", lambda: [patch(op, "<option>") for op in (installer.add_code_after_line,
                                                                   installer.add_code_after_two_lines,
                                                                   installer.add_code_after_three_lines)]),
            ("an anchor not found", lambda: patch(installer.add_code_after_line, "absent")),
            ("a missing file", lambda: quietly(installer.add_code_after_two_lines,
                                               os.path.join(self.folder, "none"), "x", "y")),
            ("bad arguments", lambda: [quietly(installer.add_code_after_line, path),
                                       quietly(installer.add_code_after_line, 5, None, [])]),
        ]
        for label, call in cases:
            with self.subTest(label):
                self.assert_no_growth(label, call)


if __name__ == "__main__":
    unittest.main()
