"""Side-by-side timings of the window transformers and series kernels against
numpy/pandas/statsmodels references. Prints reference time / our time.

Run: .venv/bin/python benchmarks/windows_bench.py
"""
import pathlib
import sys

import numpy as np
import pandas as pd
from numpy.lib.stride_tricks import sliding_window_view
from statsmodels.tsa.stattools import acf as sm_acf

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from timing import compare  # noqa: E402

from divevi_ro_zera.deps.drelm.preprocessing.drazou import Flatten, TimeTensorTransformer  # noqa: E402
from divevi_ro_zera.deps.drelm.utils import platous  # noqa: E402


def flatten_reference(X, features, lookback):
    """Row-major flat windows and next-row targets from numpy's sliding views."""
    views = np.moveaxis(sliding_window_view(X[:, features], lookback, axis=0), -1, 1)[:-1]
    return np.ascontiguousarray(views).reshape(len(views), -1), X[lookback:, [0]]


def list_lookback_loop(windows, lookback_win):
    """Per-column lags picked window by window, as a plain loop would."""
    L = windows.shape[1]
    rows = []
    for w in windows:
        row = np.empty(0)
        for p, entry in enumerate(lookback_win):
            if isinstance(entry, list):
                row = np.append(row, [w[L - lag, p] for lag in entry])
            else:
                row = np.append(row, w[-entry:, p])
        rows.append(row)
    return np.array(rows)


def grouped_reference(X, L):
    windows = []
    for _, g in X.groupby("id"):
        values = g[["a", "b"]].values
        for i in range(L, len(g) + 1):
            windows.append(values[i - L:i])
    return np.array(windows)


def main():
    rng = np.random.default_rng(0)
    X = rng.normal(size=(200_000, 8))
    flatten = Flatten(feature_columns=[0, 2, 5], target_columns=[0], lookback_win=24).fit(X)
    compare("Flatten, 200k x 3 columns, lookback 24", lambda: flatten.transform(X),
            lambda: flatten_reference(X, [0, 2, 5], 24))

    lookback_win = [24, [1, 7, 14, 21], 6]
    small = X[:20_000]
    windows, _ = TimeTensorTransformer(feature_columns=[0, 2, 5], lookback_win=lookback_win).fit_transform(small)
    listed = Flatten(feature_columns=[0, 2, 5], lookback_win=lookback_win).fit(small)
    compare("Flatten, 20k, per-column lookbacks and lags", lambda: listed.transform(small),
            lambda: list_lookback_loop(windows, lookback_win))

    n = 50_000
    frame = pd.DataFrame({"id": rng.integers(0, 200, n), "t": np.arange(n), "a": rng.normal(size=n),
                          "b": rng.normal(size=n)})
    classifier = TimeTensorTransformer(feature_columns=["a", "b"], id_column="id", time_column="t",
                                       lookback_win=12, mode="classification")
    compare("classification windows, 50k rows, 200 ids", lambda: classifier.transform(frame),
            lambda: grouped_reference(frame, 12))

    series = rng.normal(size=20_000).cumsum()
    compare("acf at 52 lags, 20k values", lambda: [platous.acf(series, k) for k in range(53)],
            lambda: sm_acf(series, nlags=52, fft=False))
    compare("seasonality_test, ppy 365, 20k values", lambda: platous.seasonality_test(series, 365),
            lambda: sm_acf(series, nlags=365, fft=False))


if __name__ == "__main__":
    main()
