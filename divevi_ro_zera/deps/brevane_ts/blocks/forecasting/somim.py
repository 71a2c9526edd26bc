"""
Implementation of linear regression method from ZUNDA.
"""
from zunda.methods.regression.regression import LinearRegression as WrappedRegressor
from divevi_ro_zera.deps.brevane_core import block
from divevi_ro_zera.deps.brevane_ts.blocks.gunoum import SKLearnEstimatorMixin, SKLearnPredictorMixin
from divevi_ro_zera.deps.brevane_ts.blocks.forecasting.base import ForecasterBase


@block("27757ceb-876b-42ae-8976-bc16a1a7f672", "Linear Regression", "0.0.1")
class LinearRegression(ForecasterBase, SKLearnEstimatorMixin, SKLearnPredictorMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedRegressor
    _VAL_COLS_PARAM = "feature_columns"
    _INTERNAL_TIMESERIES_IMPL = "spark"
