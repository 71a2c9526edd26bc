"""Recording steps for the pipeline tests: each keeps the calls it gets and answers with a chosen function."""
import numpy as np
from sklearn.base import BaseEstimator

from divevi_ro_zera.deps.drelm.time_series.models.base import StateSpaceEstimator


class _Recording:
    """``fit_transform`` / ``transform`` return ``answer(X, y)`` (identity by default); calls are kept."""

    answer = staticmethod(lambda X, y: (X, y))

    def _record(self, name, *args, **kwargs):
        self.__dict__.setdefault("calls", []).append((name, args, kwargs))

    def answering(self, answer):
        self.answer = answer
        return self

    def fit_transform(self, X, y=None):
        self._record("fit_transform", X, y)
        return self.answer(X, y)

    def fit(self, X, y=None):
        self._record("fit", X, y)
        return self

    def transform(self, X):
        self._record("transform", X)
        return self.answer(X, None)

    def names(self):
        return [call[0] for call in self.__dict__.get("calls", [])]


class Plain(_Recording, BaseEstimator):
    """A step with no parameters."""


class Windowed(_Recording, BaseEstimator):
    """A step with every window setting the forecasting pipeline pushes."""

    def __init__(self, feature_columns=None, target_columns=None, lookback_win=None, pred_win=None,
                 time_column=None, id_column=None, look_ahead_columns=None):
        self.feature_columns = feature_columns
        self.target_columns = target_columns
        self.lookback_win = lookback_win
        self.pred_win = pred_win
        self.time_column = time_column
        self.id_column = id_column
        self.look_ahead_columns = look_ahead_columns


class Widenable(_Recording, BaseEstimator):
    """A step naming ``feature_columns`` and ``lookback_win`` only."""

    def __init__(self, feature_columns=None, lookback_win=None):
        self.feature_columns = feature_columns
        self.lookback_win = lookback_win


class ColumnsOnly(_Recording, BaseEstimator):
    def __init__(self, feature_columns=None):
        self.feature_columns = feature_columns


class NoFitTransform(BaseEstimator):
    """A step without ``fit_transform``: ``fit`` returns a helper object that transforms."""

    class _Fitted:
        def transform(self, X):
            return X * 2

    def fit(self, X, y=None):
        self.fitted_with = (X, y)
        return self._Fitted()

    def transform(self, X):
        return X * 2


class Final(BaseEstimator):
    """A final step: records fit and predict, predicts ``answer(Xt)`` (the row sums by default)."""

    def __init__(self, target_columns=None):
        self.target_columns = target_columns

    answer = staticmethod(lambda Xt: np.asarray(Xt, dtype=float).sum(axis=1))

    def answering(self, answer):
        self.answer = answer
        return self

    def fit(self, X, y=None):
        self.__dict__.setdefault("fits", []).append((X, y))
        return self

    def predict(self, X):
        self.__dict__.setdefault("predictions", []).append(X)
        return self.answer(X)


class FinalWithOutputType(Final):
    def __init__(self, output_type="raw"):
        self.output_type = output_type


class StateSpace(Final, StateSpaceEstimator):
    """A final step that forecasts the series by itself: ``predict(X, prediction_type=...)``."""

    def __init__(self, lookback_win=None):
        self.lookback_win = lookback_win

    def predict(self, X, prediction_type=None):
        self.__dict__.setdefault("predictions", []).append((X, prediction_type))
        return np.arange(6.0)


class IntervalRegressor(BaseEstimator):
    """An interval regressor: point predictions from its estimator, bounds at -1 / +1 around them."""

    def __init__(self, estimator=None):
        self.estimator = estimator

    def fit(self, X, y):
        self.__dict__.setdefault("fits", []).append((X, y))
        self.estimator.fit(X, y)
        return self

    def predict(self, X, alpha=None):
        self.__dict__.setdefault("alphas", []).append(alpha)
        point = np.asarray(self.estimator.predict(X), dtype=float).reshape(len(X), -1)
        return point, np.stack((point - 1, point + 1), axis=1)
