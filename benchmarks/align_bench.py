"""Alignment of timestamped events onto an equidistant grid.

10^6 events at random times over 2 * 10^6 grid points (collisions, padding runs and a drop
length), the native alignment against the same rules in vectorised numpy (buckets by floor or
rint, the closest event per bucket by one lexsort, padding runs by cumulative counts) and, once,
against the loop over the grid of sets that the aligner takes when its rules are not the built-in
ones. All must give the same arrays. Integer times for the causal rule; fractional times for the nearest rule, whose equally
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


def numpy_align(events, ts, resolution, nearest, drop_n, padding):
    """The built-in rules in numpy: (aligned events, grid times, input index or -1)."""
    m = int(np.ceil((ts[-1] - ts[0]) / resolution)) + 1
    grid = ts[0] + np.arange(m) * resolution
    step = grid[1] - ts[0]
    position = (ts - ts[0]) / step
    bucket = (np.rint(position) if nearest else np.floor(position)).astype(np.int64)
    bucket = np.where(ts < ts[0], 0, np.where(ts >= grid[-1], m - 1, bucket))
    distance = np.abs(grid[bucket] - ts)
    order = np.lexsort((distance, bucket))
    first = np.ones(len(order), dtype=bool)
    first[1:] = bucket[order[1:]] != bucket[order[:-1]]
    index = np.full(m, -1, dtype=np.int64)
    index[bucket[order[first]]] = order[first]
    padded = index < 0
    last_event = np.maximum.accumulate(np.where(padded, -1, np.arange(m)))
    position_in_run = np.arange(m) - last_event
    keep = ~(padded & (position_in_run >= drop_n))
    index, times = index[keep], grid[keep]
    out = np.where((index < 0)[:, None], padding, events[np.maximum(index, 0)])
    last = len(index)
    while last > 0 and np.array_equal(out[last - 1], padding):
        last -= 1
    return out[:last], times[:last], index[:last]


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
        vectorised, theirs = timed(lambda: numpy_align(events, ts, 10, name == "nearest", 3, np.zeros(4)), repeat=3)
        same = all(np.array_equal(a, b) for a, b in zip(mine, theirs))
        report(f"align 1e6 events, 2e6 grid points ({name})", ours, vectorised, against="numpy",
               agreement="identical" if same else "DIFFERENT")
        looped, theirs = timed(lambda: loop.transform(events, ts, drop_n_consecutive_paddings=3))
        same = all(np.array_equal(a, b) for a, b in zip(mine, theirs))
        report(f"align 1e6 events, 2e6 grid points ({name})", ours, looped, against="loop over the grid of sets",
               agreement="identical" if same else "DIFFERENT")


if __name__ == "__main__":
    main()
