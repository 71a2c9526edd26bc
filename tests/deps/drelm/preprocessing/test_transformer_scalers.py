"""Column scalers, joint X and y scalers and the stationarizer of ``transformer``."""
import copy
import warnings

import numpy as np
import pytest
from scipy import signal
from sklearn.base import clone
from sklearn.exceptions import NotFittedError
from sklearn.preprocessing import MinMaxScaler, StandardScaler
from statsmodels.stats.multitest import multipletests
from statsmodels.tsa.stattools import adfuller, kpss

from divevi_ro_zera.deps.drelm.preprocessing import transformer as tr
from divevi_ro_zera.deps.drelm.preprocessing.transformer import (
    DataStationarizer, MinMaxXYScaler, StandardXYScaler, TSMinMaxScaler, TSStandardScaler, XYScaler)
from divevi_ro_zera.deps.drelm.time_series.models.base import StateSpaceTransformer


# ---------------------------------------------------------------------------------------------
# Column scalers


def test_min_max_fit_and_worked_values():
    X = np.array([[2.0, 5.0, 7.0], [6.0, 1.0, 7.0]])
    s = TSMinMaxScaler(feature_columns=[0], target_columns=[2]).fit(X)
    assert s.clm_index_ == [0, 2]
    np.testing.assert_array_equal(s.min_clm_, [2.0, 1.0, 7.0])
    np.testing.assert_array_equal(s.max_clm_, [6.0, 1.0, 7.0])
    np.testing.assert_array_equal(s.scale_factor_, [4.0, 1.0, 1.0])
    out = s.transform(np.array([[2.0, 9.0, 7.0], [4.0, 9.0, 8.0], [6.0, 9.0, 7.0]]))
    np.testing.assert_array_equal(out, [[1.0, 9.0, 0.0], [0.5, 9.0, -1.0], [0.0, 9.0, 0.0]])
    np.testing.assert_array_equal(TSMinMaxScaler().fit(X).inverse_transform(np.array([0.5])), [[4.0]])


def test_min_max_agrees_with_the_reversed_scikit_learn_scaler():
    rng = np.random.default_rng(0)
    X = rng.normal(size=(40, 4)) * [1, 5, 10, 0.1]
    s = TSMinMaxScaler(feature_columns=[0, 1], target_columns=[3]).fit(X)
    out = s.transform(X)
    reference = 1 - MinMaxScaler().fit_transform(X[:, [0, 1, 3]])
    np.testing.assert_allclose(out[:, [0, 1, 3]], reference, atol=1e-12)
    np.testing.assert_array_equal(out[:, 2], X[:, 2])
    np.testing.assert_allclose(s.inverse_transform(out[:, [3]]), X[:, [3]], rtol=1e-12)


def test_min_max_inverse_cycles_through_the_targets():
    X = np.array([[2.0, 0.0, 5.0], [6.0, 0.0, 10.0]])
    s = TSMinMaxScaler(target_columns=[0, 2]).fit(X)
    np.testing.assert_array_equal(s.inverse_transform(np.array([[0.5, 0.5, 1.0, 0.0]])), [[4.0, 7.5, 2.0, 10.0]])
    with pytest.raises(ValueError):
        s.inverse_transform(np.ones((1, 3)))


def test_standard_agrees_with_scikit_learn():
    rng = np.random.default_rng(1)
    X = rng.normal(size=(30, 3)) * [2, 7, 3] + [1, -4, 10]
    s = TSStandardScaler(feature_columns=[2], target_columns=[0]).fit(X)
    out = s.transform(X)
    np.testing.assert_allclose(out[:, [0, 2]], StandardScaler().fit_transform(X[:, [0, 2]]), atol=1e-12)
    np.testing.assert_array_equal(out[:, 1], X[:, 1])
    np.testing.assert_array_equal(TSStandardScaler().fit(np.array([[1.0], [3.0]])).transform(
        np.array([[1.0], [3.0]])), [[-1.0], [1.0]])


def test_standard_inverse_uses_the_target_columns_statistics():
    rng = np.random.default_rng(2)
    X = rng.normal(size=(30, 3)) * [2, 7, 3] + [1, -4, 10]
    s = TSStandardScaler(feature_columns=[0, 1], target_columns=[1]).fit(X)
    out = s.transform(X)
    # Predictions of target column 1, one step and two steps per row.
    np.testing.assert_allclose(s.inverse_transform(out[:, [1]]), X[:, [1]], rtol=1e-12)
    two_steps = np.column_stack([out[:, 1], out[:, 1]])
    np.testing.assert_allclose(s.inverse_transform(two_steps), np.column_stack([X[:, 1], X[:, 1]]), rtol=1e-12)
    # With the working columns equal to the targets, the fitted scaler's own inverse is reproduced.
    both = TSStandardScaler(feature_columns=[0, 2], target_columns=[0, 2]).fit(X)
    scaled = both.transform(X)[:, [0, 2]]
    np.testing.assert_allclose(both.inverse_transform(scaled), both.scaler_.inverse_transform(scaled), rtol=1e-14)


@pytest.mark.parametrize("cls", [TSMinMaxScaler, TSStandardScaler])
def test_scalers_leave_the_caller_table_alone_and_check_their_input(cls):
    X = np.array([[0, 1], [5, 2], [10, 4]])
    original = X.copy()
    s = cls().fit(X)
    out = s.transform(X)
    assert out is not X and out.dtype == np.float64
    np.testing.assert_array_equal(X, original)
    np.testing.assert_array_equal(s.transform(X), out)
    if cls is TSMinMaxScaler:
        np.testing.assert_array_equal(out[:, 0], [1.0, 0.5, 0.0])
    with pytest.raises(NotFittedError):
        cls().transform(X)
    with pytest.raises(NotFittedError):
        cls().inverse_transform(X[:, :1])
    with pytest.raises(ValueError):
        s.transform(np.array([[np.nan, 1.0]]))
    with pytest.raises(IndexError):
        cls().fit(np.ones(4))
    with pytest.raises(TypeError):
        cls(feature_columns=0).fit(X)
    assert clone(cls(feature_columns=[1])).get_params() == {"feature_columns": [1], "target_columns": [0]}


# ---------------------------------------------------------------------------------------------
# Joint X and y scalers


def test_xy_scaler_worked_values():
    X, y = np.array([[1.0], [3.0]]), np.array([[10.0], [20.0]])
    s = StandardXYScaler().fit(X, y)
    xs, ys = s.transform(X, y)
    np.testing.assert_array_equal(xs, [[-1.0], [1.0]])
    np.testing.assert_array_equal(ys, [[-1.0], [1.0]])
    np.testing.assert_array_equal(s.inverse_transform(np.array([[0.0]])), [[15.0]])
    m = MinMaxXYScaler().fit(X, y)
    assert m.transform(X)[1] is None
    np.testing.assert_array_equal(m.transform(X, y)[0], [[0.0], [1.0]])
    np.testing.assert_array_equal(m.inverse_transform(np.array([[0.5]])), [[15.0]])


def test_xy_scaler_copies_are_independent():
    prototype = StandardScaler()
    X, y = np.arange(12.0).reshape(4, 3), np.array([[1.0], [2.0], [3.0], [10.0]])
    a, b = XYScaler(prototype).fit(X, y), XYScaler(prototype).fit(X * 2, y * 3)
    assert not hasattr(prototype, "mean_")
    assert a.X_scaler_ is not a.y_scaler_ and a.X_scaler_ is not b.X_scaler_
    assert a.y_scaler_.mean_.shape == (1,) and a.X_scaler_.mean_.shape == (3,)
    np.testing.assert_allclose(a.inverse_transform(a.transform(X, y)[1]), y)
    pair = a.fit_transform(X, y)
    for u, v in zip(pair, XYScaler(prototype).fit(X, y).transform(X, y)):
        np.testing.assert_array_equal(u, v)


def test_xy_scaler_errors_and_parameters():
    with pytest.raises(TypeError):
        StandardXYScaler().fit(np.ones((2, 1)))
    X, y = np.array([[1.0], [3.0]]), np.array([[10.0], [20.0]])
    for u, v in zip(StandardXYScaler().fit_transform(X, y, sample_weight=np.ones(2)),
                    StandardXYScaler().fit(X, y).transform(X, y)):
        np.testing.assert_array_equal(u, v)
    with pytest.raises(ValueError):
        MinMaxXYScaler().fit(np.ones((3, 1)), np.ones(3))
    with pytest.raises(AttributeError):
        StandardXYScaler().transform(np.ones((2, 1)))
    with pytest.raises(AttributeError):
        StandardXYScaler().inverse_transform(np.ones((2, 1)))
    assert MinMaxXYScaler().get_params() == {} and StandardXYScaler().get_params() == {}
    assert MinMaxXYScaler().base_scaler is not MinMaxXYScaler().base_scaler
    params = XYScaler(MinMaxScaler(feature_range=(0, 2))).get_params()
    assert params["base_scaler__feature_range"] == (0, 2)
    assert type(clone(StandardXYScaler()).base_scaler) is StandardScaler


# ---------------------------------------------------------------------------------------------
# Stationarizer


def trend_plus_noise(n=200, seed=0):
    rng = np.random.default_rng(seed)
    return 0.5 * np.arange(n) + 3 + rng.normal(size=n)


def random_walk(n=200, seed=1):
    return np.cumsum(np.random.default_rng(seed).normal(size=n))


@pytest.mark.parametrize("adf, kpss_, steps", [(True, True, ["Differentiate"]), (True, False, ["Detrend"]),
                                                (False, True, ["Differentiate"]),
                                                (False, False, ["Detrend", "Differentiate"])])
def test_decision_table(adf, kpss_, steps):
    assert DataStationarizer()._conclude_adf_and_kpss_results(adf_reject=np.bool_(adf), kpss_reject=kpss_) == steps


def test_decisions_follow_the_corrected_tests():
    X = np.column_stack([trend_plus_noise(), random_walk(), trend_plus_noise(seed=5)])
    s = DataStationarizer(feature_columns=[1, 0], target_columns=[1]).fit(X)
    assert s.clm_index_ == [0, 1]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        pvals = [adfuller(X[:, c], regression="ct")[1] for c in (0, 1)]
        pvals += [kpss(X[:, c], regression="ct")[1] for c in (0, 1)]
    reject = multipletests(pvals, alpha=0.05, method="fdr_by")[0]
    expected = [s._conclude_adf_and_kpss_results(reject[i], reject[2 + i]) for i in (0, 1)]
    assert s.clm_decisions_ == expected and s.clm_decisions_[0] == ["Detrend"]
    assert s.trainX_ is not X
    np.testing.assert_array_equal(s.trainX_, X)


def test_detrend_agrees_with_scipy_and_differences_with_numpy():
    X = np.column_stack([trend_plus_noise(), random_walk(), np.arange(200.0)])
    s = DataStationarizer(feature_columns=[0, 1]).fit(X)
    s.clm_decisions_ = [["Detrend"], ["Differentiate"]]
    out = s._transform(X)
    assert out.shape == (199, 3)
    np.testing.assert_allclose(out[:, 0], signal.detrend(X[:, 0], type="linear")[1:], atol=1e-9)
    np.testing.assert_allclose(out[:, 1], np.diff(X[:, 1]), atol=1e-12)
    np.testing.assert_array_equal(out[:, 2], X[1:, 2])


def test_detrend_then_difference_and_detrend_only(monkeypatch):
    X = np.column_stack([trend_plus_noise(60), trend_plus_noise(60, seed=3)])
    s = DataStationarizer(feature_columns=[0, 1]).fit(X)
    s.clm_decisions_ = [["Detrend", "Differentiate"], ["Detrend"]]
    out = s._transform(X)
    np.testing.assert_allclose(out[:, 0], np.diff(signal.detrend(X[:, 0])), atol=1e-9)
    np.testing.assert_allclose(out[:, 1], signal.detrend(X[:, 1])[1:], atol=1e-9)
    s.clm_decisions_ = [["Detrend"], ["Detrend"]]
    assert s._transform(X).shape == X.shape


def test_skip_record_fits_the_trend_on_the_leading_records():
    x = trend_plus_noise(50)
    s = DataStationarizer(skip_record=10).fit(x.reshape(-1, 1))
    s.clm_decisions_ = [["Detrend"]]
    slope, intercept = np.polyfit(np.arange(40.0), x[:40], 1)
    np.testing.assert_allclose(s._transform(x.reshape(-1, 1))[:, 0], x - (slope * np.arange(50) + intercept),
                               atol=1e-9)
    s.skip_record = 50
    with pytest.raises(Exception) as info:
        s._transform(x.reshape(-1, 1))
    assert str(info.value) == "The Number of record to skip should be smaller than the length of time series data"


def test_transform_after_the_training_table():
    train, new = random_walk(120), random_walk(140)[120:] + 5
    s = DataStationarizer().fit(train.reshape(-1, 1))
    s.clm_decisions_ = [["Differentiate"]]
    combined = np.concatenate([train, new])
    out = s.transform(new.reshape(-1, 1))
    np.testing.assert_allclose(out[:, 0], np.diff(combined)[-20:])
    history = np.concatenate([train[-5:], new]).reshape(-1, 1)
    out = s.transform(history, is_lookback_appended=True, lookback_win=5)
    assert out.shape == (25, 1)
    np.testing.assert_allclose(out[:, 0], np.diff(combined)[-25:])
    with pytest.raises(ValueError, match="^value of lookback_win > 0$"):
        s.transform(history, is_lookback_appended=True)
    with pytest.raises(ValueError):
        s.transform(np.ones((3, 2)))
    with pytest.raises(AttributeError):
        DataStationarizer().transform(new.reshape(-1, 1))


def test_short_training_table_returns_every_row_it_has():
    s = DataStationarizer().fit(random_walk(40).reshape(-1, 1))
    s.trainX_ = np.zeros((0, 1))
    s.clm_decisions_ = [["Differentiate"]]
    assert s.transform(np.arange(5.0).reshape(-1, 1)).shape == (4, 1)


def test_kpss_failure_counts_as_not_rejected(monkeypatch):
    def refuse(*args, **kwargs):
        raise ValueError("no")

    monkeypatch.setattr(tr, "kpss", refuse)
    s = DataStationarizer().fit(trend_plus_noise().reshape(-1, 1))
    assert s.clm_decisions_ == [["Detrend"]]


def test_stationarizer_protocol_and_errors():
    s = DataStationarizer(feature_columns=[1], target_columns=[1], alpha=0.1)
    assert isinstance(s, StateSpaceTransformer)
    assert s.get_params() == {"feature_columns": [1], "target_columns": [1], "skip_record": 0, "alpha": 0.1}
    assert clone(s).get_params() == s.get_params()
    assert copy.deepcopy(s).alpha == 0.1
    X = np.column_stack([np.ones(50), random_walk(50)])
    original = X.copy()
    assert s.fit(X) is s and s.clm_index_ == [1]
    np.testing.assert_array_equal(X, original)
    # called as pipelines call it: X alone, one array back, one row shorter when a column is differenced
    alone = DataStationarizer(feature_columns=[1], target_columns=[1]).fit_transform(X)
    assert isinstance(alone, np.ndarray) and alone.shape == (49, 2)
    np.testing.assert_array_equal(alone, s.fit_transform(X, None, sample_weight=np.ones(50)))
    with pytest.raises(ValueError):
        s.fit(np.column_stack([np.ones(50), np.full(50, np.nan)]))
    with pytest.raises(Exception):
        DataStationarizer().fit(np.ones((3, 1)))
    assert DataStationarizer().fit_transform(X, None, extra=1).shape[0] in (49, 50)
