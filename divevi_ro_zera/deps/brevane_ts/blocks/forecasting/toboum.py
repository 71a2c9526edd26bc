"""
Implementation of a forecaster block for the GOUNUS method from ZUNDA.
"""
from zunda.methods.gounus.gounus_scalable import NormedGounus as WrappedEstimator
from divevi_ro_zera.deps.brevane_core import block
from divevi_ro_zera.deps.brevane_ts.blocks.gunoum import SKLearnEstimatorMixin, SKLearnPredictorMixin
from divevi_ro_zera.deps.brevane_ts.blocks.forecasting.base import ForecasterBase


@block("a73fa4e8-5c41-11ec-8cef-acde48001122", "GOUNUS Forecaster", "0.0.1")
class NormedGounus(ForecasterBase, SKLearnEstimatorMixin, SKLearnPredictorMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator
    _VAL_COLS_PARAM = "feature_columns"
    _INTERNAL_TIMESERIES_IMPL = "spark"
