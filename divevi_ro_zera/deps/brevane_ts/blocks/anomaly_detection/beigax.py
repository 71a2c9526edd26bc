"""
Block implementation that wraps drelm.anomaly_detection.algorithms.NearestNeighborAnomalyModel
"""

from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms import NearestNeighborAnomalyModel as WrappedEstimator
from divevi_ro_zera.deps.brevane_core import block
from ..gunoum import SKLearnEstimatorMixin, SKLearnPredictorMixin
from .base import DrelmAnomalyDetectorMixin


@block("91b5f2f9-439a-4364-9fa4-b71bc457102d", "Block wrapper for drelm.anomaly_detection.algorithms.NearestNeighborAnomalyModel", "0.0.1")
class NearestNeighborAnomalyModel(DrelmAnomalyDetectorMixin, SKLearnEstimatorMixin, SKLearnPredictorMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator

    def fit(self, X, y=None) -> "NearestNeighborAnomalyModel":
        return super(NearestNeighborAnomalyModel, self).fit(X, y)
