"""The per-target trend-residual forecaster with its horizon named ``prediction_win``.

``Plasnas`` here is the per-target forecaster of
``divevi_ro_zera.deps.drelm.time_series.models.Plasnas`` (one trend-residual model per
target column), configured the way the model-search operators configure forecasters: the
forecast horizon is the constructor parameter ``prediction_win``, ``target_columns``
defaults to None (column 0) and ``n_jobs`` to -1. Fitting, forecasting, sliding-window
predictions and intervals are the per-target forecaster's own.
"""
from divevi_ro_zera.deps.drelm.time_series.models.Plasnas import Plasnas as _PerTargetForecaster

__all__ = ["Plasnas"]


class Plasnas(_PerTargetForecaster):
    """Per-target trend-residual forecaster whose horizon parameter is ``prediction_win``.

    Parameters
    ----------
    time_column : int, default -1
        Index of the time column, -1 for none; kept for reference only.
    feature_columns : list of int or None, default None
        Indices of all feature columns, targets and exogenous columns alike; None means
        the target columns alone.
    target_columns : list of int or None, default None
        Indices of the target columns; None means column 0.
    trend : str, default "Linear"
        Trend model of every per-target model ("Linear", "Poly" or "Mean").
    residual : str, default "Linear"
        Residual model of every per-target model ("Linear", "Difference" or "GeneralizedMean").
    lookback_win : int or str, default "auto"
        Look-back window; "auto" lets every per-target model detect its own.
    prediction_win : int, default 12
        The number of future time points to forecast (the horizon, kept as ``pred_win``).
    n_jobs : int, default -1
        Worker processes for fitting and prediction; -1 uses all CPUs but one; never more
        than the number of targets.
    """

    def __init__(self, time_column=-1, feature_columns=None, target_columns=None, trend="Linear",
                 residual="Linear", lookback_win="auto", prediction_win=12, n_jobs=-1):
        super().__init__(time_column=time_column, feature_columns=feature_columns, target_columns=target_columns,
                         trend=trend, residual=residual, lookback_win=lookback_win, pred_win=prediction_win,
                         n_jobs=n_jobs)

    @property
    def prediction_win(self):
        """The forecast horizon (the same value as ``pred_win``)."""
        return self.pred_win

    @prediction_win.setter
    def prediction_win(self, value):
        self.pred_win = value
