"""Whole sessions on a host that answers oddly: results as texts, floats, None and huge ints; chip
mappings with several values, zero counts or a raising items(); table maxima too short. A session may
only take its stated fallbacks or end with a clean exception: never crash, never swallow an interrupt,
never hand the host money that is not rounded to cents."""
import contextlib
import decimal
import math
import unittest

import fuzzing
import host_recorder
import ZARN_Numbers
from fuzzing import Interrupt, odd
from zarn_test_support import patched


class HostFault(Exception):
    """An error the odd host raises on purpose."""


class ScriptEnded(BaseException):
    """The host's budget of calls is spent: the session ran long enough."""


RESULTS = [lambda r: r.randrange(37), lambda r: r.randrange(37), lambda r: str(r.randrange(37)),
           lambda r: f" {r.randrange(37)} ", lambda r: "x", lambda r: r.uniform(0, 37), lambda r: None,
           lambda r: 2 ** 70, lambda r: -3, lambda r: 99, lambda r: True, lambda r: decimal.Decimal("7.9"),
           lambda r: odd(int=ValueError("unreadable")), lambda r: odd(index=r.randrange(37)),
           lambda r: float("nan"), lambda r: "17.0"]
CHIPS = [[0.5, 1, 5], [0, "0.5", 1, 1.0], [], [0], ["a"], None, 5, [float("nan"), 2], [-1, 2 ** 70, 0.1],
         [odd(float=HostFault("chip"))], [True], "125"]
MAXIMA = [[1000.0] * 7, [5] * 7, [1000] * 3, None, ["1000"] * 7, [float("nan")] * 7, {0: 1000.0}, [2 ** 70] * 7,
          [0.5] * 7]
COMBINATIONS = ["one", "one", "split", "zero", "negative", "float count", "huge count", "text chip", "raise",
                "items raise", "items odd", "none", "several"]
MONEY = [1, 0.5, 0, -1, 100, 100.456, 1e300, float("nan"), float("inf"), 2 ** 70, "100", 10 ** 6]
KINDS = ["black", "six_ds", None, "6 lines"]


def random_case(rng):
    r = rng
    return {
        "seed": r.randrange(2 ** 32),
        "results": [r.choice(RESULTS)(r) for _ in range(r.randrange(1, 12))],
        "chips": r.choice(CHIPS),
        "maxima": r.choice(MAXIMA),
        "combination": r.choice(COMBINATIONS),
        "number": [[r.choice([1, 2, 0, 0.5, -1, float("nan"), 1e300, "3"]) for _ in range(r.randrange(0, 5))],
                   r.randrange(0, 4), r.randrange(0, 4), r.choice(KINDS), r.choice([True, False])],
        "money": [r.choice(MONEY) if r.random() < 0.25 else d for d in (1, 100, 50, 100)],
        "light": r.randrange(0, 3),
        "faults": {op: r.choice([HostFault("host"), Interrupt("stop")])
                   for op in r.sample(["adjust_length_section", "get_base_units", "click_at_undo", "click_on_black",
                                       "find_best_combination", "mute", "format_time", "result_check"],
                                      r.randrange(0, 3))},
        "budget": r.randrange(50, 600),
        "live": r.random() < 0.7,
    }


class OddHost:
    """Tarvex, answering from one case; every call and every printed line go into one journal."""

    def __init__(self, case, journal):
        self.case, self.journal = case, journal
        self.rng = fuzzing.random.Random(case.get("seed", 0))
        self.calls = 0
        self.results = list(case.get("results", [7]))
        self.light = case.get("light", 0)
        self.faults = dict(case.get("faults", {}))
        self.raised = []  # every exception this host raised, in order

    def answer(self, name, args, value):
        self.calls += 1
        if self.calls > self.case.get("budget", 300):
            e = ScriptEnded()
            self.raised.append(e)
            raise e
        fault = self.faults.get(name)
        if fault is not None and self.rng.random() < 0.3:
            self.raised.append(fault)
            self.journal.append(("raise", name, fault))
            raise fault
        value = value() if callable(value) else value
        self.journal.append(("call", name, args, value))
        return value

    def __getattr__(self, name):
        answers = {
            "is_light": lambda: self.take_light(),
            "bet_time_closed": lambda: self.rng.random() < 0.7,
            "can_I_bet": lambda: self.rng.choice([True, True, False, 1, "", []]),
            "result_check": lambda: self.next_result(),
            "get_base_units": lambda: self.case.get("chips", [0.5, 1]),
            "max_bets": lambda: self.case.get("maxima", [1000.0] * 7),
            "format_time": lambda: "1 s",
        }
        if name == "find_best_combination":
            return lambda *args: self.answer(name, args, lambda: self.combination(args[3]))
        if name.startswith("_"):
            raise AttributeError(name)
        return lambda *args, **kwargs: self.answer(name, args, answers.get(name))

    def take_light(self):
        self.light -= 1
        return self.light >= 0

    def next_result(self):
        self.results.append(self.results.pop(0))
        return self.results[-1]

    def combination(self, amount):
        kind = self.case.get("combination", "one")
        if kind == "raise":
            raise HostFault("no combination")
        answers = {
            "one": {amount: 1}, "split": {amount / 2: 2}, "zero": {amount: 0}, "negative": {amount: -1},
            "float count": {amount: 1.0}, "huge count": {amount: 2 ** 70}, "text chip": {str(amount): 1},
            "none": None, "several": {1: 1, 0.5: 2, 0.25: 0},
        }
        if kind in ("items raise", "items odd"):
            return OddMapping(kind, amount)
        return answers[kind]


class OddMapping:
    def __init__(self, kind, amount):
        self.kind, self.amount = kind, amount

    def items(self):
        if self.kind == "items raise":
            raise HostFault("items")
        return [(self.amount, 1, 1)]


class Lines:
    """Standard output as journal entries, one per printed line."""

    def __init__(self, journal):
        self.journal, self.pending = journal, ""

    def write(self, text):
        self.pending += text
        *lines, self.pending = self.pending.split("\n")
        self.journal.extend(("line", line) for line in lines)
        return len(text)

    def flush(self):
        pass


def rounded(x):
    if type(x) is int:
        return True
    return type(x) is float and (not math.isfinite(x) or round(x, 2) == x)


def model_min_chip(chips, base_unit):
    try:
        values = sorted({float(c) for c in chips if float(c) > 0})
        return values[0] if values else float(base_unit)
    except Exception:
        return float(base_unit)


def model_result(x):
    try:
        v = int(x)
    except Exception:
        return -1
    return v if -2 ** 63 <= v < 2 ** 63 else -1  # no table shows a number beyond 64 bits


def session_fault(case):
    journal = []
    host = OddHost(case, journal)
    graph = host_recorder.live_graph(
        update_graph=lambda label, spins, balances, amount: journal.append(("graph", list(balances), amount)),
        run=lambda: journal.append(("graph run",)))
    base_unit, initial, goal, max_loss = case.get("money", (1, 100, 50, 100))
    try:
        with patched(ZARN_Numbers, Tarvex=host, Live_Graph=graph, time=host_recorder.FakeTime(record=False)), \
                contextlib.redirect_stdout(Lines(journal)):
            ZARN_Numbers.ZARN_Numbers_Strategy("c", "t", "EUR", base_unit, initial, goal, max_loss,
                                               case.get("number", []), "a@b", 1, case.get("live", False))
        ended = None
    except BaseException as e:  # noqa: B036 - how the session ended is what is checked
        ended = e
    return judge(case, host, journal, ended, base_unit)


def judge(case, host, journal, ended, base_unit):
    interrupts = [e for e in host.raised if not isinstance(e, Exception)]
    if interrupts and ended is not interrupts[0]:
        return f"{interrupts[0]!r} was raised by the host, yet the session ended with {ended!r}"
    if isinstance(ended, SystemError) or (ended is not None and not isinstance(ended, (Exception, ScriptEnded,
                                                                                        Interrupt))):
        return f"ended with {ended!r}"
    for entry in journal:
        if entry[0] == "raise" and entry[2] is ended and isinstance(ended, HostFault) and entry[1] in ("adjust_length_section", "get_base_units",
                                                                        "click_at_undo"):
            return f"the failure of {entry[1]} was not caught: {ended!r}"
    lines = [e[1] for e in journal if e[0] == "line"]
    for line in lines:
        if line.startswith("[ZARN] min_chip="):
            raised = any(e[0] == "raise" and e[1] == "get_base_units" for e in journal)
            want = float(base_unit) if raised else model_min_chip(case.get("chips", [0.5, 1]), base_unit)
            if line != f"[ZARN] min_chip={want}":
                return f"{line!r}, the model gives min_chip={want}"
        if line.startswith("[ZARN] Seed recent (up to 13): "):
            seed = seed_of(journal)
            if line != f"[ZARN] Seed recent (up to 13): {seed[-13:]}":
                return f"{line!r}, the results read give {seed}"
    for entry in journal:
        if entry[0] == "graph" and not all(rounded(b) for b in entry[1]):
            return f"the graph got a balance not in cents: {entry[1]}"
        if entry[0] == "call" and entry[1] == "save_data":
            record = entry[2][0]
            if len(record) != 9 or not all(rounded(x) for x in record[4:7]):
                return f"record {record!r}"
    if ended is None and [e[1] for e in journal if e[0] == "call" and e[1] in ("save_data", "send_email")] != \
            ["save_data", "send_email"]:
        return "the session returned without its record and report"
    return None


def seed_of(journal):
    """recent as setup seeds it from the results read before its seed line: the five of the history,
    then the latest unless it repeats the last of them."""
    reads = []
    for entry in journal:
        if entry[0] == "line" and entry[1].startswith("[ZARN] Seed recent"):
            break
        if entry[0] == "call" and entry[1] == "result_check":
            reads.append((entry[2][2], model_result(entry[3])))
    history = [i for i, _ in reads[:5]] == [5, 4, 3, 2, 1]
    recent = [v for _, v in reads[:5]] if history else []
    for _, v in reads[5:] if history else reads:
        if not recent or recent[-1] != v:
            recent.append(v)
    return recent


class SessionFuzz(unittest.TestCase):
    def test_odd_hosts_get_fallbacks_or_clean_exceptions(self):
        fuzzing.run(self, "session", 400, random_case, session_fault)


if __name__ == "__main__":
    unittest.main()
