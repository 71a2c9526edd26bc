"""
Block implementation that wraps drelm.anomaly_detection.algorithms.GraphQUIC
"""

import numpy as np

from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms import GraphQUIC as WrappedEstimator
from divevi_ro_zera.deps.brevane_core import block
from divevi_ro_zera.deps.brevane_ts.blocks.anomaly_detection.base import DrelmAnomalyDetectorMixin
from divevi_ro_zera.deps.brevane_ts.blocks.gunoum import SKLearnEstimatorMixin, SKLearnPredictorMixin


@block("610226b3-b633-4a9c-956b-715d075dda92", "Block wrapper for drelm.anomaly_detection.algorithms.GraphQUIC", "0.0.1")
class GraphQUIC(DrelmAnomalyDetectorMixin, SKLearnEstimatorMixin, SKLearnPredictorMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator

    def fit(self, X, y=None) -> "GraphQUIC":
        return super(GraphQUIC, self).fit(X)

    @property
    def precision_(self) -> np.ndarray:
        return self._wrapped_model.precision_

    @property
    def covariance_(self) -> np.ndarray:
        return self._wrapped_model.covariance_
