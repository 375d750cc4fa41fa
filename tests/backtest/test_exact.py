"""zarn-backtest exact against a million sessions played: every outcome's share, every exit's and the
mean net result lie within the Monte Carlo run's 99.9 % interval around the exact figures, on a table
of sessions; what the solver cannot answer, and a run's options, are refused with one line."""

import math
import os
import re
import unittest

from backtest_support import TempFolder, backtest, load

Z999 = 3.2905267314919255
SESSIONS = 1_000_000
SMALL = ["--balance", "100", "--goal", "10", "--max-loss", "30"]

CASES = [
    ("new mode, default workload", []),
    ("old mode", ["--intersection"]),
    ("waiting, six-line dummies", ["--wait", "1", "--dummy-every", "2", "--dummy-type", "six_ds", *SMALL]),
    ("waiting, black dummies, French table, old mode",
     ["--wait", "2", "--dummy-every", "1", "--dummy-type", "black", "--intersection", "--table",
      "French Roulette Gold", *SMALL]),
    ("keep-alive dummies, La Partage", ["--wait", "1", "--table", "French Roulette La Partage", *SMALL]),
    ("table limit reached", ["--intersection", "--max-bets", "4,200,300,400,600,1500,3000", "--goal", "500"]),
    ("a spin cap that binds", ["--max-spins", "20"]),
    ("a spin cap that binds, waiting with six-line dummies, old mode",
     ["--max-spins", "30", "--wait", "1", "--dummy-every", "2", "--dummy-type", "six_ds", "--intersection", *SMALL]),
    ("a session that never bets", ["--base-unit", "20"]),
]


class ExactAgainstMonteCarlo(TempFolder):
    def json_of(self, *args):
        out = os.path.join(self.tmp, "out.json")
        run = backtest(*args, "--quiet", "--json", out)
        return load(out), run.stdout

    def test_a_million_sessions_lie_around_the_exact_figures(self):
        for name, options in CASES:
            with self.subTest(name):
                exact, summary = self.json_of("exact", *options)
                self.assertIn("solved as a Markov chain", summary)
                self.assertLess(exact["solve"]["unabsorbed"], 1e-9)
                run, _ = self.json_of("--sessions", str(SESSIONS), "--seed", "11", *options)
                n = run["sessions"]
                self.assertEqual(n, SESSIONS)
                # The cap is an outcome of the solve where it binds; elsewhere only bounded, far below.
                capped = exact["spins"]["beyond_cap"]["exact"]
                # (a session that never bets ends before any spin: nothing beyond the cap, exactly)
                self.assertEqual(capped, "--max-spins" in options or name == "a session that never bets")
                shares = [(f"outcome {k}", run["outcomes"][k]["count"], v["probability"])
                          for k, v in exact["outcomes"].items() if k != "Spin Cap" or capped]
                shares += [(f"exit {k}", run["exits"][k], v["probability"]) for k, v in exact["exits"].items()
                           if k != "spin cap" or capped]
                if "--max-spins" in options:
                    self.assertGreater(exact["outcomes"]["Spin Cap"]["probability"], 1e-5)
                if name == "a session that never bets":
                    self.assertEqual(run["outcomes"]["Tied"]["count"], n)
                    self.assertAlmostEqual(exact["outcomes"]["Tied"]["probability"], 1.0, delta=1e-12)
                    self.assertEqual(exact["spins"]["mean"], 0.0)
                for label, count, p in shares:
                    half = Z999 * math.sqrt(max(p * (1 - p), 0.0) / n)
                    self.assertLessEqual(abs(count / n - p), half + 1e-12, f"{label}: {count}/{n} against {p}")
                distribution = exact["net"]["distribution"]
                mean = sum(v * p for v, p in distribution)
                sd = math.sqrt(sum((v - mean) ** 2 * p for v, p in distribution))
                self.assertAlmostEqual(mean, exact["net"]["mean"], delta=1e-6)
                self.assertLessEqual(abs(run["net"]["mean"] - mean), Z999 * sd / math.sqrt(n), "mean net result")
                self.assertAlmostEqual(sum(p for _, p in distribution), 1.0, delta=1e-9)

    def test_what_it_cannot_solve_and_a_runs_options_are_refused(self):
        results = os.path.join(self.tmp, "results.txt")
        with open(results, "w") as f:
            f.write("# history: 2\n" + "\n".join(str(n % 37) for n in range(400)) + "\n")
        csv, trace = os.path.join(self.tmp, "x.csv"), os.path.join(self.tmp, "y.csv")
        run_option = "is a run's option: exact solves one session on a fair wheel and plays none"
        cases = [
            (["--base-unit", "0.1", "--balance", "1000000", "--goal", "100000", "--max-loss", "300000"],
             "MB to solve, more than the 6000 MB allowed (--max-memory); a Monte Carlo run plays it"),
            (["--max-memory", "0.001"], "states (180 phases x 400 balances), about 29 MB to solve, more than the 1 MB"),
            (["--max-memory", "lots"], "--max-memory: 'lots' is not a number of GB above 0"),
            # The limit holds for every solve a series or a search makes, too.
            (["--series", "3", "--max-memory", "0.001"], "about 29 MB to solve, more than the 1 MB allowed"),
            (["--target-goal", "55", "--max-memory", "0.001"], "MB to solve, more than the 1 MB allowed"),
            (["--results", results], "--results " + run_option),
            (["--sessions", "5", "--csv", csv, "--trace", trace], "--sessions " + run_option),
            (["--shard", "1/2"], "--shard " + run_option),
            (["--threads", "2"], "--threads " + run_option),
            (["--engine", "bogus"], "--engine " + run_option),
            (["--seed", "3"], "--seed " + run_option),
            (["--csv", csv], "--csv " + run_option),
        ]
        for options, message in cases:
            with self.subTest(" ".join(options[:2])):
                run = backtest("exact", *options, expect=2)
                self.assertIn(message, run.stderr)
                self.assertEqual(run.stderr.count("\n"), 1)
                self.assertEqual(run.stdout, "")
                self.assertFalse(os.path.exists(csv) or os.path.exists(trace))

    def test_help_lists_only_what_exact_honours(self):
        text = backtest("exact", "--help").stdout.split("What the figures mean")[0]
        for option in ["--max-spins", "--max-memory", "--json", "--html", "--quiet", "--history", "--table", "--wait"]:
            self.assertIn(option, text)
        listed = re.findall(r"^\s+(--[a-z-]+)", text, flags=re.M)
        for option in ["--sessions", "--shard", "--threads", "--engine", "--csv", "--trace", "--seed", "--results"]:
            self.assertNotIn(option, listed)


if __name__ == "__main__":
    unittest.main()
