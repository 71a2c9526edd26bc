"""
Block implementation that wraps drelm.anomaly_detection.algorithms.hbos.HBOS
"""

from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.hbos import HBOS as WrappedEstimator
from divevi_ro_zera.deps.brevane_core import block
from divevi_ro_zera.deps.brevane_ts.blocks.anomaly_detection.base import DrelmAnomalyDetectorMixin
from divevi_ro_zera.deps.brevane_ts.blocks.gunoum import SKLearnEstimatorMixin, SKLearnPredictorMixin


@block("830254ea-3c99-498b-a2ca-ffe2924dbde1", "Block wrapper for drelm.anomaly_detection.algorithms.hbos.HBOS", "0.0.1")
class HBOS(DrelmAnomalyDetectorMixin, SKLearnEstimatorMixin, SKLearnPredictorMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator

    def fit(self, X, y=None) -> "HBOS":
        return super(HBOS, self).fit(X, y)
