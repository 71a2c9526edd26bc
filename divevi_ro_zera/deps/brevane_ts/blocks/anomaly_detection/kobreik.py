"""
Block implementation that wraps drelm.anomaly_detection.algorithms.random_partition_forest.RandomPartitionForest
"""

from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.random_partition_forest import RandomPartitionForest as WrappedEstimator
from divevi_ro_zera.deps.brevane_core import block
from divevi_ro_zera.deps.brevane_ts.blocks.anomaly_detection.base import DrelmAnomalyDetectorMixin
from divevi_ro_zera.deps.brevane_ts.blocks.gunoum import SKLearnEstimatorMixin, SKLearnPredictorMixin


@block("b95ba0a1-b4ea-40d1-9a8c-5b7b38bdf09d", "Block wrapper for drelm.anomaly_detection.algorithms.random_partition_forest.RandomPartitionForest", "0.0.1")
class RandomPartitionForest(DrelmAnomalyDetectorMixin, SKLearnEstimatorMixin, SKLearnPredictorMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator

    def fit(self, X, y=None) -> "RandomPartitionForest":
        return super(RandomPartitionForest, self).fit(X, y)
