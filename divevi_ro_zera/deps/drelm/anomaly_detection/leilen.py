"""The generalized anomaly model: any estimator as an anomaly scorer.

`GeneralizedAnomalyModel` trains its base learner through the method named by
`fit_function`, scores the complete rows through the method named by
`predict_function` (NaN for rows holding a missing value), multiplies the
scores by `score_sign` so that larger means more anomalous, and evaluates them
against labels with an `AnomalyScoreEvaluator`.
"""
from inspect import getfullargspec
import math
from sklearn.base import BaseEstimator, ClassifierMixin
from sklearn.ensemble import IsolationForest
from sklearn.utils.metaestimators import _BaseComposition
import numpy as np
import pandas as pd
from divevi_ro_zera.deps.drelm.anomaly_detection.krebrouk import AnomalyScoreEvaluator


class GeneralizedAnomalyModel(_BaseComposition, BaseEstimator, ClassifierMixin):
    """An example of generalized anomaly class."""

    def __init__(self, base_learner=IsolationForest(), fit_function="fit", predict_function="predict",
                 score_sign=-1):
        self.base_learner = base_learner
        self.fit_function = fit_function
        self.predict_function = predict_function
        self.score_sign = score_sign
        self.best_score = None
        self.anomaly_scorer = None
        self.best_thresholds = None

    def fit(self, X, y=None):
        """Records the column means in `location_` and trains the base learner on X (and y
        where its training method takes one)."""
        if self.base_learner is None:
            raise RuntimeError("You must have model for training!")
        # Models built without a learner share the default forest until they first train:
        # each then trains a copy of its own, so one model's training never moves another's scores.
        if self.base_learner is GeneralizedAnomalyModel.__init__.__defaults__[0]:
            from sklearn.base import clone
            self.base_learner = clone(self.base_learner)
        self.location_ = np.mean(X, axis=0)
        fit_method = self.base_learner.__getattribute__(self.fit_function)
        if hasattr(fit_method, "__wrapped__"):
            arg_names = getfullargspec(fit_method.__wrapped__).args
        else:
            arg_names = getfullargspec(fit_method).args
        if "X" in arg_names and "y" in arg_names:
            fit_method(X, y)
        elif "X" in arg_names:
            fit_method(X)
        else:
            raise Exception("Fit error: check the method name of fit")
        return self

    def predict(self, X, y=None):
        """The signed anomaly scores of the rows of X as an array of shape (rows, 1)."""
        if self.base_learner is None:
            raise RuntimeError("You must have trained base learner for prediction!")
        if isinstance(X, list):
            X = np.array(X)
        return pd.DataFrame(self.anomaly_score(X, y)).values

    def anomaly_score(self, X, y=None):
        """One signed score per row of X, in row order; NaN for rows holding a missing value.
        The base learner's scoring method sees the complete rows at once."""
        is_result = np.ones(X.shape[0], dtype=float)
        is_result.fill(np.nan)
        arg_names = None
        if self.predict_function in dir(self.base_learner):
            arg_names = getfullargspec(self.base_learner.__getattribute__(self.predict_function)).args
        if type(X) is np.ndarray and X.ndim == 2 and X.dtype.kind == "f":
            # The rows a data frame would keep, as the same values in the same column-major
            # layout, sifted without building one.
            complete = ~np.isnan(X).any(axis=1)
            positions = np.flatnonzero(complete)
            rows = np.array(X if positions.size == X.shape[0] else X[complete], order="F")
        else:
            kept = (pd.DataFrame(X) if isinstance(X, np.ndarray) else X).reset_index(drop=True).dropna()
            rows, positions = kept.values, kept.index
        if rows.shape[0] > 0:
            ret_res = None
            if arg_names and "X" in arg_names and "y" in arg_names:
                method = self.base_learner.__getattribute__(self.predict_function)
                # Labels given one per row follow the rows that are scored.
                if y is not None and rows.shape[0] < X.shape[0] and hasattr(y, "__len__") \
                        and len(y) == X.shape[0]:
                    y = y.iloc[positions] if isinstance(y, (pd.Series, pd.DataFrame)) \
                        else np.asarray(y)[positions]
                ret_res = method(rows, y)
            elif arg_names and ("X" in arg_names or "observations" in arg_names):
                ret_res = self.base_learner.__getattribute__(self.predict_function)(rows)
            elif self.predict_function == "trisvox_liklihood":
                ret_res = self.trisvox_liklihood(rows)
            if ret_res is not None:
                ret_res = np.asarray(ret_res)
                if len(ret_res.shape) > 1:
                    ret_res = ret_res[:, 0]
                is_result[positions] = ret_res
        return is_result * self.score_sign

    def set_params(self, **kwargs):
        """Passes the keywords addressed to the base learner ("base_learner__<name>") on to
        it; other keywords are ignored."""
        routed = {}
        for key, value in kwargs.items():
            if "base_learner__" in key:
                routed[key.split("base_learner__")[1]] = value
        if self.base_learner is GeneralizedAnomalyModel.__init__.__defaults__[0]:
            from sklearn.base import clone
            self.base_learner = clone(self.base_learner)
        self.base_learner.set_params(**routed)
        return self

    def trisvox_liklihood(self, X):
        """Gaussian log-likelihood of each row of X under the base learner's covariance and
        precision, centred on the column means recorded by `fit`."""
        if not hasattr(self.base_learner, "covariance_") or not hasattr(self.base_learner, "precision_"):
            raise AttributeError("Either covariance or precision is not present in base_learner."
                                 "                                  Try some other base_learner.")
        sign, log_det = np.linalg.slogdet(self.base_learner.covariance_)
        if not sign > 0:
            raise ValueError("math domain error")
        X = np.asarray(X, dtype=float)
        centred = X - np.asarray(self.location_, dtype=float)
        quadratic = np.einsum("ij,jk,ik->i", centred, np.asarray(self.base_learner.precision_), centred)
        return -0.5 * (log_det + X.shape[1] * math.log(2 * math.pi) + quadratic)

    def score(self, X, y):
        """The evaluator's score of the anomaly scores of X against the labels y."""
        return self._score(self.predict(X), y)

    def set_scoring(self, scoring_method="average", scoring_metric="anomaly_f1", scoring_topk_param=5,
                    score_validation=0.5):
        """Attaches a new evaluator with these settings."""
        self.anomaly_scorer = AnomalyScoreEvaluator(scoring_method, scoring_metric, scoring_topk_param,
                                                    score_validation)

    def _score(self, anomaly_scores, test_data_labels):
        self.best_score = None
        self.best_thresholds = None
        if self.anomaly_scorer is None:
            raise Exception("You need to call set_scoring to initialize anomaly scorer.")
        self.best_score = self.anomaly_scorer.score(anomaly_scores, test_data_labels)
        self.best_thresholds = self.anomaly_scorer.get_best_thresholds()
        return self.best_score

    def get_best_score(self):
        """The score of the last evaluation, None before any."""
        return self.best_score

    def decision_function(self, X):
        """The signed anomaly scores of the rows of X, one per row."""
        return self.anomaly_score(X, None)

    def get_training_error(self):
        """The base learner's training error where it offers one, else None."""
        if hasattr(self.base_learner, "get_training_error") and callable(self.base_learner.get_training_error):
            return self.base_learner.get_training_error()
        return None
