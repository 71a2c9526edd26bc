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
    w = _scores.native_window(window)
    if w is None:
        return _scores.plain_accuracy(predicted, ground_truth, window)
    predicted_index = _scores.event_indices(predicted)
    ground_truth_index = _scores.event_indices(ground_truth)
    length = len(predicted) if predicted_index.size else 0
    num1, num2 = _kernels.window_overlap(predicted_index, ground_truth_index, w, length)
    if num2 == 0:
        return np.nan
    return num1 * 1.0 / num2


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
    w = _scores.native_window(window)
    if w is None:
        return _scores.plain_recall(predicted, ground_truth, window)
    predicted_index = _scores.event_indices(predicted)
    ground_truth_index = _scores.event_indices(ground_truth)
    if ground_truth_index.size == 0:
        return np.nan
    length = len(predicted) if predicted_index.size else 0
    covered = _kernels.events_in_reaches(predicted_index, ground_truth_index, w, length)
    return float(covered) / float(ground_truth_index.size)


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
    w = _scores.native_window(window)
    if w is None:
        return _scores.plain_missed_failures(predicted, ground_truth, window)
    predicted_index = _scores.event_indices(predicted)
    ground_truth_index = _scores.event_indices(ground_truth)
    length = len(ground_truth) if ground_truth_index.size else 0
    return _kernels.missed_failures(predicted_index, ground_truth_index, w, length).tolist()


def get_change_point_weight(predicted, ground_truth, window):
    """Internal Helper function to detect the weight"""
    w = _scores.native_window(window)
    if w is None:
        return _scores.plain_change_point_weights(predicted, ground_truth, window)
    predicted_index = _scores.event_indices(predicted)
    ground_truth_index = _scores.event_indices(ground_truth)
    length = len(predicted) if predicted_index.size else 0
    return _scores.nan_list(_kernels.change_point_weights(predicted_index, ground_truth_index, w, length))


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
