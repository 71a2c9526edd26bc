"""Side-by-side timings of the flatten variants against the straightforward
numpy formulation (sliding views, transposes and whole-array statistics), and
of their inverse transforms against the same arithmetic on the recorded row
statistics (results equal to the last bit). Prints reference time / our time;
the inverse transforms take a fraction of a millisecond, so they are timed as
the best of several rounds after a warm-up.

Run: .venv/bin/python benchmarks/flatten_variants_bench.py
"""
import pathlib
import sys

import numpy as np
from numpy.lib.stride_tricks import sliding_window_view

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from timing import best_of, compare, report  # noqa: E402

from divevi_ro_zera.deps.drelm.preprocessing.drazou import (  # noqa: E402
    DifferenceFlatten, DifferenceNormalizedFlatten, DivisionFlattenX, NormalizedFlatten)


def numpy_rows(X, columns, lookback):
    """(N*F, L) rows of every window column and (N*F, 1) next values, window-major."""
    views = sliding_window_view(X[:, columns], lookback, axis=0)[:-1]  # (N, F, L)
    return views.reshape(-1, lookback), X[lookback:, columns].reshape(-1, 1)


def standardized(rows, targets):
    """Rows and their targets less each row's mean, over its deviation (1 for a constant row)."""
    mean = rows.mean(axis=1, keepdims=True)
    std = rows.std(axis=1, keepdims=True)
    std[std == 0] = 1.0
    return (rows - mean) / std, (targets - mean) / std


def numpy_normalized(X, columns, lookback):
    return standardized(*numpy_rows(X, columns, lookback))


def numpy_difference(X, columns, lookback):
    rows, targets = numpy_rows(X, columns, lookback)
    return np.diff(rows, axis=1), targets - rows[:, -1:]


def numpy_difference_normalized(X, columns, lookback):
    return standardized(*numpy_difference(X, columns, lookback))


def numpy_ratio(X, columns, lookback):
    rows, targets = numpy_rows(X, columns, lookback)
    return rows[:, 1:] / rows[:, :-1], targets / rows[:, -1:]


def main():
    rng = np.random.default_rng(0)
    X = rng.uniform(1, 100, size=(100_000, 6))
    columns, lookback = [0, 2, 3, 5], 32
    params = dict(feature_columns=columns, target_columns=columns, lookback_win=lookback)
    for cls, reference in [(NormalizedFlatten, numpy_normalized), (DifferenceFlatten, numpy_difference),
                           (DifferenceNormalizedFlatten, numpy_difference_normalized),
                           (DivisionFlattenX, numpy_ratio)]:
        f = cls(**params).fit(X)
        ours = f.transform(X)
        theirs = reference(X, columns, lookback)
        for a, b in zip(ours, theirs):
            np.testing.assert_allclose(a, b, rtol=1e-9, atol=1e-9)
        compare(f"{cls.__name__}.transform, 100k x 4 columns, lookback 32", lambda: f.transform(X),
                lambda: reference(X, columns, lookback))
        _, targets = ours
        stats = {NormalizedFlatten: lambda: targets * f._x_std + f._x_mean,
                 DifferenceFlatten: lambda: targets + f._x_last,
                 DifferenceNormalizedFlatten: lambda: targets * f._x_std + f._x_mean + f._x_last,
                 DivisionFlattenX: lambda: targets * f._x_last}[cls]
        np.testing.assert_array_equal(f.inverse_transform(targets), stats())
        report(f"{cls.__name__}.inverse_transform", best_of(lambda: f.inverse_transform(targets)), best_of(stats),
               agreement="bit-equal")


if __name__ == "__main__":
    main()
