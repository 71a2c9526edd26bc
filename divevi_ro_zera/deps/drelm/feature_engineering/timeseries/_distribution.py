"""Distribution, shape and crossing features of the feature-function module.

The functions are re-exported by the public module ``functions``. Where one
feature calls another function of that module (``quantile``, ``_tmp_acf``, ...),
it looks the callee up on the public module at each call, so rebinding the
name there changes what the caller uses.
"""

import functools
import math

from ._frame import anderson, defined_names, moment, native_path, norm, np, pd, prepare_input, trim_mean, uniform
from ._frame import public_module as _public



#: Floating-point trouble (division by zero, invalid operations) gives
#: infinity or NaN silently inside the features; the setting is thread-local.
_quiet = functools.partial(np.errstate, all="ignore")

_NAN = np.float64(np.nan)


def _mean(a):
    """numpy's mean, NaN (a numpy float64) for an empty array without the empty-slice warning."""
    return np.mean(a) if len(a) else _NAN


def _median(a):
    """numpy's median, NaN (a numpy float64) for an empty array without the empty-slice warning."""
    return np.median(a) if len(a) else _NAN


# --------------------------------------------------------------------------
# FFT coefficients and autocorrelation length
# --------------------------------------------------------------------------


def fft_coefficient_real(x, ignore_nan=True):
    """
    Real parts of the one-sided discrete Fourier transform (len(x) // 2 + 1 values).

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        numpy array of len(x) // 2 + 1 floats.
    """
    x = prepare_input(x, ignore_nan)
    if len(x) < 1:
        return float(np.nan)
    fft = np.fft.rfft(x)
    return fft.real


def fft_coefficient_abs(x, ignore_nan=True):
    """
    Magnitudes of the one-sided discrete Fourier transform (len(x) // 2 + 1 values).

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        numpy array of len(x) // 2 + 1 floats.
    """
    x = prepare_input(x, ignore_nan)
    if len(x) < 1:
        return float(np.nan)
    fft = np.fft.rfft(x)
    return np.abs(fft)


def _tmp_acf(x, nlags):
    """
    Autocorrelation of ``x`` at lag ``nlags``, normalised by the number of pairs.

    The lag must lie between 0 and the length of the series (ValueError
    otherwise); a zero variance or a lag equal to the length gives NaN.

    Parameters:
        x (numpy array, required): array of numbers.
        nlags (int, required): lag, between 0 and the length of the series.

    Return:
        float.
    """
    with _quiet():
        n = len(x)
        if not 0 <= nlags <= n:
            raise ValueError(f"nlags must lie between 0 and the length of the series ({n}), got {nlags}")
        y1 = x[: n - nlags]
        y2 = x[nlags:]
        m = np.mean(x)
        sum_product = np.sum((y1 - m) * (y2 - m))
        return sum_product / ((n - nlags) * np.var(x))


def autocor_length(x, lags=None, ignore_nan=True):
    """
    Computes auto correlation length.
    0 when the autocorrelation at lag ``lags`` (default min(n // 2, 100)) is below 1/e, else 1.

    Parameters:
        x (numpy array, required): array of numbers.
        lags (int, optional): lag of the autocorrelation; None for min(len(x) // 2, 100).
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        int, 0 or 1.
    """
    x = prepare_input(x, ignore_nan)
    n = len(x)
    if n < 1:
        return 0
    if lags is None:
        lags = min(n // 2, 100)
    ac = _public()._tmp_acf(x, nlags=lags)
    if isinstance(ac, float):
        ac = [ac]
    threshold = np.exp(-1)
    k = next((i for i, value in enumerate(ac) if value < threshold), None)
    return k if k is not None else 1


# --------------------------------------------------------------------------
# Light-curve percentile features
# --------------------------------------------------------------------------


def _nearest_percentile(x, p):
    """Percentile at ``p`` that picks the value at the nearest rank (halves to even)."""
    return np.percentile(x, p, method="nearest")


@native_path(np.float64)
def amplitude(x, ignore_nan=True):
    """
    Half the distance between the medians of the largest and the smallest 5 % of the values.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    with _quiet():
        x = prepare_input(x, ignore_nan)
        n = len(x)
        if n < 1:
            return float(np.nan)
        sorted_mag = np.sort(x)
        k = int(math.ceil(n * 0.05))
        top = np.median(sorted_mag[-k:])
        bottom = np.median(sorted_mag[:k])
        return (top - bottom) / 2.0


@native_path(np.float64)
def percent_amplitude(x, ignore_nan=True):
    """
    Largest absolute deviation from the median, divided by the median.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    with _quiet():
        x = prepare_input(x, ignore_nan)
        if len(x) < 1:
            return float(np.nan)
        median_data = np.median(x)
        distance_median = np.abs(x - median_data)
        max_distance = np.max(distance_median)
        return max_distance / median_data


def _flux_percentile_ratio(x, low, high, ignore_nan):
    with _quiet():
        x = prepare_input(x, ignore_nan)
        if len(x) < 1:
            return float(np.nan)
        per_high = _nearest_percentile(x, high)
        per_low = _nearest_percentile(x, low)
        per_95 = _nearest_percentile(x, 95)
        per_5 = _nearest_percentile(x, 5)
        return (per_high - per_low) / (per_95 - per_5)


@native_path(np.float64)
def flux_percentile_ratio_mid20(x, ignore_nan=True):
    """
    (P60 - P40) / (P95 - P5) with nearest-rank percentiles.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    return _flux_percentile_ratio(x, 40, 60, ignore_nan)


@native_path(np.float64)
def flux_percentile_ratio_mid35(x, ignore_nan=True):
    """
    (P67.5 - P32.5) / (P95 - P5) with nearest-rank percentiles.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    return _flux_percentile_ratio(x, 32.5, 67.5, ignore_nan)


@native_path(np.float64)
def flux_percentile_ratio_mid50(x, ignore_nan=True):
    """
    (P75 - P25) / (P95 - P5) with nearest-rank percentiles.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    return _flux_percentile_ratio(x, 25, 75, ignore_nan)


@native_path(np.float64)
def flux_percentile_ratio_mid65(x, ignore_nan=True):
    """
    (P82.5 - P17.5) / (P95 - P5) with nearest-rank percentiles.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    return _flux_percentile_ratio(x, 17.5, 82.5, ignore_nan)


@native_path(np.float64)
def flux_percentile_ratio_mid80(x, ignore_nan=True):
    """
    (P90 - P10) / (P95 - P5) with nearest-rank percentiles.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    return _flux_percentile_ratio(x, 10, 90, ignore_nan)


@native_path(np.float64)
def percent_difference_flux_percentile(x, ignore_nan=True):
    """
    (P95 - P5) / median, with nearest-rank percentiles.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    with _quiet():
        x = prepare_input(x, ignore_nan)
        if len(x) < 1:
            return float(np.nan)
        median_data = np.median(x)
        per_95 = _nearest_percentile(x, 95)
        per_5 = _nearest_percentile(x, 5)
        return (per_95 - per_5) / median_data


@native_path(float)
def median_buffer_range_percentage(x, ignore_nan=True):
    """
    Fraction of the values strictly within a tenth of the value range around the median.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    with _quiet():
        x = prepare_input(x, ignore_nan)
        n = len(x)
        if n < 1:
            return float(np.nan)
        m = np.median(x)
        amp = (np.max(x) - np.min(x)) / 10
        c = np.sum(np.logical_and(x < m + amp, x > m - amp))
        return float(c) / float(n)


@native_path(np.float64)
def median_abs_dev(x, ignore_nan=True):
    """
    Median of the absolute deviations from the median; NaN (a numpy float64) for an empty series.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    with _quiet():
        x = prepare_input(x, ignore_nan)
        if len(x) < 1:
            return _NAN
        return np.median(np.abs(x - np.median(x)))


# --------------------------------------------------------------------------
# Light-curve variability and trend features
# --------------------------------------------------------------------------


@native_path(float)
def pair_slope_trend(x, n=None, ignore_nan=True):
    """
    Share of rising minus share of non-rising steps over the last ``n`` values.

    ``n`` defaults to a quarter of the length (rounded down). The difference of
    the two counts is divided by ``n`` itself; an ``n`` of 0 (a series of fewer
    than four values with the default) gives NaN.

    Parameters:
        x (numpy array, required): array of numbers.
        n (int, optional): number of last values to look at; None for a quarter of the length.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    with _quiet():
        x = prepare_input(x, ignore_nan)
        N = len(x)
        if N < 1:
            return float(np.nan)
        if n is None:
            n = int(N * 0.25)
        if n == 0:
            return float(np.nan)
        d = np.diff(x[-n:])
        up = int(np.sum(d > 0))
        down = int(np.sum(d <= 0))
        return float(up - down) / n


@native_path(np.float64)
def rate_of_cumulative_sum(x, ignore_nan=True):
    """
    Range of the cumulative sum of the centred series, divided by n times its deviation.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    with _quiet():
        x = prepare_input(x, ignore_nan)
        N = len(x)
        if N < 1:
            return float(np.nan)
        sigma = np.std(x)
        mean = np.mean(x)
        s = np.cumsum(x - mean) * 1.0 / (N * sigma)
        return np.max(s) - np.min(s)


@native_path(np.float64)
def mean_variance(x, ignore_nan=True):
    """
    Variability index: population standard deviation over the mean.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    with _quiet():
        x = prepare_input(x, ignore_nan)
        if len(x) < 1:
            return float(np.nan)
        return np.std(x) / np.mean(x)


def small_kurtosis(x, ignore_nan=True):
    """
    Small-sample kurtosis with the population deviation; NaN for fewer than four values.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    with _quiet():
        x = prepare_input(x, ignore_nan)
        n = len(x)
        if n < 4:
            return float(np.nan)
        mean = np.mean(x)
        sigma = np.std(x)
        # Added in index order, one value after the other (a running sum, not pairwise).
        s = np.cumsum(((x - mean) / sigma) ** 4)[-1]
        c1 = float(n * (n + 1)) / ((n - 1) * (n - 2) * (n - 3))
        c2 = float(3 * (n - 1) ** 2) / ((n - 2) * (n - 3))
        return c1 * s - c2


def anderson_darling(x, ignore_nan=True):
    """
    Anderson-Darling normality statistic A squashed to 0..1 by 1 / (1 + exp(-10 (A - 0.3))).

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    with _quiet():
        x = prepare_input(x, ignore_nan)
        if len(x) < 1:
            return float(np.nan)
        if len(x) == 1:
            return _NAN  # the statistic of one value is undefined (its sample deviation is)
        a = anderson(x)[0]
        return 1 / (1.0 + np.exp(-10 * (a - 0.3)))


@native_path(np.float64)
def g_skew(x, ignore_nan=True):
    """
    Median of the low tail (<= P3) + median of the high tail (>= P97) - 2 * median.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    with _quiet():
        x = prepare_input(x, ignore_nan)
        if len(x) < 1:
            return float(np.nan)
        m = np.median(x)
        p3 = np.percentile(x, 3)
        p97 = np.percentile(x, 97)
        low = _median(x[x <= p3])
        high = _median(x[x >= p97])
        return low + high - 2 * m


@native_path(float)
def outlier_segment_count(x, consecutive=3, ignore_nan=True):
    """
    Share of start positions at which ``consecutive`` values in a row lie beyond two deviations.

    A series shorter than ``consecutive``, the empty one included, gives the integer 0.

    Parameters:
        x (numpy array, required): array of numbers.
        consecutive (int, optional): number of outlying values in a row.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    with _quiet():
        x = prepare_input(x, ignore_nan)
        N = len(x)
        if N < consecutive:
            return 0
        if N < 1:
            return 0
        count = 0
        if consecutive >= 1:
            sigma = np.std(x)
            mean = np.mean(x)
            outlying = (x > mean + 2 * sigma) | (x < mean - 2 * sigma)
            # Outlying values among the first k; a window is counted when all its values are.
            seen = np.concatenate(([0], np.cumsum(outlying)))
            count = int(np.count_nonzero(seen[consecutive:] - seen[:-consecutive] == consecutive))
        return count * 1.0 / (N - consecutive + 1)


# --------------------------------------------------------------------------
# Tiled-window shape features
# --------------------------------------------------------------------------


def _tile_statistic_variance(x, width, of_variances):
    """Sample variance over the consecutive tiles of ``width`` values of their sample
    variance (``of_variances``) or mean; a trailing remainder shorter than a tile is
    ignored."""
    n_segs = int(len(x) / width)
    tiles = x[: n_segs * width].reshape(n_segs, width)
    if of_variances:
        if width < 2:
            return _NAN  # the sample variance of a single value is undefined
        per_tile = np.var(tiles, axis=1, ddof=1)
    else:
        per_tile = np.mean(tiles, axis=1)
    return np.var(per_tile, ddof=1)


@native_path(np.float64)
def lumpiness(x, width=2, ignore_nan=True):
    """
    Sample variance of the sample variances of consecutive tiles of ``width`` values.

    The integer 0 for a series of fewer than two tiles or a width that is not positive.

    Parameters:
        x (numpy array, required): array of numbers.
        width (int, optional): number of values per tile.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    with _quiet():
        x = prepare_input(x, ignore_nan)
        n = len(x)
        if n < 1:
            return float(np.nan)
        if n < 2 * width or width <= 0:
            return 0
        return _tile_statistic_variance(x, width, of_variances=True)


@native_path(np.float64)
def stability(x, width=1, ignore_nan=True):
    """
    Sample variance of the means of consecutive tiles of ``width`` values.

    The integer 0 for a series of fewer than two tiles or a width that is not positive.

    Parameters:
        x (numpy array, required): array of numbers.
        width (int, optional): number of values per tile.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    with _quiet():
        x = prepare_input(x, ignore_nan)
        n = len(x)
        if n < 1:
            return float(np.nan)
        if n < 2 * width or width <= 0:
            return 0
        return _tile_statistic_variance(x, width, of_variances=False)


@native_path(int)
def flat_spots(x, ignore_nan=True):
    """
    Longest run of consecutive values that stay in one of ten equal-width value intervals.

    NaN when the series cannot be cut into intervals (for instance when it holds
    an infinite value).

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        int.
    """
    with _quiet():
        x = prepare_input(x, ignore_nan)
        if len(x) < 1:
            return float(np.nan)
        try:
            cutx = pd.cut(x, 10, include_lowest=True, labels=False)
        except Exception:
            return float(np.nan)
        labels = np.asarray(cutx, dtype=np.float64)
        # A run ends wherever neighbouring labels differ; a NaN label differs from everything.
        ends = np.flatnonzero(labels[1:] != labels[:-1])
        bounds = np.concatenate(([-1], ends, [len(labels) - 1]))
        return int(np.max(np.diff(bounds)))


@native_path(np.float64)
def high_low_mu(x, ignore_nan=True):
    """
    (mean of the values above the mean - mean) / (mean - mean of the values below it).

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    with _quiet():
        x = prepare_input(x, ignore_nan)
        if len(x) < 1:
            return float(np.nan)
        mu = np.mean(x)
        mhi = _mean(x[np.where(x > mu)])
        mlo = _mean(x[np.where(x < mu)])
        return (mhi - mu) / (mu - mlo)


# --------------------------------------------------------------------------
# Mean and median crossing points
# --------------------------------------------------------------------------


def _crossings(x, midline_of, ignore_nan):
    x = prepare_input(x, ignore_nan)
    if len(x) < 2:
        return 0
    with _quiet():
        ab = x <= midline_of(x)
    return np.sum(ab[:-1] != ab[1:])


@native_path(np.int64)
def median_crossing_points(x, ignore_nan=True):
    """
    Number of neighbouring pairs of which exactly one value lies at or below the median.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        int.
    """
    return _crossings(x, np.median, ignore_nan)


@native_path(np.int64)
def mean_crossing_points(x, ignore_nan=True):
    """
    Number of neighbouring pairs of which exactly one value lies at or below the mean.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        int.
    """
    return _crossings(x, np.mean, ignore_nan)


# --------------------------------------------------------------------------
# Skewness, burstiness and histogram mode
# --------------------------------------------------------------------------


@native_path(np.float64)
def burstiness(x, ignore_nan=True):
    """
    (r - 1) / (r + 1) with r the standard deviation over the mean.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    with _quiet():
        x = prepare_input(x, ignore_nan)
        if len(x) < 1:
            return float(np.nan)
        r = np.std(x) / np.mean(x)
        return (r - 1) / (r + 1)


@native_path(np.float64)
def improved_burstiness(x, ignore_nan=True):
    """
    Length-corrected burstiness (sqrt(n+1) r - sqrt(n-1)) / ((sqrt(n+1) - 2) r + sqrt(n-1)).

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    with _quiet():
        x = prepare_input(x, ignore_nan)
        n = len(x)
        if n < 1:
            return float(np.nan)
        sq_plus = math.sqrt(n + 1)
        sq_minus = math.sqrt(n - 1)
        r = np.std(x) / np.mean(x)
        return (sq_plus * r - sq_minus) / ((sq_plus - 2) * r + sq_minus)


@native_path(np.float64)
def pearson_skewness(x, ignore_nan=True):
    """
    (3 * mean - median) / standard deviation.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    with _quiet():
        x = prepare_input(x, ignore_nan)
        if len(x) < 1:
            return float(np.nan)
        return (3 * np.mean(x) - np.median(x)) / np.std(x)


def bowley_skewness(x, ignore_nan=True):
    """
    q75 + q25 - 2 * q50 / (q75 - q25) with linearly interpolated quartiles.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    with _quiet():
        functions = _public()
        x = functions.check_single_dimensional_array(x)
        q_25 = functions.quantile(x, 0.25, ignore_nan)
        q_50 = functions.quantile(x, 0.5, ignore_nan)
        q_75 = functions.quantile(x, 0.75, ignore_nan)
        return q_75 + q_25 - (2 * q_50) / (q_75 - q_25)


@native_path(np.float64)
def histogram_mode(x, num_bins="auto", ignore_nan=True):
    """
    Mean of the centres of the most populated histogram bins.

    Parameters:
        x (numpy array, required): array of numbers.
        num_bins (int or str, optional): bins of the histogram, as numpy's histogram takes them.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    with _quiet():
        x = prepare_input(x, ignore_nan)
        if len(x) < 1:
            return float(np.nan)
        n, bin_edges = np.histogram(x, bins=num_bins)
        bin_centers = np.mean([bin_edges[:-1], bin_edges[1:]], axis=0)
        return np.mean(bin_centers[n == n.max()])


@native_path(np.float64)
def moments(x, mom=1, ignore_nan=True):
    """
    Central moment of order ``mom`` divided by the standard deviation.

    Parameters:
        x (numpy array, required): array of numbers.
        mom (int, optional): order of the central moment.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    with _quiet():
        x = prepare_input(x, ignore_nan)
        if len(x) < 1:
            return float(np.nan)
        if isinstance(mom, (int, np.integer)) and mom >= 2 and np.all(x == x[0]):
            # Every deviation is exactly zero; the moment routine would only add a
            # warning about precision lost to cancellation.
            central = np.float64(0.0)
        else:
            central = moment(x, moment=mom)
        return central / np.std(x)


# --------------------------------------------------------------------------
# Outlier dependence, piecewise aggregates and tail distance
# --------------------------------------------------------------------------


def _inside_percentiles(x, per):
    """The values strictly between the ``per`` and the 100 - ``per`` percentile, in order."""
    lower = np.percentile(x, per)
    upper = np.percentile(x, 100 - per)
    return x[np.where((x > lower) & (x < upper))]


@native_path(np.float64)
def mean_outlier_test(x, per=2, ignore_nan=True):
    """
    Mean of the values strictly between the ``per`` and the 100 - ``per`` percentile.

    Parameters:
        x (numpy array, required): array of numbers.
        per (float, optional): percentage cut at each end of the value distribution.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    with _quiet():
        x = prepare_input(x, ignore_nan)
        if len(x) < 1:
            return float(np.nan)
        try:
            ret = _mean(_inside_percentiles(x, per))
        except Exception:
            ret = float(np.nan)
        return ret


@native_path(np.float64)
def std_outlier_test(x, per=2, ignore_nan=True):
    """
    Deviation of the values strictly between the ``per`` and 100 - ``per`` percentile over that of all.

    Parameters:
        x (numpy array, required): array of numbers.
        per (float, optional): percentage cut at each end of the value distribution.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    with _quiet():
        x = prepare_input(x, ignore_nan)
        if len(x) < 1:
            return float(np.nan)
        try:
            kept = _inside_percentiles(x, per)
            ret = (np.std(kept) if len(kept) else _NAN) / np.std(x)
        except Exception:
            ret = float(np.nan)
        return ret


def _piecewise(x, n_segments, aggregate):
    """``aggregate`` of the segments [i * n_segments, (i + 1) * n_segments) for i < n_segments."""
    val_segment = []
    for i_seg in range(n_segments):
        start = i_seg * n_segments
        segment = x[start : start + n_segments]
        val_segment.append(aggregate(segment) if len(segment) else _NAN)
    return np.array(val_segment, dtype=np.float64)


def piecewise_aggregate_mean(x, n_segments=3, ignore_nan=True):
    """
    Means of the first ``n_segments`` segments of ``n_segments`` values each.

    A series shorter than ``n_segments`` gives the mean of the whole series as a scalar.

    Parameters:
        x (numpy array, required): array of numbers.
        n_segments (int, optional): number of segments, and number of values per segment.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        numpy array of n_segments floats.
    """
    with _quiet():
        x = prepare_input(x, ignore_nan)
        if len(x) < 1:
            return float(np.nan)
        if len(x) < n_segments:
            return np.mean(x)
        return _piecewise(x, n_segments, lambda segment: segment.mean())


def piecewise_aggregate_median(x, n_segments=3, ignore_nan=True):
    """
    Medians of the first ``n_segments`` segments of ``n_segments`` values each.

    A series shorter than ``n_segments`` gives the median of the whole series as a scalar.

    Parameters:
        x (numpy array, required): array of numbers.
        n_segments (int, optional): number of segments, and number of values per segment.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        numpy array of n_segments floats.
    """
    with _quiet():
        x = prepare_input(x, ignore_nan)
        if len(x) < 1:
            return float(np.nan)
        if len(x) < n_segments:
            return np.median(x)
        return _piecewise(x, n_segments, np.median)


def p_left(x, th=0.1, ignore_nan=True):
    """
    Distance from the mean beyond which a share ``th`` of the values lie, in standard deviations.

    Parameters:
        x (numpy array, required): array of numbers.
        th (float, optional): share of the values beyond the distance, between 0 and 1.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    with _quiet():
        x = prepare_input(x, ignore_nan)
        if len(x) < 1:
            return float(np.nan)
        d = np.abs(x - np.mean(x))
        p = _public().quantile(d, 1 - th)
        return p / np.std(x)


# --------------------------------------------------------------------------
# Proportion, dispersion and location estimates
# --------------------------------------------------------------------------


@native_path(np.float64)
def proportion_values_positive(x, ignore_nan=True):
    """
    Sum of the positive values divided by the number of values.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    with _quiet():
        x = prepare_input(x, ignore_nan)
        if len(x) < 1:
            return float(np.nan)
        return np.sum(x[np.where(x > 0)]) / len(x)


@native_path(np.float64)
def proportion_values_zero(x, ignore_nan=True):
    """
    Share of the values that equal zero.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    with _quiet():
        x = prepare_input(x, ignore_nan)
        if len(x) < 1:
            return float(np.nan)
        return np.count_nonzero(x == 0) / np.float64(len(x))


def _sum_within(x, mu, sig, p):
    """Sum of the values in the closed band mu -/+ p * sig over the number of values;
    NaN when the band cannot be formed."""
    try:
        inside = np.logical_and(x >= mu - p * sig, x <= mu + p * sig)
        return np.sum(x[np.where(inside)]) / len(x)
    except Exception:
        return float(np.nan)


@native_path(np.float64)
def proportion_within_std_mean(x, p=1, ignore_nan=True):
    """
    Sum of the values within ``p`` standard deviations of the mean, over the number of values.

    Parameters:
        x (numpy array, required): array of numbers.
        p (float, optional): half-width of the band in units of the spread.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    with _quiet():
        x = prepare_input(x, ignore_nan)
        if len(x) < 1:
            return float(np.nan)
        mu = np.mean(x)
        sig = np.std(x)
        return _sum_within(x, mu, sig, p)


def proportion_within_std_median(x, p=1, ignore_nan=True):
    """
    Sum of the values within ``p`` times 1.35 IQR of the median, over the number of values.

    Parameters:
        x (numpy array, required): array of numbers.
        p (float, optional): half-width of the band in units of the spread.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    with _quiet():
        x = prepare_input(x, ignore_nan)
        if len(x) < 1:
            return float(np.nan)
        mu = np.median(x)
        sig = 1.35 * _public().quantile_range(x)
        return _sum_within(x, mu, sig, p)


@native_path(np.float64)
def mean_second_derivate_central(x, ignore_nan=True):
    """
    Mean of the central half second differences (x[i-1] - 2 x[i] + x[i+1]) / 2.

    NaN (a float) for fewer than two values; NaN (a numpy float64) for two.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    with _quiet():
        x = prepare_input(x, ignore_nan)
        if len(x) < 2:
            return float(np.nan)
        diff = (np.roll(x, 1) - 2 * np.array(x) + np.roll(x, -1)) / 2.0
        return _mean(diff[1:-1])


@native_path(np.float64)
def mean_abs_dev(x, ignore_nan=True):
    """
    Mean absolute deviation about the mean.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    with _quiet():
        x = prepare_input(x, ignore_nan)
        if len(x) < 1:
            return float(np.nan)
        return np.mean(abs(x - np.mean(x)))


def trimmed_mean(x, n=0.1, ignore_nan=True):
    """
    Mean after cutting the share ``n`` of the values from each end.

    Parameters:
        x (numpy array, required): array of numbers.
        n (float, optional): share of the values cut from each end.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    with _quiet():
        x = prepare_input(x, ignore_nan)
        if len(x) < 1:
            return float(np.nan)
        return trim_mean(x, n)


@native_path(float)
def unique_prop(x, ignore_nan=True):
    """
    Number of distinct values over the number of values.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    x = prepare_input(x, ignore_nan)
    if len(x) < 1:
        return float(np.nan)
    return float(len(np.unique(x))) / float(len(x))


@native_path(np.float64)
def coefficient_variation(x, k=1, ignore_nan=True):
    """
    Standard deviation to the power ``k`` over the mean to the power ``k``; NaN for negative ``k``.

    Parameters:
        x (numpy array, required): array of numbers.
        k (float, optional): power of the deviation and of the mean.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    with _quiet():
        x = prepare_input(x, ignore_nan)
        if len(x) < 1:
            return float(np.nan)
        if k < 0:
            return float(np.nan)
        return np.std(x) ** k / np.mean(x) ** k


def mle_gaussian(x, ignore_nan=True):
    """
    Maximum-likelihood normal fit: the array of location (mean) and scale (deviation).

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        numpy array of location and scale.
    """
    with _quiet():
        x = prepare_input(x, ignore_nan)
        if len(x) < 1:
            return float(np.nan)
        return np.array(norm.fit(x))


def mle_uniform(x, ignore_nan=True):
    """
    Maximum-likelihood uniform fit: the array of location (minimum) and scale (range).

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        numpy array of location and scale.
    """
    with _quiet():
        x = prepare_input(x, ignore_nan)
        if len(x) < 1:
            return float(np.nan)
        return np.array(uniform.fit(x))


__all__ = defined_names(globals())
