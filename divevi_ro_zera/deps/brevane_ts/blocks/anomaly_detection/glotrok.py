"""
Block implementation that wraps drelm.anomaly_detection.algorithms.HotellingT2
"""

from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms import HotellingT2 as WrappedEstimator
from divevi_ro_zera.deps.brevane_core import block
from divevi_ro_zera.deps.brevane_ts.blocks.anomaly_detection.base import DrelmAnomalyDetectorMixin
from divevi_ro_zera.deps.brevane_ts.blocks.gunoum import SKLearnEstimatorMixin, SKLearnPredictorMixin


@block("5bf022bf-4369-45d6-a846-037181d6dcd8", "Block wrapper for drelm.anomaly_detection.algorithms.HotellingT2", "0.0.1")
class HotellingT2(DrelmAnomalyDetectorMixin, SKLearnEstimatorMixin, SKLearnPredictorMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator

    def fit(self, X, y=None) -> "HotellingT2":
        return super(HotellingT2, self).fit(X, y)
