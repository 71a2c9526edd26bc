import logging

import numpy as np
import pandas as pd
import pytest
from sklearn.model_selection import cross_val_score
from sklearn.linear_model import LinearRegression

from divevi_ro_zera.drelm.joint_optimizers.cv.mugroum import TimeSeriesTrainTestSplit
from divevi_ro_zera.utils.messages.messages import Messages

SHORT_TRAINING = Messages.get_message(message_id="DIVEVIROZERA0001W")
LOGGER_NAME = "divevi_ro_zera.drelm.joint_optimizers.cv.mugroum"


def _reference(n, n_test_size, overlap_len):
    """The pair written out with Python list slicing of the positions."""
    positions = list(range(n))
    start = n - n_test_size
    return positions[:start], positions[start - overlap_len:]


@pytest.mark.parametrize("n, n_test_size, overlap_len, train, test, warned", [
    (100, 10, 0, (0, 89), (90, 99), False),
    (100, 10, 5, (0, 89), (85, 99), False),
    (10, 10, 0, None, (0, 9), True),      # the whole series is the test window
    (10, 10, 3, None, (7, 9), True),      # an overlap past the start counts back from the end
    (20, 10, 0, (0, 9), (10, 19), False),  # equal windows: no warning
    (20, 11, 0, (0, 8), (9, 19), True),
    (20, 5, -2, (0, 14), (17, 19), False),  # a negative overlap leaves a gap
    (10, 0, 0, (0, 9), None, False),
    (15, 5, 30, (0, 9), (0, 14), False),    # still below zero after counting back: from the first row
])
def test_split_positions_and_warning(caplog, n, n_test_size, overlap_len, train, test, warned):
    splitter = TimeSeriesTrainTestSplit(n_test_size=n_test_size, overlap_len=overlap_len)
    with caplog.at_level(logging.WARNING, logger=LOGGER_NAME):
        pairs = list(splitter.split(np.zeros((n, 2))))
    assert len(pairs) == 1
    got_train, got_test = pairs[0]
    ref_train, ref_test = _reference(n, n_test_size, overlap_len)
    assert got_train.tolist() == ref_train and got_test.tolist() == ref_test
    assert got_train.dtype == np.int64 and got_test.dtype == np.int64
    for got, expected in ((got_train, train), (got_test, test)):
        assert (got[0], got[-1]) == expected if expected else got.size == 0
    assert [r.getMessage() for r in caplog.records] == ([SHORT_TRAINING] if warned else [])


def test_checks_run_at_the_first_request():
    splitter = TimeSeriesTrainTestSplit(n_test_size=11)
    pairs = splitter.split(np.zeros(10))  # nothing checked yet
    with pytest.raises(ValueError) as info:
        next(pairs)
    assert info.value.args == (Messages.get_message(11, 10, message_id="DIVEVIROZERA0018E"),)
    with pytest.raises(ValueError):  # companions of another length: scikit-learn's check
        next(TimeSeriesTrainTestSplit(3).split(np.zeros(10), np.zeros(9)))


def test_split_count_generator_and_data_frames():
    splitter = TimeSeriesTrainTestSplit(4, 3, 1)
    assert splitter.get_n_splits() == 3
    assert repr(splitter) == "TimeSeriesTrainTestSplit(n_splits=3, n_test_size=4, overlap_len=1)"
    frame = pd.DataFrame({"a": range(12)}, index=range(100, 112))
    pairs = splitter.split(frame, frame["a"])
    assert [(tr.tolist(), te.tolist()) for tr, te in pairs] == [(list(range(8)), list(range(7, 12)))]
    assert list(pairs) == []  # the generator is spent; a new split starts afresh
    assert len(list(splitter.split(frame))) == 1
    assert (splitter.n_test_size, splitter.n_splits, splitter.overlap_len) == (4, 3, 1)


def test_serves_as_cross_validation_of_scikit_learn():
    rng = np.random.default_rng(0)
    X = rng.normal(size=(40, 3))
    y = X @ [1.0, -2.0, 0.5] + rng.normal(scale=0.1, size=40)
    scores = cross_val_score(LinearRegression(), X, y, cv=TimeSeriesTrainTestSplit(n_test_size=8))
    expected = LinearRegression().fit(X[:32], y[:32]).score(X[32:], y[32:])
    np.testing.assert_allclose(scores, [expected])
