"""
Block implementation that wraps drelm.anomaly_detection.algorithms.covariance_anomaly.CovarianceAnomaly
"""

from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.covariance_anomaly import CovarianceAnomaly as WrappedEstimator
from divevi_ro_zera.deps.brevane_core import block
from ..gunoum import SKLearnEstimatorMixin, SKLearnPredictorMixin
from .base import DrelmAnomalyDetectorMixin


@block("926d83e9-1971-4a1b-a723-04b8d47eec12", "Block wrapper for drelm.anomaly_detection.algorithms.covariance_anomaly.CovarianceAnomaly", "0.0.1")
class CovarianceAnomaly(DrelmAnomalyDetectorMixin, SKLearnEstimatorMixin, SKLearnPredictorMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator
