"""
Block implementation that wraps drelm.anomaly_detection.leilen.GeneralizedAnomalyModel
"""

from divevi_ro_zera.deps.drelm.anomaly_detection.leilen import GeneralizedAnomalyModel as WrappedEstimator
from divevi_ro_zera.deps.brevane_core import block
from ..gunoum import SKLearnEstimatorMixin, SKLearnPredictorMixin
from .base import DrelmAnomalyDetectorMixin


@block("e77f2f64-6254-4720-9458-ec3bf7bea1c4", "Block wrapper for drelm.anomaly_detection.leilen.GeneralizedAnomalyModel", "0.0.1")
class GeneralizedAnomalyModel(DrelmAnomalyDetectorMixin, SKLearnEstimatorMixin, SKLearnPredictorMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator
