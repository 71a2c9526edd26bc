"""The simple probabilistic anomaly detector with principal-component features.

`ExtendedSPAD` discretises, besides the standardised columns, the rows' coordinates on the
principal components of the standardised training data, so that a row which breaks the
correlations between columns falls into a rare bin of some component even when each of its
values is common on its own. Scoring is that of `SPAD` on the extended columns.
"""
import numpy as np
from sklearn.decomposition import PCA

from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms._detector import standardiser
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.spad import SPAD


class ExtendedSPAD(SPAD):
    """SPAD on the standardised columns and their principal-component coordinates.

    Parameters
    ----------
    n_components : int or None, default None
        Principal components added as columns; None adds all of them.
    contamination : float in (0, 0.5], default 0.1
        Share of training rows that `predict` labels anomalous.

    Attributes after `fit`: those of `SPAD`, and `mean_`, `scale_`, `pca_`.
    """

    def __init__(self, n_components=None, contamination=0.1):
        self.n_components = n_components
        self.contamination = contamination

    def _features(self, X, fit=False):
        if fit:
            self.mean_, self.scale_ = standardiser(X)
        Z = self._standard(X)
        if fit:
            self.pca_ = PCA(n_components=self.n_components, svd_solver="full").fit(Z)
        return np.hstack([Z, self.pca_.transform(Z)])
