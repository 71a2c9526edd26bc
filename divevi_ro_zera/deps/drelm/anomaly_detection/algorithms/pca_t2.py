"""Hotelling's T-squared statistic on principal components as an anomaly detector.

`AnomalyPCA_T2` scores a row by the sum, over the principal components kept, of its squared
coordinate divided by the component's variance: how far the row lies from normal behaviour
within the subspace that normal data span.
"""
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms._pca import PCAStatisticDetector


class AnomalyPCA_T2(PCAStatisticDetector):
    """T-squared detector on principal components.

    Parameters
    ----------
    n_components : int, float in (0, 1) or None, default 0.9
        Components kept: a count, the share of variance they must explain, or all.
    scale : bool, default True
        Standardise the columns by their training mean and standard deviation first.
    contamination : float in (0, 0.5], default 0.1
        Share of training rows that `predict` labels anomalous.

    Attributes after `fit`: `pca_` (the full fitted scikit-learn `PCA`), `n_components_`,
    `mean_`, `scale_`, `threshold_`, `n_features_in_`.
    """

    def _outlyingness(self, X):
        return self._t_squared(X)
