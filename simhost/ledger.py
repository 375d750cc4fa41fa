"""The table's own account of the player's money, kept from the chips alone, in exact decimals.

It never sees the strategy's arithmetic: every chip that lands on the layout is taken from the
account, every chip taken back by an undo is returned, and every chip is paid at the table's odds
when the ball lands. Chips that a failed undo left behind are also tracked apart ("stray"), to show
how much of the play they made; they are on the table like any other chip, and the player must count
them.
"""

import math
from decimal import ROUND_DOWN, ROUND_HALF_EVEN, Decimal

from . import layout

CENT = Decimal("0.01")
ZERO = Decimal(0)


def money(value):
    """The exact decimal a host number stands for: an int as it is, a float as it prints."""
    if isinstance(value, Decimal):
        return value
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise TypeError(f"an amount must be a number, not {type(value).__name__}")
    if isinstance(value, float) and not math.isfinite(value):
        raise ValueError(f"an amount must be finite, not {value!r}")
    return Decimal(value) if isinstance(value, int) else Decimal(repr(value))


def cents(value):
    return money(value).quantize(CENT, rounding=ROUND_HALF_EVEN)


class Chip:
    __slots__ = ("kind", "key", "value", "stray")

    def __init__(self, kind, key, value):
        self.kind = kind      # "number", "six" or "black"
        self.key = key        # the number, the six-line index, or None
        self.value = value    # Decimal
        self.stray = False

    def gross_return(self, result, french):
        """What the table pays back on this chip, stake included."""
        if self.kind == "number":
            return self.value * layout.STRAIGHT_RETURN if result == self.key else ZERO
        if self.kind == "six":
            return self.value * layout.SIX_LINE_RETURN if result in layout.six_line(self.key) else ZERO
        if result in layout.BLACK:
            return self.value * layout.EVEN_CHANCE_RETURN
        if result == 0 and french:
            # Half back on zero; a split cent stays with the house.
            return (self.value / 2).quantize(CENT, rounding=ROUND_DOWN)
        return ZERO


class SpinRecord:
    __slots__ = ("spin", "result", "staked", "returned", "balance", "stray_staked", "stray_returned")

    def __init__(self, spin, result, staked, returned, balance, stray_staked, stray_returned):
        self.spin, self.result = spin, result
        self.staked, self.returned, self.balance = staked, returned, balance
        self.stray_staked, self.stray_returned = stray_staked, stray_returned


class Ledger:
    def __init__(self, opening, french=False):
        self.opening = money(opening)
        self.balance = self.opening
        self.french = french
        self.on_table = []
        self.spins = []
        self.staked = ZERO          # over the session, net of undos
        self.returned = ZERO
        self.stray_staked = ZERO    # left on the layout by failed undos
        self.stray_returned = ZERO
        self._since_undo = 0        # chips at the end of on_table that the next undo takes back

    @property
    def stray_net(self):
        return self.stray_returned - self.stray_staked

    def player_view(self):
        """The balance of a player who never counted the chips a failed undo left behind."""
        return self.balance - self.stray_net

    def in_play(self):
        return sum((c.value for c in self.on_table), ZERO)

    def on_position(self, kind, key):
        return sum((c.value for c in self.on_table if c.kind == kind and c.key == key), ZERO)

    def place(self, kind, key, value):
        chip = Chip(kind, key, value)
        self.on_table.append(chip)
        self._since_undo += 1
        self.balance -= value
        self.staked += value
        return chip

    def take_back(self):
        """Undo: every chip placed since the previous undo in this betting window comes back."""
        n = self._since_undo
        self._since_undo = 0
        if not n:
            return []
        back = self.on_table[-n:]
        del self.on_table[-n:]
        amount = sum((c.value for c in back), ZERO)
        self.balance += amount
        self.staked -= amount
        return back

    def strand(self):
        """A failed undo: the chips it should have taken back stay and are marked stray."""
        n = self._since_undo
        self._since_undo = 0
        left = self.on_table[-n:] if n else []
        for chip in left:
            chip.stray = True
            self.stray_staked += chip.value
        return left

    def settle(self, spin, result):
        staked = self.in_play()
        returned = ZERO
        stray_staked = stray_returned = ZERO
        for chip in self.on_table:
            back = chip.gross_return(result, self.french)
            returned += back
            if chip.stray:
                stray_staked += chip.value
                stray_returned += back
        self.balance += returned
        self.returned += returned
        self.stray_returned += stray_returned
        self.on_table = []
        self._since_undo = 0
        record = SpinRecord(spin, result, staked, returned, self.balance, stray_staked, stray_returned)
        self.spins.append(record)
        return record

    def refund(self):
        """The table closes with chips down: they go back to the player."""
        for chip in self.on_table:
            self.balance += chip.value
            self.staked -= chip.value
            if chip.stray:
                self.stray_staked -= chip.value
        self.on_table = []
        self._since_undo = 0
