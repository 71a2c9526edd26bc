"""Scorers of anomaly estimators by metric name, with the anomaly label as
the positive class."""

from sklearn.metrics import (accuracy_score, average_precision_score, balanced_accuracy_score, f1_score,
                             make_scorer, precision_score, recall_score)

from divevi_ro_zera.anomaly_detection.estimators.constants import ANOMALY
from divevi_ro_zera.anomaly_detection.utils.metrics import (get_pa_metric, pr_auc_score, roc_auc_score,
                                                             score_with_time_column)
from divevi_ro_zera.deps.drelm.anomaly_detection.metrics import (accuracy_score_with_time_column,
                                                                 balanced_accuracy_score_with_time_column)

__all__ = ["get_scorer_"]

# Share of a true anomaly run that must be flagged for the run to count as found.
_PA_SHARE = 0.2


def _plain_table():
    """(name, score function, make_scorer keywords), first match wins."""
    pos = {"pos_label": ANOMALY}
    ranked = {"needs_threshold": True, "pos_label": ANOMALY}
    return [
        ("f1", lambda: f1_score, pos),
        ("f1_macro", lambda: f1_score, {**pos, "average": "macro"}),
        ("f1_micro", lambda: f1_score, {**pos, "average": "micro"}),
        ("f1_weighted", lambda: f1_score, {**pos, "average": "weighted"}),
        ("f1_pa", lambda: get_pa_metric(f1_score, K=_PA_SHARE), pos),
        ("precision", lambda: precision_score, pos),
        ("recall", lambda: recall_score, pos),
        ("accuracy", lambda: accuracy_score, {}),
        ("balanced_accuracy", lambda: balanced_accuracy_score, {}),
        ("roc_auc", lambda: roc_auc_score, ranked),
        ("average_precision", lambda: average_precision_score, ranked),
        ("pr_auc", lambda: pr_auc_score, ranked),
    ]


def _time_column_table(time_column):
    pos = {"pos_label": ANOMALY}
    ranked = {"needs_threshold": True, "pos_label": ANOMALY}

    def wrapped(metric):
        return lambda: score_with_time_column(metric, time_column=time_column)

    return [
        ("f1", wrapped(f1_score), pos),
        ("f1_pa", lambda: score_with_time_column(get_pa_metric(f1_score, K=_PA_SHARE), time_column=time_column), pos),
        ("accuracy", lambda: accuracy_score_with_time_column, {"time_column": time_column}),
        ("balanced_accuracy", lambda: balanced_accuracy_score_with_time_column, {"time_column": time_column}),
        ("precision", wrapped(precision_score), pos),
        ("recall", wrapped(recall_score), pos),
        ("roc_auc", wrapped(roc_auc_score), ranked),
        ("average_precision", wrapped(average_precision_score), ranked),
        ("pr_auc", wrapped(pr_auc_score), ranked),
    ]


def get_scorer_(scoring="f1", time_column=None):
    """The scorer of the metric named ``scoring``; larger is better.

    Label scorers get the estimator's predicted labels, the area scorers
    ("roc_auc", "average_precision", "pr_auc") its continuous scores. With a
    ``time_column`` other than None or -1 (a list of column positions of the
    label arrays), those columns are removed before the metric; "f1_macro",
    "f1_micro" and "f1_weighted" are then not available.

    Raises ``ValueError`` for a name outside the table.
    """
    if time_column is not None and time_column != -1:
        table = _time_column_table(time_column)
    else:
        table = _plain_table()
    for name, score_function, keywords in table:
        if scoring == name:
            return make_scorer(score_function(), **keywords)
    raise ValueError("Scoring method " + str(scoring) + " not supported.")
