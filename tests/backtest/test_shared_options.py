"""The options zarn-backtest and simhost both take are read the same by both: a text one takes the
other takes, a text one refuses the other refuses; and a session simhost played and wrote down,
zarn-backtest replays to the same cent."""

import contextlib
import csv
import io
import json
import os
import subprocess
import sys
import unittest

from backtest_support import HANG_GUARD, TempFolder, backtest
from simhost import __main__ as simhost_main

SOURCE = os.environ["ZARN_SOURCE_DIR"]

# option, text: each read by both, taken or refused alike.
CASES = [
    ("--chips", "0.1,0.5,1"), ("--chips", "1,,2"), ("--chips", "1,2,"), ("--chips", ",1"), ("--chips", " "),
    ("--chips", "1;2"), ("--chips", " 1 , 2 "), ("--chips", "\t1,2"), ("--chips", "0.001"), ("--chips", "-1"),
    ("--chips", "0"), ("--chips", "0.1,1e2"), ("--chips", "nan"), ("--chips", "inf"),
    ("--max-bets", "100,200,300,400,600,1500,3000"), ("--max-bets", "100,200,300,400,600,1500,3000,"),
    ("--max-bets", "100,,200,300,400,600,1500"), ("--max-bets", "100,200"),
    ("--progression", "1,2,3"), ("--progression", "1,,2"), ("--progression", "1,2,"),
    ("--table", "Simulated Roulette"), ("--table", "a\tb"), ("--table", "two\nlines"), ("--table", "\x1b[31mred"),
    ("--table", "bell\x07"), ("--table", "del\x7f"), ("--table", "c1\u009b2J"), ("--table", "Café"),
    ("--currency", "EUR"), ("--currency", "E\tR"), ("--currency", "\x1b]0;title\x07"),
    ("--balance", "1000"), ("--balance", "80000000000000.01"),
    ("--balance", "35184372088833"), ("--balance", "1e308"), ("--goal", "-5"),
    ("--wait", "-1"), ("--wait", "2"), ("--max-spins", "1"), ("--max-spins", "2"),
]


def simhost_takes(option, text):
    try:
        with contextlib.redirect_stderr(io.StringIO()):
            simhost_main.parser().parse_args([option, text])
    except SystemExit:
        return False
    return True


class SharedReading(TempFolder):
    def test_each_text_is_taken_or_refused_by_both(self):
        for option, text in CASES:
            with self.subTest(option=option, text=text):
                run = backtest("--sessions", "1", "--quiet", option, text, expect=None)
                self.assertIn(run.returncode, (0, 2), run.stderr)
                # What zarn-backtest refuses beyond the reading (a goal that is no goal) is its own.
                if option == "--goal":
                    continue
                self.assertEqual(run.returncode == 0, simhost_takes(option, text), run.stderr)
                if run.returncode == 2:
                    self.assertEqual(len(run.stderr.splitlines()), 1, run.stderr)
                    self.assertFalse(any(c in run.stderr for c in "\x1b\x07\x7f\t"), repr(run.stderr))


class SimhostSessionsReplay(TempFolder):
    """Short sessions and dummy types typed as the strategy reads them, as simhost plays and writes them."""

    def simhost(self, folder, *args):
        env = dict(os.environ, PYTHONPATH=os.pathsep.join([SOURCE, *sys.path[1:]]))
        run = subprocess.run([sys.executable, "-m", "simhost", "--output", folder, "--quiet", "--no-graph", *args],
                             capture_output=True, text=True, cwd=SOURCE, env=env, timeout=HANG_GUARD)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        with open(os.path.join(folder, "ledger.csv")) as f:
            return list(csv.DictReader(f))

    def test_zarn_backtest_replays_what_simhost_wrote(self):
        cases = [
            ("one spin", ["--max-spins", "1"]),
            ("two spins", ["--max-spins", "2"]),
            ("6ds", ["--dummy-type", "6ds"]),
            ("sixds", ["--dummy-type", "sixds"]),
            ("6 doubles", ["--dummy-type", "6 doubles"]),
            ("Black Dummy", ["--dummy-type", "Black Dummy"]),
        ]
        for name, args in cases:
            with self.subTest(name):
                folder = self.path(name.replace(" ", "-"))
                ledger = self.simhost(folder, "--wait", "1", "--dummy-every", "1", "--max-spins", "300", *args)
                out = self.path(name.replace(" ", "-") + ".json")
                backtest("--results", os.path.join(folder, "results.txt"), "--sessions", "1", "--quiet", "--json", out)
                with open(out) as f:
                    doc = json.load(f)
                self.assertEqual(doc["table_check"]["sessions_differing"], 0)
                opening = doc["money"]["opening_balance"]
                final = round(float(ledger[-1]["table_balance"]) * 100)
                self.assertEqual(opening + doc["counts"]["net"][0][0], final, "the table's account at the end")


if __name__ == "__main__":
    unittest.main()
