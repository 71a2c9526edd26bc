"""The ensemble of prediction-residual anomaly pipelines.

``DeepAD`` fits an unfitted copy of each of several ``PredAD`` pipelines on the
same data and keeps, position by position, the smallest residual over the
copies (missing residuals ignored): a forecast that one member gets wrong by
chance does not make a row anomalous while another member forecasts it well.
Scoring methods, thresholds, ``anomaly_score`` and ``predict`` are
``PredAD``'s, working on the combined residuals.
"""

import logging
import warnings

import numpy as np
from sklearn.base import BaseEstimator, clone

from divevi_ro_zera.deps.drelm.time_series.pipeline import PredAD

LOGGER = logging.getLogger(__name__)

__all__ = ["DeepAD"]


def _check_combination(distance_metric):
    if distance_metric != "min":
        raise Exception("Allowed distance metrics in DeepAD are ['min']")


class DeepAD(PredAD):
    """Prediction-based anomaly detector over an ensemble of ``PredAD`` pipelines: their residuals
    are combined to stabilise the anomaly scores.

    Parameters
    ----------
    steps : list of PredAD
        The member pipelines themselves (not name and pipeline pairs); each keeps its own columns,
        lookback window, horizon and distance metric. ``fit`` fits copies and leaves them as given.
    distance_metric : {"min"}, default "min"
        How the members' residuals are combined: the smallest at every position, missing values
        ignored.
    observation_window, scoring_method, scoring_threshold :
        As for ``PredAD``, applied to the combined residuals.

    Attributes
    ----------
    estimators_ : list of PredAD
        The fitted copies of ``steps``, in their order.
    training_error_ : array
        The combined training residuals.

    Example
    -------
    >>> members = [PredAD([("flatten", Flatten()), ("model", LinearRegression())], feature_columns=[0],
    ...                   target_columns=[0], lookback_win=lookback, scoring_method="iid")
    ...            for lookback in (5, 10)]
    >>> ensemble = DeepAD(members, scoring_method="Chi-Square").fit(train)
    >>> labels = ensemble.predict(None, prediction_type="batch")
    """

    # Threshold methods label every row when no noise level is set.
    scoring_noise_adjustment = None

    def __init__(self, steps, distance_metric="min", observation_window=10, scoring_method="Chi-Square",
                 scoring_threshold=10):
        self.steps = steps
        self.distance_metric = distance_metric
        self.observation_window = observation_window
        self.scoring_method = scoring_method
        self.scoring_threshold = scoring_threshold

    # The members are a plain list, not (name, step) pairs: the five settings are the parameters.
    get_params = BaseEstimator.get_params
    set_params = BaseEstimator.set_params

    def _aggregate_residuals(self, residuals, distance_metric="min"):
        """The members' residual arrays (of one shape) combined into one: their NaN-ignoring minimum
        at every position (NaN where every member has NaN)."""
        _check_combination(distance_metric)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", RuntimeWarning)
            return np.nanmin(np.stack(residuals), axis=0)

    def fit(self, X):
        """Fits a copy of every member on X and combines their training residuals; returns the
        ensemble."""
        _check_combination(self.distance_metric)
        model_wise_training_error_ = []
        self.estimators_ = [clone(member) for member in self.steps]
        for estimator in self.estimators_:
            estimator.fit(X)
            model_wise_training_error_.append(estimator.training_error_)
        self.training_error_ = self._aggregate_residuals(model_wise_training_error_,
                                                         distance_metric=self.distance_metric)
        return self

    def prediction_error(self, X, append_training_error=False):
        """The members' residuals of X (behind their training residuals with
        ``append_training_error``), combined."""
        model_wise_pred_error = [estimator.prediction_error(X, append_training_error=append_training_error)
                                 for estimator in self.estimators_]
        return self._aggregate_residuals(model_wise_pred_error, distance_metric=self.distance_metric)
