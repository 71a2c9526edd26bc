"""Recommendation of the synthetic-outlier cross-validators with which
anomaly pipelines are validated and ranked."""

import logging
import math

from divevi_ro_zera.anomaly_detection.estimators.constants import SYNTHESIZED_ANOMALY
from divevi_ro_zera.deps.drelm.anomaly_detection.krulis import (DeviationbasedExtremeOutlier,  # noqa: F401
                                                                ExtremeOutlier, FlatLineOutlier, JitterOutlier,
                                                                LevelShiftOutlier, LocalizedExtremeOutlier,
                                                                TrendOutlier, VarianceOutlier)

__all__ = ["get_anomaly_parameters", "get_cv_based_on_type", "recommend_cv"]

tslogger = logging.getLogger(__name__)

# Fewest holdout rows in which anomalies are synthesised.
_MIN_HOLDOUT = 10


def get_anomaly_parameters():
    """A new table: anomaly kind -> parameter name -> candidate values."""
    return {
        "Extreme": {"anomaly_factor": [2, 4, 5]},
        "LocalizedExtreme": {"anomaly_factor": [2, 3]},
        "LevelShift": {"anomaly_factor": [2, 3]},
        "Deviation": {"anomaly_factor": [2, 3]},
        "Jitter": {"outlier_factor": [2, 3], "n_consecutive": [0.07, 0.09, 0.1]},
        "Trend": {"anomaly_factor": [2, 3], "n_consecutive": [0.07, 0.1, 0.11]},
        "Variance": {"n_consecutive": [0.07, 0.1, 0.11]},
        "FlatLine": {"n_consecutive": [0.07, 0.09, 0.1]},
    }


def _build(fold_type, anomaly_type, table, h, common):
    """The cross-validator of the supported (fold type, kind) pair, or None."""
    if fold_type == "Point":
        if anomaly_type == "LocalizedExtreme":
            return LocalizedExtremeOutlier(**common, anomaly_factor=table["LocalizedExtreme"]["anomaly_factor"][0])
    if fold_type == "Segment":
        if anomaly_type == "LevelShift":
            return LevelShiftOutlier(**common, anomaly_factor=table["LevelShift"]["anomaly_factor"][0])
        if anomaly_type == "Variance":
            return VarianceOutlier(**common, n_consecutive=math.ceil(h * table["Variance"]["n_consecutive"][2]))
        if anomaly_type == "Trend":
            return TrendOutlier(**common, anomaly_factor=table["Trend"]["anomaly_factor"][0],
                                n_consecutive=math.ceil(h * table["Trend"]["n_consecutive"][2]))
    return None


def get_cv_based_on_type(data, fold_type="Point", anomaly_type="Extreme", n_iteration=5, random_state=None,
                         columns_to_ignore=None, anomaly_size=0.01, verbose=False):
    """One synthetic-outlier cross-validator for ``fold_type`` ("Point" or
    "Segment") and ``anomaly_type``, sized to the holdout part of the pair
    ``data`` (train, holdout), which must hold at least 10 rows."""
    if len(data) != 2:
        raise ValueError("Data is expected to be a tuple of length two, containing train and test data.")
    if verbose:
        tslogger.info("== Perform " + str(n_iteration) + " times of " + str(fold_type)
                      + " cross validation for anomaly type: " + str(anomaly_type) + " ")
    h = len(data[1])
    if h < _MIN_HOLDOUT:
        raise ValueError("To generate anomalous for validation, the holdout data size : (" + str(h)
                         + ") should be more than 9 data points.")
    table = get_anomaly_parameters()
    if verbose:
        tslogger.info("\tIgnoring these columns " + str(columns_to_ignore))
    common = dict(n_iteration=n_iteration, random_state=random_state, columns_to_ignore=columns_to_ignore,
                  anomaly_size=anomaly_size)
    cv = _build(fold_type, anomaly_type, table, h, common)
    if cv is None:
        raise ValueError("Unsupported cross-validation type " + str(fold_type) + " " + str(anomaly_type))
    return cv


def recommend_cv(data, mode="default", verbose=False, **kwargs):
    """The synthetic-outlier cross-validators of every synthesised anomaly
    kind of the catalogue, in catalogue order, for the pair ``data``.

    ``mode`` "default" or "empirical" (the latter logs nothing); a kind
    whose cross-validator cannot be built (a ``ValueError``) is left out and
    logged at debug level. ``kwargs`` go to every cross-validator
    (``n_iteration``, ``random_state``, ``columns_to_ignore``,
    ``anomaly_size``).
    """
    if mode == "default":
        hand_on_verbose = True
    elif mode == "intelligent":
        raise NotImplementedError("The `intelligent` recommendation mode is not yet implemented.")
    elif mode == "empirical":
        hand_on_verbose = False
    else:
        raise ValueError("Unknown mode: " + str(mode))
    result = []
    for row in SYNTHESIZED_ANOMALY:
        try:
            result.append(get_cv_based_on_type(data, fold_type=row["pattern"], anomaly_type=row["type"], **kwargs,
                                               verbose=verbose if hand_on_verbose else False))
        except ValueError as error:
            tslogger.debug("no %s cross-validator for %s anomalies: %s", row["pattern"], row["type"], error)
    return result
