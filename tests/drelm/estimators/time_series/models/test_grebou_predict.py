"""The trend-residual forecaster: forecasts, sliding windows, intervals and updates."""
import numpy as np
import pytest
from scipy.stats import norm
from sklearn.linear_model import LinearRegression

import trend_residual_reference as ref
from divevi_ro_zera.drelm.estimators.time_series.models import _trend_residual
from divevi_ro_zera.drelm.estimators.time_series.models.Grebou import Grebou
from divevi_ro_zera.utils.messages.messages import Messages

CONFIGS = {
    "linear": dict(kw=dict(trend="Linear", residual="Linear", lookback_win=4)),
    "poly-difference": dict(kw=dict(trend="Poly", residual="Difference", lookback_win=6)),
    "mean-mean": dict(kw=dict(trend="Mean", residual="GeneralizedMean", lookback_win=3)),
    "window-one": dict(kw=dict(trend="Mean", residual="Linear", lookback_win=1, prediction_win=5)),
    "exogenous": dict(kw=dict(trend="Linear", residual="GeneralizedMean", lookback_win=3,
                              feature_columns=[0, 1, 2], prediction_win=6), exogenous=2),
    "exogenous-difference": dict(kw=dict(trend="Poly", residual="Difference", lookback_win=2,
                                         feature_columns=[2, 0]), exogenous=2),
    "whole-input": dict(kw=dict(trend="Poly", residual="Linear", lookback_win=5), whole_input=True),
}


def fitted(name, n=80, seed=0):
    config = CONFIGS[name]
    g = Grebou(**config["kw"])
    if config.get("whole_input"):
        g.set_params(feature_columns=None)
    exogenous = config.get("exogenous", 0)
    X = ref.make_table(n + 30, seed=seed, exogenous=exogenous)
    return g.fit(X[:n]), X[n:]


@pytest.fixture
def general_path(monkeypatch):
    """Forces the general path: every component is called through its predict."""
    monkeypatch.setattr(_trend_residual, "plan", lambda *args: None)


def exo_rows(g, horizon, seed=1):
    if g.feature_columns is None or not g.exo_cols:
        return None
    return np.random.default_rng(seed).normal(size=(horizon, len(g.exo_cols)))


def both_paths(compute):
    """The result of compute() on the native path and on the general path."""
    native = compute()
    saved = _trend_residual.plan
    _trend_residual.plan = lambda *args: None
    try:
        general = compute()
    finally:
        _trend_residual.plan = saved
    return native, general


# --- agreement with the documented steps, on both paths ------------------------------

@pytest.mark.parametrize("name", CONFIGS)
def test_forecasts_match_the_documented_recursion(name):
    g, new = fitted(name)
    new2d = new if g.feature_columns is not None else new[:, 0]
    rows = exo_rows(g, 9)
    cases = [
        (lambda: g.predict(), lambda: ref.predict(g)),
        (lambda: g.predict(new2d[:7], supporting_features=rows, prediction_win=9),
         lambda: ref.predict(g, new2d[:7], supporting_features=rows, prediction_win=9)),
        (lambda: g.predict(new2d[:2], prediction_win=4), lambda: ref.predict(g, new2d[:2], prediction_win=4)),
    ]
    for ours, theirs in cases:
        native, general = both_paths(ours)
        expected = theirs()
        np.testing.assert_allclose(native, expected, rtol=1e-12, atol=1e-12)
        np.testing.assert_allclose(general, expected, rtol=1e-12, atol=1e-12)


@pytest.mark.parametrize("name", CONFIGS)
@pytest.mark.parametrize("horizon", [1, 2, 5, 0, -1])
def test_sliding_tables_match_the_documented_passes(name, horizon):
    g, new = fitted(name)
    batch = new[:12] if g.feature_columns is not None else new[:12, 0]
    native, general = both_paths(lambda: g.update_multiple_observations(batch, pred_horizon=horizon))
    expected = ref.update_multiple_observations(g, batch, pred_horizon=horizon)
    assert native.shape == general.shape == expected.shape
    np.testing.assert_allclose(native, expected, rtol=1e-12, atol=1e-12)
    np.testing.assert_allclose(general, expected, rtol=1e-12, atol=1e-12)


@pytest.mark.parametrize("name", ["linear", "exogenous", "whole-input"])
def test_sliding_tables_with_gaps_and_empty_batches(name):
    g, new = fitted(name)
    batch = new[:15].copy() if g.feature_columns is not None else new[:15, 0].copy()
    if batch.ndim == 2:
        batch[4, 0] = np.nan
        batch[9, -1] = np.nan
    else:
        batch[4] = np.nan
    for horizon in (1, 3):
        native, general = both_paths(lambda: g.update_multiple_observations(batch, pred_horizon=horizon))
        expected = ref.update_multiple_observations(g, batch, pred_horizon=horizon)
        np.testing.assert_allclose(native, expected, rtol=1e-12, atol=1e-12)
        np.testing.assert_allclose(general, expected, rtol=1e-12, atol=1e-12)
        empty = g.update_multiple_observations(batch[:0], pred_horizon=horizon)
        assert empty.shape == ((0,) if horizon == 1 else (0, horizon))


# --- point prediction ----------------------------------------------------------------

def test_forecast_lengths_and_repeatability():
    g, new = fitted("linear")
    lookup = list(g.predict_lookup)
    assert g.predict().shape == (12,)
    assert g.predict(prediction_win=3).shape == (3,)
    assert g.predict(prediction_win=0).shape == (0,)
    np.testing.assert_array_equal(g.predict(), g.predict())
    assert g.predict_lookup == lookup
    np.testing.assert_array_equal(g.predict(prediction_type="training"), g.predict())
    with pytest.raises(TypeError):
        g.predict(prediction_win=2.5)
    with pytest.raises(TypeError):
        g.predict(None, None, 3, "forecast", 1)


def test_forecast_after_new_rows_continues_the_history():
    g, new = fitted("linear")
    whole = np.vstack([ref.make_table(110)[:80], new[:5]])
    refit = Grebou(lookback_win=4)
    refit.fit(whole)
    # Same components, history extended by the new rows: the forecast of a forecaster
    # whose start vector and last time are those of the joined history.
    t_last, lags = g._prepare_predict_X(new[:5])
    assert t_last == 84 and len(lags) == 4
    residuals = whole[:, 0] - g.trend_model.predict(np.arange(85).reshape(-1, 1))
    np.testing.assert_allclose(lags, residuals[::-1][:4])
    shifted = Grebou(lookback_win=4).fit(ref.make_table(110)[:80])
    shifted.predict_lookup, shifted.maxT = lags, 84
    np.testing.assert_allclose(g.predict(new[:5]), shifted.predict())
    # Fewer new rows than the window: the older lags come from the stored history.
    _, short = g._prepare_predict_X(new[:2])
    np.testing.assert_allclose(short, residuals[[81, 80, 79, 78]])
    assert len(g.X) == 80 and g.maxT == 79


def test_default_columns_ignore_supporting_features_and_honour_sliding():
    g, new = fitted("linear")
    np.testing.assert_array_equal(g.predict(supporting_features=np.ones((12, 3))), g.predict())
    np.testing.assert_array_equal(g.predict(new, prediction_type="sliding"),
                                  g.predict_multi_step_sliding_window(new, 12))
    w, new_w = fitted("whole-input")
    assert w.predict(new_w[:4, 0], prediction_type="sliding").shape == (12,)


def test_exogenous_values_of_the_steps():
    g, new = fitted("exogenous")
    rows = exo_rows(g, 6)
    base = g.predict(supporting_features=rows)
    changed = rows.copy()
    changed[3] += 5.0
    moved = g.predict(supporting_features=changed)
    np.testing.assert_array_equal(moved[:3], base[:3])
    assert np.all(moved[3:] != base[3:])
    # Without future values every step takes the stored means, also beyond the horizon
    # in force at fitting.
    means = np.repeat(g.exo_mean[:1], 20, axis=0)
    np.testing.assert_allclose(g.predict(), g.predict(supporting_features=means[:6]))
    np.testing.assert_allclose(g.predict(prediction_win=20), g.predict(supporting_features=means, prediction_win=20))
    with pytest.raises(IndexError):
        g.predict(supporting_features=rows[:4])
    with pytest.raises(ValueError):
        g.predict(supporting_features=np.ones((6, 3)))


def test_unfitted_and_wrong_inputs():
    with pytest.raises(AttributeError):
        Grebou().predict()
    g, new = fitted("linear")
    with pytest.raises(TypeError):                   # "sliding" needs new rows
        g.predict(None, prediction_type="sliding")
    w, _ = fitted("whole-input")
    with pytest.raises(ValueError):                  # the signal must be one column
        w.predict(np.ones((3, 2)))


# --- sliding windows -----------------------------------------------------------------

def test_sliding_windows_predict_each_row_from_the_rows_before_it():
    g, new = fitted("poly-difference")
    batch = new[:10]
    one = g.predict_sliding_window(batch)
    assert one.shape == (10,)
    for j in range(10):
        expected = g.predict(batch[:j], prediction_win=1) if j else g.predict(prediction_win=1)
        np.testing.assert_allclose(one[j], expected[0], rtol=1e-12)
    multi = g.predict_multi_step_sliding_window(batch, 3)
    assert multi.shape == (8, 3)
    for j in range(8):
        expected = g.predict(batch[:j], prediction_win=3) if j else g.predict(prediction_win=3)
        np.testing.assert_allclose(multi[j], expected, rtol=1e-12)
    np.testing.assert_array_equal(g.predict_multi_step_sliding_window(batch, 1), one)
    two = g.predict_multi_step_sliding_window(batch, 2)
    assert two.shape == (9, 2)
    np.testing.assert_allclose(two[:, 0], one[:9])
    assert g.predict_multi_step_sliding_window(batch, 12).shape == (0, 12)
    with pytest.raises(TypeError):
        g.predict_multi_step_sliding_window(batch, 1.0)
    with pytest.raises(TypeError):
        g.predict_multi_step_sliding_window(batch)
    before = g.predict()
    np.testing.assert_array_equal(g.predict_sliding_window(batch), one)
    np.testing.assert_array_equal(g.predict(), before)
    assert len(g.X) == 80


def test_sliding_windows_with_exogenous_columns_end_one_row_early():
    g, new = fitted("exogenous")
    batch = new[:10]
    one = g.predict_sliding_window(batch)
    assert one.shape == (10,)
    # Value j + 1 is the prediction of batch row j from the rows before it and its own
    # exogenous values; the first value belongs to the last stored row.
    for j in range(9):
        expected = g.predict(batch[:j], supporting_features=batch[j:j + 1, 1:], prediction_win=1)
        np.testing.assert_allclose(one[j + 1], expected[0], rtol=1e-12)


# --- intervals -----------------------------------------------------------------------

def test_intervals():
    g, new = fitted("linear")
    bounds = g.predict_interval()
    assert bounds.shape == (12, 2)
    half = norm.ppf(0.975) * (g.res_res_stdev + g.trend_res_stdev)
    np.testing.assert_allclose(bounds[:, 1] - bounds[:, 0], 2 * half)
    np.testing.assert_allclose(bounds.mean(axis=1), g.predict(), rtol=1e-12)
    np.testing.assert_allclose(g.predict_interval(new[:5]).mean(axis=1), g.predict(new[:5]), rtol=1e-12)
    ninety = g.predict_interval(percentile=90)
    np.testing.assert_allclose(ninety[:, 1] - ninety[:, 0], 2 * norm.ppf(0.95) * (g.res_res_stdev + g.trend_res_stdev))
    zero = g.predict_interval(percentile=0)
    np.testing.assert_array_equal(zero[:, 0], zero[:, 1])
    inverted = g.predict_interval(percentile=-50)
    assert np.all(inverted[:, 0] > inverted[:, 1])
    assert np.isnan(g.predict_interval(percentile=150)).all()
    assert g.predict_interval(prediction_win=0).shape == (0,)
    assert g.predict_interval(prediction_win=-2).shape == (0,)
    np.testing.assert_array_equal(g.predict_interval(), bounds)
    with pytest.raises(TypeError):
        g.predict_interval(percentile="95")
    with pytest.raises(AttributeError):
        Grebou().predict_interval()


@pytest.mark.parametrize("name", CONFIGS)
def test_intervals_match_the_documented_recursion(name):
    g, new = fitted(name)
    rows = exo_rows(g, 12)
    means = None if rows is None else np.repeat(g.exo_mean[:1], 12, axis=0)
    new2d = new[:6] if g.feature_columns is not None else new[:6, 0]
    for call, expected in [
        (lambda: g.predict_interval(), ref.predict_interval(g, supporting_features=means)),
        (lambda: g.predict_interval(new2d, prediction_win=12, percentile=80),
         ref.predict_interval(g, new2d, prediction_win=12, percentile=80, supporting_features=means)),
    ]:
        native, general = both_paths(call)
        np.testing.assert_allclose(native, expected, rtol=1e-12, atol=1e-12)
        np.testing.assert_allclose(general, expected, rtol=1e-12, atol=1e-12)
    if g.feature_columns is not None:                      # the target column alone serves as well
        np.testing.assert_array_equal(g.predict_interval(new[:6, g.target_columns[0]]), g.predict_interval(new[:6]))
    # Exogenous forecasters take the stored means: the midpoints are the mean-based forecast.
    np.testing.assert_allclose(g.predict_interval(prediction_win=20).mean(axis=1), g.predict(prediction_win=20),
                               rtol=1e-12)


def test_exact_fit_gives_equal_bounds():
    t = np.arange(30.0)
    g = Grebou(lookback_win=2).fit((3.0 + 2.0 * t).reshape(-1, 1))
    bounds = g.predict_interval(percentile=99)
    np.testing.assert_allclose(bounds[:, 0], bounds[:, 1], atol=1e-6)
    np.testing.assert_allclose(bounds[:, 0], 3.0 + 2.0 * np.arange(30, 42), rtol=1e-9)


# --- updates -------------------------------------------------------------------------

def test_single_observation_updates():
    g, new = fitted("poly-difference")
    lookup = list(g.predict_lookup)
    with pytest.raises(Exception) as raised:
        g.update_single_observation([1.0, 2.0])
    assert raised.value.args == (Messages.get_message(message_id="DIVEVIROZERA0041E"),)
    with pytest.raises(Exception) as raised:
        g.update_single_observation(np.ones((1, 3)))
    assert raised.value.args == (Messages.get_message(message_id="DIVEVIROZERA0040E"),)
    assert len(g.X) == 80 and list(g.X.columns) == ["Singal"] and g.maxT == 79
    expected_next = g.predict(new[:1])
    assert g.update_single_observation(np.array([new[0, 0]])) is None
    assert len(g.X) == 81 and list(g.X.index) == list(range(81))
    last = g.X.iloc[-1]
    assert last["time"] == 80 and last["row_number"] == 80 and np.isnan(last["Trend_Res_y"]) and g.maxT == 80
    assert g.X.loc[79, "Trend_Res_y"] == last["Trend_Res"]
    np.testing.assert_allclose(last["Trend_Res"], new[0, 0] - g.trend_model.predict(np.array([[80]]))[0])
    assert [last["Trend_Res_1"], last["Trend_Res_2"]] == [g.X.loc[79, "Trend_Res"], g.X.loc[79, "Trend_Res_1"]]
    # Forecasts now start after the new observation.
    assert g.predict_lookup != lookup
    np.testing.assert_allclose(g.predict(), expected_next, rtol=1e-12)
    g.update_single_observation([[new[1, 0]]])
    assert g.maxT == 81 and len(g.X) == 82
    fresh, _ = fitted("poly-difference")
    np.testing.assert_allclose(g.predict(), fresh.predict(new[:2]), rtol=1e-12)
    np.testing.assert_allclose(g.predict_sliding_window(new[2:8]), fresh.predict_sliding_window(new[:8])[2:],
                               rtol=1e-12)


def test_rows_added_one_by_one_have_no_exogenous_values():
    g, new = fitted("exogenous")
    g.update_single_observation([new[0, 0]])
    batch = new[1:8]
    one = g.predict_sliding_window(batch)
    # The added row's exogenous values are unknown: the row before it has no prediction
    # input, the rest line up with their own exogenous values.
    for j in range(1, 6):
        expected = g.predict(batch[:j], supporting_features=batch[j:j + 1, 1:], prediction_win=1)
        np.testing.assert_allclose(one[j + 1], expected[0], rtol=1e-12)


def test_batch_updates_leave_the_forecaster_unchanged():
    g, new = fitted("exogenous")
    state = (g.X.copy(), list(g.predict_lookup), g.maxT)
    first = g.update_multiple_observations(new[:10], pred_horizon=3)
    second = g.update_multiple_observations(new[:10], pred_horizon=3)
    np.testing.assert_array_equal(first, second)
    assert g.X.equals(state[0]) and g.predict_lookup == state[1] and g.maxT == state[2]
    with pytest.raises(IndexError):
        g.update_multiple_observations(new[:10, :1])
    with pytest.raises(TypeError):
        g.update_multiple_observations(new[:10], pred_horizon=2.0)


def test_inputs_the_regression_refuses_are_reported_on_either_path():
    g, new = fitted("linear")
    bad = new[:6].copy()
    bad[2, 0] = np.inf
    with pytest.raises(ValueError, match="infinity"):
        g.update_multiple_observations(bad, pred_horizon=2)
    with pytest.raises(ValueError, match="infinity"):
        g.predict(bad)


def test_other_components_take_the_general_path():
    g, new = fitted("linear")

    class Shifted(LinearRegression):
        def predict(self, X):
            return super().predict(X) + 1.0

    plain = g.predict()
    g.residual_model.__class__ = Shifted
    assert _trend_residual.plan(g, 0) is None
    assert np.all(g.predict() != plain)
    np.testing.assert_allclose(g.predict(), ref.predict(g), rtol=1e-12)
