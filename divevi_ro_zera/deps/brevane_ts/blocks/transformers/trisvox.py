"""
Block implementation that wraps drelm.preprocessing.transformer.Log
"""
from divevi_ro_zera.deps.drelm.preprocessing.transformer import Log as WrappedEstimator
from divevi_ro_zera.deps.brevane_core import block
from divevi_ro_zera.deps.brevane_ts.blocks.gunoum import SKLearnEstimatorMixin, SKLearnTransformerMixin
from divevi_ro_zera.deps.brevane_ts.data_model.conversions import TimeSeriesType


@block("f91c42fb-c1b1-40b7-b8d3-f723fca95e47", "Block wrapper for drelm.preprocessing.transformer.Log", "0.0.1")
class Log(SKLearnEstimatorMixin, SKLearnTransformerMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator
    _INTERNAL_TIMESERIES_IMPL = "numpy"
    _INTERNAL_TIMESERIES_TYPE = TimeSeriesType.SINGLE
    _VAL_COLS_PARAM = ["feature_columns", "target_columns"]
