"""What the fuzzers share: the seed and the number of cases, random odd values, and shrinking.

ZARN_FUZZ_SEED (default 20261216) and ZARN_FUZZ_CASES (each fuzzer's own default) choose the run;
ZARN_FUZZ_VERBOSE=1 prints each case before it runs, so a crash names its case, and ZARN_FUZZ_CASE=K
replays case K alone, each check in a child process where fork exists, so that even a crash is
shrunk to a smallest case. Every case draws from its own generator, seeded from the run's seed and its
number, so a case replays the same whatever ran before it.
"""
import decimal
import fractions
import os
import random
import sys
import warnings

SEED = int(os.environ.get("ZARN_FUZZ_SEED", "20261216"))
ONLY = os.environ.get("ZARN_FUZZ_CASE")
VERBOSE = os.environ.get("ZARN_FUZZ_VERBOSE") == "1"


def outcome(f, *args, interrupts=False):
    """('ok', value) or ('raised', exception). An interrupt is an outcome only where the case itself can
    raise one (interrupts=True); otherwise a Ctrl-C stops the run."""
    try:
        return ("ok", f(*args))
    except Exception as e:
        return ("raised", e)
    except BaseException as e:  # noqa: B036 - kept only where the input raises it
        if not interrupts:
            raise
        return ("raised", e)


def case_count(default):
    return int(os.environ.get("ZARN_FUZZ_CASES", default))


def cases(name, default):
    """(number, generator) for each case of this run; prints how many ran when done."""
    numbers = [int(ONLY)] if ONLY is not None else range(case_count(default))
    # float() and int() warn about __float__/__int__ returning subclasses; the fuzzers mean to do that,
    warnings.simplefilter("ignore", DeprecationWarning)
    warnings.simplefilter("ignore", SyntaxWarning)  # literal_eval of texts such as "1e"
    ran = 0
    for k in numbers:
        if VERBOSE:
            print(f"fuzz {name}: case {k}", file=sys.stderr, flush=True)
        yield k, random.Random(f"{SEED}:{name}:{k}")
        ran += 1
    print(f"fuzz {name}: {ran} cases, seed {SEED}", file=sys.stderr, flush=True)


def isolated(check, value):
    """check(value) in a forked child: its fault, or the crash that ended the child."""
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(read_end)
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, 2)
        try:
            fault = check(value)
        except BaseException as e:  # noqa: B036 - the child reports everything
            fault = f"the check itself raised {e!r}"
        os.write(write_end, (fault or "").encode("utf-8", "backslashreplace"))
        os._exit(0)
    os.close(write_end)
    with os.fdopen(read_end, "rb") as f:
        text = f.read().decode()
    _, status = os.waitpid(pid, 0)
    if os.WIFSIGNALED(status) or os.WEXITSTATUS(status) != 0:
        return f"crash (wait status {status})"
    return text or None


def run(test, name, default, make, check):
    """Checks `default` (or ZARN_FUZZ_CASES) random values from make(rng); fails with the smallest."""
    isolate = ONLY is not None and hasattr(os, "fork")
    checked = (lambda v: isolated(check, v)) if isolate else check
    for k, rng in cases(name, default):
        value = make(rng)
        fault = checked(value)
        if fault:
            small = shrink(value, lambda v: checked(v) is not None)
            test.fail(f"{name} case {k}: {fault}\nsmallest case: {small!r}\n{checked(small)}")


class Interrupt(BaseException):
    """Stands for Ctrl-C or an exit: no guard may swallow it."""


class Text(str):
    """A str subclass that behaves as str."""


class Odd:
    """A value whose conversions are scripted: each of __str__, __float__, __int__, __index__ either
    returns its scripted value or raises it when it is an exception."""

    def __init__(self, **how):
        self.how = how

    def _do(self, name):
        v = self.how[name]
        if isinstance(v, BaseException):
            raise v
        return v

    def __repr__(self):
        return f"Odd({', '.join(f'{k}={v!r}' for k, v in self.how.items())})"


def odd_class(kinds):
    """A subclass of Odd with exactly the given dunder methods, so float()/int()/str() see only those."""
    body = {}
    for kind in kinds:
        body[f"__{kind}__"] = (lambda k: lambda self: self._do(k))(kind)
    return type("Odd_" + "_".join(sorted(kinds)), (Odd,), body)


_ODD_CLASSES = {}


def odd(**how):
    key = tuple(sorted(how))
    if key not in _ODD_CLASSES:
        _ODD_CLASSES[key] = odd_class(key)
    return _ODD_CLASSES[key](**how)


class Hostile(str):
    """A str subclass whose own methods answer with anything; marks a value as hostile."""

    def __new__(cls, text, answers):
        s = super().__new__(cls, text)
        s.answers = answers
        return s

    def _answer(self, name, *args):
        if name in self.answers:
            v = self.answers[name]
            if isinstance(v, BaseException):
                raise v
            return v
        return getattr(str, name)(self, *args)

    def strip(self, *a): return self._answer("strip", *a)
    def lower(self): return self._answer("lower")
    def replace(self, *a): return self._answer("replace", *a)
    def split(self, *a): return self._answer("split", *a)

    def __repr__(self):
        return f"Hostile({str.__repr__(self)}, {self.answers!r})"


# Pieces of texts: numbers in every spelling, words the parsers look for, blanks, brackets, unicode.
TEXT_PIECES = [
    "0", "1", "2", "3", "4", "6", "9", "-", "+", ".", "e", "E", "1e3", "3.9", "-2", "2.5", "1_000", "0x10",
    "inf", "-inf", "Infinity", "nan", "NaN", "None", "null", "NULL", "True", "true", "false", "yes", "Y", "on",
    "no", "black", "Black", "6", "ds", "double", "six_ds", "6 Lines", "6-lines", "sixds", " ", "  ", "\t", "\n",
    "\r", "\u00a0", "\u2003", ",", ";", ",,", "[", "]", "(", ")", "{", "}", "'", '"', ":", "\u0663", "\u00bd",
    "\u0130", "\u01c5", "\u2167", "\uff11", "\x00", "\ud800", "\U0001f3b0", "é", "ß", "1,2", "2;4;6", "[1, 2]",
    "(3,)", "{'a': 1}", "2 4 6", "abc",
]

# The words and numbers the parameter rules test for.
WORDS = ["1", "true", "yes", "y", "on", "none", "null", "", "0", "no", "off", "black", "six_ds", "6ds", "6-lines",
         "6lines", "sixds", "6double", "6doubles", "6 ds", "6 double", "3", "3.9", "-2", "inf", "nan", "2,4,6",
         "[1, 2]", "2;4", "1e2"]


class Values:
    """Random nested values of every kind the host might store; records whether a hostile one was made."""

    def __init__(self, rng, depth=3):
        self.rng = rng
        self.depth = depth
        self.hostile = False

    def text(self):
        r = self.rng
        if r.random() < 0.4:  # one word the rules look for, in any case, perhaps padded with blanks
            word = r.choice(WORDS)
            word = r.choice([word, word.upper(), word.title()])
            t = r.choice(["", " ", "\t", "\u3000"]) + word + r.choice(["", " ", "\n"])
        else:
            t = "".join(r.choice(TEXT_PIECES) for _ in range(r.randrange(0, 5)))
        return Text(t) if r.random() < 0.1 else t

    def number(self):
        r = self.rng
        return r.choice([
            lambda: r.randrange(-5, 40), lambda: r.choice([True, False]), lambda: 2 ** r.randrange(62, 200),
            lambda: -(10 ** r.randrange(18, 40)), lambda: r.uniform(-10, 40), lambda: round(r.uniform(-5, 10), 1),
            lambda: r.choice([float("nan"), float("inf"), float("-inf"), -0.0, 1e308, 5e-324, 2.0 ** 63]),
            lambda: decimal.Decimal(r.choice(["1.5", "-3", "NaN", "sNaN", "Infinity", "1e400"])),
            lambda: fractions.Fraction(r.randrange(-9, 30), r.randrange(1, 5)), lambda: complex(1, r.randrange(2)),
        ])()

    def conversion(self, kind):
        r = self.rng
        pick = r.randrange(6)
        if pick == 0:
            return r.choice([ValueError("odd"), TypeError("odd"), RuntimeError("odd"), OverflowError("odd")])
        if kind == "str":
            return [lambda: self.text(), lambda: Text(self.text()), lambda: self.hostile_text(), lambda: 5,
                    lambda: self.text(), lambda: Text(" 6ds ")][pick - 1]()
        if kind == "float":
            return [lambda: r.uniform(-5, 9), lambda: float("nan"), lambda: "2.5", lambda: type("F", (float,), {})(3.5),
                    lambda: None][pick - 1]()
        return [lambda: r.randrange(-5, 9), lambda: 2 ** 80, lambda: "3", lambda: type("I", (int,), {})(4),
                lambda: True][pick - 1]()

    def hostile_text(self):
        self.hostile = True
        r = self.rng
        answers = {}
        for name in r.sample(["strip", "lower", "replace", "split"], r.randrange(1, 4)):
            answers[name] = r.choice([5, None, b"", [], Text(" x "), Text("yes"), ValueError("m"), " 1 ", ["2", 3]])
        return Hostile(self.text(), answers)

    def odd_object(self):
        kinds = self.rng.sample(["str", "float", "int", "index"], self.rng.randrange(1, 4))
        return odd(**{k: self.conversion("int" if k == "index" else k) for k in kinds})

    def value(self, depth=None):
        depth = self.depth if depth is None else depth
        r = self.rng
        pick = r.random()
        if pick < 0.3:
            return self.text()
        if pick < 0.55:
            return self.number()
        if pick < 0.62:
            return None
        if pick < 0.72:
            return self.odd_object()
        if pick < 0.75:
            return self.hostile_text()
        if depth <= 0:
            return self.text()
        items = [self.value(depth - 1) for _ in range(r.randrange(0, 5))]
        if pick < 0.85:
            return items
        if pick < 0.93:
            return tuple(items)
        return {self.text(): v for v in items}


def shrink(value, fails, budget=400):
    """A smaller value for which fails(value) still holds: drops items and keys, simplifies atoms."""
    def smaller(v):
        if isinstance(v, dict):
            for k in list(v):
                yield {a: b for a, b in v.items() if a != k}
            for k in list(v):
                for s in smaller(v[k]):
                    yield {**v, k: s}
        elif isinstance(v, (list, tuple)):
            kind = type(v)
            for i in range(len(v)):
                yield kind(list(v[:i]) + list(v[i + 1:]))
            for i in range(len(v)):
                for s in smaller(v[i]):
                    yield kind(list(v[:i]) + [s] + list(v[i + 1:]))
        elif type(v) in (str, bytes) and len(v) > 0:
            for i in range(len(v)):
                yield v[:i] + v[i + 1:]
    current = value
    progress = True
    while progress and budget > 0:
        progress = False
        for candidate in smaller(current):
            budget -= 1
            if budget <= 0:
                break
            try:
                if fails(candidate):
                    current, progress = candidate, True
                    break
            except Exception:
                continue
    return current
