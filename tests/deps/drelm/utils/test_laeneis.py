"""Cross-validation fold lists."""
import numpy as np
import pandas as pd
import pytest
from sklearn.model_selection import GroupKFold, StratifiedKFold

from divevi_ro_zera.deps.drelm.utils import laeneis


def naive_time_folds(time_index, n_splits):
    """Folds from the closed-form cut of the distinct times."""
    times = sorted(set(time_index))
    U, K = len(times), n_splits
    s, r = U // (K + 1), U % (K + 1)
    folds = []
    for k in range(1, K + 1):
        train_times = set(times[:r + k * s])
        test_times = set(times[r + k * s:r + (k + 1) * s])
        folds.append(([i for i, t in enumerate(time_index) if t in train_times],
                      [i for i, t in enumerate(time_index) if t in test_times]))
    return folds


@pytest.mark.parametrize("seed, n_times, n_splits", [(0, 13, 5), (1, 12, 5), (2, 6, 5), (3, 40, 3)])
def test_time_folds_match_the_closed_form(seed, n_times, n_splits):
    rng = np.random.default_rng(seed)
    time_index = rng.permutation(np.repeat(np.arange(n_times) * 3.5, rng.integers(1, 4, size=n_times)))
    folds = laeneis.get_time_based_CV(None, None, time_index, n_splits=n_splits)
    assert len(folds) == n_splits
    for (train, test), (want_train, want_test) in zip(folds, naive_time_folds(time_index, n_splits)):
        assert isinstance(train, np.ndarray) and train.tolist() == want_train and test.tolist() == want_test


def test_time_folds_worked_example_and_positions():
    times = pd.Series(pd.date_range("2021-01-01", periods=13, freq="D"), index=range(100, 113))
    folds = laeneis.get_time_based_CV(None, None, times)
    assert folds[0][0].tolist() == [0, 1, 2] and folds[0][1].tolist() == [3, 4]
    assert folds[4][0].tolist() == list(range(11)) and folds[4][1].tolist() == [11, 12]
    with pytest.raises(ValueError):
        laeneis.get_time_based_CV(None, None, np.arange(5), n_splits=5)


@pytest.mark.parametrize("times", [
    list(np.arange(13) * 2.5), list(pd.date_range("2021-01-01", periods=13, freq="D")),
    [f"2021-01-{day:02d}" for day in range(1, 14)], tuple(range(13)),
])
def test_a_list_of_times_gives_the_folds_of_the_array_it_stands_for(times):
    order = np.random.default_rng(0).permutation(26) % 13  # every time twice, shuffled
    given = type(times)(times[i] for i in order)
    folds = laeneis.get_time_based_CV(None, None, given, n_splits=5)
    for (train, test), (want_train, want_test) in zip(folds, naive_time_folds(list(given), 5)):
        assert train.tolist() == want_train and test.tolist() == want_test
    for (train, test), (array_train, array_test) in zip(folds, laeneis.get_time_based_CV(None, None, np.asarray(given))):
        np.testing.assert_array_equal(train, array_train)
        np.testing.assert_array_equal(test, array_test)


def test_stratified_and_group_folds_are_scikit_learn_folds():
    rng = np.random.default_rng(0)
    X = pd.DataFrame(rng.normal(size=(30, 2)))
    y = list(rng.integers(0, 2, 30))
    groups = rng.integers(0, 6, 30)
    for got, want in zip(laeneis.get_stratified_KFold_CV(X, y, n_splits=3), StratifiedKFold(3).split(X, y)):
        np.testing.assert_array_equal(got[0], want[0])
        np.testing.assert_array_equal(got[1], want[1])
    assert len(laeneis.get_stratified_KFold_CV(X, y)) == 5
    folds = laeneis.get_assets_based_CV(X, y, groups, n_splits=3)
    for got, want in zip(folds, GroupKFold(3).split(X, y, groups)):
        np.testing.assert_array_equal(got[1], want[1])
    for _, test in folds:
        assert not set(groups[test]) & set(np.delete(groups, test))
    with pytest.raises(ValueError):
        laeneis.get_assets_based_CV(X, y, groups, n_splits=7)
