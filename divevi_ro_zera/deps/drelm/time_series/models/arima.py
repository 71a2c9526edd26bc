"""ARIMA forecaster over the engine's native ARIMA model.

``ARIMAModel`` fits the engine's ARIMA model (``deps.fennex.forecasters.arima``) on one
target column: the differencing order is chosen from the data, the AR and MA orders (up
to 3 each) by the Bayesian information criterion, and the coefficients by conditional
sum of squares, all on the whole training column at once. As the last step of a
forecasting pipeline it then forecasts the next ``pred_win`` rows (after absorbing new
rows), gives a sliding-window forecast over new rows, or the in-sample one-step-ahead
predictions over the training rows. The fitted model is never changed by a prediction:
new rows go into a copy of it.
"""
import copy

import numpy as np
import pandas as pd
from sklearn.base import BaseEstimator
from sklearn.exceptions import NotFittedError

from divevi_ro_zera.deps.drelm.time_series.models.base import StateSpaceEstimator
from divevi_ro_zera.utils._window_input import check_window_input, refuse_gaps

__all__ = ["ARIMAModel"]

_NOT_FITTED = "model is not fitted"
_UNIVARIATE = "Only supported univariate prediction"
_NEEDS_X = "X cannot be None for this option"
_TOO_SHORT = "ARIMAModel needs at least 2 training rows, got {}"


class ARIMAModel(StateSpaceEstimator, BaseEstimator):
    """ARIMA forecaster of a single target column, its order chosen from the data.

    Parameters: ``target_columns`` (default [0]) names the one target column and ``pred_win``
    (default 1) the number of future rows of every forecast; ``time_column`` and
    ``feature_columns`` (default [0]) are kept for reference only.

    Attributes
    ----------
    model_ : the fitted engine model; ``model_.parameters`` holds its order ("p", "d",
        "q"), coefficients ("ar", "ma", "mean") and residual variance ("sigma2").
    series_ : the training values of the target column.
    """

    def __init__(self, time_column=[0], feature_columns=[0], target_columns=[0], pred_win=1):
        self.time_column = time_column
        self.feature_columns = feature_columns
        self.target_columns = target_columns
        self.pred_win = pred_win

    def _target(self, X):
        X = check_window_input(X, type(self).__name__, frames=True, lists=True, numeric=False)
        values = X.values if isinstance(X, pd.DataFrame) else np.asarray(X)
        return np.asarray(values[:, self.target_columns], dtype=float).reshape(len(values))

    def fit(self, X, y=None):
        """Fits the model on every row of the target column at once; ``y`` is not used."""
        from divevi_ro_zera.deps.fennex import forecasters

        if len(self.target_columns) > 1:
            raise Exception(_UNIVARIATE)
        series = self._target(X)
        refuse_gaps(series, type(self).__name__, what=f"column {self.target_columns[0]}")
        if len(series) < 2:
            raise ValueError(_TOO_SHORT.format(len(series)))
        model = forecasters.arima(min_training_data=len(series))
        model.update_model(np.arange(len(series), dtype=np.int64), series)
        self.model_ = model
        self.series_ = series
        return self

    def _absorbed(self, rows):
        """A copy of the fitted model that has absorbed ``rows`` after the training rows."""
        model = copy.deepcopy(self.model_)
        start = model.last_time_updated + 1
        model.update_model(np.arange(start, start + len(rows), dtype=np.int64), rows)
        return model

    def _forecast(self, model):
        return np.array([model.forecast(step) for step in range(1, self.pred_win + 1)])

    def predict(self, X, prediction_type="forecast"):
        """"training": the in-sample one-step predictions over the training rows; "sliding":
        one row of ``pred_win`` forecasts per window of ``X``, the first from the end of the
        training rows; otherwise the ``pred_win`` rows after ``X`` (or after the training
        rows when ``X`` is None or empty)."""
        if getattr(self, "model_", None) is None:
            raise NotFittedError(_NOT_FITTED)
        if prediction_type == "training":
            return self._in_sample()
        if X is not None:
            X = self._target(X)
            refuse_gaps(X, type(self).__name__, what=f"column {self.target_columns[0]}", step="forecast from")
        if prediction_type == "sliding":
            if X is None:
                raise Exception(_NEEDS_X)
            windows = len(X) - self.pred_win + 1
            if windows <= 0:
                return np.empty((0, self.pred_win))
            model, forecasts = copy.deepcopy(self.model_), []
            start = model.last_time_updated + 1
            for i in range(windows):
                forecasts.append(self._forecast(model))
                if i + 1 < windows:
                    model.update_model(start + i, float(X[i]))
            return np.array(forecasts)
        if X is None or len(X) == 0:
            return self._forecast(self.model_)
        return self._forecast(self._absorbed(X))

    def _in_sample(self):
        """One-step predictions of the training rows by the fitted coefficients, from the
        Kalman filter of statsmodels' ARIMA of the same order (predictions do not depend on
        the variance, which is set to 1)."""
        from statsmodels.tsa.arima.model import ARIMA

        par = self.model_.parameters
        p, d, q = par["p"], par["d"], par["q"]
        constant = [par["mean"]] if d == 0 else []
        reference = ARIMA(self.series_, order=(p, d, q), trend="c" if d == 0 else "n")
        params = np.r_[constant, par["ar"], par["ma"], 1.0]
        return np.asarray(reference.filter(params).predict(dynamic=False))
