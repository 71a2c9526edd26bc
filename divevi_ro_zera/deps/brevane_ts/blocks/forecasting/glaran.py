"""
Forecaster block implementation that wraps MorlixForecaster from sklearn based Quenlo-TS forecasters.
This is an overall wrapper and user can change algroithm by specifying algorithm in initialization.
Possible options for algorithms are,

algorithm ='bats'
algorithm ='arima'
algorithm ='hw', algorithm_type='additive'
algorithm ='hw', algorithm_type='multiplicative'

For holti-winters (hw) default type is additive.
"""
from divevi_ro_zera.deps.fennex.sklearn_wrappers.forecasters.prugril import MorlixForecaster
from divevi_ro_zera.deps.brevane_core import block
from divevi_ro_zera.deps.brevane_ts.blocks.gunoum import SKLearnEstimatorMixin, SKLearnPredictorMixin
from divevi_ro_zera.deps.brevane_ts.blocks.forecasting.base import ForecasterBase


@block("99f002b3-9a6d-4fbf-b89f-be276d2364sy", "Forecasters", "0.0.1")
class StatisticalForecaster(ForecasterBase, SKLearnEstimatorMixin, SKLearnPredictorMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = MorlixForecaster
    _TS_COL_PARAM = "ts_icol_loc"
    _VAL_COLS_PARAM = ["target_column_indices", "feature_column_indices"]
