"""Random-interval window transformers: the window draw, the feature-set draw and
the features of drawn and of all windows."""
import random

import numpy as np
import pandas as pd
import pytest
from sklearn.base import clone
from sklearn.exceptions import NotFittedError

pytest.importorskip("divevi_ro_zera.deps.drelm.feature_engineering.timeseries.glitrun")
from divevi_ro_zera.deps.drelm.preprocessing.drazou import (  # noqa: E402
    RandomTimeSeriesFeatures,
    RandomTimeTensorTransformer,
    TimeTensorTransformer,
)

SERIES = np.arange(100, dtype=float).reshape(-1, 1)


@pytest.mark.parametrize("n_intervals, count", [
    ("sqrt", 10), ("log", 4), (0.25, 25), (1.0, 100), (np.float32(0.5), 50), (7, 7), (np.int64(3), 3), (0.001, 1),
])
def test_number_of_drawn_windows(n_intervals, count):
    t = RandomTimeTensorTransformer(n_intervals=n_intervals, random_state=0).fit(SERIES)
    windows, targets = t.transform(SERIES)
    assert windows.shape == (count, 1, 1) and targets.shape == (count, 1)


@pytest.mark.parametrize("n_intervals", [0.0, 1.5, -3, 0, "SQRT", None, "random"])
def test_unusable_interval_counts(n_intervals):
    t = RandomTimeTensorTransformer(n_intervals=n_intervals).fit(SERIES)
    with pytest.raises(ValueError) as error:
        t.transform(SERIES)
    assert str(error.value) == ('Number of intervals must be either "sqrt", a positive integer, or a float value '
                                'between 0 and 1, but found {}.'.format(n_intervals))
    t.predict_transform(SERIES)       # draws nothing, so it does not care


def test_drawn_windows_are_sorted_windows_of_the_table():
    X = np.column_stack([np.arange(10.0), 100 + np.arange(10.0)])
    t = RandomTimeTensorTransformer(feature_columns=[1, 0], target_columns=[0, 1], lookback_win=3, pred_win=2,
                                    n_intervals=50, random_state=1).fit(X)
    windows, targets = t.transform(X)
    ends = windows[:, -1, 1].astype(int) + 1
    assert (np.diff(ends) >= 0).all() and ends.min() >= 3 and ends.max() <= 8 and len(set(ends)) > 1
    for w, y, end in zip(windows, targets, ends):
        np.testing.assert_array_equal(w, X[end - 3:end][:, [1, 0]])
        np.testing.assert_array_equal(y, X[end:end + 2])
    again = t.transform(X)
    np.testing.assert_array_equal(again[0], windows)
    all_windows, _ = t.predict_transform(X)
    np.testing.assert_array_equal(all_windows, TimeTensorTransformer.transform(t, X)[0])


def test_draw_errors():
    with pytest.raises(NotFittedError):
        RandomTimeTensorTransformer().transform(SERIES)
    t = RandomTimeTensorTransformer(lookback_win=0).fit(SERIES)
    with pytest.raises(Exception, match="Not Supported"):
        t.transform(SERIES)
    t = RandomTimeTensorTransformer().fit(SERIES)
    with pytest.raises(ValueError, match="seenin"):
        t.transform(np.zeros((10, 2)))
    with pytest.raises(ValueError):
        t.transform(np.array([[1.0], [np.nan], [2.0]]))


def test_feature_set_draw_and_baseline():
    t = RandomTimeSeriesFeatures(n_random_features=0).fit(SERIES)
    assert (t.func_list, t.pd_func_list) == (["identity"], None)
    random.seed(11)
    t = RandomTimeSeriesFeatures(n_random_features=150, baseline_feature="identity").fit(SERIES)
    assert t.func_list.count("identity") == 1 and len(t.func_list) == 141 and len(t.pd_func_list) == 9
    drawn = (list(t.func_list), t.pd_func_list)
    t.set_params(n_random_features=2)
    t.fit(SERIES * 2)
    assert (t.func_list, t.pd_func_list) == drawn
    random.seed(4)
    first = RandomTimeSeriesFeatures(baseline_feature=None).fit(SERIES)
    random.seed(4)
    second = clone(first).fit(SERIES)
    assert (first.func_list, first.pd_func_list) == (second.func_list, second.pd_func_list)
    assert clone(first).func_list is None
    with pytest.raises(ValueError):
        RandomTimeSeriesFeatures(n_random_features=151).fit(SERIES)


def test_identity_features_of_drawn_and_all_windows():
    X = np.column_stack([np.arange(30.0), -np.arange(30.0)])
    t = RandomTimeSeriesFeatures(feature_columns=[0, 1], target_columns=[0, 1], lookback_win=4,
                                 n_random_features=0, random_state=3)
    features, targets = t.fit_transform(X)
    assert features.shape == (5, 8) and targets.shape == (5, 2)
    ends = features[:, 3].astype(int) + 1
    for row, end in zip(features, ends):
        np.testing.assert_array_equal(row, np.concatenate([X[end - 4:end, 0], X[end - 4:end, 1]]))
    np.testing.assert_array_equal(targets, X[ends])
    all_features, all_targets = t.predict_transform(pd.DataFrame(X))
    assert all_features.shape == (26, 8) and all_targets.shape == (26, 2)
    np.testing.assert_array_equal(t.transform(X)[0], features)


def test_drawn_sets_match_the_per_window_road_for_any_job_count():
    random.seed(2)
    X = np.random.default_rng(2).normal(size=(60, 2))
    t = RandomTimeSeriesFeatures(feature_columns=[0, 1], lookback_win=6, pred_win=3, n_random_features=6,
                                 random_state=5)
    t.fit(X)
    t.func_list = ["quantile_25", "trend_slop", "mean_abs_dev", "identity"]
    t.pd_func_list = ["skew", "median"]
    features, targets = t.predict_transform(X)
    assert targets.shape == (52, 3)
    windows, _ = TimeTensorTransformer.transform(t, X)
    rows = [t._apply_transformer_func(pd.DataFrame(w), func_list=t.func_list, pd_func_list=t.pd_func_list)
            for w in windows]
    np.testing.assert_allclose(features, np.array([r.values.flatten().tolist() for r in rows]))
    for n_jobs in (1, 2, -1):
        t.set_params(n_jobs=n_jobs)
        np.testing.assert_array_equal(t.predict_transform(X)[0], features)
        np.testing.assert_array_equal(t.transform(X)[0], t.transform(X)[0])


def test_feature_errors():
    t = RandomTimeSeriesFeatures(n_random_features=0, baseline_feature=None, lookback_win=3).fit(SERIES)
    assert t.func_list is None and t.pd_func_list is None
    with pytest.raises(ValueError, match="no features"):
        t.transform(SERIES)
    t = RandomTimeSeriesFeatures(n_random_features=0, baseline_feature="nonsense", lookback_win=3).fit(SERIES)
    with pytest.raises(KeyError):
        t.predict_transform(SERIES)
    t = RandomTimeSeriesFeatures(n_random_features=0, baseline_feature="mean", lookback_win=3).fit(SERIES)
    with pytest.raises(TypeError, match="aggregation name"):
        t.transform(SERIES)
    with pytest.raises(Exception, match="Not Supported"):
        RandomTimeSeriesFeatures(n_random_features=0).fit(SERIES)._transform(SERIES, mode="test")
    with pytest.raises(NotFittedError):
        RandomTimeSeriesFeatures().predict_transform(SERIES)
    with pytest.raises(ValueError, match="cuts no windows"):
        RandomTimeSeriesFeatures(n_random_features=0, lookback_win=-1).fit(SERIES).predict_transform(SERIES)


def test_a_table_with_room_for_one_window():
    X = np.arange(5.0).reshape(-1, 1)
    t = RandomTimeSeriesFeatures(lookback_win=4, n_intervals=3, n_random_features=0, random_state=0).fit(X)
    features, targets = t.transform(X)
    np.testing.assert_array_equal(features, np.tile([0.0, 1.0, 2.0, 3.0], (3, 1)))
    np.testing.assert_array_equal(targets, [[4.0]] * 3)
    features, targets = t.predict_transform(X)
    assert features.shape == (1, 4) and targets.tolist() == [[4.0]]


def test_every_registry_feature_runs_on_what_the_windows_hand_it():
    """Each window column reaches a registry feature as a pandas Series; every feature gives a row of
    fixed width from it, whatever set a random draw makes of them."""
    from divevi_ro_zera.deps.drelm.feature_engineering.timeseries.glitrun import MAPPING
    from divevi_ro_zera.deps.drelm.preprocessing.drazou import customTimeSeriesFeatures

    X = np.random.default_rng(2).normal(size=(20, 2)).cumsum(axis=0)
    names = [name for name, feature in MAPPING.items() if callable(feature)]
    features, targets = customTimeSeriesFeatures(names, None, feature_columns=[0, 1], lookback_win=8).fit(X).transform(X)
    assert features.shape[0] == targets.shape[0] == 12
    for seed in range(30):
        random.seed(seed)
        t = RandomTimeSeriesFeatures(feature_columns=[0, 1], lookback_win=8, random_state=seed).fit(X)
        assert t.transform(X)[0].shape[0] == 4 and t.predict_transform(X)[0].shape[0] == 12
