"""Base class of the series augmentors and the column-wise application that
every augmentor's ``transform`` performs."""

import numpy as np
from sklearn.base import BaseEstimator

from divevi_ro_zera.utils._window_input import check_table

__all__ = ["BaseAugmentor", "apply_columnwise", "legacy_generator"]


class BaseAugmentor(BaseEstimator):
    """Base of the augmentors: a stateless estimator whose ``transform``
    returns a perturbed copy of a two-dimensional series.

    Subclasses store each constructor parameter under its own name and call
    ``BaseAugmentor.__init__()`` last; ``get_params`` and ``set_params`` work
    over those parameters. Augmentors learn nothing, so ``fit`` returns the
    augmentor itself.
    """

    def __init__(self):
        pass

    def fit(self, X, *args, **kwargs):
        """Learns nothing; returns the augmentor itself."""
        return self

    def transform(self, X):
        raise NotImplementedError("an augmentor defines its own transform")


def apply_columnwise(X, columns, func, *args, owner="the augmentor"):
    """Return a copy of the two-dimensional array ``X`` whose columns
    ``columns`` (each position once, in order of first appearance) are
    replaced by ``func(column, *args)``, column after column.

    The caller's ``X`` is never changed; the results are written back in the
    element type of ``X``. A single series given flat (a one-dimensional
    array, a pandas Series, a list of values), a list of rows or a data frame
    is refused with a ``WindowInputError`` naming ``owner``, what it was given
    and the line that converts it (an ``IndexError`` and a ``TypeError``, as
    the column selection raised).
    """
    check_table(X, owner)
    clm_index = list(dict.fromkeys(columns))
    X_new = X.copy()
    sub = X_new[:, clm_index]
    X_new[:, clm_index] = np.apply_along_axis(func, 0, sub, *args)
    return X_new


def legacy_generator(random_state):
    """The legacy generator that the augmentors draw from: a fresh one seeded
    with ``random_state`` (the draws are those of numpy's process-wide
    generator after ``np.random.seed(random_state)``, which itself is left
    untouched), or numpy's process-wide generator when ``random_state`` is
    None."""
    if random_state is None:
        return np.random
    return np.random.RandomState(random_state)
