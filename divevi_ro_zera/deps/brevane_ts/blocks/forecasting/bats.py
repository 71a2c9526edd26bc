"""
Forecaster block implementation that wraps
Forecaster block implementation that wraps Bats model from sklearn based Quenlo-TS forecasters.
Sets algorithm as 'bats'
"""
from divevi_ro_zera.deps.fennex.sklearn_wrappers.forecasters.prugril import MorlixForecaster
from divevi_ro_zera.deps.brevane_core import block
from divevi_ro_zera.deps.brevane_ts.blocks.gunoum import SKLearnEstimatorMixin, SKLearnPredictorMixin
from divevi_ro_zera.deps.brevane_ts.blocks.forecasting.base import ForecasterBase


@block("99f002b3-9a6d-4fbf-b89f-be276d2399sy", "BATS Forecasters", "0.0.1")
class BATS(ForecasterBase, SKLearnEstimatorMixin, SKLearnPredictorMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = MorlixForecaster
    _TS_COL_PARAM = "ts_icol_loc"
    _VAL_COLS_PARAM = ["target_column_indices", "feature_column_indices"]

    def __init__(self, *args, **kwargs):
        """Construct with passthrough arguments and change only algorithm to specific algorithm

        Kwargs:
            algorithm: change algorithm that is initialized by wrapped class to bats
        """
        kwargs = dict(kwargs)
        kwargs["algorithm"] = "bats"
        super(SKLearnEstimatorMixin, self).__init__(*args, **dict(kwargs))
