"""Where the table's results come from: a seeded fair wheel, or a file of results to replay."""

import random
import re

from . import layout

DEFAULT_HISTORY = 10
_HISTORY_LINE = re.compile(r"#\s*history\s*:\s*(\d+)\s*$", re.IGNORECASE)


class FairWheel:
    """Every number equally likely, from its own generator so nothing else disturbs the sequence."""

    def __init__(self, seed):
        self.seed = seed
        self._rng = random.Random(seed)

    def has_next(self):
        return True

    def next(self):
        return self._rng.randrange(37)


class Replay:
    def __init__(self, numbers):
        self.numbers = list(numbers)
        self._at = 0

    def has_next(self):
        return self._at < len(self.numbers)

    def next(self):
        if not self.has_next():
            raise IndexError("the replayed results have run out")
        n = self.numbers[self._at]
        self._at += 1
        return n


def parse_results(text, source="results"):
    """Results, oldest first, separated by blanks, commas or new lines; '#' starts a comment.

    A comment line "# history: N" says how many of the first results the table had already shown
    before the session sat down. Returns (numbers, history or None).
    """
    numbers, history = [], None
    for lineno, line in enumerate(text.splitlines(), 1):
        line = line.strip()
        m = _HISTORY_LINE.match(line)
        if m:
            history = int(m.group(1))
            continue
        body = line.split("#", 1)[0]
        for token in body.replace(",", " ").split():
            try:
                n = int(token)
            except ValueError:
                raise ValueError(f"{source}:{lineno}: {token!r} is not a wheel number") from None
            if n not in layout.NUMBERS:
                raise ValueError(f"{source}:{lineno}: {n} is not a wheel number (0-36)")
            numbers.append(n)
    return numbers, history


def read_results(path):
    with open(path, encoding="utf-8") as f:
        return parse_results(f.read(), str(path))


def format_results(history, spins):
    """The text of a results file that replays this table exactly."""
    lines = [f"# history: {len(history)}", "# the table's history before the session, then one line per spin"]
    lines += [str(n) for n in history]
    lines += [str(n) for n in spins]
    return "\n".join(lines) + "\n"
