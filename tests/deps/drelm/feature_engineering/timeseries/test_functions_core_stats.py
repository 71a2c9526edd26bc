"""Core statistics of the feature-function module, checked against the
worked values of their definitions and against numpy, scipy and pandas
(or a naive loop) on random series."""

import itertools
import warnings

import numpy as np
import pandas as pd
import pytest
import scipy.stats

from divevi_ro_zera.deps.drelm.feature_engineering.timeseries import functions as F

nan = np.nan


def same(a, b):
    """Equal values, NaN equal to NaN."""
    return (np.isnan(a) and np.isnan(b)) if np.isscalar(a) and np.isnan(a) else a == b


def assert_same(got, expected, label=None):
    if np.isnan(expected):
        assert np.isnan(got), label
    else:
        assert got == expected, label


# ---------------------------------------------------------------- basic statistics

BASIC_WORKED = {
    (2, 4, 4, 4, 5, 5, 7, 9): dict(
        length=8, count=8, sum_values=40, mean=5.0, minimum=2, maximum=9, median=4.5,
        variance=4.0, std=2.0, skew=0.65625, kurtosis=-0.21875, quantile=4.5,
        quantile_25=4.0, quantile_75=5.5, quantile_range=1.5),
    (1, 2, 3, 4): dict(quantile_25=1.75, quantile_75=3.25, quantile_range=1.5,
                       std=1.118033988749895, skew=0.0, kurtosis=-1.36),
    (7.5,): dict(std=0.0, variance=0.0, skew=nan, kurtosis=nan, median=7.5, minimum=7.5,
                 maximum=7.5, quantile=7.5, quantile_25=7.5, quantile_75=7.5,
                 quantile_range=0.0),
    (0.1, 0.1, 0.1): dict(skew=nan, kurtosis=nan),
}


@pytest.mark.parametrize("series, name, expected", [
    (s, n, v) for s, table in BASIC_WORKED.items() for n, v in table.items()])
def test_basic_statistics_worked_values(series, name, expected):
    got = getattr(F, name)(np.array(series))
    if np.isnan(expected):
        assert np.isnan(got)
    else:
        assert got == pytest.approx(expected, rel=1e-12, abs=1e-12)


def test_basic_statistics_match_numpy_and_scipy():
    rng = np.random.default_rng(7)
    references = {
        "mean": np.mean, "sum_values": np.sum, "minimum": np.min, "maximum": np.max,
        "median": np.median, "std": np.std, "variance": np.var,
        "skew": scipy.stats.skew, "kurtosis": scipy.stats.kurtosis,
        "quantile": lambda v: np.quantile(v, 0.5),
        "quantile_25": lambda v: np.quantile(v, 0.25),
        "quantile_75": lambda v: np.quantile(v, 0.75),
        "quantile_range": lambda v: np.quantile(v, 0.75) - np.quantile(v, 0.25),
    }
    for n in (2, 5, 33, 1000):
        x = rng.standard_t(3, n) * 10
        x[rng.random(n) < 0.1] = nan
        clean = x[~np.isnan(x)]
        for name, reference in references.items():
            with np.errstate(all="ignore"), warnings.catch_warnings():
                warnings.simplefilter("ignore")
                expected = reference(clean)
            assert_same(getattr(F, name)(x), expected, (name, n))
            assert np.isnan(getattr(F, name)(x, ignore_nan=False)) or not np.isnan(x).any(), name
        assert F.length(x) == F.count(x) == len(clean)
        assert F.length(pd.Series(x), False) == n


def test_basic_statistics_of_empty_and_integer_series():
    for empty in (np.array([]), np.array([nan, nan])):
        assert F.length(empty) == F.count(empty) == 0
        assert F.sum_values(empty) == 0.0
        for name in ("mean", "minimum", "maximum", "median", "std", "variance", "skew",
                     "kurtosis", "quantile", "quantile_25", "quantile_75", "quantile_range"):
            assert np.isnan(getattr(F, name)(empty)), name
    ints = np.array([1, 2, 3])
    assert F.sum_values(np.array([], dtype=int)) == 0
    for name, value, kind in (("sum_values", 6, "i"), ("minimum", 1, "i"), ("maximum", 3, "i"),
                              ("mean", 2.0, "f"), ("median", 2.0, "f")):
        got = getattr(F, name)(ints)
        assert got == value and np.asarray(got).dtype.kind == kind, name


def test_quantile_levels():
    x = np.arange(11.0)
    np.testing.assert_array_equal(F.quantile(x, [0.1, 0.9]), [1.0, 9.0])
    assert np.isnan(F.quantile(np.array([]), [0.1, 0.9]))
    assert np.isnan(F.quantile(np.array([]), 1.5))
    with pytest.raises(ValueError):
        F.quantile(x, 1.5)
    assert F.quantile_range(np.array([1.0, nan, 3.0]), False) != F.quantile_range(
        np.array([1.0, nan, 3.0]))


# ---------------------------------------------------------------- change features

CHANGE = ("rate_of_change", "sum_of_change", "absoluate_sum_of_changes", "trend_slop",
          "abs_energy", "mean_abs_change", "mean_change", "mean_second_derivative_central")

CHANGE_WORKED = [
    (np.array([1, 2, 4, 7, 11]), (2.0, 10, 10, 2.5, 191, 2.5, 2.5, 0.5)),
    (np.array([3, 1, 4, 1, 5.0]), (0.4, 2, 12, 0.4, 52, 3.0, 0.5, 1.0)),
    (np.array([0, 10, 0, 10.0]), (2.5, 10, 30, 2.0, 200, 10.0, 3.3333333333333335, 0.0)),
    (np.array([1.0, 3.0]), (1.0, 2, 2, 2.0, 10, 2.0, 2.0, nan)),
    (np.array([5.0]), (nan, nan, nan, nan, 25, nan, nan, nan)),
    (np.array([]), (nan,) * 8),
    (np.array([nan, nan]), (nan,) * 8),
    (np.array([1.5, 1.5, 1.5]), (0.0, 0.0, 0.0, 0.0, 6.75, 0.0, 0.0, 0.0)),
    (np.array([1, nan, 4]), (1.5, 3.0, 3.0, 3.0, 17.0, 3.0, 3.0, nan)),
]


@pytest.mark.parametrize("x, expected", CHANGE_WORKED)
def test_change_features_worked_values(x, expected):
    for name, value in zip(CHANGE, expected):
        got = getattr(F, name)(x)
        assert same(got, pytest.approx(value, rel=1e-12)) if not np.isnan(value) \
            else np.isnan(got), name
    assert same(F.absoluate_sum_of_change(x), F.absoluate_sum_of_changes(x))


def test_change_features_keep_integer_sums_and_see_nan_when_kept():
    x = np.array([1, 2, 4, 7, 11])
    for name in ("sum_of_change", "absoluate_sum_of_changes", "abs_energy"):
        assert np.asarray(getattr(F, name)(x)).dtype.kind == "i", name
    with_nan = np.array([1, nan, 4])
    assert F.rate_of_change(with_nan, False) == 1.0
    for name in CHANGE[1:]:
        assert np.isnan(getattr(F, name)(with_nan, False)), name


def test_change_features_match_naive_references():
    rng = np.random.default_rng(3)
    for n in (2, 3, 17, 400):
        x = rng.normal(size=n) * 100
        d = np.diff(x)
        central = [(x[i - 1] - 2 * x[i] + x[i + 1]) / 2.0 for i in range(1, n - 1)]
        total = 0
        for v in x:
            total += v * v
        assert F.abs_energy(x) == total
        assert F.rate_of_change(x) == (x[-1] - x[0]) / n
        assert F.sum_of_change(x) == np.sum(d)
        assert F.mean_abs_change(x) == np.mean(np.abs(d))
        if central:
            assert F.mean_second_derivative_central(x) == pytest.approx(np.mean(central),
                                                                        rel=1e-12, abs=1e-12)
        fit = scipy.stats.linregress(np.arange(n), x)
        assert F.trend_slop(x) == fit.slope
        assert F.corr_coefficient(x) == fit.rvalue


# Lengths around the pairwise summation's blocks (8 and 128 terms) and buffers (8192 terms).
DIFFERENCE_LENGTHS = (2, 3, 8, 9, 10, 17, 128, 129, 130, 137, 257, 1000, 8193, 8194, 8200, 16386, 20001)


def test_difference_features_equal_numpy_to_the_last_bit():
    rng = np.random.default_rng(8)
    for n in DIFFERENCE_LENGTHS:
        x = rng.normal(size=n) * 10.0 ** rng.uniform(-6, 6)
        for series in (x, x[::-2]) if n >= 4 else (x,):  # contiguous and strided
            d = np.diff(series)
            expected = {"mean_change": np.mean(d), "sum_of_change": np.sum(d),
                        "absoluate_sum_of_changes": np.sum(np.abs(d)), "mean_abs_change": np.mean(np.abs(d))}
            for name, value in expected.items():
                for ignore_nan in (True, False):
                    got = getattr(F, name)(series, ignore_nan)
                    assert got == value and type(got) is np.float64, (name, n, ignore_nan)


@pytest.mark.parametrize("special", [nan, np.inf, -np.inf])
def test_mean_change_with_a_value_that_is_not_finite_is_numpy_mean_of_the_differences(special):
    x = np.random.default_rng(9).normal(size=300)
    x[[17, 250]] = special
    with np.errstate(all="ignore"):
        present = x[~np.isnan(x)]
        assert same(F.mean_change(x), np.mean(np.diff(present)))
        assert same(F.mean_change(x, False), np.mean(np.diff(x)))


def test_mean_change_native_entry_leaves_other_calls_to_the_function():
    from divevi_ro_zera._native import features as native

    x = np.random.default_rng(10).normal(size=50)
    expected = np.mean(np.diff(x))
    assert native.mean_change(x, True) == expected
    others = [(x, 1), (x, None), (list(x), True), (x.astype(np.float32), True), (x.astype(">f8"), True),
              (x.reshape(5, 10), True), (x[:3], True), (pd.Series(x), True)]
    for series, ignore_nan in others:
        assert native.mean_change(series, ignore_nan) is None
    assert F.mean_change(x.astype(">f8")) == expected
    assert F.mean_change(pd.Series(x)) == expected
    assert F.mean_change(x, 1) == expected
    assert F.mean_change(x[:3]) == np.mean(np.diff(x[:3]))
    with pytest.raises(TypeError):
        native.mean_change(x)


def test_regression_failures_give_nan(monkeypatch):
    from divevi_ro_zera.deps.drelm.feature_engineering.timeseries import _core

    def broken(*args):
        raise np.linalg.LinAlgError("singular")

    monkeypatch.setattr(_core, "linregress", broken)
    assert np.isnan(F.trend_slop(np.array([1.0, 2.0, 3.0])))
    assert np.isnan(F.corr_coefficient(np.array([1.0, 2.0, 3.0])))


# ------------------------------------------------ count, location and strike features

LOCATION = ("count_above_mean", "count_below_mean", "first_location_of_maximum",
            "last_location_of_maximum", "first_location_of_minimum", "last_location_of_minimum",
            "ratio_beyond_r_sigma", "large_standard_deviation", "longest_strike_below_mean",
            "longest_strike_above_mean")


@pytest.mark.parametrize("x, ignore_nan, expected", [
    ([1, 5, 5, 1, 1, 1, 7], True,
     (3, 4, 0.8571428571428571, 1.0, 0.0, 0.8571428571428572, 0.0, 0, 3, 2)),
    ([1, 2, 3], True, (1, 1, 0.6666666666666666, 1.0, 0.0, 0.33333333333333337, 0.0, 0, 2, 2)),
    # The computed mean lies above 0.1 and the computed deviation above 0.
    ([0.1, 0.1, 0.1], True, (0, 3, 0.0, 1.0, 0.0, 1.0, 0.0, 1, 3, 0)),
    ([2, 2, 2, 2], True, (0, 0, 0.0, 1.0, 0.0, 1.0, 0.0, 0, 4, 4)),
    ([4.0], True, (0, 0, 0.0, 1.0, 0.0, 1.0, 0.0, 0, 0, 0)),
    ([], True, (nan, nan, nan, nan, nan, nan, nan, 0, 0, 0)),
    ([nan, nan], True, (nan, nan, nan, nan, nan, nan, nan, 0, 0, 0)),
    ([1, nan, 3, nan], False, (0, 0, 0.25, 1.0, 0.25, 1.0, 0.0, 0, 0, 0)),
])
def test_count_location_strike_worked_values(x, ignore_nan, expected):
    x = np.array(x, dtype=float) if any(isinstance(v, float) for v in x) or not x \
        else np.array(x)
    for name, value in zip(LOCATION, expected):
        got = getattr(F, name)(x, ignore_nan=ignore_nan)
        if np.isnan(value):
            assert np.isnan(got), name
        else:
            assert got == value and type(got) in (type(value), np.float64, np.int64), name


def test_deviation_factor():
    x = np.array([1, 5, 5, 1, 1, 1, 7])
    assert F.ratio_beyond_r_sigma(x, 1) == 1 / 7
    assert F.large_standard_deviation(x, 0.3) == 1
    with pytest.raises(TypeError):
        F.ratio_beyond_r_sigma(x, "two")


def test_strikes_match_a_run_length_reference():
    rng = np.random.default_rng(11)
    for n in (2, 3, 10, 200):
        for _ in range(20):
            x = rng.integers(0, 4, n).astype(float)
            m = np.mean(x)
            below = max((len(list(g)) for k, g in itertools.groupby(x <= m) if k), default=0)
            above = max((len(list(g)) for k, g in itertools.groupby(x >= m) if k), default=0)
            assert F.longest_strike_below_mean(x) == below
            assert F.longest_strike_above_mean(x) == above
            assert F.count_above_mean(x) == sum(v > m for v in x)
            assert F.last_location_of_minimum(x) == 1.0 - np.argmin(x[::-1]) / n


# ------------------------------------- reoccurrence, correlation and endpoint features

REOCCURRENCE = ("sum_of_reoccurring_data_points", "sum_of_reoccurring_values",
                "percentage_of_reoccurring_datapoints_to_all_datapoints",
                "percentage_of_reoccurring_values_to_all_values",
                "ratio_unique_value_number_to_time_series_length", "corr_coefficient",
                "delta_diff", "past_value")


@pytest.mark.parametrize("x, ignore_nan, expected", [
    ([1, 2, 2, 3, 3, 3], True, (13, 5, 2 / 3, 5 / 6, 0.5, 0.916515138991168, 2, 1)),
    ([3, 1, 2], True, (0, 0, 0.0, 0.0, 1.0, -0.5, -1, 3)),
    ([2, 2, 5], True, (4, 2, 0.5, 2 / 3, 2 / 3, 0.8660254037844387, 3, 2)),
    ([7.0], True, (0.0, 0.0, 0.0, 0.0, 1.0, nan, 0.0, 7.0)),
    ([1.0, 3.0], True, (0.0, 0.0, 0.0, 0.0, 1.0, 1.0, 2.0, 1.0)),
    ([2.0, 2.0], True, (4.0, 2.0, 1.0, 1.0, 0.5, 0.0, 0.0, 2.0)),
    ([5.0, nan, 5.0, nan], True, (10.0, 5.0, 1.0, 1.0, 0.5, 0.0, 0.0, 5.0)),
    ([5.0, nan, 5.0, nan], False, (nan, nan, 1.0, 0.5, 0.5, nan, nan, 5.0)),
    ([5.0, nan, 6.0], False, (nan, nan, 0.0, 0.0, 1.0, nan, 1.0, 5.0)),
    ([], True, (0, 0, 0, 0, 0, nan, nan, nan)),
    ([nan], True, (0, 0, 0, 0, 0, nan, nan, nan)),
])
def test_reoccurrence_worked_values(x, ignore_nan, expected):
    arr = np.array(x) if x else np.array([], dtype=float)
    for name, value in zip(REOCCURRENCE, expected):
        got = getattr(F, name)(arr, ignore_nan)
        if np.isnan(value):
            assert np.isnan(got), name
        else:
            assert got == pytest.approx(value, rel=1e-12), name
            if isinstance(value, int) and not x:
                assert type(got) is int, name
    assert type(F.sum_of_reoccurring_values(np.array([2, 2, 5]))) is np.int64


def test_reoccurrence_matches_pandas_counts():
    rng = np.random.default_rng(5)
    for n in (1, 8, 300):
        x = rng.integers(-5, 5, n).astype(float)
        counts = pd.Series(x).value_counts()
        recurring = counts[counts > 1]
        assert F.sum_of_reoccurring_data_points(x) == sum(v * c for v, c in recurring.items())
        assert F.sum_of_reoccurring_values(x) == sum(recurring.index)
        assert F.percentage_of_reoccurring_datapoints_to_all_datapoints(x) == \
            len(recurring) / len(counts)
        assert F.ratio_unique_value_number_to_time_series_length(x) == len(counts) / n
