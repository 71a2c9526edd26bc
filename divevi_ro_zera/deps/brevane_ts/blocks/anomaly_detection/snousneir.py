"""
Block implementation that wraps drelm.anomaly_detection.algorithms.spad.SPAD
"""

from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.spad import SPAD as WrappedEstimator
from divevi_ro_zera.deps.brevane_core import block
from divevi_ro_zera.deps.brevane_ts.blocks.anomaly_detection.base import DrelmAnomalyDetectorMixin
from divevi_ro_zera.deps.brevane_ts.blocks.gunoum import SKLearnEstimatorMixin, SKLearnPredictorMixin


@block("21a5ee6b-b96c-4d8d-a800-70013f3cc76d", "Block wrapper for drelm.anomaly_detection.algorithms.spad.SPAD", "0.0.1")
class SPAD(DrelmAnomalyDetectorMixin, SKLearnEstimatorMixin, SKLearnPredictorMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator

    def fit(self, X, y=None) -> "SPAD":
        return super(SPAD, self).fit(X, y)
