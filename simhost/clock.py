"""The table's time: installed as the strategy module's `time`, so its pauses cost nothing real."""

import math


class VirtualClock:
    """Offers what the strategy uses of `time`: sleep() and time(). The table moves it too."""

    def __init__(self, start=1_700_000_000.0):
        self._now = float(start)
        self.started = self._now
        self.slept = 0.0
        self.sleeps = 0

    def time(self):
        return self._now

    def sleep(self, seconds):
        # As time.sleep: a number, not negative, not NaN.
        if isinstance(seconds, bool) or not isinstance(seconds, (int, float)):
            raise TypeError(f"sleep() takes a number of seconds, not {type(seconds).__name__}")
        if math.isnan(seconds) or seconds < 0:
            raise ValueError("sleep length must be non-negative")
        if math.isinf(seconds):
            raise OverflowError("sleep length is too large")
        self.sleeps += 1
        self.slept += seconds
        self._now += seconds

    def advance_to(self, when):
        """The table waits until `when` (never backwards)."""
        if when > self._now:
            self._now = when

    def elapsed(self):
        return self._now - self.started
