"""
Block implementation that wraps drelm.anomaly_detection.algorithms.oob.OOB
"""

from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.oob import OOB as WrappedEstimator
from divevi_ro_zera.deps.brevane_core import block
from divevi_ro_zera.deps.brevane_ts.blocks.anomaly_detection.base import DrelmAnomalyDetectorMixin
from divevi_ro_zera.deps.brevane_ts.blocks.gunoum import SKLearnEstimatorMixin, SKLearnPredictorMixin


@block("899d75f8-f096-4fc5-9da5-f0e53dd838c7", "Block wrapper for drelm.anomaly_detection.algorithms.oob.OOB", "0.0.1")
class OOB(DrelmAnomalyDetectorMixin, SKLearnEstimatorMixin, SKLearnPredictorMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator

    def fit(self, X, y=None) -> "OOB":
        return super(OOB, self).fit(X, y)
