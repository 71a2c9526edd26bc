"""The common frame of the row-scoring detectors.

A detector is a scikit-learn estimator configured by keyword arguments. `fit(X, y=None)` checks
the rows (finite numbers, at least one row and one column), learns the model through the
subclass's `_fit` and keeps the threshold that `predict` applies: by default the
(1 - `contamination`) quantile of the training rows' outlyingness. `predict(X)` gives -1 for a
row whose outlyingness lies above the threshold and 1 otherwise. The public scoring methods of
each detector are thin views of `_outlyingness` (larger means more anomalous), in the direction
that detector documents.
"""
import numbers

import numpy as np
from sklearn.base import BaseEstimator
from sklearn.exceptions import NotFittedError
from sklearn.utils import check_random_state

from divevi_ro_zera.utils._window_input import checked_array


def check_share(value, name, upper=0.5):
    """`value` as a float in (0, upper]; ValueError naming `name` otherwise."""
    if isinstance(value, bool) or not isinstance(value, numbers.Real) or not 0.0 < value <= upper:
        raise ValueError(f"{name} must be a number in (0, {upper}], got {value!r}")
    return float(value)


def check_count(value, name, least=1):
    """`value` as an int of at least `least`; ValueError naming `name` otherwise."""
    if isinstance(value, bool) or not isinstance(value, numbers.Integral) or value < least:
        raise ValueError(f"{name} must be an integer of at least {least}, got {value!r}")
    return int(value)


def draw_seed(random_state):
    """A 63-bit seed for the native generators, drawn from `random_state` as scikit-learn reads it."""
    return int(check_random_state(random_state).randint(0, np.iinfo(np.int64).max, dtype=np.int64))


def standardiser(X):
    """Column means and scales of X; a column without spread keeps the scale 1."""
    mean = X.mean(axis=0)
    scale = X.std(axis=0)
    scale[~(scale > 0)] = 1.0
    return mean, scale


def scaling(X, scale):
    """`standardiser(X)` when `scale` is true, else zero means and unit scales (no change)."""
    if scale:
        return standardiser(X)
    return np.zeros(X.shape[1]), np.ones(X.shape[1])


class RowDetector(BaseEstimator):
    """Base of the detectors; subclasses implement `_fit(X)` (which may return the training rows'
    outlyingness when it has a better reading of it than scoring the rows again) and
    `_outlyingness(X)` on checked float rows."""

    def fit(self, X, y=None):
        """Learns the detector from the rows of X; `y` is ignored. Returns the detector."""
        X = self._rows(X, reset=True)
        self._set_threshold(X, self._fit(X))
        return self

    def _set_threshold(self, X, train):
        if train is None:
            train = self._outlyingness(X)
        self.threshold_ = self._threshold(np.asarray(train, dtype=float))

    def _threshold(self, train):
        return float(np.quantile(train, 1.0 - self._outside_share()))

    def _outside_share(self):
        """The share of training rows that lies above the threshold: `contamination`."""
        return check_share(self.contamination, "contamination")

    def _rows(self, X, reset=False):
        if not reset and not hasattr(self, "n_features_in_"):
            raise NotFittedError(f"This {type(self).__name__} instance is not fitted yet. Call 'fit' with "
                                 "appropriate arguments before using this estimator.")
        X = checked_array(X, dtype=np.float64, estimator=self)
        if reset:
            self.n_features_in_ = X.shape[1]
        elif X.shape[1] != self.n_features_in_:
            raise ValueError(f"X has {X.shape[1]} features, but {type(self).__name__} is expecting "
                             f"{self.n_features_in_} features as input.")
        return X

    def _standard(self, X):
        """The rows of X standardised by the fitted `mean_` and `scale_`."""
        return (X - self.mean_) / self.scale_

    def _scores(self, X):
        """The outlyingness of the rows of X after the checks of a fitted detector."""
        return self._outlyingness(self._rows(X))

    def predict(self, X):
        """-1 for a row more anomalous than the fitted threshold, 1 otherwise (integers)."""
        return np.where(self._scores(X) > self.threshold_, -1, 1)
