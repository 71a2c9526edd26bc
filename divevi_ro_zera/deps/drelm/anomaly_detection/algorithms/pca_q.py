"""The Q statistic (squared prediction error) on principal components as an anomaly detector.

`AnomalyPCA_Q` scores a row by the squared length of its residual off the principal components
kept: how far the row leaves the subspace that normal data span.
"""
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms._pca import PCADetector


class AnomalyPCA_Q(PCADetector):
    """Q-statistic detector on principal components.

    Parameters
    ----------
    n_components : int, float in (0, 1) or None, default 0.9
        Components kept: a count, the share of variance they must explain, or all.
    scale : bool, default True
        Standardise the columns by their training mean and standard deviation first.
    contamination : float in (0, 0.5], default 0.1
        Share of training rows that `predict` labels anomalous.

    Attributes after `fit`: `pca_`, `n_components_`, `mean_`, `scale_`, `threshold_`,
    `n_features_in_`.
    """

    def __init__(self, n_components=0.9, scale=True, contamination=0.1):
        self.n_components = n_components
        self.scale = scale
        self.contamination = contamination

    def _outlyingness(self, X):
        return self._q_statistic(X)

    def anomaly_score(self, X):
        """One Q value per row of X (larger means more anomalous)."""
        return self._scores(X)

    def decision_function(self, X):
        """The same as `anomaly_score(X)`."""
        return self.anomaly_score(X)
