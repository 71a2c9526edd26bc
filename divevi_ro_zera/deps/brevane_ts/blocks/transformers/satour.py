"""
Block implementation that wraps drelm.preprocessing.transformer.DataStationarizer
"""
from divevi_ro_zera.deps.drelm.preprocessing.transformer import DataStationarizer as WrappedEstimator
from divevi_ro_zera.deps.brevane_core import block
from divevi_ro_zera.deps.brevane_ts.blocks.gunoum import SKLearnEstimatorMixin, SKLearnTransformerMixin
from divevi_ro_zera.deps.brevane_ts.data_model import AnyTimeSeriesType
from divevi_ro_zera.deps.brevane_ts.data_model.conversions import TimeSeriesType


@block("198a9dc2-f5d7-45f8-9ef3-26d6125d1fb8", "Block wrapper for drelm.preprocessing.transformer.DataStationarizer",
       "0.0.1")
class DataStationarizer(SKLearnEstimatorMixin, SKLearnTransformerMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator
    _INTERNAL_TIMESERIES_IMPL = "numpy"
    _INTERNAL_TIMESERIES_TYPE = TimeSeriesType.SINGLE
    _VAL_COLS_PARAM = ["feature_columns", "target_columns"]

    def transform(self, X: AnyTimeSeriesType, is_lookback_appended=False, lookback_win=0, *args,
                  **kwargs) -> AnyTimeSeriesType:
        """Delegate transform to the wrapped model"""
        with self._convert_to_internal_timeseries_type(X, **dict(kwargs)) as (X, kwargs):
            result = self._wrapped_model.transform(X, is_lookback_appended, lookback_win, *args, **kwargs)
        return result
