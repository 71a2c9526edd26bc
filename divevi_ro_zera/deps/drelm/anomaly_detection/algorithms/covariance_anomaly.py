"""Covariance-based anomaly scores.

`CovarianceAnomaly` learns the mean and the covariance of the training rows and scores a row by
its squared Mahalanobis distance to that mean: rows far from the bulk of the data along its
directions of small spread score high.
"""
import numpy as np

from divevi_ro_zera._native import anomaly as _native
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms._detector import RowDetector


class CovarianceAnomaly(RowDetector):
    """Squared Mahalanobis distance to the training mean.

    Parameters
    ----------
    contamination : float in (0, 0.5], default 0.1
        Share of training rows that `predict` labels anomalous.
    assume_centered : bool, default False
        Take the location as zero instead of the column means.

    Attributes after `fit`: `location_`, `covariance_`, `precision_` (pseudo-inverse of the
    covariance), `threshold_`, `n_features_in_`.
    """

    def __init__(self, contamination=0.1, assume_centered=False):
        self.contamination = contamination
        self.assume_centered = assume_centered

    def _fit(self, X):
        self.location_ = np.zeros(X.shape[1]) if self.assume_centered else X.mean(axis=0)
        centred = X - self.location_
        self.covariance_ = np.atleast_2d(centred.T @ centred / X.shape[0])
        self.precision_ = np.linalg.pinv(self.covariance_, hermitian=True)
        return None

    def _outlyingness(self, X):
        return _native.mahalanobis_sq(X, self.location_, self.precision_)

    def decision_function(self, X):
        """One score per row of X: its squared Mahalanobis distance (larger means more anomalous)."""
        return self._scores(X)

    def anomaly_score(self, X):
        """The same as `decision_function`."""
        return self._scores(X)
