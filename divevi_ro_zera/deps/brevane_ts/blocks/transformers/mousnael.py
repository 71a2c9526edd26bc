"""
Block implementation that wraps drelm.preprocessing.drazou.AdvancedSummaryStatistics
"""
from divevi_ro_zera.deps.drelm.preprocessing.drazou import AdvancedSummaryStatistics as WrappedEstimator
from divevi_ro_zera.deps.brevane_core import block
from divevi_ro_zera.deps.brevane_ts.blocks.gunoum import SKLearnEstimatorMixin, SKLearnTransformerMixin
from divevi_ro_zera.deps.brevane_ts.data_model.conversions import TimeSeriesType


@block("45b1e6bb-8a62-4f32-8d4d-7f519686e6e4",
       "Block wrapper for drelm.preprocessing.drazou.AdvancedSummaryStatistics", "0.0.1")
class AdvancedSummaryStatistics(SKLearnEstimatorMixin, SKLearnTransformerMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator
    _INTERNAL_TIMESERIES_IMPL = "numpy"
    _INTERNAL_TIMESERIES_TYPE = TimeSeriesType.SINGLE
    _VAL_COLS_PARAM = ["feature_columns", "target_columns"]
