"""The histogram-based outlier score.

`HBOS` builds one equal-width histogram per column of the training data, normalised so that its
highest bin has height 1, and scores a row by sum_j -log(h_j(x_j) + alpha): the less dense the
bins a row falls into, the larger its score. Columns are taken as independent, which makes the
detector fast and linear in the data. A value outside a column's training range takes the
height of the outer bin when it lies within `tol` bin widths of it, and height 0 beyond.
"""
import numpy as np

from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms._detector import RowDetector, check_count
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms._histograms import ColumnHistograms


class HBOS(RowDetector):
    """Histogram-based outlier score.

    Parameters
    ----------
    n_bins : int, default 10
        Bins per column.
    alpha : float, default 0.1
        Added to every height before the logarithm, so empty bins give a finite score.
    tol : float, default 0.5
        Bin widths beyond a column's training range within which a value still counts in the
        outer bin.
    contamination : float in (0, 0.5], default 0.1
        Share of training rows that `predict` labels anomalous.

    Attributes after `fit`: `histograms_`, `heights_` (per column, the bins' heights), `threshold_`,
    `n_features_in_`.
    """

    def __init__(self, n_bins=10, alpha=0.1, tol=0.5, contamination=0.1):
        self.n_bins = n_bins
        self.alpha = alpha
        self.tol = tol
        self.contamination = contamination

    def _fit(self, X):
        if not self.alpha > 0:
            raise ValueError(f"alpha must be positive, got {self.alpha!r}")
        if not self.tol >= 0:
            raise ValueError(f"tol must not be negative, got {self.tol!r}")
        self.histograms_ = ColumnHistograms(X, check_count(self.n_bins, "n_bins"))
        self.heights_ = [counts / counts.max() for counts in self.histograms_.counts]
        return None

    def _outlyingness(self, X):
        total = np.zeros(X.shape[0])
        for j, heights in enumerate(self.heights_):
            bins, _, beyond = self.histograms_.locate(j, X[:, j])
            h = np.where(beyond <= self.tol, heights[bins], 0.0)
            total -= np.log(h + self.alpha)
        return total

    def decision_function(self, X):
        """One score per row of X: sum over the columns of -log(height + alpha) (larger means
        more anomalous)."""
        return self._scores(X)
