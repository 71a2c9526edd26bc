"""
Block implementation that wraps drelm.time_series.models.zero_r_anomaly_detector.ZeroRAnomalyDetector
"""

from divevi_ro_zera.deps.drelm.time_series.models.zero_r_anomaly_detector import ZeroRAnomalyDetector as WrappedEstimator
from divevi_ro_zera.deps.brevane_core import block
from divevi_ro_zera.deps.brevane_ts.blocks.anomaly_detection.base import DrelmAnomalyDetectorMixin
from divevi_ro_zera.deps.brevane_ts.blocks.gunoum import SKLearnEstimatorMixin, SKLearnPredictorMixin


@block("d31d5b2a-89b2-4a81-ae34-323a49b3bb6a", "Block wrapper for drelm.time_series.models.zero_r_anomaly_detector.ZeroRAnomalyDetector", "0.0.1")
class ZeroRAnomalyDetector(DrelmAnomalyDetectorMixin, SKLearnEstimatorMixin, SKLearnPredictorMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator

    def fit(self, X, y=None) -> "ZeroRAnomalyDetector":
        return super(ZeroRAnomalyDetector, self).fit(X)
