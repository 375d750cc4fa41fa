"""The single-zero table's geometry and its odds, as the simulated table pays them.

Kept apart from the strategy's own tables on purpose: the table must not share a mistake with the
player it checks.
"""

WHEEL_ORDER = (0, 32, 15, 19, 4, 21, 2, 25, 17, 34, 6, 27, 13, 36, 11, 30, 8, 23, 10, 5, 24, 16, 33, 1, 20, 14,
               31, 9, 22, 18, 29, 7, 28, 12, 35, 3, 26)
NUMBERS = range(37)
RED = frozenset((1, 3, 5, 7, 9, 12, 14, 16, 18, 19, 21, 23, 25, 27, 30, 32, 34, 36))
BLACK = frozenset(n for n in range(1, 37) if n not in RED)
FRENCH_TABLES = ("French Roulette Gold", "French Roulette La Partage")

# Gross return per unit staked, stake included: 35:1, 5:1, 1:1.
STRAIGHT_RETURN = 36
SIX_LINE_RETURN = 6
EVEN_CHANCE_RETURN = 2

# max_bets() entries, in the host's order.
MAXIMA_KINDS = ("straight_up", "split", "street", "corner", "double_street", "dozen_or_column", "even_chance")


def is_french(table_name):
    return table_name in FRENCH_TABLES


def sector(center, length):
    """The `length` numbers of the racetrack around `center`, in wheel order."""
    half = (length - 1) // 2
    at = WHEEL_ORDER.index(center)
    return tuple(WHEEL_ORDER[(at + offset) % 37] for offset in range(-half, half + 1))


def six_line(index):
    """The six numbers of the double street whose first street is `index` (1..11): 3k-2 .. 3k+3."""
    first = 3 * index - 2
    return tuple(range(first, first + 6))


def is_whole(value):
    return isinstance(value, int) and not isinstance(value, bool)
