"""Classification metrics of label arrays that still carry a time column (or other non-label columns).

Each function drops the column positions listed in ``time_column`` from the
true labels and from the predictions and returns scikit-learn's metric of
the two remaining two-dimensional arrays, with the metric's own defaults. The
kept positions are counted on the width of ``y_pred``. The functions serve
as score functions of ``make_scorer`` with ``time_column`` bound by keyword.
"""

from sklearn.metrics import (accuracy_score, balanced_accuracy_score, f1_score, precision_score, recall_score,
                             roc_auc_score)

__all__ = ["roc_auc_score_with_time_column", "f1_score_with_time_column", "accuracy_score_with_time_column",
           "balanced_accuracy_score_with_time_column", "precision_score_with_time_column",
           "recall_score_with_time_column"]


def _kept_columns(y_pred, time_column):
    """Positions 0 .. width of ``y_pred`` - 1 that ``time_column`` does not contain, ascending."""
    return [position for position in range(y_pred.shape[1]) if position not in time_column]


def _without_time_columns(metric, y_true, y_pred, time_column):
    kept = _kept_columns(y_pred, time_column)
    return metric(y_true[:, kept], y_pred[:, kept])


def roc_auc_score_with_time_column(y_true, y_pred, time_column):
    """``roc_auc_score`` of the columns not listed in ``time_column`` (``y_pred`` holds scores)."""
    return _without_time_columns(roc_auc_score, y_true, y_pred, time_column)


def f1_score_with_time_column(y_true, y_pred, time_column):
    """``f1_score`` of the columns not listed in ``time_column``."""
    return _without_time_columns(f1_score, y_true, y_pred, time_column)


def accuracy_score_with_time_column(y_true, y_pred, time_column):
    """``accuracy_score`` of the columns not listed in ``time_column``."""
    return _without_time_columns(accuracy_score, y_true, y_pred, time_column)


def balanced_accuracy_score_with_time_column(y_true, y_pred, time_column):
    """``balanced_accuracy_score`` of the columns not listed in ``time_column``."""
    return _without_time_columns(balanced_accuracy_score, y_true, y_pred, time_column)


def precision_score_with_time_column(y_true, y_pred, time_column):
    """``precision_score`` of the columns not listed in ``time_column``."""
    return _without_time_columns(precision_score, y_true, y_pred, time_column)


def recall_score_with_time_column(y_true, y_pred, time_column):
    """``recall_score`` of the columns not listed in ``time_column``."""
    return _without_time_columns(recall_score, y_true, y_pred, time_column)
