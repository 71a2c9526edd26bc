"""Small-data lag-window transformers.

A table of time-ordered rows (one column per series) becomes the lag-window
matrix (every row followed back by its ``lookback_window`` - 1 predecessors,
oldest block first), the same matrix with chosen columns taken one row ahead,
or the matrix of the next ``prediction_horizon`` values. No row is dropped:
cells that reach outside the table are missing (NaN).
"""
import logging

import numpy as np
from sklearn.base import BaseEstimator

from divevi_ro_zera.sklearn._lags import lead_shifts, shifted, window_shifts
from divevi_ro_zera.utils._window_input import check_window_input

logger = logging.getLogger()


def _column_count(X):
    """The number of columns of ``X`` as the lag windows read it: a single series given flat (a
    one-dimensional array, a pandas Series, a list of values) is one column."""
    shape = np.shape(X)
    return shape[1] if len(shape) > 1 else 1


def _ends_with(X, window):
    """Whether the last rows of X are exactly ``window`` (a window holding NaN never matches)."""
    count = len(window)
    return len(X) >= count and np.array_equal(X[len(X) - count:], window)


class SmallDataWindowTransformer(BaseEstimator):
    """Lag windows of all columns: block k holds the table moved down by
    ``lookback_window`` - 1 - k rows, so the row itself comes last.

    With ``cache_last_window_trainset`` the last training window is kept and put in
    front of data that does not end with it, so that the first rows of new data get
    complete windows.

    A single series given flat (a one-dimensional array, a pandas Series, a list of
    values) is one column, in ``fit`` (the default window) as in ``transform``.
    """

    def __init__(self, lookback_window=None, cache_last_window_trainset=False):
        self.lookback_window = lookback_window
        self.cache_last_window_trainset = cache_last_window_trainset
        self.X_train_last_window_ = None

    def fit(self, X, y=None):
        if self.lookback_window is None:
            self.lookback_window = 20 if _column_count(X) > 5 else 30
        if self.cache_last_window_trainset:
            if self.lookback_window < len(X):
                self.X_train_last_window_ = X[len(X) - self.lookback_window:]
            else:
                self.X_train_last_window_ = X
        return self

    def transform(self, X):
        shifts = window_shifts(self.lookback_window)
        test_len = -1
        if self.cache_last_window_trainset:
            cached = self.X_train_last_window_
            if cached is None or not _ends_with(X, cached):
                test_len = len(X)
                X = np.concatenate((cached, X), axis=0)
        lags = shifted(X, shifts)
        if test_len >= 0:
            lags = lags[lags.shape[0] - test_len:]
        return lags


class SmallDataWindowExogenousTransformer(BaseEstimator):
    """Lag windows of all columns followed by ``lookahead_columns`` taken one row
    ahead (values known in advance); the last row has them missing."""

    def __init__(self, lookback_window=None, lookahead_columns=None):
        self.lookback_window = lookback_window
        self.lookahead_columns = lookahead_columns
        self.lookahead_window = 1
        self.window_transformer = SmallDataWindowTransformer(
            lookback_window=lookback_window, cache_last_window_trainset=False)

    def fit(self, X, y=None):
        X = check_window_input(X, "SmallDataWindowExogenousTransformer")
        self.window_transformer.fit(X, y)
        return self

    def transform(self, X):
        X = check_window_input(X, "SmallDataWindowExogenousTransformer")
        if self.lookahead_columns is None:
            raise ValueError("SmallDataWindowExogenousTransformer needs lookahead_columns, the positions of the "
                             "columns whose next-row values it appends to the lag windows (values known in advance, "
                             "such as a calendar): give them, for example "
                             "SmallDataWindowExogenousTransformer(lookahead_columns=[1]); for the lag windows alone "
                             "use SmallDataWindowTransformer.")
        lags = self.window_transformer.transform(X)
        ahead = shifted(X[:, self.lookahead_columns], [-1])
        return np.hstack((lags, ahead))


class SmallDataWindowTargetTransformer(BaseEstimator):
    """The next ``prediction_horizon`` rows of all columns: block k holds the table
    moved up by k + 1 rows; the last rows have their later blocks missing."""

    def __init__(self, prediction_horizon):
        self.prediction_horizon = prediction_horizon

    def fit(self, X, y=None):
        return self

    def transform(self, X):
        return shifted(X, lead_shifts(self.prediction_horizon))
