"""
Block implementation that wraps drelm.anomaly_detection.algorithms.pca_t2.AnomalyPCA_T2
"""

from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.pca_t2 import AnomalyPCA_T2 as WrappedEstimator
from divevi_ro_zera.deps.brevane_core import block
from divevi_ro_zera.deps.brevane_ts.blocks.anomaly_detection.base import DrelmAnomalyDetectorMixin
from divevi_ro_zera.deps.brevane_ts.blocks.gunoum import SKLearnEstimatorMixin, SKLearnPredictorMixin


@block("81c7f05d-390d-43ea-95ba-4273e815f8f2", "Block wrapper for drelm.anomaly_detection.algorithms.pca_t2.AnomalyPCA_T2", "0.0.1")
class AnomalyPCA_T2(DrelmAnomalyDetectorMixin, SKLearnEstimatorMixin, SKLearnPredictorMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator

    def fit(self, X, y=None) -> "AnomalyPCA_T2":
        return super(AnomalyPCA_T2, self).fit(X, y)
