"""
Block implementation that wraps drelm.anomaly_detection.algorithms.mSSA.Mssa
"""

from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.mSSA import Mssa as WrappedEstimator
from divevi_ro_zera.deps.brevane_core import block
from divevi_ro_zera.deps.brevane_ts.blocks.anomaly_detection.base import DrelmAnomalyDetectorMixin
from divevi_ro_zera.deps.brevane_ts.blocks.gunoum import SKLearnEstimatorMixin, SKLearnPredictorMixin


@block("e98ee944-01e8-4049-83e7-a5959a375062", "Block wrapper for drelm.anomaly_detection.algorithms.mSSA.Mssa", "0.0.1")
class Mssa(DrelmAnomalyDetectorMixin, SKLearnEstimatorMixin, SKLearnPredictorMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator

    def fit(self, X, y=None) -> "Mssa":
        return super(Mssa, self).fit(X)
