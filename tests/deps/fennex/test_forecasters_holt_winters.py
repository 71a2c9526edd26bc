"""Holt-Winters: the recursions against statsmodels, the fitted model, the factory forms."""
import numpy as np
import pytest
import statsmodels.api as sm
from statsmodels.tsa.holtwinters import ExponentialSmoothing

from divevi_ro_zera._native import forecast as native
from divevi_ro_zera.deps.fennex import forecasters


@pytest.fixture(scope="module")
def co2_monthly():
    data = sm.datasets.co2.load_pandas().data["co2"].interpolate()
    return data.resample("MS").mean().to_numpy()


@pytest.mark.parametrize("kind", ["add", "mul"])
def test_recursions_match_statsmodels_with_the_same_constants(co2_monthly, kind):
    y = co2_monthly
    m = 12
    l0 = y[:m].mean()
    b0 = (y[m:2 * m].mean() - l0) / m
    s0 = y[:m] - l0 if kind == "add" else y[:m] / l0
    alpha, beta, gamma = 0.45, 0.03, 0.2
    sse, level, trend, season = native.holt_winters_filter(
        y, m, kind == "mul", alpha, beta, gamma, l0, b0, s0)
    ref = ExponentialSmoothing(y, trend="add", seasonal=kind, seasonal_periods=m,
                               initialization_method="known", initial_level=l0,
                               initial_trend=b0, initial_seasonal=s0).fit(
        smoothing_level=alpha, smoothing_trend=beta, smoothing_seasonal=gamma, optimized=False)
    np.testing.assert_allclose(level, ref.level, rtol=1e-10)
    np.testing.assert_allclose(trend, ref.trend, rtol=1e-8, atol=1e-12)
    np.testing.assert_allclose(season, ref.season, rtol=1e-10)
    np.testing.assert_allclose(sse, ref.sse, rtol=1e-9)


def test_online_updates_continue_the_fitted_recursions(co2_monthly):
    """After the fit, each point moves the state as one more step of the recursions."""
    y = co2_monthly
    model = native.holt_winters(False, 12, 120, alpha=0.4, beta=0.05, gamma=0.3)
    model.update_model(list(range(len(y))), list(y))
    p = model.parameters
    # Re-run from the state after the training sample with a plain loop.
    trained = native.holt_winters(False, 12, 120, alpha=0.4, beta=0.05, gamma=0.3)
    trained.update_model(list(range(120)), list(y[:120]))
    q = trained.parameters
    level, trend, seasons = q["level"], q["trend"], list(q["seasonals"])
    for v in y[120:]:
        s = seasons.pop(0)
        new_level = 0.4 * (v - s) + 0.6 * (level + trend)
        seasons.append(0.3 * (v - level - trend) + 0.7 * s)
        trend = 0.05 * (new_level - level) + 0.95 * trend
        level = new_level
    assert p["level"] == pytest.approx(level, rel=1e-10)
    assert p["trend"] == pytest.approx(trend, rel=1e-7)
    np.testing.assert_allclose(p["seasonals"], seasons, rtol=1e-10)
    assert model.forecast_at(len(y) + 2) == pytest.approx(level + 3 * trend + seasons[2], rel=1e-10)


def test_fitted_forecasts_are_as_good_as_statsmodels(co2_monthly):
    y = co2_monthly
    train, test = y[:-36], y[-36:]
    model = forecasters.hws(samples_per_season=12, initial_training_seasons=len(train) // 12)
    model.update_model(list(range(len(train))), list(train))
    ours = np.array([model.forecast_at(len(train) + h) for h in range(36)])
    ref = ExponentialSmoothing(train, trend="add", seasonal="add", seasonal_periods=12).fit().forecast(36)
    rmse = lambda f: np.sqrt(np.mean((f - test) ** 2))  # noqa: E731
    assert rmse(ours) <= 1.1 * rmse(ref)


def test_factory_forms_size_training_and_season():
    t = np.arange(200)
    y = 50 + 0.1 * t + 5 * np.sin(2 * np.pi * t / 12) + np.random.default_rng(3).normal(0, 0.2, 200)

    given = forecasters.hws(samples_per_season=12, initial_training_seasons=3)
    given.update_model(list(range(35)), list(y[:35]))
    assert not given.is_initialized()
    given.update_model(35, float(y[35]))
    assert given.is_initialized() and given.parameters["season_length"] == 12

    found = forecasters.hws(is_season_length=False, number_of_samples=96, algorithm_type="multiplicative")
    found.update_model(list(range(96)), list(y[:96]))
    assert found.is_initialized()
    assert found.parameters["season_length"] == 12 and found.parameters["multiplicative"]

    as_season = forecasters.hws(is_season_length=True, number_of_samples=12, algorithm_type="additive")
    as_season.update_model(list(range(24)), list(y[:24]))
    assert as_season.is_initialized() and as_season.parameters["season_length"] == 12


@pytest.mark.parametrize("kw, error", [
    ({"algorithm_type": "cubic"}, ValueError),
    ({"number_of_samples": 1.5}, ValueError),
    ({"samples_per_season": "12"}, TypeError),
    ({"min_training_data": 10}, TypeError),
])
def test_factory_rejects_bad_arguments(kw, error):
    with pytest.raises(error):
        forecasters.hws(**kw)


def test_multiplicative_model_refuses_non_positive_values():
    model = forecasters.hws(samples_per_season=4, initial_training_seasons=2, algorithm_type="multiplicative")
    with pytest.raises(ValueError, match="positive"):
        model.update_model(0, 0.0)
    model.update_model(0, 1.0)
    assert model.last_time_updated == 0


@pytest.mark.parametrize("algorithm_type", ["additive", "multiplicative"])
def test_fitted_constants_stay_admissible_and_online_updates_stay_stable(algorithm_type):
    # A clean sinusoid whose period (2*pi*10) is not a whole number of samples: fitted on
    # three seasons of 63, the constants must stay in 0 < beta < alpha, 0 < gamma < 1 - alpha,
    # where the recursions cannot blow up over the following seasons.
    y = np.sin(np.arange(1000) / 10) + (3.0 if algorithm_type == "multiplicative" else 0.0)
    model = forecasters.hws(samples_per_season=63, initial_training_seasons=3, algorithm_type=algorithm_type)
    errors = []
    for t, value in enumerate(y):
        if model.is_initialized():
            errors.append(value - model.forecast_at(t))
        model.update_model(t, value)
    p = model.parameters
    assert 0.0 <= p["beta"] <= p["alpha"] <= 1.0 and 0.0 <= p["gamma"] <= 1.0 - p["alpha"] + 1e-12
    assert np.max(np.abs(errors)) < 0.05
    low, high = model.bounds_at(1000, 0.95)
    assert low < np.sin(100) + (3.0 if algorithm_type == "multiplicative" else 0.0) < high and high - low < 0.1
