"""
Implementation of lightgbm_ray method from ZUNDA.
"""
from zunda.methods.ensemble.lightgbm_ray import RayDistributedLightGBM as WrappedRayDistributedLightGBM
from divevi_ro_zera.deps.brevane_core import block
from divevi_ro_zera.deps.brevane_ts.blocks.gunoum import SKLearnEstimatorMixin, SKLearnPredictorMixin
from divevi_ro_zera.deps.brevane_ts.blocks.forecasting.base import ForecasterBase


@block("e1652219-f4fb-4c19-b5e2-0bada1039a06", "Lightgbm Ray", "0.0.1")
class RayDistributedLightGBM(ForecasterBase, SKLearnEstimatorMixin, SKLearnPredictorMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedRayDistributedLightGBM
    _VAL_COLS_PARAM = "feature_columns"
    _INTERNAL_TIMESERIES_IMPL = "spark"
