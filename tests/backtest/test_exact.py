"""zarn-backtest exact against a million sessions played: every outcome's share, every exit's and the
mean net result lie within the Monte Carlo run's 99.9 % interval around the exact figures; and what
the solver cannot answer is refused with one line."""

import math
import os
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
                shares = [(f"outcome {k}", run["outcomes"][k]["count"], v["probability"])
                          for k, v in exact["outcomes"].items() if k != "Spin Cap"]
                shares += [(f"exit {k}", run["exits"][k], v["probability"]) for k, v in exact["exits"].items()
                           if k != "spin cap"]
                for label, count, p in shares:
                    half = Z999 * math.sqrt(max(p * (1 - p), 0.0) / n)
                    self.assertLessEqual(abs(count / n - p), half + 1e-12, f"{label}: {count}/{n} against {p}")
                distribution = exact["net"]["distribution"]
                mean = sum(v * p for v, p in distribution)
                sd = math.sqrt(sum((v - mean) ** 2 * p for v, p in distribution))
                self.assertAlmostEqual(mean, exact["net"]["mean"], delta=1e-6)
                self.assertLessEqual(abs(run["net"]["mean"] - mean), Z999 * sd / math.sqrt(n), "mean net result")
                self.assertAlmostEqual(sum(p for _, p in distribution), 1.0, delta=1e-9)

    def test_what_it_cannot_solve_is_refused(self):
        results = os.path.join(self.tmp, "results.txt")
        with open(results, "w") as f:
            f.write("# history: 2\n" + "\n".join(str(n % 37) for n in range(400)) + "\n")
        cases = [
            (["--results", results], "exact odds need the compiled plan, and this run cannot have one: "
                                     "a results file is replayed"),
            (["--base-unit", "0.1", "--balance", "1000000", "--goal", "100000", "--max-loss", "300000"],
             "states ("),
        ]
        for options, message in cases:
            with self.subTest(options[0]):
                run = backtest("exact", *options, expect=2)
                self.assertIn(message, run.stderr)
                self.assertEqual(run.stderr.count("\n"), 1)
                self.assertEqual(run.stdout, "")


if __name__ == "__main__":
    unittest.main()
