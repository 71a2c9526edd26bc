"""
A utility file ; scoring utility
"""
import math  # noqa: F401  (part of the module's namespace)

import numpy as np

from divevi_ro_zera._native import metrics as _kernels
from divevi_ro_zera.deps.drelm.utils import _detection_scores as _scores


def get_window_accuracy(predicted, ground_truth, window):
    """
    Get the Accuracy :
    Args:
        predicted: list of prediction
        ground_truth: list of ground truth
        window: the length of window for testing
    """
    return _scores.scored(predicted, ground_truth, window, _scores.plain_accuracy, _scores.native_accuracy)


def get_window_precision(predicted, ground_truth, window):
    """
    Get the Precision :
    Args:
        predicted: list of prediction
        ground_truth: list of ground truth
        window: the length of window for testing
    """
    w = _scores.native_window(window)
    if w is None:
        return _scores.plain_precision(predicted, ground_truth, window)
    predicted_index = _scores.event_indices(predicted)
    if predicted_index.size == 0:
        return np.nan
    ground_truth_index = _scores.event_indices(ground_truth)
    inside = _kernels.predictions_in_truth_windows(predicted_index, ground_truth_index, w)
    return float(inside) / float(predicted_index.size)


def get_window_recall(predicted, ground_truth, window):
    """
    Get the Recall :
    Args:
        predicted: list of prediction
        ground_truth: list of ground truth
        window: the length of window for testing
    """
    return _scores.scored(predicted, ground_truth, window, _scores.plain_recall, _scores.native_recall)


def get_window_f1_score(predicted, ground_truth, window):
    """
    Get the f1 score :
    Args:
        predicted: list of prediction
        ground_truth: list of ground truth
        window: the length of window for testing
    """
    precision = get_window_precision(predicted, ground_truth, window)
    recall = get_window_recall(predicted, ground_truth, window)
    f1_score = np.nan
    if precision + recall > 0:
        f1_score = 2.0 * (precision * recall) / (precision + recall)
    elif precision + recall == 0 or precision == 0 or recall == 0:
        f1_score = 0
    return f1_score


def get_missed_failures(predicted, ground_truth, window):
    """Internal Helper function to get the failures that are missed"""
    return _scores.scored(predicted, ground_truth, window, _scores.plain_missed_failures,
                          _scores.native_missed_failures)


def get_change_point_weight(predicted, ground_truth, window):
    """Internal Helper function to detect the weight"""
    return _scores.scored(predicted, ground_truth, window, _scores.plain_change_point_weights,
                          _scores.native_change_point_weights)


def anomaly_score(predicted, ground_truth, window, false_negative_importance=0.1):
    """
    Get the Anomaly Score :
    Args:
        predicted: list of prediction
        ground_truth: list of ground truth
        window: the length of window for testing
        false_negative_importance: as name suggests, value between 0-1
    """
    influence_score = get_change_point_weight(predicted, ground_truth, window)
    missed_failure = get_missed_failures(predicted, ground_truth, window)
    average_score = np.nansum(influence_score) + ((-len(missed_failure)) * false_negative_importance)
    return average_score

