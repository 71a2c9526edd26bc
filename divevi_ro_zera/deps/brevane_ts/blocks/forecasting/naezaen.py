"""
Implementation of DeepAR estimator method from ZUNDA.
"""
from zunda.methods.deepar.deepar_estimator import DeepAREstimator as WrappedEstimator
from divevi_ro_zera.deps.brevane_core import block
from divevi_ro_zera.deps.brevane_ts.blocks.gunoum import SKLearnEstimatorMixin, SKLearnPredictorMixin
from divevi_ro_zera.deps.brevane_ts.blocks.forecasting.base import ForecasterBase


@block("bbe45e15-ece7-451d-93fb-8df3b8792ba8", "DeepAR Estimator", "0.0.1")
class DeepAREstimator(ForecasterBase, SKLearnEstimatorMixin, SKLearnPredictorMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator
    _VAL_COLS_PARAM = "feature_columns"
    _INTERNAL_TIMESERIES_IMPL = "spark"
