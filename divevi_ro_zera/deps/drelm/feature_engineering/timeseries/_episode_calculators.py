"""Episode feature calculators: their comprehensive settings, descriptions,
feature names and the engine that computes them over many episodes at once.

An episode is one series of any length. The engine takes a set of episodes
(:class:`Episodes`) and an ``fc_params`` mapping (calculator name to None or a
list of parameter settings) and returns one feature column per calculator
setting, in the mapping's order. Three back-ends share the work:

- the native batch window engine (``_native.features.window_features``), for
  the plain statistics it covers, over the episodes of each length as one block;
- the native episode kernels (``_native.features.episode_features``), for the
  calculators that loop over values (entropies, peaks, crossings, quantile
  corridors, chunked trends, autocorrelations, fitted models), every episode in
  parallel;
- statsmodels and scipy, for the unit-root test and Welch's density, the
  latter vectorised over the episodes of each length; the Ricker wavelet
  transform is convolved natively (``_native.features.wavelet_convolutions``)
  and its ridge lines are followed natively (``_native.features.cwt_peak_counts``), and the partial autocorrelations
  (the Levinson-Durbin estimate) come from the native
  ``_native.features.partial_autocorrelation``, episode by episode.

Missing values are dropped from every episode first; an episode without
values gives NaN for every feature except its length, 0.
"""
import warnings

import numpy as np
import scipy.signal
from numpy.linalg import LinAlgError
from statsmodels.tools.sm_exceptions import MissingDataError
from statsmodels.tsa.stattools import adfuller

from divevi_ro_zera import _native

_features = _native.features

# ---------------------------------------------------------------------------
# Comprehensive settings
# ---------------------------------------------------------------------------


def comprehensive_settings():
    """A new dict of every calculator's settings, in a fixed order: None for a
    calculator without parameters, else the list of its parameter settings."""
    settings = {}
    for name in (
        "variance_larger_than_standard_deviation", "has_duplicate_max", "has_duplicate_min", "has_duplicate",
        "sum_values", "abs_energy", "mean_abs_change", "mean_change", "mean_second_derivative_central",
        "median", "mean", "length", "standard_deviation", "variance", "skewness", "kurtosis",
        "absolute_sum_of_changes", "longest_strike_below_mean", "longest_strike_above_mean",
        "count_above_mean", "count_below_mean", "last_location_of_maximum", "first_location_of_maximum",
        "last_location_of_minimum", "first_location_of_minimum",
        "percentage_of_reoccurring_values_to_all_values",
        "percentage_of_reoccurring_datapoints_to_all_datapoints", "sum_of_reoccurring_values",
        "sum_of_reoccurring_data_points", "ratio_value_number_to_time_series_length", "sample_entropy",
        "maximum", "minimum",
    ):
        settings[name] = None
    settings.update({
        "time_reversal_asymmetry_statistic": [{"lag": lag} for lag in range(1, 4)],
        "c3": [{"lag": lag} for lag in range(1, 4)],
        "cid_ce": [{"normalize": True}, {"normalize": False}],
        "symmetry_looking": [{"r": r * 0.05} for r in range(20)],
        "large_standard_deviation": [{"r": r * 0.05} for r in range(1, 20)],
        "quantile": [{"q": q} for q in (0.1, 0.2, 0.3, 0.4, 0.6, 0.7, 0.8, 0.9)],
        "autocorrelation": [{"lag": lag} for lag in range(10)],
        "agg_autocorrelation": [{"f_agg": s, "maxlag": 40} for s in ("mean", "median", "var")],
        "partial_autocorrelation": [{"lag": lag} for lag in range(10)],
        "number_cwt_peaks": [{"n": n} for n in (1, 5)],
        "number_peaks": [{"n": n} for n in (1, 3, 5, 10, 50)],
        "binned_entropy": [{"max_bins": 10}],
        "index_mass_quantile": [{"q": q} for q in (0.1, 0.2, 0.3, 0.4, 0.6, 0.7, 0.8, 0.9)],
        "cwt_coefficients": [{"widths": (2, 5, 10, 20), "coeff": coeff, "w": w}
                             for coeff in range(15) for w in (2, 5, 10, 20)],
        "spkt_welch_density": [{"coeff": coeff} for coeff in (2, 5, 8)],
        "ar_coefficient": [{"coeff": coeff, "k": 10} for coeff in range(11)],
        "change_quantiles": [{"ql": ql, "qh": qh, "isabs": isabs, "f_agg": f}
                             for ql in (0.0, 0.2, 0.4, 0.6, 0.8) for qh in (0.2, 0.4, 0.6, 0.8, 1.0)
                             for isabs in (False, True) for f in ("mean", "var") if ql < qh],
        "fft_coefficient": [{"coeff": k, "attr": a} for a in ("real", "imag", "abs", "angle") for k in range(100)],
        "fft_aggregated": [{"aggtype": s} for s in ("centroid", "variance", "skew", "kurtosis")],
        "value_count": [{"value": value} for value in (0, 1, -1)],
        "range_count": [{"min": -1, "max": 1}, {"min": -1e12, "max": 0}, {"min": 0, "max": 1e12}],
        "approximate_entropy": [{"m": 2, "r": r} for r in (0.1, 0.3, 0.5, 0.7, 0.9)],
        "friedrich_coefficients": [{"coeff": coeff, "m": 3, "r": 30} for coeff in range(4)],
        "max_langevin_fixed_point": [{"m": 3, "r": 30}],
        "linear_trend": [{"attr": a} for a in ("pvalue", "rvalue", "intercept", "slope", "stderr")],
        "agg_linear_trend": [{"attr": attr, "chunk_len": i, "f_agg": f}
                             for attr in ("rvalue", "intercept", "slope", "stderr")
                             for i in (5, 10, 50) for f in ("max", "min", "mean", "var")],
        "augmented_dickey_fuller": [{"attr": a, "autolag": "AIC"} for a in ("teststat", "pvalue", "usedlag")],
        "number_crossing_m": [{"m": 0}, {"m": -1}, {"m": 1}],
        "energy_ratio_by_chunks": [{"num_segments": 10, "segment_focus": i} for i in range(10)],
        "ratio_beyond_r_sigma": [{"r": x} for x in (0.5, 1, 1.5, 2, 2.5, 3, 5, 6, 7, 10)],
        "lempel_ziv_complexity": [{"bins": x} for x in (2, 3, 5, 10, 100)],
    })
    return settings


# ---------------------------------------------------------------------------
# Descriptions of the calculators that the feature-function module lacks
# ---------------------------------------------------------------------------

DESCRIPTIONS = {
    "absolute_sum_of_changes": "Computes the sum of the absolute changes between consecutive values.",
    "agg_autocorrelation": "Computes an aggregate (mean, median or variance) of the autocorrelations up to a lag.",
    "agg_linear_trend": "Computes the line fitted to an aggregate of consecutive chunks of the series.",
    "augmented_dickey_fuller": "Computes the augmented Dickey-Fuller unit-root test of the series.",
    "autocorrelation": "Computes the autocorrelation of the series at a lag.",
    "binned_entropy": "Computes the entropy of the histogram of the values in equal-width bins.",
    "change_quantiles": "Computes an aggregate of the changes inside a corridor between two quantiles.",
    "cwt_coefficients": "Computes a coefficient of the Ricker wavelet transform at a width.",
    "fft_aggregated": "Computes the centroid, variance, skew or kurtosis of the magnitude spectrum.",
    "fft_coefficient": "Computes a part of a coefficient of the discrete Fourier transform.",
    "lempel_ziv_complexity": "Computes the Lempel-Ziv complexity of the series coded into equal-width bins.",
    "linear_trend": "Computes the line fitted to the series against its positions.",
    "number_crossing_m": "Computes the number of crossings of a level.",
    "number_cwt_peaks": "Computes the number of peaks found by ridge lines of the Ricker wavelet transform.",
    "number_peaks": "Computes the number of peaks higher than their neighbours on both sides.",
    "partial_autocorrelation": "Computes the partial autocorrelation of the series at a lag.",
    "range_count": "Computes the number of values in a half-open range.",
    "ratio_value_number_to_time_series_length": "Computes the ratio of distinct values to the length.",
    "sample_entropy": "Computes the sample entropy of the series.",
    "skewness": "Computes the bias-corrected skewness of the values.",
    "spkt_welch_density": "Computes the power spectral density at a frequency by Welch's method.",
    "standard_deviation": "Computes the population standard deviation.",
    "value_count": "Computes the number of occurrences of a value.",
}

# ---------------------------------------------------------------------------
# Back-ends
# ---------------------------------------------------------------------------

#: Calculators of the batch window engine: name -> the engine's function name.
BATCH_FUNCTIONS = {
    "abs_energy": "abs_energy", "mean_abs_change": "mean_abs_change", "mean_change": "mean_change",
    "count_above_mean": "count_above_mean", "count_below_mean": "count_below_mean",
    "last_location_of_maximum": "last_location_of_maximum",
    "first_location_of_maximum": "first_location_of_maximum",
}
#: Calculators of the batch window engine: name -> the engine's aggregation name.
BATCH_AGGREGATIONS = {
    "mean": "mean", "maximum": "max", "minimum": "min", "median": "median", "sum_values": "sum",
    "skewness": "skew", "kurtosis": "kurt", "length": "count",
}
#: Calculators of the native episode kernels.
NATIVE = frozenset(_features.episode_calculator_names())
#: Calculators computed one by one outside the episode kernels, and their parameter names.
LIBRARY = {
    "augmented_dickey_fuller": ("attr", "autolag"),
    "partial_autocorrelation": ("lag",),
    "spkt_welch_density": ("coeff",),
    "cwt_coefficients": ("coeff", "w", "widths"),
    "number_cwt_peaks": ("n",),
}
#: Every calculator name the engine knows.
CALCULATORS = frozenset(BATCH_FUNCTIONS) | frozenset(BATCH_AGGREGATIONS) | NATIVE | frozenset(LIBRARY)

_ADF_ATTRIBUTES = {"teststat": 0, "pvalue": 1, "usedlag": 2}


class Episodes:
    """Episodes as one float64 array and offsets (episode ``e`` is
    ``values[offsets[e]:offsets[e + 1]]``), missing values dropped."""

    def __init__(self, series):
        arrays = []
        for i, s in enumerate(series):
            try:
                a = np.asarray(s, dtype=np.float64)
            except (TypeError, ValueError) as error:
                raise ValueError(f"episode {i}: the values are not numbers ({error})") from None
            if a.ndim == 0:
                a = a.reshape(1)
            if a.ndim != 1:
                raise ValueError(f"episode {i} is not one-dimensional (shape {a.shape})")
            arrays.append(a[~np.isnan(a)])
        self.lengths = np.array([len(a) for a in arrays], dtype=np.int64)
        self.offsets = np.zeros(len(arrays) + 1, dtype=np.int64)
        np.cumsum(self.lengths, out=self.offsets[1:])
        self.values = np.concatenate(arrays) if arrays else np.empty(0)

    def __len__(self):
        return len(self.lengths)

    def episode(self, e):
        return self.values[self.offsets[e]:self.offsets[e + 1]]

    def by_length(self):
        """(length, episode indices, block of shape (episodes, length)) for every
        length above 0, the episodes of a block in their order."""
        for length in np.unique(self.lengths):
            if length == 0:
                continue
            index = np.flatnonzero(self.lengths == length)
            block = self.values[self.offsets[index][:, None] + np.arange(length)]
            yield int(length), index, block


# ---------------------------------------------------------------------------
# Names
# ---------------------------------------------------------------------------

def _value_text(value):
    return '"' + value + '"' if isinstance(value, str) else str(value)


def feature_name(kind, calculator, setting):
    """``<kind>__<calculator>`` and one ``<parameter>_<value>`` part per
    parameter, in parameter-name order; text values in double quotes."""
    parts = [str(kind), calculator]
    if setting:
        parts += [f"{key}_{_value_text(setting[key])}" for key in sorted(setting)]
    return "__".join(parts)


def settings_list(fc_params):
    """The (calculator, setting) pairs of an ``fc_params`` mapping, in order."""
    pairs = []
    for calculator in fc_params.keys():
        settings = fc_params[calculator]
        if calculator not in CALCULATORS:
            raise ValueError(f"unknown feature calculator '{calculator}'")
        if settings is None:
            pairs.append((calculator, None))
        elif isinstance(settings, (list, tuple)):
            for setting in settings:
                if setting is not None and not isinstance(setting, dict):
                    raise ValueError(f"feature calculator '{calculator}': a setting must be a dict or None, "
                                     f"not {type(setting).__name__}")
                pairs.append((calculator, setting))
        else:
            raise ValueError(f"feature calculator '{calculator}': settings must be None or a list of dicts, "
                             f"not {type(settings).__name__}")
    return pairs


# ---------------------------------------------------------------------------
# Extraction
# ---------------------------------------------------------------------------

def _parameters(calculator, setting, names):
    given = dict(setting or {})
    unknown = sorted(set(given) - set(names))
    if unknown:
        raise ValueError(f"feature calculator '{calculator}': unknown parameter '{unknown[0]}'")
    return given


def _integer(calculator, given, key, minimum):
    value = given.get(key)
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)) or value < minimum:
        raise ValueError(f"feature calculator '{calculator}': '{key}' must be an integer of at least {minimum}")
    return int(value)


def extract(episodes, fc_params, threads=0):
    """(matrix, pairs): one row per episode and one column per (calculator,
    setting) pair of ``fc_params``, in the mapping's order. The native
    kernels use ``threads`` threads (below 1: every core)."""
    pairs = settings_list(fc_params)
    matrix = np.full((len(episodes), len(pairs)), np.nan)
    batch, native, library = [], [], {}
    for column, (calculator, setting) in enumerate(pairs):
        if calculator in BATCH_FUNCTIONS or calculator in BATCH_AGGREGATIONS:
            if setting:
                raise ValueError(f"feature calculator '{calculator}' takes no parameters")
            batch.append((column, calculator))
        elif calculator in NATIVE:
            native.append((column, calculator, setting))
        else:
            library.setdefault(calculator, []).append(
                (column, _parameters(calculator, setting, LIBRARY[calculator])))
    # The library settings are checked here, the native ones by the kernels'
    # binding, which runs first: a bad setting fails before the long work.
    prepared = {calculator: _PREPARE[calculator](calculator, items) for calculator, items in library.items()}
    if native:
        requests = [(calculator, setting) for _, calculator, setting in native]
        values = _features.episode_features(episodes.values, episodes.offsets, requests, threads)
        matrix[:, [column for column, _, _ in native]] = values
    if batch:
        _run_batch(episodes, batch, matrix, threads)
    for calculator, plan in prepared.items():
        _RUN[calculator](episodes, plan, matrix, threads)
    return matrix, pairs


def _run_batch(episodes, batch, matrix, threads):
    functions = [(column, BATCH_FUNCTIONS[c]) for column, c in batch if c in BATCH_FUNCTIONS]
    aggregations = [(column, BATCH_AGGREGATIONS[c]) for column, c in batch if c in BATCH_AGGREGATIONS]
    columns = [column for column, _ in functions] + [column for column, _ in aggregations]
    names = [name for _, name in functions]
    reductions = [name for _, name in aggregations]
    for _, index, block in episodes.by_length():
        values, _ = _features.window_features(block[:, :, None], names, reductions, threads)
        matrix[np.ix_(index, columns)] = values
    empty = episodes.lengths == 0
    if empty.any():
        for column, c in batch:
            if c == "length":
                matrix[empty, column] = 0.0


# Statsmodels and scipy calculators: a preparation step that checks the
# settings, and a run step that fills the calculator's columns.

def _prepare_adf(calculator, items):
    plan = []
    for column, given in items:
        attr = given.get("attr")
        if attr not in _ADF_ATTRIBUTES:
            raise ValueError(f"feature calculator '{calculator}': 'attr' must be one of "
                             f"{', '.join(_ADF_ATTRIBUTES)}")
        plan.append((column, _ADF_ATTRIBUTES[attr], given.get("autolag", "AIC")))
    return plan


def _run_adf(episodes, plan, matrix, threads):
    for e in range(len(episodes)):
        x = episodes.episode(e)
        if len(x) == 0:
            continue
        results = {}
        for column, position, autolag in plan:
            if autolag not in results:
                try:
                    with np.errstate(all="ignore"), warnings.catch_warnings():
                        warnings.simplefilter("ignore", RuntimeWarning)
                        results[autolag] = adfuller(x, autolag=autolag)
                except (LinAlgError, ValueError, MissingDataError):
                    results[autolag] = (np.nan, np.nan, np.nan)
            matrix[e, column] = results[autolag][position]


def _prepare_pacf(calculator, items):
    return [(column, _integer(calculator, given, "lag", 0)) for column, given in items]


def _run_pacf(episodes, plan, matrix, threads):
    demanded = max(lag for _, lag in plan)
    for e in range(len(episodes)):
        x = episodes.episode(e)
        n = len(x)
        # The estimate needs at least twice as many values as lags, and one lag
        # at least: lag 0 is 1 whenever lag 1 can be estimated.
        top = min(max(demanded, 1), n // 2 - 1)
        if top < 1:
            continue
        coefficients = np.full(max(demanded, top) + 1, np.nan)
        coefficients[:top + 1] = _features.partial_autocorrelation(np.asarray(x, dtype=np.float64), top)
        for column, lag in plan:
            matrix[e, column] = coefficients[lag]


def _prepare_welch(calculator, items):
    return [(column, _integer(calculator, given, "coeff", 0)) for column, given in items]


def _run_welch(episodes, plan, matrix, threads):
    for length, index, block in episodes.by_length():
        _, density = scipy.signal.welch(block, nperseg=min(length, 256), axis=-1)
        for column, coeff in plan:
            if coeff < density.shape[1]:
                matrix[index, column] = density[:, coeff]


def _cwt(block, widths, threads=0):
    """The Ricker wavelet transform of every row of ``block`` at ``widths``:
    shape (rows, widths, length). Each width's wavelet has min(10 * width, length)
    points; the rows are convolved with it natively (direct sums, numpy's "same"
    mode), in parallel."""
    length = block.shape[1]
    kernels = [scipy.signal.ricker(min(10 * width, length), width)[::-1] for width in widths]
    return _features.wavelet_convolutions(np.ascontiguousarray(block, dtype=np.float64), kernels, threads)


def _prepare_cwt(calculator, items):
    plan = []
    for column, given in items:
        widths = given.get("widths")
        if (not isinstance(widths, (list, tuple)) or not widths
                or any(isinstance(w, bool) or not isinstance(w, (int, np.integer)) or w < 1 for w in widths)):
            raise ValueError(f"feature calculator '{calculator}': 'widths' must be a sequence of positive integers")
        widths = tuple(int(w) for w in widths)
        w = given.get("w")
        if w not in widths:
            raise ValueError(f"feature calculator '{calculator}': 'w' must be one of the widths")
        plan.append((column, widths, widths.index(w), _integer(calculator, given, "coeff", 0)))
    return plan


def _run_cwt(episodes, plan, matrix, threads):
    for length, index, block in episodes.by_length():
        transforms = {}
        for column, widths, row, coeff in plan:
            if widths not in transforms:
                transforms[widths] = _cwt(block, widths, threads)
            if coeff < length:
                matrix[index, column] = transforms[widths][:, row, coeff]


def _prepare_cwt_peaks(calculator, items):
    return [(column, _integer(calculator, given, "n", 1)) for column, given in items]


def _run_cwt_peaks(episodes, plan, matrix, threads):
    for length, index, block in episodes.by_length():
        for column, n in plan:
            widths = np.arange(1, n + 1)
            transform = _cwt(block, tuple(range(1, n + 1)), threads)
            matrix[index, column] = _features.cwt_peak_counts(
                transform, widths / 4.0, float(np.ceil(widths[0])), int(np.ceil(n / 4)),
                int(np.ceil(length / 20)), 1.0, 10.0, threads)


_PREPARE = {
    "augmented_dickey_fuller": _prepare_adf,
    "partial_autocorrelation": _prepare_pacf,
    "spkt_welch_density": _prepare_welch,
    "cwt_coefficients": _prepare_cwt,
    "number_cwt_peaks": _prepare_cwt_peaks,
}
_RUN = {
    "augmented_dickey_fuller": _run_adf,
    "partial_autocorrelation": _run_pacf,
    "spkt_welch_density": _run_welch,
    "cwt_coefficients": _run_cwt,
    "number_cwt_peaks": _run_cwt_peaks,
}
