"""The Q statistic (squared prediction error) on principal components as an anomaly detector.

`AnomalyPCA_Q` scores a row by the squared length of its residual off the principal components
kept: how far the row leaves the subspace that normal data span.
"""
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms._pca import PCAStatisticDetector


class AnomalyPCA_Q(PCAStatisticDetector):
    """Q-statistic detector on principal components.

    Parameters and attributes as `AnomalyPCA_T2`.
    """

    def _outlyingness(self, X):
        return self._q_statistic(X)
