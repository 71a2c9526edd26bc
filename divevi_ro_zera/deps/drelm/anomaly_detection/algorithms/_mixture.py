"""Outlier detection by the negative log-likelihood under a Gaussian mixture.

The mixture is fitted to normal data; a row's outlyingness is its negative log-likelihood under
the mixture, and the threshold is set from the training rows' values by `method`:

- "quantile": their (1 - `contamination`) quantile;
- "stddev": their mean plus `n_std` standard deviations.

`decision_function` is the negative log-likelihood less the threshold: positive for the rows
that `predict` labels anomalous.
"""
import numbers

import numpy as np

from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms._detector import RowDetector

METHODS = ("quantile", "stddev")


class MixtureOutlier(RowDetector):
    """Base of the mixture detectors; `_MIXTURE` is the scikit-learn mixture class they fit."""

    _MIXTURE = None

    def __init__(self, n_components=1, covariance_type="full", method="quantile", contamination=0.1, n_std=3.0,
                 max_iter=100, n_init=1, random_state=None):
        self.n_components = n_components
        self.covariance_type = covariance_type
        self.method = method
        self.contamination = contamination
        self.n_std = n_std
        self.max_iter = max_iter
        self.n_init = n_init
        self.random_state = random_state

    def _mixture(self):
        return self._MIXTURE(n_components=self.n_components, covariance_type=self.covariance_type,
                             max_iter=self.max_iter, n_init=self.n_init, random_state=self.random_state)

    def _fit(self, X):
        if self.method not in METHODS:
            raise ValueError(f"method must be one of {METHODS}, got {self.method!r}")
        self.mixture_ = self._mixture().fit(X)
        return None

    def _threshold(self, train):
        if self.method == "quantile":
            return super()._threshold(train)
        if isinstance(self.n_std, bool) or not isinstance(self.n_std, numbers.Real) or not np.isfinite(self.n_std):
            raise ValueError(f"n_std must be a finite number, got {self.n_std!r}")
        return float(np.mean(train) + self.n_std * np.std(train))

    def _outlyingness(self, X):
        return -self.mixture_.score_samples(X)

    def decision_function(self, X):
        """One score per row of X: its negative log-likelihood under the mixture less the fitted
        threshold (positive for rows labelled anomalous; larger means more anomalous)."""
        return self._scores(X) - self.threshold_
