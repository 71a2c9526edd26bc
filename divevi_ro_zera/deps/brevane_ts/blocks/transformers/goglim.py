"""
Block implementation that wraps drelm.preprocessing.drazou.Flatten
"""
from divevi_ro_zera.deps.drelm.preprocessing.drazou import Flatten as WrappedEstimator
from divevi_ro_zera.deps.brevane_core import block
from divevi_ro_zera.deps.brevane_ts.blocks.gunoum import SKLearnEstimatorMixin, SKLearnTransformerMixin
from divevi_ro_zera.deps.brevane_ts.data_model import AnyTimeSeriesType
from divevi_ro_zera.deps.brevane_ts.data_model.conversions import TimeSeriesType


@block("36c9b8bd-7c8c-4c59-9629-1d961f7359e3", "Block wrapper for drelm.preprocessing.drazou.Flatten", "0.0.1")
class Flatten(SKLearnEstimatorMixin, SKLearnTransformerMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator
    _INTERNAL_TIMESERIES_IMPL = "numpy"
    _INTERNAL_TIMESERIES_TYPE = TimeSeriesType.MULTI
    _VAL_COLS_PARAM = ["feature_columns", "target_columns"]
    _KEY_COLS_PARAM = "id_column"
    _TS_COL_PARAM = "time_column"

    def transform(self, X: AnyTimeSeriesType, y: AnyTimeSeriesType = None, *args, **kwargs) -> AnyTimeSeriesType:
        """Delegate transform to the wrapped model"""
        with self._convert_to_internal_timeseries_type(X, **dict(kwargs)) as (X, kwargs):
            result = self._wrapped_model.transform(X, y)
        return result
