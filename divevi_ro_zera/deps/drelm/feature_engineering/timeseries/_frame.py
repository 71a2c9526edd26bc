"""Shared frame of the feature-function module ``functions``.

This module binds the library names, the optional packages and the constants
that the feature functions read, defines the three input functions, and offers
:func:`prepare_input`, the input template every feature function starts with:

1. check and convert the series (:func:`check_single_dimensional_array`);
2. when ``ignore_nan`` is true, drop its missing values
   (:func:`remove_nan_single_dimensional_array`);
3. an empty series gives NaN (each feature tests ``len`` itself, since some
   features return another value for an empty series);
4. compute the feature.

Loading installs no process-wide warning filter: a feature function computes
under ``np.errstate(all="ignore")`` and settles its empty or degenerate cases
before numpy or scipy would warn about them, so it shows no warning of its own
while warnings raised elsewhere in the process stay visible.

The feature functions live in private sibling modules (``_core``, ``_transforms``
and others) and are re-exported by the public module ``functions``, which calls
:func:`publish` once all of them are imported.
"""

import functools
import inspect
import math
import warnings
import itertools
import logging
import importlib
import sys

import numpy as np
import pandas as pd
import scipy
import scipy.special as sp
import scipy.stats
from scipy.stats import linregress

from divevi_ro_zera._native import features as _native_features

PUBLIC_MODULE = "divevi_ro_zera.deps.drelm.feature_engineering.timeseries.functions"

LOGGER = logging.getLogger(PUBLIC_MODULE)

_OPTIONAL = []

# Optional statsmodels names: the ones imported before a failure stay bound.
try:
    from statsmodels.tsa import stattools
    _OPTIONAL.append("stattools")
    from statsmodels.tsa.stattools import acf, adfuller, pacf
    _OPTIONAL.extend(["acf", "adfuller", "pacf"])
    from statsmodels.tools.sm_exceptions import MissingDataError
    _OPTIONAL.append("MissingDataError")
except ImportError:
    LOGGER.error("ImportError in function.py : statsmodels is not installed ")

# Optional PyWavelets name.
try:
    from pywt import wavedec
    _OPTIONAL.append("wavedec")
except ImportError:
    LOGGER.error("ImportError in function.py : PyWavelets is not installed ")

HAVE_STATSMODELS = "MissingDataError" in _OPTIONAL
HAVE_PYWAVELETS = "wavedec" in _OPTIONAL

from scipy.stats import anderson, moment, trim_mean, norm, uniform, mode  # noqa: E402
from scipy.stats.mstats import gmean  # noqa: E402
from scipy.stats import zscore  # noqa: E402
from numpy.linalg import LinAlgError  # noqa: E402
from math import factorial, log  # noqa: E402
from scipy.signal import periodogram, welch  # noqa: E402
from scipy.fftpack import dct  # noqa: E402
from collections import Counter  # noqa: E402

# No process-wide warning filter is installed here: the feature functions
# silence the floating-point warnings of their own computations locally
# (``np.errstate``), so warnings raised elsewhere in the process stay visible.

LEPS = 1e-20
THRESHOLD_TO_USE_FFT = 1250

_FLOAT64 = np.dtype(np.float64)


def native_path(convert, name=None):
    """Decorator of a one-value feature function whose native window-feature
    kernel (of registry name ``name``, the function's own name by default) gives
    the very same value: a call on a one-dimensional float64 numpy array of at
    least four values present, with ``ignore_nan`` True or False, a ``lag`` None
    or a non-negative int, a ``normalize`` True or False and every other
    parameter at its default, is answered by the kernel, its value converted by
    ``convert`` to the type the function returns. With ``ignore_nan`` false the kernel answers only a series without
    missing values (dropping none, it sees what the function sees). Every other
    call, and every series the kernel hands back (an infinity, a NaN value, a
    lag the function answers in its own way, a case the function settles by an
    error), runs the function itself. The road changes only the time a call
    takes: for short series the checks and conversions of the function's own
    road cost more than the feature.

    The decorated function keeps the parameter list, defaults, name and
    documentation of the function (it is written out with the same parameters,
    as the standard library writes the methods of data classes)."""
    def decorate(function):
        parameters = list(inspect.signature(function).parameters.values())
        series, options = parameters[0].name, parameters[1:]
        namespace = {"_" + p.name: p.default for p in options}
        namespace.update(_ndarray=np.ndarray, _float64=_FLOAT64, _single=_native_features.single_feature,
                         _code=_native_features.window_function_code(name or function.__name__),
                         _convert=convert, _function=function, _int=int)
        conditions, arguments = [], [series]
        for p in options:
            if p.name == "ignore_nan":
                conditions.append("(ignore_nan is True or ignore_nan is False)")
            elif p.name == "lag":
                conditions.append("(lag is None or type(lag) is _int and lag >= 0)")
            elif p.name == "normalize":
                conditions.append("(normalize is True or normalize is False)")
            else:
                conditions.append(f"{p.name} is _{p.name}")
        names = {p.name for p in options}
        if "lag" in names:
            arguments.append("-1 if lag is None else lag")
        elif "ignore_nan" in names:
            arguments.append("-1")
        if "ignore_nan" in names:
            arguments.append("not ignore_nan")
        if "normalize" in names:
            arguments.append("normalize=normalize")
        checks = "".join(f"{c} and " for c in conditions)
        source = (
            f"def {function.__name__}({', '.join([series] + [f'{p.name}=_{p.name}' for p in options])}):\n"
            f"    if {checks}type({series}) is _ndarray and {series}.dtype is _float64 and {series}.ndim == 1:\n"
            f"        value = _single(_code, {', '.join(arguments)})\n"
            f"        if value is not None:\n"
            f"            return _convert(value)\n"
            f"    return _function({', '.join(p.name for p in parameters)})\n")
        exec(source, namespace)  # noqa: S102 - the source is built above from the function's own parameter names
        return functools.update_wrapper(namespace[function.__name__], function)

    return decorate


def native_entry(entry):
    """Decorator of a feature function of parameters ``(x, ignore_nan=True)`` whose native
    ``entry(x, ignore_nan)`` checks the call itself and gives the function's very value, or
    None where the function's own road must answer (the same calls as :func:`native_path`
    answers natively). One native call in place of the checks written in Python: for short
    series these cost more than the feature."""
    def decorate(function):
        parameters = list(inspect.signature(function).parameters.values())
        if [(p.name, p.default) for p in parameters] != [("x", inspect.Parameter.empty), ("ignore_nan", True)]:
            raise TypeError(f"{function.__name__} must take (x, ignore_nan=True) to have a native entry")

        def call(x, ignore_nan=True):
            value = entry(x, ignore_nan)
            return function(x, ignore_nan) if value is None else value

        return functools.update_wrapper(call, function)

    return decorate


def check_single_dimensional_array(x):
    """
    Checks that the input is a single dimensional numpy array.

    Parameters:
        x (numpy array or pandas Series, required): array of numbers.

    Return:
        numpy array.
    """
    if isinstance(x, (pd.DataFrame, pd.Series)):
        x = x.to_numpy()
    if not isinstance(x, np.ndarray):
        raise ValueError("input is not numpy array")
    if x.dtype == "object":
        x = x.astype(np.float64)
    if x.ndim > 1:
        raise ValueError("input is not single dimensional array")
    return x


def remove_nan_single_dimensional_array(x):
    """
    Removes the missing values of a single dimensional array.

    Parameters:
        x (numpy array, required): array of numbers.

    Return:
        numpy array.
    """
    if x.dtype == "object":
        return x[~pd.isnull(x)]
    return x[~np.isnan(x)]


def remove_zero_single_dimensional_array(x):
    """
    Removes the zero values of a single dimensional array.

    Parameters:
        x (numpy array, required): array of numbers.

    Return:
        numpy array.
    """
    return x[x != 0]


def prepare_input(x, ignore_nan):
    """Steps 1 and 2 of the input template: the checked series, without its
    missing values when ``ignore_nan`` is true. Always returns an array."""
    x = check_single_dimensional_array(x)
    if ignore_nan:
        x = remove_nan_single_dimensional_array(x)
    return x


# Public names of the feature-function module, in the order the module
# defines them. ``publish`` arranges the module's functions in this order;
# functions not listed here follow, in import order. Each sibling module's
# ``__all__`` is the part of this list it defines (see ``defined_names``).
DEFINITION_ORDER = (
    "check_single_dimensional_array", "remove_nan_single_dimensional_array",
    "remove_zero_single_dimensional_array",
    "length", "mean", "sum_values", "minimum", "maximum", "median", "std",
    "variance", "count", "skew", "kurtosis", "quantile", "quantile_25",
    "quantile_75", "quantile_range",
    "rate_of_change", "sum_of_change", "absoluate_sum_of_changes",
    "absoluate_sum_of_change", "trend_slop", "abs_energy", "mean_abs_change",
    "mean_change", "mean_second_derivative_central",
    "count_above_mean", "count_below_mean", "last_location_of_maximum",
    "last_location_of_minimum", "first_location_of_maximum",
    "first_location_of_minimum", "ratio_beyond_r_sigma",
    "large_standard_deviation", "longest_strike_below_mean",
    "longest_strike_above_mean",
    "percentage_of_reoccurring_datapoints_to_all_datapoints",
    "percentage_of_reoccurring_values_to_all_values",
    "sum_of_reoccurring_values", "sum_of_reoccurring_data_points",
    "ratio_unique_value_number_to_time_series_length", "corr_coefficient",
    "delta_diff", "past_value",
    "fft_coefficient_real", "fft_coefficient_abs", "amplitude",
    "rate_of_cumulative_sum", "mean_variance", "_tmp_acf", "autocor_length",
    "outlier_segment_count", "small_kurtosis", "median_abs_dev",
    "median_buffer_range_percentage", "pair_slope_trend",
    "flux_percentile_ratio_mid20", "flux_percentile_ratio_mid35",
    "flux_percentile_ratio_mid50", "flux_percentile_ratio_mid65",
    "flux_percentile_ratio_mid80", "percent_difference_flux_percentile",
    "percent_amplitude", "anderson_darling", "g_skew",
    "cumsum", "quantize", "box_cox", "differencing", "relative_differencing",
    "logit", "ans_combe", "fisher",
    "lumpiness", "stability", "median_crossing_points", "mean_crossing_points",
    "flat_spots", "high_low_mu", "burstiness", "improved_burstiness",
    "pearson_skewness", "bowley_skewness", "histogram_mode", "moments",
    "mean_outlier_test", "std_outlier_test", "piecewise_aggregate_mean",
    "piecewise_aggregate_median", "p_left", "proportion_values_positive",
    "proportion_values_zero", "mean_second_derivate_central", "mean_abs_dev",
    "trimmed_mean", "unique_prop", "proportion_within_std_mean",
    "proportion_within_std_median", "coefficient_variation", "mle_gaussian",
    "mle_uniform",
    "variance_larger_than_standard_deviation", "has_duplicate_max",
    "has_duplicate_min", "has_duplicate", "approximate_entropy",
    "auto_correlation", "auto_covariance", "time_reversal_asymmetry_statistic",
    "_roll", "c3", "cid_ce", "ar_coefficient", "symmetry_looking",
    "agg_auto_correlation_var", "agg_auto_correlation_median",
    "agg_auto_correlation_mean", "agg_auto_correlation_std",
    "energy_ratio_by_chunks", "index_mass_quantile", "friedrich_coefficients",
    "_estimate_friedrich_coefficients", "augmented_dickey_fuller_teststat",
    "augmented_dickey_fuller_p_value", "augmented_dickey_fuller_used_lag",
    "partial_auto_correlation", "_fft_aggregated", "fft_aggregated_centroid",
    "fft_aggregated_variance", "fft_aggregated_skew", "fft_aggregated_kurtosis",
    "max_langevin_fixed_point", "petrosian_fd", "katz_fd", "_time_delay_embed",
    "_multivariate_time_delay_embed", "_revese_time_delay_embed",
    "_multivariate_reverse_time_delay_embed", "perm_entropy",
    "fft_spectral_entropy", "welch_spectral_entropy", "svd_entropy",
    "discrete_cosine", "normalised_count_above_mean",
    "normalised_count_below_mean", "sum_log_values", "mode_abs_change",
    "geometric_mean", "count_nan", "z_score", "stiplox", "identity",
    "calculate_stiplox_for_band", "get_Haar_Wavelet", "get_symbolicaggregation",
)


def defined_names(namespace):
    """The names of :data:`DEFINITION_ORDER` that the module whose globals are
    ``namespace`` defines itself, in that order: a sibling module's ``__all__``,
    taken once its functions are defined."""
    module = namespace["__name__"]
    return [name for name in DEFINITION_ORDER
            if getattr(namespace.get(name), "__module__", None) == module]


def public_module():
    """The public feature-function module, whose current bindings the features
    call (so rebinding a name there changes what its callers use)."""
    module = sys.modules.get(PUBLIC_MODULE)
    return module if module is not None else importlib.import_module(PUBLIC_MODULE)


def publish(namespace):
    """Finish the public module: give every feature function defined by this
    package the public module path, and arrange the functions in definition
    order (functions missing from the order list follow, in import order)."""
    package = PUBLIC_MODULE.rsplit(".", 1)[0] + "."
    functions = {}
    for name, value in list(namespace.items()):
        if (callable(value) and getattr(value, "__module__", "").startswith(package)
                and not isinstance(value, type)):
            value.__module__ = PUBLIC_MODULE
            functions[name] = namespace.pop(name)
    for name in DEFINITION_ORDER:
        if name in functions:
            namespace[name] = functions.pop(name)
    namespace.update(functions)


__all__ = [
    "math", "np", "pd", "sp", "warnings", "itertools", "scipy", "linregress",
    "logging", "LOGGER",
    *_OPTIONAL,
    "anderson", "moment", "trim_mean", "norm", "uniform", "mode", "gmean",
    "zscore", "LinAlgError", "factorial", "log", "periodogram", "welch", "dct",
    "Counter",
    "LEPS", "THRESHOLD_TO_USE_FFT",
    "check_single_dimensional_array", "remove_nan_single_dimensional_array",
    "remove_zero_single_dimensional_array",
]
