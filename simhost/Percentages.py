"""Stand-in for the host's `Percentages`: simulated spins for the planning functions."""

import random

_rng = random.Random(0)


def seed(value):
    """Makes the planning spins repeat: the same seed, the same spins."""
    _rng.seed(value)


def spin_wheel():
    return _rng.randrange(37)
