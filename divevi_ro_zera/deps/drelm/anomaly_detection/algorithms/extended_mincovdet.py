"""Robust covariance anomaly scores.

`MinCovDet` estimates the location and covariance of the training rows by the minimum covariance
determinant (the subset of `support_fraction` of the rows whose covariance has the smallest
determinant, then reweighted) and scores a row by its squared Mahalanobis distance under that
robust estimate, so that the outliers in the training data do not mask themselves.
"""
from sklearn.covariance import MinCovDet as _RobustCovariance

from divevi_ro_zera._native import anomaly as _native
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms._detector import RowDetector


class MinCovDet(RowDetector):
    """Squared robust Mahalanobis distance.

    Parameters
    ----------
    support_fraction : float in (0, 1] or None, default None
        Share of the rows in the determinant subset; None takes (n + p + 1) / 2 rows.
    contamination : float in (0, 0.5], default 0.1
        Share of training rows that `predict` labels anomalous.
    random_state : int, RandomState or None, default None
        Seeds the random starts of the concentration steps.

    Attributes after `fit`: `location_`, `covariance_`, `precision_`, `support_`, `threshold_`,
    `n_features_in_`.
    """

    def __init__(self, support_fraction=None, contamination=0.1, random_state=None):
        self.support_fraction = support_fraction
        self.contamination = contamination
        self.random_state = random_state

    def _fit(self, X):
        robust = _RobustCovariance(support_fraction=self.support_fraction,
                                   random_state=self.random_state).fit(X)
        self.location_ = robust.location_
        self.covariance_ = robust.covariance_
        self.precision_ = robust.get_precision()
        self.support_ = robust.support_
        return None

    def _outlyingness(self, X):
        return _native.mahalanobis_sq(X, self.location_, self.precision_)

    def decision_function(self, X):
        """One score per row of X: its squared robust Mahalanobis distance (larger means more
        anomalous)."""
        return self._scores(X)

    def anomaly_score(self, X):
        """The same as `decision_function`."""
        return self._scores(X)
