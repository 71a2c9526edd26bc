"""Alignment of timestamped events onto an equidistant grid.

10^6 events at random times over 2 * 10^6 grid points (collisions, padding runs and a drop
length), the native alignment against the loop over the grid of sets with the same rules (the
aligner takes the loop when its rules are not the built-in ones). The two must give the same
arrays. Integer times for the causal rule; fractional times for the nearest rule, whose equally
distant pairs around a grid point (frequent among integer times) are left to the loop.
"""
import pathlib
import sys

import numpy as np

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
from timing import report, timed  # noqa: E402

from divevi_ro_zera.deps.fennex.ml.causal_modeling.algorithms.taeraex import timeStampedToTimeEquidistant  # noqa: E402


def case(integer, n=1_000_000, grid_points=2_000_000, seed=0):
    rng = np.random.default_rng(seed)
    if integer:
        ts = np.sort(rng.choice(np.arange(grid_points * 10), size=n, replace=False)).astype(np.int64)
    else:
        ts = np.sort(rng.uniform(0, (grid_points - 1) * 10, size=n))
    ts[0], ts[-1] = 0, (grid_points - 1) * 10
    events = rng.integers(1, 50, size=(n, 4)).astype(float)
    return events, ts


def aligners(rule):
    native = timeStampedToTimeEquidistant(10, np.zeros(4), bucket_assignment_func=rule, verbose=False)
    loop = timeStampedToTimeEquidistant(10, np.zeros(4), bucket_assignment_func=lambda g, t: rule(g, t), verbose=False)
    return native, loop


def main():
    for name, rule, integer in (("causal", timeStampedToTimeEquidistant._causal_bucket_assignment_function, True),
                                ("nearest", timeStampedToTimeEquidistant._min_distance_bucket_assignment_function,
                                 False)):
        events, ts = case(integer)
        native, loop = aligners(rule)
        ours, mine = timed(lambda: native.transform(events, ts, drop_n_consecutive_paddings=3), repeat=3)
        reference, theirs = timed(lambda: loop.transform(events, ts, drop_n_consecutive_paddings=3))
        same = all(np.array_equal(a, b) for a, b in zip(mine, theirs))
        report(f"align 1e6 events, 2e6 grid points ({name})", ours, reference, against="loop over the grid",
               agreement="identical" if same else "DIFFERENT")


if __name__ == "__main__":
    main()
