"""Cross-validation of anomaly estimators on rounds with known anomalies.

The cross-validator's ``split(X)`` yields rounds (train, test, labels) with
labels -1 (anomaly) and 1 (normal), as the synthetic-outlier
cross-validators do. Each round fits a clone of the estimator on its train
part and scores it on its test part.
"""

import time

import numpy as np
from joblib import Parallel, delayed
from sklearn.base import clone

__all__ = ["cross_validate_anomaly", "cross_validate_score_anomaly"]


def _scorers(scoring):
    """A dictionary name -> scorer(estimator, X, y) from a metric name, a
    list of names, a dictionary of scorers or names, a single scorer, or
    None (the F1 score of the anomaly label)."""
    from divevi_ro_zera.anomaly_detection.model_selection.grabrin import get_scorer_

    if scoring is None:
        return {"score": get_scorer_("f1")}
    if isinstance(scoring, str):
        return {scoring: get_scorer_(scoring)}
    if callable(scoring):
        return {"score": scoring}
    if isinstance(scoring, dict):
        return {name: get_scorer_(s) if isinstance(s, str) else s for name, s in scoring.items()}
    if isinstance(scoring, (list, tuple, set)):
        names = list(scoring)
        if not names or not all(isinstance(s, str) for s in names) or len(set(names)) != len(names):
            raise ValueError("scoring as a list must hold distinct metric names, got {!r}".format(scoring))
        return {name: get_scorer_(name) for name in names}
    raise ValueError("scoring must be a metric name, a list or dictionary of them, or a scorer; got {!r}"
                     .format(scoring))


def _round(estimator, train, test, labels, scorers, return_prediction):
    model = clone(estimator)
    start = time.perf_counter()
    model.fit(train)
    fit_time = time.perf_counter() - start
    start = time.perf_counter()
    scores = {name: scorer(model, test, labels) for name, scorer in scorers.items()}
    prediction = model.predict(test) if return_prediction else None
    return fit_time, time.perf_counter() - start, scores, prediction


def cross_validate_anomaly(estimator, X, scoring=None, cv=None, n_jobs=None, return_prediction=True):
    """Validate ``estimator`` on the rounds of ``cv`` over ``X``.

    Returns a dictionary with "fit_time", "score_time" and "test_<name>"
    (arrays of one value per round, <name> the metric names of
    ``scoring``), and with ``return_prediction`` also "predictions" (the
    estimator's predictions of each round's test part) and "labels" (the
    true labels of each round).
    """
    if cv is None or not hasattr(cv, "split"):
        raise ValueError("cv must be a cross-validator with split(X), got {!r}".format(cv))
    scorers = _scorers(scoring)
    true_labels = []

    def tasks():
        for train, test, labels in cv.split(X):
            true_labels.append(labels)
            yield delayed(_round)(estimator, train, test, labels, scorers, return_prediction)

    rounds = Parallel(n_jobs=n_jobs)(tasks())
    result = {
        "fit_time": np.array([r[0] for r in rounds]),
        "score_time": np.array([r[1] for r in rounds]),
    }
    for name in scorers:
        result["test_" + name] = np.array([r[2][name] for r in rounds])
    if return_prediction:
        result["predictions"] = [r[3] for r in rounds]
        result["labels"] = true_labels
    return result


def cross_validate_score_anomaly(estimator, X, scoring=None, cv=None, n_jobs=None):
    """The mean over the rounds of each metric of :func:`cross_validate_anomaly`:
    a number for a single metric, else a dictionary name -> mean."""
    result = cross_validate_anomaly(estimator, X, scoring=scoring, cv=cv, n_jobs=n_jobs, return_prediction=False)
    means = {key[len("test_"):]: float(np.mean(v)) for key, v in result.items() if key.startswith("test_")}
    if len(means) == 1 and (scoring is None or isinstance(scoring, str) or callable(scoring)):
        return next(iter(means.values()))
    return means
