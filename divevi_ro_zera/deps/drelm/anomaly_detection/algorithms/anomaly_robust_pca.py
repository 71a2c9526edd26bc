"""Robust principal component analysis as an anomaly detector.

`robust_pca` splits a matrix D into a low-rank part L and a sparse part S by principal
component pursuit, min ||L||_* + lam ||S||_1 subject to L + S = D, solved in the native core by
the inexact augmented Lagrangian method with partial singular value decompositions.
`AnomalyRobustPCA` learns the low-rank subspace of the training rows this way, so that gross
errors in a few entries do not tilt it, and scores a row by the length of its residual off that
subspace.
"""
import warnings

import numpy as np
from sklearn.exceptions import ConvergenceWarning
from sklearn.utils import check_array

from divevi_ro_zera._native import anomaly as native
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms._detector import RowDetector, check_count


def _solve(D, lam, mu, rho, tol, max_iter):
    if lam is not None and not lam > 0:
        raise ValueError(f"lam must be positive, got {lam!r}")
    if mu is not None and not mu > 0:
        raise ValueError(f"mu must be positive, got {mu!r}")
    return native.robust_pca(D, 0.0 if lam is None else float(lam), 0.0 if mu is None else float(mu), float(rho),
                             float(tol), check_count(max_iter, "max_iter"))


def robust_pca(D, lam=None, mu=None, rho=1.5, tol=1e-7, max_iter=1000):
    """Principal component pursuit of the matrix D (finite values).

    lam weighs the sparse part (None: 1 / sqrt(max(rows, columns))); mu is the first penalty
    weight of the augmented Lagrangian (None: 1.25 / ||D||_2), multiplied by rho (> 1) every
    iteration up to 1e7 times its first value. The iterations stop once
    ||D - L - S||_F / ||D||_F < tol, or after max_iter of them.

    Returns (L, S, n_iter, converged).
    """
    D = check_array(D, dtype=np.float64)
    low_rank, sparse, n_iter, _, converged = _solve(D, lam, mu, rho, tol, max_iter)
    return low_rank, sparse, n_iter, converged


class AnomalyRobustPCA(RowDetector):
    """Anomaly scores from the low-rank subspace of a robust principal component analysis.

    Parameters
    ----------
    lam, mu, rho, tol, max_iter
        Settings of `robust_pca`, with the same defaults.
    contamination : float in (0, 0.5], default 0.1
        Share of training rows that `predict` labels anomalous.

    Attributes after `fit`: `components_` (an orthonormal basis of the low-rank part's row
    space, one row per component), `rank_`, `n_iter_`, `threshold_`, `n_features_in_`. A solve
    that stops at `max_iter` warns with `ConvergenceWarning`.
    """

    def __init__(self, lam=None, mu=None, rho=1.5, tol=1e-7, max_iter=1000, contamination=0.1):
        self.lam = lam
        self.mu = mu
        self.rho = rho
        self.tol = tol
        self.max_iter = max_iter
        self.contamination = contamination

    def _fit(self, X):
        low_rank, _, self.n_iter_, rank, converged = _solve(X, self.lam, self.mu, self.rho, self.tol, self.max_iter)
        if not converged:
            warnings.warn(f"Robust PCA stopped after max_iter={self.max_iter} iterations without converging; "
                          "increase max_iter or tol.", ConvergenceWarning)
        self.rank_ = int(rank)
        _, _, vt = np.linalg.svd(low_rank, full_matrices=False)
        self.components_ = vt[:self.rank_]
        return None

    def _outlyingness(self, X):
        return np.linalg.norm(X - (X @ self.components_.T) @ self.components_, axis=1)

    def anomaly_score(self, X):
        """One score per row of X: the Euclidean length of its residual off the learnt low-rank
        subspace (larger means more anomalous)."""
        return self._scores(X)

    def decision_function(self, X):
        """The same as `anomaly_score(X)`."""
        return self.anomaly_score(X)
