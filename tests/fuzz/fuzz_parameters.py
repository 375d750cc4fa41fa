"""process_zarn_numbers_data and the session's normalisation of `number` on random nested values,
against a small model of their rules written here in plain Python."""
import ast
import contextlib
import io
import json
import os
import shutil
import tempfile
import unittest
import unittest.mock

import fuzzing
import ZARN_Numbers
from zarn_test_support import patched

# ---- the model ------------------------------------------------------------------------------------

ABSENT = object()
PROGRESSION_KEYS = ("zarn_progression", "progression", "steps", "zarn_steps")
WAIT_KEYS = ("zarn_wait_n", "wait_n", "zarn_wait", "wait")
EVERY_KEYS = ("zarn_dummy_every", "dummy_every", "wait_after", "X")
KIND_KEYS = ("zarn_dummy_type", "wait_action", "zarn_dummy")
MODE_KEYS = ("zarn_allow_intersection", "allow_intersection", "allow_overlap", "zarn_allow_overlap")
ALL_KEYS = PROGRESSION_KEYS + WAIT_KEYS + EVERY_KEYS + KIND_KEYS + MODE_KEYS
TRUE_WORDS = ("1", "true", "yes", "y", "on")
EMPTY_WORDS = ("", "none", "null")
SIX_DS_WORDS = ("six_ds", "6ds", "6-lines", "6lines", "sixds", "6double", "6doubles")


def first_present(data, keys, default):
    for key in keys:
        v = data.get(key, ABSENT)
        if v is not ABSENT:
            return v
    return default


def model_process(data):
    raw = first_present(data, PROGRESSION_KEYS, [1, 2, 3, 4])
    try:
        v = ast.literal_eval(raw) if isinstance(raw, str) else raw
        progression = [float(x) for x in v] if isinstance(v, (list, tuple)) else [float(v)]
    except Exception:
        pieces = str(raw).replace(";", ",").split(",")
        progression = [float(p.strip()) for p in pieces if p.strip() != ""]
    if not progression:
        progression = [1, 2, 3, 4]

    raw = first_present(data, WAIT_KEYS, 0)
    try:
        wait_n = 0 if raw is None or str(raw).strip() == "" else max(0, int(float(raw)))
    except Exception:
        wait_n = 0

    raw = first_present(data, EVERY_KEYS, 0)
    if raw is None or str(raw).strip().lower() in EMPTY_WORDS:
        dummy_every = 0
    else:
        try:
            dummy_every = max(0, int(float(raw)))
        except Exception:
            dummy_every = 0

    dummy_type_raw = first_present(data, KIND_KEYS, None)

    raw = first_present(data, MODE_KEYS, 0)
    try:
        if raw is None or str(raw).strip() == "":
            mode = False
        else:
            mode = str(raw).strip().lower() in TRUE_WORDS
    except Exception:
        mode = False
    return (progression, wait_n, dummy_every, dummy_type_raw, bool(mode))


def model_normalise(number):
    n = len(number)
    raw = number[0] if n >= 1 and isinstance(number[0], (list, tuple)) else [1, 2, 3, 4]
    try:
        progression = [float(x) for x in raw]
    except Exception:
        progression = [1, 2, 3, 4]
    if not progression:
        progression = [1, 2, 3, 4]
    try:
        wait_n = max(0, int(number[1])) if n >= 2 else 0
    except Exception:
        wait_n = 0
    try:
        v = number[2] if n >= 3 else 0
        dummy_every = 0 if v is None or str(v).strip().lower() in EMPTY_WORDS else max(0, int(v))
    except Exception:
        dummy_every = 0
    try:
        v = number[3] if n >= 4 else None
        dummy_type = None
        if v is not None:
            d = str(v).strip().lower()
            if d not in EMPTY_WORDS:
                clean = d.replace(" ", "")
                if "black" in d:
                    dummy_type = "black"
                elif clean in SIX_DS_WORDS or ("6" in d and ("ds" in d or "double" in d)):
                    dummy_type = "six_ds"
    except Exception:
        dummy_type = None
    mode = False
    try:
        if n >= 5:
            v = number[4]
            mode = v if isinstance(v, bool) else str(v).strip().lower() in TRUE_WORDS
    except Exception:
        mode = False
    return (f"[ZARN] Params -> progression={progression}, wait_n={wait_n}, dummy_every={dummy_every}, "
            f"dummy_type={dummy_type}, allow_intersection={mode}")


# ---- running both ---------------------------------------------------------------------------------

def outcome(f, *args):
    # The hostile values raise interrupts of their own: those are outcomes to check.
    return fuzzing.outcome(f, *args, interrupts=True)


def same_error(a, b):
    return type(a) is type(b) and str(a) == str(b)


def shape_fault(result, raw_kind):
    """What is wrong with a parameter tuple whatever the input was, or None."""
    if type(result) is not tuple or len(result) != 5:
        return f"not a 5-tuple: {result!r}"
    progression, wait_n, dummy_every, kind, mode = result
    if type(progression) is not list or not progression or not all(type(x) in (float, int) for x in progression):
        return f"progression {progression!r}"
    for name, n in (("wait_n", wait_n), ("dummy_every", dummy_every)):
        if type(n) is not int or n < 0:
            return f"{name} {n!r}"
    if kind is not raw_kind:
        return f"dummy_type_raw {kind!r} is not the stored value"
    if type(mode) is not bool:
        return f"allow_intersection {mode!r}"
    return None


def process_fault(data):
    """Why process_zarn_numbers_data disagrees with the model on data, or None."""
    got = outcome(ZARN_Numbers.process_zarn_numbers_data, data)
    want = outcome(model_process, data)
    return compare(got, want, lambda: first_present(data, KIND_KEYS, None), hostile=contains_hostile(data))


def contains_hostile(v):
    if isinstance(v, fuzzing.Hostile):
        return True
    if isinstance(v, fuzzing.Odd):
        return any(contains_hostile(x) for x in v.how.values())
    if isinstance(v, dict):
        return any(contains_hostile(k) or contains_hostile(x) for k, x in v.items())
    if isinstance(v, (list, tuple)):
        return any(contains_hostile(x) for x in v)
    return False


def compare(got, want, raw_kind, hostile):
    if got[0] == "raised" and not isinstance(got[1], Exception):
        # Only an interrupt that the input itself raised may leave.
        if want[0] == "raised" and type(want[1]) is type(got[1]):
            return None
        return f"{got[1]!r} left the call; the model gives {want!r}"
    if hostile:
        # Text methods that answer with anything: no exact answer, but a clean one.
        if got[0] == "raised":
            return None if not isinstance(got[1], SystemError) else f"raised {got[1]!r}"
        return shape_fault(got[1], raw_kind())
    if want[0] == "raised" or got[0] == "raised":
        if got[0] == want[0] and same_error(got[1], want[1]):
            return None
        return f"got {got!r}, the model gives {want!r}"
    if repr(got[1]) != repr(want[1]) or got[1][3] is not want[1][3]:
        return f"got {got[1]!r}, the model gives {want[1]!r}"
    return None


class GetOnly:
    """Data with only a get operation, which may itself be odd."""

    def __init__(self, d, how):
        self.d, self.how = d, how

    def get(self, key, default):
        if isinstance(self.how, BaseException):
            raise self.how
        if self.how == "default" or key not in self.d:
            return default
        return self.d[key]

    def __repr__(self):
        return f"GetOnly({self.d!r}, {self.how!r})"


def random_data(rng):
    values = fuzzing.Values(rng)
    d = {}
    for key in rng.sample(ALL_KEYS, rng.randrange(0, 8)):
        d[key] = values.value()
    pick = rng.random()
    if pick < 0.85:
        return d
    if pick < 0.95:
        return GetOnly(d, rng.choice(["plain", "default", ValueError("get"), fuzzing.Interrupt()]))
    return rng.choice([[d], "text", None, 5])


def random_number(rng):
    values = fuzzing.Values(rng)
    pick = rng.random()
    if pick < 0.8:
        items = [values.value() for _ in range(rng.randrange(0, 7))]
        if items and rng.random() < 0.5:
            items[0] = [values.value(1) for _ in range(rng.randrange(0, 5))]
        return items if rng.random() < 0.7 else tuple(items)
    if pick < 0.85:
        return rng.choice([0, 0.0, False])  # the saved form's parameters
    return values.value()


def random_form(rng):
    """A JSON object the host might have saved."""
    values = fuzzing.Values(rng, depth=2)

    def plain(v):
        if isinstance(v, (fuzzing.Odd, complex)) or type(v).__module__ in ("decimal", "fractions"):
            return str(rng.randrange(-3, 9))
        if isinstance(v, (list, tuple)):
            return [plain(x) for x in v]
        if isinstance(v, dict):
            return {str(k): plain(x) for k, x in v.items()}
        if isinstance(v, str):
            return str.__str__(v)
        if isinstance(v, int) and not isinstance(v, bool):
            return int(v)
        return v
    return {key: plain(values.value()) for key in rng.sample(ALL_KEYS, rng.randrange(0, 8))}


class Reached(Exception):
    """The session got past its parameters to the first host call."""


class StopAtFirstCall:
    def __getattr__(self, name):
        def op(*args, **kwargs):
            raise Reached(name)
        return op


class ParametersFuzz(unittest.TestCase):
    def test_process_zarn_numbers_data_follows_the_model(self):
        fuzzing.run(self, "process_zarn_numbers_data", 3000, random_data, process_fault)

    def setUp(self):
        self.appdata = tempfile.mkdtemp(prefix="zarn-fuzz-")
        self.addCleanup(shutil.rmtree, self.appdata, ignore_errors=True)
        folder = os.path.join(self.appdata, "Brelvant_Roulette")
        os.makedirs(folder)
        self.form_file = os.path.join(folder, "form_data.txt")
        self.enterContext(patched(ZARN_Numbers, Tarvex=StopAtFirstCall()))
        patcher = unittest.mock.patch.dict(os.environ, {"APPDATA": self.appdata})
        patcher.start()
        self.addCleanup(patcher.stop)

    def session_fault(self, number, form):
        with open(self.form_file, "w") as f:
            json.dump(form, f)
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            got = outcome(ZARN_Numbers.ZARN_Numbers_Strategy, "c", "t", "EUR", 1, 100, 50, 100, number, "a@b", 1,
                          False)
        got_line = out.getvalue().splitlines()
        try:
            want = ("line", model_normalise(list(model_process(form))) if number == 0 else model_normalise(number))
        except BaseException as e:  # noqa: B036
            want = ("raised", e)
        if want[0] == "raised":
            if got[0] == "raised" and same_error(got[1], want[1]) and not got_line:
                return None
            return f"got {got!r} and {got_line!r}, the model raises {want[1]!r}"
        if not (got[0] == "raised" and isinstance(got[1], Reached)):
            return f"the session ended with {got!r} before its first host call"
        if got_line != [want[1]]:
            if contains_hostile(number) and len(got_line) == 1 and got_line[0].startswith("[ZARN] Params -> "):
                return None
            return f"printed {got_line!r}, the model prints {want[1]!r}"
        return None

    def test_the_session_normalises_number_as_the_model(self):
        fuzzing.run(self, "number", 1500, lambda rng: (random_number(rng), json.loads(json.dumps(random_form(rng)))),
                    lambda case: self.session_fault(*case))


if __name__ == "__main__":
    unittest.main()
