"""Row-standardising window transformers for small data sets.

``WindowTransformerMTS`` windows several series block by block (one block of
``lookback_window`` lags per series) and, given targets, pairs each window
with the next values; ``StandardRowMeanCenter`` standardises every row by its
own mean and deviation and maps predictions back; ``StandardRowMeanCenterMTS``
does so per series block; ``WindowStandardRowMeanCenterUTS`` and
``WindowStandardRowMeanCenterMTS`` window and standardise one or several
series in one step.

``transform`` and ``fit_transform`` return a pair (features, targets), the
targets None when none were given; ``fit_transform(X, y)`` fits on X alone.
"""
import logging
import operator

import numpy as np
from sklearn.base import BaseEstimator

from divevi_ro_zera.sklearn._lags import (SERIES_MAJOR, TIME_MAJOR, lead_shifts, regression_rows,
                                          shifted, window_shifts)
from divevi_ro_zera.utils.messages.messages import Messages
from divevi_ro_zera.utils._window_input import check_window_input

logger = logging.getLogger()

_SEED_BOUND = 1e6


def _lookback_or_fail(lookback_window):
    if lookback_window is None:
        raise ValueError(Messages.get_message(message_id="DIVEVIROZERA0008E"))
    return lookback_window


def _as_column(values):
    return values.reshape(-1, 1) if values is not None and values.ndim == 1 else values


def _target_columns(y, count):
    """The first ``count`` columns of a two-dimensional target table."""
    if y.shape[1] < count:
        raise IndexError(f"index {y.shape[1]} is out of bounds for axis 1 with size {y.shape[1]}")
    return y[:, :count]


def _join(parts):
    return np.concatenate(parts, axis=1) if parts else None


class WindowTransformerMTS(BaseEstimator):
    """Lag windows of several series, series by series.

    Without targets every row is kept and a missing lag takes the mean of its
    column. With a target table (column j serving series j) the targets are the
    next ``prediction_horizon`` values of every series, and only rows whose
    windows and targets are complete for all series are kept, so every row
    stands for one time step.
    """

    def __init__(self, lookback_window=None, prediction_horizon=1):
        self.lookback_window = lookback_window
        self.prediction_horizon = prediction_horizon

    def fit(self, X, y=None):
        return self

    def transform_feature_(self, X):
        return shifted(X, window_shifts(_lookback_or_fail(self.lookback_window)))

    def transform_target_(self, X):
        return shifted(X, lead_shifts(self.prediction_horizon))

    def transform(self, X, y=None):
        X = check_window_input(X, "WindowTransformerMTS", frames=True)
        series = X.shape[1]
        if series == 0:
            return None, None
        lookback = operator.index(_lookback_or_fail(self.lookback_window))
        if y is None:
            return regression_rows(X, lookback, SERIES_MAJOR)
        return regression_rows(X, lookback, SERIES_MAJOR, _target_columns(y, series),
                               operator.index(self.prediction_horizon))

    def fit_transform(self, X, y=None):
        self.fit(X)
        return self.transform(X, y)


class StandardRowMeanCenter(BaseEstimator):
    """Standardises every row by its own mean and population deviation (a deviation
    of exactly 0 counts as 1); rows of zero deviation become small seeded noise
    when ``add_noise`` is set. Targets of the same rows are scaled alike, and
    ``inverse_transform`` maps them back with the statistics of the last ``fit``."""

    def __init__(self, add_noise=True, noise_var=1e-05, random_state=42):
        self.noise_var = noise_var
        self.add_noise = add_noise
        self.random_state = random_state
        self.rng = np.random.default_rng(random_state)

    def fit(self, X, y=None):
        X = check_window_input(X, "StandardRowMeanCenter", lists=True)
        self.X_mu = np.mean(X, axis=1).reshape(-1, 1)
        self.X_std = np.std(X, axis=1).reshape(-1, 1)
        self.zero_std_idx = np.where(self.X_std == 0.0)[0]
        self.X_std[self.zero_std_idx] = 1.0
        return self

    def transform(self, X, y=None):
        X = check_window_input(X, "StandardRowMeanCenter", lists=True)
        Xt = np.divide(X - self.X_mu, self.X_std)
        if self.add_noise and len(self.zero_std_idx) > 0:
            Xt[self.zero_std_idx] = self.rng.normal(0, self.noise_var,
                                                    size=(len(self.zero_std_idx), X.shape[1]))
        if y is None:
            return Xt, None
        return Xt, np.divide(y - self.X_mu, self.X_std)

    def fit_transform(self, X, y=None):
        self.fit(X)
        return self.transform(X, y)

    def inverse_transform(self, y):
        return np.multiply(np.reshape(y, (-1, 1)), self.X_std) + self.X_mu


class StandardRowMeanCenterMTS(BaseEstimator):
    """Row standardisation per block of ``lookback_window`` columns (one block per
    series), each block by its own seeded ``StandardRowMeanCenter``; target column
    i is scaled with block i's statistics and mapped back by ``inverse_transform``."""

    def __init__(self, lookback_window=None, random_state=42):
        self.lookback_window = lookback_window
        self.transformers = []
        _lookback_or_fail(lookback_window)
        self.random_state = random_state
        self.rng = np.random.default_rng(random_state)

    def _blocks(self, X):
        return int(X.shape[1] / self.lookback_window)

    def fit(self, X, y=None):
        X = check_window_input(X, "StandardRowMeanCenterMTS")
        for _ in range(self._blocks(X)):
            seed = self.rng.integers(_SEED_BOUND)
            self.transformers.append(StandardRowMeanCenter(random_state=seed))
        return self

    def transform(self, X, y=None):
        X = check_window_input(X, "StandardRowMeanCenterMTS")
        width = self.lookback_window
        features, targets = [], []
        for i in range(self._blocks(X)):
            block = X[:, i * width:(i + 1) * width]
            if y is not None:
                Xt, yt = self.transformers[i].fit_transform(X=block, y=y[:, i].reshape(-1, 1))
            else:
                Xt, yt = self.transformers[i].fit_transform(X=block)
            features.append(Xt)
            if yt is not None:
                targets.append(yt)
        return _join(features), _join(targets)

    def fit_transform(self, X, y=None):
        self.fit(X)
        return self.transform(X, y)

    def inverse_transform(self, y):
        if self.transformers is None:
            raise ValueError(Messages.get_message(message_id="DIVEVIROZERA0009E"))
        if y is None:
            raise ValueError(Messages.get_message(message_id="DIVEVIROZERA0010E"))
        y = _as_column(y)
        return _join([self.transformers[i].inverse_transform(y=y[:, i]) for i in range(y.shape[1])])


class WindowStandardRowMeanCenterUTS(BaseEstimator):
    """Lag windows of one series (several columns: one block of all columns per lag)
    with the next value as target, both standardised by the window row's own mean and
    deviation; ``inverse_transform`` maps predictions back with the statistics of the
    latest ``transform``."""

    def __init__(self, lookback_window=10, prediction_horizon=1, random_state=42):
        self.lookback_window = lookback_window
        self.prediction_horizon = prediction_horizon
        self.random_state = random_state
        self.row_transformer = StandardRowMeanCenter(random_state=random_state)

    def fit(self, X, y=None):
        return self

    def transform_(self, X):
        return shifted(X, window_shifts(self.lookback_window))

    def transform_target_(self, X):
        return shifted(X, lead_shifts(self.prediction_horizon))

    def _standardise(self, windows, targets):
        return self.row_transformer.fit_transform(X=windows, y=targets)

    def transform(self, X, y=None):
        if y is None:
            windows, targets = regression_rows(X, self.lookback_window, TIME_MAJOR)
        else:
            windows, targets = regression_rows(X, self.lookback_window, TIME_MAJOR,
                                               _as_column(np.asarray(y)), self.prediction_horizon)
        return self._standardise(windows, targets)

    def fit_transform(self, X, y=None):
        self.fit(X)
        return self.transform(X, y)

    def inverse_transform(self, y):
        rows = self.row_transformer
        if (operator.index(self.prediction_horizon) > 1 and np.ndim(y) == 2 and y.shape[1] > 1
                and y.shape[0] == len(rows.X_mu)):
            # several steps ahead: row r of the predictions belongs to window row r
            return np.multiply(y, rows.X_std) + rows.X_mu
        return rows.inverse_transform(y)


class WindowStandardRowMeanCenterMTS(BaseEstimator):
    """``WindowStandardRowMeanCenterUTS`` for every column of a table, each series with
    its own transformer seeded from this object's generator; windows and targets of
    the series are joined side by side. With targets, only the time steps complete for
    every series are kept."""

    def __init__(self, lookback_window=10, prediction_horizon=1, random_state=42):
        self.lookback_window = lookback_window
        self.prediction_horizon = prediction_horizon
        self.random_state = random_state
        self.row_transformers = None
        self.rng = np.random.default_rng(random_state)

    def fit(self, X, y=None):
        X = check_window_input(X, "WindowStandardRowMeanCenterMTS")
        transformers = []
        for _ in range(X.shape[1]):
            seed = self.rng.integers(_SEED_BOUND)
            transformers.append(WindowStandardRowMeanCenterUTS(
                lookback_window=self.lookback_window, prediction_horizon=self.prediction_horizon,
                random_state=seed))
        self.row_transformers = transformers
        return self

    def transform(self, X, y=None):
        if self.row_transformers is None:
            print("ERROR: row_transformers is None")
            return X, y
        X = check_window_input(X, "WindowStandardRowMeanCenterMTS", one_dimensional=True)
        X, y = _as_column(X), _as_column(y)
        transformers = [self.row_transformers[i] for i in range(X.shape[1])]
        if not transformers:
            return None, None
        settings = {(t.lookback_window, t.prediction_horizon) for t in transformers}
        if y is None or len(settings) > 1:
            pairs = [t.transform(X[:, i], None if y is None else y[:, i])
                     for i, t in enumerate(transformers)]
        else:
            (lookback, horizon), = settings
            windows, targets = regression_rows(X, lookback, SERIES_MAJOR,
                                               _target_columns(y, len(transformers)), horizon)
            width, steps = max(operator.index(lookback), 1), operator.index(horizon)
            pairs = [t._standardise(windows[:, i * width:(i + 1) * width], targets[:, i * steps:(i + 1) * steps])
                     for i, t in enumerate(transformers)]
        return _join([p[0] for p in pairs]), _join([p[1] for p in pairs if p[1] is not None])

    def fit_transform(self, X, y=None):
        self.fit(X)
        return self.transform(X, y)

    def inverse_transform(self, y):
        if self.row_transformers is None:
            print("ERROR: row_transformers is None")
            return y
        if y is None:
            print("ERROR: y is None")
            return None
        y = _as_column(y)
        steps = operator.index(self.prediction_horizon)
        group = steps if steps > 1 and y.shape[1] == len(self.row_transformers) * steps else 1
        columns = [self.row_transformers[i].inverse_transform(y[:, i * group:(i + 1) * group])
                   for i in range(y.shape[1] // group)]
        return _join(columns)
