"""Score functions of the anomaly scorers: area metrics with a chosen
positive class, point-adjusted metrics and the removal of time columns.

Every function here has the call form of a ``make_scorer`` score function:
true labels, predictions (labels or continuous scores) and keywords.
"""

import numpy as np
from sklearn.metrics import auc, precision_recall_curve, roc_curve

__all__ = ["score_with_time_column", "get_pa_metric", "roc_auc_score", "pr_auc_score"]


def _flat(y):
    """A one-column label array as a vector; other arrays unchanged."""
    y = np.asarray(y)
    if y.ndim == 2 and y.shape[1] == 1:
        return y[:, 0]
    return y


def roc_auc_score(y_true, y_score, pos_label=-1):
    """Area under the ROC curve of ``y_score`` (larger: more positive) with
    ``pos_label`` as the positive class."""
    fpr, tpr, _ = roc_curve(_flat(y_true), _flat(y_score), pos_label=pos_label)
    return auc(fpr, tpr)


def pr_auc_score(y_true, y_score, pos_label=-1):
    """Area under the precision-recall curve of ``y_score`` with
    ``pos_label`` as the positive class."""
    precision, recall, _ = precision_recall_curve(_flat(y_true), _flat(y_score), pos_label=pos_label)
    return auc(recall, precision)


def _segments(flags):
    """(start, end) of every run of true values of a boolean vector, end exclusive."""
    padded = np.concatenate(([False], flags, [False])).astype(np.int8)
    edges = np.flatnonzero(np.diff(padded))
    return edges[0::2], edges[1::2]


def get_pa_metric(metric, K=0.2):
    """A score function applying ``metric`` to point-adjusted predictions.

    A run of consecutive true anomalies (rows labelled ``pos_label``, -1 by
    default) counts as found when at least the share ``K`` of its rows is
    predicted ``pos_label``; every row of a found run is then predicted
    ``pos_label``. ``K`` 0 finds every run with at least one flagged row.
    """

    def pa_metric(y_true, y_pred, pos_label=-1, **kwargs):
        y_true = _flat(y_true)
        adjusted = np.array(_flat(y_pred), copy=True)
        truth = y_true == pos_label
        flagged = adjusted == pos_label
        starts, ends = _segments(truth)
        if starts.size:
            hits = _run_sums(flagged, starts, ends)
            found = (hits > 0) & (hits >= K * (ends - starts))
            for s, e in zip(starts[found], ends[found]):
                adjusted[s:e] = pos_label
        return metric(y_true, adjusted, pos_label=pos_label, **kwargs)

    return pa_metric


def _run_sums(flags, starts, ends):
    """Number of true flags in each run [start, end)."""
    cumulative = np.concatenate(([0], np.cumsum(flags, dtype=np.int64)))
    return cumulative[ends] - cumulative[starts]


def score_with_time_column(metric, time_column=None):
    """A score function applying ``metric`` to the label arrays without the
    columns listed in ``time_column`` (a collection of column positions,
    counted on the width of the predictions)."""
    from divevi_ro_zera.deps.drelm.anomaly_detection.metrics import _kept_columns

    def scored(y_true, y_pred, **kwargs):
        y_true, y_pred = np.asarray(y_true), np.asarray(y_pred)
        kept = _kept_columns(y_pred, time_column)
        return metric(_flat(y_true[:, kept]), _flat(y_pred[:, kept]), **kwargs)

    return scored
