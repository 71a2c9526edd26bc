"""
Block implementation that wraps drelm.preprocessing.drazou.FFTFeatures
"""
from divevi_ro_zera.deps.drelm.preprocessing.drazou import FFTFeatures as WrappedEstimator
from divevi_ro_zera.deps.brevane_core import block
from divevi_ro_zera.deps.brevane_ts.blocks.gunoum import SKLearnEstimatorMixin, SKLearnTransformerMixin
from divevi_ro_zera.deps.brevane_ts.data_model.conversions import TimeSeriesType


@block("a02072fb-55d3-4ce6-9b56-f0f7d23d28eb", "Block wrapper for drelm.preprocessing.drazou.FFTFeatures", "0.0.1")
class FFTFeatures(SKLearnEstimatorMixin, SKLearnTransformerMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator
    _INTERNAL_TIMESERIES_IMPL = "numpy"
    _INTERNAL_TIMESERIES_TYPE = TimeSeriesType.SINGLE
    _VAL_COLS_PARAM = ["feature_columns", "target_columns"]
