"""Estimators for the searches' tests, importable by their pool workers: fits that take as long as
they are told or log when they ran, fits that fail on chosen training sets, fits that abort."""
import os
import signal
import time

import numpy as np
from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin


class Sleeper(BaseEstimator, RegressorMixin):
    def __init__(self, seconds=0.0):
        self.seconds = seconds

    def fit(self, X, y=None):
        end = time.monotonic() + self.seconds
        while time.monotonic() < end:
            time.sleep(0.01)
        return self

    def predict(self, X):
        return np.zeros(len(X))


class Stubborn(BaseEstimator, RegressorMixin):
    """Fits for ``seconds`` deaf to the interval timer, as native code that never returns to the
    interpreter: only ending its process stops the fit early."""

    def __init__(self, seconds=0.0):
        self.seconds = seconds

    def fit(self, X, y=None):
        signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGALRM})
        try:
            Sleeper(self.seconds).fit(X)
        finally:
            signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGALRM})
        return self

    def predict(self, X):
        return np.zeros(len(X))


class Logged(BaseEstimator, RegressorMixin):
    """Fits for ``seconds`` and appends "rows start end" of every fit to the file ``log``."""

    def __init__(self, seconds=0.0, log=None):
        self.seconds = seconds
        self.log = log

    def fit(self, X, y=None):
        start = time.time()
        Sleeper(self.seconds).fit(X)
        with open(self.log, "a") as out:
            out.write(f"{len(X)} {start} {time.time()}\n")
        return self

    def predict(self, X):
        return np.zeros(len(X))


class Abort(BaseException):
    """Not an ``Exception``: a search does not score it as a failed fit."""


class Aborting(BaseEstimator, RegressorMixin):
    def __init__(self, abort=False):
        self.abort = abort

    def fit(self, X, y=None):
        if self.abort:
            raise Abort("stop everything")
        return self

    def predict(self, X):
        return np.zeros(len(X))


class Picky(BaseEstimator, ClassifierMixin):
    """With ``picky``, fails to fit a training set without a row whose first column reaches
    ``marker``; predicts by the sign of the second column."""

    def __init__(self, picky=False, marker=1e6):
        self.picky = picky
        self.marker = marker

    def fit(self, X, y):
        if self.picky and not (np.asarray(X)[:, 0] >= self.marker).any():
            raise ValueError("no marked row among these training rows")
        self.classes_ = np.unique(y)
        return self

    def predict(self, X):
        return self.classes_[(np.asarray(X)[:, 1] > 0).astype(int) % len(self.classes_)]


#: (process, token) of the ``SlowToLoad`` instances loaded already.
_LOADED = set()


class SlowToLoad(BaseEstimator, RegressorMixin):
    """A linear fit whose first arrival (per ``token``) in another process than ``origin`` takes
    ``seconds``, as a worker that starts and imports heavy modules on a busy machine; fits at once."""

    def __init__(self, seconds=0.0, token=None, origin=None):
        self.seconds = seconds
        self.token = token
        self.origin = os.getpid() if origin is None else origin

    def __setstate__(self, state):
        self.__dict__.update(state)
        key = (os.getpid(), self.token)
        if os.getpid() != self.origin and key not in _LOADED:
            _LOADED.add(key)
            Sleeper(self.seconds).fit(None)

    def fit(self, X, y=None):
        self.coef_ = np.linalg.lstsq(np.c_[X, np.ones(len(X))], y, rcond=None)[0]
        return self

    def predict(self, X):
        return np.c_[X, np.ones(len(X))] @ self.coef_


class Broken(BaseEstimator, RegressorMixin):
    """Fails to fit, always."""

    def fit(self, X, y=None):
        raise ValueError("this estimator never fits")

    def predict(self, X):
        return np.zeros(len(X))


class NaNRefusing(BaseEstimator, ClassifierMixin):
    """Fails every fit as an estimator given missing values does."""

    def fit(self, X, y):
        raise ValueError("Input contains NaN")

    def predict(self, X):
        return np.zeros(len(X))


class InfinityRefusing(NaNRefusing):
    def fit(self, X, y):
        raise ValueError("Input contains infinity")


class FewRowsOnly(BaseEstimator, ClassifierMixin):
    """Fits training sets of fewer than ``rows`` rows (a search's folds) and fails on more (its refit)."""

    def __init__(self, rows=101):
        self.rows = rows

    def fit(self, X, y):
        if len(X) >= self.rows:
            raise ValueError(f"{len(X)} rows are too many")
        self.classes_ = np.unique(y)
        return self

    def predict(self, X):
        return np.full(len(X), self.classes_[0])
