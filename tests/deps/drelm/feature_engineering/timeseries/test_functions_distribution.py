"""Distribution, shape and crossing features: worked values, library references
and the handling of empty, short, constant and NaN-holding series."""

import math

import numpy as np
import pandas as pd
import pytest
import scipy.stats

from feature_checks import is_host_nan, no_warnings  # noqa: F401  (no_warnings applies to every test)
from divevi_ro_zera.deps.drelm.feature_engineering.timeseries import functions as F

ONE_TO_TEN = np.arange(1.0, 11.0)
NAN = float("nan")

#: Features that take the series and ``ignore_nan`` only and give NaN for an empty one.
SCALAR_FEATURES = [
    "amplitude", "percent_amplitude", "flux_percentile_ratio_mid20", "flux_percentile_ratio_mid35",
    "flux_percentile_ratio_mid50", "flux_percentile_ratio_mid65", "flux_percentile_ratio_mid80",
    "percent_difference_flux_percentile", "median_buffer_range_percentage", "pair_slope_trend",
    "rate_of_cumulative_sum", "mean_variance", "small_kurtosis", "anderson_darling", "g_skew",
    "lumpiness", "stability", "flat_spots", "high_low_mu", "burstiness", "improved_burstiness",
    "pearson_skewness", "bowley_skewness", "histogram_mode", "moments", "mean_outlier_test",
    "std_outlier_test", "piecewise_aggregate_mean", "piecewise_aggregate_median", "p_left",
    "proportion_values_positive", "proportion_values_zero", "proportion_within_std_mean",
    "proportion_within_std_median", "mean_second_derivate_central", "mean_abs_dev", "trimmed_mean",
    "unique_prop", "coefficient_variation", "mle_gaussian", "mle_uniform",
    "fft_coefficient_real", "fft_coefficient_abs",
]


# --------------------------------------------------------------------------
# Shared template behaviour
# --------------------------------------------------------------------------


@pytest.mark.parametrize("name", SCALAR_FEATURES)
def test_empty_and_all_nan_series_give_host_nan(name):
    feature = getattr(F, name)
    assert is_host_nan(feature(np.array([])))
    assert is_host_nan(feature(np.array([NAN, NAN])))


@pytest.mark.parametrize("name", SCALAR_FEATURES)
def test_input_check_and_pandas_series(name):
    feature = getattr(F, name)
    with pytest.raises(ValueError, match="input is not single dimensional array"):
        feature(pd.DataFrame({"a": [1.0, 2.0, 3.0]}))
    with pytest.raises(ValueError, match="input is not numpy array"):
        feature([1.0, 2.0, 3.0])
    series = np.array([3.0, 1.0, 4.0, 1.0, 5.0, 9.0, 2.0, 6.0, 5.0, 3.0, 5.0])
    np.testing.assert_array_equal(feature(pd.Series(series)), feature(series))
    # NaN values are dropped before the computation.
    with_nan = np.insert(series, [2, 7], NAN)
    np.testing.assert_array_equal(feature(with_nan), feature(series))


# --------------------------------------------------------------------------
# Light-curve percentile features
# --------------------------------------------------------------------------


@pytest.mark.parametrize(
    "name, expected",
    [
        ("amplitude", 4.5),
        ("percent_amplitude", 4.5 / 5.5),
        ("flux_percentile_ratio_mid80", 7 / 9),
        ("flux_percentile_ratio_mid65", 5 / 9),
        ("flux_percentile_ratio_mid50", 5 / 9),
        ("flux_percentile_ratio_mid35", 1 / 3),
        ("flux_percentile_ratio_mid20", 1 / 9),
        ("percent_difference_flux_percentile", 9 / 5.5),
        ("median_buffer_range_percentage", 0.2),
        ("median_abs_dev", 2.5),
    ],
)
def test_light_curve_percentiles_of_one_to_ten(name, expected):
    assert getattr(F, name)(ONE_TO_TEN) == pytest.approx(expected)


def test_percentiles_take_the_nearest_rank_with_halves_to_even():
    x = np.array([3.0, -1.0, 2.0])
    assert F.flux_percentile_ratio_mid50(x) == 1.0
    assert F.flux_percentile_ratio_mid35(x) == 0.0
    assert F.flux_percentile_ratio_mid20(x) == 0.0


def test_amplitude_uses_medians_of_the_five_percent_tails():
    x = np.append(np.arange(1.0, 21.0), 100.0)
    assert F.amplitude(x) == 29.25


def test_amplitude_matches_a_sorting_reference():
    rng = np.random.default_rng(3)
    for n in (1, 7, 20, 21, 40, 41, 99):
        x = rng.normal(size=n)
        s = sorted(x)
        k = math.ceil(n * 0.05)
        assert F.amplitude(x) == pytest.approx((np.median(s[-k:]) - np.median(s[:k])) / 2)


@pytest.mark.parametrize("value", [2.5, -4.0])
def test_light_curve_features_of_a_constant_series(value):
    x = np.full(5, value)
    assert F.amplitude(x) == 0.0
    assert F.median_buffer_range_percentage(x) == 0.0
    assert F.median_abs_dev(x) == 0.0
    assert F.percent_amplitude(x) == 0.0
    assert F.percent_difference_flux_percentile(x) == 0.0
    assert math.isnan(F.flux_percentile_ratio_mid50(x))


def test_zero_median_gives_infinity_not_an_error():
    x = np.array([0.0, 0.0, 1.0])
    assert F.percent_amplitude(x) == np.inf
    assert F.percent_difference_flux_percentile(x) == np.inf
    assert math.isnan(F.percent_amplitude(np.zeros(3)))


def test_median_abs_dev_of_empty_series_is_a_numpy_nan():
    result = F.median_abs_dev(np.array([]))
    assert isinstance(result, np.float64) and math.isnan(result)


def test_light_curve_features_keep_nan_when_asked():
    x = np.array([1.0, NAN, 3.0, 4.0])
    assert math.isnan(F.amplitude(x, ignore_nan=False))
    assert math.isnan(F.flux_percentile_ratio_mid80(x, ignore_nan=False))
    assert F.median_buffer_range_percentage(x, ignore_nan=False) == 0.0


# --------------------------------------------------------------------------
# Variability and trend
# --------------------------------------------------------------------------


@pytest.mark.parametrize(
    "x, n, expected",
    [
        ([1, 2, 3, 4, 5, 6, 7, 8], None, 0.5),
        ([8, 7, 6, 5, 4, 3, 2, 1], None, -0.5),
        ([1, 2, 3, 4], None, 0.0),
        ([1, 2, 2, 3], 4, 0.25),
        ([1, 2, 3], 5, 0.4),
    ],
)
def test_pair_slope_trend(x, n, expected):
    assert F.pair_slope_trend(np.array(x, dtype=float), n) == expected


def test_short_series_give_nan_instead_of_dividing_by_zero():
    # A window of no values (fewer than four values with the default) has no trend,
    # and the small-sample kurtosis needs four values.
    assert is_host_nan(F.pair_slope_trend(np.array([1.0, 2.0, 3.0])))
    assert is_host_nan(F.pair_slope_trend(np.arange(10.0), 0))
    for n in (1, 2, 3):
        assert is_host_nan(F.small_kurtosis(np.arange(float(n))))


def test_variability_examples():
    x = np.array([1.0, 2.0, 3.0, 4.0])
    assert F.rate_of_cumulative_sum(x) == pytest.approx(1 / math.sqrt(5))
    assert math.isnan(F.rate_of_cumulative_sum(np.array([3.0, 3.0, 3.0])))
    assert F.mean_variance(x) == pytest.approx(0.44721, abs=1e-5)
    assert F.mean_variance(np.array([-1.0, -3.0])) == -0.5
    assert F.mean_variance(np.array([-1.0, 1.0])) == np.inf
    assert math.isnan(F.mean_variance(np.array([0.0, 0.0])))
    assert F.small_kurtosis(x) == pytest.approx(251 / 30)
    assert math.isnan(F.small_kurtosis(np.full(4, 2.0)))


def test_small_kurtosis_matches_its_formula_summed_in_index_order():
    rng = np.random.default_rng(5)
    for n in (4, 5, 37, 1000):
        x = rng.normal(size=n) * 10 ** rng.uniform(-5, 5, size=n)
        z4 = sum(((x - x.mean()) / x.std()) ** 4)
        expected = float(n * (n + 1)) / ((n - 1) * (n - 2) * (n - 3)) * z4 - float(3 * (n - 1) ** 2) / (
            (n - 2) * (n - 3)
        )
        assert F.small_kurtosis(x) == expected


def test_anderson_darling_squashes_scipys_statistic():
    rng = np.random.default_rng(1)
    x = rng.exponential(size=50)
    a = scipy.stats.anderson(x).statistic
    assert F.anderson_darling(x) == pytest.approx(1 / (1 + math.exp(-10 * (a - 0.3))))
    assert 0.0 <= F.anderson_darling(rng.normal(size=30)) <= 1.0


def test_g_skew():
    assert F.g_skew(np.array([1.0, 2.0, 3.0, 4.0, 5.0])) == 0.0
    assert F.g_skew(np.array([1.0, 1.0, 1.0, 1.0, 10.0])) == 9.0
    assert F.g_skew(np.array([7.0])) == 0.0
    assert math.isnan(F.g_skew(np.array([1.0, NAN, 3.0]), ignore_nan=False))


def naive_outlier_segment_count(x, consecutive):
    x = np.asarray(x, dtype=float)
    n = len(x)
    if n < consecutive or n < 1:
        return 0
    sd, mean = np.std(x), np.mean(x)
    count = 0
    for i in range(n - consecutive + 1):
        j = 0
        while j < consecutive and (x[i + j] > mean + 2 * sd or x[i + j] < mean - 2 * sd):
            j += 1
        if consecutive >= 1 and j == consecutive:
            count += 1
    return count * 1.0 / (n - consecutive + 1)


def test_outlier_segment_count_examples_and_naive_reference():
    assert F.outlier_segment_count(np.r_[np.zeros(30), np.full(3, 10.0)]) == pytest.approx(1 / 31)
    assert F.outlier_segment_count(np.r_[np.zeros(30), np.full(4, 10.0)]) == 2 / 32
    for short in ([], [1.0, 2.0]):
        result = F.outlier_segment_count(np.array(short))
        assert result == 0 and type(result) is int
    assert F.outlier_segment_count(np.full(4, 4.0)) == 0.0
    assert F.outlier_segment_count(np.arange(5.0), 0) == 0.0
    rng = np.random.default_rng(11)
    for _ in range(30):
        x = rng.standard_t(2, size=int(rng.integers(1, 60)))
        for consecutive in (-1, 0, 1, 2, 3):
            assert F.outlier_segment_count(x, consecutive) == naive_outlier_segment_count(x, consecutive)


# --------------------------------------------------------------------------
# Autocorrelation length and FFT coefficients
# --------------------------------------------------------------------------


def test_fft_coefficients():
    np.testing.assert_allclose(F.fft_coefficient_real(np.array([1.0, 2.0, 3.0, 4.0])), [10, -2, -2])
    np.testing.assert_allclose(F.fft_coefficient_abs(np.array([1.0, 2.0, 3.0, 4.0])), [10, 2.8284271247461903, 2])
    np.testing.assert_allclose(
        F.fft_coefficient_abs(np.arange(1.0, 6.0)), [15, 4.25325404176, 2.62865556059], rtol=1e-10
    )
    np.testing.assert_array_equal(F.fft_coefficient_real(np.array([7.0])), [7.0])


@pytest.mark.parametrize(
    "x, expected",
    [
        ([1, 2, 3, 4], 0),
        ([1, 2, 1, 2], 1),
        ([1, 2], 0),
        ([3, 3, 3, 3], 1),
        ([7], 1),
        ([], 0),
    ],
)
def test_autocor_length(x, expected):
    result = F.autocor_length(np.array(x, dtype=float))
    assert result == expected and type(result) is int


def test_tmp_acf_matches_a_naive_sum_and_its_limits():
    rng = np.random.default_rng(2)
    x = rng.normal(size=40)
    m, v = x.mean(), x.var()
    for lag in (0, 1, 5, 39):
        expected = sum((x[i] - m) * (x[i + lag] - m) for i in range(40 - lag)) / ((40 - lag) * v)
        assert F._tmp_acf(x, lag) == pytest.approx(expected)
    assert math.isnan(F._tmp_acf(x, 40))
    for lag in (-1, 41):
        with pytest.raises(ValueError, match="nlags must lie between 0 and the length"):
            F._tmp_acf(x, lag)


def test_autocor_length_caps_the_default_lag_and_calls_the_module_acf(monkeypatch):
    seen = []
    original = F._tmp_acf

    def spy(x, nlags):
        seen.append(nlags)
        return original(x, nlags)

    monkeypatch.setattr(F, "_tmp_acf", spy)
    for n in (300, 150, 201):
        F.autocor_length(np.arange(float(n)))
    assert seen == [100, 75, 100]


# --------------------------------------------------------------------------
# Tiled windows
# --------------------------------------------------------------------------


def naive_tiled(x, width, statistic):
    n_segs = len(x) // width
    per_tile = [statistic(x[k * width : (k + 1) * width]) for k in range(n_segs)]
    return np.var(per_tile, ddof=1)


def test_lumpiness_and_stability_examples():
    x = np.array([1.0, 3.0, 2.0, 6.0])
    assert F.lumpiness(x) == 18.0
    assert F.lumpiness(np.append(x, 100.0)) == 18.0
    assert F.stability(x) == pytest.approx(14 / 3)
    assert F.stability(x, 2) == 2.0
    assert F.lumpiness(np.full(6, 5.0), 3) == 0.0
    assert math.isnan(F.lumpiness(x, 1))


@pytest.mark.parametrize("call", [
    lambda: F.lumpiness(np.array([1.0, 2.0, 3.0])),
    lambda: F.lumpiness(np.arange(10.0), 0),
    lambda: F.lumpiness(np.arange(10.0), -2),
    lambda: F.stability(np.array([1.0])),
])
def test_too_few_tiles_give_integer_zero(call):
    result = call()
    assert result == 0 and type(result) is int


def test_tiled_statistics_equal_a_per_tile_loop():
    rng = np.random.default_rng(7)
    for _ in range(40):
        x = rng.normal(size=int(rng.integers(8, 300)))
        width = int(rng.integers(2, min(len(x) // 2, 40) + 1))
        assert F.lumpiness(x, width) == naive_tiled(x, width, lambda t: np.var(t, ddof=1))
        assert F.stability(x, width) == naive_tiled(x, width, np.mean)


def naive_flat_spots(x):
    import itertools

    cut = pd.cut(x, 10, include_lowest=True, labels=False)
    return max(sum(1 for _ in group) for _, group in itertools.groupby(cut))


def test_flat_spots():
    assert F.flat_spots(np.array([0.0, 0.05, 0.02, 0.45, 1.0])) == 3
    assert F.flat_spots(np.full(6, 2.0)) == 6
    assert F.flat_spots(np.array([4.0])) == 1
    assert is_host_nan(F.flat_spots(np.array([1.0, np.inf, 2.0])))
    rng = np.random.default_rng(8)
    for _ in range(20):
        x = np.cumsum(rng.normal(size=int(rng.integers(2, 100))))
        result = F.flat_spots(x)
        assert result == naive_flat_spots(x) and type(result) is int
    # A NaN kept in the series falls into no interval and breaks runs.
    assert F.flat_spots(np.array([1.0, 1.0, NAN, 1.0, 1.0, 5.0]), ignore_nan=False) == 2


def test_high_low_mu():
    assert F.high_low_mu(np.array([1.0, 2.0, 3.0, 10.0])) == 3.0
    assert math.isnan(F.high_low_mu(np.full(3, 2.0)))
    assert math.isnan(F.high_low_mu(np.array([2.0])))


# --------------------------------------------------------------------------
# Crossings
# --------------------------------------------------------------------------


@pytest.mark.parametrize(
    "x, mean_count, median_count",
    [
        ([0, 10], 1, 1),
        ([1, 2, 3], 1, 1),
        ([1, 5, 1, 5], 3, 3),
        ([3, 0, 1, 100], 1, 2),
        ([2, 2, 2], 0, 0),
        ([1, NAN, 3], 1, 1),
    ],
)
def test_crossing_points(x, mean_count, median_count):
    x = np.array(x, dtype=float)
    assert F.mean_crossing_points(x) == mean_count
    assert F.median_crossing_points(x) == median_count
    assert isinstance(F.mean_crossing_points(x), np.int64)


@pytest.mark.parametrize("x", [[], [5.0], [NAN, 5.0]])
def test_crossing_points_of_short_series_are_integer_zero(x):
    for feature in (F.mean_crossing_points, F.median_crossing_points):
        result = feature(np.array(x))
        assert result == 0 and type(result) is int


def test_crossing_points_match_a_naive_count():
    rng = np.random.default_rng(4)
    x = rng.integers(0, 5, size=200).astype(float)
    for feature, midline in ((F.mean_crossing_points, np.mean(x)), (F.median_crossing_points, np.median(x))):
        expected = sum((x[i - 1] <= midline) != (x[i] <= midline) for i in range(1, len(x)))
        assert feature(x) == expected
    assert F.mean_crossing_points(np.array([1.0, NAN, 3.0]), ignore_nan=False) == 0


# --------------------------------------------------------------------------
# Skewness, burstiness, histogram mode and moments
# --------------------------------------------------------------------------


@pytest.mark.parametrize(
    "name, x, expected",
    [
        ("burstiness", ONE_TO_TEN, -0.313859),
        ("burstiness", np.full(3, 4.0), -1.0),
        ("improved_burstiness", np.array([1.0, 2.0, 3.0]), -0.422650),
        ("improved_burstiness", ONE_TO_TEN, -0.343843),
        ("pearson_skewness", np.array([1.0, 2.0, 3.0, 4.0, 10.0]), 2.846050),
        ("pearson_skewness", np.arange(1.0, 6.0), 6 / math.sqrt(2)),
        ("pearson_skewness", np.full(3, 2.0), np.inf),
        ("pearson_skewness", np.full(3, -2.0), -np.inf),
        ("bowley_skewness", np.array([1.0, 2.0, 3.0, 4.0, 10.0]), 3.0),
        ("bowley_skewness", np.arange(1.0, 6.0), 3.0),
        ("bowley_skewness", np.full(3, 2.0), -np.inf),
        ("bowley_skewness", np.full(3, -2.0), np.inf),
        ("moments", np.array([1.0, 2.0, 3.0, 4.0]), 0.0),
    ],
)
def test_shape_statistics(name, x, expected):
    assert getattr(F, name)(x) == pytest.approx(expected, abs=1e-6)


@pytest.mark.parametrize(
    "name, x",
    [
        ("burstiness", [-1.0, 1.0]),
        ("improved_burstiness", [0.0, 0.0, 0.0]),
        ("pearson_skewness", [0.0, 0.0, 0.0]),
        ("bowley_skewness", [0.0, 0.0, 0.0]),
    ],
)
def test_zero_mean_or_spread_gives_nan(name, x):
    assert math.isnan(getattr(F, name)(np.array(x)))


def test_improved_burstiness_of_one_value_and_bowley_with_nan_kept():
    assert math.isnan(F.improved_burstiness(np.array([3.0])))
    assert math.isnan(F.bowley_skewness(np.array([1.0, NAN, 3.0]), ignore_nan=False))


def test_bowley_skewness_uses_the_module_quantile(monkeypatch):
    calls = []
    original = F.quantile

    def spy(x, q, ignore_nan):
        calls.append(q)
        return original(x, q, ignore_nan)

    monkeypatch.setattr(F, "quantile", spy)
    F.bowley_skewness(ONE_TO_TEN)
    assert calls == [0.25, 0.5, 0.75]


def test_histogram_mode():
    assert F.histogram_mode(np.array([1.0, 1.0, 2.0, 2.0]), 2) == 1.5
    assert F.histogram_mode(np.array([1.0, 2.0, 2.0, 3.0, 3.0, 3.0]), 3) == pytest.approx(8 / 3)
    assert F.histogram_mode(np.full(4, 7.0)) == 7.0


def test_moments_against_scipy():
    x = np.array([1.0, 2.0, 3.0, 4.0])
    assert F.moments(x, 2) == pytest.approx(1.118034, abs=1e-6)
    assert F.moments(x, 4) == pytest.approx(2.291970, abs=1e-6)
    assert F.moments(np.full(3, 2.0), 0) == np.inf
    assert math.isnan(F.moments(np.full(3, 2.0), 2))
    rng = np.random.default_rng(9)
    y = rng.gamma(2.0, size=50)
    for mom in (0, 1, 2, 3, 5):
        assert F.moments(y, mom) == pytest.approx(scipy.stats.moment(y, moment=mom) / np.std(y))


# --------------------------------------------------------------------------
# Outlier tests, piecewise aggregates and tail distance
# --------------------------------------------------------------------------


@pytest.mark.parametrize(
    "x, per, mean_expected, std_ratio_expected",
    [
        (ONE_TO_TEN, 2, 5.5, 0.797724),
        ([3, 1, 4, 1, 5, 9, 2, 6, 5, 3], 2, 4.0, 0.558799),
        ([1, 2, 3], 2, 2.0, 0.0),
        ([4, 4, 4, 4], 2, NAN, NAN),
        ([1, 2], 2, NAN, NAN),
        (ONE_TO_TEN, 50, NAN, NAN),
        (ONE_TO_TEN, 150, NAN, NAN),
        (ONE_TO_TEN, 0, 5.5, np.std(np.arange(2.0, 10.0)) / np.std(ONE_TO_TEN)),
    ],
)
def test_outlier_tests(x, per, mean_expected, std_ratio_expected):
    x = np.asarray(x, dtype=float)
    np.testing.assert_allclose(F.mean_outlier_test(x, per), mean_expected, atol=1e-6)
    np.testing.assert_allclose(F.std_outlier_test(x, per), std_ratio_expected, atol=1e-6)


@pytest.mark.parametrize(
    "x, n_segments, means, medians",
    [
        (np.arange(10.0), 3, [1.0, 4.0, 7.0], [1.0, 4.0, 7.0]),
        (np.arange(10.0), 4, [1.5, 5.5, 8.5, NAN], [1.5, 5.5, 8.5, NAN]),
        (np.arange(10.0), 1, [0.0], [0.0]),
        (np.arange(10.0), 0, [], []),
        (np.array([0, 0, 9, 1, 1, 1, 5, 5, 5, 5.0]), 3, [3.0, 1.0, 5.0], [0.0, 1.0, 5.0]),
    ],
)
def test_piecewise_aggregates(x, n_segments, means, medians):
    result = F.piecewise_aggregate_mean(x, n_segments)
    assert isinstance(result, np.ndarray) and result.dtype == np.float64
    np.testing.assert_array_equal(result, means)
    np.testing.assert_array_equal(F.piecewise_aggregate_median(x, n_segments), medians)


def test_piecewise_aggregates_of_a_short_series_are_scalars():
    assert F.piecewise_aggregate_mean(np.array([4.0, 8.0])) == 6.0
    assert isinstance(F.piecewise_aggregate_median(np.array([4.0, 8.0])), np.float64)
    with pytest.raises(TypeError):
        F.piecewise_aggregate_mean(np.arange(10.0), 2.5)


def test_p_left():
    assert F.p_left(ONE_TO_TEN) == pytest.approx(1.566699, abs=1e-6)
    assert math.isnan(F.p_left(np.full(3, 1.0)))
    with pytest.raises(ValueError):
        F.p_left(ONE_TO_TEN, 1.5)


# --------------------------------------------------------------------------
# Proportions, dispersion and location estimates
# --------------------------------------------------------------------------


@pytest.mark.parametrize(
    "name, x, args, expected",
    [
        ("mean_second_derivate_central", [1, 4, 9, 16], (), 1.0),
        ("mean_second_derivate_central", [5, 5, 5, 5], (), 0.0),
        ("proportion_values_positive", [-1, 0, 2, 3], (), 1.25),
        ("proportion_values_zero", [0, 1, 0, 2], (), 0.5),
        ("proportion_values_zero", [1, 2, 3], (), 0.0),
        ("proportion_within_std_mean", [1, 2, 3, 4, 5], (), 1.8),
        ("proportion_within_std_mean", [1, 2, 3, 4, 100], (), 2.0),
        ("proportion_within_std_median", [1, 2, 3, 4, 5], (), 3.0),
        ("proportion_within_std_mean", [1, 2, 3, 4, 5], (-1,), 0.0),
        ("coefficient_variation", [1, 2, 3, 4, 5], (), math.sqrt(2) / 3),
        ("coefficient_variation", [1, 2, 3, 4, 5], (2,), 2 / 9),
        ("coefficient_variation", [1, 2, 3, 4, 5], (0,), 1.0),
        ("coefficient_variation", [3, 3, 3], (), 0.0),
        ("mean_abs_dev", [1, 2, 3, 4, 5], (), 1.2),
        ("trimmed_mean", [1, 2, 3, 4, 100], (), 22.0),
        ("trimmed_mean", [1, 2, 3, 4, 100], (0.2,), 3.0),
        ("unique_prop", [1, 1, 2, 3], (), 0.75),
    ],
)
def test_location_and_dispersion_examples(name, x, args, expected):
    assert getattr(F, name)(np.array(x, dtype=float), *args) == pytest.approx(expected)


def test_integer_series_give_floats():
    x = np.array([1, 4, 9, 16])
    assert F.mean_second_derivate_central(x) == 1.0
    assert F.proportion_values_positive(np.array([1, 2])) == 1.5


@pytest.mark.parametrize("c", [2.5, -3.0, 0.0])
def test_constant_series_locations(c):
    x = np.full(4, c)
    assert F.proportion_within_std_mean(x) == c
    assert F.proportion_within_std_median(x) == c
    assert F.trimmed_mean(x) == c
    assert F.proportion_values_positive(x) == max(c, 0.0)
    assert F.mean_abs_dev(x) == 0.0
    assert F.unique_prop(x) == 0.25


def test_band_step_errors_become_nan_and_short_series_nan():
    assert is_host_nan(F.proportion_within_std_mean(np.arange(5.0), "wide"))
    assert is_host_nan(F.proportion_within_std_median(np.arange(5.0), "wide"))
    assert is_host_nan(F.mean_second_derivate_central(np.array([3.0])))
    two = F.mean_second_derivate_central(np.array([3.0, 4.0]))
    assert isinstance(two, np.float64) and math.isnan(two)
    assert is_host_nan(F.coefficient_variation(np.arange(5.0), -1))
    assert math.isnan(F.coefficient_variation(np.zeros(3)))


def test_mean_second_derivate_central_matches_its_closed_form():
    rng = np.random.default_rng(6)
    x = rng.normal(size=30)
    n = len(x)
    assert F.mean_second_derivate_central(x) == pytest.approx(((x[-1] - x[-2]) - (x[1] - x[0])) / (2 * (n - 2)))


def test_nan_kept_in_the_series():
    x = np.array([1.0, NAN, 3.0, 4.0])
    assert math.isnan(F.mean_abs_dev(x, ignore_nan=False))
    assert math.isnan(F.coefficient_variation(x, ignore_nan=False))
    assert math.isnan(F.mean_second_derivate_central(x, ignore_nan=False))
    assert F.proportion_within_std_mean(x, ignore_nan=False) == 0.0


def test_fits_against_scipy():
    np.testing.assert_allclose(F.mle_gaussian(np.arange(1.0, 6.0)), [3.0, math.sqrt(2)])
    np.testing.assert_allclose(F.mle_uniform(np.array([2.0, 5.0, 3.0])), [2.0, 3.0])
    rng = np.random.default_rng(10)
    x = rng.normal(3.0, 2.0, size=40)
    np.testing.assert_allclose(F.mle_gaussian(x), scipy.stats.norm.fit(x))
    np.testing.assert_allclose(F.mle_uniform(x), scipy.stats.uniform.fit(x))
