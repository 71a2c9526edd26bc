"""ARIMA and ARMA against statsmodels' ARIMA with the same order."""
import numpy as np
import pytest
from statsmodels.tsa.arima.model import ARIMA
from statsmodels.tsa.arima_process import arma_generate_sample

from divevi_ro_zera.deps.fennex import forecasters
from rolling_origins import rolling_mae


def simulate(ar, ma, n, seed, integrate=0, mean=0.0):
    rng = np.random.default_rng(seed)
    x = arma_generate_sample(np.r_[1, -np.asarray(ar)], np.r_[1, np.asarray(ma)], n,
                             distrvs=rng.standard_normal) + mean
    for _ in range(integrate):
        x = np.cumsum(x)
    return x


def fitted(factory, y, **kw):
    model = factory(min_training_data=len(y), **kw)
    model.update_model(list(range(len(y))), list(y))
    assert model.is_initialized()
    return model


@pytest.mark.parametrize("ar, ma, d, mean", [
    ([0.6], [], 0, 5.0),
    ([0.5, -0.3], [0.4], 0, 0.0),
    ([], [0.6], 0, -2.0),
    ([0.4], [], 1, 0.0),
])
def test_coefficients_forecasts_and_intervals_match_statsmodels(ar, ma, d, mean):
    y = simulate(ar, ma, 1500, seed=len(ar) * 10 + len(ma) + d, integrate=d, mean=mean)
    p, q = len(ar), len(ma)
    model = fitted(forecasters.arima, y, p_min=p, p_max=p, q_min=q, q_max=q, d=d)
    ref = ARIMA(y, order=(p, d, q), trend="c" if d == 0 else "n").fit()
    par = model.parameters
    assert (par["p"], par["d"], par["q"]) == (p, d, q)
    np.testing.assert_allclose(par["ar"], ref.arparams, atol=0.03)
    np.testing.assert_allclose(par["ma"], ref.maparams, atol=0.03)
    if d == 0:
        assert par["mean"] == pytest.approx(ref.params[0], abs=0.1)
    steps = 10
    ours = np.array([model.forecast_at(len(y) - 1 + h) for h in range(1, steps + 1)])
    forecast = ref.get_forecast(steps)
    scale = np.std(np.diff(y) if d else y)
    np.testing.assert_allclose(ours, forecast.predicted_mean, atol=0.05 * scale)
    lower, upper = np.array([model.bounds_at(len(y) - 1 + h, 0.9) for h in range(1, steps + 1)]).T
    ref_lower, ref_upper = forecast.conf_int(alpha=0.1).T
    np.testing.assert_allclose(upper - lower, ref_upper - ref_lower, rtol=0.05)


def test_order_is_selected_within_the_bounds():
    y = simulate([0.7, -0.4], [], 2000, seed=5)
    model = fitted(forecasters.arima, y, p_min=0, p_max=3, q_min=0, q_max=2, d=0)
    par = model.parameters
    assert 2 <= par["p"] <= 3 and par["q"] <= 2
    bounded = fitted(forecasters.arma, y, p_min=0, p_max=1, q_min=0, q_max=0)
    assert (bounded.parameters["p"], bounded.parameters["q"], bounded.parameters["d"]) == (1, 0, 0)


def test_differencing_is_chosen_from_the_data():
    walk = simulate([0.3], [], 800, seed=9, integrate=1)
    assert fitted(forecasters.arima, walk).parameters["d"] == 1
    stationary = simulate([0.3], [], 800, seed=9)
    assert fitted(forecasters.arima, stationary).parameters["d"] == 0


def test_training_size_and_forced_order():
    y = simulate([0.5], [], 300, seed=2)
    model = forecasters.arima(min_training_data=100, p_min=0, p_max=2, q_min=0, q_max=2, force_model=True)
    model.update_model(list(range(99)), list(y[:99]))
    assert not model.is_initialized()
    model.update_model(99, float(y[99]))
    assert model.is_initialized()
    assert (model.parameters["p"], model.parameters["q"]) == (2, 2)
    # A fraction or -1 means "the default size for the order bounds".
    default = forecasters.arima(min_training_data=0.999999, p_max=1, q_max=1)
    default.update_model(list(range(29)), list(y[:29]))
    assert not default.is_initialized()
    default.update_model(29, float(y[29]))
    assert default.is_initialized()


def test_one_step_errors_widen_the_intervals():
    """After the fit the intervals come from the model's own recent one-step errors."""
    y = simulate([0.5], [], 400, seed=4)
    model = forecasters.arma(min_training_data=200, p_min=1, p_max=1, q_min=0, q_max=0)
    model.update_model(list(range(200)), list(y[:200]))
    lo, hi = model.bounds_at(200, 0.95)
    model.update_model(list(range(200, 400)), list(4 * y[200:]))  # far noisier than the fit
    lo2, hi2 = model.bounds_at(400, 0.95)
    assert hi2 - lo2 > 2 * (hi - lo)


def test_bad_order_bounds_are_refused():
    with pytest.raises(ValueError, match="p_min"):
        forecasters.arima(p_min=3, p_max=1)
    with pytest.raises(ValueError):
        forecasters.arma(q_min=-1)


def kpss_differences(y, max_d=2):
    """The differencing order of the usual rule: difference while statsmodels' KPSS test (level,
    short lag window) rejects at 5 %."""
    import warnings

    from statsmodels.tsa.stattools import kpss

    d = 0
    while d < max_d:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")      # p-values outside the table are only clipped
            statistic = kpss(y, regression="c", nlags=int(4 * (len(y) / 100) ** 0.25))[0]
        if statistic <= 0.463:
            break
        y, d = np.diff(y), d + 1
    return d


def co2_monthly():
    from statsmodels.datasets import co2

    return co2.load_pandas().data["co2"].resample("MS").mean().ffill().to_numpy()


@pytest.mark.parametrize("name, y", [
    ("AR(1) 0.7, 240 points", simulate([0.7], [], 240, seed=11)),
    ("AR(1) 0.9", simulate([0.9], [], 400, seed=12)),
    ("ARMA(1, 1)", simulate([0.5], [0.4], 300, seed=13, mean=3.0)),
    ("random walk", simulate([], [], 300, seed=14, integrate=1)),
    ("integrated twice", simulate([0.2], [], 300, seed=15, integrate=2)),
    ("co2", co2_monthly()),
])
def test_differencing_follows_the_kpss_rule(name, y):
    model = fitted(forecasters.arima, y)
    assert model.parameters["d"] == kpss_differences(y), name


def test_stationary_data_are_not_over_differenced():
    y = simulate([0.7], [], 240, seed=11)
    par = fitted(forecasters.arima, y).parameters
    assert par["d"] == 0 and par["p"] >= 1
    assert all(abs(theta) < 0.99 for theta in par["ma"])     # no unit root cancelling a difference


def test_the_order_search_is_capped_on_every_path():
    cap = forecasters.MAX_ORDER
    y = simulate([0.6, -0.2], [0.3], 200, seed=21)
    # factory bounds far beyond the cap and the data
    model = fitted(forecasters.arima, y[:120], p_max=100, q_max=100)
    assert model.parameters["p"] <= cap and model.parameters["q"] <= cap
    # a stored form with such bounds, read back and trained
    from divevi_ro_zera._native import forecast as native

    form = native.serializeModel(forecasters.arima(p_max=65_538, q_max=65_538, min_training_data=100))
    read = native.deserializeModel(form)
    read.update_model(list(range(100)), list(y[:100]))
    assert read.is_initialized() and read.parameters["p"] <= cap and read.parameters["q"] <= cap
    # refits on later points stay within the cap as well
    read.update_model(list(range(100, 200)), list(y[100:]))
    assert read.parameters["p"] <= cap and read.parameters["q"] <= cap
    # a forced order beyond the cap, or a minimum beyond it, is refused
    forced = forecasters.arima(p_max=cap + 1, q_max=0, force_model=True, min_training_data=50)
    with pytest.raises(ValueError, match="at most"):
        forced.update_model(list(range(50)), list(y[:50]))
    with pytest.raises(ValueError, match="at most"):
        forecasters.arima(p_min=cap + 1, p_max=cap + 2)


def test_a_maximum_of_minus_one_is_chosen_from_the_data():
    y = simulate([0.6], [], 100, seed=22)
    for factory in (forecasters.arima, forecasters.arma):
        par = fitted(factory, y, p_min=0, p_max=-1, q_max=0).parameters
        assert 1 <= par["p"] <= 100 // 10 and par["q"] == 0
    with pytest.raises(ValueError, match="-1"):
        forecasters.arima(p_max=-2)


def test_forecasts_of_a_path_equal_the_forecasts_one_by_one():
    from divevi_ro_zera.morlix.prugril import MorlixForecaster

    y = 50 + simulate([0.5], [0.3], 300, seed=23, integrate=1)
    X = y.reshape(-1, 1)
    forecaster = MorlixForecaster(algorithm="arima", prediction_horizon=5000, log_transformed=False).fit(X)
    path = np.asarray(forecaster.predict())[:, 0]
    model = forecaster.model[0]
    for h in (1, 2, 17, 4096, 4097, 5000):
        assert path[h - 1] == pytest.approx(model.forecast(h), rel=1e-12, abs=1e-12)
    # a horizon of a million steps is one recursion, not a million
    far = MorlixForecaster(algorithm="arima", prediction_horizon=10**6).fit(X).predict()
    assert np.shape(far) == (10**6, 1) and np.isfinite(far).all()


@pytest.mark.parametrize("name, horizon, season, bound", [
    # Once differenced, the forecasts levelled off without a drift: 2.61 two years ahead.
    ("co2", 24, 12, 1.3),
    # BIC kept an AR(2) whose forecasts die out to the mean within a cycle: 41.3 two cycles ahead.
    ("sunspots", 22, 11, 34.0),
])
def test_default_order_and_constant_forecast_trend_and_cycle_ahead(name, horizon, season, bound):
    import statsmodels.api as sm

    if name == "co2":
        y = co2_monthly()
    else:
        y = sm.datasets.sunspots.load_pandas().data["SUNACTIVITY"].to_numpy() + 1.0
    model = forecasters.arima()
    mae = rolling_mae(model, y, horizon, season)
    assert mae < bound
    par = model.parameters
    if name == "co2":
        assert par["d"] == 1 and par["mean"] > 0.05  # the drift: a rise per month
    else:
        assert par["d"] == 0 and par["p"] >= 3


def test_a_drift_is_kept_only_where_it_earns_its_parameter():
    walk = simulate([0.3], [], 400, seed=31, integrate=1)
    assert fitted(forecasters.arima, walk, d=1).parameters["mean"] == 0.0
    trend = walk + 0.8 * np.arange(400)
    par = fitted(forecasters.arima, trend, d=1).parameters
    assert par["mean"] == pytest.approx(np.mean(np.diff(trend)))
    forecast = [fitted(forecasters.arima, trend, d=1).forecast_at(399 + h) for h in (100, 200)]
    assert forecast[1] - forecast[0] == pytest.approx(100 * par["mean"], rel=0.05)
