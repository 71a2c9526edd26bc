"""Principal-component statistics shared by the PCA detectors.

The rows are standardised (with `scale`), a full principal component analysis is fitted, and the
first k components are kept: k = `n_components` when it is an integer, the fewest components
whose explained variance exceeds the share when it is a float in (0, 1), every component when it
is None. With t_j the row's coordinate on component j and lambda_j its variance:

- Hotelling's T-squared: sum over the kept components of t_j^2 / lambda_j;
- the Q statistic (squared prediction error): the squared length of the row's residual off the
  kept components;
- the minor-component statistic: sum over the other components (of positive variance) of
  t_j^2 / lambda_j.
"""
import numbers

import numpy as np
from sklearn.decomposition import PCA

from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms._detector import RowDetector, scaling


class PCADetector(RowDetector):
    """Base of the detectors on principal components (parameters `n_components`, `scale`)."""

    def _fit(self, X):
        self.mean_, self.scale_ = scaling(X, self.scale)
        self.pca_ = PCA(svd_solver="full", random_state=getattr(self, "random_state", None)).fit(self._standard(X))
        self.n_components_ = self._kept(self.pca_.explained_variance_ratio_)
        return None

    def _kept(self, ratios):
        n = self.n_components
        if n is None:
            return len(ratios)
        if isinstance(n, numbers.Integral) and not isinstance(n, bool):
            if not 1 <= n <= len(ratios):
                raise ValueError(f"n_components must be between 1 and {len(ratios)}, got {n}")
            return int(n)
        if isinstance(n, numbers.Real) and not isinstance(n, bool) and 0 < n < 1:
            return int(min(np.searchsorted(np.cumsum(ratios), n, side="right") + 1, len(ratios)))
        raise ValueError(f"n_components must be None, an integer or a float in (0, 1), got {n!r}")

    def _coordinates(self, X):
        """(standardised rows, their coordinates on every component, the components' variances)."""
        Z = self._standard(X)
        return Z, self.pca_.transform(Z), self.pca_.explained_variance_

    def _t_squared(self, X):
        _, T, variances = self._coordinates(X)
        k = self.n_components_
        return _weighted_squares(T[:, :k], variances[:k])

    def _q_statistic(self, X):
        Z, T, _ = self._coordinates(X)
        k = self.n_components_
        reconstruction = T[:, :k] @ self.pca_.components_[:k] + self.pca_.mean_
        return np.sum((Z - reconstruction) ** 2, axis=1)

    def _minor_statistic(self, X):
        _, T, variances = self._coordinates(X)
        k = self.n_components_
        return _weighted_squares(T[:, k:], variances[k:])


class PCAStatisticDetector(PCADetector):
    """Base of the detectors that score rows by one statistic (their `_outlyingness`)."""

    def __init__(self, n_components=0.9, scale=True, contamination=0.1):
        self.n_components = n_components
        self.scale = scale
        self.contamination = contamination

    def anomaly_score(self, X):
        """One value of the detector's statistic per row of X (larger means more anomalous)."""
        return self._scores(X)

    def decision_function(self, X):
        """The same as `anomaly_score(X)`."""
        return self.anomaly_score(X)


def _weighted_squares(T, variances):
    """sum_j T_ij^2 / variances_j over the components of positive variance."""
    keep = variances > np.finfo(float).eps * max(variances.max(initial=0.0), 1.0)
    return np.sum(T[:, keep] ** 2 / variances[keep], axis=1)
