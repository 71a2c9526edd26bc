"""The trend-residual forecaster as the per-target forecaster and the stage tables use it.

This ``Grebou`` is the library's trend-residual forecaster
(``divevi_ro_zera.drelm.estimators.time_series.models.Grebou``) with its horizon named
``pred_win``, as the other self-forecasting models name it, and marked as a
``StateSpaceEstimator``: a forecasting pipeline hands it its rows and the prediction type
through ``predict(X, prediction_type=...)``. Everything else is the parent's: fitting,
forecasts, sliding-window predictions, intervals (``predict_interval`` also takes the
target column alone as a one-dimensional array) and updates. A ``lookback_win`` of None,
which a forecasting pipeline without a window of its own hands down, means "auto", and
numbers held in an object array (the pipeline's form of its rows) are read as floats.
"""
import numpy as np

from divevi_ro_zera.drelm.estimators.time_series.models.Grebou import Grebou as _TrendResidualForecaster
from divevi_ro_zera.deps.drelm.time_series.models.base import StateSpaceEstimator

__all__ = ["Grebou"]


def _floats(X):
    """An object array of numbers as float64; anything else (or an array holding text) as given."""
    if isinstance(X, np.ndarray) and X.dtype == object:
        try:
            return X.astype(np.float64)
        except (TypeError, ValueError):
            return X
    return X


class Grebou(_TrendResidualForecaster, StateSpaceEstimator):
    """Trend-residual forecaster of one target series, horizon ``pred_win``.

    The parameters are those of the library's trend-residual forecaster, with ``pred_win``
    (default 12, the default number of future rows of ``predict`` and
    ``predict_interval``) in place of ``prediction_win``.
    """

    # in-sample forecasts are the one-step sliding-window forecasts
    training_prediction_type = "sliding"

    def __init__(self, time_column=-1, feature_columns=None, target_columns=None, trend="Linear",
                 residual="Linear", lookback_win="auto", pred_win=12):
        super().__init__(time_column=time_column, feature_columns=feature_columns,
                         target_columns=target_columns, trend=trend, residual=residual,
                         lookback_win=lookback_win, prediction_win=pred_win)

    def fit(self, X, y=None):
        return super().fit(_floats(X), y)

    def predict(self, X=None, supporting_features=None, prediction_win=None, prediction_type="forecast"):
        return super().predict(_floats(X), supporting_features=supporting_features, prediction_win=prediction_win,
                               prediction_type=prediction_type)

    def __setstate__(self, state):
        if "lookback_win" in state:  # a pickle written when the window was a plain attribute
            state = dict(state)
            state["_lookback_win"] = state.pop("lookback_win")
        super().__setstate__(state)

    @property
    def lookback_win(self):
        """The window of lagged residuals; None, as a forecasting pipeline without a window of its
        own hands it down, stands for "auto"."""
        return self._lookback_win

    @lookback_win.setter
    def lookback_win(self, value):
        self._lookback_win = "auto" if value is None else value

    @property
    def prediction_win(self):
        """The horizon under the parent's name: ``pred_win``."""
        return self.pred_win

    @prediction_win.setter
    def prediction_win(self, value):
        self.pred_win = value
