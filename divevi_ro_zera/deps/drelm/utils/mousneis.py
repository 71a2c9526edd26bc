"""Feature-calculator bookkeeping: named groups of calculators, the table of
the feature functions, their one-line descriptions, parameter grids cut from
the comprehensive settings, and a decorator that runs a feature extraction
once per calculator setting, writing partial results as it goes.

A calculator setting mapping (``fc_params``) maps calculator names to None
(no parameters) or a list of parameter dicts::

    {"mean": None, "autocorrelation": [{"lag": 0}, {"lag": 1}]}
"""
import functools

import pandas as pd
from inspect import getmembers, isfunction

import divevi_ro_zera.deps.drelm as drelm
from divevi_ro_zera.deps.drelm.feature_engineering.timeseries import functions

extractors_list = getmembers(functions, isfunction)

AVOID_FUNC = [
    "set_property", "_fft_aggregated", "_tmp_acf", "_time_delay_embed", "_revese_time_delay_embed",
    "_multivariate_time_delay_embed", "_multivariate_reverse_time_delay_embed",
    "_estimate_friedrich_coefficients", "_get_length_sequences_where", "_into_subchunks", "_roll",
]

FEATURE_CALC_MAPPER = {name: function for name, function in extractors_list if name not in AVOID_FUNC}

EXPENSIVE_FEATURES = ["augmented_dickey_fuller", "partial_autocorrelation"]
ENTROPY_FEATUES = ["approximate_entropy", "sample_entropy", "binned_entropy"]
CWT_FEATURES = ["cwt_coefficients", "number_cwt_peaks"]
QUANTILE_FEATURES = ["quantile", "index_mass_quantile", "change_quantiles"]
FFT_FEATURES = ["fft_coefficient", "fft_aggregated"]
STATISTICAL_FEATURES = [
    "variance_larger_than_standard_deviation", "lempel_ziv_complexity", "count_below_mean",
    "last_location_of_maximum", "first_location_of_maximum", "last_location_of_minimum",
    "first_location_of_minimum", "percentage_of_reoccurring_datapoints_to_all_datapoints", "count_above_mean",
    "percentage_of_reoccurring_values_to_all_values", "sum_of_reoccurring_data_points", "has_duplicate_min",
    "has_duplicate", "maximum", "minimum", "max_langevin_fixed_point", "sum_of_reoccurring_values",
    "longest_strike_above_mean", "ratio_value_number_to_time_series_length", "absolute_sum_of_changes",
    "sum_values", "has_duplicate_max", "mean_change", "mean_second_derivative_central", "mean_abs_change",
    "mean", "length", "standard_deviation", "variance", "skewness", "kurtosis", "median",
    "longest_strike_below_mean", "cid_ce", "spkt_welch_density", "range_count", "agg_autocorrelation",
    "time_reversal_asymmetry_statistic", "c3", "value_count", "number_crossing_m", "friedrich_coefficients",
    "linear_trend", "number_peaks", "ar_coefficient", "autocorrelation", "energy_ratio_by_chunks",
    "ratio_beyond_r_sigma", "large_standard_deviation", "symmetry_looking", "abs_energy", "agg_linear_trend",
]


def get_feature_calc_mapper():
    """Calculator name -> one-line description, in ascending name order.

    Every attribute of the feature-function module is described by the second
    line of its documentation text (empty when the text has one line). The
    episode feature extractor's calculators that the module lacks are
    described too, in the same form (indented by four spaces), so that every
    feature the extractor names has a description.
    """
    descriptions = {}
    for name in dir(functions):
        lines = getattr(functions, name).__doc__.split("\n")
        descriptions[name] = lines[1] if len(lines) > 1 else ""
    extractor = drelm.feature_engineering.timeseries.episode_feature_extractor
    for name, text in extractor.CALCULATOR_DESCRIPTIONS.items():
        if name not in descriptions:
            descriptions[name] = "    " + text
    return dict(sorted(descriptions.items()))


def generate_param_grid(feature_set):
    """The comprehensive settings of the calculators named in ``feature_set``
    (anything that answers ``in``), in the comprehensive settings' order."""
    comprehensive_features = drelm.feature_engineering.timeseries.episode_feature_extractor.ComprehensiveFCParameters()
    subset_features = {}
    for f in comprehensive_features.keys():
        if f in feature_set:
            subset_features[f] = comprehensive_features[f]
    return subset_features


def breakdown_tsfresh_params(fc_params):
    """Single-setting pieces of ``fc_params``: one dict per setting of a
    calculator whose settings are a list, one per other calculator."""
    pieces = []
    for i in fc_params.keys():
        if isinstance(fc_params[i], list):
            for j in fc_params[i]:
                pieces.append({i: [j]})
        else:
            pieces.append({i: fc_params[i]})
    return pieces


def split_params_and_execute(func):
    """Decorates a feature-extraction method ``func(obj, ..., fc_params=...)``
    that returns a data frame of feature columns.

    The wrapper always passes the object's own ``obj.fc_params`` (the caller's
    ``fc_params`` keyword, which it requires, is dropped). When
    ``obj.intermediate_feature_extraction`` is true, ``func`` runs once per
    single-setting piece of the settings; the pieces' frames are joined
    column-wise, and after every piece the result so far is written to
    ``obj.result_file_name`` and a timing table ("param", "time" in seconds or
    -1 for a failed piece, "num_features_added") to ``obj.time_file_name``.
    A piece that raises an ordinary error is recorded and skipped. The result
    starts with the first piece that produces a frame; until then the result
    file is not written. Returns the joined frame, or None when no piece
    produced one.
    """
    import time

    def save_intermediate_results_csv(result, path):
        result.to_csv(path)

    @functools.wraps(func)
    def wrapper_split_params_and_execute(*args, **kwargs):
        owner = args[0]
        kwargs = dict(kwargs)
        if not owner.intermediate_feature_extraction:
            del kwargs["fc_params"]
            return func(*args, fc_params=owner.fc_params, **kwargs)
        all_params = breakdown_tsfresh_params(owner.fc_params)
        result = None
        timing = None
        for position, chunk in enumerate(all_params):
            if position == 0:
                del kwargs["fc_params"]
            frame = None
            try:
                start = time.time()
                output = func(*args, fc_params=chunk, **kwargs)
                elapsed = time.time() - start
                added = len(output.columns)
                frame = output
            except Exception:
                elapsed, added = -1, 0
            if frame is not None:
                result = frame if result is None else pd.concat([result, frame], axis=1)
            if result is not None:
                save_intermediate_results_csv(result, owner.result_file_name)
            row = pd.DataFrame([{"param": chunk, "time": elapsed, "num_features_added": added}])
            timing = row if timing is None else pd.concat([timing, row], ignore_index=True)
            save_intermediate_results_csv(timing, owner.time_file_name)
        return result

    return wrapper_split_params_and_execute
