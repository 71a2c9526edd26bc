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
    """Base of the mixture detectors; subclasses build the scikit-learn mixture in `_mixture()`."""

    def _mixture(self):
        raise NotImplementedError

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
