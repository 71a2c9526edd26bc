"""Flatten variants: per-window-column rows, their statistics and the inverse."""
import pickle
import warnings

import numpy as np
import pytest
from scipy import stats
from sklearn.base import clone
from sklearn.exceptions import NotFittedError

pytest.importorskip("divevi_ro_zera.deps.drelm.feature_engineering.timeseries.glitrun")
from divevi_ro_zera._native import window as native  # noqa: E402
from divevi_ro_zera.deps.drelm.feature_engineering.base import TargetTransformer  # noqa: E402
from divevi_ro_zera.deps.drelm.preprocessing.drazou import (  # noqa: E402
    DifferenceFlatten, DifferenceNormalizedFlatten, DivisionFlatten, DivisionFlattenX, Flatten, LocalizedFlatten,
    NormalizedFlatten, TimeTensorTransformer)

VARIANTS = [NormalizedFlatten, DifferenceFlatten, DifferenceNormalizedFlatten, LocalizedFlatten, DivisionFlatten,
            DivisionFlattenX]


def column(*values):
    return np.array(values, dtype=float).reshape(-1, 1)


def fitted(cls, X, **params):
    return cls(**params).fit(X)


def naive_windows(X, features, targets, L, P, S):
    """Windows by plain loops: (rows of column j of window k, target rows), window-major."""
    feature_rows, target_rows = [], []
    for i in range(L + S, X.shape[0] - P + 1):
        for j in features:
            feature_rows.append([X[r, j] for r in range(i - L, i)])
        for t in targets:
            target_rows.append([X[r, t] for r in range(i, i + P)])
    return np.array(feature_rows), np.array(target_rows)


# ---------------------------------------------------------------------------------------------
# Worked examples


def test_normalized_worked_example():
    f = fitted(NormalizedFlatten, column(1, 2, 3, 4, 6), lookback_win=3)
    rows, targets = f.transform(column(1, 2, 3, 4, 6))
    s = np.sqrt(1.5)
    np.testing.assert_allclose(rows, [[-s, 0, s], [-s, 0, s]])
    np.testing.assert_allclose(f._x_mean, [[2], [3]])
    np.testing.assert_allclose(f._x_std, [[np.sqrt(2 / 3)], [np.sqrt(2 / 3)]])
    np.testing.assert_allclose(targets, [[2 * s], [3 * s]])
    np.testing.assert_allclose(f.inverse_transform(targets), [[4], [6]])


def test_difference_normalized_worked_example():
    X = column(1, 2, 4, 7, 11)
    f = fitted(DifferenceNormalizedFlatten, X, lookback_win=3)
    rows, targets = f.transform(X)
    np.testing.assert_allclose(rows, [[-1, 1], [-1, 1]])
    np.testing.assert_allclose(f._x_last, [[4], [7]])
    np.testing.assert_allclose(f._x_mean, [[1.5], [2.5]])
    np.testing.assert_allclose(f._x_std, [[0.5], [0.5]])
    np.testing.assert_allclose(targets, [[3], [3]])
    np.testing.assert_allclose(f.inverse_transform(np.array([[3.0], [3.0]])), [[7], [11]])


def test_difference_keeps_integers_and_measures_every_step_from_the_last_value():
    X = np.array([[8], [9], [10], [11], [13], [12]])
    f = fitted(DifferenceFlatten, X, lookback_win=3, pred_win=3)
    rows, targets = f.transform(X)
    assert rows.dtype == targets.dtype == np.int64
    np.testing.assert_array_equal(rows, [[1, 1]])
    np.testing.assert_array_equal(targets, [[1, 3, 2]])
    np.testing.assert_array_equal(f.inverse_transform(targets), [[11, 13, 12]])


@pytest.mark.parametrize("dtype", [np.int32, np.uint16, np.float32])
def test_difference_keeps_the_element_type_of_the_table(dtype):
    X = np.array([[1], [4], [9], [16], [25]], dtype=dtype)
    rows, targets = fitted(DifferenceFlatten, X, lookback_win=3).transform(X)
    assert rows.dtype == dtype and targets.dtype == dtype
    np.testing.assert_array_equal(rows, np.diff(naive_windows(X, [0], [0], 3, 1, 0)[0], axis=1))


def test_division_worked_examples():
    f = fitted(DivisionFlatten, column(1, 2, 4, 8), lookback_win=2)
    rows, targets = f.transform(column(1, 2, 4, 8))
    np.testing.assert_array_equal(rows, [[1, 2], [2, 4]])
    np.testing.assert_array_equal(f._x_last, [[2], [4]])
    np.testing.assert_array_equal(targets, [[2.0], [2.0]])
    np.testing.assert_array_equal(f.inverse_transform(np.array([[2.0], [2.0]])), [[4.0], [8.0]])

    f = fitted(DivisionFlatten, column(1, 2, 4, 8, 16), lookback_win=2, pred_win=2)
    np.testing.assert_array_equal(f.transform(column(1, 2, 4, 8, 16))[1], [[2.0, 4.0], [2.0, 4.0]])

    f = fitted(DivisionFlattenX, column(1, 2, 4, 8, 16), lookback_win=3)
    rows, targets = f.transform(column(1, 2, 4, 8, 16))
    np.testing.assert_array_equal(rows, [[2.0, 2.0], [2.0, 2.0]])
    np.testing.assert_array_equal(f._x_last, [[4], [8]])
    np.testing.assert_array_equal(f.inverse_transform(targets), [[8.0], [16.0]])


def test_localized_layouts():
    X = np.column_stack([np.arange(6), 100 + np.arange(6)])
    f = fitted(LocalizedFlatten, X, feature_columns=[0, 1], target_columns=[0, 1], lookback_win=2, pred_win=2)
    rows, targets = f.transform(X)
    np.testing.assert_array_equal(rows, [[0, 1], [100, 101], [1, 2], [101, 102], [2, 3], [102, 103]])
    np.testing.assert_array_equal(targets, [[2, 3], [102, 103], [3, 4], [103, 104], [4, 5], [104, 105]])
    assert f.inverse_transform(np.arange(12)).shape == (6, 2)
    assert LocalizedFlatten(pred_win=1).inverse_transform(np.arange(4)).shape == (4, 1)


def test_skip_observation_moves_the_first_window():
    X = column(*range(10))
    rows, targets = fitted(LocalizedFlatten, X, lookback_win=2, skip_observation=3).transform(X)
    np.testing.assert_array_equal(rows[0], [3, 4])
    np.testing.assert_array_equal(targets[0], [5])


# ---------------------------------------------------------------------------------------------
# Agreement with outside references on random tables


@pytest.mark.parametrize("seed", range(4))
def test_rows_agree_with_reference_formulations(seed):
    rng = np.random.default_rng(seed)
    R, C = rng.integers(12, 40), 3
    X = rng.normal(size=(R, C)) * 10
    cols = list(rng.permutation(C)[: rng.integers(1, C + 1)])
    L, P, S = int(rng.integers(2, 6)), int(rng.integers(1, 4)), int(rng.integers(0, 3))
    plain_x, plain_y = naive_windows(X, cols, cols, L, P, S)
    params = dict(feature_columns=cols, target_columns=cols, lookback_win=L, pred_win=P)

    rows, targets = fitted(NormalizedFlatten, X, skip_observation=S, **params).transform(X)
    np.testing.assert_allclose(rows, stats.zscore(plain_x, axis=1), atol=1e-12)
    mean, std = plain_x.mean(axis=1, keepdims=True), plain_x.std(axis=1, keepdims=True)
    np.testing.assert_allclose(targets, (plain_y - mean) / std, rtol=1e-12)

    f = fitted(DifferenceFlatten, X, skip_observation=S, **params)
    rows, targets = f.transform(X)
    np.testing.assert_array_equal(rows, np.diff(plain_x, axis=1))
    np.testing.assert_array_equal(targets, plain_y - plain_x[:, -1:])

    rows, targets = fitted(DifferenceNormalizedFlatten, X, **params).transform(X)
    plain_x, plain_y = naive_windows(X, cols, cols, L, P, 0)
    d = np.diff(plain_x, axis=1)
    np.testing.assert_allclose(rows, stats.zscore(d, axis=1) if L > 2 else np.zeros_like(d), atol=1e-12)

    rows, targets = fitted(DivisionFlattenX, X, **params).transform(X)
    np.testing.assert_array_equal(rows, plain_x[:, 1:] / plain_x[:, :-1])
    np.testing.assert_array_equal(targets, plain_y / plain_x[:, -1:])

    rows, targets = fitted(LocalizedFlatten, X, **params).transform(X)
    np.testing.assert_array_equal(rows, plain_x)
    np.testing.assert_array_equal(targets, plain_y)


@pytest.mark.parametrize("cls", [NormalizedFlatten, DifferenceFlatten, DifferenceNormalizedFlatten, DivisionFlatten,
                                 LocalizedFlatten])
@pytest.mark.parametrize("pred_win", [1, 3])
def test_inverse_of_the_last_transform_restores_the_targets(cls, pred_win):
    rng = np.random.default_rng(7)
    X = rng.uniform(1, 50, size=(30, 2))
    params = dict(feature_columns=[0, 1], target_columns=[0, 1], lookback_win=4, pred_win=pred_win)
    f = fitted(cls, X, **params)
    _, plain_y = naive_windows(X, [0, 1], [0, 1], 4, pred_win, 0)
    _, targets = f.transform(X)
    np.testing.assert_allclose(f.inverse_transform(targets), plain_y, rtol=1e-12)
    # A flat array of predictions is read row-major.
    np.testing.assert_allclose(f.inverse_transform(targets.ravel()), plain_y, rtol=1e-12)


@pytest.mark.parametrize("shape", [None, (1, 1)])
def test_difference_normalized_inverse_is_numpy_arithmetic_and_leaves_predictions_alone(shape):
    X = np.random.default_rng(5).uniform(1, 50, size=(40, 2))
    f = fitted(DifferenceNormalizedFlatten, X, feature_columns=[0, 1], target_columns=[0, 1], lookback_win=4)
    _, targets = f.transform(X)
    y = targets if shape is None else np.full(shape, 0.25)
    kept = y.copy()
    np.testing.assert_array_equal(f.inverse_transform(y), y * f._x_std + f._x_mean + f._x_last)
    np.testing.assert_array_equal(y, kept)


def test_native_restore_matches_numpy_broadcasting():
    rng = np.random.default_rng(3)
    # The last four are large enough to be split among threads.
    for y_rows, stat_rows, width in [(5, 5, 3), (1, 5, 3), (5, 1, 3), (1, 1, 3),
                                     (300_001, 300_001, 1), (70_001, 70_001, 3), (70_001, 1, 3), (1, 70_001, 2)]:
        y, a, c = rng.normal(size=(y_rows, width)), rng.normal(size=(stat_rows, 1)), rng.normal(size=(stat_rows, 1))
        np.testing.assert_array_equal(native.restore_rows(y, a, c), y * a + c)
        np.testing.assert_array_equal(native.restore_rows(y, None, c), y + c)
        np.testing.assert_array_equal(native.restore_rows(y, a, None), y * a)
    with pytest.raises(ValueError, match="could not be broadcast"):
        native.restore_rows(np.zeros((3, 1)), np.ones((2, 1)), None)
    with pytest.raises(ValueError, match="one value per row"):
        native.restore_rows(np.zeros((2, 1)), np.ones((2, 2)), None)
    with pytest.raises(TypeError):
        native.difference_rows(np.array([[["a"]]], dtype=object))


# ---------------------------------------------------------------------------------------------
# Statistics of degenerate windows


def test_constant_windows_give_zero_rows_even_where_the_mean_is_inexact():
    # The floating-point mean of three 0.1 is not 0.1; the row must still be a row of zeros.
    X = column(0.1, 0.1, 0.1, 0.4)
    f = fitted(NormalizedFlatten, X, lookback_win=3)
    rows, targets = f.transform(X)
    np.testing.assert_array_equal(rows, [[0.0, 0.0, 0.0]])
    assert f._x_std[0, 0] == 1.0 and f._x_mean[0, 0] == 0.1
    assert targets[0, 0] == pytest.approx(0.3)


def test_lookback_one():
    X = column(1, 2, 5, 7)
    rows, targets = fitted(NormalizedFlatten, X).transform(X)
    np.testing.assert_array_equal(rows, [[0], [0], [0]])
    np.testing.assert_array_equal(targets, [[1], [3], [2]])
    rows, targets = fitted(DifferenceFlatten, X).transform(X)
    assert rows.shape == (3, 0)
    np.testing.assert_array_equal(targets, [[1], [3], [2]])
    rows, targets = fitted(DifferenceNormalizedFlatten, X).transform(X)
    assert rows.shape == (3, 0) and np.isnan(targets).all()
    rows, targets = fitted(DivisionFlattenX, X).transform(X)
    assert rows.shape == (3, 0)
    np.testing.assert_array_equal(targets, [[2], [2.5], [1.4]])


def test_zero_divisor_gives_infinite_targets_and_restores_to_zero():
    X = column(1, 0, 3, 0, 0)
    f = fitted(DivisionFlatten, X, lookback_win=2)
    with pytest.warns(RuntimeWarning):
        _, targets = f.transform(X)
    assert np.isinf(targets[0, 0]) and np.isnan(targets[2, 0])
    np.testing.assert_array_equal(f.inverse_transform(np.array([1.0, 1.0, 1.0])), [[0.0], [3.0], [0.0]])


# ---------------------------------------------------------------------------------------------
# Pairing rule and the statistics of the most recent transform


def test_single_window_statistics_restore_every_prediction_row():
    X = column(2, 4, 6, 8)
    f = fitted(NormalizedFlatten, X, lookback_win=3)
    f.transform(X)
    np.testing.assert_allclose(f.inverse_transform(np.array([0.0, 1.0, -1.0])),
                               [[4], [4 + np.sqrt(8 / 3)], [4 - np.sqrt(8 / 3)]])
    d = fitted(DifferenceFlatten, X, lookback_win=3)
    d.transform(X)
    np.testing.assert_array_equal(d.inverse_transform(np.array([1, 2])), [[7], [8]])


def test_inverse_uses_the_most_recent_transform_and_rejects_other_row_counts():
    f = fitted(NormalizedFlatten, column(*range(10)), lookback_win=3)
    f.transform(column(*range(10)))
    f.transform(column(*range(100, 110)))
    assert f.inverse_transform(np.zeros(7))[0, 0] == pytest.approx(101)
    with pytest.raises(ValueError):
        f.inverse_transform(np.zeros(5))
    with pytest.raises(AttributeError):
        NormalizedFlatten().inverse_transform(np.zeros(3))


def test_unequal_column_counts_fail_at_the_targets():
    X = np.arange(20.0).reshape(10, 2)
    for cls in (DivisionFlattenX, NormalizedFlatten):
        f = fitted(cls, X, feature_columns=[0, 1], target_columns=[0], lookback_win=2)
        with pytest.raises(ValueError, match=r"as many target columns as feature columns \(feature columns: 2, "
                                             r"target columns: 1\)"):
            f.transform(X)
    f = fitted(DivisionFlattenX, X, feature_columns=[0, 1], target_columns=[0], lookback_win=2)
    with pytest.raises(ValueError):
        f.transform(X)
    assert f._x_last.shape == (16, 1)
    # Swapped lists are accepted by the ratio variant: each target divided by the other column's last value.
    f = fitted(DivisionFlattenX, X, feature_columns=[0, 1], target_columns=[1, 0], lookback_win=2)
    _, targets = f.transform(X)
    assert targets[0, 0] == X[2, 1] / X[1, 0] and targets[1, 0] == X[2, 0] / X[1, 1]


# ---------------------------------------------------------------------------------------------
# Column check and input errors


@pytest.mark.parametrize("features, targets, ok", [
    ([0, 1], [1, 0], False),
    ([0, 1], [0], False),
    ([0, 0, 1], [0, 1, 1], False),
    ([1, 1], [1, 1], True),
    ([], [], True),
    ([0], [0.0], True),
])
@pytest.mark.parametrize("cls", [DifferenceFlatten, DifferenceNormalizedFlatten, LocalizedFlatten, DivisionFlatten])
def test_column_check(cls, features, targets, ok):
    X = np.arange(12.0).reshape(6, 2)
    f = cls(feature_columns=features, target_columns=targets, lookback_win=2)
    if ok:
        f.fit(X)
        return
    for call in (f.fit, lambda X: TimeTensorTransformer.fit(f, X) and f.transform(X)):
        with pytest.raises(Exception, match="^Value of feature_columns and target_columns must match$") as info:
            call(X)
        assert type(info.value) is Exception


def test_column_check_follows_the_size_check_and_later_parameter_changes():
    f = DifferenceFlatten(feature_columns=[0, 1], target_columns=[1, 0], lookback_win=5)
    with pytest.raises(Exception, match="sum of history window size"):
        f.fit(np.zeros((4, 2)))
    f = LocalizedFlatten(feature_columns=[0, 1], target_columns=[0, 1], lookback_win=2).fit(np.zeros((6, 2)))
    f.set_params(target_columns=[1, 0])
    with pytest.raises(Exception, match="must match"):
        f.transform(np.zeros((6, 2)))


def test_input_errors_leave_the_statistics_in_place():
    X = column(1, 2, 3, 4, 5)
    f = fitted(NormalizedFlatten, X, lookback_win=2)
    f.transform(X)
    before = f._x_mean.copy()
    for bad in (column(1, np.nan, 3, 4, 5), np.ones((5, 2)), column(1, 2)):
        with pytest.raises(Exception):
            f.transform(bad)
    np.testing.assert_array_equal(f._x_mean, before)
    with pytest.raises(NotFittedError):
        NormalizedFlatten().transform(X)
    with pytest.raises(IndexError):
        fitted(NormalizedFlatten, X, lookback_win=-1).transform(X)


# ---------------------------------------------------------------------------------------------
# Estimator protocol


@pytest.mark.parametrize("cls", VARIANTS)
def test_protocol(cls):
    f = cls()
    assert isinstance(f, TargetTransformer) and isinstance(f, TimeTensorTransformer)
    assert not isinstance(Flatten(), TargetTransformer)
    assert cls.__module__ == "divevi_ro_zera.deps.drelm.preprocessing.drazou"
    expected = ["feature_columns", "lookback_win", "pred_win", "skip_observation", "target_columns"]
    if cls is DifferenceNormalizedFlatten:
        expected.remove("skip_observation")
    assert sorted(f.get_params()) == expected
    assert clone(f).get_params() == f.get_params()
    assert f.look_ahead_columns == [] and f.mode == "forecasting"
    X = column(*range(1, 9))
    f.set_params(lookback_win=3).fit(X)
    again = pickle.loads(pickle.dumps(f))
    for a, b in zip(f.transform(X), again.transform(X)):
        np.testing.assert_array_equal(a, b)


def test_difference_normalized_takes_no_skip_observation():
    with pytest.raises(TypeError):
        DifferenceNormalizedFlatten(skip_observation=1)


def test_y_is_ignored():
    X = column(*range(1, 9))
    f = fitted(NormalizedFlatten, X, lookback_win=3)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        a = f.transform(X)
        b = f.transform(X, y=np.full(8, 99.0))
    for u, v in zip(a, b):
        np.testing.assert_array_equal(u, v)
