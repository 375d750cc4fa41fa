"""zarn-backtest merge on random and mutated shards (runs, sweeps with their differences to the first row,
series with their bankrolls), every value now and then swapped for one of every JSON type, and merged
results merged again: whatever the files hold, the merge ends with a result whose counts hold together,
which merges again to itself, or with one line and exit status 2 that names no library; never a crash,
exit 1 or a hang."""

import copy
import json
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.environ["ZARN_SOURCE_DIR"], "tests", "fuzz"))
import fuzzing  # noqa: E402
from backtest_support import backtest  # noqa: E402

SESSIONS = 60
ODD_VALUES = [-1, 0, 1, 7, 2**31, 2**63 - 1, 2**63, 2**64, -(2**63), 1.5, 3.0, -0.0, 1e308, "12", "-3", "x", "",
              None, True, False, [], {}, [[1, 2]], [[-1, 1]], {"k": 1, "n": 3}, "170141183460469231731687303715884105727"]


# One value of each JSON type, the ones a reader must tell apart.
EVERY_TYPE = [None, True, "abc", 1.5, -1, 2**64, [], {}, [None], {"x": None}]


def nodes(doc, path=()):
    """Every place in the document, as a path of keys and indices."""
    yield path
    if isinstance(doc, dict):
        for k, v in doc.items():
            yield from nodes(v, path + (k,))
    elif isinstance(doc, list):
        for i, v in enumerate(doc):
            yield from nodes(v, path + (i,))


def mutate(doc, rng):
    places = [p for p in nodes(doc) if p]
    path = rng.choice(places)
    parent = doc
    for key in path[:-1]:
        parent = parent[key]
    key, value = path[-1], parent[path[-1]]
    action = rng.randrange(7)
    if action == 0:
        parent[key] = copy.deepcopy(rng.choice(ODD_VALUES))
    elif action == 6:
        parent[key] = copy.deepcopy(rng.choice(EVERY_TYPE))
    elif action == 1:
        del parent[key]
    elif action == 2 and isinstance(value, int) and not isinstance(value, bool):
        parent[key] = value + rng.choice([-2, -1, 1, 2, 2**62, -(2**62)])
    elif action == 3 and isinstance(parent, list):
        parent.insert(key, copy.deepcopy(value))
    elif action == 4:
        parent[key] = [value] if rng.random() < 0.5 else {"x": value}
    else:
        other = rng.choice(places)
        if other[:len(path)] != path and path[:len(other)] != other:
            where = doc
            for k in other[:-1]:
                where = where[k]
            parent[key], where[other[-1]] = copy.deepcopy(where[other[-1]]), copy.deepcopy(value)


class MergeFuzz(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls._tmp = tempfile.TemporaryDirectory()
        cls.tmp = cls._tmp.name
        cls.docs = {}
        for kind, extra in (("run", []), ("sweep", ["sweep", "--base-unit", "1,2"]), ("series", ["--series", "3"])):
            shards = []
            for k in (1, 2, 3):
                path = os.path.join(cls.tmp, f"{kind}{k}.json")
                backtest(*extra, "--sessions", str(SESSIONS), "--seed", "3", "--quiet", "--shard", f"{k}/3", "--json", path)
                with open(path) as f:
                    shards.append(json.load(f))
            cls.docs[kind] = shards

    @classmethod
    def tearDownClass(cls):
        cls._tmp.cleanup()

    def make(self, rng):
        shards = self.docs[rng.choice(["run", "sweep", "series"])]
        picked = [copy.deepcopy(rng.choice(shards)) if rng.random() < 0.1 else copy.deepcopy(s) for s in shards
                  if rng.random() < 0.9]
        picked = picked or [copy.deepcopy(shards[0])]
        rng.shuffle(picked)
        for _ in range(rng.randrange(0, 4)):
            mutate(rng.choice(picked), rng)
        texts = [json.dumps(d) for d in picked]
        if rng.random() < 0.15:  # bytes torn or changed
            i = rng.randrange(len(texts))
            t = texts[i]
            at = rng.randrange(len(t))
            texts[i] = t[:at] if rng.random() < 0.5 else t[:at] + rng.choice("[]{}\",:0-e\\x") + t[at + 1:]
        return texts, rng.random() < 0.5

    def check(self, case):
        texts, partial = case
        files = []
        for i, text in enumerate(texts):
            files.append(os.path.join(self.tmp, f"case{i}.json"))
            with open(files[-1], "w") as f:
                f.write(text)
        out = os.path.join(self.tmp, "merged.json")
        if os.path.exists(out):
            os.remove(out)
        run = backtest("merge", *files, "--json", out, *(["--allow-partial"] if partial else []), expect=None)
        if run.returncode == 2:
            lines = run.stderr.splitlines()
            if len(lines) != 1 or not lines[0].startswith("zarn-backtest: "):
                return f"refused without one line: {run.stderr!r}"
            if "json.exception" in run.stderr:
                return f"refused with the library's words: {run.stderr!r}"
            return None
        if run.returncode != 0:
            return f"exit {run.returncode}: {run.stderr[-500:]}"
        with open(out) as f:
            doc = json.load(f)
        lacking = False
        series = doc.get("series_counts")
        for row in doc.get("rows", [doc]):
            sessions = row["counts"]["sessions"]
            if sum(row["counts"]["outcomes"].values()) != sessions or sum(c for _, c in row["counts"]["net"]) != sessions:
                return f"accepted counts that do not add up to {sessions} sessions"
            # A series run's --sessions counts its series, of 3 sessions at most.
            most = SESSIONS * (3 if series is not None else 1)
            if sessions > most:
                return f"{sessions} sessions of {most}"
            covered = sum(b - a for a, b in row["counts"]["ranges"])
            lacking = lacking or covered < SESSIONS
        if lacking != bool(doc.get("partial")) or (lacking and not partial):
            return f"partial {doc.get('partial')!r} for a result {'lacking' if lacking else 'whole'}"
        if series is not None:
            if not 0 <= series["ruined"] <= series["series"] or sum(c for _, c in series["bankroll"]) != series["series"]:
                return f"accepted series counts that do not hold together: {series!r}"[:500]
        # What a merge writes merges again, to itself.
        again = os.path.join(self.tmp, "again.json")
        run = backtest("merge", out, "--json", again, *(["--allow-partial"] if partial else []), expect=None)
        if run.returncode != 0:
            return f"a merged result does not merge again: exit {run.returncode}, {run.stderr[-300:]!r}"
        with open(again) as f:
            redone = json.load(f)
        redone.pop("timing"), doc.pop("timing")
        if redone != doc:
            return "a merged result merged again is another result"
        return None

    def test_mutated_shards(self):
        fuzzing.run(self, "merge", 300, self.make, self.check)


if __name__ == "__main__":
    unittest.main()
