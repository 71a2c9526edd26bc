"""Kernel density outlier detector.

`KDE` estimates the density of normal data with scikit-learn's `KernelDensity` and scores a row
by its negative log-density: rows in sparse regions score high.
"""
import numpy as np
from sklearn.neighbors import KernelDensity

from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms._detector import RowDetector


class KDE(RowDetector):
    """Outliers by kernel density.

    Parameters
    ----------
    bandwidth : float or {"scott", "silverman"}, default 1.0
        Kernel bandwidth.
    kernel : str, default "gaussian"
        Kernel of `KernelDensity`.
    algorithm : {"kd_tree", "ball_tree", "auto"}, default "auto"
        Tree of the neighbour search.
    leaf_size : int, default 30
        Leaf size of the tree.
    metric : str, default "euclidean"
        Distance of the tree.
    contamination : float in (0, 0.5], default 0.1
        Share of training rows that `predict` labels anomalous.

    Attributes after `fit`: `kde_` (the fitted `KernelDensity`), `threshold_`, `n_features_in_`.
    """

    def __init__(self, bandwidth=1.0, kernel="gaussian", algorithm="auto", leaf_size=30, metric="euclidean",
                 contamination=0.1):
        self.bandwidth = bandwidth
        self.kernel = kernel
        self.algorithm = algorithm
        self.leaf_size = leaf_size
        self.metric = metric
        self.contamination = contamination

    def _fit(self, X):
        # The tree keeps the rows and its density queries need them writeable: a read-only array
        # (a searches' shared memory map, say) is copied, a writeable one used as it is.
        self.kde_ = KernelDensity(bandwidth=self.bandwidth, kernel=self.kernel, algorithm=self.algorithm,
                                  leaf_size=self.leaf_size, metric=self.metric).fit(np.require(X, requirements="W"))
        return None

    def _outlyingness(self, X):
        return -self.kde_.score_samples(np.require(X, requirements="W"))

    def decision_function(self, X):
        """One score per row of X: its negative log-density (larger means more anomalous)."""
        return self._scores(X)
