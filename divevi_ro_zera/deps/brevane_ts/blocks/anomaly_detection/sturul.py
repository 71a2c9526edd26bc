"""
Block implementation that wraps drelm.anomaly_detection.algorithms.anomaly_robust_pca.AnomalyRobustPCA
"""

from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.anomaly_robust_pca import AnomalyRobustPCA as WrappedEstimator
from divevi_ro_zera.deps.brevane_core import block
from divevi_ro_zera.deps.brevane_ts.blocks.anomaly_detection.base import DrelmAnomalyDetectorMixin
from divevi_ro_zera.deps.brevane_ts.blocks.gunoum import SKLearnEstimatorMixin, SKLearnPredictorMixin


@block("5fb6e57e-9790-409a-a2fb-11998abd59a6", "Block wrapper for drelm.anomaly_detection.algorithms.anomaly_robust_pca.AnomalyRobustPCA", "0.0.1")
class AnomalyRobustPCA(DrelmAnomalyDetectorMixin, SKLearnEstimatorMixin, SKLearnPredictorMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator

    def fit(self, X, y=None) -> "AnomalyRobustPCA":
        return super(AnomalyRobustPCA, self).fit(X, y)
