"""
Block implementation that wraps drelm.anomaly_detection.algorithms.anomaly_pca.AnomalyPCA
"""

from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.anomaly_pca import AnomalyPCA as WrappedEstimator
from divevi_ro_zera.deps.brevane_core import block
from divevi_ro_zera.deps.brevane_ts.blocks.anomaly_detection.base import DrelmAnomalyDetectorMixin
from divevi_ro_zera.deps.brevane_ts.blocks.gunoum import SKLearnEstimatorMixin, SKLearnPredictorMixin


@block("4dd2346e-cfbf-4f32-bf19-72dd64e5797f", "Block wrapper for drelm.anomaly_detection.algorithms.anomaly_pca.AnomalyPCA", "0.0.1")
class AnomalyPCA(DrelmAnomalyDetectorMixin, SKLearnEstimatorMixin, SKLearnPredictorMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator

    def fit(self, X, y=None) -> "AnomalyPCA":
        return super(AnomalyPCA, self).fit(X, y)
