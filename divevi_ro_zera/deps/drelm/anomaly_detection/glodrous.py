"""Cross-validation of anomaly estimators on rounds with known anomalies.

The cross-validator's ``split(X)`` yields rounds (train, test, labels) with
labels -1 (anomaly) and 1 (normal), as the synthetic-outlier
cross-validators do. Each round fits a clone of the estimator on its train
part and scores it on its test part.
"""

import numbers
import time
import traceback
import warnings

import numpy as np
from joblib import Parallel, delayed
from sklearn.base import clone
from sklearn.exceptions import FitFailedWarning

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


def _splitter(cv):
    """``cv`` as a cross-validator: None (or the placeholder "warn") takes the extreme-outlier
    scheme with its default settings."""
    if cv is None or (isinstance(cv, str) and cv == "warn"):
        from divevi_ro_zera.deps.drelm.anomaly_detection.krulis import ExtremeOutlier

        return ExtremeOutlier()
    if not hasattr(cv, "split"):
        raise ValueError("cv must be a cross-validator with split(X), got {!r}".format(cv))
    return cv


def _error_score(error_score):
    """"raise" (also for the placeholder "raise-deprecating") or the number that a failed round
    scores."""
    if isinstance(error_score, str):
        if error_score in ("raise", "raise-deprecating"):
            return "raise"
        raise ValueError("error_score must be 'raise' or a number, got {!r}".format(error_score))
    if isinstance(error_score, bool) or not isinstance(error_score, numbers.Number):
        raise ValueError("error_score must be 'raise' or a number, got {!r}".format(error_score))
    return error_score


def _round(estimator, train, test, labels, scorers, return_prediction, fit_params=None, error_score="raise",
           return_train_score=False):
    model = clone(estimator)
    start = time.perf_counter()
    try:
        model.fit(train, **(fit_params or {}))
    except Exception:
        if error_score == "raise":
            raise
        warnings.warn("an estimator fit failed; its round scores {!r}:\n{}".format(error_score,
                      traceback.format_exc()), FitFailedWarning)
        fit_time = time.perf_counter() - start
        failed = {name: error_score for name in scorers}
        return fit_time, 0.0, failed, None, model, (dict(failed) if return_train_score else None)
    fit_time = time.perf_counter() - start
    start = time.perf_counter()
    scores = {name: scorer(model, test, labels) for name, scorer in scorers.items()}
    prediction = model.predict(test) if return_prediction else None
    score_time = time.perf_counter() - start
    train_scores = None
    if return_train_score:
        # The training part holds no planted anomaly: every row is labelled normal.
        normal = np.ones(np.shape(train)[0])
        train_scores = {name: scorer(model, train, normal) for name, scorer in scorers.items()}
    return fit_time, score_time, scores, prediction, model, train_scores


def cross_validate_anomaly(estimator, X, y=None, groups=None, scoring=None, cv=None, n_jobs=None, verbose=0,
                           fit_params=None, pre_dispatch="2*n_jobs", return_train_score=False,
                           return_estimator=False, return_prediction=True, error_score="raise"):
    """Validate ``estimator`` on the rounds of ``cv`` over ``X``.

    ``cv`` yields rounds (train, test, labels); None takes the extreme-outlier
    scheme with its default settings. ``y`` and ``groups`` go to ``cv.split``;
    ``fit_params`` to every fit; ``n_jobs``, ``verbose`` and ``pre_dispatch``
    to the parallel run of the rounds. ``error_score`` "raise" lets a failing
    fit raise; a number scores that round instead, with a warning.

    Returns a dictionary with "fit_time", "score_time" and "test_<name>"
    (arrays of one value per round, <name> the metric names of
    ``scoring``); with ``return_train_score`` also "train_<name>" (the
    metrics on each round's train part, every row labelled normal); with
    ``return_estimator`` "estimator" (the fitted clone of each round); with
    ``return_prediction`` "predictions" (the estimator's predictions of each
    round's test part) and "labels" (the true labels of each round).
    """
    cv = _splitter(cv)
    error_score = _error_score(error_score)
    scorers = _scorers(scoring)
    true_labels = []

    def tasks():
        for train, test, labels in cv.split(X, y, groups):
            true_labels.append(labels)
            yield delayed(_round)(estimator, train, test, labels, scorers, return_prediction, fit_params,
                                  error_score, return_train_score)

    rounds = Parallel(n_jobs=n_jobs, verbose=verbose, pre_dispatch=pre_dispatch)(tasks())
    result = {
        "fit_time": np.array([r[0] for r in rounds]),
        "score_time": np.array([r[1] for r in rounds]),
    }
    for name in scorers:
        result["test_" + name] = np.array([r[2][name] for r in rounds])
        if return_train_score:
            result["train_" + name] = np.array([r[5][name] for r in rounds])
    if return_estimator:
        result["estimator"] = [r[4] for r in rounds]
    if return_prediction:
        result["predictions"] = [r[3] for r in rounds]
        result["labels"] = true_labels
    return result


def cross_validate_score_anomaly(estimator, X, y=None, groups=None, scoring=None, cv=None, n_jobs=None, verbose=0,
                                 fit_params=None, pre_dispatch="2*n_jobs", error_score="raise"):
    """The mean over the rounds of each metric of :func:`cross_validate_anomaly`:
    a number for a single metric, else a dictionary name -> mean."""
    result = cross_validate_anomaly(estimator, X, y=y, groups=groups, scoring=scoring, cv=cv, n_jobs=n_jobs,
                                    verbose=verbose, fit_params=fit_params, pre_dispatch=pre_dispatch,
                                    return_prediction=False, error_score=error_score)
    means = {key[len("test_"):]: float(np.mean(v)) for key, v in result.items() if key.startswith("test_")}
    if len(means) == 1 and (scoring is None or isinstance(scoring, str) or callable(scoring)):
        return next(iter(means.values()))
    return means
