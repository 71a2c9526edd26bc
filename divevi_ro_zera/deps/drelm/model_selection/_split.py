"""Cross-validation splitters for time series.

Every splitter cuts the rows of a data set (one row per time step, in time
order) into a training part and a test part by row position, and plugs into
scikit-learn's model selection like its own splitters:

- ``split(X, y=None, groups=None)`` returns a generator at once; the data are
  checked and the pairs made only when the caller asks for them, one at a
  time, so an impossible setting raises at the first pair;
- the pairs are 1-D arrays of row positions (0-based, ascending), cut from one
  ``np.arange(n)`` made per call; they depend on the number of rows only;
- a splitter keeps its constructor arguments and nothing else, so one object
  splits any number of data sets.

``TrainKFold`` trains and tests every fold on the same rows;
``TimeSeriesTrainTestSplit`` holds out the last ``n_test_size`` rows once::

    list(TimeSeriesTrainTestSplit(n_test_size=3).split(np.zeros((10, 1))))
    # [(array([0, 1, 2, 3, 4, 5, 6]), array([7, 8, 9]))]
"""
import logging
import random  # noqa: F401 - part of the module's namespace, for the splitters that draw

import numpy as np
import pandas as pd  # noqa: F401 - part of the module's namespace
from sklearn.model_selection import KFold
from sklearn.model_selection._split import _BaseKFold
from sklearn.utils import indexable
from sklearn.utils.validation import _num_samples

LOGGER = logging.getLogger(__name__)

__all__ = ["TrainKFold", "TimeSeriesTrainTestSplit"]

_TEST_TOO_LARGE = "Cannot have size of test data = {0} greater than the number of samples: {1}."
_SHORT_TRAINING = "method should use more training data than testing data"
_NO_FOLDS = "TrainKFold needs n_splits of at least 1, got {0}."


class TrainKFold(KFold):
    """K-fold splitter whose test part in every fold is the fold's own training part.

    Each fold fits and scores on the rows outside one of ``n_splits``
    consecutive blocks of the (optionally shuffled) rows, as scikit-learn's
    ``KFold`` cuts them; the pair holds that one array twice. With
    ``n_splits`` 1 the single pair is every row, twice.

    Parameters
    ----------
    n_splits : int
        Number of folds, at least 1 (checked when the folds are made).
    shuffle : bool, default False
        Shuffle the rows before cutting them into blocks.
    random_state : int, RandomState or None
        Seed of the shuffle; without ``shuffle`` it has no effect.
    """

    def __init__(self, n_splits, *, shuffle=False, random_state=None):
        # KFold's own constructor refuses fewer than two folds; one fold is a valid setting here.
        self.n_splits = n_splits
        self.shuffle = shuffle
        self.random_state = random_state

    def split(self, X, y=None, groups=None):
        """Generator of (train, train) pairs, one per fold; fewer than one fold raises ``ValueError``
        at the first pair."""
        if self.n_splits < 1:
            raise ValueError(_NO_FOLDS.format(self.n_splits))
        if self.n_splits == 1:
            indices = np.arange(_num_samples(X))
            yield indices, indices
            return
        for train, _ in super().split(X, y, groups):
            yield train, train


class TimeSeriesTrainTestSplit(_BaseKFold):
    """Holds out the last ``n_test_size`` rows of a series once.

    The single pair is (every row before the last ``n_test_size``, the last
    ``n_test_size`` rows), with no gap. A test size larger than the data
    raises ``ValueError`` at the first pair; a training part shorter than the
    test part is logged as a warning on ``LOGGER`` and split all the same.

    Parameters
    ----------
    n_test_size : int, default 10
        Rows at the end of the series that form the test part.

    Attributes
    ----------
    n_splits : int
        Always 1.
    """

    def __init__(self, n_test_size=10):
        self.n_test_size = n_test_size
        self.n_splits = 1

    def split(self, X, y=None, groups=None):
        """Generator of the one (train, test) pair."""
        X, y, groups = indexable(X, y, groups)
        n_samples = _num_samples(X)
        if self.n_test_size > n_samples:
            raise ValueError(_TEST_TOO_LARGE.format(self.n_test_size, n_samples))
        if n_samples - self.n_test_size < self.n_test_size:
            LOGGER.warning(_SHORT_TRAINING)
        indices = np.arange(n_samples)
        start = n_samples - self.n_test_size
        yield indices[:start], indices[start:]
