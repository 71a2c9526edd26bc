"""Principal component analysis as an outlier detector.

`AnomalyPCA` keeps the principal components of normal data that explain a share of their
variance and scores a row either by how badly those components reconstruct it
("reconstruction": the squared residual off the kept components) or by its eigenvalue-weighted
distance along the remaining, minor components ("weighted": sum of t_j^2 / lambda_j over them).
"""
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms._pca import PCADetector

_OPTIONS = ("reconstruction", "weighted")


class AnomalyPCA(PCADetector):
    """Principal-component outlier detector.

    Parameters
    ----------
    n_components : int, float in (0, 1) or None, default 0.9
        Components kept: a count, the share of variance they must explain, or all.
    anomaly_score_option : {"reconstruction", "weighted"}, default "reconstruction"
        The score, as described above.
    scale : bool, default True
        Standardise the columns by their training mean and standard deviation first.
    random_state : None, int or RandomState, default None
        Handed to scikit-learn's `PCA`; the full decomposition used here draws nothing, so
        results do not depend on it.
    contamination : float in (0, 0.5], default 0.1
        Share of training rows that `predict` labels anomalous.

    Attributes after `fit`: `pca_`, `n_components_`, `mean_`, `scale_`, `threshold_`,
    `n_features_in_`.
    """

    def __init__(self, n_components=0.9, anomaly_score_option="reconstruction", scale=True, random_state=None,
                 contamination=0.1):
        self.n_components = n_components
        self.anomaly_score_option = anomaly_score_option
        self.scale = scale
        self.random_state = random_state
        self.contamination = contamination

    def _fit(self, X):
        if self.anomaly_score_option not in _OPTIONS:
            raise ValueError(f"anomaly_score_option must be one of {_OPTIONS}, got {self.anomaly_score_option!r}")
        return super()._fit(X)

    def _outlyingness(self, X):
        if self.anomaly_score_option == "weighted":
            return self._minor_statistic(X)
        return self._q_statistic(X)

    def decision_function(self, X):
        """One score per row of X (larger means more anomalous)."""
        return self._scores(X)
