"""Steps and fixtures for the prediction-residual anomaly pipeline tests."""
import numpy as np
import statsmodels.api as sm
from sklearn.base import BaseEstimator
from sklearn.linear_model import LinearRegression

from divevi_ro_zera.deps.drelm.preprocessing.drazou import Flatten
from divevi_ro_zera.deps.drelm.time_series.pipeline import PredAD

CO2 = sm.datasets.co2.load_pandas().data["co2"].interpolate().to_numpy()


class Repeat(BaseEstimator):
    """A final step forecasting every horizon step as the window's last value (the naive forecast)."""

    def __init__(self, pred_win=1):
        self.pred_win = pred_win

    def fit(self, X, y=None):
        self.fitted_on_ = (X, y)
        return self

    def predict(self, X):
        last = np.asarray(X, dtype=float)[:, -1:]
        return np.repeat(last, self.pred_win, axis=1)


class Fixed(BaseEstimator):
    """A final step answering ``rows`` rows of ``values`` whatever it is given."""

    def __init__(self, values=None):
        self.values = values

    def fit(self, X, y=None):
        return self

    def predict(self, X):
        return np.asarray(self.values, dtype=float)


def naive(lookback=2, **settings):
    """Naive forecasts of column 0 from Flatten windows."""
    settings.setdefault("feature_columns", [0])
    settings.setdefault("target_columns", [0])
    return PredAD([("flatten", Flatten()), ("model", Repeat())], lookback_win=lookback, **settings)


def autoregression(lags, **settings):
    """Linear autoregression of column 0 (with intercept) on ``lags`` rows."""
    return PredAD([("flatten", Flatten()), ("model", LinearRegression())], feature_columns=[0], target_columns=[0],
                  lookback_win=lags, **settings)


def given_residuals(pipeline, training, new):
    """A pipeline whose training residuals and residuals of any new data are given (one row per
    value, or the rows as given)."""
    def rows(values):
        values = np.asarray(values, dtype=float)
        return values.reshape(-1, 1) if values.ndim == 1 else values

    pipeline.training_error_ = rows(training)
    new = rows(new)

    def prediction_error(X, append_training_error=False):
        return np.concatenate((pipeline.training_error_, new)) if append_training_error else new.copy()

    pipeline.prediction_error = prediction_error
    return pipeline


def noisy(n=200, seed=0):
    rng = np.random.default_rng(seed)
    return (np.sin(np.arange(n) / 5.0) + 0.1 * rng.normal(size=n)).reshape(-1, 1)
