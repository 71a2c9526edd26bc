"""
Block implementation that wraps drelm.anomaly_detection.tougak.GaussianGraphicalModel
"""

from divevi_ro_zera.deps.drelm.anomaly_detection.tougak import GaussianGraphicalModel as WrappedEstimator
from divevi_ro_zera.deps.brevane_core import block
from ..gunoum import SKLearnEstimatorMixin, SKLearnPredictorMixin
from .base import DrelmAnomalyDetectorMixin


@block("a2bfbd2e-25be-4836-b3cf-473ba48722ae", "Block wrapper for drelm.anomaly_detection.tougak.GaussianGraphicalModel", "0.0.1")
class GaussianGraphicalModel(DrelmAnomalyDetectorMixin, SKLearnEstimatorMixin, SKLearnPredictorMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator
