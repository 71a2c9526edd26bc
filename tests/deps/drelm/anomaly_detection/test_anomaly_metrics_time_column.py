"""Classification metrics of label arrays that still carry a time column."""
import inspect

import numpy as np
import pytest
from sklearn import metrics as sk
from sklearn.metrics import make_scorer

from divevi_ro_zera.deps.drelm.anomaly_detection import metrics

TIME = np.arange(100.0, 108.0)
TRUE = np.array([0, 1, 1, 0, 1, 0, 0, 1])
PRED = np.array([0, 1, 0, 0, 1, 1, 0, 1])
SCORES = np.array([0.1, 0.9, 0.4, 0.2, 0.7, 0.6, 0.3, 0.8])

PAIRS = [
    (metrics.roc_auc_score_with_time_column, sk.roc_auc_score, SCORES),
    (metrics.f1_score_with_time_column, sk.f1_score, PRED),
    (metrics.accuracy_score_with_time_column, sk.accuracy_score, PRED),
    (metrics.balanced_accuracy_score_with_time_column, sk.balanced_accuracy_score, PRED),
    (metrics.precision_score_with_time_column, sk.precision_score, PRED),
    (metrics.recall_score_with_time_column, sk.recall_score, PRED),
]


@pytest.mark.parametrize("ours, reference, predicted", PAIRS)
@pytest.mark.parametrize("time_column", [[0], (0,), {0}, np.array([0]), [0, 0, 5, -1], [7, 0]])
def test_time_column_is_dropped_before_the_metric(ours, reference, predicted, time_column):
    y_true = np.column_stack((TIME, TRUE))
    y_pred = np.column_stack((TIME, predicted))
    assert ours(y_true, y_pred, time_column) == reference(TRUE.reshape(-1, 1), predicted.reshape(-1, 1))
    assert ours(y_pred=y_pred, time_column=time_column, y_true=y_true) == ours(y_true, y_pred, time_column)


def test_nothing_or_negative_positions_drop_nothing():
    y = np.column_stack((TRUE, 1 - TRUE))
    p = np.column_stack((PRED, 1 - PRED))
    for time_column in ([], [-1], [2, 9]):
        assert metrics.accuracy_score_with_time_column(y, p, time_column) == sk.accuracy_score(y, p)


def test_width_of_the_predictions_decides_the_kept_columns():
    wide_true = np.column_stack((TIME, TRUE, 1 - TRUE))
    y_pred = np.column_stack((TIME, PRED))
    assert metrics.accuracy_score_with_time_column(wide_true, y_pred, [0]) == sk.accuracy_score(TRUE, PRED)


def test_scorer_binds_the_time_column():
    class Echo:
        def predict(self, X):
            return np.column_stack((X[:, 0], PRED))

    X = np.column_stack((TIME, TRUE))
    scorer = make_scorer(metrics.balanced_accuracy_score_with_time_column, time_column=[0])
    assert scorer(Echo(), X, X) == sk.balanced_accuracy_score(TRUE, PRED)


def test_failures_reach_the_caller():
    y = np.column_stack((TIME, TRUE))
    with pytest.raises(IndexError):
        metrics.accuracy_score_with_time_column(TRUE, PRED, [0])
    with pytest.raises(AttributeError):
        metrics.accuracy_score_with_time_column(y, y.tolist(), [0])
    with pytest.raises(TypeError):
        metrics.accuracy_score_with_time_column(y, y, 0)
    with pytest.raises(TypeError):
        metrics.f1_score_with_time_column(y, y, [0], sample_weight=None)
    with pytest.raises(ValueError):
        metrics.accuracy_score_with_time_column(y, y, [0, 1])
    with pytest.raises(ValueError):   # a single class in the true labels
        metrics.roc_auc_score_with_time_column(np.column_stack((TIME, np.ones(8))), np.column_stack((TIME, SCORES)),
                                               [0])


def test_signatures():
    for name in metrics.__all__:
        assert list(inspect.signature(getattr(metrics, name)).parameters) == ["y_true", "y_pred", "time_column"]
