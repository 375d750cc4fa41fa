"""Where the table's results come from: a seeded fair wheel, or a file of results to replay.

The results file's grammar (zarn-backtest reads it the same way, backtest/engine/wheel.cpp):
- bytes; a UTF-8 byte-order mark at the very start is skipped; LF, CRLF and a lone CR all end a line;
- '#' starts a comment that runs to the line's end;
- a line that starts with '#' (after blanks) and reads "# KEY: VALUE", KEY one of SETTINGS in any case,
  is a setting of the session that wrote the file; each KEY at most once; "# history: N" takes ASCII
  digits only (leading zeros allowed), at most MAX_HISTORY;
- elsewhere the results, oldest first: ASCII digits only (no underscore, no other script's digits),
  0 to 36, separated by spaces, tabs and commas; a '-' before digits is a number out of range, any
  other byte makes the token one that is no wheel number.
"""

import random

from . import layout
from .layout import DEFAULT_HISTORY, MAX_HISTORY, RESULTS_SETTINGS as SETTINGS

_BLANKS = b" \t"
_SEPARATORS = b" \t,"
_DIGITS = b"0123456789"
_BOM = b"\xef\xbb\xbf"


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


class ResultsFile:
    """What a results file says: the numbers oldest first, the history if it names one, its settings."""

    def __init__(self, numbers, history, settings):
        self.numbers, self.history, self.settings = numbers, history, settings


def shown(token):
    """A token as a message shows it: printable ASCII as it is, every other byte as \\xNN, cut at 20."""
    cut = token[:20]
    text = "".join(chr(b) if 0x20 <= b < 0x7f and b != 0x5c else f"\\x{b:02x}" for b in cut)
    return text + ("..." if len(token) > 20 else "")


def _lines(data):
    at, n = 0, len(data)
    while at < n:
        end = at
        while end < n and data[end] not in b"\r\n":
            end += 1
        yield data[at:end]
        at = end + 2 if data[end:end + 2] == b"\r\n" else end + 1


def _strip(b):
    return b.strip(_BLANKS)


def _setting(line):
    """(key, value) when the line is a "# KEY: VALUE" setting, else None."""
    rest = _strip(line)
    if not rest.startswith(b"#"):
        return None
    key, colon, value = rest[1:].partition(b":")
    key = _strip(key).lower()
    if not colon or key.decode("latin-1") not in SETTINGS:
        return None
    return key.decode("ascii"), _strip(value)


def _count(digits):
    """The value of ASCII digits without leading zeros, as text (never overflows)."""
    return digits.lstrip(b"0").decode("ascii") or "0"


def parse_results_file(data, source="results"):
    """The results file's bytes (or text) read by the grammar above; ValueError names the line."""
    if isinstance(data, str):
        try:
            data = data.encode("utf-8", "surrogateescape")
        except UnicodeEncodeError:
            data = data.encode("utf-8", "backslashreplace")
    if data.startswith(_BOM):
        data = data[len(_BOM):]
    numbers, history, settings = [], None, {}
    for lineno, line in enumerate(_lines(data), 1):
        where = f"{source}:{lineno}: "
        found = _setting(line)
        if found is not None:
            key, value = found
            if key in settings:
                raise ValueError(f"{where}the setting {key} is given twice")
            if key == "history":
                if not value or value.strip(_DIGITS):
                    raise ValueError(f"{where}history '{shown(value)}' is not a whole number of results")
                count = _count(value)
                if len(count) > len(str(MAX_HISTORY)) or int(count) > MAX_HISTORY:
                    raise ValueError(f"{where}history {shown(count.encode())} is more than {MAX_HISTORY}")
                history = int(count)
            try:
                settings[key] = value.decode("utf-8")
            except UnicodeDecodeError:
                raise ValueError(f"{where}the setting {key} is not UTF-8 text: '{shown(value)}'") from None
            continue
        body = line.split(b"#", 1)[0]
        for token in body.replace(b",", b" ").replace(b"\t", b" ").split(b" "):
            if not token:
                continue
            sign = b"-" if token[:1] == b"-" and len(token) > 1 else b""
            if token[len(sign):].strip(_DIGITS):
                raise ValueError(f"{where}'{shown(token)}' is not a wheel number")
            value = _count(token[len(sign):])
            if sign or len(value) > 2 or int(value) not in layout.NUMBERS:
                raise ValueError(f"{where}{shown(sign + value.encode())} is not a wheel number (0-36)")
            numbers.append(int(value))
    return ResultsFile(numbers, history, settings)


def parse_results(text, source="results"):
    """Results as (numbers oldest first, history or None); see parse_results_file."""
    r = parse_results_file(text, source)
    return r.numbers, r.history


def read_results_file(path):
    with open(path, "rb") as f:
        return parse_results_file(f.read(), str(path))


def read_results(path):
    r = read_results_file(path)
    return r.numbers, r.history


def format_results(history, spins, settings=()):
    """The text of a results file that replays this table exactly; settings: (key, value) pairs."""
    lines = []
    for key, value in settings:
        if key not in SETTINGS or key == "history":
            raise ValueError(f"{key!r} is no setting of a results file")
        text = str(value)
        if "\r" in text or "\n" in text:
            raise ValueError(f"the setting {key} cannot hold a line break")
        lines.append(f"# {key}: {text}")
    lines += [f"# history: {len(history)}", "# the table's history before the session, then one line per spin"]
    lines += [str(n) for n in history]
    lines += [str(n) for n in spins]
    return "\n".join(lines) + "\n"
