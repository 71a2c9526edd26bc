"""
Block implementation that wraps drelm.preprocessing.transformer.TSStandardScaler
"""
from divevi_ro_zera.deps.drelm.preprocessing.transformer import TSStandardScaler as WrappedEstimator
from divevi_ro_zera.deps.brevane_core import block
from divevi_ro_zera.deps.brevane_ts.blocks.gunoum import SKLearnEstimatorMixin, SKLearnTransformerMixin
from divevi_ro_zera.deps.brevane_ts.data_model.conversions import TimeSeriesType


@block("7c633854-a064-4099-9590-ea8e2f565901",
       "Block wrapper for drelm.preprocessing.transformer.TSStandardScaler", "0.0.1")
class TSStandardScaler(SKLearnEstimatorMixin, SKLearnTransformerMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator
    _INTERNAL_TIMESERIES_IMPL = "numpy"
    _INTERNAL_TIMESERIES_TYPE = TimeSeriesType.SINGLE
    _VAL_COLS_PARAM = ["feature_columns", "target_columns"]
