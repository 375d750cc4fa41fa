"""zarn-backtest from the outside: the same sessions as the extension module on the simulated host,
the realised return against the theory, the same JSON for any threads and shards, bad input, and the
page in a browser."""

import csv
import io
import json
import math
import os
import random
import subprocess
import sys
import unittest

import zarn_test_support
from backtest_support import BACKTEST, TempFolder, backtest, simhost_reading, without_timing

SOURCE = os.environ["ZARN_SOURCE_DIR"]


def simhost(*args):
    run = subprocess.run([sys.executable, "-m", "simhost", *args], capture_output=True, text=True, cwd=SOURCE)
    if run.returncode != 0:
        raise AssertionError(f"simhost {' '.join(args)}: exit {run.returncode}\n{run.stdout}\n{run.stderr}")
    return run.stdout


def write_results(path, seed, spins, history=10):
    r = random.Random(seed)
    with open(path, "w") as f:
        f.write(f"# history: {history}\n")
        f.write("\n".join(str(r.randrange(37)) for _ in range(history + spins)) + "\n")


class SameSessionsAsTheModule(TempFolder):
    """A replayed results file gives the same balance after every spin and the same outcome as the
    extension module playing it on the simulated host."""

    CASES = [
        # name, options for both, results seed, spins in the file, the outcome it must reach
        ("new mode", [], 5, 1000, "Won"),
        ("old mode", ["--intersection"], 6, 1000, "Won"),
        ("waiting, six-line dummies", ["--wait", "2", "--dummy-every", "3", "--dummy-type", "six_ds"], 7, 2000, None),
        ("waiting, black dummies, French table", ["--wait", "2", "--dummy-every", "2", "--dummy-type", "black",
                                                  "--table", "French Roulette Gold"], 8, 2000, None),
        ("waiting, keep-alive dummies only", ["--wait", "1", "--dummy-every", "0"], 9, 2000, None),
        ("table limit", ["--intersection", "--max-bets", "4,200,300,400,600,1500,3000", "--goal", "500"], 3, 2000,
         "Table Limit"),
        ("stop-loss, ints and floats", ["--base-unit", "0.5", "--balance", "200.5", "--goal", "1000", "--max-loss",
                                        "40", "--progression", "1,2,2.5"], 11, 2000, None),
    ]

    def test_every_spin_and_the_outcome_agree(self):
        for name, options, seed, spins, outcome in self.CASES:
            with self.subTest(name):
                results = self.path(f"results-{seed}.txt")
                write_results(results, seed, spins)
                out = self.path(f"sim-{seed}")
                summary = simhost("--results", results, "--output", out, "--quiet", *options)
                self.assertIn("the strategy ended the session and reported it", summary)
                with open(os.path.join(out, "ledger.csv")) as f:
                    expected = [(r["spin"], r["result"], r["table_balance"], r["strategy_balance"])
                                for r in csv.DictReader(f) if r["strategy_balance"]]

                trace, rows = self.path(f"trace-{seed}.csv"), self.path(f"rows-{seed}.csv")
                run = backtest("--results", results, "--sessions", "1", "--trace", trace, "--csv", rows, *options)
                with open(trace) as f:
                    got = [(r["spin"], r["result"], r["table_balance"], r["strategy_balance"]) for r in csv.DictReader(f)]
                self.assertGreater(len(expected), 5)
                self.assertEqual(got, expected)

                with open(rows) as f:
                    (row,) = list(csv.DictReader(f))
                shown = next(line for line in summary.splitlines() if line.startswith("Outcome: "))
                sim_outcome, sim_final = shown[len("Outcome: "):].split("; final balance ")
                self.assertEqual(row["outcome"], sim_outcome)
                self.assertEqual(float(row["final_balance"]), float(sim_final))
                if outcome:
                    self.assertEqual(row["outcome"], outcome)
                self.assertEqual(row["difference"], "0.00")
                self.assertIn("agree in every session", run.stdout)

    def test_a_file_that_runs_out_cuts_the_session_where_the_table_closed(self):
        results = self.path("short.txt")
        write_results(results, 4, 25)
        out = self.path("sim-short")
        summary = simhost("--results", results, "--output", out, "--quiet", "--goal", "5000")
        self.assertIn("the table stopped dealing", summary)
        with open(os.path.join(out, "ledger.csv")) as f:
            expected = [(r["spin"], r["table_balance"], r["strategy_balance"]) for r in csv.DictReader(f)
                        if r["strategy_balance"]]
        trace, rows = self.path("trace.csv"), self.path("rows.csv")
        backtest("--results", results, "--sessions", "1", "--trace", trace, "--csv", rows, "--goal", "5000")
        with open(trace) as f:
            got = [(r["spin"], r["table_balance"], r["strategy_balance"]) for r in csv.DictReader(f)]
        self.assertEqual(got, expected)
        with open(rows) as f:
            (row,) = list(csv.DictReader(f))
        self.assertEqual(row["outcome"], "Spin Cap")
        self.assertEqual(row["final_balance"], expected[-1][2])


class ReplayOfASimhostSession(TempFolder):
    """results.txt keeps the session's settings: zarn-backtest given only the file plays that session."""

    def test_the_outcome_and_final_balance_of_the_session(self):
        for name, options in [
            ("waiting, six-line dummies, French table", ["--wait", "2", "--dummy-every", "3", "--dummy-type", "six_ds",
                                                         "--table", "French Roulette Gold", "--seed", "3"]),
            ("old mode, odd money", ["--intersection", "--base-unit", "0.5", "--balance", "200.5", "--goal", "40",
                                     "--max-loss", "60", "--progression", "1,2,2.5", "--seed", "11"]),
            ("a table that closes", ["--max-spins", "30", "--goal", "5000", "--chips", "0.5,1,5,25",
                                     "--max-bets", "50,200,300,400,600,1500,3000", "--seed", "4"]),
        ]:
            with self.subTest(name):
                out = self.path(name.replace(" ", "-").replace(",", ""))
                summary = simhost("--output", out, "--quiet", *options)
                results, rows = os.path.join(out, "results.txt"), self.path("rows.csv")
                backtest("--results", results, "--sessions", "1", "--csv", rows)
                with open(rows) as f:
                    (row,) = list(csv.DictReader(f))
                with open(os.path.join(out, "ledger.csv")) as f:
                    table_balance = list(csv.DictReader(f))[-1]["table_balance"]
                shown = [line for line in summary.splitlines() if line.startswith("Outcome: ")]
                if shown:
                    sim_outcome, sim_final = shown[0][len("Outcome: "):].split("; final balance ")
                    self.assertEqual(row["outcome"], sim_outcome)
                    self.assertEqual(float(row["final_balance"]), float(sim_final))
                else:
                    self.assertIn("the table stopped dealing", summary)
                    self.assertEqual(row["outcome"], "Spin Cap")
                self.assertEqual(row["table_balance"], table_balance)
                # The settings line names the file it replays and the seed its host dealt it from, not the
                # run's seed, which plays no part.
                trace = self.path("trace.csv")
                run = backtest("--results", results, "--sessions", "2", "--quiet", "--trace", trace)
                settings = run.stdout.splitlines()[1]
                seed = options[options.index("--seed") + 1]
                self.assertIn(f"; results replayed from {results} (its host dealt them from seed {seed}), sessions 2",
                              settings)
                self.assertNotIn("; seed", settings)
                # Every count the replay prints is one of the host's: the results dealt, the strategy's
                # spins as its balance.csv numbers them, and the trace's rows.
                dealt = int(next(line for line in summary.splitlines() if line.startswith("Spins dealt: ")).split(": ")[1])
                with open(os.path.join(out, "balance.csv")) as f:
                    played = int(list(csv.DictReader(f))[-1]["spin"])
                self.assertEqual(run.stdout.splitlines()[0], f"zarn-backtest: 2 sessions, {2 * played} spins played")
                with open(trace) as f:
                    traced = [r for r in csv.DictReader(f) if r["session"] == "0"]
                self.assertIn(f"Replay: {results} holds {dealt} results after its history, the results its host dealt "
                              f"(simhost's \"Spins dealt\"); each of the 2 sessions replays it from its start: the table "
                              f"dealt {dealt} of them, of which the strategy counted {played} as its spins (the spins "
                              f"played above, {2 * played} in all", run.stdout)
                if traced:
                    self.assertIn(f"; --trace writes {len(traced)} row(s) a session, one per result after which the "
                                  f"strategy showed its balance, from result {traced[0]['spin']} to result "
                                  f"{traced[-1]['spin']}\n", run.stdout)
                # An option given wins over the file's setting.
                backtest("--results", results, "--sessions", "1", "--csv", rows, "--base-unit", "2", "--goal", "1")
                with open(rows) as f:
                    (other,) = list(csv.DictReader(f))
                self.assertNotEqual((other["final_balance"], other["spins"]), (row["final_balance"], row["spins"]))

    def test_host_faults_the_backtest_does_not_simulate_are_named(self):
        out = self.path("faults")
        simhost("--output", out, "--quiet", "--wait", "2", "--fail-undo", "rate:0.3", "--max-spins", "50")
        run = backtest("--results", os.path.join(out, "results.txt"), "--sessions", "1")
        self.assertIn("was played with host faults (fail-undo rate:0.3)", run.stderr)


class SameGrammarAsSimhost(TempFolder):
    """Random results files from the pieces the grammar turns on: zarn-backtest refuses exactly those
    simhost's parser refuses, with the same message, and reads the same history from the others."""

    PIECES = ["0", "7", "36", "37", "007", "1_0", "-1", "+5", "1.5", " ", "\t", ",", "\n", "\r", "\r\n", "#",
              "# history: ", "#HISTORY:", "# history: 0000000000000000005", "\u00a0", "\u0663", "\ufeff", "\x0b",
              "x", ":", "\x00"]

    def test_random_files(self):
        rng = random.Random(20261217)
        path = self.path("r.txt")
        for case in range(int(os.environ.get("ZARN_FUZZ_CASES", "150"))):
            data = "".join(rng.choice(self.PIECES) for _ in range(rng.randrange(1, 12))).encode("utf-8")
            with self.subTest(case=case, data=data):
                r, refusal = simhost_reading(path, data)
                run = backtest("--results", path, "--sessions", "1", "--json", self.path("o.json"), "--quiet",
                               expect=None, errors="replace")
                if refusal is not None:
                    self.assertEqual(run.returncode, 2)
                    self.assertEqual(run.stderr, f"zarn-backtest: {refusal}\n")
                elif len(r.numbers) == (10 if r.history is None else r.history):
                    # One session is played, so it needs a spin beyond the history.
                    self.assertIn("end before a session's first spin", run.stderr)
                elif len(r.numbers) > (10 if r.history is None else r.history):
                    self.assertEqual(run.returncode, 0, run.stderr)
                    with open(self.path("o.json")) as f:
                        config = json.load(f)["config"]
                    self.assertEqual(config["history"], 10 if r.history is None else r.history)
                else:
                    self.assertIn("do not even cover", run.stderr)


class RealisedReturn(TempFolder):
    """Over a long run the table's payouts, measured per unit staked, sit inside their interval around
    what a fair wheel returns for the bets actually made."""

    def test_inside_the_interval_around_the_theory(self):
        cases = [
            ("new mode", [], 36 / 37, 36 / 37),
            ("old mode", ["--intersection"], 36 / 37, 36 / 37),
            # Black dummies get half back on zero here, so the theory lies above 36/37.
            ("French table, black dummies", ["--wait", "3", "--dummy-every", "1", "--dummy-type", "black",
                                             "--table", "French Roulette La Partage"], 36 / 37, 36.5 / 37),
        ]
        for name, options, low, high in cases:
            with self.subTest(name):
                out = self.path("long.json")
                backtest("--sessions", "4000", "--seed", "21", "--json", out, *options)
                with open(out) as f:
                    doc = json.load(f)
                r = doc["return_per_unit"]
                self.assertGreater(doc["spins"], 100000)
                if low == high:
                    self.assertAlmostEqual(r["theory"], low, places=15)
                else:
                    self.assertTrue(low < r["theory"] < high, r)
                self.assertTrue(r["low"] <= r["theory"] <= r["high"], r)
                self.assertTrue(r["within"])
                self.assertLess(r["high"] - r["low"], 0.05)
                self.assertEqual(doc["staked"], doc["counts"]["staked"])


class SameResultForAnySplit(TempFolder):
    """The JSON is the same, apart from its timing, for 1 and 2 threads and for merged shards."""

    OPTIONS = ["--sessions", "203", "--seed", "9", "--wait", "1", "--dummy-every", "2", "--dummy-type", "six_ds"]

    def run_json(self, name, *args, command=()):
        out = self.path(name)
        run = backtest(*command, *self.OPTIONS, "--json", out, *args)
        self.assertEqual(run.stderr, "")  # no progress bar when standard error is no terminal
        with open(out) as f:
            return json.load(f)

    def test_threads_and_shards(self):
        one = self.run_json("one.json", "--threads", "1")
        for key in ("sessions", "spins", "staked", "returned", "outcomes", "net", "return_per_unit", "timing"):
            self.assertIn(key, one)
        self.assertEqual(one["sessions"], 203)
        self.assertEqual(sum(o["count"] for o in one["outcomes"].values()), 203)
        two = self.run_json("two.json", "--threads", "2")
        self.assertEqual(two["timing"]["threads"], 2)
        self.assertEqual(without_timing(two), without_timing(one))

        shards = [self.path(f"shard{k}.json") for k in (1, 2, 3)]
        for k, name in enumerate(shards, 1):
            self.run_json(name, "--shard", f"{k}/3", "--threads", "2")
        merged = self.path("merged.json")
        backtest("merge", shards[2], shards[0], shards[1], "--json", merged)
        with open(merged) as f:
            self.assertEqual(without_timing(json.load(f)), without_timing(one))

        # A shard given twice covers its sessions twice: refused, not added up.
        run = backtest("merge", shards[0], shards[0], "--json", self.path("bad.json"), expect=2)
        self.assertEqual(len(run.stderr.splitlines()), 1)

    def test_sweep_shards(self):
        sweep = ["sweep", "--base-unit", "1,2", "--mode", "both"]
        whole = self.run_json("sweep.json", command=sweep)
        self.assertEqual(len(whole["rows"]), 4)
        self.assertEqual([r["combination"] for r in whole["rows"]],
                         [{"base_unit": 1, "mode": "new"}, {"base_unit": 1, "mode": "old"},
                          {"base_unit": 2, "mode": "new"}, {"base_unit": 2, "mode": "old"}])
        parts = [self.path("s1.json"), self.path("s2.json")]
        for k, name in enumerate(parts, 1):
            self.run_json(name, "--shard", f"{k}/2", command=sweep)
        merged = self.path("smerged.json")
        backtest("merge", *parts, "--json", merged)
        with open(merged) as f:
            self.assertEqual(without_timing(json.load(f)), without_timing(whole))


class BadInput(TempFolder):
    """One clear line on standard error and exit status 2, never a crash or a hang."""

    def test_refused_with_one_line(self):
        not_json = self.path("not.json")
        with open(not_json, "w") as f:
            f.write("{")
        bad_results = self.path("bad.txt")
        with open(bad_results, "w") as f:
            f.write("1 2 37\n")
        short = self.path("short.txt")
        with open(short, "w") as f:
            f.write("# history: 10\n1 2 3\n")
        cases = [
            (["--sessions", "-1"], "must not be negative"),
            (["--sessions", "ten"], "not a whole number"),
            (["--progression", "1,x,3"], "--progression"),
            (["--progression", ","], "--progression"),
            (["--chips", ""], "--chips"),
            (["--chips", "0.005"], "whole number of cents"),
            (["--max-bets", "100,200"], "7 entries"),
            (["--shard", "0/3"], "--shard"),
            (["--shard", "4/3"], "--shard"),
            (["--shard", "1-3"], "--shard"),
            (["--results", self.path("missing.txt")], "cannot read"),
            (["--results", self.tmp], "cannot read"),
            (["--results", bad_results], "37 is not a wheel number"),
            (["--results", short], "history"),
            (["--dummy-type", "red"], "--dummy-type"),
            (["--threads", "0"], "--threads"),
            (["--seed", "-5"], "--seed"),
            (["--max-spins", "0"], "--max-spins"),
            (["--history", "100000000000"], "--history"),
            (["--balance", "nan"], "--balance"),
            (["--base-unit", "1e400"], "--base-unit"),
            (["--no-such-option"], "no-such-option"),
            (["--json", os.path.join(self.tmp, "no-dir", "out.json")], "cannot write"),
            (["merge", not_json], "not JSON"),
            (["merge", self.path("missing.json")], "cannot read"),
            (["sweep", "--mode", "sideways"], "--mode"),
            (["sweep", "--wait", "1,-2"], "must not be negative"),
        ]
        for args, words in cases:
            with self.subTest(args=args):
                run = backtest(*args, "--sessions", "3", expect=2) if args[0] not in ("merge",) and "--sessions" not in args \
                    else backtest(*args, expect=2)
                lines = run.stderr.splitlines()
                self.assertEqual(len(lines), 1, run.stderr)
                self.assertTrue(lines[0].startswith("zarn-backtest: "), lines[0])
                self.assertIn(words, lines[0])
                self.assertEqual(run.stdout, "")



class RefusedSettings(TempFolder):
    """Settings no session can sensibly be played with are refused, each with the value named, before
    anything runs; the sweep refuses them in any of its alternatives."""

    CASES = [
        (["--progression", "1,,2"], "--progression: step 2 of '1,,2' is empty"),
        (["--progression", "1,2,"], "--progression: step 3 of '1,2,' is empty"),
        (["--progression", "0"], "--progression: step 1 of '0', '0', is not above 0"),
        (["--progression", "-1,2"], "--progression: step 1 of '-1,2', '-1', is not above 0"),
        (["--progression", "1,x"], "--progression: step 2 of '1,x', 'x', is not a finite number"),
        (["sweep", "--progression", "1,2/1,0"], "--progression: step 2 of '1,0', '0', is not above 0"),
        (["--goal", "0"], "--goal: 0 ends every session as won before its first bet; give the profit to stop at, above 0"),
        (["--goal", "-5"], "--goal: -5 ends every session as won before its first bet; give the profit to stop at, above 0"),
        (["--max-loss", "0"], "--max-loss: 0 allows no bet at all; give how far the balance may fall, above 0"),
        (["sweep", "--max-loss", "300,0"], "--max-loss: 0 allows no bet at all; give how far the balance may fall, above 0"),
        (["--base-unit", "0"], "--base-unit: 0 stakes nothing; give the stake per number, above 0"),
        (["--base-unit", "-1"], "--base-unit: -1 stakes nothing; give the stake per number, above 0"),
        (["--balance", "0.0"], "--balance: 0.0 leaves the player nothing to play with; give an amount above 0"),
        (["--series", "0"], "--series: '0' is not from 1 to 1000000"),
        (["--series", "2", "--csv", "rows.csv"], "--series: --csv and --trace are per session; not with --series"),
        (["--series", "2", "--engine", "bogus"], "--engine: 'bogus' is not auto, fast or general"),
        (["--series", "1000000", "--goal", "1000000000"],
         "--series: after 1000000 sessions a bankroll could reach 1000500400001000.00, more than the "
         "35184372088832.00 a float holds to the cent"),
        (["--sesions", "3"], "unknown option --sesions; did you mean --sessions? (zarn-backtest --help lists the options)"),
        (["sweep", "--wiat", "1"], "unknown option --wiat; did you mean --wait? (zarn-backtest sweep --help lists the options)"),
        (["--sessions", "0"], "--sessions: 0 plays nothing; give how many sessions to play, at least 1"),
        (["sweep", "--sessions", "0"], "--sessions: 0 plays nothing; give how many sessions to play, at least 1"),
        (["--sessions", "99999999999999999999"],
         "--sessions: '99999999999999999999' is too large; at most 9223372036854775807"),
        (["--max-bets", "0,0,0,0,0,0,0"],
         "--max-bets: 0,0,0,0,0,0,0 allows no bet of even the smallest chip, 0.1, on any kind of bet"),
        (["--base-unit", "0.001"], "--base-unit: 0.001 is below the smallest chip, 0.1 (--chips); no bet could be laid"),
        (["sweep", "--base-unit", "1,0.05"], "--base-unit: 0.05 is below the smallest chip, 0.1 (--chips); no bet could be laid"),
        (["sweep", "--wait", "0,,2"], "--wait: item 2 of '0,,2' is empty"),
        (["sweep", "--base-unit", "1,"], "--base-unit: item 2 of '1,' is empty"),
        (["sweep", "--dummy-type", "black,,none"], "--dummy-type: item 2 of 'black,,none' is empty"),
        (["sweep", "--mode", "new,"], "--mode: item 2 of 'new,' is empty"),
        (["sweep", "--table", ",x"], "--table: item 1 of ',x' is empty"),
        (["sweep", "--progression", "1,2//1"], "--progression: item 2 of '1,2//1' is empty"),
        (["--chips", "1,,2"], "--chips: item 2 of '1,,2' is empty"),
        (["--max-bets", "1,2,3,4,5,6,"], "--max-bets: item 7 of '1,2,3,4,5,6,' is empty"),
    ]

    # Said in words, whatever the parser's own message.
    WORDS = [
        (["merge"], "merge needs the JSON results to combine: zarn-backtest merge FILE.json [FILE.json ...]"),
        (["--seed"], "--seed needs a value (INT) (zarn-backtest --help lists the options)"),
        (["sweep", "--wait"], "--wait needs a value (INT,...) (zarn-backtest sweep --help lists the options)"),
        (["--seed", "1", "--seed", "2"], "--seed is given more than once (zarn-backtest --help lists the options)"),
    ]

    def test_missing_arguments_in_words(self):
        for args, message in self.WORDS:
            with self.subTest(args=args):
                run = backtest(*args, expect=2)
                self.assertEqual(run.stderr, "zarn-backtest: " + message + "\n")

    def test_help_names_each_option_s_kind(self):
        text = backtest("--help").stdout
        self.assertNotIn("TEXT", text)
        for words in ("--sessions INT=1000", "--base-unit AMOUNT=1", "--progression NUMBER,...=", "--chips AMOUNT,...=",
                      "--json FILE"):
            self.assertIn(words, text)
        self.assertIn("--wait INT,...=0", backtest("sweep", "--help").stdout)

    def test_dummies_that_cannot_be_laid_are_warned_about(self):
        for args, why in [(["--dummy-every", "3"], "--wait 0 has no waiting windows to lay them in"),
                          (["--wait", "2", "--dummy-every", "3"], "--dummy-type none lays none"),
                          (["--wait", "2", "--dummy-type", "black"], "--dummy-every 0 lays none")]:
            with self.subTest(args=args):
                run = backtest("--sessions", "3", *args)
                self.assertEqual(run.stderr.count("warning"), 1, run.stderr)
                self.assertIn("lays no staying dummy: " + why, run.stderr)
        run = backtest("--sessions", "3", "--wait", "2", "--dummy-every", "3", "--dummy-type", "black")
        self.assertEqual(run.stderr, "")

    def test_each_refused_with_its_message(self):
        for args, message in self.CASES:
            with self.subTest(args=args):
                more = [] if "--sessions" in args else ["--sessions", "3"]
                run = backtest(*args, *more, expect=2)
                self.assertEqual(run.stderr, "zarn-backtest: " + message + "\n")
                self.assertEqual(run.stdout, "")

    def test_a_max_loss_beyond_the_balance_runs_with_a_plain_warning(self):
        run = backtest("--sessions", "3", "--balance", "200", "--max-loss", "300")
        self.assertEqual(run.stderr, "zarn-backtest: warning: --max-loss 300 is more than the balance 200: sessions may "
                                     "stake money the player does not have\n")

    def test_help_explains_every_figure(self):
        text = backtest("--help").stdout
        for words in ("profit / loss / even", "median", "per hour",
                      "drawdown", "payout check", "1 run in 10000", "Table Limit: the table's maximum, or a stop before "
                      "a bet that would break the stop-loss", "unreachable step", "least lost by then", "spin cap",
                      "stopped before a bet the stop-loss forbids (the record calls it Table Limit)", "spins played",
                      "net result", "table check"):
            self.assertIn(words, text)
        # The README's glossary is this one, term by term.
        with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
            readme = " ".join(f.read().split())
        terms = text[text.index("What the figures mean:"):].splitlines()[1:]
        for term in (t.strip() for t in terms if t.startswith("  ")):
            with self.subTest(term.split(":")[0]):
                self.assertIn(f"- {term}", readme)

    def test_the_options_both_commands_take_say_the_same_in_both(self):
        from simhost.layout import OPTION_DEFAULTS, OPTION_HELP

        def entries(text):
            """Each option's entry of a help text, by flag: its line and those below up to the next option."""
            out, flag = {}, None
            for line in text.splitlines():
                words = line.split()
                if words and words[0].startswith("--"):
                    flag = words[0].split("=")[0].rstrip(",")
                    out[flag] = ""
                if flag:
                    out[flag] += " " + " ".join(words)
            return out

        ours = entries(backtest("--help").stdout)
        theirs = entries(subprocess.run([sys.executable, "-m", "simhost", "--help"], capture_output=True, text=True,
                                        cwd=SOURCE, env={**os.environ, "COLUMNS": "10000"}).stdout)
        for flag, help in OPTION_HELP.items():
            with self.subTest(flag):
                self.assertIn(help, ours["--" + flag])
                self.assertIn(help, theirs["--" + flag])
                if flag in OPTION_DEFAULTS:
                    self.assertIn(f"={OPTION_DEFAULTS[flag]} ", ours["--" + flag] + " ")
                    self.assertIn(f"(default: {OPTION_DEFAULTS[flag]})", theirs["--" + flag])

    def test_a_long_run_says_so_before_it_goes_on(self):
        run = subprocess.Popen([BACKTEST, "--sessions", "1000000000000", "--threads", "1", "--quiet"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        try:
            line = run.stderr.readline()
        finally:
            run.kill()
            run.wait()
            run.stderr.close()
        self.assertRegex(line, r"^zarn-backtest: this run is expected to take about \d+ h \d\d m \d\d s "
                               r"\(1000000000000 sessions\); Ctrl-C stops it")

    def test_a_long_series_run_says_so_before_it_goes_on(self):
        run = subprocess.Popen([BACKTEST, "--series", "1000", "--sessions", "100000000", "--balance", "1000000",
                                "--threads", "1", "--quiet"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        try:
            line = run.stderr.readline()
        finally:
            run.kill()
            run.wait()
            run.stderr.close()
        self.assertRegex(line, r"^zarn-backtest: this run is expected to take about \d+ h \d\d m \d\d s "
                               r"\(100000000 series\); Ctrl-C stops it")


class MoneyFirst(TempFolder):
    """The summary and the JSON lead with the player's money, figures that agree with the sessions' own
    rows; the record labels come second, explained; unreachable progression steps are named."""

    def test_money_figures_agree_with_the_sessions(self):
        out, rows = self.path("run.json"), self.path("rows.csv")
        run = backtest("--sessions", "400", "--seed", "5", "--json", out, "--csv", rows)
        with open(out) as f:
            text = f.read()
        doc = json.loads(text)
        self.assertEqual(list(doc)[:4], ["program", "format", "units", "money"])
        # One unit for every amount but the options as typed, said in the document.
        self.assertEqual(doc["units"]["amounts"], "cents")
        self.assertEqual(doc["progression_steps"]["steps"][0]["cheapest_bet_cents"], 2600)
        with open(rows) as f:
            sessions = list(csv.DictReader(f))
        nets = sorted(float(r["net"]) for r in sessions)
        m = doc["money"]
        self.assertEqual(m["profit"]["count"], sum(n > 0 for n in nets))
        self.assertEqual(m["loss"]["count"], sum(n < 0 for n in nets))
        self.assertEqual(m["even"]["count"], sum(n == 0 for n in nets))
        self.assertGreater(m["loss"]["count"], 100)  # what the record calls "Table Limit" mostly
        self.assertEqual(m["opening_balance"], 100000)
        self.assertEqual(m["final_balance"]["median"], round(100 * nets[(len(nets) + 1) // 2 - 1]) + 100000)
        total = sum(nets) * 100
        self.assertAlmostEqual(m["per_session"], total / 400, places=6)
        self.assertAlmostEqual(m["per_100_spins"], 100 * total / doc["spins"], places=6)
        self.assertAlmostEqual(m["per_unit_staked"], total / doc["staked"], places=12)

        sys.path.insert(0, SOURCE)
        from simhost.table import Timing
        t = Timing()
        self.assertEqual(m["seconds_per_spin"], t.bet_seconds + t.spin_seconds)
        self.assertAlmostEqual(m["per_hour"], 3600 * total / (doc["spins"] * m["seconds_per_spin"]), places=6)

        lines = run.stdout.splitlines()
        self.assertTrue(lines[1].startswith("Settings: new mode, base unit 1, balance 1000, goal 100, max loss 300, "
                                            "progression 1.0,2.0,3.0,4.0, wait 0"), lines[1])
        self.assertTrue(lines[2].startswith("The player's money (in EUR"), lines[2])
        self.assertIn("sessions ending with a profit", lines[3])
        self.assertIn("per hour at a live table (40 s a spin)", run.stdout)
        limit = next(line for line in lines if line.lstrip().startswith("Table Limit"))
        self.assertIn("the table's maximum, or a stop before a bet that would break the stop-loss", limit)
        # The exits are named apart from the record's labels: its "Table Limit" is mostly the stop-loss's stop.
        exits = next(line for line in lines if line.startswith("Exits"))
        self.assertNotIn("table limit", exits.lower())
        self.assertIn(f"stopped before a bet the stop-loss forbids {doc['exits']['stop-loss before a bet']};", exits)
        self.assertLess(doc["outcomes"]["Table Limit"]["mean_net"], 0)
        self.assertEqual(doc["outcomes"]["Table Limit"]["losing"], doc["outcomes"]["Table Limit"]["count"])

    def test_the_fan_ends_on_the_final_balances(self):
        out = self.path("run.json")
        backtest("--sessions", "400", "--seed", "7", "--json", out)
        with open(out) as f:
            doc = json.load(f)
        sample = doc["balance_sample"]
        self.assertEqual((sample["sessions"], sample["all_sessions"]), (400, True))
        # The fan counts the table's results, which run a little past the spins a session read.
        self.assertGreaterEqual(sample["spins"][-1], doc["spins_per_session"]["most"])
        self.assertEqual(sample["bands"]["50"][-1], doc["money"]["final_balance"]["median"])
        for q in ("5", "25", "75", "95"):
            self.assertEqual(sample["bands"][q][-1], doc["money"]["opening_balance"] + doc["net"]["quantiles"][q], q)

    def test_unreachable_steps_are_named_and_change_nothing(self):
        # At goal 100 and max loss 300, the bets of four losses in a row (26 + 26 + 52 + 156 + 624) already
        # cost more than 400: step 5 is never read. Step 4 is read, and at goal 200 it changes sessions.
        out = self.path("sweep.json")
        backtest("sweep", "--sessions", "300", "--progression", "1,2,3,4,5/1,2,3,4,99/1,2,3,4", "--json", out)
        with open(out) as f:
            rows = json.load(f)["rows"]
        # A flat stake comes first, so that the progression's effect shows beside it.
        self.assertEqual([r["combination"]["progression"] for r in rows],
                         [[1.0], [1, 2, 3, 4, 5], [1, 2, 3, 4, 99], [1, 2, 3, 4]])
        self.assertEqual([r["progression_steps"]["unreachable"] for r in rows], [[], [5], [5], []])
        counts = [dict(r["counts"]) for r in rows]
        self.assertEqual(counts[1], counts[2])
        self.assertEqual(counts[1], counts[3])
        self.assertNotEqual(counts[0], counts[1])
        run = backtest("--sessions", "3", "--progression", "1,2,3,4,5")
        self.assertIn("Step(s) 5 are never read: the losses in a row before them cost more than the goal of 100 plus "
                      "the max loss of 300, so removing them changes nothing.", run.stdout)
        # Which step each count of losses reads: the first loss keeps the base stake (step 1 is x1).
        self.assertIn("Progression (stake per number by losses in a row): 0 losses 1.00 (the base unit); 1 loss 1.00 "
                      "(step 1, x1.00); 2 losses 2.00 (step 2, x2.00); 3 losses 6.00 (step 3, x3.00); 4 losses 24.00 "
                      "(step 4, x4.00); 5 losses 120.00 (step 5, x5.00); after the last step the stake stays.", run.stdout)
        # A step whose removal changes sessions is never called unreachable.
        with_step, without = self.path("with.csv"), self.path("without.csv")
        run = backtest("--sessions", "300", "--goal", "200", "--progression", "1,2,3,4", "--csv", with_step)
        backtest("--sessions", "300", "--goal", "200", "--progression", "1,2,3", "--csv", without)
        self.assertIn("Every step can be read.", run.stdout)
        with open(with_step) as a, open(without) as b:
            self.assertNotEqual(a.read(), b.read())


class OneHeadOneVocabulary(TempFolder):
    """Every document opens alike, and every summary names the record's labels and the exits apart."""

    RECORD = ["Won", "Lost", "Tied", "Table Limit", "Spin Cap"]

    def test_every_kind_of_document_and_page_has_the_same_head(self):
        kinds = {
            "run": ["--sessions", "40"],
            "sweep": ["sweep", "--base-unit", "1,2", "--sessions", "20"],
            "series": ["--series", "3", "--sessions", "20"],
            "exact": ["exact", "--balance", "100", "--goal", "20", "--max-loss", "50"],
            "exact series": ["exact", "--series", "3", "--balance", "100", "--goal", "20", "--max-loss", "50"],
            "advice": ["advise", "--base-units", "1,2", "--balance", "100", "--goal", "10", "--max-loss", "30"],
        }
        kinds["merge"] = ["merge", self.path("run.json")]
        heads, frames = {}, {}
        for name, args in kinds.items():
            out, page = self.path(name.replace(" ", "-") + ".json"), self.path(name.replace(" ", "-") + ".html")
            backtest(*args, "--quiet", "--json", out, "--html", page)
            with open(out) as f:
                doc = json.load(f)
            heads[name] = {k: doc.get(k) for k in ("program", "format", "units")}
            with open(page) as f:
                html = f.read()
            # One frame: the same head and style up to the title, a footer closing the page.
            frames[name] = (html[:html.index("<title>")], html[html.index("</title>"):html.index("<h1>")],
                            html[html.rindex("</footer>"):])
        for name in kinds:
            with self.subTest(name):
                self.assertEqual(heads[name], heads["run"])
                self.assertEqual(frames[name], frames["run"])
        self.assertEqual(heads["run"]["units"]["amounts"], "cents")
        self.assertEqual(frames["run"][2], "</footer>\n</body>\n</html>\n")

    def test_the_exits_never_take_a_record_label(self):
        for name, args in [("run", ["--sessions", "300"]), ("exact", ["exact"])]:
            with self.subTest(name):
                out = self.path(name + ".json")
                lines = backtest(*args, "--quiet", "--json", out).stdout.splitlines()
                with open(out) as f:
                    doc = json.load(f)
                exits = next(line for line in lines if line.startswith("Exits"))
                # The cap cuts a session under both names; every other label names a group of exits.
                for label in self.RECORD[:-1]:
                    self.assertNotIn(label.lower(), exits.lower())
                stop = doc["exits"]["stop-loss before a bet"]
                shown = f"{100 * stop['probability']:.4f} %" if name == "exact" else str(stop)
                self.assertIn(f"stopped before a bet the stop-loss forbids {shown};", exits)
                # Each label the record shows says what it holds.
                limit = next(line for line in lines if line.lstrip().startswith("Table Limit"))
                self.assertIn("or a stop before a bet that would break the stop-loss", limit)


class SpinCapsShown(TempFolder):
    """Sessions the spin cap cut are never hidden: a share per sweep row, a warning beside figures that
    describe cut sessions, and the sweep's header names its sessions and shared settings."""

    def test_run_and_sweep_say_so(self):
        run = backtest("--sessions", "50", "--max-spins", "20")
        self.assertRegex(run.stdout.splitlines()[2], r"^Warning: \d+\.\d % of the sessions were cut by the spin cap "
                                                      r"\(--max-spins 20\) before they ended: these figures describe cut sessions$")
        self.assertNotIn("Warning", backtest("--sessions", "50").stdout)
        page = self.path("sweep.html")
        run = backtest("sweep", "--sessions", "50", "--max-spins", "60", "--wait", "0,4", "--html", page)
        lines = run.stdout.splitlines()
        self.assertEqual(lines[0], "zarn-backtest sweep: 2 combinations of 50 sessions each")
        self.assertTrue(lines[1].startswith("Settings all rows share: balance 1000; base unit 1; "), lines[1])
        self.assertIn("max spins 60", lines[1])
        self.assertIn("mode new", lines[1])
        self.assertRegex(lines[2], r"^  wait 0: .*, spin cap \d+\.\d %")
        self.assertRegex(lines[3], r"^  wait 4: .*, spin cap \d+\.\d %; WARNING: \d+\.\d % of the sessions were cut")
        with open(page) as f:
            html = f.read()
        self.assertIn("<th>spin cap</th>", html)
        self.assertIn('data-key="rows.1.outcomes.Spin Cap.share"', html)
        self.assertIn("warning: ", html)
        self.assertNotIn("intersection", html.split("<h2>What the figures mean")[0])


class PayoutCheckOnTheCommandLine(TempFolder):
    """The summary names the false-alarm rate; a table paying 34:1 raises the alarm."""

    def test_alarm_on_a_wrong_table_only(self):
        fair = backtest("--sessions", "200", "--json", self.path("fair.json")).stdout
        self.assertIn("Payout check: no sign of a wrong payout", fair)
        self.assertIn("at most 1 run in 10000", fair)
        wrong = backtest("--sessions", "2000", "--test-straight-pays", "34", "--json", self.path("wrong.json")).stdout
        self.assertIn("Payout check: ALARM, the table pays less than a fair wheel", wrong)
        with open(self.path("wrong.json")) as f:
            doc = json.load(f)
        self.assertTrue(doc["payout_check"]["suspect"])
        self.assertEqual(doc["config"]["test_straight_pays"], 34)


class Series(TempFolder):
    """--series N chains sessions on one bankroll: each opens with what the one before left, exactly as
    plain runs of those sessions would; the result is the same for any threads and shards."""

    def test_each_session_opens_with_what_the_last_left(self):
        balance = "1000"
        for k in (1, 2, 3):
            rows = self.path(f"rows{k}.csv")
            backtest("--sessions", "3", "--shard", f"{k}/3", "--balance", balance, "--csv", rows)
            with open(rows) as f:
                (row,) = list(csv.DictReader(f))
            balance = row["table_balance"]
        out = self.path("series.json")
        run = backtest("--series", "3", "--sessions", "1", "--json", out)
        with open(out) as f:
            doc = json.load(f)
        self.assertGreaterEqual(float(balance), 300)  # no session of these three ran out of funds
        self.assertEqual(doc["series_counts"]["bankroll"], [[round(float(balance) * 100), 1]])
        self.assertEqual(doc["series"]["ruined"]["count"], 0)
        self.assertEqual(doc["sessions"], 3)
        self.assertIn("The bankroll over 3 sessions in a row", run.stdout)

    def test_a_bankroll_that_cannot_fund_a_session_ends_the_series(self):
        out = self.path("ruin.json")
        backtest("--series", "50", "--sessions", "40", "--balance", "400", "--max-loss", "300", "--json", out)
        with open(out) as f:
            doc = json.load(f)
        s = doc["series"]
        self.assertGreater(s["ruined"]["count"], 0)
        self.assertLess(s["sessions_played"]["mean"], 50)
        ruined_bankrolls = [v for v, c in doc["series_counts"]["bankroll"] if v < 30000]
        self.assertEqual(sum(c for v, c in doc["series_counts"]["bankroll"] if v < 30000), s["ruined"]["count"])
        self.assertTrue(all(v >= 0 for v in ruined_bankrolls))
        self.assertEqual(doc["sessions"], s["sessions_played"]["total"])

    def test_the_plan_plays_every_series_as_the_general_engine_does(self):
        """One plan moved to each session's opening balance, against each session alone on the general
        engine: whole, odd-cent and fractional balances, ruin, waiting with dummies, the old mode at a
        French table."""
        # (options, whether the plan carries every session)
        cases = [
            (["--series", "20", "--sessions", "60", "--seed", "1"], True),
            (["--series", "50", "--sessions", "30", "--balance", "400", "--max-loss", "300"], True),
            (["--series", "10", "--sessions", "40", "--balance", "1000.37", "--wait", "2", "--dummy-every", "3",
              "--dummy-type", "six_ds", "--seed", "5"], True),
            (["--series", "10", "--sessions", "40", "--intersection", "--base-unit", "0.3", "--goal", "50.55",
              "--max-loss", "120.1", "--table", "French Roulette", "--seed", "9"], True),
            # Just below the largest balance a plan carries: bankrolls that grow past it play on the general
            # engine, the rest on the plan.
            (["--series", "30", "--sessions", "20", "--balance", "29320309414"], False),
        ]
        for options, carried in cases:
            with self.subTest(options=options):
                docs = {}
                for engine, line in (("general", "Engine: general (asked for)"), ("fast", "Engine: compiled plan")):
                    out = self.path(engine + ".json")
                    run = backtest(*options, "--engine", engine, "--threads", "2", "--json", out)
                    self.assertIn(line, run.stdout)
                    with open(out) as f:
                        docs[engine] = json.load(f)
                engine = docs["fast"]["timing"]["engine"]
                self.assertEqual(engine["name"], "plan")
                self.assertEqual(engine["sessions_on_general"] == 0, carried)
                self.assertEqual(without_timing(docs["fast"]), without_timing(docs["general"]))

    def test_threads_and_shards(self):
        options = ["--series", "7", "--sessions", "61", "--seed", "4"]
        whole = self.path("whole.json")
        backtest(*options, "--threads", "1", "--json", whole)
        parts = [self.path(f"part{k}.json") for k in (1, 2)]
        for k, part in enumerate(parts, 1):
            backtest(*options, "--threads", "2", "--shard", f"{k}/2", "--json", part)
        merged = self.path("merged.json")
        backtest("merge", parts[1], parts[0], "--json", merged)
        with open(whole) as f, open(merged) as g:
            self.assertEqual(without_timing(json.load(g)), without_timing(json.load(f)))
        run = backtest("merge", parts[0], parts[0], expect=2)
        self.assertEqual(len(run.stderr.splitlines()), 1)

class ExactSeries(TempFolder):
    """exact --series N: the bankroll's odds over N sessions from each session's exact net result,
    against a Monte Carlo series of the same settings within its 99.9 % intervals, and the inverse
    answers checked by solving at them and one step beside them."""

    Z = 3.2905  # 99.9 %, two-sided

    def exact(self, *options):
        out = self.path("exact.json")
        backtest("exact", *options, "--json", out)
        with open(out) as f:
            return json.load(f)

    def within(self, p, k, n, what):
        """p, an exact probability, against k of n series (Wilson's interval at 99.9 %)."""
        z, share = self.Z, k / n
        centre = (share + z * z / (2 * n)) / (1 + z * z / n)
        half = z * math.sqrt(share * (1 - share) / n + z * z / (4 * n * n)) / (1 + z * z / n)
        self.assertLessEqual(abs(p - centre), half, f"{what}: exact {p}, Monte Carlo {k} of {n}")

    def test_against_a_monte_carlo_series(self):
        # Whole units; a balance in odd cents; odd cents everywhere in the old mode, where the float tests
        # on the balance round differently at different openings, so the plans are not all shifts of one.
        for options in (["--series", "12"], ["--series", "10", "--balance", "500.5", "--goal", "50", "--max-loss", "150"],
                        ["--series", "10", "--balance", "300.37", "--goal", "50.55", "--max-loss", "120.1", "--base-unit",
                         "0.3", "--intersection"]):
            with self.subTest(options=options):
                exact = self.exact(*options)["series"]
                out = self.path("mc.json")
                backtest(*options, "--sessions", "6000", "--seed", "11", "--json", out)
                with open(out) as f:
                    mc = json.load(f)
                n = mc["series"]["series"]
                played = {v: c for v, c in mc["series_counts"]["played"]}
                length = exact["length"]
                # A series ends early only when ruined: ruined within k sessions is playing fewer than k.
                for k, p in exact["ruin_curve"]:
                    self.within(p, sum(c for v, c in played.items() if v < k), n, f"ruined within {k}")
                self.within(exact["ruined"], mc["series"]["ruined"]["count"], n, "ruined")
                self.within(exact["ahead"], mc["series"]["ahead"]["count"], n, "ahead")
                self.assertEqual(len(exact["ruin_curve"]), length)
                bankroll = mc["series_counts"]["bankroll"]
                mean = sum(v * c for v, c in bankroll) / n
                sd = math.sqrt(sum(c * (v - mean) ** 2 for v, c in bankroll) / (n - 1))
                self.assertLessEqual(abs(exact["bankroll"]["mean"] - mean), self.Z * sd / math.sqrt(n))
                self.assertAlmostEqual(sum(p for _, p in exact["bankroll"]["distribution"]), 1.0, places=8)
                if "--intersection" in options:
                    self.assertGreater(exact["solve"]["sessions_solved"], 1)

    def test_the_smallest_bankroll_for_a_ruin_risk(self):
        doc = self.exact("--series", "10", "--target-ruin", "10")
        t = doc["target"]
        self.assertEqual(t["beside"], t["at"] - t["step"])
        for balance, holds in ((t["at"], True), (t["beside"], False)):
            ruined = self.exact("--series", "10", "--balance", f"{balance / 100:.2f}")["series"]["ruined"]
            self.assertEqual(ruined <= 0.10, holds, (balance, ruined))
        self.assertEqual(doc["series"]["opening_balance"], t["at"])

    def test_the_largest_base_unit_for_a_chance_of_the_goal(self):
        doc = self.exact("--target-goal", "55", "--base-unit", "2")
        t = doc["target"]
        self.assertEqual(t["beside"], t["at"] + t["step"])
        for unit, holds in ((t["at"], True), (t["beside"], False)):
            won = self.exact("--base-unit", f"{unit / 100:.2f}")["outcomes"]["Won"]["probability"]
            self.assertEqual(won >= 0.55, holds, (unit, won))

    def test_refused(self):
        for args, words in ((["--target-ruin", "5"], "--target-ruin: asks for the bankroll of a series; give --series N too"),
                            (["--series", "3", "--target-ruin", "100"], "--target-ruin: '100' is not a percentage from 0 to below 100"),
                            (["--series", "3", "--target-goal", "50"], "--target-goal: asks about one session; not with --series")):
            with self.subTest(args=args):
                run = backtest("exact", *args, expect=2)
                self.assertEqual(run.stderr, "zarn-backtest: " + words + "\n")


class PageInABrowser(TempFolder):
    """The pages draw their charts in headless Chromium."""

    def screenshot(self, page):
        browser = zarn_test_support.chromium()
        if browser is None:
            self.skipTest(f"no Chromium at {zarn_test_support.CHROMIUM!r}: run tools/setup-browser.sh")
        _, _, rows = zarn_test_support.screenshot(browser, page, page + ".png", 1000, 1400)
        return [p for row in rows for p in row]

    def count(self, pixels, hex_colour):
        want = zarn_test_support.rgb(hex_colour)
        return sum(all(abs(a - b) <= 30 for a, b in zip(p, want)) for p in pixels)

    def test_single_run_and_sweep_pages(self):
        run_page, sweep_page = self.path("run.html"), self.path("sweep.html")
        backtest("--sessions", "300", "--html", run_page)
        backtest("sweep", "--sessions", "100", "--wait", "0,2", "--mode", "both", "--html", sweep_page)
        for page, colours in ((run_page, ("#2e7d32", "#1565c0", "#ef6c00")), (sweep_page, ("#2e7d32", "#c62828"))):
            with open(page) as f:
                text = f.read()
            self.assertNotIn("<script", text)
            self.assertNotIn("http://", text.replace('xmlns="http://www.w3.org/2000/svg"', ""))
            pixels = self.screenshot(page)
            for colour in colours:
                with self.subTest(page=os.path.basename(page), colour=colour):
                    self.assertGreater(self.count(pixels, colour), 300)

    def test_exact_page_draws_its_distribution_and_goal_curve(self):
        page = self.path("exact.html")
        backtest("exact", "--balance", "100", "--goal", "20", "--max-loss", "50", "--quiet", "--html", page)
        with open(page) as f:
            text = f.read()
        self.assertNotIn("<script", text)
        self.assertEqual(text.count("<svg"), 2)
        self.assertIn("net result per session (EUR)", text)
        self.assertGreater(self.count(self.screenshot(page), "#1565c0"), 300)

    def test_exact_series_page_draws_its_ruin_curve_and_bankroll(self):
        page = self.path("exact-series.html")
        backtest("exact", "--series", "8", "--balance", "100", "--goal", "20", "--max-loss", "50", "--html", page)
        with open(page) as f:
            text = f.read()
        self.assertNotIn("<script", text)
        self.assertEqual(text.count("<svg"), 2)
        self.assertIn("Probability of ruin within k sessions", text)
        pixels = self.screenshot(page)
        for colour in ("#c62828", "#1565c0"):
            with self.subTest(colour=colour):
                self.assertGreater(self.count(pixels, colour), 300)


if __name__ == "__main__":
    unittest.main()
