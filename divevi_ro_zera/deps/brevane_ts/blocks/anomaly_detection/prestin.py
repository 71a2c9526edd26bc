"""
Block implementation that wraps drelm.anomaly_detection.algorithms.extended_mincovdet.MinCovDet
"""

from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.extended_mincovdet import MinCovDet as WrappedEstimator
from divevi_ro_zera.deps.brevane_core import block
from divevi_ro_zera.deps.brevane_ts.blocks.anomaly_detection.base import DrelmAnomalyDetectorMixin
from divevi_ro_zera.deps.brevane_ts.blocks.gunoum import SKLearnEstimatorMixin, SKLearnPredictorMixin


@block("86b57fe7-082b-4bc0-8255-26320c9b3528", "Block wrapper for drelm.anomaly_detection.algorithms.extended_mincovdet.MinCovDet", "0.0.1")
class MinCovDet(DrelmAnomalyDetectorMixin, SKLearnEstimatorMixin, SKLearnPredictorMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator

    def fit(self, X, y=None) -> "MinCovDet":
        return super(MinCovDet, self).fit(X, y)
