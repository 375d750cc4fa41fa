"""zarn-backtest merge against hostile shards: every count must agree with the sessions it claims, no
session counts twice, deep nesting is refused before parsing, a missing shard is named, and all of it
ends with one line and exit status 2."""

import copy
import json
import os
import tempfile
import unittest

from backtest_support import backtest, load, without_timing

RUN = ["--sessions", "60", "--seed", "5", "--quiet"]
INT64_MAX = 2**63 - 1


class Merge(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls._tmp = tempfile.TemporaryDirectory()
        cls.tmp = cls._tmp.name
        cls.whole = os.path.join(cls.tmp, "whole.json")
        backtest(*RUN, "--json", cls.whole)
        cls.shards = []
        for k in (1, 2, 3):
            path = os.path.join(cls.tmp, f"shard{k}.json")
            backtest(*RUN, "--shard", f"{k}/3", "--json", path)
            cls.shards.append(path)

    @classmethod
    def tearDownClass(cls):
        cls._tmp.cleanup()

    def path(self, name):
        return os.path.join(self.tmp, name)

    def write(self, name, doc_or_text):
        path = self.path(name)
        with open(path, "w") as f:
            f.write(doc_or_text if isinstance(doc_or_text, str) else json.dumps(doc_or_text))
        return path

    def refused(self, *files, words):
        run = backtest("merge", *files, "--json", self.path("out.json"), expect=2)
        lines = run.stderr.splitlines()
        self.assertEqual(len(lines), 1, run.stderr)
        self.assertTrue(lines[0].startswith("zarn-backtest: "), lines[0])
        self.assertIn(words, lines[0])
        self.assertEqual(run.stdout, "")
        return lines[0]

    def test_a_shard_made_to_lie_is_refused(self):
        def mutate(f):
            def apply(doc):
                f(doc)
                return doc
            return apply

        def counts(key, value):
            return mutate(lambda d: d["counts"].__setitem__(key, value))

        good = load(self.shards[1])

        def bump(key, by=1):
            return mutate(lambda d: d["counts"].__setitem__(key, d["counts"][key] + by))

        def first_bin(key, by):
            return mutate(lambda d: d["counts"][key][0].__setitem__(1, d["counts"][key][0][1] + by))

        cases = [
            # what the shard in the middle was made to say, words of the refusal
            ("a copy with its ranges emptied", counts("ranges", []), "but the ranges cover 0"),
            ("more sessions than its ranges", bump("sessions"), "but the ranges cover"),
            ("an outcome more", mutate(lambda d: d["counts"]["outcomes"].__setitem__("Won", d["counts"]["outcomes"]["Won"] + 1)),
             "outcome counts add up"),
            ("an exit more", mutate(lambda d: d["counts"]["exits"].__setitem__("goal", d["counts"]["exits"]["goal"] + 1)),
             "exit counts add up"),
            ("a negative count", mutate(lambda d: d["counts"]["outcomes"].__setitem__("Lost", -1)), "negative"),
            ("a net result bin off by one", first_bin("net", 1), "net result counts add up"),
            ("a drawdown bin off by one", first_bin("drawdown", 2), "drawdown counts add up"),
            ("a bin of no sessions", mutate(lambda d: d["counts"]["net"].append([10**15, 0])), "bin of no sessions"),
            ("bins out of order", mutate(lambda d: d["counts"]["losing_run"].reverse()), "ascending"),
            ("spins that are not the histogram's", bump("spins"), "'spins' is"),
            ("a net sum that is not the histogram's", counts("net_sum", "1"), "'net_sum' is"),
            ("net squares that are not the histogram's", counts("net_squares", "7"), "'net_squares' is"),
            ("a float count", counts("spins", 1234.0), "not a whole number"),
            ("a fractional count", counts("sessions", 20.5), "not a whole number"),
            ("a count that is a bool", counts("sessions", True), "not a whole number"),
            ("a count beyond 64 bits", counts("staked", 2**64 - 1), "beyond 64 bits"),
            ("a sum that is no number", counts("staked_squares", "12x"), "'staked_squares'"),
            ("a range beyond the run", counts("ranges", [[20, 61]]), "not within the run's 60 sessions"),
            ("overlapping ranges of its own", counts("ranges", [[20, 30], [25, 40]]), "twice"),
            ("more differing sessions than sessions", counts("sessions_differing", 1000), "more sessions differ"),
            ("a difference without a differing session", counts("difference_total", 5), "does not go with"),
            ("another shard than its sessions", mutate(lambda d: d.__setitem__("shard", {"k": 1, "n": 3})),
             "says it is shard 1/3"),
            ("a shard outside its split", mutate(lambda d: d.__setitem__("shard", {"k": 4, "n": 3})), "is no shard"),
            ("no config", mutate(lambda d: d.pop("config")), "'config' is missing"),
            ("no counts", mutate(lambda d: d.pop("counts")), "'counts' is missing"),
            ("no outcomes in the counts", mutate(lambda d: d["counts"].pop("outcomes")), "'outcomes' is missing"),
            ("counts that are a list", counts("ranges", "all"), "'ranges' is not a list"),
            ("a format in quotes", mutate(lambda d: d.__setitem__("format", "1")), "not a zarn-backtest result"),
            ("another version's format", mutate(lambda d: d.__setitem__("format", d["format"] + 1)),
             f"a zarn-backtest result of format {good['format'] + 1}; this zarn-backtest reads format {good['format']} only"),
            ("another seed", mutate(lambda d: d["config"].__setitem__("seed", 6)), "seed is 5 in"),
            ("another table", mutate(lambda d: d["config"].__setitem__("table", "French Roulette Gold")),
             "table is \"Simulated Roulette\" in"),
            ("a setting more", mutate(lambda d: d["config"].__setitem__("colour", "red")), "colour is nothing in"),
        ]
        for name, change, words in cases:
            with self.subTest(name):
                forged = self.write("forged.json", change(copy.deepcopy(good)))
                self.refused(self.shards[0], forged, self.shards[2], words=words)

    def test_sums_that_would_wrap_are_refused(self):
        # Each shard alone is in range; their sum is not.
        one, two = load(self.shards[0]), load(self.shards[1])
        for doc in (one, two):
            doc["counts"]["staked"] = INT64_MAX - 5
        self.refused(self.write("a.json", one), self.write("b.json", two), self.shards[2],
                     words="amounts staked add up beyond what 64 bits hold")

    def test_nesting_is_bounded_before_parsing(self):
        deep = "[" * 1000000 + "]" * 1000000
        good = json.dumps(load(self.shards[1]))
        for where in ("config", "timing"):
            with self.subTest(where):
                text = good.replace(f'"{where}": ', f'"{where}": {deep}, "was": ', 1)
                self.refused(self.shards[0], self.write("deep.json", text), words="nests deeper than 64 levels")
        # Brackets inside a text do not count.
        doc = load(self.shards[1])
        doc["timing"] = {"note": "[" * 100}
        out = self.path("merged.json")
        backtest("merge", self.shards[0], self.write("brackets.json", doc), self.shards[2], "--json", out)
        self.assertEqual(without_timing(load(out)), without_timing(load(self.whole)))

    def test_the_same_sessions_never_count_twice(self):
        self.refused(self.shards[0], self.shards[1], self.shards[2], self.shards[1], words="twice")
        # Nor through a merged file that already holds them.
        merged = self.path("first-two.json")
        backtest("merge", self.shards[0], self.shards[1], "--allow-partial", "--json", merged)
        self.refused(merged, self.shards[1], self.shards[2], words="twice")

    def test_missing_shards_are_named_and_refused_unless_allowed(self):
        line = self.refused(self.shards[0], self.shards[2], words="shard 2/3 (sessions 20 to 39)")
        self.assertIn("--allow-partial", line)
        self.refused(self.shards[1], words="shard 1/3 (sessions 0 to 19), shard 3/3 (sessions 40 to 59)")
        # An empty shard of an absurd split: the missing are named by their sessions, at once.
        empty = self.path("empty.json")
        backtest(*RUN, "--shard", "1/100", "--json", empty)
        doc = load(empty)
        doc["shard"]["n"] = INT64_MAX
        self.refused(self.write("absurd.json", doc), words="the results lack sessions 0 to 59;")

        partial = self.path("partial.json")
        run = backtest("merge", self.shards[0], self.shards[2], "--allow-partial", "--quiet", "--json", partial)
        self.assertIn("Partial: 40 of 60 sessions; the results lack shard 2/3 (sessions 20 to 39)", run.stdout)
        doc = load(partial)
        self.assertIs(doc["partial"], True)
        self.assertEqual(doc["sessions"], 40)
        self.assertNotIn("shard", doc)

        # The missing shard merged in later completes exactly the whole run.
        whole = self.path("completed.json")
        run = backtest("merge", partial, self.shards[1], "--json", whole)
        self.assertNotIn("Partial", run.stdout)
        self.assertEqual(without_timing(load(whole)), without_timing(load(self.whole)))

    def test_sweep_rows_are_checked_one_by_one(self):
        sweep = ["sweep", "--base-unit", "1,2", *RUN]
        parts = []
        for k in (1, 2):
            parts.append(self.path(f"sweep{k}.json"))
            backtest(*sweep, "--shard", f"{k}/2", "--json", parts[-1])
        self.refused(parts[0], words="shard 2/2 (sessions 30 to 59)")
        forged = load(parts[1])
        forged["rows"][1]["counts"]["outcomes"]["Won"] += 1
        self.refused(parts[0], self.write("sforged.json", forged), words="row 2: the outcome counts add up")
        forged = load(parts[1])
        forged["rows"][0]["config"]["goal"] = 5
        self.refused(parts[0], self.write("sgoal.json", forged), words="goal is 100 in")
        self.refused(parts[0], self.shards[1], words="is a single run but")

    def test_series_shards_and_sweep_differences_made_to_lie_are_refused(self):
        series = [*RUN, "--series", "3"]
        parts = []
        for k in (1, 2):
            parts.append(self.path(f"series{k}.json"))
            backtest(*series, "--shard", f"{k}/2", "--json", parts[-1])
        sweep = ["sweep", "--base-unit", "1,2", *RUN]
        rows = []
        for k in (1, 2):
            rows.append(self.path(f"diff{k}.json"))
            backtest(*sweep, "--shard", f"{k}/2", "--json", rows[-1])

        def series_counts(f):
            def apply(doc):
                f(doc["series_counts"])
                return doc
            return apply

        def difference(f):
            def apply(doc):
                f(doc["rows"][1]["difference_to_first"]["counts"])
                return doc
            return apply

        def first_bin(key, by):
            return lambda c: c[key][0].__setitem__(1, c[key][0][1] + by)

        cases = [
            # the part forged, what was changed, words of the refusal
            (parts, "ruined below 0", series_counts(lambda c: c.__setitem__("ruined", -5)), "negative"),
            (parts, "more ruined than series", series_counts(lambda c: c.__setitem__("ruined", c["series"] + 1)),
             "more series were ruined"),
            (parts, "ruined that no series shows", series_counts(lambda c: c.__setitem__("ruined", c["ruined"] + 1)),
             "ended early"),
            (parts, "a bankroll sum not its histogram's",
             series_counts(lambda c: c.__setitem__("bankroll_sum", str(int(c["bankroll_sum"]) + 100))), "'bankroll_sum' is"),
            (parts, "a bankroll bin more", series_counts(first_bin("bankroll", 1)), "bankroll counts add up"),
            (parts, "a played bin more", series_counts(first_bin("played", 1)), "counts of sessions played add up"),
            (parts, "more series than its ranges", series_counts(lambda c: c.__setitem__("series", c["series"] + 1)),
             "but its ranges cover"),
            (parts, "a series longer than the series",
             series_counts(lambda c: c.__setitem__("played", [[4, c["series"]]])), "more than its 3"),
            (parts, "series counts that are a text", series_counts(lambda c: c.__setitem__("played", "x")),
             "'played' is not a list"),
            (rows, "a difference of any sum", difference(lambda c: c.__setitem__("sum", str(int(c["sum"]) + 2))),
             "not the difference of the two rows' net results"),
            (rows, "sessions x100", difference(lambda c: c.__setitem__("sessions", c["sessions"] * 100)),
             "both rows played"),
            (rows, "a negative sum of squares", difference(lambda c: c.__setitem__("squares", "-4")),
             "negative sum of squares"),
            (rows, "squares of the wrong parity",
             difference(lambda c: c.__setitem__("squares", str(int(c["squares"]) + 1))), "no differences of whole cents"),
            (rows, "squares beyond what the rows allow",
             difference(lambda c: c.__setitem__("squares", str(int(c["squares"]) + 2 * 10**15))),
             "rule out"),
            (rows, "squares below what the sum needs", difference(lambda c: c.__setitem__("squares", str(int(c["sum"]) % 2))),
             "rule out"),
        ]
        for files, name, change, words in cases:
            with self.subTest(name):
                forged = self.write("forged.json", change(load(files[1])))
                self.refused(files[0], forged, words=words)
        # Untouched, both merge.
        backtest("merge", *parts, "--json", self.path("series.json"))
        backtest("merge", *rows, "--json", self.path("sweep.json"))

    def test_shards_merged_one_by_one_merge_again(self):
        n = 40
        shards = []
        for k in range(1, n + 1):
            shards.append(self.path(f"of40-{k}.json"))
            backtest(*RUN, "--shard", f"{k}/{n}", "--json", shards[-1])
        merged = self.path("growing.json")
        backtest("merge", shards[0], "--allow-partial", "--json", merged)
        for shard in shards[1:]:
            backtest("merge", merged, shard, "--allow-partial", "--json", merged)
        doc = load(merged)
        self.assertNotIn("partial", doc)
        self.assertEqual(without_timing(doc), without_timing(load(self.whole)))
        # The timings of every run merged, side by side: merging again adds none of its own levels.
        self.assertEqual(len(doc["timing"]["merged_from"]), n)
        self.assertTrue(all("seconds" in t for t in doc["timing"]["merged_from"]))

    def test_every_value_merge_reads_is_checked_for_its_type(self):
        good = load(self.shards[1])
        odd = {"null": None, "bool": True, "text": "abc", "float": 1.5, "negative": -1, "list": [], "object": {}}
        # The counts' own keys are read by the checks of test_a_shard_made_to_lie_is_refused (and the fuzzer).
        places = [("config", k) for k in good["config"]] + [(k,) for k in good if k not in ("program", "format")]
        for place in places:
            for kind, value in odd.items():
                doc = copy.deepcopy(good)
                where = doc
                for key in place[:-1]:
                    where = where[key]
                if where[place[-1]] == value and type(where[place[-1]]) is type(value):
                    continue
                where[place[-1]] = value
                with self.subTest(place=".".join(place), kind=kind):
                    forged = self.write("typed.json", doc)
                    run = backtest("merge", self.shards[0], forged, self.shards[2], "--allow-partial", "--json",
                                   self.path("typed-out.json"), "--html", self.path("typed-out.html"), expect=None)
                    self.assertIn(run.returncode, (0, 2), run.stderr)
                    self.assertNotIn("json.exception", run.stderr)
                    if run.returncode == 2:
                        lines = run.stderr.splitlines()
                        self.assertEqual(len(lines), 1, run.stderr)
                        self.assertIn("typed.json", lines[0])

    def test_a_folder_is_no_shard(self):
        folder = self.path("a-folder.json")
        os.makedirs(folder, exist_ok=True)
        self.refused(self.shards[0], folder, words="a-folder.json is a folder, not a results file")

    def test_the_page_of_a_partial_merge_says_it_is_partial(self):
        cases = [
            ("partial", ["--allow-partial"], [self.shards[0], self.shards[2]], True),
            ("whole", [], self.shards, False),
        ]
        for name, options, files, partial in cases:
            with self.subTest(name):
                page = self.path(f"{name}.html")
                backtest("merge", *files, *options, "--html", page)
                with open(page) as f:
                    text = f.read()
                self.assertEqual("Partial result:" in text, partial)
                self.assertEqual("40 sessions (partial)</h1>" in text, partial)
                if partial:
                    self.assertIn("it covers 40 of the 60 sessions of the run", text)


if __name__ == "__main__":
    unittest.main()
