"""
Block implementation that wraps drelm.anomaly_detection.algorithms.bayesian_gmm_outlier.BayesianGMMOutlier
"""

from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.bayesian_gmm_outlier import BayesianGMMOutlier as WrappedEstimator
from divevi_ro_zera.deps.brevane_core import block
from divevi_ro_zera.deps.brevane_ts.blocks.anomaly_detection.base import DrelmAnomalyDetectorMixin
from divevi_ro_zera.deps.brevane_ts.blocks.gunoum import SKLearnEstimatorMixin, SKLearnPredictorMixin


@block("be48c8f9-02ab-4c3d-bfe6-438bcbe8670f", "Block wrapper for drelm.anomaly_detection.algorithms.bayesian_gmm_outlier.BayesianGMMOutlier", "0.0.1")
class BayesianGMMOutlier(DrelmAnomalyDetectorMixin, SKLearnEstimatorMixin, SKLearnPredictorMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator

    def fit(self, X, y=None) -> "BayesianGMMOutlier":
        return super(BayesianGMMOutlier, self).fit(X, y)
