"""Windows without a prediction window (``pred_win`` 0): every window is paired with the
target values of its own last row, so every row from L + skip - 1 on ends exactly one window."""
import numpy as np
import pandas as pd
import pytest
from sklearn.base import clone

pytest.importorskip("divevi_ro_zera.deps.drelm.feature_engineering.timeseries.glitrun")
from divevi_ro_zera.deps.drelm.preprocessing import drazou  # noqa: E402


def table(rows=10):
    """Column c of row r holds 100 c + r, so a value names its own cell."""
    return np.array([[100 * c + r for c in range(3)] for r in range(rows)], dtype=float)


def naive_windows(X, features, targets, L, S):
    """Windows and own-last-row targets by plain loops."""
    ends = range(L + S, X.shape[0] + 1)
    windows = np.array([[[X[r, c] for c in features] for r in range(i - L, i)] for i in ends])
    last = np.array([[X[i - 1, c] for c in targets] for i in ends])
    return windows, last


@pytest.mark.parametrize("rows, L, S", [(10, 3, 0), (10, 3, 2), (10, 1, 0), (4, 4, 0), (6, 4, 2), (7, [2, [1, 3]], 1)])
def test_base_windows_end_at_every_row(rows, L, S):
    X = table(rows)
    t = drazou.TimeTensorTransformer(feature_columns=[2, 0], target_columns=[1, 2], lookback_win=L, pred_win=0,
                                     skip_observation=S)
    windows, targets = t.fit_transform(X)
    width = drazou.get_max_lookback(L)
    want_windows, want_targets = naive_windows(X, [2, 0], [1, 2], width, S)
    assert windows.shape == (rows - width - S + 1, width, 2) and targets.shape == (rows - width - S + 1, 2)
    np.testing.assert_array_equal(windows, want_windows)
    np.testing.assert_array_equal(targets, want_targets)
    np.testing.assert_array_equal(windows[-1], X[-width:][:, [2, 0]])  # the last window holds the last rows


def test_one_row_too_few_is_the_size_error_and_negative_windows_are_refused():
    t = drazou.TimeTensorTransformer(lookback_win=4, pred_win=0, skip_observation=1)
    with pytest.raises(Exception, match=r"^sum of history window size \(4\) and prediction window size\(0\) "
                                        r"and skip observations \(1\) should be less than data set size\(4\)$"):
        t.fit(table(4))
    t = drazou.TimeTensorTransformer(lookback_win=2, pred_win=-1).fit(table(10))
    with pytest.raises(ValueError, match="^pred_win should not be negative$"):
        t.transform(table(10))
    r = drazou.RandomTimeTensorTransformer(lookback_win=2, pred_win=-1).fit(table(10))
    with pytest.raises(ValueError, match="^pred_win should not be negative$"):
        r.transform(table(10))


def test_flatten_rows_and_look_ahead():
    X = table(8)
    f = drazou.Flatten(feature_columns=[0, 1], target_columns=[0], lookback_win=3, pred_win=3)
    f.set_params(pred_win=0)          # as the window pipelines push it into their steps
    rows, targets = f.fit_transform(pd.DataFrame(X))
    windows, last = naive_windows(X, [0, 1], [0], 3, 0)
    np.testing.assert_array_equal(rows, windows.reshape(len(windows), -1))
    np.testing.assert_array_equal(targets, last)
    # look-ahead columns have no future rows to give: the rows are the same
    f = drazou.Flatten(feature_columns=[0, 1], target_columns=[0], look_ahead_columns=[2], lookback_win=3, pred_win=0)
    ahead_rows, ahead_targets = f.fit_transform(X)
    np.testing.assert_array_equal(ahead_rows, rows)
    np.testing.assert_array_equal(ahead_targets, targets)
    assert clone(f).get_params()["pred_win"] == 0


def test_reduced_tensor_transformers():
    X = table(6)
    rows, targets = drazou.TensorFlattenTransformer(feature_columns=[1], lookback_win=2, pred_win=0).fit_transform(X)
    np.testing.assert_array_equal(rows, [[100, 101], [101, 102], [102, 103], [103, 104], [104, 105]])
    np.testing.assert_array_equal(targets, [1, 2, 3, 4, 5])
    rows, targets = drazou.TensorAggregateTransformer(lookback_win=2, pred_win=0).fit_transform(X)
    assert rows.shape == (5, 6)
    np.testing.assert_array_equal(targets, [1, 2, 3, 4, 5])


@pytest.mark.parametrize("cls", [drazou.NormalizedFlatten, drazou.DifferenceFlatten, drazou.LocalizedFlatten,
                                 drazou.DivisionFlatten, drazou.DivisionFlattenX, drazou.DifferenceNormalizedFlatten])
def test_flatten_variants_pair_rows_with_the_last_value_and_invert(cls):
    X = table(7) + 1.0
    t = cls(feature_columns=[0, 1], target_columns=[0, 1], lookback_win=3, pred_win=0)
    feature_rows, target_rows = t.fit_transform(X)
    assert feature_rows.shape[0] == target_rows.shape[0] == 2 * 5 and target_rows.shape == (10, 1)
    # predicting the transformed targets back gives each window column's own last value
    np.testing.assert_allclose(t.inverse_transform(target_rows), X[2:, :2].reshape(-1, 1))


def test_exogenous_flatten_variant():
    X = table(9) + 1.0
    t = drazou.NormalizedFlattenX(feature_columns=[0, 1, 2], target_columns=[0], lookback_win=3, pred_win=0)
    rows, targets = t.fit_transform(X)
    assert rows.shape == (7, 3 + 2 * 3) and targets.shape == (7, 1)
    np.testing.assert_allclose(t.inverse_transform(targets), X[2:, :1])


@pytest.mark.parametrize("cls", [drazou.SummaryStatistics, drazou.HigherOrderStatistics, drazou.TimeSeriesFeatureUnion])
def test_window_features_pair_each_window_with_its_last_row(cls):
    X = np.random.default_rng(4).normal(size=(10, 3))
    t = cls(feature_columns=[0, 1], target_columns=[0, 2], lookback_win=4, pred_win=0)
    features, targets = t.fit(X).transform(X) if cls is drazou.TimeSeriesFeatureUnion else t.fit_transform(X)
    assert features.shape[0] == 7 and targets.shape == (7, 2)
    np.testing.assert_array_equal(targets, X[3:][:, [0, 2]])


def test_random_interval_transformers():
    X = table(20)
    t = drazou.RandomTimeTensorTransformer(lookback_win=4, pred_win=0, n_intervals=50, random_state=1).fit(X)
    windows, targets = t.transform(X)
    assert windows.shape == (50, 4, 1)
    np.testing.assert_array_equal(targets[:, 0], windows[:, -1, 0])   # own last row
    assert windows[:, -1, 0].max() == 19                              # the last row ends a window too
    f = drazou.RandomTimeSeriesFeatures(lookback_win=4, pred_win=0, random_state=1)
    f.func_list, f.pd_func_list = ["identity"], ["mean"]
    features, targets = f.fit(X).predict_transform(X)
    assert features.shape == (17, 5) and targets.shape == (17, 1)
    np.testing.assert_array_equal(targets.ravel(), X[3:, 0])
