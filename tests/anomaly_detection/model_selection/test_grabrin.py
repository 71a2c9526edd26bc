"""The anomaly scorer table against scikit-learn's metrics with -1 positive."""

import numpy as np
import pytest
from sklearn import metrics as skm
from sklearn.ensemble import IsolationForest

from divevi_ro_zera.anomaly_detection.model_selection.grabrin import get_scorer_
from divevi_ro_zera.anomaly_detection.utils.metrics import get_pa_metric, pr_auc_score, roc_auc_score


class Detector(IsolationForest):
    """An isolation forest that names its labels, as the library's anomaly
    estimators do, so that threshold scorers can orient its scores."""

    def fit(self, X, y=None):
        super().fit(X)
        self.classes_ = np.array([-1, 1])
        return self


@pytest.fixture(scope="module")
def fitted():
    rs = np.random.RandomState(0)
    X = rs.normal(size=(300, 2))
    X[:15] += 3
    y = np.ones(300, dtype=int)
    y[:15] = -1
    return Detector(random_state=0).fit(X), X, y


def _pa_reference(y, pred, k):
    adjusted = pred.copy()
    i = 0
    while i < len(y):
        if y[i] == -1:
            j = i
            while j < len(y) and y[j] == -1:
                j += 1
            hits = (pred[i:j] == -1).sum()
            if hits and hits >= k * (j - i):
                adjusted[i:j] = -1
            i = j
        else:
            i += 1
    return adjusted


@pytest.mark.parametrize(
    "name, expected",
    [
        ("f1", lambda y, p, s: skm.f1_score(y, p, pos_label=-1)),
        ("f1_macro", lambda y, p, s: skm.f1_score(y, p, pos_label=-1, average="macro")),
        ("f1_micro", lambda y, p, s: skm.f1_score(y, p, average="micro")),
        ("f1_weighted", lambda y, p, s: skm.f1_score(y, p, average="weighted")),
        ("f1_pa", lambda y, p, s: skm.f1_score(y, _pa_reference(y, p, 0.2), pos_label=-1)),
        ("precision", lambda y, p, s: skm.precision_score(y, p, pos_label=-1)),
        ("recall", lambda y, p, s: skm.recall_score(y, p, pos_label=-1)),
        ("accuracy", lambda y, p, s: skm.accuracy_score(y, p)),
        ("balanced_accuracy", lambda y, p, s: skm.balanced_accuracy_score(y, p)),
        ("roc_auc", lambda y, p, s: skm.roc_auc_score(y == -1, -s)),
        ("average_precision", lambda y, p, s: skm.average_precision_score(y, -s, pos_label=-1)),
        ("pr_auc", lambda y, p, s: skm.auc(*skm.precision_recall_curve(y, -s, pos_label=-1)[1::-1])),
    ],
)
def test_plain_table(fitted, name, expected):
    model, X, y = fitted
    value = get_scorer_(name)(model, X, y)
    assert value == pytest.approx(expected(y, model.predict(X), model.decision_function(X)), abs=1e-12)


def test_time_column_table(fitted):
    model, X, y = fitted
    with_time = np.column_stack([np.arange(len(X)), X])

    class Timed:
        """Predictions and scores with the time column in front."""

        def predict(self, Z):
            return np.column_stack([Z[:, 0], model.predict(Z[:, 1:])])

        def decision_function(self, Z):
            return np.column_stack([Z[:, 0], model.decision_function(Z[:, 1:])])

    truth = np.column_stack([np.arange(len(X)), y])
    for name in ["f1", "f1_pa", "accuracy", "balanced_accuracy", "precision", "recall"]:
        expected = get_scorer_(name)(model, X, y)
        assert get_scorer_(name, [0])(Timed(), with_time, truth) == pytest.approx(expected, abs=1e-12), name
    # scikit-learn's threshold scorers take one label column only: the score
    # functions of the area scorers are checked on the scores themselves
    scores = Timed().decision_function(with_time)
    for name in ["roc_auc", "average_precision", "pr_auc"]:
        scorer = get_scorer_(name, [0])
        kwargs = {k: v for k, v in scorer._kwargs.items() if k != "needs_threshold"}
        plain = get_scorer_(name)
        plain_kwargs = {k: v for k, v in plain._kwargs.items() if k != "needs_threshold"}
        expected = plain._score_func(y, scores[:, 1], **plain_kwargs)
        assert scorer._score_func(truth, scores, **kwargs) == pytest.approx(expected, abs=1e-12), name


def test_errors_and_fresh_scorers():
    assert get_scorer_(time_column=-1)._score_func is get_scorer_()._score_func
    assert get_scorer_() is not get_scorer_()
    with pytest.raises(ValueError, match="^Scoring method f1_macro not supported.$"):
        get_scorer_("f1_macro", [0])
    for bad in ["F1", "Precision", 3]:
        with pytest.raises(ValueError, match="^Scoring method {} not supported.$".format(bad)):
            get_scorer_(bad)
    assert "pos_label" not in get_scorer_("accuracy")._kwargs


def test_point_adjustment_and_areas():
    y = np.array([1, -1, -1, -1, -1, -1, 1, 1, -1, -1, 1])
    pred = np.array([1, 1, -1, 1, 1, 1, 1, -1, 1, 1, 1])
    adjusted_f1 = get_pa_metric(skm.f1_score, K=0.2)(y, pred, pos_label=-1)
    assert adjusted_f1 == skm.f1_score(y, _pa_reference(y, pred, 0.2), pos_label=-1)
    # a share just under K leaves the run alone
    assert get_pa_metric(skm.recall_score, K=0.25)(y, pred, pos_label=-1) == pytest.approx(1 / 7)
    assert get_pa_metric(skm.recall_score, K=0.2)(y, pred, pos_label=-1) == pytest.approx(5 / 7)
    s = np.linspace(0, 1, 11)
    assert roc_auc_score(y, -s, pos_label=-1) == pytest.approx(skm.roc_auc_score(y == -1, -s))
    assert pr_auc_score(y, s, pos_label=-1) > 0
