"""The time-series splitters: folds on ten rows, the short-training warning, laziness, scikit-learn's
model selection and the package's names."""
import logging

import numpy as np
import pandas as pd
import pytest
from sklearn.dummy import DummyRegressor
from sklearn.model_selection import KFold, cross_val_score

from divevi_ro_zera.deps.drelm import model_selection as package
from divevi_ro_zera.deps.drelm.model_selection import _split
from divevi_ro_zera.deps.drelm.model_selection._split import TimeSeriesTrainTestSplit, TrainKFold
from divevi_ro_zera.drelm.joint_optimizers.cv import mugroum

X = np.arange(20.0).reshape(10, 2)
WARNING = "method should use more training data than testing data"
LOGGER = "divevi_ro_zera.deps.drelm.model_selection._split"


def folds(splitter, data=X, **kw):
    return [(list(train), list(test)) for train, test in splitter.split(data, **kw)]


def test_package_names_the_very_classes():
    assert package.TimeSeriesTrainTestSplit is TimeSeriesTrainTestSplit and package.TrainKFold is TrainKFold
    assert {"TimeSeriesTrainTestSplit", "TrainKFold"} <= set(package.__all__)
    # The windowed estimator's splitter of the same name is another class, with another text.
    assert mugroum.TimeSeriesTrainTestSplit is not TimeSeriesTrainTestSplit
    assert _split.LOGGER.name == LOGGER


def test_train_k_fold_tests_on_its_training_rows():
    splitter = TrainKFold(3)
    assert folds(splitter) == [([4, 5, 6, 7, 8, 9],) * 2, ([0, 1, 2, 3, 7, 8, 9],) * 2, ([0, 1, 2, 3, 4, 5, 6],) * 2]
    assert splitter.get_n_splits() == 3 and repr(splitter) == "TrainKFold(n_splits=3, random_state=None, shuffle=False)"
    for train, test in splitter.split(X):
        assert train is test
    # The training parts are KFold's, shuffled or not.
    for shuffle, seed in ((False, None), (True, 4)):
        ours = TrainKFold(4, shuffle=shuffle, random_state=seed).split(X)
        for (train, test), (reference, _) in zip(ours, KFold(4, shuffle=shuffle, random_state=seed).split(X)):
            np.testing.assert_array_equal(train, reference)


def test_train_k_fold_of_one_fold_is_every_row_twice_without_looking_at_y():
    splitter = TrainKFold(1)
    [(train, test)] = list(splitter.split(X, y=np.zeros(3), groups=np.zeros(4)))
    assert train is test and list(train) == list(range(10))
    assert splitter.get_n_splits() == 1
    with pytest.raises(ValueError, match="inconsistent numbers of samples"):
        next(TrainKFold(2).split(X, y=np.zeros(3)))
    with pytest.raises(ValueError, match="n_splits=11 greater than the number of samples: n_samples=10"):
        next(TrainKFold(11).split(X))
    for below_one in (0, -2):
        pairs = TrainKFold(below_one).split(X)       # accepted until the folds are asked for
        with pytest.raises(ValueError) as info:
            next(pairs)
        assert str(info.value) == f"TrainKFold needs n_splits of at least 1, got {below_one}."
    with pytest.raises(TypeError):
        TrainKFold(2, True)   # shuffle and random_state are keywords only
    with pytest.raises(TypeError):
        TrainKFold()


@pytest.mark.parametrize("size, train, test, warned", [
    (3, range(7), range(7, 10), False),
    (5, range(5), range(5, 10), False),   # equal parts: no warning
    (6, range(4), range(4, 10), True),
    (10, [], range(10), True),
    (0, range(10), [], False),
])
def test_train_test_split_holds_out_the_last_rows(caplog, size, train, test, warned):
    caplog.set_level(logging.WARNING, logger=LOGGER)
    splitter = TimeSeriesTrainTestSplit(size) if size != 10 else TimeSeriesTrainTestSplit()
    assert folds(splitter) == [(list(train), list(test))]
    assert [r.getMessage() for r in caplog.records] == ([WARNING] if warned else [])
    assert splitter.get_n_splits() == 1 and splitter.n_test_size == size


def test_train_test_split_checks_when_the_first_pair_is_asked_for(caplog):
    caplog.set_level(logging.WARNING, logger=LOGGER)
    pairs = TimeSeriesTrainTestSplit(n_test_size=11).split(X)   # nothing runs yet
    with pytest.raises(ValueError) as info:
        next(pairs)
    assert str(info.value) == "Cannot have size of test data = 11 greater than the number of samples: 10."
    lazy = TimeSeriesTrainTestSplit(6).split(X)
    assert caplog.records == []
    next(lazy)
    assert len(caplog.records) == 1
    with pytest.raises(ValueError, match="inconsistent numbers of samples"):
        next(TimeSeriesTrainTestSplit(3).split(X, y=np.zeros(9)))
    assert repr(TimeSeriesTrainTestSplit(4)) == "TimeSeriesTrainTestSplit(n_test_size=4)"


def test_positions_not_index_labels_and_reuse():
    frame = pd.DataFrame(X, index=np.arange(100, 110)[::-1])
    splitter = TimeSeriesTrainTestSplit(2)
    assert folds(splitter, frame) == [(list(range(8)), [8, 9])]
    assert folds(splitter, X[:4]) == [([0, 1], [2, 3])]     # the same object splits another data set


def test_scikit_learn_cross_validation_takes_both_splitters():
    y = np.arange(10.0)
    # A mean predictor trained on rows 0-6 (mean 3) and scored on rows 7-9; in-sample folds score their own rows.
    held_out = cross_val_score(DummyRegressor(), X, y, cv=TimeSeriesTrainTestSplit(3),
                               scoring="neg_mean_absolute_error")
    np.testing.assert_allclose(held_out, [-5.0])
    in_sample = cross_val_score(DummyRegressor(), X, y, cv=TrainKFold(2), scoring="neg_mean_absolute_error")
    np.testing.assert_allclose(in_sample, [-1.2, -1.2])
