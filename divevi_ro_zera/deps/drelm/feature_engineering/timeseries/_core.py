"""Core statistics of the feature-function module: basic statistics, change,
count, location, deviation, strike, reoccurrence, correlation and endpoint
features.

Every feature starts with the input template of :mod:`._frame`
(``prepare_input``, then NaN for an empty series unless stated otherwise).
Floating-point warnings of the computations are silenced locally, per call.
"""

from ._frame import (_native_features, defined_names, native_entry, native_path, np, pd, scipy, linregress,
                     prepare_input)




# ----------------------------------------------------------------------------
# Basic statistics
# ----------------------------------------------------------------------------

def length(x, ignore_nan=True):
    """
    Computes the length of the series.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        int.
    """
    x = prepare_input(x, ignore_nan)
    return len(x)


def mean(x, ignore_nan=True):
    """
    Computes mean.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    x = prepare_input(x, ignore_nan)
    if len(x) == 0:
        return np.nan
    with np.errstate(all="ignore"):
        return np.mean(x)


@native_path(np.float64)
def sum_values(x, ignore_nan=True):
    """
    Computes sum of values.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        number.
    """
    x = prepare_input(x, ignore_nan)
    with np.errstate(all="ignore"):
        return np.sum(x)


@native_path(np.float64)
def minimum(x, ignore_nan=True):
    """
    Computes minimum.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        number.
    """
    x = prepare_input(x, ignore_nan)
    if len(x) == 0:
        return np.nan
    return np.min(x)


@native_path(np.float64)
def maximum(x, ignore_nan=True):
    """
    Computes maximum element of an array.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        number.
    """
    x = prepare_input(x, ignore_nan)
    if len(x) == 0:
        return np.nan
    return np.max(x)


def median(x, ignore_nan=True):
    """
    Computes median.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    x = prepare_input(x, ignore_nan)
    if len(x) == 0:
        return np.nan
    with np.errstate(all="ignore"):
        return np.median(x)


def std(x, ignore_nan=True):
    """
    Computes population standard deviation.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    x = prepare_input(x, ignore_nan)
    if len(x) == 0:
        return np.nan
    with np.errstate(all="ignore"):
        return np.std(x)


@native_path(np.float64)
def variance(x, ignore_nan=True):
    """
    Computes population variance.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    x = prepare_input(x, ignore_nan)
    if len(x) == 0:
        return np.nan
    with np.errstate(all="ignore"):
        return np.var(x)


def count(x, ignore_nan=True):
    """
    Computes the number of values.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        int.
    """
    x = prepare_input(x, ignore_nan)
    return len(x)


def _all_equal(x):
    # A series of one repeated value has no spread: its skewness and kurtosis
    # are undefined (NaN), and the moment computation is not asked for it.
    return bool(np.all(x == x[0]))


def skew(x, ignore_nan=True):
    """
    Computes skewness.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    x = prepare_input(x, ignore_nan)
    if len(x) == 0:
        return np.nan
    if _all_equal(x):
        return np.nan
    with np.errstate(all="ignore"):
        return scipy.stats.skew(x)


@native_path(float)
def kurtosis(x, ignore_nan=True):
    """
    Computes kurtosis of distribution in an array.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    x = prepare_input(x, ignore_nan)
    if len(x) == 0:
        return np.nan
    if _all_equal(x):
        return np.nan
    with np.errstate(all="ignore"):
        return scipy.stats.kurtosis(x)


@native_path(np.float64)
def quantile(x, q=0.5, ignore_nan=True):
    """
    Computes quantile.

    Parameters:
        x (numpy array, required): array of numbers.
        q (float, optional): quantile level between 0 and 1.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    x = prepare_input(x, ignore_nan)
    if len(x) == 0:
        return np.nan
    with np.errstate(all="ignore"):
        return np.quantile(x, q)


@native_path(np.float64)
def quantile_25(x, ignore_nan=True):
    """
    Computes 25th percentile.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    return quantile(x, 0.25, ignore_nan)


@native_path(np.float64)
def quantile_75(x, ignore_nan=True):
    """
    Computes 75th percentile.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    return quantile(x, 0.75, ignore_nan)


@native_path(np.float64)
def quantile_range(x, ignore_nan=True):
    """
    Computes interquartile range.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    upper = quantile(x, 0.75, ignore_nan)
    lower = quantile(x, 0.25, ignore_nan)
    return upper - lower


# ----------------------------------------------------------------------------
# Change features
# ----------------------------------------------------------------------------

@native_path(np.float64)
def rate_of_change(x, ignore_nan=True):
    """
    Computes rate of change.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    x = prepare_input(x, ignore_nan)
    n = len(x)
    if n < 2:
        return np.nan
    with np.errstate(all="ignore"):
        return (x[-1] - x[0]) / float(n)


@native_path(np.float64)
def sum_of_change(x, ignore_nan=True):
    """
    Computes sum of change.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        number.
    """
    x = prepare_input(x, ignore_nan)
    if len(x) < 2:
        return np.nan
    with np.errstate(all="ignore"):
        return np.sum(np.diff(x))


@native_path(np.float64, "absoluate_sum_of_change")
def absoluate_sum_of_changes(x, ignore_nan=True):
    """
    Computes absolute sum of changes.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        number.
    """
    x = prepare_input(x, ignore_nan)
    if len(x) < 2:
        return np.nan
    with np.errstate(all="ignore"):
        return np.sum(np.abs(np.diff(x)))


def absoluate_sum_of_change(x, ignore_nan=True):
    """
    Computes absolute sum of change

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    return absoluate_sum_of_changes(x, ignore_nan)


def trend_slop(x, ignore_nan=True):
    """
    Computes trend slope.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    x = prepare_input(x, ignore_nan)
    slope = np.nan
    if len(x) < 2:
        return slope
    try:
        with np.errstate(all="ignore"):
            slope = linregress(np.arange(len(x)), x)[0]
    except Exception:
        return np.nan
    return slope


@native_path(np.float64)
def abs_energy(x, ignore_nan=True):
    """
    Computes absolute energy.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        number.
    """
    x = prepare_input(x, ignore_nan)
    if len(x) == 0:
        return np.nan
    # A running total in index order (a cumulative sum adds left to right).
    with np.errstate(all="ignore"):
        return np.cumsum(x * x)[-1]


@native_path(np.float64)
def mean_abs_change(x, ignore_nan=True):
    """
    Computes mean absolute change.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        number.
    """
    x = prepare_input(x, ignore_nan)
    if len(x) < 2:
        return np.nan
    with np.errstate(all="ignore"):
        return np.mean(np.abs(np.diff(x)))


@native_entry(_native_features.mean_change)
def mean_change(x, ignore_nan=True):
    """
    Computes mean change.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        number.
    """
    x = prepare_input(x, ignore_nan)
    if len(x) < 2:
        return np.nan
    with np.errstate(all="ignore"):
        return np.mean(np.diff(x))


def mean_second_derivative_central(x, ignore_nan=True):
    """
    Computes mean second derivate central.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        number.
    """
    x = prepare_input(x, ignore_nan)
    if len(x) < 3:
        return np.nan
    with np.errstate(all="ignore"):
        # (x[i-1] - 2 * x[i] + x[i+1]) / 2.0 at every inner position.
        return np.mean((x[:-2] - 2 * x[1:-1] + x[2:]) / 2.0)


# ----------------------------------------------------------------------------
# Count, location, deviation and strike features
# ----------------------------------------------------------------------------

@native_path(int)
def count_above_mean(x, ignore_nan=True):
    """
    Computes the number of values above the mean.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        int.
    """
    x = prepare_input(x, ignore_nan)
    if len(x) == 0:
        return np.nan
    with np.errstate(all="ignore"):
        return int(np.count_nonzero(x > np.mean(x)))


@native_path(int)
def count_below_mean(x, ignore_nan=True):
    """
    Computes the number of values below the mean.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        int.
    """
    x = prepare_input(x, ignore_nan)
    if len(x) == 0:
        return np.nan
    with np.errstate(all="ignore"):
        return int(np.count_nonzero(x < np.mean(x)))


@native_path(np.float64)
def last_location_of_maximum(x, ignore_nan=True):
    """
    Computes the relative last location of the maximum value.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    x = prepare_input(x, ignore_nan)
    if len(x) == 0:
        return np.nan
    return 1.0 - np.argmax(x[::-1]) / len(x)


@native_path(np.float64)
def last_location_of_minimum(x, ignore_nan=True):
    """
    Computes the relative last location of the minimum value.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    x = prepare_input(x, ignore_nan)
    if len(x) == 0:
        return np.nan
    return 1.0 - np.argmin(x[::-1]) / len(x)


@native_path(np.float64)
def first_location_of_maximum(x, ignore_nan=True):
    """
    Computes the relative first location of the maximum value.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    x = prepare_input(x, ignore_nan)
    if len(x) == 0:
        return np.nan
    return np.argmax(x) / len(x)


@native_path(np.float64)
def first_location_of_minimum(x, ignore_nan=True):
    """
    Computes the relative first location of the minimum value.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    x = prepare_input(x, ignore_nan)
    if len(x) == 0:
        return np.nan
    return np.argmin(x) / len(x)


@native_path(float)
def ratio_beyond_r_sigma(x, r=2.0, ignore_nan=True):
    """
    Computes the ratio of values that are more than r times sigma away from
    the mean.

    Parameters:
        x (numpy array, required): array of numbers.
        r (float, optional): multiple of the standard deviation.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    x = prepare_input(x, ignore_nan)
    if len(x) == 0:
        return np.nan
    with np.errstate(all="ignore"):
        beyond = np.abs(x - np.mean(x)) > r * np.std(x)
        return np.count_nonzero(beyond) / len(x)


@native_path(int)
def large_standard_deviation(x, r=2.0, ignore_nan=True):
    """
    Computes whether the standard deviation is larger than r times the range.

    Parameters:
        x (numpy array, required): array of numbers.
        r (float, optional): multiple of the range.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        int.
    """
    x = prepare_input(x, ignore_nan)
    if len(x) == 0:
        return 0
    with np.errstate(all="ignore"):
        if np.std(x) > r * (np.max(x) - np.min(x)):
            return 1
    return 0


def _longest_run(marks):
    """Length of the longest block of consecutive true values."""
    edges = np.diff(np.concatenate(([0], marks.view(np.int8), [0])))
    starts = np.flatnonzero(edges == 1)
    if len(starts) == 0:
        return 0
    ends = np.flatnonzero(edges == -1)
    return int(np.max(ends - starts))


@native_path(int)
def longest_strike_below_mean(x, ignore_nan=True):
    """
    Computes the length of the longest consecutive subsequence at or below
    the mean.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        int.
    """
    x = prepare_input(x, ignore_nan)
    if len(x) <= 1:
        return 0
    with np.errstate(all="ignore"):
        return _longest_run(x <= np.mean(x))


@native_path(int)
def longest_strike_above_mean(x, ignore_nan=True):
    """
    Computes the length of the longest consecutive subsequence at or above
    the mean.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        int.
    """
    x = prepare_input(x, ignore_nan)
    if len(x) <= 1:
        return 0
    with np.errstate(all="ignore"):
        return _longest_run(x >= np.mean(x))


# ----------------------------------------------------------------------------
# Reoccurrence, correlation and endpoint features
# ----------------------------------------------------------------------------

@native_path(float)
def percentage_of_reoccurring_datapoints_to_all_datapoints(x, ignore_nan=True):
    """
    Computes the percentage of unique values, that are present more than once.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    x = prepare_input(x, ignore_nan)
    if len(x) == 0:
        return 0
    _, counts = np.unique(x, return_counts=True)
    return np.count_nonzero(counts > 1) / float(len(counts))


@native_path(np.float64)
def percentage_of_reoccurring_values_to_all_values(x, ignore_nan=True):
    """
    Computes percentage of recurring values.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    x = prepare_input(x, ignore_nan)
    if len(x) == 0:
        return 0
    value_counts = pd.Series(x).value_counts()
    return value_counts[value_counts > 1].sum() / len(x)


@native_path(np.float64)
def sum_of_reoccurring_values(x, ignore_nan=True):
    """
    Computes the sum of all values, that are present more than once.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    x = prepare_input(x, ignore_nan)
    if len(x) == 0:
        return 0
    unique, counts = np.unique(x, return_counts=True)
    counts[counts < 2] = 0
    counts[counts > 1] = 1
    with np.errstate(all="ignore"):
        return np.sum(counts * unique)


@native_path(np.float64)
def sum_of_reoccurring_data_points(x, ignore_nan=True):
    """
    Computes the sum of all values, that are present more than once.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    x = prepare_input(x, ignore_nan)
    if len(x) == 0:
        return 0
    unique, counts = np.unique(x, return_counts=True)
    counts[counts < 2] = 0
    with np.errstate(all="ignore"):
        return np.sum(counts * unique)


@native_path(float)
def ratio_unique_value_number_to_time_series_length(x, ignore_nan=True):
    """
    Computes a factor which is 1 if all values occur only once,
    and below one if this is not the case.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    x = prepare_input(x, ignore_nan)
    if len(x) == 0:
        return 0
    return float(len(np.unique(x))) / float(len(x))


def corr_coefficient(x, ignore_nan=True):
    """
    Computes coefficient.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    x = prepare_input(x, ignore_nan)
    r_value = np.nan
    if len(x) < 2:
        return r_value
    try:
        with np.errstate(all="ignore"):
            _, _, r_value, _, _ = linregress(np.arange(len(x)), x)
    except Exception:
        return np.nan
    return r_value


@native_path(np.float64)
def delta_diff(x, ignore_nan=True):
    """
    Computes the difference.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        number.
    """
    x = prepare_input(x, ignore_nan)
    if len(x) == 0:
        return np.nan
    with np.errstate(all="ignore"):
        return x[-1] - x[0]


@native_path(np.float64)
def past_value(x, ignore_nan=True):
    """
    Computes the head, i.e., oldest value in the window

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        number.
    """
    x = prepare_input(x, ignore_nan)
    if len(x) == 0:
        return np.nan
    return x[0]


__all__ = defined_names(globals())
