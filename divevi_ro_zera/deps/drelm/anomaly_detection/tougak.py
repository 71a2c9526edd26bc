"""The Gaussian graphical anomaly model.

`GaussianGraphicalModel` learns a sparse Gaussian graphical model of normal behaviour with a
pluggable covariance learner (any estimator whose `fit(X)` leaves `covariance_` and
`precision_`; `AnomalyGraphLasso` by default, `GraphQUIC` and `GraphPgscps` among others) and
scores new data attribute by attribute: with a positive `sliding_window_size`, the last row
of every window by a distance between a model learnt on the window and the training model
(`distance_metric`); otherwise every row by the conditional Gaussian score
0.5·ln(2π / P_jj) + 0.5·r_j² of each attribute j, where r_j = (P·x)_j / P_jj is its residual
against the other attributes. Larger scores are more anomalous, except under "Likelihood"
(a log-likelihood). With labelled data the model finds its best thresholds through
`AnomalyScoreEvaluator`.
"""
import copy

import numpy as np
import pandas as pd
from sklearn.base import BaseEstimator, TransformerMixin
from sklearn import preprocessing
from sklearn.exceptions import NotFittedError
from sklearn.utils.metaestimators import _BaseComposition

from divevi_ro_zera.deps.drelm.utils import frazom as dmu
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.godeim import AnomalyGraphLasso
from divevi_ro_zera.deps.drelm.anomaly_detection.krebrouk import AnomalyScoreEvaluator
from divevi_ro_zera.utils._window_input import check_table, check_window_input, float_frame


def _first_cause(error):
    """The earliest exception of the chain that ``error`` ends (a learner may wrap the
    failure of its own checks)."""
    seen = {id(error)}
    while True:
        inner = error.__cause__ or error.__context__
        if inner is None or id(inner) in seen:
            return error
        seen.add(id(inner))
        error = inner


def _covariance_failure(model, data, scaled, error):
    """The message of a learner that failed on the training data: what failed, on what, why,
    and what to do."""
    cause = _first_cause(error)
    text = (str(cause).strip().splitlines() or [""])[0] or type(cause).__name__
    shape = "x".join(str(n) for n in data.shape)
    return ("Error while fitting covariance instance. The learner {} failed on the {} training data{}: {} "
            "It needs at least two rows, finite values (fill or drop missing ones first) and columns that are "
            "neither constant nor combinations of others: drop such columns, or use a more strongly "
            "regularised learner (a larger alpha, say).").format(
                type(model).__name__, shape, " (standardised)" if scaled else "",
                text if text.endswith(".") else text + ".")


class GaussianGraphicalModel(_BaseComposition, BaseEstimator, TransformerMixin):
    """Anomaly model over a sparse Gaussian graphical model of normal behaviour.

    Parameters
    ----------
    base_learner : covariance learner, default one `AnomalyGraphLasso(alpha=0.5)` shared by
        every model built without one. The model never fits it: `fit` and every window fit
        a deep copy.
    distance_metric : str, default "KL_Divergence"
        Window measure: "KL_Divergence", "Stochastic_Repluxs", "KL_Divergence_Dist",
        "Frobenius_Norm", "Likelihood", "Spectral" or "Mahalanobis_Distance".
    sliding_window_size : int, default 50
        Window length; not positive: score every row with `anomaly_score`.
    sliding_window_data_cutoff : int, default 15
        Fewest complete rows a window must keep to be scored.
    scale : default True
        Standardise the data before the learner sees it and before scoring; only the value
        True itself switches it on.
    """

    def __init__(self, base_learner=AnomalyGraphLasso(alpha=0.5), distance_metric="KL_Divergence",
                 sliding_window_size=50, sliding_window_data_cutoff=15, scale=True):
        self.base_learner = base_learner
        self.distance_metric = distance_metric
        self.sliding_window_size = sliding_window_size
        self.sliding_window_data_cutoff = sliding_window_data_cutoff
        self.scale = scale
        self.best_thresholds = None
        self.model_train = None
        self.anomaly_scorer = None
        self.mean_train = None
        self.location_ = None
        self.train_sample_cov_ = None
        self.scores = None

    def set_params(self, **kwargs):
        """Passes the keywords addressed to the learner ("base_learner__<name>") on to the held
        learner; other keywords are ignored. Returns the model."""
        params = {}
        for key, value in kwargs.items():
            if "base_learner__" in key:
                params[key.split("base_learner__")[1]] = value
        self.base_learner.set_params(**params)
        return self

    def fit(self, X, y=None):
        """Records the column means and sample covariance of X and fits a deep copy of the
        learner on X (standardised when `scale` is True) as `model_train`. `y` is ignored."""
        if self.base_learner is None:
            raise RuntimeError("You must have base learner for training!")
        model = copy.deepcopy(self.base_learner)
        if isinstance(X, pd.DataFrame):
            data = float_frame(X).values.astype(np.float64)
        else:
            if not hasattr(X, "astype"):  # a list: refused as the conversion was, an AttributeError, naming its line
                check_window_input(X, type(self).__name__, frames=True, numeric=False)
            data = X.astype(float)
        self.mean_train = np.mean(data, axis=0)
        self.location_ = data.mean(axis=0)
        self.train_sample_cov_ = np.cov(data.T)
        self.model_train = None
        try:
            if self.scale is True:
                model.fit(preprocessing.scale(data))
            else:
                model.fit(data)
            self.model_train = model
        except Exception as error:
            print(error)
            raise Exception(_covariance_failure(model, data, self.scale is True, error))
        return self

    def anomaly_score(self, test_data):
        """Conditional Gaussian score of every row and attribute under the training precision P:
        0.5·ln(2π / P_jj) + 0.5·(P·x)_j·(x·P)_j / P_jj², a row holding NaN scoring NaN. With
        `scale` True the rows are standardised by their own column statistics first."""
        n_rows, n_features = test_data.shape
        precision = self.model_train.precision_
        if self.scale is True:
            test_data = preprocessing.scale(test_data)
        scores = np.empty((n_rows, n_features), dtype=float)
        scores.fill(np.nan)
        diagonal = np.diag(precision)
        constant = 0.5 * np.log(2.0 * np.pi / diagonal)
        residual = np.dot(test_data, precision.T) * np.dot(test_data, precision)
        scores[:, :] = constant + 0.5 * (residual * (1.0 / diagonal) ** 2)
        self.scores = scores
        return self.scores

    def predict(self, X):
        """Scores of every row and attribute of X as a new float matrix: by sliding windows when
        `sliding_window_size` is positive, by `anomaly_score` otherwise."""
        if self.model_train is None:
            raise NotFittedError("This %(name)s instance is not fitted yet" % {"name": type(self).__name__})
        given = X
        if isinstance(X, list):
            X = np.array(X)
        if isinstance(X, pd.DataFrame):
            X = float_frame(X).values.astype(float)
        else:
            X = X.astype(float)
        if X.ndim != 2:  # a single series given flat: a ValueError, as taking its two dimensions raised
            check_table(given, type(self).__name__, frames=True, lists=True)
        if self.sliding_window_size > 0:
            result = self.attribute_wise_anomaly_score(X)
        else:
            result = self.anomaly_score(X)
        if isinstance(result, pd.DataFrame):
            result = result.values
        return np.array(result, dtype=float)

    def attribute_wise_anomaly_score(self, test_data):
        """Scores the last row of every window of `sliding_window_size` rows, attribute by
        attribute, by the `distance_metric` between a learner copy fitted on the window's
        complete rows and the training model; other rows stay NaN. Windows with fewer complete
        rows than `sliding_window_data_cutoff`, or whose learner fails (its error is printed),
        are skipped."""
        sliding_window_size = self.sliding_window_size
        n_samples, n_features = test_data.shape
        train_covariance = self.model_train.covariance_
        train_precision = self.model_train.precision_
        train_sample_cov = self.train_sample_cov_
        slide_window = int(sliding_window_size)
        if slide_window > n_samples:
            raise Exception("Sliding Window should be less than the number of samples")
        n_windows = n_samples - slide_window + 1
        self.scores = np.empty((n_samples, n_features), dtype=float)
        self.scores.fill(np.nan)
        start_scores = n_samples - n_windows
        for win_index in range(n_windows):
            window = test_data[win_index:win_index + slide_window, :]
            tmp_X = window[~np.isnan(window).any(axis=1)]
            if tmp_X.shape[0] < self.sliding_window_data_cutoff:
                continue
            tmp_X_location_ = np.mean(tmp_X)
            model_test = copy.deepcopy(self.base_learner)
            try:
                if self.scale is True:
                    model_test.fit(preprocessing.scale(tmp_X))
                else:
                    model_test.fit(tmp_X)
            except Exception as error:
                print(error)
                continue
            test_covariance = model_test.covariance_
            test_precision = model_test.precision_
            score_index = start_scores + win_index
            test_sample_cov = np.cov(tmp_X.T)
            if test_covariance is None or test_precision is None:
                continue
            self.scores[score_index, :] = self._window_scores(
                n_features, tmp_X, tmp_X_location_, train_covariance, train_precision, test_covariance,
                test_precision, train_sample_cov, test_sample_cov)
        return self.scores

    def _window_scores(self, n_features, tmp_X, tmp_X_location_, train_covariance, train_precision,
                       test_covariance, test_precision, train_sample_cov, test_sample_cov):
        """One window's scores, one per attribute (a single number where the measure does not
        depend on the attribute)."""
        metric = self.distance_metric
        if metric == "KL_Divergence":
            return dmu._compute_KL_divergence_all_features(train_covariance, train_precision, test_covariance,
                                                           test_precision)[:n_features]
        if metric == "Stochastic_Repluxs":
            return [dmu.compute_stochstic_repluxs(train_covariance, train_precision, test_covariance,
                                                  test_precision, i, train_sample_cov, test_sample_cov)
                    for i in range(n_features)]
        if metric == "KL_Divergence_Dist":
            value = dmu.compute_KL_divergence_between_distribution(
                train_covariance, train_precision, test_covariance, test_precision, self.mean_train,
                np.mean(tmp_X, axis=0))
        elif metric == "Frobenius_Norm":
            value = dmu.compute_error_norm(test_covariance, self.model_train.covariance_, norm="frobenius")
        elif metric == "Likelihood":
            value = dmu.compute_score(preprocessing.scale(tmp_X), self.model_train.precision_, self.location_)
        elif metric == "Spectral":
            value = dmu.compute_error_norm(test_covariance, self.model_train.covariance_, norm="spectral")
        elif metric == "Mahalanobis_Distance":
            location = np.array(tmp_X_location_).reshape(1, -1)
            value = dmu.compute_mahalanobis(location, self.model_train.precision_, self.location_)
        else:
            raise NotImplementedError("This distance metric is not implemented")
        return np.asarray(value, dtype=float).reshape(())

    def set_scoring(self, scoring_method="average", scoring_metric="anomaly_f1", scoring_topk_param=5,
                    score_validation=0.5):
        """Attaches a new `AnomalyScoreEvaluator` with these settings."""
        self.anomaly_scorer = AnomalyScoreEvaluator(scoring_method, scoring_metric, scoring_topk_param,
                                                    score_validation)

    def score(self, X, y=None):
        """The evaluator's score of `predict(X)` against the labels y."""
        anomaly_scores = self.predict(X)
        return self._score(anomaly_scores, y)

    def _score(self, anomaly_scores, test_data_labels):
        if not self.anomaly_scorer:
            raise Exception("You need to call set_scoring to initialize anomaly scorer.")
        self.best_thresholds = None
        result = self.anomaly_scorer.score(anomaly_scores, test_data_labels)
        self.best_thresholds = self.anomaly_scorer.get_best_thresholds()
        return result

    def get_best_thresholds(self):
        """The best thresholds of the last labelled scoring, None before any."""
        return self.best_thresholds
