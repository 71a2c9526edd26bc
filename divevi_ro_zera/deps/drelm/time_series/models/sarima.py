"""Seasonal ARIMA baseline forecaster over statsmodels' ``SARIMAX``.

``SARIMAModel`` fits a seasonal ARIMA model on one target column and forecasts from it as
the last step of a forecasting pipeline: the next ``pred_win`` rows (after absorbing new
rows, with the fitted parameters kept), a sliding-window forecast over new rows, or the
in-sample one-step-ahead predictions over the training rows.
"""
import numpy as np
import pandas as pd
from sklearn.base import BaseEstimator
from sklearn.exceptions import NotFittedError
from statsmodels.tsa.statespace.sarimax import SARIMAX

from divevi_ro_zera.deps.drelm.time_series.models.base import StateSpaceEstimator
from divevi_ro_zera.utils._window_input import check_window_input

__all__ = ["SARIMAModel"]


def _values(X):
    return X.values if isinstance(X, pd.DataFrame) else X


class SARIMAModel(StateSpaceEstimator, BaseEstimator):
    """Seasonal ARIMA forecaster of a single target column.

    Parameters
    ----------
    time_column, feature_columns : list of int, default [0]
        Kept for reference only; no exogenous regressors are used.
    target_columns : list of int, default [0]
        The one target column.
    pred_win : int, default 1
        Number of future rows of every forecast.
    p, d, q : int, default 2, 0, 1
        Autoregressive order, order of differencing and moving-average order.
    P, D, Q, s : int, default 0
        Seasonal orders and the seasonal period.
    trend : str, default "c"
        Kept for reference; the model has no trend term.
    method : str, default "lbfgs"
        Optimiser of the fit.
    transparams : bool, default True
        Kept for reference; statsmodels keeps the parameters stationary and invertible.
    maxiter : int, default 35
        Largest number of optimiser iterations.
    """

    def __init__(self, time_column=[0], feature_columns=[0], target_columns=[0], pred_win=1, p=2, d=0, q=1,
                 P=0, D=0, Q=0, s=0, trend="c", method="lbfgs", transparams=True, maxiter=35):
        self.time_column = time_column
        self.feature_columns = feature_columns
        self.target_columns = target_columns
        self.pred_win = pred_win
        self.p = p
        self.d = d
        self.q = q
        self.P = P
        self.D = D
        self.Q = Q
        self.s = s
        self.trend = trend
        self.method = method
        self.transparams = transparams
        self.maxiter = maxiter

    def _target(self, X):
        X = check_window_input(X, type(self).__name__, frames=True, numeric=False)
        return np.asarray(_values(X)[:, self.target_columns], dtype=float)

    def fit(self, X, y=None):
        if len(self.target_columns) > 1:
            raise Exception("Only supported univariate prediction")
        series = self._target(X)
        self.model_ = SARIMAX(series, order=(self.p, self.d, self.q), seasonal_order=(self.P, self.D, self.Q, self.s))
        self.fitted_model_ = self.model_.fit(method=self.method, maxiter=self.maxiter, full_output=0, disp=0)
        return self

    def predict(self, X, prediction_type="forecast"):
        """"training": the in-sample one-step predictions; "sliding": one row of ``pred_win``
        forecasts per window of ``X``; otherwise the ``pred_win`` rows after ``X`` (or after
        the training rows). The fitted results are never changed."""
        if getattr(self, "fitted_model_", None) is None:
            raise NotFittedError("model is not fitted")
        if X is not None:
            X = self._target(X)
        if prediction_type == "training":
            return self.fitted_model_.predict(dynamic=False)
        if prediction_type == "sliding":
            # ``extend`` returns new results after the given rows, with the fitted parameters.
            results, forecasts = self.fitted_model_, []
            windows = len(X) - self.pred_win + 1
            for i in range(windows):
                forecasts.append(results.forecast(self.pred_win))
                if i + 1 < windows:
                    results = results.extend(X[i].reshape(1, len(self.target_columns)))
            return np.array(forecasts)
        if X is None or X.shape[0] == 0:
            return np.asarray(self.fitted_model_.forecast(self.pred_win))
        return np.asarray(self.fitted_model_.extend(X).forecast(self.pred_win))
