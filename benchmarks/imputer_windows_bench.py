"""Window cuts and fold-backs of the time-series imputers side by side with their
documented forms, and the per-target forecaster's step-major composition beside its loops.

- get_X on 100,000 x 3 rows, order 24: the strided view written out once, against cutting
  and flattening one window at a time;
- get_TS on the same table: the native fold-back against the per-row gather (index lists,
  fancy indexing and a mean per series row);
- get_TS_old on 5,000 x 1 rows, order 24: the native fold-back against the NaN-padded
  staircase and its NaN-ignoring mean;
- the multi-step sliding-window composition of three targets (5,000 origins, 24 steps)
  against three nested loops.

Run: .venv/bin/python benchmarks/imputer_windows_bench.py
"""
import pathlib
import sys

import numpy as np

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "tests" / "drelm" / "imputers"))
from timing import best_of, report, timed  # noqa: E402

import window_reference  # noqa: E402
from divevi_ro_zera.deps.drelm.time_series.models.Plasnas import _step_major  # noqa: E402
from divevi_ro_zera.drelm.imputers.interpolators import PreMLImputer  # noqa: E402


def cut_one_by_one(X, order):
    return np.array([X[e - order:e].flatten() for e in range(order, X.shape[0] + 1)])


def nested_loops(blocks, pred_win, targets):
    rows = blocks[0].shape[0]
    wide = np.empty((rows, pred_win * targets))
    for col_i in range(targets):
        for row_i in range(rows):
            for dim_i in range(pred_win):
                wide[row_i, dim_i * targets + col_i] = blocks[col_i][row_i, dim_i]
    return wide


def main():
    rng = np.random.default_rng(0)
    imputer = PreMLImputer()

    X = rng.normal(size=(100_000, 3))
    ours = best_of(lambda: imputer.get_X(X, 24), repeat=3)
    theirs, expected = timed(lambda: cut_one_by_one(X, 24))
    windows = imputer.get_X(X, 24)
    assert np.array_equal(windows, expected)
    report("get_X, 100,000 x 3, order 24", ours, theirs, against="window by window")

    noisy = windows + rng.normal(scale=0.01, size=windows.shape)
    ours = best_of(lambda: imputer.get_TS(noisy), repeat=3)
    theirs, expected = timed(lambda: window_reference.get_ts(noisy, imputer.original_shape))
    assert np.allclose(imputer.get_TS(noisy), expected, rtol=1e-12)
    report("get_TS, 100,000 x 3, order 24", ours, theirs, against="per-row gather")

    small = imputer.get_X(rng.normal(size=(5_000, 1)), 24)
    small[rng.random(small.shape) < 0.05] = np.nan
    ours = best_of(lambda: imputer.get_TS_old(small), repeat=3)
    theirs, expected = timed(lambda: window_reference.get_ts_old(small, imputer.original_shape), repeat=2)
    assert np.allclose(imputer.get_TS_old(small), expected, rtol=1e-12, equal_nan=True)
    report("get_TS_old, 5,000 x 1, order 24", ours, theirs, against="staircase")

    blocks = [rng.normal(size=(5_000, 24)) for _ in range(3)]
    ours = best_of(lambda: _step_major(blocks, 24, 3), repeat=3)
    theirs, expected = timed(lambda: nested_loops(blocks, 24, 3))
    assert np.array_equal(_step_major(blocks, 24, 3), expected)
    report("multi-step composition, 3 x 5,000 x 24", ours, theirs, against="nested loops")


if __name__ == "__main__":
    main()
