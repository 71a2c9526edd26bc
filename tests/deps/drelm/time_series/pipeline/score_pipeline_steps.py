"""Steps and models for the reconstruction and relationship pipeline tests."""
import numpy as np
from sklearn.base import BaseEstimator
from sklearn.decomposition import PCA

from divevi_ro_zera.deps.drelm.time_series.pipeline.dreinou import ReconstructAD
from divevi_ro_zera.deps.drelm.time_series.pipeline.treiskouk import RelationshipAD

PIPELINES = (ReconstructAD, RelationshipAD)


class PCAReconstructor(BaseEstimator):
    """Reconstructs windows through ``n_components`` principal components
    (``inverse_transform(transform(X))``); windows of time steps by columns are flattened first."""

    def __init__(self, n_components=2):
        self.n_components = n_components

    def fit(self, X, y=None):
        X = np.asarray(X)
        self.pca_ = PCA(self.n_components).fit(X.reshape(len(X), -1))
        return self

    def predict(self, X):
        X = np.asarray(X)
        flat = X.reshape(len(X), -1)
        return self.pca_.inverse_transform(self.pca_.transform(flat)).reshape(X.shape)


class Shifted(BaseEstimator):
    """A reconstruction ``X - difference`` (so the difference of a window and its reconstruction is
    ``difference``, broadcast over the window); ``flat`` drops a last axis of extent 1."""

    def __init__(self, difference=0.0, flat=False):
        self.difference = difference
        self.flat = flat

    def fit(self, X, y=None):
        return self

    def predict(self, X):
        reconstruction = np.asarray(X, dtype=float) - np.asarray(self.difference, dtype=float)
        return reconstruction[..., 0] if self.flat else reconstruction


class Recorder(BaseEstimator):
    """A window step that keeps its calls and returns ``X`` (or ``(X, target)`` with ``pair``);
    its ``transform`` declares the keywords named in ``declares``."""

    def __init__(self, lookback_win=None, pred_win=None, pair=False):
        self.lookback_win = lookback_win
        self.pred_win = pred_win
        self.pair = pair

    def _record(self, *call):
        self.__dict__.setdefault("calls", []).append(call)

    def fit_transform(self, X, y=None):
        self._record("fit_transform", X, y)
        return (X, "target of " + str(id(X))) if self.pair else X

    def transform(self, X, is_lookback_appended=False, lookback_win=0):
        self._record("transform", X, is_lookback_appended, lookback_win)
        return (X, None) if self.pair else X


class Scorer(BaseEstimator):
    """A relationship model scoring each row by the absolute values of ``columns`` (one score
    column per entry; a vector when ``columns`` is an integer); ``predict`` gives the row sums."""

    def __init__(self, columns=0):
        self.columns = columns

    def _record(self, *call):
        self.__dict__.setdefault("calls", []).append(call)

    def fit(self, X, y=None):
        self._record("fit", X, y)
        return self

    def anomaly_score(self, X):
        self._record("anomaly_score", X)
        return np.abs(np.asarray(X, dtype=float)[:, self.columns])

    def predict(self, X):
        self._record("predict", X)
        return np.abs(np.asarray(X, dtype=float)).sum(axis=1)


def windows_of(X, lookback):
    """Every window of ``lookback`` rows of X in row order, as (windows, lookback, columns)."""
    return np.stack([X[i:i + lookback] for i in range(len(X) - lookback + 1)])


def series(n=160, seed=0, columns=2):
    """Smooth correlated columns with a little noise."""
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    base = np.sin(t / 5.0)
    return np.column_stack([base * (k + 1) + 0.05 * rng.normal(size=n) for k in range(columns)])
