"""One ordered record of every call the strategy makes into the fake host modules.

A test scripts what each operation answers and reads back the calls as a table:

    rec = host_recorder.RECORDER
    rec.reset()
    rec.answer("Tarvex.can_I_bet", [True, False])       # answered in turn, the last one repeats
    rec.answer("Tarvex.find_best_combination", lambda casino, table, cur, amount, ver: {amount: 1})
    rec.fail("Tarvex.click_on_six", KeyboardInterrupt())  # raised on the next call
    ...
    rec.calls == [("Tarvex.can_I_bet", ("c", "t"), {}), ...]
"""
import types


class Recorder:
    def __init__(self):
        self.reset()

    def reset(self):
        self.calls = []
        self._answers = {}
        self._failures = {}

    def answer(self, name, value):
        """A value, a callable of the call's arguments, or a list answered in turn (the last repeats)."""
        self._answers[name] = list(value) if isinstance(value, list) else value

    def fail(self, name, exc, after=0):
        """Raise exc from the (after+1)-th call of name from now on, once."""
        self._failures[name] = [after, exc]

    def names(self, prefix=""):
        return [c[0] for c in self.calls if c[0].startswith(prefix)]

    def calls_of(self, name):
        return [c for c in self.calls if c[0] == name]

    def __call__(self, name, args, kwargs):
        self.calls.append((name, args, kwargs))
        failure = self._failures.get(name)
        if failure is not None:
            if failure[0] == 0:
                del self._failures[name]
                raise failure[1]
            failure[0] -= 1
        value = self._answers.get(name)
        if isinstance(value, list):
            value = value.pop(0) if len(value) > 1 else (value[0] if value else None)
        if callable(value):
            return value(*args, **kwargs)
        return value


RECORDER = Recorder()


def operation(name):
    def op(*args, **kwargs):
        return RECORDER(name, args, kwargs)
    op.__name__ = name.rsplit(".", 1)[-1]
    op.__qualname__ = name
    return op


class FakeTime:
    """Stands in for the module's `time`: sleeps are recorded, never slept; time() reads a virtual clock."""

    def __init__(self, start=1_700_000_000.0, record=True):
        self.now = start
        self.record = record

    def sleep(self, seconds):
        if self.record:
            RECORDER("time.sleep", (seconds,), {})
        self.now += seconds

    def time(self):
        return self.now


# The live graph's operations, drawing nothing.
QUIET_GRAPH = {"update_graph": lambda label, spins, balances, amount: None, "keep_alive": lambda: None,
               "run": lambda: None}


def live_graph(**ops):
    """Stands in for the module's `Live_Graph` where the graph's calls are not recorded: every graph it
    makes draws nothing, but for the operations given here (of QUIET_GRAPH's), which see their calls."""
    unknown = sorted(set(ops) - set(QUIET_GRAPH))
    if unknown:
        raise TypeError(f"a live graph has no operation {', '.join(unknown)}")
    graph = types.SimpleNamespace(**{**QUIET_GRAPH, **ops})
    return types.SimpleNamespace(LiveGraph=lambda *args: graph)
