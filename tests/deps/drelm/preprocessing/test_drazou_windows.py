"""Forecasting windows of the time tensor transformer against numpy views."""
import numpy as np
import pandas as pd
import pytest
from numpy.lib.stride_tricks import sliding_window_view
from sklearn.exceptions import NotFittedError

pytest.importorskip("divevi_ro_zera.deps.drelm.feature_engineering.timeseries.glitrun")
from divevi_ro_zera.deps.drelm.preprocessing import drazou  # noqa: E402
from divevi_ro_zera.deps.drelm.preprocessing.drazou import TimeTensorTransformer  # noqa: E402


def reference(X, features, targets, ahead, L, P, S):
    """Windows, targets and look-ahead rows cut from numpy's sliding views."""
    n = X.shape[0]
    ends = np.arange(L + S, n - P + 1)
    views = np.moveaxis(sliding_window_view(X, L, axis=0), -1, 1)  # (n-L+1, L, cols)
    windows = views[ends - L][:, :, features]
    pviews = np.moveaxis(sliding_window_view(X, P, axis=0), -1, 1)  # (n-P+1, P, cols)
    t = pviews[ends][:, :, targets] if P > 1 else X[ends + P - 1][:, targets]
    a = pviews[ends][:, :, ahead] if ahead else None
    return windows, t, a


def worked_table():
    return np.column_stack([np.arange(10, 16), np.arange(1, 7), np.arange(100, 106)]).astype(float)


def make(**params):
    return TimeTensorTransformer(**params)


def test_worked_example_and_its_variants():
    X = worked_table()
    t = make(feature_columns=[0, 1], target_columns=[0], look_ahead_columns=[2], lookback_win=2)
    windows, targets, ahead = t.fit_transform(X)
    assert (windows.shape, targets.shape, ahead.shape) == ((4, 2, 2), (4, 1), (4, 1, 1))
    np.testing.assert_array_equal(windows[0], [[10, 1], [11, 2]])
    np.testing.assert_array_equal(targets.ravel(), [12, 13, 14, 15])
    np.testing.assert_array_equal(ahead.ravel(), [102, 103, 104, 105])

    t.set_params(pred_win=2)
    windows, targets, ahead = t.transform(X)
    assert (windows.shape, targets.shape, ahead.shape) == ((3, 2, 2), (3, 2, 1), (3, 2, 1))
    np.testing.assert_array_equal(targets[0].ravel(), [12, 13])
    np.testing.assert_array_equal(ahead[0].ravel(), [102, 103])

    t.set_params(pred_win=1, skip_observation=1)
    windows, _, _ = t.transform(X)
    assert windows.shape[0] == 3
    np.testing.assert_array_equal(windows[0], [[11, 2], [12, 3]])

    for flat in (-1, []):
        t.set_params(lookback_win=flat)
        windows, targets, ahead = t.transform(X)
        np.testing.assert_array_equal(windows, [11, 2, 12, 3, 13, 4, 14, 5, 15, 6])
        np.testing.assert_array_equal(targets, windows)
        assert targets is not windows and ahead.shape == (0,) and ahead.dtype == np.float64


@pytest.mark.parametrize("seed", range(6))
def test_random_specifications_match_sliding_views(seed):
    rng = np.random.default_rng(seed)
    n, cols = int(rng.integers(8, 40)), int(rng.integers(1, 5))
    X = rng.normal(size=(n, cols))
    if seed % 2:
        X = np.asfortranarray(X)
    L, P = int(rng.integers(1, 5)), int(rng.integers(0, 4))
    S = int(rng.integers(0, n - L - P + 1))
    features = list(rng.integers(0, cols, size=rng.integers(1, 4)))
    targets = list(rng.integers(0, cols, size=rng.integers(1, 3)))
    ahead = list(rng.integers(0, cols, size=rng.integers(0, 3)))
    t = make(feature_columns=features, target_columns=targets, look_ahead_columns=ahead,
             lookback_win=L, pred_win=P, skip_observation=S)
    got = t.fit_transform(pd.DataFrame(X) if seed % 3 == 0 else X)
    want = reference(X, features, targets, ahead, L, P, S)
    assert len(got) == (3 if ahead else 2)
    for g, w in zip(got, want):
        np.testing.assert_array_equal(g, w)
        assert g.shape == w.shape


def test_shapes_of_single_columns_and_exact_fit():
    X = np.arange(12, dtype=np.int64).reshape(6, 2)
    t = make(feature_columns=[0], target_columns=[1], look_ahead_columns=[0, 1], lookback_win=3,
             pred_win=1, skip_observation=2)
    windows, targets, ahead = t.fit_transform(X)  # 3 + 1 + 2 == 6 rows: exactly one window
    assert windows.shape == (1, 3, 1) and targets.shape == (1, 1) and ahead.shape == (1, 1, 2)
    assert windows.dtype == np.int64 and targets.dtype == np.int64
    np.testing.assert_array_equal(windows.ravel(), [4, 6, 8])
    np.testing.assert_array_equal(targets.ravel(), [11])
    with pytest.raises(Exception, match=r"^sum of history window size \(3\) and prediction window size\(1\) "
                                        r"and skip observations \(2\) should be less than data set size\(5\)$"):
        t.transform(X[:5])


def test_list_lookback_uses_the_widest_window_for_every_column():
    X = np.arange(20.0).reshape(10, 2)
    windows, _ = make(feature_columns=[0, 1], lookback_win=[3, 1]).fit_transform(X)
    assert windows.shape == (7, 3, 2)
    windows, _ = make(feature_columns=[0, 1], lookback_win=[2, [1, 4]]).fit_transform(X)
    assert windows.shape == (5, 5, 2)


def test_object_table_converts_selected_numeric_columns():
    df = pd.DataFrame({"a": [1.0, 2, 3, 4], "b": list("wxyz"), "c": [5, 6, 7, 8]})
    t = make(feature_columns=[0], target_columns=[2], lookback_win=2)
    windows, targets = t.fit_transform(df)
    assert windows.dtype == np.float64 and targets.dtype == np.float64
    np.testing.assert_array_equal(targets.ravel(), [7, 8])
    t.set_params(feature_columns=[1])
    with pytest.raises(ValueError):
        t.transform(df)


def test_dataframe_and_array_agree_and_y_is_ignored():
    X = np.random.default_rng(1).normal(size=(15, 3))
    t = make(feature_columns=[2, 0], target_columns=[1], lookback_win=4, pred_win=2, id_column="x",
             time_column="y")
    a = t.fit_transform(X)
    b = t.transform(pd.DataFrame(X), y="anything")
    for g, w in zip(a, b):
        np.testing.assert_array_equal(g, w)


@pytest.mark.parametrize("params, error, text", [
    (dict(feature_columns=None, target_columns=None), Exception,
     "`feature_columns` is set to `None`. Set the value for `feature_columns`"),
    (dict(target_columns=None), Exception, "`target_columns` is set to `None`. Set the value for `target_columns`"),
    (dict(lookback_win=0), Exception, "Not Supported..."),
    (dict(lookback_win=[0]), Exception, "Not Supported..."),
    (dict(lookback_win=[[-1]]), Exception, "Not Supported..."),
    (dict(mode="Forecasting"), ValueError, "mode is classification or forecasting"),
    (dict(mode=None), ValueError, "mode is classification or forecasting"),
    (dict(feature_columns=[3]), IndexError, "out of bounds"),
    (dict(pred_win=-2), ValueError, "pred_win should not be negative"),
    (dict(pred_win=1.0), TypeError, "cannot be interpreted as an integer"),
    (dict(skip_observation=-1), ValueError, "skip_observation should not be negative"),
    (dict(lookback_win=2.0), TypeError, "cannot be interpreted as an integer"),
])
def test_errors(params, error, text):
    X = np.arange(30.0).reshape(10, 3)
    t = make(**params)
    t.n_features_ = 3
    with pytest.raises(error) as info:
        t.transform(X)
    assert text in str(info.value)
    assert type(info.value) is error or error is Exception


def test_fitted_state_and_column_count():
    X = np.arange(30.0).reshape(10, 3)
    t = make()
    with pytest.raises(NotFittedError):
        t.transform(X)
    t.fit(pd.DataFrame(X), y=np.zeros(3))
    assert t.n_features_ == 3
    with pytest.raises(ValueError, match="^Shape of input is different from what was seenin `fit`$"):
        t.transform(np.arange(40.0).reshape(10, 4))
    with pytest.raises(ValueError):  # missing values are refused like any estimator input
        t.transform(np.where(X > 20, np.nan, X))
    with pytest.raises(ValueError):  # one-dimensional input passes the size check, then check_array refuses it
        make().fit(np.arange(5.0))


def test_fit_transform_ignores_extra_keywords_and_leaves_input_unchanged():
    X = np.arange(30.0).reshape(10, 3)
    before = X.copy()
    t = make(feature_columns=[0, 1], lookback_win=3)
    a = t.fit_transform(X, None, sample_weight=np.ones(10))
    b = make(feature_columns=[0, 1], lookback_win=3).fit(X).transform(X)
    for g, w in zip(a, b):
        np.testing.assert_array_equal(g, w)
    np.testing.assert_array_equal(X, before)
    a[0][0, 0, 0] = -1
    assert X[0, 0] == 0  # the windows are copies


def test_constructor_defaults_and_params():
    t = make()
    assert t.get_params() == dict(feature_columns=[0], target_columns=[0], look_ahead_columns=[], id_column=None,
                                  time_column=None, lookback_win=1, pred_win=1, skip_observation=0,
                                  mode="forecasting")
    assert make().feature_columns is t.feature_columns  # one default list per class
    assert drazou.Flatten().feature_columns is not t.feature_columns
    assert make(look_ahead_columns=None).look_ahead_columns == []
    assert len(make(look_ahead_columns=None).fit_transform(np.arange(5.0).reshape(5, 1))) == 2
    assert make(mode="FORECASTING").mode == "FORECASTING"
    with pytest.raises(TypeError):
        make([0], [0], [], None, None, 1, 1, 0, "forecasting", "extra")
    assert t._fit_classification(np.zeros((3, 1))) is None


@pytest.mark.parametrize("lookback_win, features, skip, message", [
    ([2, 3], [0], 0, "1 or more feature columns should have mapping lookback window"),
    (0, [0], -1, "skip observation should be greater than 0"),
])
def test_window_parameter_check_failures(lookback_win, features, skip, message):
    with pytest.raises(Exception, match="^" + message + "$"):
        make(lookback_win=lookback_win, feature_columns=features, skip_observation=skip)._check_window_params()


def test_window_parameter_check_passes():
    make(lookback_win=[2, 3], feature_columns=[0, 1])._check_window_params()
    make(lookback_win=5, feature_columns=[0, 1, 2], skip_observation=0)._check_window_params()
