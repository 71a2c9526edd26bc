"""Multivariate singular spectrum analysis anomaly scores.

`Mssa` stacks the columns of the series into one page matrix (each column cut into
non-overlapping segments of `window` rows, the segments of all columns side by side), keeps the
`rank` leading singular triplets of that matrix as the series' signal, and scores each row by the
squared residual between the observed values and the signal, summed over the columns. The
training signal fixes the residual scale per column; new rows are projected on the learnt left
singular vectors segment by segment.
"""
import numpy as np

from divevi_ro_zera._native import anomaly as _native
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms._detector import RowDetector, check_count


class Mssa(RowDetector):
    """Page-matrix singular spectrum residual scores.

    Parameters
    ----------
    window : int, default 10
        Rows per page segment.
    rank : int, default 2
        Singular triplets kept as the signal (at most `window`).
    contamination : float in (0, 0.5], default 0.1
        Share of training rows that `predict` labels anomalous.

    Attributes after `fit`: `basis_` (window by rank), `scale_` (per column), `threshold_`,
    `n_features_in_`.
    """

    def __init__(self, window=10, rank=2, contamination=0.1):
        self.window = window
        self.rank = rank
        self.contamination = contamination

    def _fit(self, X):
        window = check_count(self.window, "window")
        rank = check_count(self.rank, "rank")
        if rank > window:
            raise ValueError(f"rank must not exceed window ({window}), got {rank}")
        self.mean_ = X.mean(axis=0)
        self.basis_ = _native.page_basis(X, self.mean_, window, rank)
        residual = self._residual(X)
        scale = residual.std(axis=0)
        scale[~(scale > 0)] = 1.0
        self.scale_ = scale
        return self._residual_scores(residual)

    def _residual(self, X):
        return _native.page_residuals(X, self.mean_, self.basis_)

    def _residual_scores(self, residual):
        residual /= self.scale_
        return np.einsum("ij,ij->i", residual, residual)

    def _outlyingness(self, X):
        return self._residual_scores(self._residual(X))

    def decision_function(self, X):
        """One score per row of X: the scaled squared residual to the learnt signal, summed over
        the columns (larger means more anomalous)."""
        return self._scores(X)

    def anomaly_score(self, X):
        """The same as `decision_function`."""
        return self._scores(X)
