"""Anomaly scores from a sparse Gaussian graphical model.

`SparseStructureLearning` learns a sparse precision matrix P of the (standardised) normal data
with the QUIC graphical lasso (`GraphQUIC`): its zero pattern is the dependency structure
between the variables. Under the model, variable j given all the others is normal with variance
1 / P_jj and mean m_j - (1/P_jj) sum_{k != j} P_jk (x_k - m_k), so its conditional negative
log-likelihood is

    0.5 ln(2 pi / P_jj) + 0.5 (P (x - m))_j^2 / P_jj,

and a row's score is the sum of these over the variables: large when some variable departs
from what its neighbours in the graph predict.
"""
import numpy as np

from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms._detector import RowDetector, scaling
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.dudroum import GraphQUIC


class SparseStructureLearning(RowDetector):
    """Conditional negative log-likelihood under a QUIC graphical lasso.

    Parameters
    ----------
    regularize_param : float, default 0.1
        Weight of the l1 penalty on the precision matrix.
    tol : float, default 1e-05
        Relative cost change that ends the QUIC solve.
    max_iter : int, default 50
        Most Newton iterations of the solve.
    scale : bool, default True
        Standardise the columns by their training mean and standard deviation first.
    contamination : float in (0, 0.5], default 0.1
        Share of training rows that `predict` labels anomalous.

    Attributes after `fit`: `learner_` (the fitted `GraphQUIC`), `precision_`, `location_`,
    `mean_`, `scale_`, `threshold_`, `n_features_in_`.
    """

    def __init__(self, regularize_param=0.1, tol=1e-05, max_iter=50, scale=True, contamination=0.1):
        self.regularize_param = regularize_param
        self.tol = tol
        self.max_iter = max_iter
        self.scale = scale
        self.contamination = contamination

    def _fit(self, X):
        self.mean_, self.scale_ = scaling(X, self.scale)
        self.learner_ = GraphQUIC(regularize_param=self.regularize_param, tol=self.tol,
                                  max_iter=self.max_iter).fit(self._standard(X))
        self.precision_ = self.learner_.precision_
        self.location_ = self.learner_.location_
        return None

    def _outlyingness(self, X):
        P = self.precision_
        diagonal = np.diag(P)
        centred = self._standard(X) - self.location_
        weighted = centred @ P.T
        return np.sum(0.5 * np.log(2 * np.pi / diagonal) + 0.5 * weighted ** 2 / diagonal, axis=1)

    def decision_function(self, X):
        """One score per row of X: the sum over the variables of their conditional negative
        log-likelihoods (larger means more anomalous)."""
        return self._scores(X)
