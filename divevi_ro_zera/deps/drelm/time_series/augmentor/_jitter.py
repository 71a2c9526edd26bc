"""Jitter augmentor: additive normal noise on the feature and target columns
of a series."""

import numpy as np

from ._base import BaseAugmentor, apply_columnwise
from divevi_ro_zera.deps.drelm.utils._columns import joined_columns

__all__ = ["Jitter", "_jitter"]


def _jitter(x, loc, rs, sigma):
    """Return ``x`` plus normal noise of mean ``loc`` and standard deviation
    ``sigma``, drawn from ``rs``: a generator offering ``normal``, or an
    integer seed of a fresh one."""
    if isinstance(rs, int):
        rs = np.random.RandomState(rs)
    return x + rs.normal(loc=loc, scale=sigma, size=x.shape)


class Jitter(BaseAugmentor):
    """Adds normal noise to the feature and target columns of a series.

    Parameters:
        feature_columns (list of int): column positions to perturb.
        target_columns (list of int): further column positions to perturb.
        sigma (float): standard deviation of the noise.
        loc (float): mean of the noise.
        random_state (int or generator): an integer seed, from which every
            column gets a fresh generator, or a generator offering ``normal``
            that serves all columns in turn.
    """

    def __init__(
        self,
        feature_columns=[0],
        target_columns=[0],
        sigma=0.03,
        loc=0.0,
        random_state=1,
    ):
        self.feature_columns = feature_columns
        self.target_columns = target_columns
        self.sigma = sigma
        self.loc = loc
        self.random_state = random_state
        BaseAugmentor.__init__(self)

    def transform(self, X):
        """Return a copy of ``X`` with noise in the selected columns."""
        return apply_columnwise(
            X,
            joined_columns(self.feature_columns, self.target_columns),
            _jitter,
            self.loc,
            self.random_state,
            self.sigma,
            owner=type(self).__name__,
        )
