"""
Block implementation that wraps drelm.anomaly_detection.algorithms.extended_spad.ExtendedSPAD
"""

from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.extended_spad import ExtendedSPAD as WrappedEstimator
from divevi_ro_zera.deps.brevane_core import block
from divevi_ro_zera.deps.brevane_ts.blocks.anomaly_detection.base import DrelmAnomalyDetectorMixin
from divevi_ro_zera.deps.brevane_ts.blocks.gunoum import SKLearnEstimatorMixin, SKLearnPredictorMixin


@block("aba408f0-bf9e-41fa-8ebd-e2742008db32", "Block wrapper for drelm.anomaly_detection.algorithms.extended_spad.ExtendedSPAD", "0.0.1")
class ExtendedSPAD(DrelmAnomalyDetectorMixin, SKLearnEstimatorMixin, SKLearnPredictorMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator

    def fit(self, X, y=None) -> "ExtendedSPAD":
        return super(ExtendedSPAD, self).fit(X, y)
