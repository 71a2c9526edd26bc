"""Feature extraction beside tsfresh, the peer library that does the same job.

1. Window features: the window feature transformers' feature rows of N windows of
   64 values (``customTimeSeriesFeatures``' engine, one job) against tsfresh's
   ``extract_features`` with the same features (one job, ``n_jobs=0``), windows of
   unit standard deviation so that tsfresh's relative tolerance of the approximate
   entropy equals ours. Then the same with the stationarity tests added (calls into
   statsmodels on both sides). (tsfresh's spectral kurtosis subtracts 3 c where the
   moment formula has 3 c^4, so that feature is not among the equal ones.)
2. Single feature calls on 1,000 values: each registry feature function against
   tsfresh's calculator of the same feature. (tsfresh's mean change reads the first
   and last values only, so its time does not grow with the series; ours is the mean
   of the differences, which a missing or infinite value anywhere reaches, so the two
   agree to rounding and ours grows with the length: ahead at 1,000 values, about a
   fifth of tsfresh's speed at 10,000.)

Every line gives the work, our time, tsfresh's time, the ratio (tsfresh / ours) and
how the values agree. Without tsfresh (see ``peers.py``) the comparisons are skipped.

Run: .venv/bin/python benchmarks/features_peers_bench.py [--windows N]
"""
import argparse
import pathlib
import sys
import warnings

import numpy as np
import pandas as pd

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from peers import peer  # noqa: E402
from timing import agreement, best_of, report, timed  # noqa: E402

from divevi_ro_zera.deps.drelm.feature_engineering.timeseries import functions as F  # noqa: E402
from divevi_ro_zera.deps.drelm.preprocessing.drazou import customTimeSeriesFeatures  # noqa: E402
from divevi_ro_zera.deps.drelm.preprocessing import _window_features  # noqa: E402

LENGTH = 64
LAG = LENGTH // 2  # the registry's default lag of a 64-value window

# (our registry name, tsfresh calculator, its parameters or None, factor from theirs to ours)
FEATURES = [
    ("abs_energy", "abs_energy", None, 1),
    ("mean_abs_change", "mean_abs_change", None, 1),
    ("mean_change", "mean_change", None, 1),
    ("absoluate_sum_of_change", "absolute_sum_of_changes", None, 1),
    ("mean_second_derivate_central", "mean_second_derivative_central", None, 1),
    ("count_above_mean", "count_above_mean", None, 1),
    ("count_below_mean", "count_below_mean", None, 1),
    ("first_location_of_maximum", "first_location_of_maximum", None, 1),
    ("last_location_of_maximum", "last_location_of_maximum", None, 1),
    ("first_location_of_minimum", "first_location_of_minimum", None, 1),
    ("last_location_of_minimum", "last_location_of_minimum", None, 1),
    ("longest_strike_below_mean", "longest_strike_below_mean", None, 1),
    ("longest_strike_above_mean", "longest_strike_above_mean", None, 1),
    ("has_duplicate", "has_duplicate", None, 1),
    ("has_duplicate_max", "has_duplicate_max", None, 1),
    ("has_duplicate_min", "has_duplicate_min", None, 1),
    ("variance_larger_than_standard_deviation", "variance_larger_than_standard_deviation", None, 1),
    ("ratio_beyond_r_sigma", "ratio_beyond_r_sigma", [{"r": 2.0}], 1),
    ("large_standard_deviation", "large_standard_deviation", [{"r": 2.0}], 1),
    ("symmetry_looking", "symmetry_looking", [{"r": 0.5}], 1),
    ("sum_values", "sum_values", None, 1),
    ("minimum", "minimum", None, 1),
    ("maximum", "maximum", None, 1),
    ("variance", "variance", None, 1),
    ("length", "length", None, 1),
    ("quantile", "quantile", [{"q": 0.5}], 1),
    ("percentage_of_reoccurring_datapoints_to_all_datapoints",
     "percentage_of_reoccurring_datapoints_to_all_datapoints", None, 1),
    ("percentage_of_reoccurring_values_to_all_values", "percentage_of_reoccurring_values_to_all_values", None, 1),
    ("sum_of_reoccurring_values", "sum_of_reoccurring_values", None, 1),
    ("sum_of_reoccurring_data_points", "sum_of_reoccurring_data_points", None, 1),
    ("ratio_unique_value_number_to_time_series_length", "ratio_value_number_to_time_series_length", None, 1),
    ("energy_ratio_by_chunks", "energy_ratio_by_chunks", [{"num_segments": 10, "segment_focus": 1}], 1),
    ("index_mass_quantile", "index_mass_quantile", [{"q": 0.5}], 1),
    ("auto_correlation", "autocorrelation", [{"lag": LAG}], 1),
    ("c3", "c3", [{"lag": LAG}], 1),
    ("time_reversal_asymmetry_statistic", "time_reversal_asymmetry_statistic", [{"lag": LAG}], 1),
    ("cid_ce", "cid_ce", [{"normalize": False}], 1),
    ("fft_aggregated_centroid", "fft_aggregated", [{"aggtype": "centroid"}], 1),
    ("fft_aggregated_variance", "fft_aggregated", [{"aggtype": "variance"}], 1),
    ("fft_aggregated_skew", "fft_aggregated", [{"aggtype": "skew"}], 1),
    ("friedrich_coefficients", "friedrich_coefficients", [{"m": 2, "r": 4, "coeff": 1}], 1),
    ("max_langevin_fixed_point", "max_langevin_fixed_point", [{"m": 2, "r": 4}], 1),
    ("approximate_entropy", "approximate_entropy", [{"m": 1, "r": 0.2}], 1),
    ("perm_entropy", "permutation_entropy", [{"tau": 1, "dimension": 3}], 1 / np.log(2)),
]
AGGREGATIONS = [("mean", "mean"), ("median", "median"), ("skew", "skewness"), ("kurt", "kurtosis")]
STATIONARITY = [("augmented_dickey_fuller_teststat", "augmented_dickey_fuller", [{"attr": "teststat"}], 1),
                ("augmented_dickey_fuller_p_value", "augmented_dickey_fuller", [{"attr": "pvalue"}], 1),
                ("augmented_dickey_fuller_used_lag", "augmented_dickey_fuller", [{"attr": "usedlag"}], 1)]


def unit_windows(n, seed=7):
    """Random-walk windows scaled to unit standard deviation (not centred: a centred walk
    puts half its absolute mass exactly before its first sign change, a tie that only
    rounding decides in the index-mass quantile)."""
    windows = np.random.default_rng(seed).normal(size=(n, LENGTH)).cumsum(axis=1)
    return windows / windows.std(axis=1, keepdims=True)


def column_of(frame, calculator, params):
    """tsfresh's result column of one calculator and parameter set."""
    prefix = f"value__{calculator}"
    parts = [] if not params else [f"{k}_{v}" for k, v in sorted(params[0].items())]
    for name in frame.columns:
        pieces = name.split("__")
        if pieces[1] == calculator and all(p.replace('"', "") in [q.replace('"', "") for q in pieces[2:]]
                                           for p in parts):
            return frame[name].to_numpy()
    raise KeyError(prefix + str(parts))


def tsfresh_settings(features, aggregations):
    settings = {}
    for _, calculator, params, _ in features:
        if params is None:
            settings[calculator] = None
        else:
            settings.setdefault(calculator, [])
            settings[calculator] = (settings[calculator] or []) + params
    for _, calculator in aggregations:
        settings[calculator] = None
    return settings


def compare_windows(tsfresh, windows, features, aggregations, label):
    from tsfresh import extract_features

    n = len(windows)
    long = pd.DataFrame({"id": np.repeat(np.arange(n), LENGTH), "time": np.tile(np.arange(LENGTH), n),
                         "value": windows.ravel()})
    t = customTimeSeriesFeatures([f[0] for f in features], [a[0] for a in aggregations], lookback_win=LENGTH,
                                 n_jobs=1)
    block = windows[:, :, None]
    ours_time, ours = timed(lambda: _window_features._feature_matrix(t, block, t.func_list, t.pd_func_list), 3)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        theirs_time, theirs = timed(lambda: extract_features(
            long, column_id="id", column_sort="time", default_fc_parameters=tsfresh_settings(features, aggregations),
            n_jobs=0, disable_progressbar=True))
    expected = np.column_stack([column_of(theirs, calculator, params) * factor
                                for _, calculator, params, factor in features]
                               + [column_of(theirs, calculator, None) for _, calculator in aggregations])
    report(f"{label}: {n} windows x {LENGTH}, {ours.shape[1]} features", ours_time, theirs_time,
           "tsfresh extract_features, one job", width=60, agreement=agreement(ours, expected, 1e-8, 1e-10))


# (our function and keyword-free call, tsfresh call) on one series of 1,000 values.
def single_calls(fc, x):
    mean = float(np.mean(x))
    return [
        ("abs_energy", lambda: F.abs_energy(x), lambda: fc.abs_energy(x)),
        ("mean_abs_change", lambda: F.mean_abs_change(x), lambda: fc.mean_abs_change(x)),
        ("mean_change", lambda: F.mean_change(x), lambda: fc.mean_change(x)),
        ("absoluate_sum_of_changes", lambda: F.absoluate_sum_of_changes(x), lambda: fc.absolute_sum_of_changes(x)),
        ("count_above_mean", lambda: F.count_above_mean(x), lambda: fc.count_above_mean(x)),
        ("count_below_mean", lambda: F.count_below_mean(x), lambda: fc.count_below_mean(x)),
        ("first_location_of_maximum", lambda: F.first_location_of_maximum(x),
         lambda: fc.first_location_of_maximum(x)),
        ("last_location_of_minimum", lambda: F.last_location_of_minimum(x), lambda: fc.last_location_of_minimum(x)),
        ("mean_crossing_points", lambda: F.mean_crossing_points(x), lambda: fc.number_crossing_m(x, mean)),
        ("auto_correlation (lag 500)", lambda: F.auto_correlation(x), lambda: fc.autocorrelation(x, 500)),
        ("variance_larger_than_standard_deviation", lambda: F.variance_larger_than_standard_deviation(x),
         lambda: fc.variance_larger_than_standard_deviation(x)),
        ("has_duplicate", lambda: F.has_duplicate(x), lambda: fc.has_duplicate(x)),
        ("longest_strike_above_mean", lambda: F.longest_strike_above_mean(x),
         lambda: fc.longest_strike_above_mean(x)),
        ("ratio_beyond_r_sigma", lambda: F.ratio_beyond_r_sigma(x), lambda: fc.ratio_beyond_r_sigma(x, 2.0)),
        ("symmetry_looking", lambda: F.symmetry_looking(x), lambda: fc.symmetry_looking(x, [{"r": 0.5}])[0][1]),
        ("sum_values", lambda: F.sum_values(x), lambda: fc.sum_values(x)),
        ("minimum", lambda: F.minimum(x), lambda: fc.minimum(x)),
        ("variance", lambda: F.variance(x), lambda: fc.variance(x)),
        ("quantile (median)", lambda: F.quantile(x), lambda: fc.quantile(x, 0.5)),
        ("index_mass_quantile", lambda: F.index_mass_quantile(x),
         lambda: fc.index_mass_quantile(x, [{"q": 0.5}])[0][1]),
        ("energy_ratio_by_chunks", lambda: F.energy_ratio_by_chunks(x),
         lambda: fc.energy_ratio_by_chunks(x, [{"num_segments": 10, "segment_focus": 1}])[0][1]),
        ("sum_of_reoccurring_values", lambda: F.sum_of_reoccurring_values(x),
         lambda: fc.sum_of_reoccurring_values(x)),
        ("perm_entropy (bits; tsfresh in nats)", lambda: F.perm_entropy(x) * np.log(2),
         lambda: fc.permutation_entropy(x, 1, 3)),
        ("approximate_entropy (300 values)", lambda: F.approximate_entropy(x[:300] / np.std(x[:300])),
         lambda: fc.approximate_entropy(x[:300] / np.std(x[:300]), 1, 0.2)),
    ]


# Calls with parameters (the lag features at lag 10, the rest with their options spelled out).
def parameter_calls(fc, x):
    return [
        ("auto_correlation(lag=10)", lambda: F.auto_correlation(x, lag=10), lambda: fc.autocorrelation(x, 10)),
        ("c3(lag=10)", lambda: F.c3(x, lag=10), lambda: fc.c3(x, 10)),
        ("time_reversal_asymmetry_statistic(lag=10)", lambda: F.time_reversal_asymmetry_statistic(x, lag=10),
         lambda: fc.time_reversal_asymmetry_statistic(x, 10)),
        ("cid_ce(normalize=False)", lambda: F.cid_ce(x, normalize=False), lambda: fc.cid_ce(x, False)),
        ("cid_ce(normalize=True)", lambda: F.cid_ce(x, normalize=True), lambda: fc.cid_ce(x, True)),
        ("agg_auto_correlation_mean(lag=10)", lambda: F.agg_auto_correlation_mean(x, lag=10),
         lambda: fc.agg_autocorrelation(x, [{"f_agg": "mean", "maxlag": 10}])[0][1]),
        ("abs_energy(ignore_nan=False)", lambda: F.abs_energy(x, ignore_nan=False), lambda: fc.abs_energy(x)),
    ]


def main(argv=()):
    parser = argparse.ArgumentParser()
    parser.add_argument("--windows", type=int, default=5000, help="windows of the window-feature comparison")
    args = parser.parse_args(list(argv))
    tsfresh = peer("tsfresh")
    if tsfresh is None:
        return
    from tsfresh.feature_extraction import feature_calculators as fc

    windows = unit_windows(args.windows)
    compare_windows(tsfresh, windows, FEATURES, AGGREGATIONS, "window features")
    compare_windows(tsfresh, windows[: max(1, args.windows // 10)], FEATURES + STATIONARITY, AGGREGATIONS,
                    "with stationarity tests")

    x = np.random.default_rng(0).normal(size=1000)
    for label, ours, theirs in single_calls(fc, x):
        ours_time, theirs_time = best_of(ours, 5, 0.02), best_of(theirs, 5, 0.02)
        report(f"single call {label}", ours_time, theirs_time, "tsfresh", width=60, unit="us",
               agreement=agreement(ours(), theirs(), 1e-9, 1e-12))
    # tsfresh's mean change is (x[-1] - x[0]) / (n - 1); ours averages the differences themselves
    # (a NaN anywhere then shows), so the like-for-like reference is numpy's mean of np.diff.
    ours_time = best_of(lambda: F.mean_change(x), 5, 0.02)
    numpy_time = best_of(lambda: np.mean(np.diff(x)), 5, 0.02)
    report("single call mean_change", ours_time, numpy_time, "np.mean(np.diff(x))", width=60, unit="us",
           agreement="bit-equal" if F.mean_change(x) == np.mean(np.diff(x)) else "DIFFERENT")

    # Above 1250 values the aggregated autocorrelations correlate through the same numpy FFT calls
    # on both sides (not natively here: the direct sums round differently), so that line measures
    # what each library spends around those calls.
    for n in (1000, 10_000):
        x = np.random.default_rng(1).normal(size=n)
        for label, ours, theirs in parameter_calls(fc, x):
            ours_time, theirs_time = best_of(ours, 5, 0.02), best_of(theirs, 5, 0.02)
            report(f"{n} values {label}", ours_time, theirs_time, "tsfresh", width=60, unit="us",
                   agreement=agreement(ours(), theirs(), 1e-9, 1e-12))


if __name__ == "__main__":
    main(sys.argv[1:])
