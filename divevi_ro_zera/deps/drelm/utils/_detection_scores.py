"""Event positions and the set formulation behind the window-tolerant detection scores.

`prakil` scores an integer tolerance with the native kernels of `_native.metrics`, which work on
the ascending event positions of both flag sequences. Any other tolerance goes through the set
formulation here: index sets built from integer ranges, exactly as the scores are defined, so
that a tolerance such as 2.0 fails with the interpreter's own `TypeError` wherever a range bound
is not an integer; `scored` chooses between the two. The set formulation is also the reference
the native kernels are checked against.
"""
import math
import sys

import numpy as np

from divevi_ro_zera._native import metrics as _kernels

# Python integers beyond this are clamped before they reach the kernels; any tolerance past the
# length of the series already behaves like one that reaches both ends.
_LARGEST_WINDOW = 2 ** 62
_NUMERIC_KINDS = "biufc"


def event_indices(flags):
    """Ascending positions (int64) of the elements of `flags` that equal 1.

    One-dimensional numeric numpy arrays and numeric pandas Series are compared in one
    vectorised step; every other iterable element by element with `== 1`, so whatever that
    comparison or its truth test raises reaches the caller.
    """
    values = None
    if type(flags) is np.ndarray:
        values = flags
    else:
        pandas = sys.modules.get("pandas")
        if pandas is not None and isinstance(flags, pandas.Series) and isinstance(flags.dtype, np.dtype):
            values = flags.to_numpy()
    if values is not None and values.ndim == 1 and values.dtype.kind in _NUMERIC_KINDS:
        return np.flatnonzero(values == 1).astype(np.int64, copy=False)
    return np.array([i for i, e in enumerate(flags) if e == 1], dtype=np.int64)


def native_window(window):
    """The tolerance as a kernel argument, or None when it is not an integer (host or numpy)."""
    if not isinstance(window, (int, np.integer)):
        return None
    return max(-1, min(int(window), _LARGEST_WINDOW))


def nan_list(weights):
    """A weight array as a list of host floats, every missing weight being numpy's `nan`."""
    return [np.nan if w != w else w for w in weights.tolist()]


def lead_weight(lead):
    """2 / (1 + exp(-lead)) - 1 in this order of operations; -1.0 where exp(-lead) exceeds the
    double range (a prediction more than 709 steps after its matched event)."""
    try:
        return 2.0 * (1.0 / (1.0 + math.exp(-lead))) - 1.0
    except OverflowError:
        return -1.0


# The native kernels.

def scored(predicted, ground_truth, window, plain, native):
    """A score for any tolerance: ``plain(predicted, ground_truth, window)`` when the native kernels
    do not take ``window``, else ``native(predicted, predicted positions, ground_truth, ground-truth
    positions, kernel tolerance)``."""
    w = native_window(window)
    if w is None:
        return plain(predicted, ground_truth, window)
    return native(predicted, event_indices(predicted), ground_truth, event_indices(ground_truth), w)


def _length(flags, index):
    """The series length the kernels read: that of ``flags``, or 0 when ``flags`` hold no event."""
    return len(flags) if index.size else 0


def native_accuracy(predicted, predicted_index, ground_truth, ground_truth_index, w):
    num1, num2 = _kernels.window_overlap(predicted_index, ground_truth_index, w, _length(predicted, predicted_index))
    if num2 == 0:
        return np.nan
    return num1 * 1.0 / num2


def native_recall(predicted, predicted_index, ground_truth, ground_truth_index, w):
    if ground_truth_index.size == 0:
        return np.nan
    covered = _kernels.events_in_reaches(predicted_index, ground_truth_index, w, _length(predicted, predicted_index))
    return float(covered) / float(ground_truth_index.size)


def native_missed_failures(predicted, predicted_index, ground_truth, ground_truth_index, w):
    length = _length(ground_truth, ground_truth_index)
    return _kernels.missed_failures(predicted_index, ground_truth_index, w, length).tolist()


def native_change_point_weights(predicted, predicted_index, ground_truth, ground_truth_index, w):
    length = _length(predicted, predicted_index)
    return nan_list(_kernels.change_point_weights(predicted_index, ground_truth_index, w, length))


# The set formulation.

def plain_indices(flags):
    return [i for i, e in enumerate(flags) if e == 1]


def truth_window(g, window):
    return range(max(g - window, 0), g + 1)


def two_sided_window(g, window, length):
    return range(max(g - window, 0), min(g + window + 1, length))


def reach(p, window, length):
    return range(p, min(p + window + 1, length))


def backward_reach(p, window):
    return range(max(p - window, 0), p + 1)


def union(ranges):
    covered = set()
    for r in ranges:
        covered.update(r)
    return covered


def plain_accuracy(predicted, ground_truth, window):
    predicted_index = plain_indices(predicted)
    ground_truth_index = plain_indices(ground_truth)
    in_truth = union(truth_window(g, window) for g in ground_truth_index)
    in_reach = union(reach(p, window, len(predicted)) for p in predicted_index)
    num1 = len(in_truth & in_reach)
    num2 = len(in_truth | in_reach)
    if num2 == 0:
        return np.nan
    return num1 * 1.0 / num2


def plain_precision(predicted, ground_truth, window):
    predicted_index = plain_indices(predicted)
    if not predicted_index:
        return np.nan
    in_truth = union(truth_window(g, window) for g in plain_indices(ground_truth))
    precision_list = [p for p in predicted_index if p in in_truth]
    return float(len(precision_list)) / float(len(predicted_index))


def plain_recall(predicted, ground_truth, window):
    predicted_index = plain_indices(predicted)
    ground_truth_index = plain_indices(ground_truth)
    if not ground_truth_index:
        return np.nan
    in_reach = union(reach(p, window, len(predicted)) for p in predicted_index)
    recall_list = [g for g in ground_truth_index if g in in_reach]
    return float(len(recall_list)) / float(len(ground_truth_index))


def plain_missed_failures(predicted, ground_truth, window):
    predictions = set(plain_indices(predicted))
    missed = [g for g in plain_indices(ground_truth)
              if not any(i in predictions for i in two_sided_window(g, window, len(ground_truth)))]
    return list(set(missed))


def plain_change_point_weights(predicted, ground_truth, window):
    predicted_index = plain_indices(predicted)
    ground_truth_index = plain_indices(ground_truth)
    predictions, events = set(predicted_index), set(ground_truth_index)

    eliminated = set()
    for g in ground_truth_index:
        inside = [i for i in truth_window(g, window) if i in predictions]
        if len(inside) > 1:
            first = min(inside)
            eliminated.update(i for i in inside if i != first)

    def first_event(positions):
        matches = [i for i in positions if i in events]
        return min(matches) if matches else np.nan

    forward = [first_event(reach(p, window, len(predicted))) for p in predicted_index]
    backward = [first_event(backward_reach(p, window)) for p in predicted_index]
    weights = []
    for p, ahead, behind in zip(predicted_index, forward, backward):
        if p in eliminated:
            weights.append(np.nan)
        elif not math.isnan(ahead):
            weights.append(lead_weight(ahead - p))
        elif not math.isnan(behind):
            weights.append(lead_weight(behind - p))
        else:
            weights.append(np.nan)
    return weights
