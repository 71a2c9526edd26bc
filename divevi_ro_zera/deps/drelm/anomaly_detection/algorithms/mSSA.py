"""Multivariate singular spectrum analysis anomaly scores.

`Mssa` stacks the columns of the series into one page matrix (each column cut into
non-overlapping segments of `window` rows, the segments of all columns side by side), keeps the
`rank` leading singular triplets of that matrix as the series' signal, and scores each row by the
squared residual between the observed values and the signal, summed over the columns. The
training signal fixes the residual scale per column; new rows are projected on the learnt left
singular vectors segment by segment.
"""
import numpy as np

from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms._detector import RowDetector, check_count


def page_matrix(X, window):
    """The page matrix of the columns of X: shape (window, columns * segments), rows beyond the
    last whole segment padded by repeating the last row."""
    n, p = X.shape
    segments = -(-n // window)
    padded = np.vstack([X, np.repeat(X[-1:], segments * window - n, axis=0)])
    return padded.reshape(segments, window, p).transpose(1, 2, 0).reshape(window, p * segments), segments


def unpage(matrix, n, p, window, segments):
    """Inverse of `page_matrix`: the first n rows of the (rows, p) series that it holds."""
    return matrix.reshape(window, p, segments).transpose(2, 0, 1).reshape(segments * window, p)[:n]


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
        matrix, _ = page_matrix(X - self.mean_, window)
        u, _, _ = np.linalg.svd(matrix, full_matrices=False)
        self.basis_ = u[:, :rank]
        residual = self._residual(X)
        scale = residual.std(axis=0)
        scale[~(scale > 0)] = 1.0
        self.scale_ = scale
        return None

    def _residual(self, X):
        n, p = X.shape
        matrix, segments = page_matrix(X - self.mean_, self.window)
        signal = self.basis_ @ (self.basis_.T @ matrix)
        return unpage(matrix - signal, n, p, self.window, segments)

    def _outlyingness(self, X):
        return ((self._residual(X) / self.scale_) ** 2).sum(axis=1)

    def decision_function(self, X):
        """One score per row of X: the scaled squared residual to the learnt signal, summed over
        the columns (larger means more anomalous)."""
        return self._scores(X)

    def anomaly_score(self, X):
        """The same as `decision_function`."""
        return self._scores(X)
