"""One contiguous test window at the end of a time series.

``TimeSeriesTrainTestSplit`` is a scikit-learn splitter that yields a single
(train positions, test positions) pair: the training window from the start,
and the last ``n_test_size`` positions as the test window, which may reach
back ``overlap_len`` positions into the training window to carry history::

    list(TimeSeriesTrainTestSplit(n_test_size=10, overlap_len=5).split(range(100)))
    # [(array([0 ... 89]), array([85 ... 99]))]

The test window's start follows numpy slicing: an overlap reaching past the
first row counts back from the end (10 rows, test size 10, overlap 3: test
positions 7 ... 9), and a negative overlap leaves a gap after the training
window. ``n_splits`` is only what ``get_n_splits`` reports.
"""
import logging

import numpy as np
from sklearn.model_selection._split import _BaseKFold
from sklearn.utils import indexable
from sklearn.utils.validation import _num_samples

from divevi_ro_zera.utils.messages.messages import Messages

LOGGER = logging.getLogger(__name__)


class TimeSeriesTrainTestSplit(_BaseKFold):
    """Training window at the start, the last ``n_test_size`` rows as the test window."""

    def __init__(self, n_test_size=10, n_splits=1, overlap_len=0):
        self.n_splits = n_splits
        self.n_test_size = n_test_size
        self.overlap_len = overlap_len

    def split(self, X, y=None, groups=None):
        """Generator of the one (train, test) pair of 64-bit positions; checks run at the first request."""
        X, y, groups = indexable(X, y, groups)
        n_samples = _num_samples(X)
        if self.n_test_size > n_samples:
            raise ValueError(Messages.get_message(self.n_test_size, n_samples, message_id="DIVEVIROZERA0018E"))
        if n_samples - self.n_test_size < self.n_test_size:
            LOGGER.warning(Messages.get_message(message_id="DIVEVIROZERA0001W"))
        indices = np.arange(n_samples)
        test_starts = [n_samples - self.n_test_size]
        for test_start in test_starts:
            yield indices[0:test_start], indices[test_start - self.overlap_len:n_samples]
