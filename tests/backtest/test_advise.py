"""zarn-backtest advise from the outside: the host's pick probabilities against the module's own search
called many times on the simulated host's wheel; the command's files, shards merged, and bad grids."""

import csv
import math
import os
import subprocess
import sys
import unittest

from backtest_support import BACKTEST, HANG_GUARD, TempFolder, backtest, load, without_timing

Z999 = 3.2905267314919255
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SETTINGS = {"--balance": "100", "--goal": "5,10", "--max-loss": "20", "--base-units": "0.2,0.5", "--progression": "1,2"}
SMALL = [a for kv in SETTINGS.items() for a in kv]

# Two candidates whose simulator chances lie 0.12 pp apart, and one above the goal: each search is a
# lottery between the first two. Small settings keep the 2000 searches affordable.
HOST = {"candidates": [0.4, 1, 50], "balance": 20, "goal": 1, "max_loss": 11}
SEARCHES = 2000

SEARCH = """
import contextlib, io, json, sys, types
from simhost import host
host.install_host_modules()
from simhost import Percentages
import ZARN_Numbers as Z
settings = json.loads(sys.argv[1])
Z.Percentages = Percentages
Z.Tarvex = types.SimpleNamespace(get_base_units=lambda casino, table, currency: list(settings["candidates"]))
Percentages.seed(2027)
picks = []
with contextlib.redirect_stdout(io.StringIO()):
    for _ in range(settings["searches"]):
        unit, _ = Z.ZARN_Numbers_Optimal_Base_Unit("casino", "table", "EUR", settings["balance"], settings["goal"],
                                                   settings["max_loss"], "player")
        picks.append(unit)
print(json.dumps(picks))
"""


class HostPick(TempFolder):
    def test_the_modules_own_search_falls_as_computed(self):
        import json

        out = self.path("advice.json")
        h = HOST
        backtest("advise", "--base-units", ",".join(str(c) for c in h["candidates"]), "--balance", str(h["balance"]),
                 "--goal", str(h["goal"]), "--max-loss", str(h["max_loss"]), "--progression", "1", "--json", out)
        (section,) = load(out)["host"]
        pick = {c["base_unit"]: c["pick"] for c in section["candidates"]}
        self.assertEqual(pick[50], 0.0)
        self.assertFalse(section["candidates"][2]["admissible"])
        self.assertTrue(0.2 < pick[0.4] < 0.8, pick)  # a real lottery, so the test can tell
        env = dict(os.environ, PYTHONPATH=os.pathsep.join([os.environ["ZARN_MODULE_DIR"], ROOT]))
        run = subprocess.run([sys.executable, "-c", SEARCH, json.dumps(dict(h, searches=SEARCHES))], env=env,
                             capture_output=True, text=True, timeout=3600)
        self.assertEqual(run.returncode, 0, run.stderr)
        picks = json.loads(run.stdout)
        for unit, p in pick.items():
            k = sum(1 for u in picks if u == unit)
            half = Z999 * math.sqrt(SEARCHES * p * (1 - p))
            self.assertLessEqual(abs(k - SEARCHES * p), half + 1e-9, f"base unit {unit}: {k} of {SEARCHES} against {p}")


class Command(TempFolder):
    def test_files_and_shards(self):
        whole = self.path("whole.json")
        run = backtest("advise", *SMALL, "--json", whole, "--csv", self.path("rows.csv"), "--html", self.path("page.html"))
        doc = load(whole)
        self.assertTrue(run.stdout.startswith("Recommended: base unit "), run.stdout)
        best = doc["rows"][doc["recommendation"]]
        self.assertIn(f"reaches the goal in {100 * best['goal_chance']:.1f} % of sessions, costs {-best['net_mean'] / 100:.2f}",
                      run.stdout.splitlines()[0])
        with open(self.path("rows.csv")) as f:
            rows = list(csv.DictReader(f))
        self.assertEqual([int(r["index"]) for r in rows], list(range(len(doc["rows"]))))
        self.assertEqual([float(r["goal_chance"]) for r in rows], [r["goal_chance"] for r in doc["rows"]])
        with open(self.path("page.html")) as f:
            page = f.read()
        self.assertIn('class="frontier-line"', page)
        parts = []
        for k in (1, 2, 3):
            parts.append(self.path(f"part{k}.json"))
            backtest("advise", *SMALL, "--shard", f"{k}/3", "--json", parts[-1], "--threads", "1")
        merged = self.path("merged.json")
        run = backtest("merge", *parts, "--json", merged, "--html", self.path("merged.html"))
        self.assertEqual(without_timing(load(merged)), without_timing(doc))
        self.assertTrue(run.stdout.startswith("Recommended: "))
        run = backtest("merge", parts[0], parts[2], expect=2)
        self.assertIn("cover", run.stderr)

    @unittest.skipUnless(sys.platform != "win32", "needs a pseudo-terminal")
    def test_a_progress_line_on_a_terminal_only(self):
        import pty

        # A grid that takes some seconds on one thread: the line waits a second before it shows.
        args = ["advise", "--base-units", "1", "--goal", "200,300,400", "--max-loss", "400", "--threads", "1"]
        for quiet in (False, True):
            with self.subTest(quiet=quiet):
                leader, follower = pty.openpty()
                try:
                    run = subprocess.Popen([BACKTEST, *args, *(["--quiet"] if quiet else [])], stdout=subprocess.PIPE,
                                           stderr=follower, text=True)
                    os.close(follower)
                    follower = -1
                    shown = b""
                    while True:
                        try:
                            chunk = os.read(leader, 4096)
                        except OSError:  # the terminal's other end closed with the program
                            break
                        if not chunk:
                            break
                        shown += chunk
                    out, _ = run.communicate(timeout=HANG_GUARD)
                finally:
                    os.close(leader)
                    if follower >= 0:
                        os.close(follower)
                self.assertEqual(run.returncode, 0)
                self.assertTrue(out.startswith("Recommended: "), out)
                if quiet:
                    self.assertEqual(shown.strip(), b"")
                else:
                    self.assertRegex(shown.decode(), r"advise: \d+/6 combinations solved, .* left")
                    # The line is wiped once the grid is solved, so the summary starts on a clean terminal.
                    self.assertEqual(shown.rstrip(b"\r").split(b"\r")[-1].strip(), b"")
        # Not a terminal: nothing on stderr.
        self.assertEqual(backtest(*args).stderr, "")

    def test_bad_grids_are_refused_in_one_line(self):
        cases = [
            ({"--goal": "5,5"}, "--goal: '5' is given twice"),
            ({"--base-units": ""}, "--base-units: '' holds no value"),
            ({"--max-loss": "20,-3"}, "-3"),
            ({"--mode": "old,old"}, "'old' is given twice"),
            ({"--mode": "new,both"}, "'both' is not new, old or both"),
        ]
        for options, message in cases:
            with self.subTest(options):
                args = [a for kv in dict(SETTINGS, **options).items() for a in kv]
                run = backtest("advise", *args, expect=2)
                self.assertEqual(len(run.stderr.splitlines()), 1, run.stderr)
                self.assertIn(message, run.stderr)


if __name__ == "__main__":
    unittest.main()
