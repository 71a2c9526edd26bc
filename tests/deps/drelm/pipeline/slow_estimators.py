"""Estimators for the searches' tests, importable by their pool workers: fits that take as long as
they are told or log when they ran, fits that fail on chosen training sets, fits that abort."""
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
