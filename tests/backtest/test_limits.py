"""zarn-backtest's amounts: every amount that could take an account, a session's sum or the strategy's
float balance out of what holds it is refused before anything plays, with one line and exit status 2."""

import json
import os
import random
import unittest

from backtest_support import TempFolder, backtest

HUGE_MAXIMA = ",".join(["1e15"] * 7)
# The most a balance may reach, declared with simhost, and the most a spin stakes at the default maxima
# (every number, six-line and black at its maximum) and pays back at 35 to 1: the largest opening balance
# is the bound less the max loss and 36 such spins.
with open(os.path.join(os.environ["ZARN_SOURCE_DIR"], "simhost", "simulated_table.json")) as f:
    MAX_AMOUNT = json.load(f)["max_amount"]
SPIN_CENTS = 37 * 10000 + 12 * 60000 + 300000
LARGEST_CENTS = MAX_AMOUNT * 100 - 30000 - 36 * SPIN_CENTS
LARGEST = f"{LARGEST_CENTS // 100}.{LARGEST_CENTS % 100:02d}"
PAST = f"{(LARGEST_CENTS + 1) // 100}.{(LARGEST_CENTS + 1) % 100:02d}"


class Limits(TempFolder):
    def results(self, beyond_history):
        path = os.path.join(self.tmp, f"results-{beyond_history}.txt")
        r = random.Random(beyond_history)
        with open(path, "w") as f:
            f.write("# history: 10\n" + "\n".join(str(r.randrange(37)) for _ in range(10 + beyond_history)) + "\n")
        return path

    def test_refused_up_front(self):
        cases = [
            # options, words of the one line
            (["--balance", "922000000000000"], "--balance"),
            (["--balance", "-92233720368547758", "--max-loss", "92233720368547758"], "--balance"),
            (["--balance", "1000", "--goal", "90071992547409"], "--goal"),
            (["--balance", "80000000000000.01"], "--balance: '80000000000000.01' is beyond"),  # read as .02 once
            (["--balance", PAST], "a balance reach"),
            (["--balance", "1000", "--max-loss", "90071992547409"], "--max-loss"),
            (["--base-unit", "1e11", "--max-bets", HUGE_MAXIMA], "--max-bets"),
            (["--max-spins", "1000000000000000"], "--max-spins"),
            (["--base-unit", "1e12"], "--base-unit"),
            (["sweep", "--balance", "1000,922000000000000"], "--balance"),
        ] + [(["--results", self.results(0)], "end before a session's first spin")]
        for args, words in cases:
            with self.subTest(args=args):
                run = backtest(*args, "--sessions", "3", "--quiet", expect=None)
                self.assertEqual(run.returncode, 2, run.stderr)
                lines = run.stderr.splitlines()
                self.assertEqual(len(lines), 1, run.stderr)
                self.assertIn(words, lines[0])
                self.assertEqual(run.stdout, "")

    def test_the_largest_accepted_amounts_play_true(self):
        # A cent chip, so that a base unit of a cent can be laid.
        chips = ["--chips", "0.01,0.1,0.2,0.5,1,2,5,10,25,100,500"]
        at_the_bound = [["--balance", LARGEST, "--base-unit", unit, *chips] for unit in ("0.1", "0.01", "0.3", "7.77")]
        for args in (["--base-unit", "1e11"], *at_the_bound, ["--results", self.results(1)], ["--results", self.results(2)],
                     ["--results", self.results(3)]):
            with self.subTest(args=args):
                out = os.path.join(self.tmp, "out.json")
                run = backtest(*args, "--sessions", "200", "--quiet", "--json", out, expect=None)
                self.assertEqual(run.returncode, 0, run.stderr)
                with open(out) as f:
                    doc = json.load(f)
                self.assertGreaterEqual(doc["staked"], 0)
                self.assertGreaterEqual(doc["returned"], 0)
                self.assertEqual(doc["table_check"]["sessions_differing"], 0)


if __name__ == "__main__":
    unittest.main()
