"""The trend-residual forecaster: configuration, the time axis and fitting."""
import pickle

import numpy as np
import pandas as pd
import pytest
from sklearn.base import BaseEstimator, clone

import trend_residual_reference as ref
from divevi_ro_zera.drelm.estimators.time_series.models import kregou as period_module
from divevi_ro_zera.drelm.estimators.time_series.models.base import DrelmTimeSeriesForecaster
from divevi_ro_zera.drelm.estimators.time_series.models.Grebou import (
    GeneralizedDifferenceRegressor, GeneralizedMeanRegressor, Grebou, MeanEstimator, PolyEstimator,
    TrendEstimator)
from divevi_ro_zera.utils.messages.messages import Messages


def message(code):
    return Messages.get_message(message_id=code)


# --- configuration -------------------------------------------------------------------

def test_defaults_and_parameters():
    g = Grebou()
    expected = {"time_column": -1, "feature_columns": [0], "target_columns": [0], "trend": "Linear",
                "residual": "Linear", "lookback_win": "auto", "prediction_win": 12}
    assert g.get_params() == expected
    assert g.i_lookback_win == "auto"
    assert isinstance(g, BaseEstimator) and isinstance(g, DrelmTimeSeriesForecaster)
    assert not issubclass(DrelmTimeSeriesForecaster, BaseEstimator)
    other = Grebou()
    assert g.feature_columns is not other.feature_columns and g.feature_columns is not g.target_columns
    g.feature_columns.append(3)
    assert other.feature_columns == [0]
    assert Grebou(feature_columns=[]).feature_columns == []
    assert Grebou(lookback_win=24).i_lookback_win == 24
    assert Grebou(-1, [0, 2], [0], "Poly", "Difference", 7, 3).get_params()["prediction_win"] == 3
    with pytest.raises(TypeError):
        Grebou(-1, None, None, "Linear", "Linear", "auto", 12, 1)
    with pytest.raises(TypeError):
        Grebou(pred_win=3)
    copy = clone(Grebou(lookback_win=6, trend="Mean"))
    assert copy.get_params()["lookback_win"] == 6 and copy.i_lookback_win == 6


@pytest.mark.parametrize("trend, residual, code, trend_type", [
    ("linear", "Linear", "DIVEVIROZERA0038E", None),
    ("Fourier", "Linear", "DIVEVIROZERA0038E", None),
    (None, "Linear", "DIVEVIROZERA0038E", None),
    ("bad", "bad", "DIVEVIROZERA0038E", None),           # the trend is settled first
    ("Poly", "Lasso", "DIVEVIROZERA0039E", PolyEstimator),
])
def test_unknown_component_names(trend, residual, code, trend_type):
    g = Grebou(trend=trend, residual=residual, lookback_win=3)
    with pytest.raises(Exception) as raised:
        g.fit(ref.make_table(30))
    assert type(raised.value) is Exception and raised.value.args == (message(code),)
    assert message(code)
    if trend_type:
        assert type(g.trend_model) is trend_type and g.trend_model.degree == 2
        assert not hasattr(g.trend_model, "base_model")


@pytest.mark.parametrize("trend, residual, trend_type, residual_type", [
    ("Linear", "Linear", TrendEstimator, "LinearRegression"),
    ("Poly", "Difference", PolyEstimator, GeneralizedDifferenceRegressor),
    ("Mean", "GeneralizedMean", MeanEstimator, GeneralizedMeanRegressor),
])
def test_components_are_built_new_at_every_fit(trend, residual, trend_type, residual_type):
    g = Grebou(trend=trend, residual=residual, lookback_win=4)
    X = ref.make_table(60)
    g.fit(X)
    first = (g.trend_model, g.residual_model)
    assert type(g.trend_model) is trend_type
    assert type(g.residual_model).__name__ == getattr(residual_type, "__name__", residual_type)
    g.fit(X)
    assert g.trend_model is not first[0] and g.residual_model is not first[1]


def test_forecasters_keep_their_own_inner_models():
    a = Grebou(residual="Difference", lookback_win=3).fit(ref.make_table(80, seed=1))
    b = Grebou(residual="Difference", lookback_win=3).fit(ref.make_table(80, seed=2))
    assert a.residual_model.model is not b.residual_model.model
    assert not np.allclose(a.residual_model.model.coef_, b.residual_model.model.coef_)


def test_restoring_older_state_backfills_the_columns():
    g = Grebou(lookback_win=3).fit(ref.make_table(40))
    state = dict(g.__getstate__())
    for name in ("feature_columns", "target_columns", "time_column"):
        del state[name]
    old = Grebou.__new__(Grebou)
    old.__setstate__(state)
    assert (old.feature_columns, old.target_columns, old.time_column) == (None, None, -1)
    np.testing.assert_allclose(old.predict(), g.predict())   # the whole input is now the signal
    restored = pickle.loads(pickle.dumps(g))
    assert restored.feature_columns == [0] and restored.time_column == -1
    np.testing.assert_array_equal(restored.predict(), g.predict())
    np.testing.assert_array_equal(restored.predict_interval(), g.predict_interval())


# --- time axis -----------------------------------------------------------------------

def test_time_axis():
    X = ref.make_table(25)
    g = Grebou(lookback_win=2).fit(X)
    assert (g.minT, g.maxT, g.deltaT) == (0, 24, 1)
    np.testing.assert_array_equal(g.jointX_eX["row_number"], np.arange(25))
    np.testing.assert_array_equal(g.jointX_eX["time"], np.arange(25))
    assert g.jointX_eX["time"].dtype == np.int64
    # Timestamps in a time column leave the axis alone.
    shuffled = np.column_stack([X[:, 0], np.random.default_rng(0).permutation(25) * 1000.0])
    h = Grebou(time_column=1, lookback_win=2).fit(shuffled)
    np.testing.assert_array_equal(h.predict(), g.predict())
    one = Grebou()
    one.X = pd.DataFrame({"Singal": [3.0]})
    one._add_artifical_time_column()
    assert (one.minT, one.maxT) == (0, 0)
    assert g.fit(X[:10]).maxT == 9                             # a new fit starts a new axis
    t_last, _ = g._prepare_predict_X(X[10:14])
    assert t_last == 13 and g.maxT == 9 and len(g.X) == 10


# --- fitting -------------------------------------------------------------------------

CONFIGS = [
    dict(trend="Linear", residual="Linear", lookback_win=3),
    dict(trend="Poly", residual="Difference", lookback_win=5),
    dict(trend="Mean", residual="GeneralizedMean", lookback_win=1),
    dict(trend="Linear", residual="Difference", lookback_win=4, feature_columns=[0, 1, 2], exogenous=2),
    dict(trend="Poly", residual="GeneralizedMean", lookback_win=2, feature_columns=[2, 0], exogenous=2,
         missing=(5, 17, 39)),
    dict(trend="Linear", residual="Linear", lookback_win=6, whole_input=True),
]


@pytest.mark.parametrize("config", CONFIGS)
def test_learned_state_matches_the_documented_steps(config):
    config = dict(config)
    X = ref.make_table(70, seed=3, exogenous=config.pop("exogenous", 0), missing=config.pop("missing", ()))
    given = X.copy()
    whole_input = config.pop("whole_input", False)
    g = Grebou(**config)
    if whole_input:
        g.set_params(feature_columns=None)
    assert g.fit(X) is g
    np.testing.assert_array_equal(X, given, err_msg="fit must not change its input")
    expected = ref.fit_state(g, X)
    assert g.X_col == expected["X_col"]
    np.testing.assert_allclose(g.predict_lookup, expected["predict_lookup"], rtol=1e-12)
    np.testing.assert_allclose(g.trend_res_stdev, expected["trend_res_stdev"], rtol=1e-12)
    np.testing.assert_allclose(g.res_res_stdev, expected["res_res_stdev"], rtol=1e-10)
    assert list(g.X.columns) == ["Singal"] and g.data_shape == (70, 1)
    assert g.X.index.equals(pd.RangeIndex(70))
    if whole_input:
        assert not hasattr(g, "eX_") and not hasattr(g, "exo_cols")
        return
    pd.testing.assert_frame_equal(g.jointX_eX, expected["jointX_eX"], check_exact=False, rtol=1e-12)
    pd.testing.assert_frame_equal(g.eX_, expected["eX_"])
    assert g.mdl_eX_name_ == expected["mdl_eX_name_"] and g.eX_name_ == expected["eX_name_"]
    if "exo_mean" in expected:
        np.testing.assert_array_equal(g.exo_mean, expected["exo_mean"])
    # The residual model is fitted on the documented table.
    table = expected["table"]
    inputs = g.X_col + g.mdl_eX_name_
    np.testing.assert_allclose(g.residual_model.predict(table[inputs].values),
                               type(g.residual_model)().fit(table[inputs].values, table["Trend_Res_y"])
                               .predict(table[inputs].values), rtol=1e-9, atol=1e-9)


def test_documented_small_cases():
    X = ref.make_table(10, seed=4)
    g = Grebou(lookback_win=3).fit(X)
    assert g.X_col == ["Trend_Res", "Trend_Res_1", "Trend_Res_2"]
    assert len(g.residual_model.coef_) == 3
    residuals = X[:, 0] - g.trend_model.predict(np.arange(10).reshape(-1, 1))
    np.testing.assert_allclose(g.predict_lookup, residuals[[9, 8, 7]])
    assert len(ref.fit_state(g, X)["table"]) == 7 and list(ref.fit_state(g, X)["table"].index) == list(range(2, 9))
    # Defaults: exogenous mode without exogenous columns.
    assert g.exo_cols == [] and g.eX_idx_ == [] and g.eX_name_ == [] and g.mdl_eX_name_ == []
    assert g.eX_.shape == (10, 0) and not hasattr(g, "exo_mean")
    # One exogenous column among the features.
    Z = ref.make_table(10, seed=4, exogenous=2)
    e = Grebou(feature_columns=[0, 2], target_columns=[0], lookback_win=3).fit(Z)
    assert e.exo_cols == [2] and e.eX_idx_ == [2] and e.eX_name_ == ["e_2"] and e.mdl_eX_name_ == ["e_2_xy"]
    assert len(e.residual_model.coef_) == 4
    np.testing.assert_array_equal(e.jointX_eX["e_2_xy"].values[:-1], Z[1:, 2])
    assert e.exo_mean.shape == (12, 1)
    np.testing.assert_allclose(e.exo_mean, Z[7:, 2].mean())
    # A window of one.
    w = Grebou(lookback_win=1).fit(X)
    assert w.X_col == ["Trend_Res"] and len(w.predict_lookup) == 1
    assert list(ref.fit_state(w, X)["table"].index) == list(range(9))


def test_signal_forms_without_feature_columns():
    X = ref.make_table(30)
    g = Grebou(lookback_win=3).set_params(feature_columns=None)
    np.testing.assert_allclose(g.fit(X[:, 0]).predict(), g.fit(X[:, :1]).predict())
    np.testing.assert_allclose(g.predict(), Grebou(lookback_win=3).fit(X).predict())
    with pytest.raises(ValueError):
        g.fit(ref.make_table(30, exogenous=1))
    with pytest.raises(TypeError):
        Grebou(feature_columns=[0, 1], lookback_win=3).set_params(target_columns=None).fit(
            ref.make_table(30, exogenous=1))


def test_missing_exogenous_values_drop_training_rows_and_leave_the_means():
    Z = ref.make_table(40, seed=5, exogenous=1, missing=(10, 38))
    g = Grebou(feature_columns=[0, 1], lookback_win=3).fit(Z)
    table = ref.fit_state(g, Z)["table"]
    assert 9 not in table.index and 37 not in table.index and len(table) == 40 - 3 - 2
    np.testing.assert_allclose(g.exo_mean[0], np.nanmean(Z[-3:, 1]))


@pytest.mark.parametrize("detected, window", [(0, 5), (7, 7)])
def test_detected_window(monkeypatch, detected, window):
    calls = []

    def detector(values):
        calls.append(values.copy())
        return detected

    monkeypatch.setattr(period_module, "guess_period", detector)
    X = ref.make_table(50, exogenous=1)
    g = Grebou(feature_columns=[0, 1]).fit(X)
    assert g.i_lookback_win == window and len(g.X_col) == window
    np.testing.assert_array_equal(calls[0], X[:, 0])            # the target signal alone
    g.fit(X[:30])                                               # every fit detects again
    assert len(calls) == 2 and calls[1].shape == (30,)
    g.set_params(lookback_win=9).fit(X)                         # a window given later is used
    assert g.i_lookback_win == 9 and len(calls) == 2
    Grebou(lookback_win=24).fit(ref.make_table(60))
    assert len(calls) == 2


def test_auto_window_on_monthly_co2():
    import statsmodels.api as sm

    y = sm.datasets.co2.load_pandas().data["co2"].interpolate().resample("MS").mean().to_numpy()
    assert Grebou().fit(y.reshape(-1, 1)).i_lookback_win == 12


def test_window_below_one_is_refused():
    with pytest.raises(ValueError, match="lookback_win"):
        Grebou(lookback_win=0).fit(ref.make_table(20))


def test_zero_guards():
    # A constant signal leaves all-zero residuals: the residual model sees 1e-10 everywhere.
    g = Grebou(trend="Mean", lookback_win=2).fit(np.full((12, 1), 4.0))
    assert g.trend_model.z == 4.0
    np.testing.assert_allclose(g.residual_model.intercept_, 1e-10)
    np.testing.assert_allclose(g.predict(prediction_win=3), 4.0 + 1e-10)
    for table, expected in [
        (np.zeros((3, 2)), np.full((3, 2), 1e-10)),
        (np.array([[1e-12, -3e-11], [2e-13, 4e-12]]), np.full((2, 2), 1e-10)),
        (np.array([[5.0, 0.0], [0.0, 0.0]]), np.array([[5.0, 0.0], [0.0, 0.0]])),
        (np.array([[1.0, -1.0], [0.0, 2.0], [0.0, -2.0]]), np.array([[1.0, -1.0], [1e-10, 2.0], [1e-10, -2.0]])),
    ]:
        np.testing.assert_array_equal(Grebou._guard_zeros(table.copy()), expected)


def test_spreads():
    # The mean trend of 1, -1, 1, -1 (+ 3) leaves residuals of size 1: sqrt(4 / 2).
    g = Grebou(trend="Mean", lookback_win=1).fit(np.array([[4.0], [2.0], [4.0], [2.0]]))
    np.testing.assert_allclose(g.trend_res_stdev, np.sqrt(2.0))
    assert np.all(np.isfinite(g.predict_interval()))
    # Two rows leave no spread to estimate: NaN, while point forecasts still work.
    two = Grebou(lookback_win=1).fit(np.array([[1.0], [3.0]]))
    assert np.isnan(two.trend_res_stdev) and np.isnan(two.res_res_stdev)
    np.testing.assert_allclose(two.predict(prediction_win=2), [5.0, 7.0])
    assert np.isnan(two.predict_interval(prediction_win=2)).all()
    with pytest.raises(ValueError):                             # nothing to train on
        Grebou(lookback_win=3).fit(np.ones((3, 1)))


def test_fit_ignores_y():
    X = ref.make_table(40)
    a = Grebou(lookback_win=4).fit(X)
    b = Grebou(lookback_win=4).fit(X, y=np.zeros(40))
    np.testing.assert_array_equal(a.predict(), b.predict())
    assert a.predict_lookup == b.predict_lookup


def test_linear_models_agree_with_autoregression_and_polyfit():
    from statsmodels.tsa.ar_model import AutoReg

    X = ref.make_table(200, seed=8)
    y = X[:, 0]
    g = Grebou(lookback_win=5).fit(X)
    t = np.arange(200)
    slope, intercept = np.polyfit(t, y, 1)
    np.testing.assert_allclose(g.trend_model.base_model.coef_[0], slope, rtol=1e-9)
    fit = AutoReg(y - (intercept + slope * t), lags=5, trend="c").fit()
    np.testing.assert_allclose(g.residual_model.coef_, fit.params[1:], rtol=1e-9, atol=1e-9)
    np.testing.assert_allclose(g.residual_model.intercept_, fit.params[0], atol=1e-9)
    future = intercept + slope * np.arange(200, 212)
    np.testing.assert_allclose(g.predict(), fit.forecast(12) + future, rtol=1e-9)
    p = Grebou(trend="Poly", lookback_win=5).fit(X)
    np.testing.assert_allclose(p.trend_model.base_model.coeffs, np.polyfit(t, y, 2), rtol=1e-9)


def test_a_window_longer_than_the_training_rows_is_refused_clearly():
    from divevi_ro_zera.deps.drelm.time_series.models.Plasnas import Plasnas

    X = np.sin(np.arange(300) / 7.0).reshape(-1, 1) + np.arange(300).reshape(-1, 1) / 100
    for model in (Grebou(lookback_win=10**6), Plasnas(lookback_win=10**6), Grebou(lookback_win=300)):
        with pytest.raises(ValueError, match="lookback_win .* too long for 300 training rows: it can be at most 299"):
            model.fit(X)
    assert Grebou(lookback_win=299, trend="Mean").fit(X).i_lookback_win == 299
