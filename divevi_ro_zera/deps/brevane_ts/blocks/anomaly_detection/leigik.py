"""
Block implementation that wraps drelm.anomaly_detection.algorithms.rovei.AnomalyEnsembler
"""

from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.rovei import AnomalyEnsembler as WrappedEstimator
from divevi_ro_zera.deps.brevane_core import block
from ..gunoum import SKLearnEstimatorMixin, SKLearnPredictorMixin
from .base import DrelmAnomalyDetectorMixin


@block("711e4fa0-bbf5-4069-91df-9a7a9a25d228", "Block wrapper for drelm.anomaly_detection.algorithms.rovei.AnomalyEnsembler", "0.0.1")
class AnomalyEnsembler(DrelmAnomalyDetectorMixin, SKLearnEstimatorMixin, SKLearnPredictorMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator

    def fit(self, X, y=None) -> "AnomalyEnsembler":
        return super(AnomalyEnsembler, self).fit(X, y)
