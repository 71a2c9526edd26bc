"""Sliding-window, forecast-evaluation and anomaly-detection splitters: their folds as exact arrays,
their errors at the first pair, scikit-learn's fold arithmetic and cross-validation."""
import random

import numpy as np
import pandas as pd
import pytest
from sklearn.dummy import DummyRegressor
from sklearn.model_selection import TimeSeriesSplit, cross_val_score

from divevi_ro_zera.deps.drelm import model_selection as package
from divevi_ro_zera.deps.drelm.model_selection import _split
from divevi_ro_zera.deps.drelm.model_selection._split import (ADTrainTestSplit, RandomTimeSeriesForecastSplit,
                                                              TimeSeriesADSplit, TimeSeriesKFoldSlidingSplit,
                                                              TimeSeriesPredictionSplit, TimeSeriesSlidingSplit,
                                                              TimeSeriesTumblingWindowSplit)


def rows(n):
    return np.zeros((n, 2))


def folds(splitter, n, *args, **kw):
    return [(list(train), list(test)) for train, test in splitter.split(rows(n), *args, **kw)]


def span(a, b):
    return list(range(a, b))


def first_pair_fails(splitter, n, message, *args, error=ValueError, **kw):
    pairs = splitter.split(rows(n), *args, **kw)   # nothing runs until a pair is asked for
    with pytest.raises(error) as info:
        next(pairs)
    assert str(info.value) == message


AD_LABELS = np.array([0] * 12 + [1] + [0] * 7)    # 20 rows, the first anomaly at row 12

FOLD_LISTS = [
    # Sliding K folds, 10 rows.
    (TimeSeriesKFoldSlidingSplit(), 10, {}, [(span(0, 4), [4, 5]), (span(2, 6), [6, 7]), (span(4, 8), [8, 9])]),
    (TimeSeriesKFoldSlidingSplit(2), 10, {}, [(span(0, 4), [4, 5, 6]), (span(3, 7), [7, 8, 9])]),
    (TimeSeriesKFoldSlidingSplit(4), 10, {}, [([0, 1], [2, 3]), ([2, 3], [4, 5]), ([4, 5], [6, 7]),
                                              ([6, 7], [8, 9])]),
    (TimeSeriesKFoldSlidingSplit(9), 10, {}, [([i], [i + 1]) for i in range(9)]),
    (TimeSeriesKFoldSlidingSplit(0), 10, {}, []),
    # Windows of given lengths.
    (TimeSeriesSlidingSplit(training_len=4, test_len=2, time_gap=1), 10, {},
     [(span(0, 4), [5, 6]), (span(2, 6), [7, 8]), (span(4, 8), [9])]),
    (TimeSeriesSlidingSplit(), 20, {}, [(span(0, 10), span(10, 14)), (span(4, 14), span(14, 18)),
                                        (span(8, 18), [18, 19])]),
    (TimeSeriesSlidingSplit(training_len=4, test_len=4), 8, {}, [(span(0, 4), span(4, 8))]),
    # Rolling origin and tumbling windows.
    (TimeSeriesPredictionSplit(n_splits=4, prediction_step=5), 10, {},
     [(span(0, 2), span(2, 7)), (span(0, 3), span(3, 8)), (span(0, 4), span(4, 9)), (span(0, 5), span(5, 10))]),
    (TimeSeriesPredictionSplit(n_splits=4, prediction_step=1), 4, {},
     [([], [0]), ([0], [1]), ([0, 1], [2]), ([0, 1, 2], [3])]),
    (TimeSeriesTumblingWindowSplit(n_splits=4, split_size=5), 23, {},
     [(span(0, 3), span(3, 8)), (span(0, 8), span(8, 13)), (span(0, 13), span(13, 18)),
      (span(0, 18), span(18, 23))]),
    (TimeSeriesTumblingWindowSplit(n_splits=4, split_size=5), 21, {},
     [([0], span(1, 6)), (span(0, 6), span(6, 11)), (span(0, 11), span(11, 16)), (span(0, 16), span(16, 21))]),
    # Both sides of the first anomaly: boundary 10, blocks of 3, the first test row (10) left out.
    (TimeSeriesADSplit(3), 20, {"y": AD_LABELS, "prefailure_window": 2},
     [(span(0, 3), span(11, 14)), (span(3, 6), span(14, 17)), (span(6, 9), span(17, 20))]),
    (TimeSeriesADSplit(2), 20, {"y": AD_LABELS},
     [(span(0, 6), span(12, 16)), (span(6, 12), span(16, 20))]),
]


@pytest.mark.parametrize("splitter, n, kw, expected", FOLD_LISTS, ids=lambda v: repr(v)[:40])
def test_fold_lists(splitter, n, kw, expected):
    assert folds(splitter, n, **kw) == expected
    # Every array is a slice of one np.arange per call: contiguous integer positions.
    for train, test in splitter.split(rows(n), **kw):
        assert train.dtype.kind == "i" and test.dtype.kind == "i"


@pytest.mark.parametrize("splitter, n, message", [
    (TimeSeriesKFoldSlidingSplit(10), 10, "Cannot have number of folds =11 greater than the number of samples: 10."),
    (TimeSeriesKFoldSlidingSplit(-1), 10, "n_splits must not be negative, got -1."),
    (TimeSeriesSlidingSplit(), 10,
     "Cannot have (training_len + test_len + time_gap)=14 greater than the number of samples: 10."),
    (TimeSeriesSlidingSplit(4, 0), 10, "test_len must be a positive integer, got 0."),
    (TimeSeriesSlidingSplit(4, 2, -1), 10, "time_gap must not be negative, got -1."),
    (TimeSeriesPredictionSplit(), 3, "Cannot have (n_prediction)=4 greater than the number of samples: 3."),
    (TimeSeriesPredictionSplit(4, 8), 10,
     "Cannot have (n_prediction + prediction_step - 1)=11 greater than the number of samples: 10."),
    (TimeSeriesPredictionSplit(4, 0), 10, "prediction_step must be a positive integer, got 0."),
    (TimeSeriesTumblingWindowSplit(), 20,
     "Cannot have (n_splits*split_size)=20 greater than the number of samples: 20."),
    (TimeSeriesTumblingWindowSplit(0, 5), 20, "n_splits must be a positive integer, got 0."),
    (RandomTimeSeriesForecastSplit(), 20, "Time Series is too short for the given parameters"),
    (RandomTimeSeriesForecastSplit(pred_win=30), 21,
     "Cannot have (pred_win)=30 greater than the number of samples: 21."),
    (RandomTimeSeriesForecastSplit(pred_win=0), 21, "pred_win must be a positive integer, got 0."),
])
def test_impossible_settings_fail_at_the_first_pair(splitter, n, message):
    first_pair_fails(splitter, n, message)


def test_sliding_window_lengths_are_checked_at_construction_and_n_splits_is_only_reported():
    with pytest.raises(ValueError, match=r"training_len \(3\) must not be smaller than test_len \(4\)"):
        TimeSeriesSlidingSplit(training_len=3, test_len=4)
    splitter = TimeSeriesSlidingSplit(training_len=4, test_len=4)
    assert splitter.get_n_splits() == -1 and splitter.get_n_splits(rows(50)) == -1
    assert len(folds(splitter, 50)) == 12
    assert repr(splitter) == "TimeSeriesSlidingSplit(n_splits=-1, test_len=4, time_gap=0, training_len=4)"


@pytest.mark.parametrize("n", [7, 10, 23, 50, 101])
@pytest.mark.parametrize("k", [2, 3, 5, 6])
def test_sliding_k_folds_test_where_scikit_learn_does_with_trainings_of_one_length(n, k):
    ours = list(TimeSeriesKFoldSlidingSplit(k).split(rows(n)))
    reference = list(TimeSeriesSplit(k).split(rows(n)))
    assert len(ours) == len(reference) == k
    length = n // (k + 1) + n % (k + 1)
    for (train, test), (_, expected) in zip(ours, reference):
        np.testing.assert_array_equal(test, expected)
        assert len(train) == length and train[-1] + 1 == test[0]
        np.testing.assert_array_equal(np.diff(train), 1)


def test_prediction_split_counts_its_folds_as_constructed():
    splitter = TimeSeriesPredictionSplit(n_splits=2, prediction_step=3)
    splitter.n_splits = 5             # get_n_splits follows; the folds keep the constructed count
    assert splitter.get_n_splits() == 5 and len(folds(splitter, 10)) == 2
    assert not hasattr(splitter, "shuffle") and not hasattr(TimeSeriesTumblingWindowSplit(), "random_state")


def test_random_forecast_split_is_seeded_by_its_own_generator():
    splitter = RandomTimeSeriesForecastSplit()
    assert (splitter.n_splits, splitter.pred_win, splitter.random_state, splitter.shuffle) == (10, 1, 42, False)
    assert repr(splitter) == "RandomTimeSeriesForecastSplit(n_splits=10, pred_win=1, random_state=42)"
    every_start = folds(splitter, 21)
    assert sorted(test[0] for _, test in every_start) == span(10, 20)       # row 20 is never tested
    assert all(train == span(0, test[0]) and len(test) == 1 for train, test in every_start)

    seeded = RandomTimeSeriesForecastSplit(n_splits=3, pred_win=2, random_state=7)
    first = folds(seeded, 20)
    assert first == folds(seeded, 20)
    starts = [test[0] for _, test in first]
    assert len(set(starts)) == 3 and all(10 <= s <= 17 for s in starts)
    assert all(test == [s, s + 1] for s, (_, test) in zip(starts, first))
    # The draws are those of a standard generator seeded with the seed, in draw order...
    random.seed(7)
    assert starts == random.sample(range(10, 18), 3)
    # ...made without touching the process-wide generator.
    random.seed(99)
    expected = random.random()
    random.seed(99)
    folds(seeded, 20)
    assert random.random() == expected
    # None draws afresh; the base still refuses a single fold.
    assert len({tuple(t for _, (t, *_) in folds(RandomTimeSeriesForecastSplit(5, random_state=None), 400))
                for _ in range(5)}) > 1
    with pytest.raises(ValueError, match="n_splits=2 or more"):
        RandomTimeSeriesForecastSplit(n_splits=1)


@pytest.mark.parametrize("labels, window, expected", [
    (AD_LABELS, 0, (0, 12)),
    (AD_LABELS, 12, (0, 0)),
    (AD_LABELS, -2, (0, 14)),                       # a negative window moves past the first anomaly
    (np.array([0, 0, -1, 1]), 0, (0, 3)),           # -1 counts as normal
    (np.array([0.0, 0.5, 1.0]), 0, (0, 2)),         # 0.5 converts to 0
    (pd.Series([0, 2, 1, 1]), 1, (0, 1)),
])
def test_first_anomaly_boundary(labels, window, expected):
    assert ADTrainTestSplit.ad_train_test_split(None, labels, prefailure_window=window) == expected
    assert ADTrainTestSplit().ad_train_test_split(None, labels, window) == expected


def test_first_anomaly_boundary_failures():
    with pytest.raises(BaseException) as info:
        ADTrainTestSplit.ad_train_test_split(None, AD_LABELS, prefailure_window=13)
    assert type(info.value) is BaseException
    assert str(info.value) == ("prefailure window is set to a value higher than" + " " * 13
                               + "number of prefailure samples in the data")
    with pytest.raises(StopIteration):
        ADTrainTestSplit.ad_train_test_split(None, np.zeros(5))
    with pytest.raises(AttributeError):
        ADTrainTestSplit.ad_train_test_split(None, [0, 1])


def test_ad_split_without_anomaly_gives_no_fold_and_other_failures():
    splitter = TimeSeriesADSplit(3)
    assert list(splitter.split(rows(20), np.zeros(20))) == [] and splitter.get_n_splits() == 3
    first_pair_fails(splitter, 2, "Cannot have number of folds =3 greater than the number of samples: 2.", np.zeros(2))
    first_pair_fails(splitter, 20, "Cannot have number of folds =3 greater than the number of samples before the "
                     "test part: 0.", AD_LABELS, prefailure_window=12)
    first_pair_fails(splitter, 20, "Cannot have number of folds =3 greater than the number of samples before the "
                     "test part: 1.", AD_LABELS, prefailure_window=11)
    first_pair_fails(splitter, 20, "Cannot have number of folds =3 greater than the number of samples from the "
                     "test part on: 2.", np.array([0] * 18 + [1, 0]))
    with pytest.raises(BaseException) as info:
        next(splitter.split(rows(20), AD_LABELS, prefailure_window=13))
    assert type(info.value) is BaseException
    with pytest.raises(TypeError):
        splitter.split(rows(20))                    # the labels are required
    with pytest.raises(ValueError, match="inconsistent numbers of samples"):
        next(splitter.split(rows(20), AD_LABELS[:15]))
    assert (splitter.shuffle, splitter.random_state) == (False, None)


def test_package_offers_every_splitter():
    names = ["ADTrainTestSplit", "RandomTimeSeriesForecastSplit", "TimeSeriesADSplit", "TimeSeriesKFoldSlidingSplit",
             "TimeSeriesPredictionSplit", "TimeSeriesSlidingSplit", "TimeSeriesTrainTestSplit",
             "TimeSeriesTumblingWindowSplit", "TrainKFold"]
    assert sorted(package.__all__) == names == sorted(_split.__all__)
    assert all(getattr(package, name) is getattr(_split, name) for name in names)


@pytest.mark.parametrize("splitter, n, y", [
    (TimeSeriesKFoldSlidingSplit(3), 20, None),
    (TimeSeriesSlidingSplit(6, 3, 1), 20, None),
    (TimeSeriesPredictionSplit(3, 2), 20, None),
    (TimeSeriesTumblingWindowSplit(3, 4), 20, None),
    (RandomTimeSeriesForecastSplit(4, 2, 3), 20, None),
    (TimeSeriesADSplit(2), 20, AD_LABELS),
])
def test_scikit_learn_cross_validation_takes_each_splitter(splitter, n, y):
    target = np.arange(float(n)) if y is None else y.astype(float)
    X = np.arange(2.0 * n).reshape(n, 2)
    scores = cross_val_score(DummyRegressor(), X, target, cv=splitter, scoring="neg_mean_absolute_error")
    # Each fold's score is a mean predictor fitted on its training rows and scored on its test rows.
    expected = [-np.mean(np.abs(target[test] - target[train].mean()))
                for train, test in splitter.split(X, target)]
    np.testing.assert_allclose(scores, expected)
