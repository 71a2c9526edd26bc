"""Dynamics, spectral and entropy features of the feature-function module:
autocorrelation, Langevin drift, lag products and complexity, stationarity
tests, energy and duplicates, spectral moments and entropies.

Every feature follows the input template of the module (see ``_frame``): the
series is checked and converted, its missing values are dropped when
``ignore_nan`` is true, and an empty series gives the feature's empty value
(NaN for measures, the integer 0 for yes/no tests and lag products).
Floating-point warnings of 0/0 and log(0) are silenced locally; those cases
give NaN or an infinity, never an exception.
"""

import operator

import numpy as np
import pandas as pd
from scipy.fftpack import next_fast_len

from ._frame import (  # noqa: F401
    native_path,
    LinAlgError,
    defined_names,
    THRESHOLD_TO_USE_FFT,
    prepare_input,
)
from ._frame import public_module as _public_module

# The statsmodels names are optional: a name whose import failed stays unbound
# here as well, so a feature that needs it fails with NameError when called.
try:
    from ._frame import stattools
except ImportError:  # pragma: no cover - statsmodels is installed here
    pass
try:
    from ._frame import acf, adfuller, pacf
except ImportError:  # pragma: no cover
    pass
try:
    from ._frame import MissingDataError
except ImportError:  # pragma: no cover
    pass



def _native_features():
    from divevi_ro_zera._native import features

    return features


# ---------------------------------------------------------------------------
# Duplicates and variance
# ---------------------------------------------------------------------------

@native_path(int)
def variance_larger_than_standard_deviation(x, ignore_nan=True):
    """
    Is the variance of the series larger than its standard deviation? This
    holds exactly when the (population) variance exceeds 1.

    Parameters:
        x (numpy array or pandas Series, required): array of numbers.
        ignore_nan (bool, optional): drop missing values first. Default True.

    Return:
        int: 1 or 0 (0 for an empty series).
    """
    x = prepare_input(x, ignore_nan)
    if len(x) < 1:
        return 0
    y = np.var(x)
    return int(y > np.sqrt(y))


@native_path(int)
def has_duplicate_max(x, ignore_nan=True):
    """
    Does the maximum of the series occur more than once?

    Parameters:
        x (numpy array or pandas Series, required): array of numbers.
        ignore_nan (bool, optional): drop missing values first. Default True.

    Return:
        int: 1 or 0 (0 for an empty series).
    """
    x = prepare_input(x, ignore_nan)
    if len(x) < 1:
        return 0
    return int(np.sum(x == np.max(x)) >= 2)


@native_path(int)
def has_duplicate_min(x, ignore_nan=True):
    """
    Does the minimum of the series occur more than once?

    Parameters:
        x (numpy array or pandas Series, required): array of numbers.
        ignore_nan (bool, optional): drop missing values first. Default True.

    Return:
        int: 1 or 0 (0 for an empty series).
    """
    x = prepare_input(x, ignore_nan)
    if len(x) < 1:
        return 0
    return int(np.sum(x == np.min(x)) >= 2)


@native_path(int)
def has_duplicate(x, ignore_nan=True):
    """
    Does any value occur more than once in the series?

    Parameters:
        x (numpy array or pandas Series, required): array of numbers.
        ignore_nan (bool, optional): drop missing values first. Default True.

    Return:
        int: 1 or 0 (0 for an empty series).
    """
    x = prepare_input(x, ignore_nan)
    if len(x) < 1:
        return 0
    return int(x.size != np.unique(x).size)


# ---------------------------------------------------------------------------
# Entropies
# ---------------------------------------------------------------------------

@native_path(np.float64)
def approximate_entropy(x, m=1, r=0.2, ignore_nan=True):
    """
    Approximate entropy of the series: for runs (templates) of m and of m + 1
    consecutive values, the average log-frequency with which each run lies
    within Chebyshev distance r of every run of the same length (itself
    included); returns the absolute difference of the two averages.

    Parameters:
        x (numpy array or pandas Series, required): array of numbers.
        m (int, optional): template length. Default 1.
        r (float, optional): absolute tolerance, in the units of the series
            (not scaled by its spread). Default 0.2.
        ignore_nan (bool, optional): drop missing values first. Default True.

    Return:
        float: the approximate entropy; NaN for an empty series.

    Raises:
        ZeroDivisionError: the series has m or m - 1 values (one template
            length leaves no templates and a zero normaliser).
        ValueError: m is 0 or negative.
        TypeError: m is not an integer.
    """
    x = prepare_input(x, ignore_nan)
    n = len(x)
    if n < 1:
        return np.nan
    m = operator.index(m)
    values = np.ascontiguousarray(x, dtype=np.float64)
    return np.float64(_native_features().approximate_entropy(values, m, float(r)))


def svd_entropy(x, order=3, delay=1, normalize=False, ignore_nan=True):
    """
    Singular value decomposition entropy: the Shannon entropy, in bits, of
    the normalised singular values of the delay embedding of the series.

    Parameters:
        x (numpy array or pandas Series, required): array of numbers.
        order (int, optional): embedding dimension. Default 3.
        delay (int, optional): time delay. Default 1.
        normalize (bool, optional): divide by log2(order), giving a value
            between 0 and 1. Default False.
        ignore_nan (bool, optional): drop missing values first. Default True.

    Return:
        float: the entropy; NaN for an empty series.
    """
    x = prepare_input(x, ignore_nan)
    if len(x) < 1:
        return np.nan
    mat = _public_module()._time_delay_embed(x, order=order, delay=delay)
    w = np.linalg.svd(mat, compute_uv=False)
    with np.errstate(all="ignore"):
        w /= sum(w)
        svd_e = -np.multiply(w, np.log2(w)).sum()
        if normalize:
            svd_e /= np.log2(order)
    return svd_e


# ---------------------------------------------------------------------------
# Autocorrelation
# ---------------------------------------------------------------------------

@native_path(np.float64)
def auto_correlation(x, lag=None, ignore_nan=True):
    """
    Autocorrelation of the series at one lag:
    sum((x[t] - mean) * (x[t + lag] - mean)) / ((n - lag) * variance), with
    the mean and the (population) variance of the whole series.

    Parameters:
        x (numpy array or pandas Series, required): array of numbers.
        lag (int, optional): the lag, in positions. Default None: half the
            length of the series, rounded down.
        ignore_nan (bool, optional): drop missing values first. Default True.

    Return:
        float: the autocorrelation; NaN for an empty series, a lag beyond
        the series, or a series of (near) zero variance.
    """
    x = prepare_input(x, ignore_nan)
    if len(x) < 1:
        return np.nan
    n = len(x)
    if lag is None:
        lag = int(n / 2)
    if n < lag:
        return np.nan
    y1 = x[: (n - lag)]
    y2 = x[lag:n]
    with np.errstate(all="ignore"):
        x_mean = np.mean(x)
        sum_product = np.sum((y1 - x_mean) * (y2 - x_mean))
        v = np.var(x)
        if np.isclose(v, 0):
            return np.nan
        return sum_product / ((n - lag) * v)


def auto_covariance(x, ignore_nan=True):
    """
    Autocovariance of the series at every lag, as statsmodels' ``acovf``
    computes it.

    Parameters:
        x (numpy array or pandas Series, required): array of numbers.
        ignore_nan (bool, optional): drop missing values first. Default True.

    Return:
        numpy array: the autocovariances from lag 0; NaN for an empty series.
    """
    x = prepare_input(x, ignore_nan)
    if len(x) < 1:
        return np.nan
    return stattools.acovf(x)


def _pacf_ld(x, nlags):
    """statsmodels' ``pacf`` with the Levinson-Durbin method, computed natively
    on the autocovariances of the lags asked for only (statsmodels correlates
    every lag); it refuses the same lags with the same error. The partial
    autocorrelation at lag 0 is 1 by definition; some statsmodels versions
    fail on a request for lag 0 alone, so that one is answered here."""
    if nlags == 0:
        _ = pacf  # still requires statsmodels, as every other lag does
        return np.array([1.0])
    _ = pacf
    n = len(x)
    if nlags >= n // 2:
        raise ValueError(
            "Can only compute partial correlations for lags up to 50% of the "
            f"sample size. The requested nlags {nlags} must be < {n // 2}.")
    return _native_features().partial_autocorrelation(np.asarray(x, dtype=np.float64), int(nlags))


def partial_auto_correlation(x, lag=None, ignore_nan=True):
    """
    Partial autocorrelation of the series at one lag (Levinson-Durbin
    recursion of statsmodels' ``pacf``). Lags beyond the length of the
    series give NaN.

    Parameters:
        x (numpy array or pandas Series, required): array of numbers.
        lag (int, optional): the lag. Default None: the largest lag that
            statsmodels computes for the series, one below half its length
            (n // 2 - 1, and 0 for fewer than four values).
        ignore_nan (bool, optional): drop missing values first. Default True.

    Return:
        float: the partial autocorrelation; NaN for an empty series or a
        single value.
    """
    x = prepare_input(x, ignore_nan)
    if len(x) < 1:
        return np.nan
    n = len(x)
    if lag is None:
        lag = max(n // 2 - 1, 0)
    max_demanded_lag = lag
    if n <= 1:
        pacf_coeffs = [np.nan] * (max_demanded_lag + 1)
    else:
        if n <= max_demanded_lag:
            max_lag = n - 1
        else:
            max_lag = max_demanded_lag
        pacf_coeffs = list(_pacf_ld(x, max_lag))
        pacf_coeffs = pacf_coeffs + [np.nan] * max(0, (max_demanded_lag - max_lag))
    return pacf_coeffs[lag]


def _aggregated_autocorrelations(x, lag, ignore_nan):
    """The autocorrelations at lags 1 to ``lag`` that the aggregates reduce,
    or None for an empty series."""
    x = prepare_input(x, ignore_nan)
    if len(x) < 1:
        return None
    n = len(x)
    if lag is None:
        lag = int(n / 2)
    if n > THRESHOLD_TO_USE_FFT and type(lag) is int and lag >= 0:
        with np.errstate(all="ignore"):
            a = _fft_autocorrelations(x, lag)
        return ([0] * n if a is None else a)[:lag]
    var = np.var(x)
    if var == 0 or n == 1:
        a = [0] * len(x)
    else:
        with np.errstate(all="ignore"):
            a = acf(x, fft=(n > THRESHOLD_TO_USE_FFT), nlags=lag)[1:]
    return a[:lag]


def _fft_autocorrelations(x, lag):
    """Autocorrelations of the series ``x`` (at least two values) at lags 1 to
    ``lag`` (at most its length minus one) through the FFT, or None when the
    variance of the series is zero.

    These are the very numpy operations of ``np.var(x)`` and of statsmodels'
    ``acf(x, fft=True, nlags=lag)[1:]`` on the same arrays, so the values agree
    to the last bit; what is left out is the argument checking, the second
    centring of the series and the division of the lags that are not returned
    (each lag is divided on its own)."""
    nobs = len(x)
    centred = x - x.mean()
    # np.var: the sum of the squared deviations from the same mean, over n.
    if np.add.reduce(centred * centred) / nobs == 0:
        return None
    spectrum = np.fft.fft(centred, n=next_fast_len(2 * nobs + 1))
    kept = min(lag, nobs - 1) + 1
    # A new product array (the array library's in-place complex product rounds
    # differently), then the complex quotient by an array of the real length,
    # as the full covariance sequence is divided there.
    covariances = np.fft.ifft(spectrum * np.conjugate(spectrum))[:kept] / np.full(kept, float(nobs))
    covariances = covariances.real
    return (covariances / covariances[0])[1:]


def _aggregate(values, reduction):
    # An empty selection reduces to NaN, as the numpy reduction of an empty
    # array does, without its warning.
    if len(values) == 0:
        return np.float64(np.nan)
    return reduction(values)


@native_path(np.float64)
def agg_auto_correlation_var(x, lag=None, ignore_nan=True):
    """
    Variance of the autocorrelations of the series at lags 1 to ``lag``.

    Parameters:
        x (numpy array or pandas Series, required): array of numbers.
        lag (int, optional): the largest lag. Default None: half the length
            of the series, rounded down.
        ignore_nan (bool, optional): drop missing values first. Default True.

    Return:
        float: the variance; NaN for an empty series or a lag of 0; 0.0 for
        a series of zero variance.
    """
    a = _aggregated_autocorrelations(x, lag, ignore_nan)
    if a is None:
        return np.nan
    return _aggregate(a, np.var)


@native_path(np.float64)
def agg_auto_correlation_median(x, lag=None, ignore_nan=True):
    """
    Median of the autocorrelations of the series at lags 1 to ``lag``.

    Parameters:
        x (numpy array or pandas Series, required): array of numbers.
        lag (int, optional): the largest lag. Default None: half the length
            of the series, rounded down.
        ignore_nan (bool, optional): drop missing values first. Default True.

    Return:
        float: the median; NaN for an empty series or a lag of 0; 0.0 for a
        series of zero variance.
    """
    a = _aggregated_autocorrelations(x, lag, ignore_nan)
    if a is None:
        return np.nan
    return _aggregate(a, np.median)


@native_path(np.float64)
def agg_auto_correlation_mean(x, lag=None, ignore_nan=True):
    """
    Mean of the autocorrelations of the series at lags 1 to ``lag``.

    Parameters:
        x (numpy array or pandas Series, required): array of numbers.
        lag (int, optional): the largest lag. Default None: half the length
            of the series, rounded down.
        ignore_nan (bool, optional): drop missing values first. Default True.

    Return:
        float: the mean; NaN for an empty series or a lag of 0; 0.0 for a
        series of zero variance.
    """
    a = _aggregated_autocorrelations(x, lag, ignore_nan)
    if a is None:
        return np.nan
    return _aggregate(a, np.mean)


@native_path(np.float64)
def agg_auto_correlation_std(x, lag=None, ignore_nan=True):
    """
    Standard deviation of the autocorrelations of the series at lags 1 to
    ``lag``.

    Parameters:
        x (numpy array or pandas Series, required): array of numbers.
        lag (int, optional): the largest lag. Default None: half the length
            of the series, rounded down.
        ignore_nan (bool, optional): drop missing values first. Default True.

    Return:
        float: the standard deviation; NaN for an empty series or a lag of
        0; 0.0 for a series of zero variance.
    """
    a = _aggregated_autocorrelations(x, lag, ignore_nan)
    if a is None:
        return np.nan
    return _aggregate(a, np.std)


# ---------------------------------------------------------------------------
# Lag products and complexity
# ---------------------------------------------------------------------------

@native_path(np.float64)
def time_reversal_asymmetry_statistic(x, lag=None, ignore_nan=True):
    """
    Time-reversal asymmetry statistic: the mean of
    x[t + 2 lag]^2 * x[t + lag] - x[t + lag] * x[t]^2.

    Parameters:
        x (numpy array or pandas Series, required): array of numbers.
        lag (int, optional): the lag. Default None: half the length of the
            series, rounded down.
        ignore_nan (bool, optional): drop missing values first. Default True.

    Return:
        float, or the integer 0 for an empty series or when 2 * lag is not
        below the length of the series.
    """
    x = prepare_input(x, ignore_nan)
    n = len(x)
    if n < 1:
        return 0
    if lag is None:
        lag = int(n / 2)
    if 2 * lag >= n:
        return 0
    one_lag = _roll(x, -lag)
    two_lag = _roll(x, 2 * -lag)
    return np.mean((two_lag * two_lag * one_lag - one_lag * x * x)[0:(n - 2 * lag)])


def _roll(a, shift):
    """
    Rotates a sequence to the right by ``shift`` places (to the left for a
    negative shift), as numpy's ``roll`` does for one dimension.

    Parameters:
        a (sequence, required): the values.
        shift (int, required): number of places.

    Return:
        numpy array of the same length.
    """
    idx = shift % len(a)
    return np.concatenate([a[-idx:], a[:-idx]])


@native_path(np.float64)
def c3(x, lag=None, ignore_nan=True):
    """
    Third-order lag product: the mean of x[t + 2 lag] * x[t + lag] * x[t].

    Parameters:
        x (numpy array or pandas Series, required): array of numbers.
        lag (int, optional): the lag. Default None: half the length of the
            series, rounded down.
        ignore_nan (bool, optional): drop missing values first. Default True.

    Return:
        float, or the integer 0 for an empty series or when 2 * lag is not
        below the length of the series.
    """
    x = prepare_input(x, ignore_nan)
    n = len(x)
    if n < 1:
        return 0
    if lag is None:
        lag = int(n / 2)
    if 2 * lag >= n:
        return 0
    return np.mean((_roll(x, 2 * -lag) * _roll(x, -lag) * x)[0:(n - 2 * lag)])


@native_path(np.float64)
def cid_ce(x, normalize=False, ignore_nan=True):
    """
    Complexity estimate: the Euclidean length of the vector of successive
    differences of the series (of its z-scores when ``normalize`` is true).

    Parameters:
        x (numpy array or pandas Series, required): array of numbers.
        normalize (bool, optional): z-score the series first. Default False.
        ignore_nan (bool, optional): drop missing values first. Default True.

    Return:
        float: the estimate; NaN for an empty series; 0.0 for a normalised
        constant series.
    """
    x = prepare_input(x, ignore_nan)
    if len(x) < 1:
        return np.nan
    if normalize:
        s = np.std(x)
        if s != 0:
            x = (x - np.mean(x)) / s
        else:
            return 0.0
    x = np.diff(x)
    return np.sqrt(np.dot(x, x))


def ar_coefficient(x, coeff=1, k=None, ignore_nan=True):
    """
    Autoregressive coefficient feature. It yields the constant 1.0 whatever
    the series and the parameters.

    Parameters:
        x (numpy array or pandas Series, required): array of numbers (not read).
        coeff (int, optional): accepted and ignored. Default 1.
        k (int, optional): accepted and ignored. Default None.
        ignore_nan (bool, optional): accepted and ignored. Default True.

    Return:
        float: 1.0.
    """
    return 1.0


@native_path(int)
def symmetry_looking(x, r=0.5, ignore_nan=True):
    """
    Does the series look symmetric: is |mean - median| strictly below
    r * (max - min)?

    Parameters:
        x (numpy array or pandas Series, required): array of numbers.
        r (float, optional): share of the range. Default 0.5.
        ignore_nan (bool, optional): drop missing values first. Default True.

    Return:
        int: 1 or 0 (0 for an empty series).
    """
    x = prepare_input(x, ignore_nan)
    if len(x) < 1:
        return 0
    mean_median_difference = np.abs(np.mean(x) - np.median(x))
    max_min_difference = np.max(x) - np.min(x)
    return int(mean_median_difference < r * max_min_difference)


# ---------------------------------------------------------------------------
# Energy and mass
# ---------------------------------------------------------------------------

@native_path(np.float64)
def energy_ratio_by_chunks(x, num_segments=10, segment_focus=1, ignore_nan=True):
    """
    Share of the energy (sum of squares) of the series that lies in one of
    ``num_segments`` consecutive chunks (numpy ``array_split``).

    Parameters:
        x (numpy array or pandas Series, required): array of numbers.
        num_segments (int, optional): number of chunks. Default 10.
        segment_focus (int, optional): index of the chunk. Default 1.
        ignore_nan (bool, optional): drop missing values first. Default True.

    Return:
        float in [0, 1]; NaN for an empty series, a chunk index not below
        the number of chunks, no chunks, or a series of zero energy.
    """
    x = prepare_input(x, ignore_nan)
    if len(x) < 1:
        return np.nan
    full_series_energy = np.sum(x ** 2)
    if not segment_focus < num_segments:
        return np.nan
    if num_segments <= 0:
        return np.nan
    chunk = np.array_split(x, num_segments)[segment_focus]
    with np.errstate(all="ignore"):
        return np.sum(chunk ** 2.0) / full_series_energy


@native_path(np.float64)
def index_mass_quantile(x, q=0.5, ignore_nan=True):
    """
    Relative index at which the cumulative absolute mass of the series first
    reaches the share ``q`` of its total: (1-based position) / length.

    Parameters:
        x (numpy array or pandas Series, required): array of numbers.
        q (float, optional): share of the mass. Default 0.5.
        ignore_nan (bool, optional): drop missing values first. Default True.

    Return:
        float in (0, 1]; NaN for an empty or all-zero series; 1/n when no
        position reaches ``q``.
    """
    x = prepare_input(x, ignore_nan)
    if len(x) < 1:
        return np.nan
    abs_x = np.abs(x)
    # A running sum, element after element: its last entry is the total.
    cumulative = np.cumsum(abs_x)
    s = cumulative[-1]
    if s == 0:
        return np.nan
    with np.errstate(all="ignore"):
        mass_centralized = cumulative / s
        return (np.argmax(mass_centralized >= q) + 1) / len(x)


# ---------------------------------------------------------------------------
# Langevin drift
# ---------------------------------------------------------------------------

def friedrich_coefficients(x, m=2, r=4, coeff=1, ignore_nan=True):
    """
    One coefficient of the polynomial of order ``m`` fitted to the mean
    one-step change of the series as a function of its level, over ``r``
    quantile bins of the level (highest power first: with m 2, coeff 0 is the
    quadratic, 1 the linear and 2 the constant coefficient).

    Parameters:
        x (numpy array or pandas Series, required): array of numbers.
        m (int, optional): order of the polynomial. Default 2.
        r (int, optional): number of quantile bins. Default 4.
        coeff (int, optional): position of the coefficient. Default 1.
        ignore_nan (bool, optional): drop missing values first. Default True.

    Return:
        float: the coefficient; NaN for an empty series, a position outside
        0..m, or a series that cannot be binned or fitted.

    Raises:
        ValueError: m is not positive.
    """
    x = prepare_input(x, ignore_nan)
    if len(x) < 1 or coeff < 0:
        return np.nan
    try:
        return _estimate_friedrich_coefficients(x, m, r)[coeff]
    except IndexError:
        return np.nan


def _estimate_friedrich_coefficients(x, m, r):
    """
    Fits the drift polynomial: bins the levels x[t] (all but the last value)
    into ``r`` quantile bins, averages level and change x[t + 1] - x[t] per
    bin, and fits a polynomial of order ``m`` to the bin means.

    Parameters:
        x (numpy array, required): the prepared series.
        m (int, required): order of the polynomial.
        r (int, required): number of quantile bins.

    Return:
        numpy array of m + 1 coefficients, highest power first, or a list of
        m + 1 NaN when the series cannot be binned or fitted.
    """
    if m <= 0:
        raise ValueError("Order of polynomial need to be positive integer, found {}".format(m))
    df = pd.DataFrame({"signal": x[:-1], "delta": np.diff(x)})
    try:
        df["quantiles"] = pd.qcut(df.signal, r)
    except (ValueError, IndexError):
        # No distinct bin edges (a constant level), or no level at all (a
        # single value, which some pandas versions refuse with IndexError).
        return [np.nan] * (m + 1)
    quantiles = df.groupby("quantiles", observed=False)
    result = pd.DataFrame({"x_mean": quantiles.signal.mean(), "y_mean": quantiles.delta.mean()})
    result.dropna(inplace=True)
    # Levels so large that the squares of their powers overflow leave no finite system to solve
    # (and numpy's solver fails on one without saying so clearly): like other degenerate levels, NaN.
    with np.errstate(all="ignore"):
        finite = np.all(np.isfinite(np.square(np.vander(result.x_mean.to_numpy(dtype=float), m + 1)))) and np.all(
            np.isfinite(result.y_mean.to_numpy(dtype=float)))
    if not finite:
        return [np.nan] * (m + 1)
    try:
        # The full report gives the same coefficients; asking for it keeps
        # numpy from warning about a rank-deficient fit (fewer bins than
        # coefficients), whose minimum-norm coefficients are returned as is.
        return np.polyfit(result.x_mean, result.y_mean, deg=m, full=True)[0]
    except (LinAlgError, ValueError):
        return [np.nan] * (m + 1)


def max_langevin_fixed_point(x, r=4, m=2, ignore_nan=True):
    """
    Largest fixed point of the drift polynomial (see
    ``friedrich_coefficients``): the largest real part of its roots.

    Parameters:
        x (numpy array or pandas Series, required): array of numbers.
        r (int, optional): number of quantile bins. Default 4.
        m (int, optional): order of the polynomial. Default 2.
        ignore_nan (bool, optional): drop missing values first. Default True.

    Return:
        float: the fixed point; NaN for an empty series, a series that
        cannot be binned or fitted, or a polynomial without roots.

    Raises:
        ValueError: m is not positive.
    """
    x = prepare_input(x, ignore_nan)
    if len(x) < 1:
        return np.nan
    coeff = _estimate_friedrich_coefficients(x, m, r)
    try:
        return np.max(np.real(np.roots(coeff)))
    except (LinAlgError, ValueError):
        return np.nan


# ---------------------------------------------------------------------------
# Stationarity tests
# ---------------------------------------------------------------------------

def _adf(x):
    """The augmented Dickey-Fuller test of a prepared series with the test's
    own defaults. A constant series is refused with ValueError, as recent
    statsmodels versions do; older ones return NaN statistics for it."""
    test = adfuller
    if np.max(x) == np.min(x):
        raise ValueError("Invalid input, x is constant")
    with np.errstate(all="ignore"):
        return test(x)


def augmented_dickey_fuller_teststat(x, ignore_nan=True):
    """
    Test statistic of the augmented Dickey-Fuller unit-root test of the
    series (statsmodels' ``adfuller`` with its defaults).

    Parameters:
        x (numpy array or pandas Series, required): array of numbers.
        ignore_nan (bool, optional): drop missing values first. Default True.

    Return:
        float: the statistic; NaN for an empty or constant series or one the
        test cannot handle.
    """
    x = prepare_input(x, ignore_nan)
    if len(x) < 1:
        return np.nan
    res = np.nan
    try:
        res = _adf(x)
        return res[0]
    except (LinAlgError, ValueError, MissingDataError):
        return res


def augmented_dickey_fuller_p_value(x, ignore_nan=True):
    """
    p-value of the augmented Dickey-Fuller unit-root test of the series
    (statsmodels' ``adfuller`` with its defaults).

    Parameters:
        x (numpy array or pandas Series, required): array of numbers.
        ignore_nan (bool, optional): drop missing values first. Default True.

    Return:
        float: the p-value; NaN for an empty or constant series or one the
        test cannot handle.
    """
    x = prepare_input(x, ignore_nan)
    if len(x) < 1:
        return np.nan
    res = np.nan
    try:
        res = _adf(x)
        return res[1]
    except (LinAlgError, ValueError, MissingDataError):
        return res


def augmented_dickey_fuller_used_lag(x, ignore_nan=True):
    """
    Number of lags used by the augmented Dickey-Fuller unit-root test of the
    series (statsmodels' ``adfuller`` with its defaults).

    Parameters:
        x (numpy array or pandas Series, required): array of numbers.
        ignore_nan (bool, optional): drop missing values first. Default True.

    Return:
        int: the number of lags; NaN for an empty or constant series or one
        the test cannot handle.
    """
    x = prepare_input(x, ignore_nan)
    if len(x) < 1:
        return np.nan
    res = np.nan
    try:
        res = _adf(x)
        return res[2]
    except (LinAlgError, ValueError, MissingDataError):
        return res


# ---------------------------------------------------------------------------
# Spectral moments
# ---------------------------------------------------------------------------

_INT64_MAX = np.iinfo(np.int64).max


def _index_powers(size, power):
    """The bin indices 0 .. size - 1 raised to ``power``: 64-bit integers
    while the largest power fits, 64-bit floats beyond."""
    k = np.arange(size, dtype=np.int64)
    if size > 1 and (size - 1) ** power > _INT64_MAX:
        return k.astype(np.float64) ** power
    return k ** power


def _fft_aggregated(x, type):
    " "
    # Aggregate of the one-sided magnitude spectrum |rfft(x)|, seen as a
    # distribution over the bin indices weighted by magnitude. ``type`` is
    # "centroid", "variance", "skew" or "kurtosis" (any other raises KeyError);
    # the skew and kurtosis are NaN when the spectral variance is below 0.5.

    def _get_moment(y, moment):
        return y.dot(_index_powers(len(y), moment)) / y.sum()

    def _get_centroid(y):
        return _get_moment(y, 1)

    def _get_variance(y):
        return _get_moment(y, 2) - _get_centroid(y) ** 2

    def _get_skew(y):
        centroid = _get_centroid(y)
        variance = _get_moment(y, 2) - centroid ** 2
        if variance < 0.5:
            return np.nan
        return (_get_moment(y, 3) - 3 * centroid * variance - centroid ** 3) / variance ** (1.5)

    def _get_kurtosis(y):
        centroid = _get_centroid(y)
        moment_2 = _get_moment(y, 2)
        variance = moment_2 - centroid ** 2
        if variance < 0.5:
            return np.nan
        return (
            _get_moment(y, 4)
            - 4 * centroid * _get_moment(y, 3)
            + 6 * moment_2 * centroid ** 2
            - 3 * centroid ** 4
        ) / variance ** 2

    calculation = dict(
        centroid=_get_centroid,
        variance=_get_variance,
        skew=_get_skew,
        kurtosis=_get_kurtosis,
    )
    fft_abs = np.abs(np.fft.rfft(x))
    aggregate = calculation[type]
    with np.errstate(all="ignore"):
        return aggregate(fft_abs)


def fft_aggregated_centroid(x, ignore_nan=True):
    """
    Centroid of the magnitude spectrum of the series: the magnitude-weighted
    mean frequency-bin index.

    Parameters:
        x (numpy array or pandas Series, required): array of numbers.
        ignore_nan (bool, optional): drop missing values first. Default True.

    Return:
        float: the centroid; NaN for an empty or all-zero series.
    """
    x = prepare_input(x, ignore_nan)
    if len(x) < 1:
        return np.nan
    return _fft_aggregated(x, "centroid")


def fft_aggregated_variance(x, ignore_nan=True):
    """
    Variance of the frequency-bin index under the magnitude spectrum of the
    series.

    Parameters:
        x (numpy array or pandas Series, required): array of numbers.
        ignore_nan (bool, optional): drop missing values first. Default True.

    Return:
        float: the variance; NaN for an empty or all-zero series.
    """
    x = prepare_input(x, ignore_nan)
    if len(x) < 1:
        return np.nan
    return _fft_aggregated(x, "variance")


def fft_aggregated_skew(x, ignore_nan=True):
    """
    Skew of the frequency-bin index under the magnitude spectrum of the
    series.

    Parameters:
        x (numpy array or pandas Series, required): array of numbers.
        ignore_nan (bool, optional): drop missing values first. Default True.

    Return:
        float: the skew; NaN for an empty or all-zero series or a spectral
        variance below 0.5.
    """
    x = prepare_input(x, ignore_nan)
    if len(x) < 1:
        return np.nan
    return _fft_aggregated(x, "skew")


def fft_aggregated_kurtosis(x, ignore_nan=True):
    """
    Kurtosis of the frequency-bin index under the magnitude spectrum of the
    series.

    Parameters:
        x (numpy array or pandas Series, required): array of numbers.
        ignore_nan (bool, optional): drop missing values first. Default True.

    Return:
        float: the kurtosis; NaN for an empty or all-zero series or a
        spectral variance below 0.5.
    """
    x = prepare_input(x, ignore_nan)
    if len(x) < 1:
        return np.nan
    return _fft_aggregated(x, "kurtosis")


__all__ = defined_names(globals())
