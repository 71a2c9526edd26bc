"""Extreme-outlier augmentor: isolated extreme values in the feature and
target columns of a series."""

import numpy as np
from numpy.lib.stride_tricks import sliding_window_view

from ._base import BaseAugmentor, apply_columnwise, legacy_generator
from divevi_ro_zera.deps.drelm.utils._columns import joined_columns

__all__ = ["ExtremeOutlier", "_extreme_outlier"]

# The local window of row i: up to ten rows before it, the row, and up to
# nine rows after it.
_BEFORE = 10
_AFTER = 10


def _local_std(x):
    """Population standard deviation of the local window of every row."""
    n = len(x)
    width = _BEFORE + _AFTER
    stds = np.empty(n, dtype=np.std(x[:1]).dtype)
    first_full, last_full = _BEFORE, n - _AFTER
    if last_full >= first_full:
        stds[first_full:last_full + 1] = np.std(sliding_window_view(x, width), axis=1)
    else:
        first_full, last_full = n, n - 1
    for i in (*range(0, min(first_full, n)), *range(last_full + 1, n)):
        stds[i] = np.std(x[max(i - _BEFORE, 0):min(n, i + _AFTER)])
    return stds


def _draw_rows(rng, n, prob):
    """For each of n rows, in order, the two draws the augmentor makes: a
    sign from (-1, 1), then whether the row is replaced (probability
    ``prob``). Consumes the generator exactly as n pairs of ``choice``
    calls would."""
    raw = rng.randint(0, 2**32, size=3 * n, dtype=np.uint32).reshape(n, 3)
    raw = raw.astype(np.uint64)
    signs = np.where(raw[:, 0] & 1, 1, -1)
    uniform = ((raw[:, 1] >> 5).astype(np.float64) * 67108864.0
               + (raw[:, 2] >> 6)) / 9007199254740992.0
    cdf = np.cumsum(np.array([1 - prob, prob], dtype=np.float64))
    cdf /= cdf[-1]
    replaced = cdf.searchsorted(uniform, side="right") == 1
    return signs, replaced


def _extreme_outlier(x, prob, factor, random_state):
    """Return a new array in which each row of ``x`` is replaced, with
    probability ``prob``, by plus or minus ``factor`` times the standard
    deviation of its local window."""
    n = len(x)
    rng = legacy_generator(random_state)
    if n == 0:
        return np.asarray([], dtype=np.float64)
    # The probabilities are checked as numpy's choice checks them.
    np.random.RandomState(0).choice(2, p=[1 - prob, prob])
    signs, replaced = _draw_rows(rng, n, prob)
    with np.errstate(all="ignore"):
        values = (signs * factor) * _local_std(x)
    return np.asarray(np.where(replaced, values, x), dtype=np.float64)


class ExtremeOutlier(BaseAugmentor):
    """Replaces random rows of the feature and target columns of a series by
    extreme values.

    Parameters:
        feature_columns (list of int): column positions to perturb.
        target_columns (list of int): further column positions to perturb.
        outlier_factor (number): multiple of the local standard deviation
            that an extreme value lies from zero.
        prob (float): probability with which each row is replaced.
        random_state (int or None): seed of the draws, applied afresh to
            every column; None continues numpy's process-wide random stream.
    """

    def __init__(
        self,
        feature_columns=[0],
        target_columns=[0],
        outlier_factor=8,
        prob=0.3,
        random_state=1,
    ):
        self.outlier_factor = outlier_factor
        self.feature_columns = feature_columns
        self.target_columns = target_columns
        self.random_state = random_state
        self.prob = prob
        BaseAugmentor.__init__(self)

    def transform(self, X):
        """Return a copy of ``X`` with extreme values in the selected
        columns."""
        return apply_columnwise(
            X,
            joined_columns(self.feature_columns, self.target_columns),
            _extreme_outlier,
            self.prob,
            self.outlier_factor,
            self.random_state,
            owner=type(self).__name__,
        )
