"""Steps and fixtures for the window anomaly pipeline tests."""
import numpy as np
from sklearn.base import BaseEstimator

from divevi_ro_zera.deps.drelm.preprocessing.drazou import Flatten
from divevi_ro_zera.deps.drelm.time_series.pipeline import WindowAD


class WindowMean(BaseEstimator):
    """A detector whose score of a window row is the row's mean; it predicts the score's sign."""

    def fit(self, X, y=None):
        self.fitted_on_ = X
        return self

    def anomaly_score(self, X):
        return np.asarray(X, dtype=float).mean(axis=1)

    def predict(self, X):
        return np.sign(self.anomaly_score(X))


class Answering(BaseEstimator):
    """A detector answering with fixed scores (no training scores of its own); the calls are kept."""

    def __init__(self, scores=None, training=None):
        self.scores = scores
        self.training = training

    def _record(self, *call):
        self.__dict__.setdefault("calls", []).append(call)

    def fit(self, X, y=None):
        self._record("fit", X, y)
        return self

    def anomaly_score(self, X):
        self._record("anomaly_score", X)
        return self.scores

    def predict(self, X):
        self._record("predict", X)
        return self.scores


class Scripted(Answering):
    """``Answering`` that also gives ``training`` as its training scores."""

    def get_training_error(self):
        return self.training


class Recorder(BaseEstimator):
    """A transformer keeping what it is given; transform declares the history keywords."""

    def __init__(self, lookback_win=None):
        self.lookback_win = lookback_win

    def fit_transform(self, X, y=None):
        self.__dict__.setdefault("seen", []).append(("fit_transform", X.copy(), y))
        return X

    def transform(self, X, is_lookback_appended=False, lookback_win=0):
        self.__dict__.setdefault("seen", []).append(("transform", X.copy(), is_lookback_appended, lookback_win))
        return X


def window_pipeline(lookback_win=3, detector=None, **settings):
    """Flatten windows of column 0 scored by their mean (or ``detector``)."""
    steps = [("Flatten", Flatten()), ("model", detector if detector is not None else WindowMean())]
    return WindowAD(steps, feature_columns=[0], target_columns=[0], lookback_win=lookback_win, **settings)


def rolling_mean(x, window):
    """The mean of rows t - window + 1 .. t of x, NaN before the first full window."""
    out = np.full(len(x), np.nan)
    for t in range(window - 1, len(x)):
        out[t] = np.mean(x[t - window + 1:t + 1])
    return out


def noisy_series(n=120, seed=0):
    rng = np.random.default_rng(seed)
    return (np.sin(np.arange(n) / 6.0) + 0.2 * rng.normal(size=n)).reshape(-1, 1)


def scored(pipeline, training, new):
    """A pipeline whose training scores and new scores are given (one column each)."""
    pipeline.training_error_ = np.asarray(training, dtype=float).reshape(-1, 1)
    pipeline.anomaly_score = lambda X, prediction_type="recent", return_threshold=False: \
        np.asarray(new, dtype=float).reshape(-1, 1)
    return pipeline
