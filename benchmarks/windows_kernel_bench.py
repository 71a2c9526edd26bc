"""Forecasting-window gather: the native kernel against numpy's sliding_window_view
with fancy indexing, and against a plain copy of an output-sized buffer."""
import pathlib
import sys

import numpy as np
from numpy.lib.stride_tricks import sliding_window_view

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from timing import best_of, report  # noqa: E402

from divevi_ro_zera._native import window as native  # noqa: E402


def numpy_windows(X, features, targets, L, P, S):
    n = X.shape[0]
    ends = np.arange(L + S, n - P + 1)
    views = sliding_window_view(X, L, axis=0)  # (n-L+1, cols, L)
    windows = np.ascontiguousarray(np.moveaxis(views[ends - L][:, features, :], -1, 1))
    return windows, X[ends + P - 1][:, targets]


def main():
    rng = np.random.default_rng(0)
    cases = [
        ("100k rows x 8 cols, L=32, all columns", 100_000, 8, list(range(8)), 32),
        ("100k rows x 8 cols, L=32, columns 0,3,5", 100_000, 8, [0, 3, 5], 32),
        ("1M rows x 4 cols, L=16, all columns", 1_000_000, 4, list(range(4)), 16),
        ("2k rows x 3 cols, L=24, all columns", 2_000, 3, list(range(3)), 24),
    ]
    for label, n, cols, features, L in cases:
        X = rng.normal(size=(n, cols))
        ours = best_of(lambda: native.forecasting_windows(X, features, [0], [], L, 1, 0))
        ref = best_of(lambda: numpy_windows(X, features, [0], L, 1, 0))
        got = native.forecasting_windows(X, features, [0], [], L, 1, 0)
        want = numpy_windows(X, features, [0], L, 1, 0)
        assert np.array_equal(got[0], want[0]) and np.array_equal(got[1], want[1])
        out = np.empty_like(got[0])
        src = np.ones_like(got[0])
        copy = best_of(lambda: np.copyto(out, src))
        report(label, ours, ref, "numpy")
        report(f"{label}: copy of the output", ours, copy, "a plain copy of the output")


if __name__ == "__main__":
    main()
