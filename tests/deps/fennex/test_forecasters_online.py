"""Models run online point by point over long series: one-step errors, intervals, refits."""
import pickle
import struct
import warnings

import numpy as np
import pytest
import statsmodels.api as sm
from statsmodels.tsa.holtwinters import ExponentialSmoothing

from divevi_ro_zera.deps.fennex import forecasters

N = 800
T = np.arange(N)
RNG = np.random.default_rng(7)
SERIES = {
    "sine": np.sin(T / 10),
    "noisy sine 7.5": 5 + np.sin(2 * np.pi * T / 7.5) + RNG.normal(0, 0.2, N),
    "walk": np.cumsum(RNG.normal(0, 1, N)) + 100,
    "trend": 10 + 0.05 * T + RNG.normal(0, 1, N),
    # The shift comes before the refit at 256 points, which sees it.
    "shift": 10 + 5 * (T >= 200) + RNG.normal(0, 1, N),
    "noise": 20 + RNG.normal(0, 1, N),
}


@pytest.fixture(scope="module")
def co2():
    return sm.datasets.co2.load_pandas().data["co2"].interpolate().resample("MS").mean().to_numpy()


def run_online(model, y, confidence=0.95):
    """One-step forecasts and interval hits for every point after the model is initialised."""
    errors, hits = np.full(len(y), np.nan), np.zeros(len(y), dtype=bool)
    for t, v in enumerate(y):
        if model.is_initialized():
            lo, hi = model.bounds_at(t, confidence)
            errors[t] = v - model.forecast_at(t)
            hits[t] = lo <= v <= hi
        model.update_model(t, float(v))
    return errors, hits


def rms(e):
    return float(np.sqrt(np.mean(np.square(e))))


def naive_rms(y, start):
    return rms(np.diff(y)[start - 1:])


MODELS = {
    "hws": lambda: forecasters.hws(),
    "hws_mul": lambda: forecasters.hws(algorithm_type="multiplicative"),
    "arima": lambda: forecasters.arima(),
    "arma": lambda: forecasters.arma(),
    "bats": lambda: forecasters.bats(),
    "bats_plain": lambda: forecasters.bats(box_cox_transform=False),
    "auto": lambda: forecasters.auto(),
}

# (model, series, bound): one-step RMSE over the second half at most bound × the naive
# forecast's. Default arguments, so every model starts from its smallest training sample and
# must be corrected by its refits (fitted once, several of these were 5 to 900 times naive).
NAIVE_CASES = [
    ("hws", "sine", 0.1), ("hws", "walk", 1.15), ("hws", "trend", 0.85), ("hws", "shift", 1.0),
    ("hws_mul", "noisy sine 7.5", 0.75),
    ("arima", "trend", 0.9), ("arima", "shift", 1.25), ("arima", "walk", 1.1),
    ("arma", "noisy sine 7.5", 0.5), ("arma", "trend", 0.9),
    ("bats", "sine", 0.3), ("bats", "walk", 1.25), ("bats", "shift", 1.0), ("bats", "trend", 0.95),
    ("bats_plain", "noisy sine 7.5", 0.8),
    ("auto", "walk", 1.1), ("auto", "trend", 0.85), ("auto", "shift", 1.0),
]


@pytest.mark.parametrize("kind, name, bound", NAIVE_CASES)
def test_online_one_step_error_against_the_naive_forecast(kind, name, bound):
    y = SERIES[name]
    errors, _ = run_online(MODELS[kind](), y)
    half = N // 2
    assert rms(errors[half:]) <= bound * naive_rms(y, half)


def test_bats_on_a_clean_sine_recovers_from_its_first_small_fit():
    """Fitted on its first 8 points only, BATS kept alpha ≈ beta ≈ 0 and its errors grew to 0.8."""
    errors, _ = run_online(forecasters.bats(), np.sin(np.arange(1000) / 10))
    assert np.max(np.abs(errors[500:])) < 0.1
    assert rms(errors[900:]) <= rms(errors[100:200])


@pytest.mark.parametrize("kind", ["hws", "bats", "auto"])
def test_online_error_on_co2_is_close_to_statsmodels_in_sample_error(kind, co2):
    """Reference: statsmodels' additive Holt-Winters fitted to the whole series, whose
    in-sample one-step errors have seen every point (ours only the points before)."""
    y = co2[:480]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        ref = ExponentialSmoothing(y, trend="add", seasonal="add", seasonal_periods=12).fit()
    errors, _ = run_online(MODELS[kind](), y)
    assert rms(errors[240:]) <= 1.3 * rms(ref.resid[240:])


def test_online_arima_error_is_close_to_statsmodels_in_sample_error():
    from statsmodels.tsa.arima.model import ARIMA
    y = SERIES["noisy sine 7.5"]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        ref = ARIMA(y, order=(3, 0, 3), trend="c").fit()
    errors, _ = run_online(forecasters.arma(), y)
    assert rms(errors[400:]) <= 1.4 * rms(ref.resid[400:])


@pytest.mark.parametrize("kind", sorted(MODELS))
def test_intervals_cover_stationary_noise(kind):
    y = 20 + np.random.default_rng(11).normal(0, 1, 1500)
    _, hits = run_online(MODELS[kind](), y)
    # After the first refits have settled (the error history holds 100 recent errors).
    assert 0.92 <= hits[300:].mean() <= 0.975
    _, hits80 = run_online(MODELS[kind](), y, confidence=0.8)
    assert 0.74 <= hits80[300:].mean() <= 0.86


def test_refits_come_as_the_absorbed_points_double_over_a_bounded_window():
    model = forecasters.hws()
    seen = []
    for t, v in enumerate(SERIES["noisy sine 7.5"]):
        model.update_model(t, float(v))
        if not seen or model.parameters["last_fit_count"] != seen[-1]:
            seen.append(model.parameters["last_fit_count"])
    assert seen == [0, 4, 8, 16, 32, 64, 128, 256, 512]
    assert model.parameters["refit_window"] == 512
    # With every constant given nothing is re-estimated.
    fixed = forecasters._native.holt_winters(False, 12, 24, alpha=0.3, beta=0.01, gamma=0.1)
    fixed.update_model(list(range(100)), list(SERIES["noisy sine 7.5"][:100]))
    assert fixed.parameters["refit_window"] == 0 and fixed.parameters["last_fit_count"] == 0


def as_older_form(data):
    """The same model in the format before the refit schedule: version 1, without the
    trailing recent points and fit count."""
    assert data[:4] == b"DVFC" and struct.unpack("<I", data[4:8])[0] >= 2
    count = None
    # Walk back from the end: fit count (8 bytes), then n doubles preceded by n.
    for n in range(0, 5000):
        end = len(data) - 8 - 8 * n
        if end - 8 >= 8 and struct.unpack("<Q", data[end - 8:end])[0] == n:
            count = n
            break
    assert count is not None
    return b"DVFC" + struct.pack("<I", 1) + data[8:len(data) - 8 - 8 * count - 8]


@pytest.mark.parametrize("kind", ["hws", "arima", "bats"])
def test_older_serialised_models_read_as_the_same_model_and_resume_refitting(kind):
    y = SERIES["noisy sine 7.5"]
    model = MODELS[kind]()
    model.update_model(list(range(300)), list(y[:300]))
    old = forecasters.ForecastModel.deserialize(as_older_form(model.serialize()))
    assert old.parameters == {**model.parameters, "last_fit_count": 300}
    assert [old.forecast(h) for h in (1, 5)] == [model.forecast(h) for h in (1, 5)]
    assert old.bounds_at(305, 0.9) == model.bounds_at(305, 0.9)
    # Without recent points it refits on what arrives once its count doubles.
    old.update_model(list(range(300, 600)), list(y[300:600]))
    assert old.parameters["last_fit_count"] == 600
    assert abs(old.forecast(1) - model.forecast(1)) < 5


def test_pickled_copy_carries_the_refit_schedule():
    y = SERIES["noisy sine 7.5"]
    model = forecasters.auto()
    model.update_model(list(range(100)), list(y[:100]))
    copy = pickle.loads(pickle.dumps(model))
    for m in (model, copy):
        m.update_model(list(range(100, 300)), list(y[100:300]))  # refits at 128 and 256
    assert copy.parameters == model.parameters
    assert copy.forecast(3) == model.forecast(3)
