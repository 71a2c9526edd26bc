"""Period detection and its trend filters, against the documented examples and the plain
loop forms of ``period_reference``."""
import numpy as np
import pytest
import statsmodels.api as sm
from numpy.lib.stride_tricks import sliding_window_view
from scipy import interpolate, signal

import period_reference as ref
from divevi_ro_zera.deps.drelm.time_series.utils import kregou


def seasonal(n, period, seed, noise=0.3, trend=0.01):
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    return trend * t + np.sin(2 * np.pi * t / period) + noise * rng.normal(size=n)


# --- trend filters -------------------------------------------------------------------

def test_median_filter_documented_cases():
    np.testing.assert_array_equal(kregou.median_filter(np.array([1, 9, 2, 8, 3, 7, 4]), 5),
                                  [1, 9, 3, 7, 4, 7, 4])
    x = np.array([5.0, 1.0, 4.0, 2.0, 3.0])
    np.testing.assert_array_equal(kregou.median_filter(x, 1), x)    # windows of one value
    np.testing.assert_array_equal(kregou.median_filter(x, 6), x)    # 2 * 3 >= n: nothing covered
    np.testing.assert_array_equal(kregou.median_filter(x, 4), [5.0, 1.0, 3.0, 2.0, 3.0])  # as width 5
    out = kregou.median_filter(x, 3)
    assert out is not x and x[1] == 1.0                              # a new array; the input stays
    with pytest.raises(ValueError, match="at least 1"):
        kregou.median_filter(x, 0)


@pytest.mark.parametrize("n, window, kind", [
    (50, 3, "float"), (200, 7, "nan"), (300, 51, "int"), (40, 41, "float"), (1100, 1023, "ties"),
    (30000, 11, "float"),  # several blocks, computed in parallel
    (20000, 1023, "nan"),
])
def test_median_filter_equals_window_medians(n, window, kind):
    rng = np.random.default_rng(n + window)
    x = rng.normal(size=n)
    if kind == "int":
        x = rng.integers(-50, 50, size=n)
    elif kind == "ties":
        x = np.round(x, 1)
    elif kind == "nan":
        x[rng.choice(n, size=5, replace=False)] = np.nan
    half = window // 2
    expected = np.array(x)
    if n > 2 * half:
        expected[half:n - half] = np.median(sliding_window_view(x, 2 * half + 1), axis=1)
    got = kregou.median_filter(x, window)
    assert got.dtype == x.dtype
    np.testing.assert_array_equal(got, expected)


def test_median_filter_matches_loop_form_on_other_types():
    x = [3, 1, 2, 5, 4, 0]   # a list is framed as an array first
    np.testing.assert_array_equal(kregou.median_filter(x, 3), ref.median_filter(np.array(x), 3))
    c = np.array([1 + 1j, 3, 2, 5, 4])
    np.testing.assert_array_equal(kregou.median_filter(c, 3), ref.median_filter(c, 3))


def test_aglet_continues_a_line_and_writes_into_dst():
    line = 1.0 + 2.0 * np.arange(10)
    np.testing.assert_allclose(kregou.aglet(line, 5), line)
    src = np.array([0.0, 5.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 9.0, 0.0])
    dst = np.full(10, -1.0)
    before = src.copy()
    out = kregou.aglet(src, 5, dst)
    assert out is dst
    np.testing.assert_array_equal(src, before)
    np.testing.assert_array_equal(dst[2:8], -1.0)                 # only the ends are written
    np.testing.assert_allclose(dst, ref.aglet(src, 5, np.full(10, -1.0)))
    # A window below 2 has no end to replace.
    np.testing.assert_array_equal(kregou.aglet(src, 1), src)


def test_spline_filter_places_the_documented_knots():
    x = seasonal(120, 12, 1)
    index = np.arange(120)
    for nsegs, knots in [(4, [119 * j / 6 for j in range(1, 5)]), (1, [119 / 3]), (0, [119 / 3]), (-3, [119 / 3])]:
        expected = interpolate.LSQUnivariateSpline(index, x, knots)(index)
        np.testing.assert_allclose(kregou.spline_filter(x, nsegs), expected, rtol=1e-12, atol=1e-12)


def test_fit_median_trend_and_constant_series():
    x = seasonal(60, 9, 2)
    got = kregou.fit_median_trend(x, 4)
    np.testing.assert_allclose(got, ref.fit_median_trend(x, 4), rtol=1e-12)
    np.testing.assert_array_equal(got[3:-3], np.median(sliding_window_view(x, 7), axis=1))
    c = np.full(40, 2.5)
    for out in (kregou.median_filter(c, 5), kregou.aglet(c, 5), kregou.fit_median_trend(c, 4)):
        np.testing.assert_array_equal(out, c)
    np.testing.assert_allclose(kregou.spline_filter(c, 3), c, atol=1e-12)


# --- phase-mean scores ---------------------------------------------------------------

@pytest.mark.parametrize("data, period, score, seasons", [
    ([1, 2, 3, 4], 2, 4.0, [2.0, 3.0]),
    ([1, 3, 1, 3, 1, 3], 2, 0.0, [1.0, 3.0]),
    ([1, 2, 3, 4], 3, np.nan, [2.5, 2.0, 3.0]),       # phases of one value
])
def test_generalized_cross_validation_error_documented(data, period, score, seasons):
    got_score, got_seasons = kregou.generalized_cross_validation_error(data, period)
    np.testing.assert_equal(got_score, score)
    np.testing.assert_array_equal(got_seasons, seasons)


def test_generalized_cross_validation_error_equals_loop_form_bit_for_bit():
    rng = np.random.default_rng(5)
    for n, period in [(10, 1), (100, 7), (1000, 129), (3000, 512), (997, 300), (50, 80)]:
        x = rng.normal(size=n) * 10 + 3
        with np.errstate(all="ignore"):
            expected = ref.generalized_cross_validation_error(x, period)
        got = kregou.generalized_cross_validation_error(x, period)
        np.testing.assert_array_equal(got[0], expected[0])
        np.testing.assert_array_equal(got[1], expected[1])


def test_generalized_cross_validation_error_bad_periods():
    with pytest.raises(ZeroDivisionError):
        kregou.generalized_cross_validation_error([1.0, 2.0], 0)
    with pytest.raises(TypeError):
        kregou.generalized_cross_validation_error([1.0, 2.0], 2.0)
    with pytest.raises(ValueError):
        kregou.generalized_cross_validation_error([1.0, 2.0], -1)


# --- spectra -------------------------------------------------------------------------

def test_periodogram_sizes_and_merging():
    for n, max_period, nperseg in [(300, 100, 150), (3000, 512, 1024)]:
        x = seasonal(n, 12, n)
        freqs, _ = signal.welch(x, 1.0, scaling="spectrum", nperseg=nperseg)
        periods, power = kregou.periodogram(x)
        assert len(freqs) == nperseg // 2 + 1
        assert np.all(np.diff(periods) < 0)                    # equal neighbours merged
        assert periods[0] >= max_period and periods[-1] >= 4
        assert (periods[1] < max_period) and power[periods == nperseg].tolist() in ([], [0.0])
        expected = ref.periodogram(x)
        np.testing.assert_array_equal(periods, expected[0])
        np.testing.assert_array_equal(power, expected[1])


def test_periodogram_peaks_documented_cases():
    x = seasonal(400, 20, 3)
    peaks = kregou.periodogram_peaks(x)
    assert peaks == [list(p) for p in ref.periodogram_peaks(x)]
    assert peaks[0][2] <= peaks[0][0] <= peaks[0][3]
    assert kregou.periodogram_peaks(x, thresh=1.5) is None
    assert kregou.periodogram_peaks(np.zeros(50)) is None
    periods, _ = kregou.periodogram(x)
    # A zero or negative threshold and a spectrum of NaN end after every entry once.
    everything = kregou.periodogram_peaks(x, thresh=0.0)
    assert sorted(p[0] for p in everything) == sorted(periods.tolist())
    first = min(everything, key=lambda p: -p[0])
    assert first[0] == periods[0] and first[3] == periods[0]    # the first entry has no longer neighbour
    last = min(everything, key=lambda p: p[0])
    assert last[2] == periods[-1]
    assert len(kregou.periodogram_peaks(np.full(50, np.nan), thresh=-1.0) or []) <= len(periods)


# --- period detection ----------------------------------------------------------------

@pytest.mark.parametrize("name, expected", [("co2 weekly", 52), ("co2 monthly", 12), ("sunspots", 11)])
def test_guess_period_on_known_series(name, expected):
    if name.startswith("co2"):
        co2 = sm.datasets.co2.load_pandas().data["co2"].interpolate()
        data = (co2 if name == "co2 weekly" else co2.resample("MS").mean()).to_numpy()
    else:
        data = sm.datasets.sunspots.load_pandas().data["SUNACTIVITY"].to_numpy()
    before = data.copy()
    assert kregou.guess_period(data) == expected
    np.testing.assert_array_equal(data, before)


@pytest.mark.parametrize("n, period, seed, thresh", [
    (240, 12, 0, 0.5), (500, 7, 1, 0.5), (900, 30, 2, 0.2), (60, 5, 3, 0.5), (700, 24, 4, 0.9),
    (2000, 100, 5, 0.5),
])
def test_guess_period_equals_loop_form(n, period, seed, thresh):
    x = seasonal(n, period, seed, noise=0.6)
    assert kregou.guess_period(x, periodogram_thresh=thresh) == ref.guess_period(x, periodogram_thresh=thresh)


def test_guess_period_finds_nothing_where_there_is_nothing():
    assert kregou.guess_period(np.full(30, 4.0)) == 0          # constant: all-zero spectrum
    assert kregou.guess_period(np.arange(6.0)) == 0
    for n in range(6):                                          # too short for a trend window
        assert kregou.guess_period(np.arange(float(n))) == 0
    assert kregou.guess_period(seasonal(200, 10, 1), max_period=1) == 0
    # Noise: a best score above 95 % of the residual variance is rejected.
    noise = np.random.default_rng(11).normal(size=400)
    assert kregou.guess_period(noise) == ref.guess_period(noise) == 0
    assert isinstance(kregou.guess_period(seasonal(240, 12, 0)), int)


def test_guess_period_is_bound_under_the_forecaster_path():
    from divevi_ro_zera.drelm.estimators.time_series.models import kregou as forecaster_path

    assert forecaster_path.guess_period is kregou.guess_period
