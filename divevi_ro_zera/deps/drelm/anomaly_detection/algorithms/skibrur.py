"""The local-outlier-factor anomaly model with z-score labels.

`LOFNearestNeighborAnomalyModel` fits a novelty-mode local outlier factor on
normal data, scores rows by its decision function with the sign reversed
(larger means more anomalous) and labels a row -1 when the absolute z-score of
its score against the training rows' scores reaches `anomaly_threshold`.
"""
from sklearn.base import BaseEstimator, ClassifierMixin
from sklearn.neighbors import LocalOutlierFactor
import numpy as np


class LOFNearestNeighborAnomalyModel(BaseEstimator, ClassifierMixin):
    """Novelty local outlier factor scored with larger meaning more anomalous, labelled by z-score."""

    def __init__(self, n_neighbors=10, anomaly_threshold=2.0):
        self.n_neighbors = n_neighbors
        self.anomaly_threshold = anomaly_threshold
        self.model = LocalOutlierFactor(n_neighbors=n_neighbors, novelty=True)

    def set_params(self, **kwarg):
        """Applies `n_neighbors` to the model and its local outlier factor; other keywords are
        ignored. Nothing is refitted."""
        if "n_neighbors" in kwarg:
            self.n_neighbors = kwarg["n_neighbors"]
        self.model.set_params(n_neighbors=self.n_neighbors)
        return self

    def fit(self, X, y=None):
        """Fits the local outlier factor on X and records the mean and the population standard
        deviation of the training rows' scores."""
        if self.model is None:
            raise RuntimeError("You must have classifier for training!")
        self.model.fit(X)
        scores = self.anomaly_score(X)
        self.train_mean = np.mean(scores)
        self.train_std = np.std(scores)
        return self

    def anomaly_score(self, X):
        """One score per row of X: the local outlier factor's decision function, negated."""
        if self.model is None:
            raise RuntimeError("You must have classifier.")
        return -1 * self.model.decision_function(X)

    def decision_function(self, X):
        """The same as `anomaly_score`."""
        return self.anomaly_score(X)

    def predict(self, X, y=None):
        """1.0 for a row whose absolute z-score is below `anomaly_threshold` (or exactly 0),
        -1.0 otherwise; a z-score that is not a number stays NaN."""
        if self.model is None:
            raise RuntimeError("You must have trained model!")
        from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms._zscore import zscore_labels
        z = (self.anomaly_score(X) - self.train_mean) / self.train_std
        return zscore_labels(z, self.anomaly_threshold)
