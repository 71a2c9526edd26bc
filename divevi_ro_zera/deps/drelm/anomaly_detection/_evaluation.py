"""The column work behind `AnomalyScoreEvaluator.score`.

Each score column is paired with its labels, cleaned and given its threshold
list here; the accuracies at every threshold then come from the native sweep
(one sort per column, binary searches per threshold, columns in parallel), or
from the evaluator's own `compute_accuracy_for_threshold` one threshold at a
time where a subclass overrides that method or a column is not numeric.
Both give the same ratios of the same counts. The native sweep also hands back
the rows sorted by score, which spares the ranking measures their own sorts.
"""
import warnings

import numpy as np
import pandas as pd

from divevi_ro_zera._native import anomaly as _native_anomaly
from divevi_ro_zera.deps.drelm.anomaly_detection.krebrouk import AnomalyScoreEvaluator

# Below this many distinct scores the thresholds are the distinct scores themselves;
# from it on they are a grid of this many steps.
GRID_STEPS = 1000
# Share of a column's score range added below its smallest and above its largest score.
RANGE_MARGIN = 0.001


class SweptColumn:
    """The usable rows of one score column, its thresholds and the accuracies at each."""

    def __init__(self, col, scores, labels, thresholds):
        self.col = col
        self.scores = scores
        self.labels = labels
        self.thresholds = thresholds
        self.acc_norm = self.acc_anom = self.anomaly_acc = None
        # Rows by ascending score where the native sweep sorted them, else None.
        self.order = None

    def ranked(self):
        """(labels, scores), sorted by score where the sweep sorted them. Ranking measures
        depend only on the counts above each distinct score, not on the order of the rows."""
        if self.order is None:
            return self.labels, self.scores
        return self.labels[self.order], self.scores[self.order]


def usable_rows(anomaly_scores, test_data_labels, col, num_cols):
    """(scores, labels) of the rows of column `col` where both are finite numbers.

    Scores and labels are paired on their row labels: the labels always carry 0 .. n-1, a
    series or data frame of scores its own index, so rows without a partner are dropped."""
    if num_cols == 1:
        score_col = anomaly_scores
    elif isinstance(anomaly_scores, pd.DataFrame):
        score_col = anomaly_scores.iloc[:, col]
    else:
        score_col = anomaly_scores[:, col]
    if len(test_data_labels.shape) == 1:
        label_col = np.array(test_data_labels)
    else:
        label_col = np.array(test_data_labels[:, col])
    if isinstance(score_col, np.ndarray) and score_col.dtype == np.float64 and label_col.ndim == 1 \
            and label_col.dtype.kind in "iuf" and (score_col.ndim == 1 or score_col.shape[1:] == (1,)):
        # Both sides carry the row labels 0 .. n-1: the table below would pair the first rows
        # of the shorter side and hold them as float64.
        rows = min(len(score_col), len(label_col))
        scores = score_col.reshape(len(score_col))[:rows]
        labels = label_col[:rows].astype(np.float64)
        usable = np.isfinite(scores) & np.isfinite(labels)
        return scores[usable], labels[usable]
    table = pd.concat([pd.DataFrame(score_col), pd.DataFrame(label_col)], axis=1)
    values = table.replace([np.inf, -np.inf], np.nan).dropna().values
    return values[:, 0], values[:, 1]


def threshold_list(scores):
    """Ascending thresholds over the score range widened by RANGE_MARGIN at both ends: the
    distinct scores between the two ends, or a grid of GRID_STEPS steps below the upper end."""
    low, high = np.min(scores), np.max(scores)
    spread = np.abs(high - low)
    minth = low - RANGE_MARGIN * spread
    maxth = high + RANGE_MARGIN * spread
    distinct = np.unique(scores)
    if len(distinct) < GRID_STEPS:
        return np.concatenate(([minth], distinct, [maxth]))
    stepsize = (maxth - minth) / GRID_STEPS
    return np.arange(minth, maxth, stepsize)


def swept_columns(evaluator, anomaly_scores, test_data_labels, num_cols, num_rows):
    """Yields, column by column in order, every column that keeps enough usable rows, with
    its accuracies at every threshold.

    An error while a column is prepared is raised after the columns before it were yielded,
    as it would be when the columns are taken one at a time."""
    prepared, failure = [], None
    for col in range(num_cols):
        try:
            scores, labels = usable_rows(anomaly_scores, test_data_labels, col, num_cols)
            if float(len(scores)) / num_rows < evaluator.score_validation:
                continue
            if len(scores) == 0:
                continue
            prepared.append(SweptColumn(col, scores, labels, threshold_list(scores)))
        except Exception as error:  # raised in column order below
            failure = error
            break

    own_accuracy = getattr(evaluator.compute_accuracy_for_threshold, "__func__", None) is \
        AnomalyScoreEvaluator.compute_accuracy_for_threshold
    native = [c for c in prepared if own_accuracy and _numeric(c.scores) and _numeric(c.labels)
              and _numeric(c.thresholds)]
    if native:
        sweeps = _native_anomaly.threshold_sweep(
            [(c.scores.astype(np.float64), label_classes(c.labels), c.thresholds.astype(np.float64))
             for c in native])
        for c, (acc_norm, acc_anom, anomaly_acc, order) in zip(native, sweeps):
            c.acc_norm, c.acc_anom, c.anomaly_acc, c.order = acc_norm, acc_anom, anomaly_acc, order

    for c in prepared:
        if c.acc_norm is None:
            c.acc_norm, c.acc_anom, c.anomaly_acc = threshold_loop(evaluator, c.scores, c.labels, c.thresholds)
        yield c.col, c
    if failure is not None:
        raise failure


def threshold_loop(evaluator, scores, labels, thresholds):
    """The accuracies at every threshold through the evaluator's own
    `compute_accuracy_for_threshold`; a threshold whose evaluation raises IndexError or
    TypeError keeps 0 in the entries it did not store."""
    acc_norm = np.zeros(len(thresholds))
    acc_anom = np.zeros(len(thresholds))
    anomaly_acc = np.zeros(len(thresholds))
    for i in range(len(thresholds)):
        try:
            acc_norm[i], acc_anom[i], anomaly_acc[i] = evaluator.compute_accuracy_for_threshold(
                scores, labels, thresholds[i])
        except (IndexError, TypeError):
            pass
    return acc_norm, acc_anom, anomaly_acc


def label_classes(labels):
    """int8 class of each label after the integer cast: 1 anomaly, 0 normal, 2 neither."""
    as_int = labels.astype(int)
    classes = np.full(as_int.shape, 2, dtype=np.int8)
    classes[as_int == 1] = 1
    classes[as_int == 0] = 0
    return classes


def f_measures(acc_norm, acc_anom):
    """Harmonic means of the two accuracies; NaN where both are 0."""
    with np.errstate(divide="ignore", invalid="ignore"):
        return 2 * acc_norm * acc_anom / (acc_anom + acc_norm)


def first_maximum(values):
    """(largest value ignoring NaN, first position holding it), or None when no entry is a number."""
    values = np.asarray(values, dtype=np.float64)
    if not np.any(~np.isnan(values)):
        return None
    best = np.nanmax(values)
    return best, int(np.flatnonzero(values == best)[0])


def selected_results(evaluator):
    """The per-column results that the evaluator's metric reduces, or None for an unknown metric."""
    metric = evaluator.scoring_metric
    if metric == "roc_auc":
        return evaluator.auc_roc
    if metric == "anomaly_f1":
        return evaluator.best_f_measures
    if metric == "anomaly_acc":
        return evaluator.best_anomaly_acc
    if metric == "pr_auc":
        return evaluator.auc_pr
    return None


def nan_mean(values):
    """Mean ignoring NaN entries; NaN, without a warning, when no entry is a number."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        return np.nanmean(values)


def _numeric(values):
    return values.dtype.kind in "biuf"
