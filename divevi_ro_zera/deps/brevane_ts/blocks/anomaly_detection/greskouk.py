"""
Block implementation that wraps drelm.anomaly_detection.algorithms.GraphPgscps
"""

import numpy as np

from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms import GraphPgscps as WrappedEstimator
from divevi_ro_zera.deps.brevane_core import block
from divevi_ro_zera.deps.brevane_ts.blocks.anomaly_detection.base import DrelmAnomalyDetectorMixin
from divevi_ro_zera.deps.brevane_ts.blocks.gunoum import SKLearnEstimatorMixin, SKLearnPredictorMixin


@block("bfdea3ee-b837-4a06-a165-ffeacdac6c8b", "Block wrapper for drelm.anomaly_detection.algorithms.GraphPgscps", "0.0.1")
class GraphPgscps(DrelmAnomalyDetectorMixin, SKLearnEstimatorMixin, SKLearnPredictorMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator

    def fit(self, X, y=None) -> "GraphPgscps":
        return super(GraphPgscps, self).fit(X)

    @property
    def precision_(self) -> np.ndarray:
        return self._wrapped_model.precision_

    @property
    def covariance_(self) -> np.ndarray:
        return self._wrapped_model.covariance_
