"""A simulated single-zero table: betting windows on the virtual clock, chips, limits, the layout.

The table answers the strategy the way a screen-driving host would, and keeps the player's money in
its own ledger. It does not trust what it is asked to do: a click that a real table would refuse
(betting closed, no chip chosen, over the limit, not enough money) is refused and noted as a finding,
never silently counted.
"""

import random

from . import layout
from .ledger import ZERO, Ledger, money
from .layout import DEFAULT_CHIPS, DEFAULT_HISTORY, DEFAULT_MAXIMA, MAX_HISTORY
from .results import FairWheel
DEFAULT_SECTION = 5          # what the racetrack covers before the session sets it


class TableClosed(BaseException):
    """The table has no spin left to deal (a replay ran out, or the spin limit was reached).

    Not an Exception: nothing in the strategy may take it for an ordinary failure and carry on.
    """


class UndoFailed(RuntimeError):
    pass


class Timing:
    """Seconds of table time: an open betting window, the spin until the result shows, one look."""

    def __init__(self, bet_seconds=layout.BET_SECONDS, spin_seconds=layout.SPIN_SECONDS, look_seconds=0.1):
        if bet_seconds <= 0 or spin_seconds <= 0 or look_seconds <= 0:
            raise ValueError("table timings must be positive")
        self.bet_seconds, self.spin_seconds, self.look_seconds = bet_seconds, spin_seconds, look_seconds


class Faults:
    """Which calls of an operation misbehave: "none", "3,10,11" (the n-th call of the session), "every:7"
    or "rate:0.05"."""

    name, noun = "faults", "faults"

    def __init__(self, pattern="none", seed=0):
        self.pattern = pattern = (pattern or "none").strip().lower()
        self._ordinals, self._every, self._rate = frozenset(), 0, 0.0
        self._rng = random.Random(f"{self.name}:{seed}")
        try:
            if pattern == "none":
                pass
            elif pattern.startswith("every:"):
                self._every = int(pattern[6:])
                if self._every < 1:
                    raise ValueError
            elif pattern.startswith("rate:"):
                self._rate = float(pattern[5:])
                if not 0.0 <= self._rate <= 1.0:
                    raise ValueError
            else:
                self._ordinals = frozenset(int(t) for t in pattern.split(","))
        except ValueError:
            raise ValueError(f"{self.noun} {pattern!r}: expected none, N,M,..., every:K or rate:P") from None

    def fails(self, ordinal):
        if self._every:
            return ordinal % self._every == 0
        if self._rate:
            return self._rng.random() < self._rate
        return ordinal in self._ordinals


class UndoFaults(Faults):
    """Which undos fail."""
    name, noun = "undo", "undo failures"


class ShortChips(Faults):
    """Which decompositions fall short: what the chips cannot make is left out instead of refused, and the
    answer lacks one of its smallest chips besides."""
    name, noun = "short", "short decompositions"


class _Answer:
    """A decomposition answer that is not the mapping of chip to count a host relies on."""

    def __init__(self, items):
        self._items = items

    def items(self):
        return self._items()


class ChipTrayJammed(RuntimeError):
    pass


class BadCombinations(Faults):
    """Which decompositions come back malformed, and how: "missing" (None), "items" (items() fails after
    the first item), "pair" (items that are no pairs) or "count" (counts that are no whole numbers)."""

    name, noun = "combination", "bad combinations"
    KINDS = ("missing", "items", "pair", "count")

    def __init__(self, request="none", seed=0):
        request = (request or "none").strip().lower()
        kind, _, pattern = request.partition(":")
        if kind == "none":
            kind, pattern = None, "none"
        elif kind not in self.KINDS:
            raise ValueError(f"bad combinations {request!r}: expected none or KIND[:WHICH] with KIND one of "
                             + ", ".join(self.KINDS))
        self.kind = kind
        super().__init__(pattern or "1", seed)

    def spoil(self, chips):
        pairs = list(chips.items())
        if self.kind == "missing":
            return None
        if self.kind == "items":
            def jammed():
                yield from pairs[:1]
                raise ChipTrayJammed("the chip tray jammed while the chips were counted")
            return _Answer(jammed)
        if self.kind == "pair":
            return _Answer(lambda: iter([chip for chip, _ in pairs]))
        return _Answer(lambda: iter([(chip, float(count)) for chip, count in pairs]))


class Finding:
    __slots__ = ("spin", "kind", "detail")

    def __init__(self, spin, kind, detail):
        self.spin, self.kind, self.detail = spin, kind, detail

    def __repr__(self):
        return f"Finding(spin={self.spin}, {self.kind}: {self.detail})"


class SimulatedTable:
    def __init__(self, clock, *, name="Simulated Roulette", casino="Simulated Casino", currency="EUR",
                 version="simhost", opening_balance=1000, chips=DEFAULT_CHIPS, maxima=DEFAULT_MAXIMA,
                 results=None, history=None, max_spins=None, timing=None, undo_faults=None,
                 light_seconds=0.0, missed_results=0.0, seed=0, short_chips=None, bad_combinations=None):
        chips = list(chips)
        if not chips or any(money(c) <= 0 for c in chips):
            raise ValueError("a table needs at least one chip, every chip worth more than 0")
        maxima = list(maxima)
        if len(maxima) != len(layout.MAXIMA_KINDS):
            raise ValueError(f"max_bets needs {len(layout.MAXIMA_KINDS)} entries, one per bet kind")
        self.clock = clock
        self.name, self.casino, self.currency, self.version = name, casino, currency, version
        self.french = layout.is_french(name)
        self.chips = chips
        self._chip_values = sorted({money(c): c for c in chips}.items(), reverse=True)
        self.maxima = maxima
        self._limit = {k: money(v) for k, v in zip(layout.MAXIMA_KINDS, maxima)}
        self.ledger = Ledger(opening_balance, self.french)
        self.timing = timing or Timing()
        self.undo_faults = undo_faults or UndoFaults()
        self.short_chips = short_chips or ShortChips()
        self.bad_combinations = bad_combinations or BadCombinations()
        self.light_until = clock.time() + light_seconds
        if not 0.0 <= missed_results <= 1.0:
            raise ValueError(f"missed results is a share of 0 to 1, not {missed_results!r}")
        self.missed_results = missed_results
        self._miss_rng = random.Random(f"miss:{seed}")
        self.section_length = DEFAULT_SECTION
        self.selected = None            # (the host's chip object, its Decimal value)
        self.findings = []
        self.counts = {}
        self.on_result = None           # called with each SpinRecord once its result shows

        self._source = results if results is not None else FairWheel(0)
        shown = DEFAULT_HISTORY if history is None else history
        if not layout.is_whole(shown) or not 0 <= shown <= MAX_HISTORY:
            # Every session deals its history first; a host shows a few, not millions.
            raise ValueError(f"the history is a count of 0 to {MAX_HISTORY} results, not {shown!r}")
        self.history = [self._draw() for _ in range(shown)]
        self.spin_results = []
        self.max_spins = max_spins
        self._open = True
        self._phase_end = clock.time() + self.timing.bet_seconds
        self.closing = not self._spin_available()

    # -- bookkeeping -------------------------------------------------------------------------------

    @property
    def spin(self):
        """The spin whose betting window or wheel run the table is in, counting from 1."""
        return len(self.spin_results) + 1

    def note(self, op):
        self.counts[op] = self.counts.get(op, 0) + 1

    def find(self, kind, detail):
        self.findings.append(Finding(self.spin, kind, detail))

    def _draw(self):
        if not self._source.has_next():
            raise ValueError("the results do not even cover the table's history")
        return self._source.next()

    def _spin_available(self):
        if self.max_spins is not None and len(self.spin_results) >= self.max_spins:
            return False
        return self._source.has_next()

    # -- the table's own time ----------------------------------------------------------------------

    def _advance(self):
        while not self.closing and self.clock.time() >= self._phase_end:
            if self._open:
                self._open = False
                self._phase_end += self.timing.spin_seconds
            else:
                self._show_result()

    def _show_result(self):
        r = self._source.next()
        self.spin_results.append(r)
        self.history.append(r)
        record = self.ledger.settle(len(self.spin_results), r)
        self._open = True
        self._phase_end += self.timing.bet_seconds
        self.closing = not self._spin_available()
        if self.on_result is not None:
            self.on_result(record)

    def _refuse_when_closing(self, op):
        if self.closing:
            raise TableClosed(f"{op}: the table has dealt its last spin ({len(self.spin_results)} spins)")

    def is_open(self):
        self._advance()
        return self._open

    # -- what the host reads ------------------------------------------------------------------------

    def is_light(self):
        self.clock.advance_to(self.clock.time() + self.timing.look_seconds)
        return self.clock.time() < self.light_until

    def can_I_bet(self):
        # Waits for the next open window, as a host watching the screen would; on request it now
        # and then looks too late and misses the result that opened it.
        self._advance()
        if not self._open:
            self.clock.advance_to(self._phase_end)
            self._advance()
            if self.missed_results and self._miss_rng.random() < self.missed_results:
                self.find("missed-result", f"the host did not see result {self.history[-1]} come up")
                return False
        return True

    def bet_time_closed(self):
        self._refuse_when_closing("bet_time_closed")
        self._advance()
        if self._open:
            self.clock.advance_to(self._phase_end)
            self._advance()
        return True

    def result_check(self, k):
        if not layout.is_whole(k):
            raise TypeError(f"result_check takes a whole number, not {type(k).__name__}")
        self._advance()
        if 1 <= k <= len(self.history):
            return self.history[-k]
        return None     # nothing shown that far back: the reader sees no number

    def max_bets(self):
        return list(self.maxima)

    def get_base_units(self):
        return list(self.chips)

    def find_best_combination(self, amount):
        """The amount in the fewest chips, largest first; ValueError when the chips cannot make it.

        On request the answer falls short (see ShortChips) or comes back malformed (see BadCombinations).
        """
        ordinal = self.counts.get("find_best_combination", 0)
        want = money(amount)
        if want <= 0:
            raise ValueError(f"no chips make {amount!r}")
        out, left, smallest = {}, want, None
        for value, chip in self._chip_values:
            count = int(left // value)
            if count:
                out[chip] = count
                left -= value * count
                smallest = (chip, value)
        if self.short_chips.fails(ordinal):
            if smallest is not None:
                chip, value = smallest
                out[chip] -= 1
                if not out[chip]:
                    del out[chip]
                left += value
            self.find("short-combination", f"{amount!r} answered with chips worth {want - left} ({left} short)")
            return out
        if left:
            raise ValueError(f"the table's chips cannot make {amount!r} (left over: {left})")
        if self.bad_combinations.fails(ordinal):
            self.find("malformed-combination", f"{amount!r} answered malformed ({self.bad_combinations.kind})")
            return self.bad_combinations.spoil(out)
        return out

    def adjust_length_section(self, length):
        if not layout.is_whole(length) or not 1 <= length <= 37 or length % 2 == 0:
            raise ValueError(f"the racetrack covers an odd count of 1 to 37 numbers, not {length!r}")
        self.section_length = length

    # -- chips --------------------------------------------------------------------------------------

    def select_chip(self, chip):
        self._refuse_when_closing("click_at_base_unit")
        value = money(chip)
        if value <= 0:
            raise ValueError(f"there is no chip of {chip!r}")
        if all(value != v for v, _ in self._chip_values):
            self.find("chip-not-offered", f"chip {chip!r} is not one of the table's chips")
        self.selected = (chip, value)

    def click_number(self, number):
        self._check_number(number, "click_on_number")
        self._click("click_on_number", [("number", number)], "straight_up")

    def click_wheel(self, center):
        self._check_number(center, "click_on_the_wheel")
        positions = [("number", n) for n in layout.sector(center, self.section_length)]
        self._click("click_on_the_wheel", positions, "straight_up")

    def click_six(self, index):
        if not layout.is_whole(index) or not 1 <= index <= 11:
            raise ValueError(f"click_on_six: there is no six-line {index!r} (1 to 11)")
        self._click("click_on_six", [("six", index)], "double_street")

    def click_black(self):
        self._click("click_on_black", [("black", None)], "even_chance")

    @staticmethod
    def _check_number(n, op):
        if not layout.is_whole(n) or n not in layout.NUMBERS:
            raise ValueError(f"{op}: {n!r} is not a number on this wheel")

    def _click(self, op, positions, limit_kind):
        self._refuse_when_closing(op)
        if not self.is_open():
            self.find("late-click", f"{op} after betting closed: refused")
            return
        if self.selected is None:
            self.find("no-chip", f"{op} with no chip selected: nothing placed")
            return
        value = self.selected[1]
        limit = self._limit[limit_kind]
        over = [p for p in positions if self.ledger.on_position(*p) + value > limit]
        if over:
            self.find("over-limit", f"{op} {positions[0][1]!r}: {value} more on {over[0][1]!r} passes the "
                                    f"{limit_kind} maximum of {limit}: refused")
            return
        cost = value * len(positions)
        if cost > self.ledger.balance:
            self.find("insufficient-funds", f"{op}: {cost} asked, {self.ledger.balance} left: refused")
            return
        for kind, key in positions:
            self.ledger.place(kind, key, value)

    def undo(self):
        self._refuse_when_closing("click_at_undo")
        ordinal = self.counts.get("click_at_undo", 0)
        if not self.is_open():
            left = self.ledger.strand()
            if left:
                self.find("late-undo", f"undo after betting closed: {len(left)} chip(s) stay")
            return
        if self.undo_faults.fails(ordinal):
            left = self.ledger.strand()
            self.find("undo-failed", f"undo #{ordinal} failed on request: {len(left)} chip(s) worth "
                                     f"{sum((c.value for c in left), ZERO)} stay on the table")
            raise UndoFailed("the undo button did not respond")
        self.ledger.take_back()
