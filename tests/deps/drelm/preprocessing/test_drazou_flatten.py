"""Flatten and the tensor flatten and aggregate transformers."""
import numpy as np
import pandas as pd
import pytest

pytest.importorskip("divevi_ro_zera.deps.drelm.feature_engineering.timeseries.glitrun")
from divevi_ro_zera.deps.drelm.preprocessing.drazou import (  # noqa: E402
    Flatten, TensorAggregateTransformer, TensorFlattenTransformer, TimeTensorTransformer)


def table(rows):
    return np.array([[r, 100 + r, 200 + r] for r in range(rows)])


def naive_list_rows(windows, lookback_win):
    """Row per window from each column's own length or lags, by plain loops."""
    L = windows.shape[1]
    out = []
    for w in windows:
        row = []
        for p, entry in enumerate(lookback_win):
            if isinstance(entry, list):
                row += [float(w[L - lag, p]) for lag in entry]
            else:
                row += [float(v) for v in w[-entry:, p]]
        out.append(row)
    return np.array(out)


def test_worked_example_with_look_ahead():
    f = Flatten(feature_columns=[0, 1], target_columns=[0], look_ahead_columns=[2], lookback_win=2, pred_win=2)
    rows, targets = f.fit(table(6)).transform(table(6))
    np.testing.assert_array_equal(rows, [[0, 100, 1, 101, 202, 203], [1, 101, 2, 102, 203, 204],
                                         [2, 102, 3, 103, 204, 205]])
    np.testing.assert_array_equal(targets, [[2, 3], [3, 4], [4, 5]])
    assert rows.dtype.kind == "i"


def test_worked_example_with_list_lookback():
    f = Flatten(feature_columns=[0, 1], target_columns=[0], lookback_win=[2, [1, 3]], pred_win=1)
    rows, targets = f.fit_transform(table(7))
    np.testing.assert_array_equal(rows, [[2, 3, 103, 101], [3, 4, 104, 102], [4, 5, 105, 103]])
    assert rows.dtype == np.float64
    np.testing.assert_array_equal(targets, [[4], [5], [6]])


@pytest.mark.parametrize("lookback_win", [[3, 3], [0, 3], [[1, 2], 2], [-1, [3, 1, 2]], [5, 1], [[4]]])
def test_list_lookback_matches_naive_picks(lookback_win):
    X = np.random.default_rng(3).normal(size=(20, 3))
    f = Flatten(feature_columns=[2, 0], target_columns=[1], lookback_win=lookback_win)
    rows, _ = f.fit_transform(X)
    windows, _ = TimeTensorTransformer(feature_columns=[2, 0], target_columns=[1],
                                       lookback_win=lookback_win).fit_transform(X)
    np.testing.assert_array_equal(rows, naive_list_rows(windows, lookback_win))


def test_column_by_column_versus_row_major_layout():
    X = np.arange(20.0).reshape(10, 2)
    by_rows, _ = Flatten(feature_columns=[0, 1], lookback_win=3).fit_transform(X)
    by_cols, _ = Flatten(feature_columns=[0, 1], lookback_win=[3, 3]).fit_transform(X)
    np.testing.assert_array_equal(by_rows[0], [0, 1, 2, 3, 4, 5])
    np.testing.assert_array_equal(by_cols[0], [0, 2, 4, 1, 3, 5])


@pytest.mark.parametrize("targets, ahead, pred_win, target_shape, row_width", [
    ([0], [], 1, (8, 1), 2),
    ([0, 1], [], 1, (8, 2), 2),
    ([0], [], 3, (6, 3), 2),
    ([0, 1], [], 3, (6, 6), 2),
    ([0], [2], 1, (8, 1), 3),
    ([0], [1, 2], 2, (7, 2), 2 + 4),
])
def test_target_and_look_ahead_layouts(targets, ahead, pred_win, target_shape, row_width):
    X = np.arange(30).reshape(10, 3)
    f = Flatten(feature_columns=[0], target_columns=targets, look_ahead_columns=ahead, lookback_win=2,
                pred_win=pred_win)
    rows, y = f.fit_transform(X)
    assert y.shape == target_shape and rows.shape == (target_shape[0], row_width)
    if pred_win > 1 and len(targets) == 2:  # step-major: a and b of the first step, then the second ...
        np.testing.assert_array_equal(y[0], [6, 7, 9, 10, 12, 13])
    if len(ahead) == 2:
        np.testing.assert_array_equal(rows[0, 2:], [7, 8, 10, 11])


def test_unwindowed_feature_values_become_one_column_without_look_ahead():
    f = Flatten(feature_columns=[0, 1], look_ahead_columns=[2], lookback_win=-1, skip_observation=8)
    rows, targets = f.fit_transform(table(10))
    np.testing.assert_array_equal(rows, [[8], [108], [9], [109]])
    np.testing.assert_array_equal(targets, rows)


def test_constructor_order_and_defaults():
    f = Flatten([1], [2], "id", "t", 3, 2, 1, [0], "classification")
    assert f.get_params() == dict(feature_columns=[1], target_columns=[2], id_column="id", time_column="t",
                                  lookback_win=3, pred_win=2, skip_observation=1, look_ahead_columns=[0],
                                  mode="classification")
    assert Flatten().time_column == "time"
    rows, targets = Flatten().fit_transform(np.arange(5.0).reshape(5, 1))
    assert rows.shape == (4, 1) and targets.shape == (4, 1)


@pytest.mark.parametrize("lookback_win, error", [([[0]], IndexError), ([2, 2, 2], IndexError),
                                                 ([[1, -1]], IndexError)])
def test_list_lookback_errors(lookback_win, error):
    with pytest.raises(error):
        Flatten(feature_columns=[0, 1], lookback_win=lookback_win).fit_transform(np.arange(20.0).reshape(10, 2))


def test_classification_mode_rows_and_errors():
    X = pd.DataFrame({"id": [1, 1, 1, 1, 2, 2, 2], "t": range(7), "v": np.arange(7.0)})
    y = pd.DataFrame({"id": X["id"], "t": X["t"], "e": [0, 0, 0, 1, 0, 1, 0]})
    f = Flatten(feature_columns=["v"], target_columns=["e"], id_column="id", time_column="t", lookback_win=2,
                pred_win=0, mode="classification")
    rows, targets = f.fit_transform(X, y)
    np.testing.assert_array_equal(rows, [[0, 1], [1, 2], [2, 3], [4, 5], [5, 6]])
    np.testing.assert_array_equal(targets, [[0], [0], [1], [1], [0]])
    rows, targets = f.transform(X)
    assert rows.shape == (5, 2) and targets.shape == (0, 1)
    f.set_params(look_ahead_columns=[0])
    with pytest.raises(ValueError):
        f.transform(X, y)
    f.set_params(look_ahead_columns=[], lookback_win=0)
    with pytest.raises(AttributeError):
        f.transform(X, y)


def test_tensor_flatten_transformer():
    X = np.arange(30.0).reshape(10, 3)
    t = TensorFlattenTransformer(feature_columns=[1, 2], target_columns=[2], lookback_win=3, pred_win=1)
    rows, targets = t.fit_transform(X, y=np.ones(10))
    assert rows.shape == (7, 6) and targets.shape == (7,)
    np.testing.assert_array_equal(rows[0], [1, 2, 4, 5, 7, 8])
    np.testing.assert_array_equal(targets, X[3:, 2])
    _, targets = TensorFlattenTransformer(pred_win=2).fit_transform(X)
    np.testing.assert_array_equal(targets[:4], [3, 6, 6, 9])
    t = TensorFlattenTransformer([1, 2], [2], 5, 3)
    assert t.get_params() == dict(feature_columns=[1, 2], target_columns=[2], lookback_win=5, pred_win=3)
    assert (t.look_ahead_columns, t.id_column, t.time_column, t.skip_observation, t.mode) == \
        ([], None, None, 0, "forecasting")
    t.look_ahead_columns = [0]
    with pytest.raises(ValueError):
        t.fit_transform(X)


def test_tensor_aggregate_transformer_against_pandas():
    X = np.random.default_rng(5).normal(size=(12, 3))
    t = TensorAggregateTransformer(feature_columns=[0, 2], lookback_win=4)
    rows, targets = t.fit_transform(X)
    windows, _ = TimeTensorTransformer(feature_columns=[0, 2], lookback_win=4).fit_transform(X)
    stats = ["mean", "median", "prod", "sum", "std", "var"]
    want = np.array([pd.DataFrame(w).agg(stats).values.flatten() for w in windows])
    np.testing.assert_array_equal(rows, want)
    assert rows.shape == (8, 12) and targets.shape == (8,)

    rows, _ = TensorAggregateTransformer(lookback_win=1).fit_transform(X)  # std, var of one value: dropped
    np.testing.assert_array_equal(rows[0], [X[0, 0]] * 4)

    rows, _ = TensorAggregateTransformer(feature_columns=[0, 2], lookback_win=4, flatten_type="raw").fit_transform(X)
    np.testing.assert_array_equal(rows, TensorFlattenTransformer([0, 2], [0], 4).fit_transform(X)[0])

    t = TensorAggregateTransformer()
    assert t.get_params() == dict(feature_columns=[0], target_columns=[0], lookback_win=1, pred_win=1,
                                  flatten_type="summary_statistics")
    assert t.mode == "forecasting" and t.look_ahead_columns == []
