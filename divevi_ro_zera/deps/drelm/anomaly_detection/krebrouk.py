"""Labelled evaluation of anomaly scores.

`AnomalyScoreEvaluator` sweeps thresholds over each column of anomaly scores
for the best F-measure and the best anomaly accuracy, measures the ROC area and
the average precision, and reduces the per-column results to one score (larger
is better). Labels are 1 for an anomaly and 0 for a normal row after an integer
cast; a row is predicted anomalous when its score is at or above the threshold.
"""
import numpy as np
import pandas as pd
import dill
from sklearn.metrics import roc_auc_score
from sklearn.metrics import average_precision_score


class AnomalyScoreEvaluator(object):
    """
    AnomalyScoreEvaluator
    """

    def __init__(self, scoring_method="average", scoring_metric="anomaly_f1",
                 scoring_topk_param=5, score_validation=0.5):
        self.scoring_method = scoring_method
        self.scoring_metric = scoring_metric
        self.scoring_topk_param = scoring_topk_param
        self.score_validation = score_validation
        self.ret_score = None
        self.best_f_measures = None
        self.best_thresholds = None
        self.best_anomaly_acc = None
        self.best_thresholds_anomaly_acc = None
        self.auc_roc = None
        self.auc_pr = None

    def score(self, anomaly_scores, test_data_labels):
        """Evaluates the scores (one column, or one column per attribute) against the labels,
        stores the per-column results and returns the score selected by the configured
        metric and reduced over the columns by the configured method."""
        from divevi_ro_zera.deps.drelm.anomaly_detection import _evaluation

        self.best_thresholds = None
        if anomaly_scores is None:
            return 0
        num_cols = 1
        if len(anomaly_scores.shape) > 1:
            num_cols = anomaly_scores.shape[1]
        num_rows = anomaly_scores.shape[0]

        best_f_measures = np.zeros(num_cols)
        best_thresholds = np.zeros(num_cols)
        best_anomaly_acc_measures = np.zeros(num_cols)
        best_anomaly_acc_thresholds = np.zeros(num_cols)
        auc_roc = np.zeros(num_cols)
        auc_pr = np.zeros(num_cols)

        for col, column in _evaluation.swept_columns(self, anomaly_scores, test_data_labels, num_cols, num_rows):
            best = _evaluation.first_maximum(_evaluation.f_measures(column.acc_norm, column.acc_anom))
            if best is not None:
                best_f_measures[col], best_thresholds[col] = best[0], column.thresholds[best[1]]
            best = _evaluation.first_maximum(column.anomaly_acc)
            if best is not None:
                best_anomaly_acc_measures[col] = best[0]
                best_anomaly_acc_thresholds[col] = column.thresholds[best[1]]
            labels, scores = column.ranked()
            try:
                auc_roc[col] = roc_auc_score(labels.astype(int), scores)
            except ValueError:
                auc_roc[col] = 1
            try:
                auc_pr[col] = average_precision_score(labels.astype(int), scores)
            except ValueError:
                auc_pr[col] = 1

        self.best_f_measures = best_f_measures
        self.best_thresholds = best_thresholds
        self.auc_roc = auc_roc
        self.auc_pr = auc_pr
        self.best_anomaly_acc = best_anomaly_acc_measures
        self.best_thresholds_anomaly_acc = best_anomaly_acc_thresholds

        ret_score = 0
        if self.scoring_method == "average":
            selected = _evaluation.selected_results(self)
            if selected is not None:
                ret_score = _evaluation.nan_mean(selected)
        elif self.scoring_method == "topk":
            if not self.scoring_topk_param > 0:
                raise Exception("scoring_topk_param is not > 1")
            selected = _evaluation.selected_results(self)
            if selected is not None:
                ret_score = self.get_average_return_score(selected, self.scoring_topk_param)
        self.ret_score = ret_score
        return self.ret_score

    def get_best_thresholds(self):
        """The per-column thresholds of the configured metric found by the last `score`."""
        if self.scoring_metric == "roc_auc":
            raise Exception("Not Applicable for roc_auc.")
        if self.scoring_metric == "anomaly_f1":
            return self.best_thresholds
        if self.scoring_metric == "anomaly_acc":
            return self.best_thresholds_anomaly_acc
        if self.scoring_metric == "pr_auc":
            raise Exception("Not Applicable for pr_auc.")
        raise Exception("Unknown scoring metric.")

    def get_average_return_score(self, attribute_wise_score, topk_param):
        """Mean of the `topk_param` largest entries (NaN sorts last and is left out of the
        mean), or of all entries when there are no more than `topk_param`."""
        from divevi_ro_zera.deps.drelm.anomaly_detection import _evaluation

        ordered = np.array(attribute_wise_score, copy=True)
        ordered.sort()
        if len(ordered) > topk_param:
            ordered = ordered[len(ordered) - topk_param:]
        return _evaluation.nan_mean(ordered)

    def compute_accuracy_for_threshold(self, scores, test_data_label_col, threshold):
        """(acc_norm, acc_anom, overall_acc) of the rows at one threshold: the share of normal
        rows predicted normal, of anomalies predicted anomalous, and of predicted anomalies
        that are anomalies."""
        scores = np.asarray(scores)
        predicted_anomaly = scores >= threshold
        predicted_normal = scores < threshold
        labels = np.asarray(test_data_label_col).astype(int)
        true_anomaly = labels == 1
        true_normal = labels == 0
        anomalies = np.count_nonzero(true_anomaly)
        normals = np.count_nonzero(true_normal)
        caught = np.count_nonzero(predicted_anomaly & true_anomaly)
        acc_anom = 1.0 if anomalies == 0 else caught / anomalies
        acc_norm = 1.0 if normals == 0 else np.count_nonzero(predicted_normal & true_normal) / normals
        if anomalies == 0:
            overall_acc = 1.0
        else:
            predicted = np.count_nonzero(predicted_anomaly)
            overall_acc = 0.0 if predicted == 0 else caught / predicted
        return float(acc_norm), float(acc_anom), float(overall_acc)
