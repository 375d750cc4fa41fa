"""Results files, random and mutated from the table of results files both parsers are held to:
simhost's parser and zarn-backtest's agree on every one. A file one refuses the other refuses with the
same message; of a file both take, zarn-backtest shows the same history and replays the same numbers
after it (each result its trace shows is the file's at that spin)."""

import csv
import json
import os
import sys
import unittest

SOURCE = os.environ["ZARN_SOURCE_DIR"]
sys.path.insert(0, os.path.join(SOURCE, "tests", "fuzz"))
sys.path.insert(0, SOURCE)
import fuzzing  # noqa: E402

from backtest_support import TempFolder, backtest, simhost_reading  # noqa: E402

PIECES = [b"0", b"7", b"36", b"37", b"007", b"1_0", b"-1", b"+5", b"1.5", b" ", b"\t", b",", b"\n", b"\r", b"\r\n",
          b"#", b"# history: ", b"# History :", b"99999999999999999999", b"\xc2\xa0", b"\xd9\xa3", b"\xef\xbb\xbf",
          b"\x0b", b"\x0c", b"x", b":", b"\x00", b"\xff", b"\xe2\x80\xa8"]

with open(os.path.join(SOURCE, "tests", "results_files.json")) as f:
    TABLE = json.load(f)


def seed_bytes(entry):
    return bytes.fromhex(entry["hex"]) if "hex" in entry else entry["text"].encode("utf-8")


SEEDS = [seed_bytes(e) for e in TABLE["accepted"] + TABLE["refused"]]


def long_file(rng):
    """A file long enough to be replayed: a history line, then numbers between varied separators."""
    head = rng.choice([b"", b"# history: %d\n" % rng.randrange(0, 12), b"#HISTORY:%d\r" % rng.randrange(0, 12)])
    seps = [b"\n", b" ", b",", b"\t", b"\r\n", b"\r", b" # note\n"]
    return head + b"".join(b"%d" % rng.randrange(37) + rng.choice(seps) for _ in range(rng.randrange(20, 80)))


def make(rng):
    if rng.random() < 0.3:
        return b"".join(rng.choice(PIECES) for _ in range(rng.randrange(1, 16)))
    data = bytearray(long_file(rng) if rng.random() < 0.4 else rng.choice(SEEDS))
    for _ in range(rng.randrange(0, 4)):
        at = rng.randrange(len(data) + 1)
        action = rng.randrange(4)
        if action == 0:
            data[at:at] = rng.choice(PIECES)
        elif action == 1:
            del data[at:at + rng.randrange(1, 4)]
        elif action == 2:
            data[at:at + 1] = bytes([rng.randrange(256)])
        else:
            other = rng.choice(SEEDS)
            data[at:] = other[rng.randrange(len(other) + 1):]
    return bytes(data)


class ResultsFuzz(TempFolder):
    def check(self, data):
        path = os.path.join(self.tmp, "r.txt")
        trace = os.path.join(self.tmp, "trace.csv")
        parsed, refusal = simhost_reading(path, data)
        if os.path.exists(trace):
            os.remove(trace)
        run = backtest("--results", path, "--sessions", "1", "--quiet", "--trace", trace, expect=None,
                       errors="replace")
        lines = run.stderr.rstrip("\n").split("\n")  # not splitlines(): a vertical tab in a message is no line end
        if run.returncode not in (0, 2):
            return f"exit {run.returncode}: {run.stderr[-300:]}"
        if refusal is not None:
            if run.returncode != 2 or run.stderr != f"zarn-backtest: {refusal}\n":
                return f"simhost refuses ({refusal!r}); zarn-backtest: exit {run.returncode}, {run.stderr!r}"
            return None
        if set(parsed.settings) - {"history"}:
            # Settings stand for options, which zarn-backtest checks as it checks the options themselves.
            return None if run.returncode == 0 or len([ln for ln in lines if "warning" not in ln]) == 1 else \
                f"refused without one line: {run.stderr!r}"
        history = 10 if parsed.history is None else parsed.history
        if len(parsed.numbers) < history:
            return None if "do not even cover" in run.stderr else f"a file shorter than its history: {run.stderr!r}"
        if run.stderr == f"zarn-backtest: the results in {path} end before a session's first spin\n":
            # Only a file with no result after its history is no session.
            return None if len(parsed.numbers) == history else f"refused a file of a session: {run.stderr!r}"
        if len(parsed.numbers) == history and run.returncode == 0:
            return "a file of its history alone was played"
        if run.returncode != 0:
            return f"simhost takes it, zarn-backtest refuses: {run.stderr!r}"
        # The trace names each result by the table's count of results dealt after the history.
        with open(trace) as f:
            dealt = [(int(r["spin"]), int(r["result"])) for r in csv.DictReader(f)]
        if not dealt:
            # The strategy reads two results before its first spin: a file cut before then (simhost's
            # --max-spins 1 or 2) replays as a session of no spin.
            if len(parsed.numbers) - history <= 2 and ": 1 sessions, 0 spins" in run.stdout:
                return None
            return "a replayed session traced no result"
        wrong = [(s, n) for s, n in dealt if not 0 < s <= len(parsed.numbers) - history or parsed.numbers[history + s - 1] != n]
        if wrong:
            return f"replayed {wrong[:5]} (spin, result), not the file's numbers after its history of {history}"
        return None

    def test_random_and_mutated_files(self):
        fuzzing.run(self, "results", 300, make, self.check)


if __name__ == "__main__":
    unittest.main()
