"""
Block implementation that wraps drelm.anomaly_detection.algorithms.LOFNearestNeighborAnomalyModel
"""

from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms import LOFNearestNeighborAnomalyModel as WrappedEstimator
from divevi_ro_zera.deps.brevane_core import block
from divevi_ro_zera.deps.brevane_ts.blocks.anomaly_detection.base import DrelmAnomalyDetectorMixin
from divevi_ro_zera.deps.brevane_ts.blocks.gunoum import SKLearnEstimatorMixin, SKLearnPredictorMixin


@block("6649b473-0e5a-40cd-be0c-ff7370a2ef35", "Block wrapper for drelm.anomaly_detection.algorithms.LOFNearestNeighborAnomalyModel", "0.0.1")
class LOFNearestNeighborAnomalyModel(DrelmAnomalyDetectorMixin, SKLearnEstimatorMixin, SKLearnPredictorMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator

    def fit(self, X, y=None) -> "LOFNearestNeighborAnomalyModel":
        return super(LOFNearestNeighborAnomalyModel, self).fit(X, y)
