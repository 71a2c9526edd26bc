"""The five regression schemes on exogenous rows."""
import pickle

import numpy as np
import pytest
from statsmodels.tsa.statespace.sarimax import SARIMAX

from divevi_ro_zera.deps.fennex import forecasters

SCHEMES = ["arimax", "arimax_palr", "arimax_rsar", "arimax_rar", "arimax_dmlr"]


def data(n=600, seed=0, phi=0.6):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n, 2))
    u = np.zeros(n)
    e = rng.normal(0, 0.3, n)
    for t in range(1, n):
        u[t] = phi * u[t - 1] + e[t]
    y = 1.0 + X @ [2.0, -1.0] + u
    return y, X


def make(scheme, **kw):
    return getattr(forecasters, scheme)(**kw)


@pytest.mark.parametrize("scheme", SCHEMES)
def test_forecasts_follow_the_exogenous_row(scheme):
    y, X = data()
    model = make(scheme)
    assert not model.is_initialized()
    model.update_model(list(y[:-1]), X[:-1].tolist())
    assert model.is_initialized()
    one = model.forecast_ahead(1, X[-1].tolist())
    assert abs(one - y[-1]) < 1.5
    # Moving the first exogenous value by 1 moves the forecast by about its coefficient, 2.
    shifted = model.forecast_ahead(1, (X[-1] + [1.0, 0.0]).tolist())
    assert shifted - one == pytest.approx(2.0, abs=0.3)
    copy = pickle.loads(pickle.dumps(model))
    assert copy.forecast_ahead(3, X[-1].tolist()) == model.forecast_ahead(3, X[-1].tolist())
    model.reset_model()
    assert not model.is_initialized() and copy.is_initialized()


def test_regression_with_arima_errors_matches_statsmodels():
    y, X = data(n=1500, seed=4)
    model = make("arimax", disable_difference=True)
    model.update_model(list(y), X.tolist())
    ref = SARIMAX(y, exog=X, order=(1, 0, 0), trend="c").fit(disp=False)
    intercept, b1, b2 = model._j_algorithm.coefficients
    assert [b1, b2] == pytest.approx(ref.params[1:3], abs=0.03)
    row = [0.5, -0.2]
    expected = ref.forecast(1, exog=[row])[0]
    assert model.forecast_ahead(1, row) == pytest.approx(expected, abs=0.05)


@pytest.mark.parametrize("flags", [
    {"difference_all_data": True},
    {"diff_eta": True},
    {"disable_difference": True, "difference_all_data": True, "diff_eta": True},
    {"difference_all_data": None, "disable_difference": None, "diff_eta": None},
])
def test_differencing_settings_keep_forecasts_sound(flags):
    y, X = data(seed=2)
    trend = np.cumsum(np.random.default_rng(2).normal(0, 0.2, len(y)))  # a drifting level
    y = y + trend
    model = make("arimax", **flags)
    model.update_model(list(y[:-1]), X[:-1].tolist())
    assert abs(model.forecast_ahead(1, X[-1].tolist()) - y[-1]) < 1.5


def test_robust_scheme_resists_outliers():
    y, X = data(seed=7, phi=0.0)
    y = y.copy()
    y[::25] += 40.0  # gross outliers
    robust = make("arimax_rar", disable_difference=True)
    plain = make("arimax", disable_difference=True)
    robust.update_model(list(y), X.tolist())
    plain.update_model(list(y), X.tolist())
    assert abs(robust._j_algorithm.coefficients[0] - 1.0) < 0.2 < abs(plain._j_algorithm.coefficients[0] - 1.0)


def test_seasonal_errors_are_forecast():
    rng = np.random.default_rng(5)
    n, m = 480, 12
    X = rng.normal(size=(n, 1))
    y = 3 * X[:, 0] + 4 * np.sin(2 * np.pi * np.arange(n) / m) + rng.normal(0, 0.2, n)
    seasonal = make("arimax_rsar", disable_difference=True)
    seasonal.update_model(list(y[:-m]), X[:-m].tolist())
    errors = [seasonal.forecast_ahead(h, X[n - m + h - 1].tolist()) - y[n - m + h - 1] for h in range(1, m + 1)]
    assert np.sqrt(np.mean(np.square(errors))) < 1.0


def test_without_exogenous_columns():
    y, _ = data()
    model = make("arimax_palr")
    model.update_model(list(y), None)
    assert np.isfinite(model.forecast_ahead(2, None))


@pytest.mark.parametrize("call, error, text", [
    (lambda m: m.forecast_ahead(1, [1.0, 2.0]), RuntimeError, "not initialised"),
    (lambda m: m.update_model([1.0, 2.0], [[1.0]]), ValueError, "one exogenous row per value"),
    (lambda m: m.update_model([1.0, 2.0], [[1.0], [1.0, 2.0]]), ValueError, "differ in length"),
    (lambda m: m.update_model([1.0, float("nan")], [[1.0], [2.0]]), ValueError, "not finite"),
])
def test_bad_calls_are_refused(call, error, text):
    with pytest.raises(error, match=text):
        call(make("arimax"))


def test_wrong_row_and_steps_are_refused():
    y, X = data()
    model = make("arimax_dmlr")
    model.update_model(list(y), X.tolist())
    with pytest.raises(ValueError, match="2 exogenous values"):
        model.forecast_ahead(1, [1.0])
    with pytest.raises(ValueError, match="at least 1"):
        model.forecast_ahead(0, [1.0, 2.0])


def test_engine_wrapper_is_used_when_installed(monkeypatch):
    """With the engine's model wrapper installed, the factory hands it the context and the engine model."""
    import sys
    import types

    from divevi_ro_zera.deps import fennex

    class Wrapper:
        def __init__(self, tsc, j_algorithm):
            self._tsc, self._j_algorithm = tsc, j_algorithm

    module = types.ModuleType("divevi_ro_zera.deps.fennex.data_structures.forecasting.Plastaem")
    module.Plastaem = Wrapper
    monkeypatch.setitem(sys.modules, module.__name__, module)
    monkeypatch.setattr(fennex, "_get_context", lambda: "context", raising=False)
    wrapped = forecasters.arimax_rar(diff_eta=True)
    assert isinstance(wrapped, Wrapper) and wrapped._tsc == "context"
    engine = wrapped._j_algorithm
    assert engine.scheme == "arimax_rar" and not engine.isInitialized()
    y, X = data()
    engine.updateModel(list(y), X.tolist())
    assert engine.forecastAhead(1, X[-1].tolist()) == engine.forecast_ahead(1, X[-1].tolist())
