"""The series augmentors, checked against plain reference loops that draw
from numpy's process-wide generator after seeding it."""

import pickle

import numpy as np
import pytest
from sklearn.base import clone

from divevi_ro_zera.deps.drelm.time_series import augmentor
from divevi_ro_zera.deps.drelm.time_series.augmentor import BaseAugmentor, Jitter, TrendOutlier
from divevi_ro_zera.deps.drelm.time_series.augmentor._jitter import _jitter
from divevi_ro_zera.deps.drelm.time_series.augmentor.dugreir import ExtremeOutlier, _extreme_outlier
from divevi_ro_zera.deps.drelm.time_series.augmentor.skoutrin import skoutrin


@pytest.fixture(autouse=True)
def keep_global_generator():
    state = np.random.get_state()
    yield
    np.random.set_state(state)


# ------------------------------------------------------------------ references

def ref_skoutrin(x, trend_outlier_ts, outlier_factor, random_state):
    def ramp(start, end):
        sign = np.random.choice([-1, 1])
        x[list(range(start, end))] += sign * outlier_factor * np.arange(end - start)

    if trend_outlier_ts == []:
        if random_state is not None:
            np.random.seed(random_state)
        start = np.random.choice(range(len(x) - 10))
        ramp(start, start + 10)
    for start, end in trend_outlier_ts:
        if random_state is not None:
            np.random.seed(random_state)
        ramp(start, end)
    return x


def ref_extreme(x, prob, factor, random_state):
    out = []
    if random_state is not None:
        np.random.seed(random_state)
    n = len(x)
    for i in range(n):
        local = np.std(x[max(i - 10, 0):min(n, i + 10)])
        sign = np.random.choice([-1, 1])
        value = sign * factor * local
        out.append(np.random.choice([x[i], value], p=[1 - prob, prob]))
    return np.asarray(out, dtype=np.float32)


def ref_transform(X, columns, func, *args):
    clm_index = list(set(columns))
    X_new = X.copy()
    X_new[:, clm_index] = np.apply_along_axis(func, 0, X_new[:, clm_index], *args)
    return X_new


def series(rows=20, cols=3, seed=0, dtype=np.float64):
    return np.random.default_rng(seed).normal(size=(rows, cols)).astype(dtype) * 5


# ------------------------------------------------------------------ base class

@pytest.mark.parametrize("cls, params", [
    (TrendOutlier, ["feature_columns", "target_columns", "trend_outlier_ts", "outlier_factor",
                    "random_state"]),
    (ExtremeOutlier, ["feature_columns", "target_columns", "outlier_factor", "prob",
                      "random_state"]),
    (Jitter, ["feature_columns", "target_columns", "sigma", "loc", "random_state"]),
])
def test_estimator_protocol(cls, params):
    aug = cls()
    assert isinstance(aug, BaseAugmentor)
    assert sorted(aug.get_params()) == sorted(params)
    X = series()
    assert aug.fit(X, "y", extra=1) is aug
    aug.set_params(random_state=7)
    assert aug.random_state == 7
    again = pickle.loads(pickle.dumps(clone(aug)))
    np.testing.assert_array_equal(again.transform(X), aug.transform(X))
    assert cls().feature_columns is cls().feature_columns == [0]


@pytest.mark.parametrize("cls", [TrendOutlier, ExtremeOutlier, Jitter])
def test_a_series_given_flat_is_refused_with_the_line_that_makes_it_a_column(cls):
    import pandas as pd
    from divevi_ro_zera.utils._window_input import WindowInputError

    values = series(cols=1)[:, 0]
    for flat, line in ((values, "X.reshape(-1, 1)"), (pd.Series(values), "series.to_numpy(dtype=float).reshape(-1, 1)"),
                       (values.tolist(), "np.asarray(X, dtype=float).reshape(-1, 1)")):
        # the IndexError and TypeError that the column selection of such an input raised
        with pytest.raises(IndexError) as refused:
            cls().transform(flat)
        text = str(refused.value)
        assert isinstance(refused.value, WindowInputError) and isinstance(refused.value, TypeError)
        assert text.startswith(f"{cls.__name__} takes a two-dimensional numeric numpy array") and text.endswith(line + ".")
        np.testing.assert_array_equal(cls().transform(eval(line, {"X": flat, "series": flat, "np": np})),
                                      cls().transform(values.reshape(-1, 1)))


def test_package_exports():
    assert augmentor.TrendOutlier is TrendOutlier and augmentor.Jitter is Jitter
    assert BaseAugmentor().fit(None) is not None


# ------------------------------------------------------------------ trend outliers

def test_default_trend_outlier():
    X = series()
    got = TrendOutlier().transform(X)
    assert got is not X and X.shape == got.shape
    np.testing.assert_array_equal(got[:, 1:], X[:, 1:])
    delta = got[:, 0] - X[:, 0]
    rows = np.flatnonzero(delta)
    assert len(rows) == 9 and 0 <= rows[0] - 1 <= 9 and np.all(np.diff(rows) == 1)
    start = rows[0] - 1
    np.testing.assert_allclose(np.abs(delta[start:start + 10]), 8 * np.arange(10))
    np.testing.assert_array_equal(TrendOutlier().transform(X), got)


@pytest.mark.parametrize("kwargs", [
    {},
    {"feature_columns": [0, 2], "target_columns": [2]},
    {"trend_outlier_ts": [(5, 8)], "outlier_factor": 2},
    {"trend_outlier_ts": [(0, 3), (10, 14), (2, 6)], "random_state": 4},
    {"trend_outlier_ts": [(7, 7), (8, 5)]},
    {"trend_outlier_ts": ()},
    {"feature_columns": [-1], "target_columns": [1], "random_state": 123},
    {"outlier_factor": 0.5, "random_state": 2},
])
def test_trend_outlier_matches_reference(kwargs):
    X = series(rows=30)
    aug = TrendOutlier(**kwargs)
    expected = ref_transform(X, aug.feature_columns + aug.target_columns, ref_skoutrin,
                             aug.trend_outlier_ts, aug.outlier_factor, aug.random_state)
    np.testing.assert_array_equal(aug.transform(X), expected)


def test_trend_outlier_windows_and_columns():
    X = np.zeros((20, 3))
    got = TrendOutlier(feature_columns=[0, 2], target_columns=[2]).transform(X)
    np.testing.assert_array_equal(got[:, 0], got[:, 2])
    assert not got[:, 1].any()
    got = TrendOutlier(trend_outlier_ts=[(5, 8)], outlier_factor=2).transform(X)[:, 0]
    assert np.abs(got[5:8]).tolist() == [0, 2, 4] and not np.delete(got, [5, 6, 7]).any()
    got = TrendOutlier(trend_outlier_ts=[(0, 3), (1, 4)]).transform(X)[:, 0]
    assert np.abs(got[:4]).tolist() == [0, 8, 24, 16]
    np.testing.assert_array_equal(TrendOutlier(trend_outlier_ts=()).transform(X), X)
    column = np.zeros(6)
    assert skoutrin(column, [(1, 3)], 2, 1) is column and np.abs(column).tolist() == \
        [0, 0, 2, 0, 0, 0]
    eleven = np.zeros((11, 1))
    for seed in range(5):
        assert np.abs(TrendOutlier(random_state=seed).transform(eleven)[:, 0]).tolist() == \
            [0, 8, 16, 24, 32, 40, 48, 56, 64, 72, 0]


def test_trend_outlier_keeps_the_element_type():
    X = series(dtype=np.float32)
    got = TrendOutlier().transform(X)
    assert got.dtype == np.float32
    changed = got != X
    assert changed[:, 1:].sum() == 0 and changed[:, 0].sum() == 9


def test_trend_outlier_leaves_the_global_generator_alone():
    np.random.seed(3)
    before = np.random.get_state()[1].copy()
    TrendOutlier(trend_outlier_ts=[(0, 2)]).transform(series())
    TrendOutlier().transform(series())
    np.testing.assert_array_equal(np.random.get_state()[1], before)


def test_trend_outlier_without_seed_continues_the_global_stream():
    X = series(rows=40)
    np.random.seed(11)
    got = TrendOutlier(feature_columns=[0, 1], random_state=None).transform(X)
    np.random.seed(11)
    expected = ref_transform(X, [0, 1], ref_skoutrin, [], 8, None)
    np.testing.assert_array_equal(got, expected)
    assert not np.array_equal(got[:, 0] - X[:, 0], got[:, 1] - X[:, 1])


@pytest.mark.parametrize("kwargs, X, error", [
    ({}, np.zeros((10, 2)), ValueError),
    ({"trend_outlier_ts": [(1, 2, 3)]}, np.zeros((20, 2)), ValueError),
    ({"trend_outlier_ts": [5]}, np.zeros((20, 2)), TypeError),
    ({"trend_outlier_ts": None}, np.zeros((20, 2)), TypeError),
    ({"trend_outlier_ts": [(15, 25)]}, np.zeros((20, 2)), IndexError),
    ({"feature_columns": [5]}, np.zeros((20, 2)), IndexError),
    ({"feature_columns": [], "target_columns": []}, np.zeros((20, 2)), ValueError),
    ({"outlier_factor": 0.5}, np.zeros((20, 2), dtype=int), TypeError),
    ({"random_state": -1}, np.zeros((20, 2)), ValueError),
    ({}, np.zeros(20), IndexError),
])
def test_trend_outlier_failures_leave_input_unchanged(kwargs, X, error):
    before = X.copy()
    with pytest.raises(error):
        TrendOutlier(**kwargs).transform(X)
    np.testing.assert_array_equal(X, before)


# ------------------------------------------------------------------ extreme outliers

@pytest.mark.parametrize("n, prob, factor, seed", [
    (100, 0.3, 8, 1), (20, 0.5, 1, 0), (1, 1.0, 8, 2), (19, 0.3, 3, 5), (21, 0.9, 2.5, 9),
    (250, 0.05, 8, 1234), (40, 0.0, 8, 3), (40, 1.0, 8, 3),
])
def test_extreme_outlier_matches_reference(n, prob, factor, seed):
    x = np.random.default_rng(seed).normal(size=n) * 3 + 10
    got = _extreme_outlier(x, prob, factor, seed)
    expected = ref_extreme(x.copy(), prob, factor, seed)
    np.testing.assert_array_equal(got.astype(np.float32), expected)
    # Kept rows keep their exact values.
    kept = expected == x.astype(np.float32)
    np.testing.assert_array_equal(got[kept], x[kept])


def test_extreme_outlier_on_columns_of_a_table():
    X = series(rows=60, cols=3, seed=4)
    got = ExtremeOutlier(feature_columns=[0, 2]).transform(X)
    expected = ref_transform(X, [0, 2], ref_extreme, 0.3, 8, 1)
    np.testing.assert_array_equal(got.astype(np.float32), expected.astype(np.float32))
    np.testing.assert_array_equal(got[:, 1], X[:, 1])
    replaced = got != X
    np.testing.assert_array_equal(replaced[:, 0], replaced[:, 2])
    np.testing.assert_array_equal(np.sign(got[replaced[:, 0], 0]), np.sign(got[replaced[:, 2], 2]))
    np.testing.assert_array_equal(ExtremeOutlier(feature_columns=[0, 2]).transform(X), got)


def test_extreme_outlier_worked_values():
    ramp = np.arange(20.0)
    got = _extreme_outlier(ramp, 1.0, 1, 1)
    assert abs(got[0]) == pytest.approx(2.8722813232690143)
    assert abs(got[10]) == pytest.approx(5.766281297335398)
    assert np.all(np.abs(_extreme_outlier(np.full(30, 4.0), 1.0, 8, 1)) == 0)
    np.testing.assert_array_equal(_extreme_outlier(ramp, 0.0, 8, 1), ramp)
    spiky = ramp.copy()
    spiky[12] = np.nan
    got = _extreme_outlier(spiky, 1.0, 1, 1)
    assert np.isnan(got[3:]).all() and not np.isnan(got[:3]).any()
    assert _extreme_outlier(np.array([]), 0.3, 8, 1).shape == (0,)


def test_extreme_outlier_without_seed_continues_the_global_stream():
    x = np.random.default_rng(1).normal(size=50)
    np.random.seed(21)
    got = _extreme_outlier(x, 0.4, 8, None)
    np.random.seed(21)
    np.testing.assert_array_equal(got.astype(np.float32), ref_extreme(x, 0.4, 8, None))


@pytest.mark.parametrize("prob", [-0.1, 1.5, np.nan])
def test_extreme_outlier_refuses_invalid_probabilities(prob):
    with pytest.raises(ValueError):
        ExtremeOutlier(prob=prob).transform(series())


# ------------------------------------------------------------------ jitter

def test_jitter_defaults_and_integer_seed():
    X = np.zeros((200, 3))
    got = Jitter(feature_columns=[0, 1]).transform(X)
    np.testing.assert_array_equal(got[:, 0], got[:, 1])
    np.testing.assert_array_equal(got[:, 0], np.random.RandomState(1).normal(0.0, 0.03, 200))
    assert not got[:, 2].any()
    assert 0.02 < got[:, 0].std() < 0.04
    np.testing.assert_array_equal(Jitter(feature_columns=[0, 1]).transform(X), got)


def test_jitter_with_a_generator_object():
    X = np.zeros((50, 2))
    rs = np.random.RandomState(5)
    first = Jitter(feature_columns=[0, 1], random_state=rs).transform(X)
    second = Jitter(feature_columns=[0, 1], random_state=rs).transform(X)
    assert not np.array_equal(first[:, 0], first[:, 1])
    assert not np.array_equal(first, second)
    reference = np.random.RandomState(5)
    np.testing.assert_array_equal(first[:, 0], reference.normal(0.0, 0.03, 50))
    np.testing.assert_array_equal(first[:, 1], reference.normal(0.0, 0.03, 50))


def test_jitter_values_and_types():
    X = series()
    np.testing.assert_array_equal(Jitter(sigma=0, loc=0).transform(X), X)
    np.testing.assert_array_equal(Jitter(sigma=0, loc=1).transform(X)[:, 0], X[:, 0] + 1)
    assert Jitter().transform(series(dtype=np.float32)).dtype == np.float32
    assert _jitter(np.arange(3), 0.0, True, 0.1).dtype == np.float64
    ints = np.full((4, 1), 5)
    assert Jitter(sigma=0, loc=-0.01).transform(ints)[:, 0].tolist() == [4] * 4
    assert Jitter(sigma=0, loc=0.01).transform(ints)[:, 0].tolist() == [5] * 4
    before = X.copy()
    with pytest.raises(AttributeError):
        Jitter(random_state=None).transform(X)
    for bad in ({"random_state": -3}, {"sigma": -1.0}):
        with pytest.raises(ValueError):
            Jitter(**bad).transform(X)
    np.testing.assert_array_equal(X, before)
