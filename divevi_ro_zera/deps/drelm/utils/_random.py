"""The generator of the standard ``random`` module that a draw uses."""

import random

__all__ = ["stdlib_generator"]


def stdlib_generator(random_state):
    """A new ``random.Random`` seeded with ``random_state`` (the draws the
    process-wide generator gives after ``random.seed(random_state)``, which
    stays untouched), the caller's own ``random.Random`` as given, or the
    process-wide generator (the ``random`` module) for None."""
    if random_state is None:
        return random
    if isinstance(random_state, random.Random):
        return random_state
    return random.Random(random_state)
