"""Autocorrelation, drift, lag-product, stationarity, energy and duplicate
features of the feature-function module."""

import math

import numpy as np
import pandas as pd
import pytest
import scipy.linalg
from statsmodels.tsa.stattools import acf, adfuller

from divevi_ro_zera.deps.drelm.feature_engineering.timeseries import _spectral
from divevi_ro_zera.deps.drelm.feature_engineering.timeseries import functions as F

A = np.array
NAN = float("nan")


def same(got, want):
    """Equal values, NaN equal to NaN, and the same kind of result
    (plain int, or a float of any flavour)."""
    if isinstance(want, int) and not isinstance(want, bool):
        assert type(got) is int, (got, want)
        assert got == want
    elif isinstance(want, float) and math.isnan(want):
        assert isinstance(got, float) and math.isnan(got), got
    else:
        assert isinstance(got, float), (type(got), got)
        assert got == pytest.approx(want, rel=1e-12, abs=1e-12)


def random_series(seed, n):
    rng = np.random.default_rng(seed)
    return np.cumsum(rng.normal(size=n)) + rng.normal(size=n)


# ---------------------------------------------------------------------------
# Empty input and the input template
# ---------------------------------------------------------------------------

NAN_ON_EMPTY = [
    F.auto_correlation, F.auto_covariance, F.partial_auto_correlation,
    F.agg_auto_correlation_mean, F.agg_auto_correlation_median,
    F.agg_auto_correlation_std, F.agg_auto_correlation_var,
    F.friedrich_coefficients, F.max_langevin_fixed_point, F.cid_ce,
    F.augmented_dickey_fuller_teststat, F.augmented_dickey_fuller_p_value,
    F.augmented_dickey_fuller_used_lag, F.index_mass_quantile,
    F.energy_ratio_by_chunks,
]
ZERO_ON_EMPTY = [
    F.c3, F.time_reversal_asymmetry_statistic, F.symmetry_looking,
    F.has_duplicate, F.has_duplicate_min, F.has_duplicate_max,
    F.variance_larger_than_standard_deviation,
]


@pytest.mark.parametrize("empty", [A([]), A([NAN, NAN])], ids=["empty", "all-nan"])
def test_empty_series_gives_the_fixed_empty_value(empty):
    for f in NAN_ON_EMPTY:
        got = f(empty)
        assert type(got) is float and math.isnan(got), f.__name__
    for f in ZERO_ON_EMPTY:
        got = f(empty)
        assert type(got) is int and got == 0, f.__name__


def test_input_errors_pass_through_and_series_are_accepted():
    for f in NAN_ON_EMPTY + ZERO_ON_EMPTY:
        with pytest.raises(ValueError, match="input is not single dimensional array"):
            f(np.ones((3, 1)))
        with pytest.raises(ValueError, match="input is not numpy array"):
            f(pd.Index([1.0, 2.0]))
    x = random_series(0, 40)
    assert F.c3(pd.Series(x), 2) == F.c3(x, 2)
    assert F.auto_correlation(pd.Series(x)) == F.auto_correlation(x)


# ---------------------------------------------------------------------------
# Autocorrelation
# ---------------------------------------------------------------------------

@pytest.mark.parametrize(
    "x, lag, want",
    [
        ([1, 2, 3, 4], 1, 1 / 3),
        ([1.0, 2.0, 3.0, 4.0, 5.0], None, F.auto_correlation(A([1.0, 2, 3, 4, 5]), 2)),
        ([1, 2, 3, 4], 4, NAN),  # lag == n: 0/0
        ([1, 2, 3, 4], 5, NAN),  # lag beyond the series
        ([3, 3, 3, 3], 1, NAN),  # zero variance
        ([1, 1 + 1e-5, 1, 1 + 1e-5], 1, NAN),  # variance below the closeness tolerance
        ([1.0, NAN, 2.0, 3.0], 1, F.auto_correlation(A([1.0, 2.0, 3.0]), 1)),
    ],
)
def test_auto_correlation_cases(x, lag, want):
    same(F.auto_correlation(A(x), lag), want)


def test_auto_correlation_lag_zero_and_kept_nan():
    x = random_series(1, 30)
    assert F.auto_correlation(x, 0) == pytest.approx(1.0)
    same(F.auto_correlation(A([1.0, NAN, 2.0, 3.0]), 1, ignore_nan=False), NAN)


def test_auto_correlation_is_the_adjusted_acf():
    # Whole-series mean and variance with the divisor (n - lag) * variance
    # is statsmodels' adjusted (unbiased) autocorrelation.
    for seed, n in [(2, 25), (3, 200)]:
        x = random_series(seed, n)
        reference = acf(x, adjusted=True, nlags=n // 2, fft=False)
        got = [F.auto_correlation(x, lag) for lag in range(n // 2 + 1)]
        np.testing.assert_allclose(got, reference, rtol=1e-10, atol=1e-12)


def test_auto_covariance_is_statsmodels_acovf():
    from statsmodels.tsa.stattools import acovf

    x = random_series(4, 50)
    np.testing.assert_array_equal(F.auto_covariance(x), acovf(x))
    np.testing.assert_array_equal(
        F.auto_covariance(A([1.0, NAN, 4.0, 2.0])), acovf(A([1.0, 4.0, 2.0]))
    )


def yule_walker_pacf(x, lag):
    """Partial autocorrelation at `lag` from the Yule-Walker equations on the
    adjusted autocovariances: the last coefficient of the order-`lag` fit."""
    n = len(x)
    d = x - x.mean()
    acov = np.array([np.dot(d[: n - k], d[k:]) / (n - k) for k in range(lag + 1)])
    phi = scipy.linalg.solve_toeplitz(acov[:lag], acov[1 : lag + 1])
    return phi[-1]


def test_partial_auto_correlation_matches_yule_walker():
    x = random_series(5, 60)
    for lag in (1, 2, 5, 10):
        assert F.partial_auto_correlation(x, lag) == pytest.approx(yule_walker_pacf(x, lag), rel=1e-8)
    assert F.partial_auto_correlation(x, 0) == 1.0


@pytest.mark.parametrize("n, lags", [(12, (1, 5)), (300, (1, 7, 149)), (20000, (5, 300))])
def test_partial_auto_correlation_equals_statsmodels_levinson_durbin(n, lags):
    """Only the lags asked for are computed (directly, or through a transform for many
    lags of a long series); the values are statsmodels' and so is the refusal."""
    from statsmodels.tsa.stattools import pacf
    x = np.random.default_rng(n).normal(size=n).cumsum()
    for lag in lags:
        assert F.partial_auto_correlation(x, lag) == pytest.approx(pacf(x, method="ld", nlags=lag)[lag],
                                                                   rel=1e-7, abs=1e-9)
    with pytest.raises(ValueError) as ours:
        _spectral._pacf_ld(x, n // 2)
    with pytest.raises(ValueError) as theirs:
        pacf(x, method="ld", nlags=n // 2)
    assert str(ours.value) == str(theirs.value)


def test_partial_auto_correlation_short_series():
    for lag in (0, 1, 4):
        same(F.partial_auto_correlation(A([5.0]), lag), NAN)
    # Lags the series cannot hold read NaN, or the estimator refuses them.
    x = random_series(6, 4)
    try:
        got = F.partial_auto_correlation(x, 6)
    except ValueError:
        pass
    else:
        same(got, NAN)


def test_aggregates_reduce_the_acf_from_lag_one():
    x = random_series(7, 80)
    n = len(x)
    # Plain acf is the adjusted one scaled by (n - k) / n.
    values = [F.auto_correlation(x, k) * (n - k) / n for k in range(1, 6)]
    for f, reduce in [
        (F.agg_auto_correlation_mean, np.mean),
        (F.agg_auto_correlation_median, np.median),
        (F.agg_auto_correlation_std, np.std),
        (F.agg_auto_correlation_var, np.var),
    ]:
        assert f(x, 5) == pytest.approx(reduce(values), rel=1e-9), f.__name__
    # The default lag is half the length.
    assert F.agg_auto_correlation_mean(x) == pytest.approx(
        np.mean(acf(x, nlags=n // 2, fft=False)[1:]), rel=1e-12
    )


@pytest.mark.parametrize(
    "x, lag, want",
    [
        ([2.0], None, NAN),  # default lag 0: nothing to reduce
        ([2.0], 3, 0.0),  # single value: zeros
        ([3.0, 3.0, 3.0, 3.0], 2, 0.0),  # zero variance: zeros
        ([1.0, 4.0, 2.0, 8.0], 0, NAN),  # lag 0 is dropped
    ],
)
def test_aggregate_edge_cases(x, lag, want):
    for f in (F.agg_auto_correlation_mean, F.agg_auto_correlation_median,
              F.agg_auto_correlation_std, F.agg_auto_correlation_var):
        got = f(A(x), lag)
        if math.isnan(want):
            assert math.isnan(got)
        else:
            assert got == want


def test_aggregates_switch_to_fft_above_the_threshold(monkeypatch):
    seen = []

    def recording_acf(x, fft, nlags):
        seen.append(fft)
        return acf(x, fft=fft, nlags=nlags)

    monkeypatch.setattr(_spectral, "acf", recording_acf)
    # The function's own road (up to the threshold the native kernel answers the same values);
    # above it an int lag takes the FFT road of its own, and any other lag statsmodels' FFT.
    for n in (F.THRESHOLD_TO_USE_FFT, F.THRESHOLD_TO_USE_FFT + 1):
        F.agg_auto_correlation_mean.__wrapped__(random_series(8, n), 3)
        F.agg_auto_correlation_mean.__wrapped__(random_series(8, n), np.int64(3))
    assert seen == [False, False, True]


def test_the_fft_road_gives_statsmodels_fft_values_to_the_last_bit():
    # Above the threshold the aggregates reduce the very values of acf(fft=True): lags
    # around both ends, a strided series (kept as it is), a small spread on a large level,
    # constant series (of zero variance, and of a mean that rounds off the constant).
    rng = np.random.default_rng(12)
    long = rng.normal(size=2 * 10_000).cumsum()
    series = [random_series(9, F.THRESHOLD_TO_USE_FFT + 1), random_series(10, 4096), long[::2],
              rng.normal(size=3001) * 1e-6 + 1e3, np.full(2000, 2.0), np.full(1500, 0.3)]
    reductions = [(F.agg_auto_correlation_mean, np.mean), (F.agg_auto_correlation_median, np.median),
                  (F.agg_auto_correlation_std, np.std), (F.agg_auto_correlation_var, np.var)]
    for x in series:
        n = len(x)
        for lag in (None, 0, 1, 10, n // 2, n - 1, n, n + 3):
            with np.errstate(all="ignore"):
                values = [0.0] * n if np.var(x) == 0 else acf(x, fft=True, nlags=n // 2 if lag is None else lag)[1:]
            values = values[:n // 2 if lag is None else lag]
            for f, reduce in reductions:
                want = reduce(values) if len(values) else np.float64(NAN)
                got = f(x, lag, ignore_nan=False)
                assert type(got) is type(want), (f.__name__, n, lag)
                assert got == want or (np.isnan(got) and np.isnan(want)), (f.__name__, n, lag, got, want)


# ---------------------------------------------------------------------------
# Langevin drift
# ---------------------------------------------------------------------------

def relaxing_series(a=0.7, b=3.0, x0=20.0, n=40):
    """x[t + 1] = a x[t] + b: the change is exactly (a - 1) level + b."""
    x = [x0]
    for _ in range(n - 1):
        x.append(a * x[-1] + b)
    return A(x)


def test_friedrich_recovers_a_linear_drift():
    x = relaxing_series()
    assert F.friedrich_coefficients(x, m=1, coeff=0) == pytest.approx(-0.3, rel=1e-9)
    assert F.friedrich_coefficients(x, m=1, coeff=1) == pytest.approx(3.0, rel=1e-9)
    # The fixed point of the drift is the level the series relaxes to.
    assert F.max_langevin_fixed_point(x, 4, 1) == pytest.approx(10.0, rel=1e-9)
    # Positional order differs: friedrich(x, m, r), langevin(x, r, m).
    q = F.friedrich_coefficients(x, 2, 4, 0)
    assert q == pytest.approx(0.0, abs=1e-9)


@pytest.mark.parametrize("scale", [1e300, 1e150, 1e80])
def test_friedrich_of_levels_whose_powers_overflow_is_nan(scale):
    x = np.random.default_rng(0).normal(size=50) * scale  # used to raise SystemError from the solver
    same(F.friedrich_coefficients(x), NAN)
    same(F.max_langevin_fixed_point(x), NAN)


def test_friedrich_constant_step_and_positions():
    x = np.arange(10.0)
    assert F.friedrich_coefficients(x, coeff=2) == pytest.approx(1.0)
    assert F.friedrich_coefficients(x, coeff=1) == pytest.approx(0.0, abs=1e-9)
    assert F.friedrich_coefficients(x, coeff=0) == pytest.approx(0.0, abs=1e-9)
    same(F.friedrich_coefficients(x, coeff=3), NAN)
    same(F.friedrich_coefficients(x, m=0, coeff=-1), NAN)  # nothing computed


def test_langevin_takes_the_largest_real_part_of_complex_roots(monkeypatch):
    # s^2 + 2 s + 5 has the roots -1 +- 2i.
    monkeypatch.setattr(_spectral, "_estimate_friedrich_coefficients", lambda x, m, r: A([1.0, 2.0, 5.0]))
    assert F.max_langevin_fixed_point(A([1.0, 2.0])) == pytest.approx(-1.0)
    monkeypatch.setattr(_spectral, "_estimate_friedrich_coefficients", lambda x, m, r: A([0.0, 0.0, 5.0]))
    same(F.max_langevin_fixed_point(A([1.0, 2.0])), NAN)  # no roots


@pytest.mark.parametrize("x", [np.ones(8), A([4.0]), A([1.0, 2.0])], ids=["constant", "one", "two"])
def test_drift_of_series_that_cannot_be_binned_is_nan(x):
    same(F.friedrich_coefficients(x), NAN)
    same(F.max_langevin_fixed_point(x), NAN)
    coefficients = F._estimate_friedrich_coefficients(x, 2, 4)
    assert len(coefficients) == 3 and all(math.isnan(v) for v in coefficients)


def test_drift_fit_with_fewer_bins_than_coefficients(recwarn):
    # Two levels in two bins, a quadratic asked for: polyfit's own
    # coefficients, returned without its rank warning.
    x = A([1.0, 4.0, 2.0])
    got = [F.friedrich_coefficients(x, coeff=c) for c in range(3)]
    assert not recwarn.list
    with pytest.warns(np.RankWarning):
        want = np.polyfit(A([1.0, 4.0]), A([3.0, -2.0]), 2)
    np.testing.assert_allclose(got, want, rtol=1e-12)


def test_drift_order_must_be_positive():
    for f in (lambda x: F.friedrich_coefficients(x, m=0), lambda x: F.max_langevin_fixed_point(x, m=0)):
        with pytest.raises(ValueError, match=r"^Order of polynomial need to be positive integer, found 0$"):
            f(np.arange(10.0))


# ---------------------------------------------------------------------------
# Lag products and complexity
# ---------------------------------------------------------------------------

def naive_c3(x, lag):
    n = len(x)
    return np.mean([x[(i + 2 * lag) % n] * x[(i + lag) % n] * x[i] for i in range(min(n, n - 2 * lag))])


def naive_tras(x, lag):
    n = len(x)
    return np.mean(
        [x[(i + 2 * lag) % n] ** 2 * x[(i + lag) % n] - x[(i + lag) % n] * x[i] ** 2 for i in range(min(n, n - 2 * lag))]
    )


def test_lag_products_match_a_naive_loop():
    x = random_series(9, 23)
    for lag in (0, 1, 3, 11, -1, -4):
        assert F.c3(x, lag) == pytest.approx(naive_c3(x, lag), rel=1e-12)
        assert F.time_reversal_asymmetry_statistic(x, lag) == pytest.approx(naive_tras(x, lag), rel=1e-12)


@pytest.mark.parametrize(
    "f, x, lag, want",
    [
        (F.c3, [1, 2, 3, 4], None, 0),
        (F.c3, [1, 2, 3, 4, 5], None, 15.0),
        (F.c3, [1, 2, 3, 4, 5], 1, 30.0),
        (F.c3, [2.0], None, 8.0),
        (F.c3, [1, 2, 3], -1, 6.0),
        (F.c3, [1.0, NAN, 2.0, 3.0], None, 6.0),
        (F.c3, [1, 2, 3, 4, 5], 3, 0),
        (F.c3, [1, 2, 3], 2.0, 0),  # never rotated
        (F.time_reversal_asymmetry_statistic, [2.0], None, 0.0),
        (F.time_reversal_asymmetry_statistic, [1, 2, 3, 4, 5], 1, 116 / 3),
        (F.time_reversal_asymmetry_statistic, [1, 2, 3, 4, 5], 0, 0.0),
        (F.time_reversal_asymmetry_statistic, [1, 2, 3, 4], None, 0),
    ],
)
def test_lag_product_cases(f, x, lag, want):
    same(f(A(x), lag), want)


def test_lag_products_reject_a_float_lag_that_rotates():
    with pytest.raises(TypeError):
        F.c3(A([1.0, 2.0, 3.0, 4.0, 5.0]), 1.0)
    same(F.c3(A([1.0, NAN, 3.0]), 1, ignore_nan=False), NAN)


def test_roll_is_numpy_roll():
    a = A([1, 2, 3, 4])
    for shift in (-5, -1, 0, 1, 3, 4, 9):
        np.testing.assert_array_equal(F._roll(a, shift), np.roll(a, shift))
    np.testing.assert_array_equal(F._roll([1, 2, 3, 4], 1), [4, 1, 2, 3])
    with pytest.raises(ZeroDivisionError):
        F._roll([], 1)


@pytest.mark.parametrize(
    "x, r, want",
    [
        ([1, 2, 3], 0.5, 1),
        ([1, 1, 1, 10], 0.5, 1),
        ([1, 1, 1, 10], 0.25, 0),  # 2.25 < 2.25 fails: strict
        ([4, 4, 4], 0.5, 0),
    ],
)
def test_symmetry_looking(x, r, want):
    same(F.symmetry_looking(A(x), r), want)


def test_cid_ce():
    same(F.cid_ce(A([1, 2, 4])), math.sqrt(5))
    same(F.cid_ce(A([5.0, 5.0, 5.0]), normalize=True), 0.0)
    same(F.cid_ce(A([7.0])), 0.0)
    x = random_series(10, 30)
    z = (x - x.mean()) / x.std()
    assert F.cid_ce(x, True) == pytest.approx(math.sqrt(sum(np.diff(z) ** 2)), rel=1e-12)
    same(F.cid_ce(A([1.0, NAN, 2.0]), ignore_nan=False), NAN)


def test_ar_coefficient_is_constant():
    for args in [(A([]),), ([1, 2, 3],), (A([1.0, 2.0]), 5, 3, False), (None,)]:
        same(F.ar_coefficient(*args), 1.0)


# ---------------------------------------------------------------------------
# Stationarity tests
# ---------------------------------------------------------------------------

ADF = [F.augmented_dickey_fuller_teststat, F.augmented_dickey_fuller_p_value, F.augmented_dickey_fuller_used_lag]


def test_adf_features_read_the_statsmodels_test():
    x = random_series(11, 120)
    reference = adfuller(x)
    assert [f(x) for f in ADF] == [reference[0], reference[1], reference[2]]
    assert type(F.augmented_dickey_fuller_used_lag(x)) is int


@pytest.mark.parametrize(
    "x, ignore_nan",
    [
        (np.full(12, 3.0), True),  # constant
        (A([1.0, 2.0, 1.5]), True),  # too short for the regression
        (np.r_[random_series(12, 10), NAN, random_series(13, 10)], False),  # missing data kept
    ],
    ids=["constant", "short", "missing"],
)
def test_adf_features_give_nan_where_the_test_fails(x, ignore_nan):
    for f in ADF:
        same(f(x, ignore_nan=ignore_nan), NAN)


def test_adf_other_errors_propagate(monkeypatch):
    def broken(x):
        raise RuntimeError("boom")

    monkeypatch.setattr(_spectral, "adfuller", broken)
    with pytest.raises(RuntimeError, match="boom"):
        F.augmented_dickey_fuller_p_value(random_series(14, 30))


# ---------------------------------------------------------------------------
# Energy, mass, duplicates
# ---------------------------------------------------------------------------

@pytest.mark.parametrize(
    "x, q, want",
    [
        ([1, 1, 1, 1], 0.5, 0.5),
        ([1, 2, 3, 4], 0.5, 0.75),
        ([3, -1, 0, 0], 0.75, 0.25),
        ([0, 0, 0], 0.5, NAN),
        ([1, 2, 3, 4], 1.5, 0.25),  # never reached: 1/n
        ([1, 2, 3, 4], 0.0, 0.25),
        ([1.0, NAN, 2.0], 0.5, 1 / 3),  # kept NaN: never reached
    ],
)
def test_index_mass_quantile(x, q, want):
    same(F.index_mass_quantile(A(x), q, ignore_nan=False), want)


def test_index_mass_quantile_total_is_the_running_sum():
    # Values whose pairwise and sequential sums differ in the last bit.
    x = np.full(1000, 0.1)
    x[::7] = 1e-3
    total = 0.0
    for v in x:
        total += v
    cumulative = np.cumsum(x) / total
    assert F.index_mass_quantile(x, 0.5) == (np.argmax(cumulative >= 0.5) + 1) / len(x)


@pytest.mark.parametrize(
    "x, segments, focus, want",
    [
        ([1, 2, 3, 4], 2, 1, 25 / 30),
        (list(range(1, 21)), 10, 1, (9 + 16) / sum(i * i for i in range(1, 21))),
        ([1.0, 2.0, 3.0], 10, 1, 4 / 14),
        ([1.0, 2.0, 3.0], 10, 5, 0.0),  # an empty chunk
        ([1.0, 2.0, 3.0], 10, -1, 0.0),
        ([1, 2, 3, 4], 2, 2, NAN),
        ([1, 2, 3, 4], 2, 3, NAN),
        ([1, 2, 3, 4], 0, -1, NAN),
        ([0.0, 0.0, 0.0, 0.0], 2, 1, NAN),
    ],
)
def test_energy_ratio_by_chunks(x, segments, focus, want):
    same(F.energy_ratio_by_chunks(A(x), segments, focus), want)


def test_energy_ratio_by_chunks_bad_focus():
    with pytest.raises(IndexError):
        F.energy_ratio_by_chunks(A([1.0, 2.0, 3.0]), 2, -3)
    with pytest.raises(TypeError):
        F.energy_ratio_by_chunks(A([1.0, 2.0, 3.0]), 2, 0.5)


@pytest.mark.parametrize(
    "f, x, want",
    [
        (F.has_duplicate, [1, 2, 3], 0),
        (F.has_duplicate, [1, 2, 2], 1),
        (F.has_duplicate_min, [1, 1, 2], 1),
        (F.has_duplicate_min, [1, 2, 2], 0),
        (F.has_duplicate_max, [1, 2, 2], 1),
        (F.has_duplicate_max, [1, 1, 2], 0),
        (F.variance_larger_than_standard_deviation, [0, 2], 0),
        (F.variance_larger_than_standard_deviation, [0, 3], 1),
        (F.variance_larger_than_standard_deviation, [0.1, 0.3], 0),
    ],
)
def test_yes_no_features(f, x, want):
    same(f(A(x)), want)
    same(f(A(x + [NAN])), want)  # missing values dropped first
