"""
Forecaster block implementation that wraps
drelm.time_series.models.Grebou and drelm.time_series.models.Plasnas
"""
from typing import List

from divevi_ro_zera.deps.drelm.time_series.models.Plasnas import Plasnas as DrelmPlasnas
from divevi_ro_zera.deps.drelm.time_series.models.Plasnas import Grebou as DrelmGrebou
from divevi_ro_zera.deps.brevane_core import block
from divevi_ro_zera.deps.brevane_ts.data_model.conversions import TimeSeriesType
from divevi_ro_zera.deps.brevane_ts.blocks.gunoum import SKLearnEstimatorMixin, SKLearnPredictorMixin
from divevi_ro_zera.deps.brevane_ts.blocks.forecasting.base import ForecasterBase
from divevi_ro_zera.deps.brevane_ts.data_model import AnyTimeSeriesType
from divevi_ro_zera.deps.brevane_ts.toolkit.utils import convert_datastream_to_list_or_none

_TYPE_MESSAGE = "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)"


def _check_text(name, value):
    if value is not None and type(value) is not str:
        raise TypeError(_TYPE_MESSAGE % (name, "str", type(value).__name__))


@block("99f002b3-9a6d-4fbf-b89f-be276d2364be", "Trend-to-Residual Multi-Step Multi-Variate Singal Predictor.",
       "0.0.1")
class Plasnas(ForecasterBase, SKLearnEstimatorMixin, SKLearnPredictorMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = DrelmPlasnas
    _TS_COL_PARAM = "time_column"
    _VAL_COLS_PARAM = ["feature_columns", "target_columns"]
    _INTERNAL_TIMESERIES_TYPE = TimeSeriesType.SINGLE

    @classmethod
    def train(cls, X: AnyTimeSeriesType, time_column: str = None, feature_columns: List[str] = None,
              target_columns: List[str] = None, trend: str = "Linear", residual: str = "Linear",
              lookback_win: str = "auto", pred_win: int = 12, n_jobs: int = -1) -> "Plasnas":
        """Train a new block on ``X``: the forecaster is built with exactly these settings, then fitted.

        ``time_column``, ``trend``, ``residual`` and ``lookback_win`` are texts (or None);
        ``feature_columns`` and ``target_columns`` are lists, tuples or data streams of column
        names, an empty or missing one standing for None.
        """
        for name, value in (("time_column", time_column), ("trend", trend), ("residual", residual),
                            ("lookback_win", lookback_win)):
            _check_text(name, value)
        feature_columns = convert_datastream_to_list_or_none(feature_columns)
        target_columns = convert_datastream_to_list_or_none(target_columns)
        return super().train(X, time_column=time_column, feature_columns=feature_columns,
                             target_columns=target_columns, trend=trend, residual=residual,
                             lookback_win=lookback_win, pred_win=pred_win, n_jobs=n_jobs)


@block("99f002b3-9a6d-4fbf-b89f-be236d2364bf", "Trend-to-Residual Multi-Step Singal Predictor.", "0.0.1")
class Grebou(ForecasterBase, SKLearnEstimatorMixin, SKLearnPredictorMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = DrelmGrebou
    _TS_COL_PARAM = "time_column"
    _VAL_COLS_PARAM = ["feature_columns", "target_columns"]
