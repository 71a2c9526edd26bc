"""
Block implementation that wraps drelm.anomaly_detection.algorithms.extended_isolation_forest.ExtendedIsolationForest
"""

from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.extended_isolation_forest import ExtendedIsolationForest as WrappedEstimator
from divevi_ro_zera.deps.brevane_core import block
from divevi_ro_zera.deps.brevane_ts.blocks.anomaly_detection.base import DrelmAnomalyDetectorMixin
from divevi_ro_zera.deps.brevane_ts.blocks.gunoum import SKLearnEstimatorMixin, SKLearnPredictorMixin


@block("0373b6d5-45fb-45c8-b6a1-a470747ea7b5", "Block wrapper for drelm.anomaly_detection.algorithms.extended_isolation_forest.ExtendedIsolationForest", "0.0.1")
class ExtendedIsolationForest(DrelmAnomalyDetectorMixin, SKLearnEstimatorMixin, SKLearnPredictorMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator

    def fit(self, X, y=None) -> "ExtendedIsolationForest":
        return super(ExtendedIsolationForest, self).fit(X, y)
