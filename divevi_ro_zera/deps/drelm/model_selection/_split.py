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
import random

import numpy as np
import pandas as pd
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


_FOLDS_TOO_MANY = "Cannot have number of folds ={0} greater than the number of samples: {1}."
_WINDOWS_TOO_LONG = ("Cannot have (training_len + test_len + time_gap)={0} greater than the number of "
                     "samples: {1}.")
_WINDOW_LENGTHS = "training_len ({0}) must not be smaller than test_len ({1})."
_PREDICTIONS_TOO_MANY = "Cannot have (n_prediction)={0} greater than the number of samples: {1}."
_PREDICTIONS_TOO_EARLY = ("Cannot have (n_prediction + prediction_step - 1)={0} greater than the number "
                          "of samples: {1}.")
_TUMBLING_TOO_LONG = "Cannot have (n_splits*split_size)={0} greater than the number of samples: {1}."
_PRED_WIN_TOO_LONG = "Cannot have (pred_win)={0} greater than the number of samples: {1}."
_SERIES_TOO_SHORT = "Time Series is too short for the given parameters"
_FOLDS_TOO_MANY_BEFORE = ("Cannot have number of folds ={0} greater than the number of samples before "
                          "the test part: {1}.")
_FOLDS_TOO_MANY_FROM = ("Cannot have number of folds ={0} greater than the number of samples from "
                        "the test part on: {1}.")
_PREFAILURE_TOO_LONG = ("prefailure window is set to a value higher than             number of "
                        "prefailure samples in the data")
_NOT_POSITIVE = "{0} must be a positive integer, got {1}."
_NEGATIVE = "{0} must not be negative, got {1}."

__all__ += ["TimeSeriesKFoldSlidingSplit", "TimeSeriesSlidingSplit", "TimeSeriesPredictionSplit",
            "TimeSeriesTumblingWindowSplit", "RandomTimeSeriesForecastSplit", "ADTrainTestSplit",
            "TimeSeriesADSplit"]


def _prepared_length(X, y, groups):
    """Number of rows of X after checking, with ``indexable``, that X, y and groups agree in length."""
    X, y, groups = indexable(X, y, groups)
    return _num_samples(X)


def _require(condition, template, *values):
    if not condition:
        raise ValueError(template.format(*values))


class TimeSeriesKFoldSlidingSplit(_BaseKFold):
    """K folds whose training window keeps one length and slides forward.

    The rows are cut as scikit-learn's ``TimeSeriesSplit`` cuts them: ``n_splits + 1``
    parts of t = n // (n_splits + 1) rows, the remainder r = n mod (n_splits + 1) added
    to the first training window. Fold k tests on the t rows from (k + 1)·t + r and
    trains on the t + r rows right before them, so every fold trains on as many rows.

    Parameters
    ----------
    n_splits : int, default 3
        Number of folds; 0 makes none. More folds than rows - 1 raise ``ValueError``
        at the first pair.
    """

    def __init__(self, n_splits=3):
        self.n_splits = n_splits

    def split(self, X, y=None, groups=None):
        """Generator of (train, test) pairs, one per fold."""
        n_samples = _prepared_length(X, y, groups)
        _require(self.n_splits >= 0, _NEGATIVE, "n_splits", self.n_splits)
        n_folds = self.n_splits + 1
        _require(n_folds <= n_samples, _FOLDS_TOO_MANY, n_folds, n_samples)
        indices = np.arange(n_samples)
        test_size, remainder = divmod(n_samples, n_folds)
        for fold in range(self.n_splits):
            start = fold * test_size
            test_start = start + test_size + remainder
            yield indices[start:test_start], indices[test_start:test_start + test_size]


class TimeSeriesSlidingSplit(_BaseKFold):
    """Folds of a fixed training window, a gap and a test window, sliding by the test length.

    Fold k trains on the ``training_len`` rows from k·``test_len`` and tests on the
    ``test_len`` rows that start ``time_gap`` rows after them; the folds go on as long
    as a test window starts inside the data, the last one cut at the last row.

    Parameters
    ----------
    training_len : int, default 10
        Rows of every training window; not smaller than ``test_len`` (checked here).
    test_len : int, default 4
        Rows of a test window and the step between folds; positive.
    time_gap : int, default 0
        Rows skipped between a training window and its test window.
    n_splits : int, default -1
        Only what ``get_n_splits`` reports; the folds are counted from the data. Tools
        that read ``get_n_splits`` to know the number of folds (a grid search, for
        one) see -1 unless a count is given here.
    """

    def __init__(self, training_len=10, test_len=4, time_gap=0, n_splits=-1):
        self.training_len = training_len
        self.test_len = test_len
        self.time_gap = time_gap
        self.n_splits = n_splits
        _require(training_len >= test_len, _WINDOW_LENGTHS, training_len, test_len)

    def split(self, X, y=None, groups=None):
        """Generator of (train, test) pairs, one per window position."""
        n_samples = _prepared_length(X, y, groups)
        _require(self.test_len >= 1, _NOT_POSITIVE, "test_len", self.test_len)
        _require(self.training_len >= 0, _NEGATIVE, "training_len", self.training_len)
        _require(self.time_gap >= 0, _NEGATIVE, "time_gap", self.time_gap)
        needed = self.training_len + self.test_len + self.time_gap
        _require(needed <= n_samples, _WINDOWS_TOO_LONG, needed, n_samples)
        indices = np.arange(n_samples)
        for test_start in range(self.training_len, n_samples - self.time_gap, self.test_len):
            first = test_start + self.time_gap
            yield indices[test_start - self.training_len:test_start], indices[first:first + self.test_len]


def _windows_after(indices, starts, length):
    """(every position before s, the ``length`` positions from s) for each start s, in order."""
    for start in starts:
        yield indices[:start], indices[start:start + length]


class TimeSeriesPredictionSplit(_BaseKFold):
    """Rolling forecast origin: ``n_splits`` test windows of ``prediction_step`` rows, one row apart.

    The last test window ends at the last row; every fold trains on all the rows
    before its test window.

    Parameters
    ----------
    n_splits : int, default 4
        Number of folds (copied to ``n_prediction``, which counts the folds).
    prediction_step : int, default 5
        Rows in each test window.
    """

    def __init__(self, n_splits=4, prediction_step=5):
        self.n_splits = n_splits
        self.n_prediction = n_splits
        self.prediction_step = prediction_step

    def split(self, X, y=None, groups=None):
        """Generator of (train, test) pairs, one per forecast origin."""
        n_samples = _prepared_length(X, y, groups)
        _require(self.n_prediction <= n_samples, _PREDICTIONS_TOO_MANY, self.n_prediction, n_samples)
        _require(self.prediction_step >= 1, _NOT_POSITIVE, "prediction_step", self.prediction_step)
        reach = self.n_prediction + self.prediction_step - 1
        _require(reach <= n_samples, _PREDICTIONS_TOO_EARLY, reach, n_samples)
        first = n_samples - reach
        yield from _windows_after(np.arange(n_samples), range(first, first + self.n_prediction),
                                  self.prediction_step)


class TimeSeriesTumblingWindowSplit(_BaseKFold):
    """The last ``n_splits`` × ``split_size`` rows cut into consecutive test windows.

    Every fold trains on all the rows before its test window; at least one row is in
    every training part.

    Parameters
    ----------
    n_splits : int, default 4
        Number of test windows.
    split_size : int, default 5
        Rows in each test window.
    """

    def __init__(self, n_splits=4, split_size=5):
        self.n_splits = n_splits
        self.split_size = split_size

    def split(self, X, y=None, groups=None):
        """Generator of (train, test) pairs, one per test window."""
        n_samples = _prepared_length(X, y, groups)
        _require(self.n_splits >= 1, _NOT_POSITIVE, "n_splits", self.n_splits)
        _require(self.split_size >= 1, _NOT_POSITIVE, "split_size", self.split_size)
        covered = self.n_splits * self.split_size
        # Equality is refused too: the first training part would be empty.
        _require(covered < n_samples, _TUMBLING_TOO_LONG, covered, n_samples)
        yield from _windows_after(np.arange(n_samples), range(n_samples - covered, n_samples, self.split_size),
                                  self.split_size)


class RandomTimeSeriesForecastSplit(_BaseKFold):
    """``n_splits`` test windows of ``pred_win`` rows starting at seeded random rows of the second half.

    The starts are drawn without repetition from n // 2 … n - ``pred_win`` - 1 and the
    folds come in the order drawn; every fold trains on all the rows before its test
    window. The same ``random_state`` gives the same folds on every call; the draws
    come from a generator of the call's own, so nothing else that uses the ``random``
    module is disturbed.

    Parameters
    ----------
    n_splits : int, default 10
        Number of folds (at least 2, as scikit-learn's K-fold base requires).
    pred_win : int, default 1
        Rows in each test window.
    random_state : int or None, default 42
        Seed of the draw; None draws afresh on every call.
    """

    def __init__(self, n_splits=10, pred_win=1, random_state=42):
        # The base refuses a seed without shuffling, so the seed is stored after it.
        super().__init__(n_splits, shuffle=False, random_state=None)
        self.random_state = random_state
        self.pred_win = pred_win

    def split(self, X, y=None, groups=None):
        """Generator of (train, test) pairs, one per drawn start."""
        n_samples = _prepared_length(X, y, groups)
        _require(self.pred_win <= n_samples, _PRED_WIN_TOO_LONG, self.pred_win, n_samples)
        _require(self.pred_win >= 1, _NOT_POSITIVE, "pred_win", self.pred_win)
        low, high = max(0, n_samples // 2), n_samples - self.pred_win
        if high - low < self.n_splits:
            raise ValueError(_SERIES_TOO_SHORT)
        starts = random.Random(self.random_state).sample(range(low, high), self.n_splits)
        yield from _windows_after(np.arange(n_samples), starts, self.pred_win)


class ADTrainTestSplit:
    """Train/test boundary of a labelled series: its first anomaly, less a pre-failure window.

    Labels are 0/1 with 1 for an anomalous row; any other value counts as normal.
    """

    @classmethod
    def ad_train_test_split(cls, X, y, prefailure_window=0):
        """(0, first test row): the first row labelled 1, moved back by ``prefailure_window`` rows.

        ``X`` is not read. Labels without any 1 end the search with ``StopIteration``. A
        window longer than the rows before the first anomaly raises ``BaseException`` (not
        an ordinary error); a negative window is accepted and moves the boundary past the
        first anomaly.
        """
        labels = y.astype(int)
        if isinstance(labels, pd.Series):
            labels = labels.values
        first_anomalous_index = next(i for i in range(len(labels)) if labels[i] == 1)
        first_test_index = first_anomalous_index - prefailure_window
        if first_test_index >= 0:
            return 0, first_test_index
        raise BaseException(_PREFAILURE_TOO_LONG)


class TimeSeriesADSplit(_BaseKFold):
    """Folds on both sides of the first anomaly of a labelled series.

    The boundary is ``ADTrainTestSplit.ad_train_test_split``'s. Fold k trains on the
    k-th of ``n_splits`` blocks of the rows before the boundary and tests on the k-th
    of ``n_splits`` blocks of the rows from it, the last block ending at the last row.
    Labels without any 1 give no fold.

    Parameters
    ----------
    n_splits : int, default 3
        Number of folds (at least 2, as scikit-learn's K-fold base requires).
    """

    def __init__(self, n_splits=3):
        super().__init__(n_splits, shuffle=False, random_state=None)

    def split(self, X, y, groups=None, prefailure_window=0):
        """Generator of (train, test) pairs, one per fold; ``y`` holds the 0/1 labels."""
        X, y, groups = indexable(X, y, groups)
        n_samples = _num_samples(X)
        n_folds = self.n_splits
        _require(n_folds <= n_samples, _FOLDS_TOO_MANY, n_folds, n_samples)
        indices = np.arange(n_samples)
        try:
            _, test_start = ADTrainTestSplit.ad_train_test_split(X, y, prefailure_window=prefailure_window)
        except StopIteration:
            return  # no anomaly: no fold
        _require(test_start >= n_folds, _FOLDS_TOO_MANY_BEFORE, n_folds, test_start)
        _require(n_samples - test_start >= n_folds, _FOLDS_TOO_MANY_FROM, n_folds, n_samples - test_start)
        train_size = test_start // n_folds
        test_size, remainder = divmod(n_samples - test_start, n_folds)
        for fold in range(n_folds):
            train_first = fold * train_size
            test_first = test_start + remainder + fold * test_size
            yield (indices[train_first:train_first + train_size],
                   indices[test_first:test_first + test_size])
