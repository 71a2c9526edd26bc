"""Unary transforms: the factories' argument rules and the transforms against reference computations."""
import math

import numpy as np
import pandas as pd
import pytest
import scipy.fft
import scipy.stats
from sklearn.preprocessing import MinMaxScaler
from statsmodels.stats.diagnostic import acorr_ljungbox
from statsmodels.tsa.seasonal import seasonal_decompose

from divevi_ro_zera.deps.fennex.exceptions import TSErrorWithMessage
from divevi_ro_zera.deps.fennex.functions import transformers as T
from divevi_ro_zera.deps.fennex.observations import observations


def apply(transform, values, ticks=None):
    values = np.asarray(values, dtype=float)
    ticks = np.arange(len(values)) if ticks is None else np.asarray(ticks)
    out = transform.apply(observations(ticks, values)._j_observations)
    return np.asarray(out.getTimeTicks()), np.asarray(out.getValues())


@pytest.fixture
def x():
    return np.random.default_rng(7).normal(10.0, 3.0, 200)


def test_zscore_matches_pandas_and_takes_given_parameters(tsc, x):
    _, z = apply(T.z_score(), x)
    s = pd.Series(x)
    np.testing.assert_allclose(z, ((s - s.mean()) / s.std()).to_numpy())
    _, z = apply(T.z_score(mean=0, sd=0.5), x)  # 0 counts as given
    np.testing.assert_allclose(z, x / 0.5)


@pytest.mark.parametrize("values", [[3.0, 1.0, 2.0, 2.0], [3, 1, 2, 2]], ids=["doubles", "integers"])
@pytest.mark.parametrize("transform, expected_ticks, expected", [
    (lambda: T.z_score(mean=2.0, sd=0.5), [10, 20, 20, 30], [-2.0, 0.0, 0.0, 2.0]),
    (lambda: T.ema(0.5), [10, 20, 20, 30], [1.0, 1.5, 1.75, 2.375]),
    (T.difference, [20, 20, 30], [1.0, 0.0, 1.0]),
], ids=["z-score", "ema", "difference"])
def test_value_maps_keep_the_ticks_and_hand_out_arrays_of_their_own(tsc, values, transform, expected_ticks, expected):
    # The result shares its tick storage with the source (the difference from the second tick on):
    # writing into what either hands out changes neither, and the result outlives its source.
    source = observations(np.array([30, 10, 20, 20]), np.array(values))._j_observations
    out = transform().apply(source)
    ticks, z = out.getTimeTicks(), out.getValues()
    assert ticks.tolist() == expected_ticks and z.tolist() == expected
    assert ticks.flags.writeable and z.flags.writeable
    ticks[:] = -1
    z[:] = 99.0
    source.getTimeTicks()[:] = -5
    assert out.getTimeTicks().tolist() == expected_ticks and out.getValues().tolist() == expected
    assert source.getTimeTicks().tolist() == [10, 20, 20, 30] and source.getValues().tolist() == [1, 2, 2, 3]
    del source
    assert out.getTimeTicks().tolist() == expected_ticks


@pytest.mark.parametrize("n", [0, 1, 2, 3, 50_001])
def test_difference_equals_numpys_to_the_last_bit_and_lives_on_as_a_series(tsc, n):
    from divevi_ro_zera._native import engine

    rng = np.random.default_rng(n)
    ticks, x = np.cumsum(rng.integers(1, 9, n)), rng.normal(0.0, 1e6, n)
    x[::7] = np.inf  # inf - inf: NaN where numpy has it
    out = T.difference().apply(observations(ticks, x)._j_observations)
    assert np.array_equal(out.getTimeTicks(), ticks[1:]) and out.getTimeTicks().dtype == np.int64
    assert np.array_equal(out.getValues(), np.diff(x), equal_nan=True)
    # the result is a series like any other: sliced, written and read back, compared with a copy
    copy = engine.fromArrays(ticks[1:].copy(), np.diff(x))
    assert out == copy and engine.deserialize(engine.serialize(out)) == copy
    if n > 2:
        part = out.slice(int(ticks[2]), int(ticks[-1]))
        assert np.array_equal(part.getTimeTicks(), ticks[2:])
        gaps = np.diff(ticks[1:])
        assert (out.minInterArrivalTime(), out.maxInterArrivalTime()) == (gaps.min(), gaps.max())


@pytest.mark.parametrize("n", [2, 7, 129, 8192, 8193, 50_001])
def test_zscore_of_a_series_without_nan_equals_numpys_to_the_last_bit(tsc, n):
    # The mean and deviation are summed in numpy's order (pairwise, in buffers of 8192 values).
    x = np.random.default_rng(n).normal(5.0, 3.0, n)
    _, z = apply(T.z_score(), x)
    assert np.array_equal(z, (x - x.mean()) / x.std(ddof=1))
    _, rows = apply(T.z_score_with_annotation(), x)
    assert rows[0, 1] == x.mean() and rows[0, 2] == x.std(ddof=1)


def test_zscore_statistics_leave_out_nan(tsc, x):
    y = x.copy()
    y[[3, 50]] = np.nan
    _, z = apply(T.z_score(), y)
    present = y[~np.isnan(y)]
    np.testing.assert_allclose(z, (y - present.mean()) / present.std(ddof=1), rtol=1e-13)
    assert np.isnan(z[[3, 50]]).all()


@pytest.mark.parametrize(
    "factory, kwargs, message",
    [
        (T.z_score, {"mean": 5.0}, "mean and sd must either both be none or both be specified"),
        (T.z_score, {"sd": 2.0}, "mean and sd must either both be none or both be specified"),
        (T.min_max_scaler, {"max_value": 3}, "min_value and max_value must either both be none or both be specified"),
        (T.min_max_scaler, {"min_value": 0}, "min_value and max_value must either both be none or both be specified"),
    ],
)
def test_half_given_pairs_are_refused(tsc, factory, kwargs, message):
    with pytest.raises(TSErrorWithMessage) as e:
        factory(**kwargs)
    assert e.value.args == (message,)


@pytest.mark.parametrize("call", [lambda: T.difference(1), lambda: T.difference(x=1), lambda: T.ljung_box(10, 1, 5),
                                  lambda: T.mwgn(sd=0.1), lambda: T.moving_avg_peak_trough(5, 3.0, 0.5, None)])
def test_argument_errors(tsc, call):
    with pytest.raises((TypeError, AttributeError)):
        call()


def test_difference_ema_and_min_max_match_references(tsc, x):
    ticks, d = apply(T.difference(), x, ticks=np.arange(0, 400, 2))
    np.testing.assert_array_equal(ticks, np.arange(2, 400, 2))
    np.testing.assert_allclose(d, np.diff(x))
    _, y = apply(T.ema(0.3), x)
    np.testing.assert_allclose(y, pd.Series(x).ewm(alpha=0.7, adjust=False).mean().to_numpy())
    _, y = apply(T.min_max_scaler(-1.0, 1.0), x)
    np.testing.assert_allclose(y, MinMaxScaler((-1.0, 1.0)).fit_transform(x[:, None])[:, 0])
    _, y = apply(T.min_max_scaler(), x)  # the default range is [0, 1]
    np.testing.assert_allclose(y, MinMaxScaler().fit_transform(x[:, None])[:, 0])
    _, rows = apply(T.min_max_scaler_with_annotation(), x)
    np.testing.assert_allclose(rows[:, 0], y)
    assert (rows[0, 1], rows[0, 2]) == (x.min(), x.max())
    _, rows = apply(T.z_score_with_annotation(), x)
    np.testing.assert_allclose(rows[:, 1:], np.tile([x.mean(), x.std(ddof=1)], (len(x), 1)))


@pytest.mark.parametrize("multiplicative", [False, True])
def test_decompose_matches_statsmodels(tsc, multiplicative):
    t = np.arange(48)
    x = 20 + 0.3 * t + 3 * np.sin(2 * np.pi * t / 6) + np.random.default_rng(1).normal(0, 0.2, 48)
    _, rows = apply(T.decompose(6, multiplicative), x)
    ref = seasonal_decompose(x, period=6, model="multiplicative" if multiplicative else "additive")
    np.testing.assert_allclose(rows[:, 0], ref.resid, equal_nan=True)
    np.testing.assert_allclose(rows[:, 1], ref.trend, equal_nan=True)
    np.testing.assert_allclose(rows[:, 2], ref.seasonal)


def test_discrete_cosine_and_ljung_box_match_scipy_and_statsmodels(tsc, x):
    _, y = apply(T.discrete_cosine(), x[:50])
    np.testing.assert_allclose(y, scipy.fft.dct(x[:50], type=2, norm="ortho"), atol=1e-9)
    ticks, rows = apply(T.ljung_box(50, 25, 5, 1), x)
    np.testing.assert_array_equal(ticks, [49, 74, 99, 124, 149, 174, 199])
    for i, start in enumerate(range(0, 151, 25)):
        ref = acorr_ljungbox(x[start:start + 50], lags=[5])
        np.testing.assert_allclose(rows[i], [ref["lb_stat"].iloc[0], ref["lb_pvalue"].iloc[0]], rtol=1e-9)


def test_ljung_box_lags_are_multiples_of_the_period(tsc, x):
    _, rows = apply(T.ljung_box(40, 40, 3, 4), x[:40])
    w = x[:40] - x[:40].mean()
    r = [np.dot(w[k:], w[:-k]) / np.dot(w, w) for k in (4, 8, 12)]
    q = 40 * 42 * sum(rk ** 2 / (40 - k) for rk, k in zip(r, (4, 8, 12)))
    np.testing.assert_allclose(rows[0], [q, scipy.stats.chi2.sf(q, 3)])


def test_paa_sax_and_regression_match_naive_computations(tsc, x):
    ticks, y = apply(T.paa(7), x[:30])
    bounds = [j * 30 // 7 for j in range(8)]
    np.testing.assert_allclose(y, [x[a:b].mean() for a, b in zip(bounds, bounds[1:])])
    np.testing.assert_array_equal(ticks, bounds[:-1])
    _, y = apply(T.sax(5.0, 15.0, 4), [4.0, 5.0, 7.4, 7.5, 14.9, 15.0, 99.0])
    np.testing.assert_array_equal(y, [0, 0, 0, 1, 3, 3, 3])
    t = np.arange(60)
    z = 1 + 0.5 * t + 2 * np.sin(2 * np.pi * t / 12)
    _, y = apply(T.fit_regression(12), z)
    np.testing.assert_allclose(y, z, atol=1e-8)
    design = np.column_stack([np.ones(60), t, np.sin(2 * np.pi * t / 12), np.cos(2 * np.pi * t / 12)])
    _, y = apply(T.fit_regression(12), x[:60])
    np.testing.assert_allclose(y, design @ np.linalg.lstsq(design, x[:60], rcond=None)[0], atol=1e-8)


def naive_peaks(x, lag, threshold, influence):
    signals, filtered = np.zeros(len(x)), np.array(x, dtype=float)
    avg, sd = np.mean(x[:lag]), np.std(x[:lag])
    for i in range(lag, len(x)):
        if abs(x[i] - avg) > threshold * sd:
            signals[i] = 1 if x[i] > avg else -1
            filtered[i] = influence * x[i] + (1 - influence) * filtered[i - 1]
        avg, sd = np.mean(filtered[i - lag + 1:i + 1]), np.std(filtered[i - lag + 1:i + 1])
    return signals


@pytest.mark.parametrize("peaks, keep", [("PEAK_AND_TROUGH", {1, -1}), ("Peak", {1}), ("TROUGH", {-1}),
                                         ("valley", {1, -1})])
def test_peaks_and_troughs_match_the_naive_algorithm(tsc, x, peaks, keep):
    x = x.copy()
    x[[40, 90]], x[[60, 150]] = 40.0, -20.0
    _, y = apply(T.moving_avg_peak_trough(10, 3.0, 0.3, peaks), x)
    ref = naive_peaks(x, 10, 3.0, 0.3)
    ref[~np.isin(ref, list(keep))] = 0
    np.testing.assert_array_equal(y, ref)
    assert set(np.unique(y)) >= keep


def test_noise_has_the_asked_moments(tsc):
    x = np.zeros(20000)
    _, y = apply(T.awgn(1.0, 0.5), x)
    assert abs(y.mean() - 1.0) < 0.02 and abs(y.std() - 0.5) < 0.02
    _, y = apply(T.awgn(mean=2.0), np.r_[x[:-1], 100.0])  # sd of the series itself
    assert abs(y[:-1].std() - np.r_[x[:-1], 100.0].std(ddof=1)) < 0.05
    _, y = apply(T.mwgn(0.1), np.full(20000, 10.0))
    assert abs(y.mean() - 10.0) < 0.05 and abs(y.std() - 1.0) < 0.05
    assert not np.array_equal(apply(T.awgn(0.0, 1.0), x[:10])[1], apply(T.awgn(0.0, 1.0), x[:10])[1])


def test_duplicate_transforms(tsc):
    ticks, y = apply(T.remove_consecutive_duplicate_values(), [1, 1, 2, 2, 1, math.nan, math.nan, 3])
    np.testing.assert_array_equal(ticks, [0, 2, 4, 5, 7])
    np.testing.assert_array_equal(y, [1, 2, 1, math.nan, 3])
    seen = []

    def total(values):
        seen.append(values)
        return sum(values)

    ticks, y = apply(T.combine_duplicate_time_ticks(total), [1.0, 2.0, 3.0, 4.0], ticks=[5, 5, 6, 7])
    np.testing.assert_array_equal(ticks, [5, 6, 7])
    np.testing.assert_array_equal(y, [3.0, 3.0, 4.0])
    assert seen[0] == [1.0, 2.0]


def test_a_non_callable_strategy_reaches_the_engine_as_it_is(tsc):
    class Engineish:
        __slots__ = ()

        def evaluate(self, values):
            return max(values)

    _, y = apply(T.combine_duplicate_time_ticks(Engineish()), [1.0, 5.0, 3.0], ticks=[1, 1, 2])
    np.testing.assert_array_equal(y, [5.0, 3.0])


def test_factories_build_new_objects_and_refuse_text_series(tsc):
    assert T.difference() is not T.difference()
    text = observations(np.arange(2), np.array(["a", "b"], dtype=object))
    with pytest.raises(TypeError, match="needs a series of numbers"):
        T.difference().apply(text._j_observations)


def test_detect_anomalies_selects_the_method_and_reads_the_model(tsc):
    class Model:
        def __init__(self):
            self.updates = []

        def isInitialized(self):
            return len(self.updates) >= 2

        def boundsAt(self, t, confidence):
            return -1.0, 1.0

        def forecastAt(self, t):
            return 0.0

        def updateModel(self, t, v):
            self.updates.append((t, v))

    class Wrapper:
        def __init__(self):
            self._j_fm = Model()

    w = Wrapper()
    ticks, y = apply(T.detect_anomalies(w, 0.95, True), [0.0, 5.0, 0.5, 3.0, -2.0])
    np.testing.assert_array_equal(ticks, [3, 4])
    assert len(w._j_fm.updates) == 5
    _, rows = apply(T.detect_anomalies(Wrapper(), 0.9, info=0), [0.0, 5.0])
    assert rows.shape == (0,)
    w = Wrapper()
    w._j_fm.updates = [(0, 0), (1, 0)]
    _, rows = apply(T.detect_anomalies(w, 0.9, False, info=1), [0.0, 5.0])
    np.testing.assert_array_equal(rows, [[5.0, -1.0, 1.0, 5.0, 0.0]])
    with pytest.raises(AttributeError):
        T.detect_anomalies(object(), 0.9)


def test_series_and_keyed_series_transform_through_apply(tsc, x):
    """TimeSeries.transform and MultiTimeSeries.transform hand the transform each materialised
    series through apply(collection), and reduce hands it to reduce(collection)."""
    from divevi_ro_zera.deps.fennex.functions import reducers
    from divevi_ro_zera.deps.fennex.glateix import glateix
    from divevi_ro_zera.deps.fennex.time_series import time_series

    class Recording:
        def __init__(self, inner):
            self.inner, self.seen = inner, []

        def apply(self, collection):
            self.seen.append(list(collection.getValues()))
            return self.inner.apply(collection)

    z = Recording(T.z_score())
    out = time_series(list(x)).transform(z)
    assert z.seen == [list(x)]
    s = pd.Series(x)
    np.testing.assert_allclose([o.value for o in out.materialize()], ((s - s.mean()) / s.std()).to_numpy())

    parts = {"a": x[:50], "b": x[50:120]}
    keyed = Recording(T.difference())
    out = glateix({k: time_series(list(v)) for k, v in parts.items()}).transform(keyed)
    assert keyed.seen == [list(parts["a"]), list(parts["b"])]
    got = out.reduce(reducers.average())
    assert list(got) == ["a", "b"]
    for k, v in parts.items():
        assert got[k] == pytest.approx(np.mean(np.diff(v)))


@pytest.mark.parametrize("make", [
    T.z_score, T.difference, lambda: T.ema(0.3), lambda: T.paa(7), lambda: T.sax(0.0, 20.0, 5),
    T.discrete_cosine, lambda: T.fit_regression(12), lambda: T.min_max_scaler(-1.0, 1.0),
    lambda: T.moving_avg_peak_trough(5, 1.5, 0.5)])
def test_collections_of_numbers_are_read_in_place_like_their_arrays(tsc, make):
    """Engine collections of doubles or integers, with or without a time reference system, are
    transformed where they lie; the result equals the kernel run over the collection's arrays."""
    from divevi_ro_zera._native import engine

    rng = np.random.default_rng(3)
    ticks = np.cumsum(rng.integers(1, 4, 60))
    trs = engine.TRS(1000, 0)
    for values, time_reference in [(rng.normal(10.0, 3.0, 60), None), (rng.integers(-5, 30, 60), trs),
                                   (np.array([], dtype=float), trs)]:
        c = engine.fromArrays(ticks[:len(values)], values, time_reference)
        transform = make()
        args = [a() if callable(a) else a for a in transform._args]
        want_ticks, want_values = transform._kernel(np.asarray(c.getTimeTicks()), np.asarray(c.getValues(), float), *args)
        got = transform._in_place(c, *args)
        np.testing.assert_array_equal(np.asarray(got.getTimeTicks()), want_ticks)
        np.testing.assert_array_equal(np.asarray(got.getValues()), want_values)
        assert got.getTRS() == time_reference if time_reference is None else got.getTRS().toString() == trs.toString()
    with pytest.raises(ValueError):
        T.paa(0).apply(engine.fromArrays(np.arange(3), np.ones(3)))
