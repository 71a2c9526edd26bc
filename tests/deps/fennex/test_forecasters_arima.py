"""ARIMA and ARMA against statsmodels' ARIMA with the same order."""
import numpy as np
import pytest
from statsmodels.tsa.arima.model import ARIMA
from statsmodels.tsa.arima_process import arma_generate_sample

from divevi_ro_zera.deps.fennex import forecasters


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
