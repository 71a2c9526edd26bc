"""Dynamics, spectral-entropy, fractal, wavelet and value-distribution features
of the feature-function module, and its time-delay embedding helpers.

The functions are re-exported by the public module ``functions``. Where one
function calls another function of that module (``_time_delay_embed``,
``get_Haar_Wavelet``, ``wavedec``, ...), it looks the callee up on the public
module at each call, so rebinding the name there changes what the caller uses.
"""

from divevi_ro_zera import _native

from ._distribution import _NAN, _public, _quiet
from ._frame import (
    native_path,
    dct,
    defined_names,
    factorial,
    gmean,
    mode,
    np,
    periodogram,
    prepare_input,
    remove_nan_single_dimensional_array,
    remove_zero_single_dimensional_array,
    check_single_dimensional_array,
    scipy,
    welch,
    zscore,
)


#: Windows of at most this many values are ranked natively (a stable insertion
#: order for ties, as the array library ranks such short windows).
_NATIVE_MAX_ORDER = 16


# --------------------------------------------------------------------------
# Fractal dimensions
# --------------------------------------------------------------------------


def petrosian_fd(x, ignore_nan=True):
    """
    Petrosian fractal dimension (base-10 logarithms) from the sign changes of the first difference.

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
        diff = np.ediff1d(x)
        n_delta = np.sum(diff[1:-1] * diff[0:-2] < 0)
        return np.log10(n) / (np.log10(n) + np.log10(n / (n + 0.4 * n_delta)))


def katz_fd(x, ignore_nan=True):
    """
    Katz fractal dimension (base-10 logarithms); NaN for fewer than two values.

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
        dists = np.abs(np.ediff1d(x))
        ll = dists.sum()
        ln = np.log10(np.divide(ll, dists.mean()))
        aux_d = x - x[0]
        d = np.max(np.abs(aux_d[1:]))
        return np.divide(ln, np.add(ln, np.log10(np.divide(d, ll))))


# --------------------------------------------------------------------------
# Time-delay embedding
# --------------------------------------------------------------------------


def _time_delay_embed(x, order=3, delay=1):
    """
    Delay-embedding matrix of ``x``: row t holds x[t], x[t + delay], ..., x[t + (order - 1) delay].

    Parameters:
        x (numpy array, required): array of numbers.
        order (int, optional): number of values per window.
        delay (int, optional): distance between the values of a window.

    Return:
        numpy array of len(x) - (order - 1) * delay rows and order columns.
    """
    n = len(x)
    if order * delay > n:
        raise ValueError("Error: order * delay should be lower than len(x)")
    if delay < 1:
        raise ValueError("Delay has to be at least 1.")
    if order < 2:
        raise ValueError("Order has to be at least 2.")
    c = n - (order - 1) * delay
    y = np.zeros((order, c))
    for i in range(order):
        y[i] = x[i * delay : i * delay + c]
    return y.T


def _multivariate_time_delay_embed(X, order=3, delay=1):
    """
    Delay embeddings of the columns of ``X``, side by side in column order.

    Parameters:
        X (numpy array, required): two-dimensional array, one series per column.
        order (int, optional): number of values per window.
        delay (int, optional): distance between the values of a window.

    Return:
        numpy array, the embeddings of the columns side by side.
    """
    embed = _public()._time_delay_embed
    return np.hstack([embed(X[:, v], order, delay) for v in range(X.shape[1])])


def _revese_time_delay_embed(x, ts_len, order=1):
    """
    Series of length ``ts_len`` whose value i is the mean of the anti-diagonal
    x[i - j, j], j < ``order``, of the embedding matrix ``x`` (NaN where it is empty).

    Parameters:
        x (numpy array, required): delay-embedding matrix, one window per row.
        ts_len (int, required): length of the series to rebuild.
        order (int, optional): number of columns to fold back.

    Return:
        numpy array of ts_len floats.
    """
    if ts_len < 1:
        raise ValueError("Time series has to be positive integer.")
    matrix = np.asarray(x)
    if matrix.ndim == 1 and len(matrix) == 0:
        matrix = matrix.reshape(0, 0)  # no rows, so no anti-diagonal holds an entry
    if matrix.ndim != 2:
        # A (row, column) index needs two dimensions.
        raise IndexError(f"too many indices for array: array is {matrix.ndim}-dimensional, but 2 were indexed")
    rows, columns = matrix.shape
    needed = min(order, ts_len) if rows > 0 else 0
    if needed > columns:
        raise IndexError(f"index {columns} is out of bounds for axis 1 with size {columns}")
    if matrix.dtype != np.float64:
        matrix = matrix.astype(np.float64)
    return _native.features.reverse_delay_embed(matrix, int(ts_len), int(order))


def _multivariate_reverse_time_delay_embed(X, ts_len, order):
    """
    Reverse embeddings of the consecutive blocks of ``order`` columns of ``X``, as columns.

    Parameters:
        X (numpy array, required): two-dimensional array, one series per column.
        ts_len (int, required): length of the series to rebuild.
        order (int, required): number of columns per series.

    Return:
        numpy array of ts_len rows, one column per series.
    """
    if order < 2:
        raise ValueError("Order has to be at least 2.")
    if ts_len < 1:
        raise ValueError("Time series has to be positive integer.")
    if X.shape[1] % order != 0:
        raise ValueError("The number of columns has been dividable by order!")
    reverse = _public()._revese_time_delay_embed
    blocks = int(X.shape[1] / order)
    return np.hstack(
        [reverse(X[:, order * v : order * v + order], ts_len, order).reshape(-1, 1) for v in range(blocks)]
    )


# --------------------------------------------------------------------------
# Permutation and spectral entropy
# --------------------------------------------------------------------------


def _ordinal_pattern_counts(windows, order):
    """Counts of the distinct ordinal-pattern codes of the rows of ``windows``, codes ascending."""
    if order <= _NATIVE_MAX_ORDER and windows.dtype == np.float64:
        return _native.features.ordinal_pattern_counts(windows)
    hashmult = np.power(order, range(order))
    sorted_idx = windows.argsort(kind="quicksort")
    codes = np.multiply(sorted_idx, hashmult).sum(1)
    return np.unique(codes, return_counts=True)[1]


def perm_entropy(x, order=3, delay=1, normalize=False, ignore_nan=True):
    """
    Permutation entropy in bits of the ordinal patterns of the delay windows of ``x``.

    Parameters:
        x (numpy array, required): array of numbers.
        order (int, optional): number of values per window.
        delay (int, optional): distance between the values of a window.
        normalize (boolean, optional): if True, then the entropy is divided by its largest value.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    with _quiet():
        x = prepare_input(x, ignore_nan)
        if len(x) < 1:
            return float(np.nan)
        windows = _public()._time_delay_embed(x, order=order, delay=delay)
        counts = _ordinal_pattern_counts(windows, order)
        p = np.true_divide(counts, counts.sum())
        pe = -np.multiply(p, np.log2(p)).sum()
        if normalize:
            pe /= np.log2(factorial(order))
        return pe


def _spectral_entropy(psd, normalize):
    """Shannon entropy in bits of the normalised spectrum; empty bins contribute nothing."""
    psd_norm = np.divide(psd, psd.sum())
    terms = np.multiply(psd_norm, np.log2(psd_norm))
    se = -np.where(psd_norm == 0, 0.0, terms).sum()
    if normalize:
        se /= np.log2(len(psd_norm))
    return se


def fft_spectral_entropy(x, fs=2.0, nperseg=None, normalize=False, ignore_nan=True):
    """
    Spectral entropy in bits of the periodogram of ``x`` (``nperseg`` is not used).

    Parameters:
        x (numpy array, required): array of numbers.
        fs (float, optional): sampling frequency.
        nperseg (int, optional): number of values per Welch segment; None for 256.
        normalize (boolean, optional): if True, then the entropy is divided by its largest value.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    with _quiet():
        x = prepare_input(x, ignore_nan)
        if len(x) < 1:
            return float(np.nan)
        _, psd = periodogram(x, fs)
        return _spectral_entropy(psd, normalize)


def welch_spectral_entropy(x, fs=1.0, nperseg=None, normalize=False, ignore_nan=True):
    """
    Spectral entropy in bits of the Welch spectrum of ``x`` with segments of ``nperseg`` values.

    ``nperseg`` defaults to 256 and is cut to the length of the series.

    Parameters:
        x (numpy array, required): array of numbers.
        fs (float, optional): sampling frequency.
        nperseg (int, optional): number of values per Welch segment; None for 256.
        normalize (boolean, optional): if True, then the entropy is divided by its largest value.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    with _quiet():
        x = prepare_input(x, ignore_nan)
        if len(x) < 1:
            return float(np.nan)
        segment = 256 if nperseg is None else nperseg
        if segment > len(x):
            segment = len(x)
        _, psd = welch(x, nperseg=segment)
        return _spectral_entropy(psd, normalize)


# --------------------------------------------------------------------------
# Haar wavelet band features
# --------------------------------------------------------------------------


def _value_probabilities(values):
    """Shares of the distinct values, most frequent first, ties in order of first
    occurrence; every NaN counts as a value of its own."""
    values = np.asarray(values)
    n = len(values)
    if n == 0:
        return np.empty(0)
    missing = np.isnan(values) if values.dtype.kind in "fc" else np.zeros(n, dtype=bool)
    present = np.flatnonzero(~missing)
    _, first, counts = np.unique(values[present], return_index=True, return_counts=True)
    first = np.concatenate((present[first], np.flatnonzero(missing)))
    counts = np.concatenate((counts, np.ones(np.count_nonzero(missing), dtype=counts.dtype)))
    order = np.lexsort((first, -counts))
    return counts[order] / n


def _crossing_count(values, threshold):
    above = np.array(values) > threshold
    return len(np.nonzero(np.diff(above))[0])


def calculate_stiplox_for_band(list_values):
    """
    Twelve statistics of one band of wavelet coefficients: entropy of the value
    shares, zero and mean crossings, the 5/25/75/95/50 percentiles, mean, standard
    deviation, variance and mean absolute value (NaN values skipped).

    Parameters:
        list_values (numpy array, required): coefficients of one band.

    Return:
        list of 12 numbers.
    """
    if isinstance(list_values, np.ndarray) and list_values.dtype == np.float64 and list_values.ndim == 1:
        record = _native.features.band_statistics(list_values)
        return [record[0], int(record[1]), int(record[2]), *record[3:]]
    return _band_record(list_values)


def _band_record(list_values):
    """The band statistics computed with the array library's routines."""
    entropy = scipy.stats.entropy(_value_probabilities(list_values))
    values = np.asarray(list_values, dtype=np.float64)
    any_value = bool(np.any(~np.isnan(values)))
    with _quiet():
        if any_value:
            n5, n25, n75, n95, median = (np.nanpercentile(list_values, p) for p in (5, 25, 75, 95, 50))
            mean = np.nanmean(list_values)
            std = np.nanstd(list_values)
            var = np.nanvar(list_values)
            rms = np.nanmean(np.sqrt(list_values**2))
        else:
            n5 = n25 = n75 = n95 = median = mean = std = var = _NAN
            list_values**2  # a host list fails here as it does with values present
            rms = _NAN
        no_zero_crossings = _crossing_count(list_values, 0)
        no_mean_crossings = _crossing_count(list_values, mean)
    return [entropy] + [no_zero_crossings, no_mean_crossings] + [n5, n25, n75, n95, median, mean, std, var, rms]


def get_Haar_Wavelet(x, ignore_nan=True):
    """
    Band statistics of every band of the multilevel Haar decomposition of ``x``, as one flat list.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        list of 12 numbers per band.
    """
    if ignore_nan:
        x = remove_nan_single_dimensional_array(x)
    if len(x) < 1:
        return float(np.nan)
    functions = _public()
    wavedec = vars(functions).get("wavedec")
    if wavedec is None:
        raise NameError("name 'wavedec' is not defined")
    list_coeff = wavedec(x, "haar")
    features = []
    for coeff in list_coeff:
        features.extend(functions.calculate_stiplox_for_band(coeff))
    return features


def stiplox(x, ignore_nan=True):
    """
    Haar wavelet band statistics of ``x`` as one array (twelve values per band).

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        numpy array of 12 floats per band.
    """
    x = prepare_input(x, ignore_nan)
    if len(x) < 1:
        return float(np.nan)
    return np.array(_public().get_Haar_Wavelet(x))


def identity(x):
    """
    A new array holding the values of ``x``.

    Parameters:
        x (array-like, required): values.

    Return:
        numpy array.
    """
    return np.array(x)


# --------------------------------------------------------------------------
# Symbolic aggregation
# --------------------------------------------------------------------------


def get_symbolicaggregation(x, n_bins=5, encode="ordinal", ignore_nan=True, return_trained_bins=False):
    """
    Bin index of every value, with quantile bins learned from the series itself.

    Returns the list of codes, or the pair (codes, fitted discretizer) when
    ``return_trained_bins`` is true.

    Parameters:
        x (numpy array, required): array of numbers.
        n_bins (int, optional): number of bins.
        encode (str, optional): encoding of the bin codes, as the discretizer takes it.
        ignore_nan (boolean, optional): if True, then NaN are ignored.
        return_trained_bins (boolean, optional): if True, then the fitted discretizer is returned too.

    Return:
        list of floats, or the pair (list, fitted discretizer).
    """
    if ignore_nan:
        x = remove_nan_single_dimensional_array(x)
    if len(x) < 1:
        return float(np.nan)
    from sklearn.preprocessing import KBinsDiscretizer

    x = np.asarray(x)  # a pandas Series (one window column) is binned as its values

    tmpMdl = KBinsDiscretizer(n_bins=n_bins, encode=encode)
    if len(x.shape) == 1 or x.shape[1] == 1:
        x = x.reshape(-1, 1)
    else:
        raise Exception("Not Implemented Error")
    with _quiet():
        codes = [code for row in tmpMdl.fit(x).transform(x).tolist() for code in row]
    if return_trained_bins:
        return codes, tmpMdl
    return codes


# --------------------------------------------------------------------------
# Simple value-distribution features
# --------------------------------------------------------------------------


def z_score(x, ignore_nan=True):
    """
    The standardised series (x - mean) / population standard deviation.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        numpy array.
    """
    with _quiet():
        x = prepare_input(x, ignore_nan)
        if len(x) < 1:
            return float(np.nan)
        return zscore(x)


def count_nan(x):
    """
    Number of NaN values of the series.

    Parameters:
        x (numpy array, required): array of numbers.

    Return:
        int.
    """
    x = check_single_dimensional_array(x)
    return len(x[np.isnan(x)])


def geometric_mean(x, ignore_nan=True):
    """
    Geometric mean: exp of the mean of the natural logarithms.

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
        return gmean(x)


@native_path(np.float64)
def mode_abs_change(x, ignore_nan=True):
    """
    Most frequent absolute change between neighbours (the smallest among ties), a numpy scalar.

    NaN for a single value, which has no change.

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
        d = abs(np.diff(x))
        if len(d) == 0:
            return _NAN
        return mode(d, keepdims=False)[0]


def sum_log_values(x, ignore_nan=True):
    """
    Sum of the natural logarithms of the non-zero values; the integer 0 when there are none.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    with _quiet():
        x = prepare_input(x, ignore_nan)
        x = remove_zero_single_dimensional_array(x)
        if len(x) < 1:
            return 0
        return np.sum(np.log(x))


@native_path(float)
def normalised_count_below_mean(x, ignore_nan=True):
    """
    Share of the values strictly below the mean.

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
        m = np.mean(x)
        return len(np.where(x < m)[0]) / n


@native_path(float)
def normalised_count_above_mean(x, ignore_nan=True):
    """
    Share of the values strictly above the mean.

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
        m = np.mean(x)
        return len(np.where(x > m)[0]) / n


def discrete_cosine(x, ignore_nan=True):
    """
    Discrete cosine transform (type II, not normalised) of the series.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        numpy array.
    """
    with _quiet():
        x = prepare_input(x, ignore_nan)
        if len(x) < 1:
            return float(np.nan)
        return dct(x)


__all__ = defined_names(globals())
