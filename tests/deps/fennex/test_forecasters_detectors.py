"""Season selector, point-wise and windowed anomaly detectors, interpolator factory."""
import math
import pickle

import numpy as np
import pytest
import statsmodels.api as sm

from divevi_ro_zera.deps.fennex import forecasters

t = np.arange(2000)
noise = np.random.default_rng(1).normal(0, 0.3, 2000)


@pytest.mark.parametrize("y, num, expected", [
    (np.sin(2 * np.pi * t / 24) + 0.5 * np.sin(2 * np.pi * t / 7), 3, [24, 7]),
    (np.sin(2 * np.pi * t / 24) + 0.7 * np.sin(2 * np.pi * t / 168) + noise, 3, [24, 168]),
    (np.sign(np.sin(2 * np.pi * t / 30)), 3, [30]),  # odd harmonics of a square wave are suppressed
    (np.sin(2 * np.pi * t[:600] / 12) + 0.02 * t[:600], 2, [12]),  # trend removed first
    (noise, 2, []),
    (np.cumsum(noise[:500]), 2, []),  # the slow drift of a random walk is no season
    (np.ones(5), 2, []),  # too short
])
def test_multi_season_lengths(y, num, expected):
    selector = forecasters.season_selector(0.0)
    assert selector.get_multi_season_length(num, list(y)) == expected
    assert selector.get_season_length(list(y)) == (expected[0] if expected else -1)


@pytest.mark.parametrize("form", [
    lambda y: y,
    lambda y: y.tolist(),  # exact floats
    lambda y: list(y),  # numpy scalars
    lambda y: [int(v) if i % 3 == 0 else v for i, v in enumerate(np.round(y * 1000).tolist())],
])
def test_seasons_do_not_depend_on_the_container(form):
    y = np.sin(2 * np.pi * t / 24) + 0.7 * np.sin(2 * np.pi * t / 168) + noise
    selector = forecasters.season_selector(0.0)
    assert selector.get_multi_season_length(3, form(y)) == [24, 168]


def test_engine_selector_reads_lists_through_their_items():
    engine = forecasters.season_selector(0.0)._j_season_selector
    with pytest.raises(TypeError, match="values must be numbers, not str"):
        engine.get_season_length([1.0] * 20 + ["a"])

    class Flat(list):  # its own items: a constant series, whatever the list holds
        def __getitem__(self, i):
            return 1.0

    y = np.sin(2 * np.pi * t[:400] / 24).tolist()
    assert engine.get_season_length(y) == 24 and engine.get_season_length(Flat(y)) == -1


def reference_refined_period(y):
    """The whole period the selector settles on for a single clean sinusoid, written plainly:
    the series less its least-squares line, the strongest bin of its tapered, zero-padded
    periodogram, then the whole period within half a bin of it whose frequency carries the
    most power (the first of equals; over a wide range every stride-th period first, then
    the periods around the best of those), each power by the same phase rotation,
    re-anchored every 1024 steps."""
    n = len(y)
    tm, ym = (n - 1) / 2.0, 0.0
    for v in y:
        ym += v
    ym /= n
    sxy = sxx = 0.0
    for t, v in enumerate(y):
        sxy += (t - tm) * (v - ym)
        sxx += (t - tm) * (t - tm)
    slope = sxy / sxx
    x = [v - ym - slope * (t - tm) for t, v in enumerate(y)]
    nfft = 1 << (2 * n - 1).bit_length()
    power = np.abs(np.fft.rfft(np.array(x) * np.hanning(n), nfft)) ** 2
    k = int(np.argmax(power[1:-1])) + 1
    lo, hi = max(2, math.floor(nfft / (k + 0.5))), min(n // 2, math.ceil(nfft / (k - 0.5)))

    def power_at(period):
        w = 2.0 * math.pi / period
        c, s = math.cos(w), math.sin(w)
        re = im = 0.0
        cr, ci = 1.0, 0.0
        for t, v in enumerate(x):
            if t % 1024 == 0:
                cr, ci = math.cos(w * t), math.sin(w * t)
            re += v * cr
            im -= v * ci
            cr, ci = cr * c - ci * s, ci * c + cr * s
        return re * re + im * im

    best, lag = -1.0, None
    stride = max(1, (hi - lo) // 32)
    for first, last, step in [(lo, hi, stride), (None, None, 1)][:2 if stride > 1 else 1]:
        if first is None:
            first, last = lag - stride, lag + stride
        for p in range(max(first, lo), min(last, hi) + 1, step):
            r = power_at(float(p))
            if r > best:
                best, lag = r, p
    return lag


@pytest.mark.parametrize("n, period", [(600, 140.3), (700, 151.7), (1500, 333.3), (2100, 95.2), (900, 61.9),
                                       (2500, 1000.4)])
def test_season_is_the_strongest_whole_period_near_the_periodogram_peak(n, period):
    rng = np.random.default_rng(int(period))
    steps = np.arange(n)
    y = 3 * np.sin(2 * np.pi * steps / period + 0.7) + 0.001 * steps + rng.normal(0, 0.05, n)
    assert forecasters.season_selector(0.0).get_season_length(y) == reference_refined_period(y.tolist())


def test_known_data_sets():
    selector = forecasters.season_selector(sub_season_percent_delta=5)
    co2 = sm.datasets.co2.load_pandas().data["co2"].interpolate().to_numpy()
    assert selector.get_season_length(co2) == 52
    sunspots = sm.datasets.sunspots.load_pandas().data["SUNACTIVITY"].to_numpy()
    assert selector.get_season_length(sunspots) in (10, 11, 12)


def test_selector_refuses_bad_input():
    with pytest.raises(ValueError):
        forecasters.season_selector(-1)
    with pytest.raises(ValueError, match="finite"):
        forecasters.season_selector(0).get_multi_season_length(2, [1.0] * 20 + [float("nan")])
    assert forecasters.season_selector(3.0)._j_season_selector.sub_season_percent_delta == 3.0


def trained_model(n=300):
    y = 10 + np.sin(2 * np.pi * np.arange(n) / 12) + np.random.default_rng(2).normal(0, 0.1, n)
    model = forecasters.hws(samples_per_season=12, initial_training_seasons=10)
    model.update_model(list(range(n)), list(y))
    return model


def test_pointwise_detector_agrees_with_the_bounds_and_leaves_the_model_alone():
    model = trained_model()
    detector = forecasters.anomaly_detector(0.95)
    lo, hi = model.bounds_at(300, 0.95)
    state = model.serialize()
    for value, expected in [(lo - 1e-6, True), (lo + 1e-6, False), ((lo + hi) / 2, False),
                            (hi + 1e-6, True), (float("nan"), True)]:
        assert detector.is_anomaly(model, 300, value) is expected
    assert model.serialize() == state
    with pytest.raises(ValueError, match="confidence"):
        forecasters.anomaly_detector(1.5)


def windowed(model=None, window_size=5):
    knn = forecasters.windowed_knn_anomaly_detector(0.99, 3, 10, 1, window_size, 200,
                                                    forecasters.interpolators.linear(2, 2))
    return forecasters.windowed_residual_anomaly_detector(
        regular_interval=1, window_size=window_size, interpolator=None,
        model=model or forecasters.arma(min_training_data=50, p_max=1, q_max=0), anomaly_detector=knn)


def test_windowed_detector_learns_and_flags_a_spike():
    rng = np.random.default_rng(4)
    y = 5 + rng.normal(0, 0.2, 400)
    y[350] += 6.0
    detector = windowed()
    flags = [detector.is_anomaly(i, float(v)) for i, v in enumerate(y)]
    assert flags[350]
    assert sum(flags[60:345]) <= 0.05 * 285  # false alarms stay rare on normal points
    assert detector.is_anomaly(400, float("nan"))
    assert detector._j_anomaly_detector.model.last_time_updated == 399


def test_windowed_detector_fills_gaps_and_pickles():
    detector = windowed()
    for i in range(100):
        detector.is_anomaly(i, 1.0 + 0.01 * (i % 3))
    detector.is_anomaly(110, 1.0)  # nine missing points are filled in
    assert detector._j_anomaly_detector.model.last_time_updated == 110
    assert detector._j_anomaly_detector.model.average_interval == pytest.approx(1.0)
    copy = pickle.loads(pickle.dumps(detector))
    assert copy.is_anomaly(111, 1.01) == detector.is_anomaly(111, 1.01)
    detector.reset_detector()
    assert not detector._j_anomaly_detector.model.is_initialized()
    assert copy._j_anomaly_detector.model.is_initialized()


@pytest.mark.parametrize("args", [
    (0.95, 0, 10, 1, 5, 100),
    (0.95, 3, 10, 1, 0, 100),
    (0.95, 3, 10, 1, 5, 0),
    (1.0, 3, 10, 1, 5, 100),
])
def test_windowed_knn_settings_are_checked(args):
    with pytest.raises(ValueError):
        forecasters.windowed_knn_anomaly_detector(*args, None)


def test_residual_detector_needs_a_model():
    with pytest.raises(ValueError, match="forecasting model"):
        forecasters.windowed_residual_anomaly_detector(regular_interval=1, window_size=5)


def test_linear_interpolator_factory():
    assert forecasters.interpolators.linear(2, 2) == forecasters.LinearInterpolator(2, 2)
    with pytest.raises(ValueError):
        forecasters.interpolators.linear(0, 2)


def reference_windowed_flags(values, model, confidence, k, min_windows, window, history):
    """The windowed residual detector written out plainly (timestamps 0, 1, ...; no gaps)."""
    windows, scores, residuals, flags = [], [], [], []
    for t, v in enumerate(values):
        flag = False
        if model.is_initialized():
            lo, hi = model.bounds_at(t, confidence)
            flag = v < lo or v > hi
            residuals = (residuals + [v - model.forecast_at(t)])[-window:]
            if len(residuals) == window:
                w = np.array(residuals)
                if windows:
                    score = np.mean(sorted(np.linalg.norm(np.array(windows) - w, axis=1))[:k])
                    if len(scores) >= min_windows:
                        ranked = sorted(scores)
                        flag = flag or score > ranked[min(len(ranked) - 1, int(np.ceil(confidence * len(ranked))) - 1)]
                    scores = (scores + [score])[-history:]
                windows = (windows + [w])[-history:]
        model.update_model(t, float(v))
        flags.append(flag)
    return flags


@pytest.mark.parametrize("seed", [0, 1, 2])
def test_windowed_detector_agrees_with_a_plain_reference(seed):
    rng = np.random.default_rng(seed)
    values = np.sin(np.arange(300) / 5) + rng.normal(0, 0.3, 300)
    values[rng.integers(100, 300, 5)] += rng.normal(0, 3, 5)
    model = forecasters.arma(min_training_data=60, p_max=2, q_max=1)
    knn = forecasters.windowed_knn_anomaly_detector(0.9, 4, 8, 0, 6, 50, None)
    detector = forecasters.windowed_residual_anomaly_detector(
        regular_interval=0, window_size=6, interpolator=None, model=model, anomaly_detector=knn)
    ours = [detector.is_anomaly(t, float(v)) for t, v in enumerate(values)]
    reference = reference_windowed_flags(values, forecasters.arma(min_training_data=60, p_max=2, q_max=1),
                                         0.9, 4, 8, 6, 50)
    assert ours == reference and any(ours)


def test_pointwise_detector_with_its_own_model_learns_each_point():
    own = forecasters.BoundedAnomalyDetector(0.95, trained_model())
    reference = trained_model()
    lo, hi = reference.bounds_at(300, 0.95)
    assert own.is_anomaly(300, hi + 1.0) and own.model.last_time_updated == 300
    assert own.is_anomaly(301, float("nan")) and own.model.last_time_updated == 300
    copy = pickle.loads(pickle.dumps(own))
    assert copy.model.forecast_at(301) == own.model.forecast_at(301)
    own.reset_detector()
    assert not own.model.is_initialized() and copy.model.is_initialized()
    with pytest.raises(ValueError, match="no forecasting model of its own"):
        forecasters.anomaly_detector(0.9).is_anomaly(5, 1.0)


def test_connector_texts_round_trip():
    from divevi_ro_zera._native import forecast as native

    detector = windowed()._j_anomaly_detector  # the native detector inside the wrapper
    for i in range(80):
        detector.is_anomaly(i, float(i % 7))
    text = native.serializeWindowedAnomalyDetector(detector)
    assert isinstance(text, str)
    again = native.deserializeWindowedAnomalyDetector(text)
    assert again.is_anomaly(80, 3.0) == detector.is_anomaly(80, 3.0)
    pointwise = forecasters.BoundedAnomalyDetector(0.9, trained_model())
    assert native.deserializeStuplor(native.serializeStuplor(pointwise)).confidence == 0.9
    model = trained_model()
    assert native.deserializeModel(native.serializeModel(model)).forecast_at(305) == model.forecast_at(305)
    exogenous = forecasters.arimax()._j_algorithm
    assert not native.deserializeAlgorithm(native.serializeAlgorithm(exogenous)).is_initialized()
    with pytest.raises(ValueError):
        native.deserializeModel("not base64 at all!")
