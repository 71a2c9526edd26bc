"""
Block implementation that wraps drelm.anomaly_detection.algorithms.kde.KDE
"""

from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.kde import KDE as WrappedEstimator
from divevi_ro_zera.deps.brevane_core import block
from divevi_ro_zera.deps.brevane_ts.blocks.anomaly_detection.base import DrelmAnomalyDetectorMixin
from divevi_ro_zera.deps.brevane_ts.blocks.gunoum import SKLearnEstimatorMixin, SKLearnPredictorMixin


@block("24b2407e-0d21-474b-9582-87a57daf5f9a", "Block wrapper for drelm.anomaly_detection.algorithms.kde.KDE", "0.0.1")
class KDE(DrelmAnomalyDetectorMixin, SKLearnEstimatorMixin, SKLearnPredictorMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator

    def fit(self, X, y=None) -> "KDE":
        return super(KDE, self).fit(X)
