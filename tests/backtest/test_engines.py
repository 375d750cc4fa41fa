"""The compiled plan against the general engine: for every run both accept, the same JSON and the same
rows to the digit; a run the plan cannot carry says why and plays on the general engine."""

import json
import os
import unittest

from backtest_support import TempFolder, backtest, load, without_timing

# name, options: every kind of session the plan must carry exactly.
CASES = [
    ("new mode", []),
    ("old mode", ["--intersection"]),
    ("waiting, six-line dummies", ["--wait", "2", "--dummy-every", "3", "--dummy-type", "six_ds"]),
    ("waiting, black dummies, French table",
     ["--wait", "2", "--dummy-every", "2", "--dummy-type", "black", "--table", "French Roulette Gold"]),
    ("waiting, keep-alive only, old mode, La Partage",
     ["--wait", "3", "--intersection", "--table", "French Roulette La Partage"]),
    ("table limit reached", ["--intersection", "--max-bets", "4,200,300,400,600,1500,3000", "--goal", "500"]),
    ("stop-loss, float money", ["--base-unit", "0.5", "--balance", "200.5", "--goal", "1000", "--max-loss", "40",
                                "--progression", "1,2,2.5"]),
    ("goal soon, int money", ["--base-unit", "2", "--balance", "50", "--goal", "5", "--max-loss", "45"]),
    ("spin cap", ["--goal", "100000", "--max-loss", "900", "--max-spins", "37", "--progression", "1"]),
    ("odd chips, long progression", ["--chips", "0.01,0.3,0.7,2.5,13", "--base-unit", "0.7", "--balance", "333.3",
                                     "--progression", "1,1.5,2,1.25,3,1,2,2", "--max-loss", "250"]),
    ("progression end, no waiting", ["--progression", "2,2", "--max-loss", "700", "--goal", "150"]),
    # Float comparisons that cents would get wrong: at 1.64 the float test 1.64 - 0.27 < 4.07 - 2.7 stops
    # the session before its bet, where whole cents (137 < 137) would bet again; a third of these
    # sessions end so.
    ("float thresholds", ["--intersection", "--chips", "0.01", "--base-unit", "0.01", "--balance", "4.07",
                          "--max-loss", "2.7", "--goal", "3", "--progression", "1"]),
    # More to lose than the table holds: the table refuses clicks, those sessions go to the general engine.
    ("short of funds", ["--balance", "60", "--max-loss", "300", "--goal", "200", "--wait", "1",
                        "--dummy-every", "1", "--dummy-type", "six_ds"]),
    ("waiting, six-line dummies, old mode, float base unit",
     ["--wait", "1", "--dummy-every", "2", "--dummy-type", "six_ds", "--intersection", "--base-unit", "0.2"]),
]


class Engines(TempFolder):
    def run_engine(self, engine, options, name, expect=0):
        out = os.path.join(self.tmp, f"{name}.json")
        rows = os.path.join(self.tmp, f"{name}.csv")
        run = backtest("--quiet", "--threads", "2", "--engine", engine, "--json", out, "--csv", rows, *options,
                       expect=expect)
        if expect:
            return run
        with open(out) as f:
            doc = json.load(f)
        with open(rows) as f:
            return doc, f.read(), run.stdout

    def test_same_json_and_rows_on_both_engines(self):
        for name, options in CASES:
            with self.subTest(name):
                options = ["--sessions", "400", "--seed", "17", *options]
                general, general_rows, _ = self.run_engine("general", options, name + "-general")
                fast, fast_rows, summary = self.run_engine("fast", options, name + "-fast")
                self.assertEqual(fast["timing"]["engine"]["name"], "plan")
                self.assertEqual(general["timing"]["engine"], {"name": "general", "reason": "asked for"})
                self.assertIn("Engine: compiled plan", summary)
                general.pop("timing")
                fast.pop("timing")
                self.assertEqual(fast, general)
                self.assertEqual(fast_rows, general_rows)

    def test_some_sessions_leave_the_plan_and_say_so(self):
        _, options = next(c for c in CASES if c[0] == "short of funds")
        doc, _, summary = self.run_engine("auto", ["--sessions", "400", *options], "short")
        self.assertGreater(doc["timing"]["engine"]["sessions_on_general"], 0)
        self.assertGreater(doc["table_findings"]["insufficient-funds"], 0)
        self.assertIn("session(s) on the general engine", summary)

    def test_runs_the_plan_cannot_carry(self):
        results = os.path.join(self.tmp, "results.txt")
        with open(results, "w") as f:
            f.write("# history: 2\n" + "\n".join(str(n % 37) for n in range(400)) + "\n")
        trace = os.path.join(self.tmp, "spins.csv")  # not the rows' file, which run_engine names by the case
        cases = [
            ("results file", ["--results", results], "a results file is replayed"),
            ("trace", ["--trace", trace], "a trace is written"),
            ("amount not in cents", ["--balance", "100.005"], "the amount 100.005 is not a whole number of cents"),
            ("chips cannot make a stake", ["--chips", "0.2", "--base-unit", "0.3"],
             "the table refuses a click the session makes"),
        ]
        for name, options, reason in cases:
            with self.subTest(name):
                doc, _, summary = self.run_engine("auto", ["--sessions", "3", *options], name)
                self.assertEqual(doc["timing"]["engine"]["name"], "general")
                self.assertIn(reason, doc["timing"]["engine"]["reason"])
                self.assertIn("Engine: general (" + reason, summary)
                refused = self.run_engine("fast", ["--sessions", "3", *options], name + "-fast", expect=2)
                self.assertEqual(refused.stderr.splitlines()[-1],
                                 "zarn-backtest: --engine fast: the run cannot be played from a plan: " + reason)


class Sweeps(TempFolder):
    """Every combination plays the same sessions on the same draws, on both engines alike; each row is
    the run of its settings, and its difference to the first row pairs the sessions."""

    SWEEP = ["--base-unit", "0.5,1", "--wait", "0,1", "--dummy-type", "six_ds", "--dummy-every", "2",
             "--mode", "both", "--sessions", "300", "--seed", "5"]

    def play(self, *args):
        out = os.path.join(self.tmp, "out.json")
        backtest(*args, "--quiet", "--json", out)
        return without_timing(load(out))

    def test_combinations_sharing_moves_over_several_chunks(self):
        # Goals and maximum losses alone: the four combinations share one table of moves, and their
        # 17000 sessions are played in two chunks.
        sweep = ["sweep", "--goal", "50,100", "--max-loss", "100,300", "--sessions", "17000", "--seed", "8"]
        fast = self.play(*sweep, "--engine", "fast", "--threads", "3")
        self.assertEqual(fast, self.play(*sweep, "--engine", "general", "--threads", "1"))

    def test_rows_are_the_runs_and_the_engines_agree(self):
        fast = self.play("sweep", *self.SWEEP, "--engine", "fast", "--csv", os.path.join(self.tmp, "rows.csv"))
        self.assertEqual(fast, self.play("sweep", *self.SWEEP, "--engine", "general", "--threads", "1"))
        first = None
        for row in fast["rows"]:
            c = row["combination"]
            options = ["--base-unit", str(c["base_unit"]), "--wait", str(c["wait"]), "--dummy-type", "six_ds",
                       "--dummy-every", "2", "--sessions", "300", "--seed", "5"]
            if c["mode"] == "old":
                options.append("--intersection")
            run = self.play(*options, "--csv", os.path.join(self.tmp, "run.csv"))
            with open(os.path.join(self.tmp, "run.csv")) as f:
                nets = [float(line.split(",")[4]) for line in f.read().splitlines()[1:]]
            difference = row.pop("difference_to_first", None)
            row.pop("combination")
            self.assertEqual(row, {k: v for k, v in run.items() if k not in ("program", "format", "balance_sample")})
            if first is None:
                first = nets
                self.assertIsNone(difference)
                continue
            paired = [round((a - b) * 100) for a, b in zip(nets, first)]
            self.assertEqual(difference["counts"], {"sessions": 300, "sum": str(sum(paired)),
                                                    "squares": str(sum(d * d for d in paired))})
            self.assertAlmostEqual(difference["mean"], sum(paired) / 300)
            self.assertLess(difference["low"], difference["mean"])
            self.assertGreater(difference["high"], difference["mean"])

    def test_a_sweep_too_large_is_refused_before_anything_is_made(self):
        values = ",".join(str(v) for v in range(1, 101))
        run = backtest("sweep", "--base-unit", values, "--goal", values, "--max-loss", values, "--wait", values,
                       "--sessions", "1", expect=2)
        self.assertEqual(run.stderr, "zarn-backtest: the sweep has 100 x 100 x 100 x 100 combinations, more than 10000\n")


if __name__ == "__main__":
    unittest.main()
