"""Robust covariance anomaly scores.

`MinCovDet` estimates the location and covariance of the training rows by the minimum covariance
determinant (the subset of `support_fraction` of the rows whose covariance has the smallest
determinant, found natively from random starts refined by concentration steps), corrects it for
consistency at the normal distribution and reweights it over the rows within the 97.5 %
chi-square quantile of their distance, and scores a row by its squared Mahalanobis distance under
that robust estimate, so that the outliers in the training data do not mask themselves.
"""
import math
import numbers

import numpy as np
from scipy.stats import chi2

from divevi_ro_zera._native import anomaly as _native
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms._detector import RowDetector, draw_seed

# Random starts of the determinant search.
_STARTS = 30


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

    def _support_size(self, n, p):
        fraction = self.support_fraction
        if fraction is None:
            size = math.ceil(0.5 * (n + p + 1))
        elif isinstance(fraction, bool) or not isinstance(fraction, numbers.Real) or not 0 < fraction <= 1:
            raise ValueError(f"support_fraction must be a number in (0, 1] or None, got {fraction!r}")
        else:
            size = int(fraction * n)
        if not p < size <= n:
            raise ValueError(f"the support of {size} rows must be more than the {p} columns and at most the "
                             f"{n} rows")
        return size

    def _fit(self, X):
        n, p = X.shape
        location, covariance, _, _ = _native.mcd_concentration(X, self._support_size(n, p), _STARTS,
                                                               draw_seed(self.random_state))
        # Consistency at the normal distribution, then one reweighting step.
        distance = _native.mahalanobis_sq(X, location, np.linalg.pinv(covariance, hermitian=True))
        distance /= np.median(distance) / chi2(p).isf(0.5)
        support = distance < chi2(p).isf(0.025)
        kept = X[support]
        self.location_ = kept.mean(axis=0)
        centred = kept - self.location_
        self.covariance_ = centred.T @ centred / kept.shape[0]
        self.precision_ = np.linalg.pinv(self.covariance_, hermitian=True)
        self.support_ = support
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
