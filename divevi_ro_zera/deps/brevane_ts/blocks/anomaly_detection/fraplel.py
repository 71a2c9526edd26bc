"""
Block implementation that wraps drelm.anomaly_detection.algorithms.AnomalyGraphLasso
"""

import numpy as np

from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms import AnomalyGraphLasso as WrappedEstimator
from divevi_ro_zera.deps.brevane_core import block
from divevi_ro_zera.deps.brevane_ts.blocks.anomaly_detection.base import DrelmAnomalyDetectorMixin
from divevi_ro_zera.deps.brevane_ts.blocks.gunoum import SKLearnEstimatorMixin, SKLearnPredictorMixin


@block("68f60957-1ea9-41d0-bb47-e72a25b95c0d", "Block wrapper for drelm.anomaly_detection.algorithms.AnomalyGraphLasso", "0.0.1")
class AnomalyGraphLasso(DrelmAnomalyDetectorMixin, SKLearnEstimatorMixin, SKLearnPredictorMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator

    def fit(self, X, y=None) -> "AnomalyGraphLasso":
        return super(AnomalyGraphLasso, self).fit(X)

    @property
    def precision_(self) -> np.ndarray:
        return self._wrapped_model.precision_

    @property
    def covariance_(self) -> np.ndarray:
        return self._wrapped_model.covariance_
