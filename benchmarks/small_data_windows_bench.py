"""Small-data lag windows and the windowed regressor's exogenous roll-out.

* Lag matrices (time-major and series-major with mean fill) against the whole-table
  pandas shifts joined side by side, and the per-series shifts with scikit-learn's mean
  imputer.
* The exogenous roll-out with the model input of all segments computed natively, against
  the same roll-out passing every segment through the pipeline's steps at every step.
"""
import pathlib
import sys

import numpy as np
import pandas as pd
from sklearn.impute import SimpleImputer
from sklearn.linear_model import Ridge
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import StandardScaler

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from timing import best_of, fastest, report, timed  # noqa: E402

from divevi_ro_zera.sklearn.kodrel import WindowTransformerMTS  # noqa: E402
from divevi_ro_zera.sklearn.raesveil import QuenloWindowTransformedTargetRegressor  # noqa: E402
from divevi_ro_zera.sklearn.snekrem import (SmallDataWindowExogenousTransformer,  # noqa: E402
                                             SmallDataWindowTransformer)


def shift_concat(X, lookback):
    frame = pd.DataFrame(X)
    return pd.concat([frame.shift(i) for i in range(lookback - 1, 0, -1)] + [frame], axis=1).values


def per_series_imputed(X, lookback):
    blocks = []
    for j in range(X.shape[1]):
        block = pd.DataFrame(shift_concat(X[:, j], lookback))
        if block.isnull().values.any():
            block = pd.DataFrame(SimpleImputer().fit_transform(X=block.values))
        blocks.append(block.values.astype(np.float64))
    return np.concatenate(blocks, axis=1)


def lag_matrices():
    X = np.random.default_rng(0).normal(size=(100_000, 8))
    lookback = 30
    window = SmallDataWindowTransformer(lookback_window=lookback).fit(X)
    got, want = window.transform(X), shift_concat(X, lookback)
    assert np.array_equal(np.isnan(got), np.isnan(want)) and np.array_equal(got[lookback:], want[lookback:])
    report("lag matrix 100k x 8, lookback 30", best_of(lambda: window.transform(X), repeat=3),
           best_of(lambda: shift_concat(X, lookback), repeat=3), "pandas shift and concat")
    series = WindowTransformerMTS(lookback_window=lookback)
    assert np.array_equal(series.transform(X)[0], per_series_imputed(X, lookback))
    report("series blocks with mean fill, 100k x 8, lookback 30", best_of(lambda: series.transform(X), repeat=3),
           best_of(lambda: per_series_imputed(X, lookback), repeat=3), "per-series shifts and SimpleImputer")


class _GenericWindow(SmallDataWindowExogenousTransformer):
    """The same window step under another class: the roll-out passes every segment through it."""


def exogenous_rollout():
    rng = np.random.default_rng(1)
    n, lookback, horizon = 2_000, 24, 24
    t = np.arange(n)
    X = np.column_stack([np.sin(t / 12) + 0.1 * rng.normal(size=n), np.cos(t / 7), rng.normal(size=n)])

    def model(window_class):
        steps = [("window", window_class(lookback_window=lookback, lookahead_columns=[1, 2])),
                 ("impute", SimpleImputer()), ("scale", StandardScaler()), ("est", Ridge(alpha=1.0))]
        return QuenloWindowTransformedTargetRegressor(
            feature_columns=[0, 1, 2], target_columns=[0], regressor=Pipeline(steps), lookback_window=lookback,
            prediction_horizon=horizon, short_name="LinearSVR").fit(X, None)

    fast, generic = model(SmallDataWindowExogenousTransformer), model(_GenericWindow)
    ours = fastest(lambda: fast.predict_rowwise_2d(X), repeat=3)
    reference, want = timed(lambda: generic.predict_rowwise_2d(X))
    assert np.array_equal(fast.predict_rowwise_2d(X), want)
    report("exogenous roll-out 2k rows, lookback 24, horizon 24", ours, reference, "steps segment by segment")


def main():
    lag_matrices()
    exogenous_rollout()


if __name__ == "__main__":
    main()
