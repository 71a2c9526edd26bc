"""Anomaly-score probabilities, conformal levels and the conformal threshold."""
import math
import pickle

import numpy as np
import pytest
from sklearn.base import clone

from divevi_ro_zera.deps.drelm.anomaly_detection.zasnouk import (
    ConformalAnomalyScore2Prob, VanillaAnomalyScore2Prob, conformal_percentile, get_ad_threshold)

ONE_TO_TEN = np.arange(1.0, 11.0)


# Plain formulations: one quantile per level, one comparison of every score with every threshold.

def reference_percentile(scores, percentile):
    scores = np.asarray(scores)
    n = scores.shape[0]
    q = min(np.ceil((n + 1) * (percentile / 100)) / n, 1)
    return np.quantile(scores, q, method="higher")


def reference_levels(healthy, levels, scores):
    thresholds = [reference_percentile(healthy, 100 * (1 - alpha)) for alpha in levels]
    out = []
    for score in scores:
        flags = np.array([score > threshold for threshold in thresholds])
        flags[-1] = True
        out.append(np.min(np.array(levels)[flags]))
    return np.array(out), thresholds


def reference_threshold(train_score, prob):
    levels = np.linspace(0, 1, len(np.unique(train_score)))
    values, _ = reference_levels(train_score, levels, train_score)
    anomaly_prob = 1 - values
    if np.any(anomaly_prob > prob):
        return np.min(train_score[anomaly_prob >= prob])
    return np.max(train_score)


def test_vanilla_probabilities():
    model = VanillaAnomalyScore2Prob().fit(np.array([1.0, 2, 3, 4]))
    np.testing.assert_array_equal(model.transform([0, 2, 2.5, 10]), [0, 0.4, 0.4, 0.8])
    model.set_params(conformal=False)
    np.testing.assert_array_equal(model.transform([0, 2, 2.5, 10, np.nan]), [0, 0.5, 0.5, 1, 0])
    # A single column behaves like a sequence; no scores give an empty array.
    np.testing.assert_array_equal(model.transform(np.array([[2.0], [10.0]])), [0.5, 1.0])
    assert model.transform([]).shape == (0,)
    assert model.get_params() == {"conformal": False}


def test_vanilla_equals_count_per_score_on_ties():
    rng = np.random.default_rng(3)
    healthy = rng.integers(0, 20, 300).astype(float)
    healthy[::37] = np.nan
    scores = rng.integers(-2, 23, 500).astype(float)
    for conformal in (True, False):
        got = VanillaAnomalyScore2Prob(conformal).fit(healthy).transform(scores)
        n = healthy.shape[0]
        want = [np.sum(healthy <= s) / (n + 1 if conformal else n) for s in scores]
        np.testing.assert_array_equal(got, want)


@pytest.mark.parametrize("percentile, expected", [(0, 1), (25, 4), (50, 7), (75, 10), (90, 10), (100, 10)])
def test_conformal_percentile_worked_values(percentile, expected):
    assert conformal_percentile(ONE_TO_TEN, percentile) == expected
    assert conformal_percentile(list(ONE_TO_TEN[::-1]), percentile) == expected


def test_conformal_levels_worked_values():
    model = ConformalAnomalyScore2Prob(outlier_levels=[0, 0.25, 0.5, 0.75, 1]).fit(ONE_TO_TEN)
    assert model.quantile_list_ == [10, 10, 7, 4, 1]
    assert model.alpha_list_ == [0, 0.25, 0.5, 0.75, 1]
    np.testing.assert_array_equal(model.transform([11, 10, 8, 7, 5, 4, 1, 0]),
                                  [0, 0.5, 0.5, 0.75, 0.75, 1, 1, 1])
    # NaN exceeds nothing: the last level. No scores: an empty array.
    assert model.transform([np.nan])[0] == 1
    assert model.transform([]).shape == (0,)


def test_default_grid_is_shared_and_strict_at_the_largest_score():
    a, b = ConformalAnomalyScore2Prob(), ConformalAnomalyScore2Prob()
    assert a.outlier_levels is b.outlier_levels and len(a.outlier_levels) == 121
    a.fit(ONE_TO_TEN)
    assert a.transform([10.0])[0] > 0 and a.transform([10.5])[0] == 0
    assert list(clone(a).outlier_levels) == np.linspace(0, 1, 121).tolist()
    assert repr(a) == "ConformalAnomalyScore2Prob()"  # the default prints like any other
    assert "outlier_levels=[0, 0.5, 1]" in repr(ConformalAnomalyScore2Prob(outlier_levels=[0, 0.5, 1]))
    restored = pickle.loads(pickle.dumps(a))
    np.testing.assert_array_equal(restored.transform([3, 10.5]), a.transform([3, 10.5]))


def test_level_failures():
    empty = ConformalAnomalyScore2Prob(outlier_levels=[]).fit(ONE_TO_TEN)
    assert empty.quantile_list_ == [] and empty.alpha_list_ == []
    assert empty.transform([]).shape == (0,)
    with pytest.raises(IndexError):
        empty.transform([1.0])
    with pytest.raises(AttributeError):
        ConformalAnomalyScore2Prob().transform([1.0])
    with pytest.raises(ValueError, match=r"Quantiles must be in the range \[0, 1\]"):
        ConformalAnomalyScore2Prob(outlier_levels=[0.5, 1.5]).fit(ONE_TO_TEN)
    with pytest.raises(ValueError):
        ConformalAnomalyScore2Prob().fit(np.array([]))


@pytest.mark.parametrize("seed", range(4))
def test_levels_equal_the_plain_formulation_with_ties(seed):
    rng = np.random.default_rng(seed)
    healthy = np.round(rng.normal(size=200 + seed * 37), 1)
    levels = rng.permutation(np.round(rng.uniform(size=60), 2))   # unordered, with repeats
    scores = np.round(rng.normal(scale=1.5, size=400), 1)
    want_values, want_thresholds = reference_levels(healthy, levels, scores)
    model = ConformalAnomalyScore2Prob(outlier_levels=levels).fit(healthy)
    # Equal values (a tie of 0.0 and -0.0 may give either zero, as numpy's selection may).
    np.testing.assert_array_equal(model.quantile_list_, want_thresholds)
    assert model.transform(scores).tobytes() == want_values.tobytes()


def test_integer_scores_keep_their_type_and_nan_scores_give_nan_thresholds():
    model = ConformalAnomalyScore2Prob(outlier_levels=[0.0, 0.5]).fit(np.arange(1, 11))
    assert model.quantile_list_ == [10, 7] and all(isinstance(q, np.integer) for q in model.quantile_list_)
    with_nan = ConformalAnomalyScore2Prob(outlier_levels=[0.0, 0.5]).fit(np.array([1.0, np.nan, 3.0]))
    assert all(math.isnan(q) for q in with_nan.quantile_list_)
    assert math.isnan(reference_percentile(np.array([1.0, np.nan, 3.0]), 50))
    np.testing.assert_array_equal(with_nan.transform([5.0]), [0.5])


@pytest.mark.parametrize("scores, prob, expected", [
    (ONE_TO_TEN, 0.5, 9), (ONE_TO_TEN, 0.99, 10),
    (np.array([3, 5, 6, 7, 8, 8.0]), 0.25, 8), (np.array([3, 5, 6, 7, 8, 8.0]), 0.2, 7),
    (np.array([3, 5, 6, 7, 8, 8.0]), 0, 3), (np.full(5, 4.5), 0.5, 4.5), (np.array([2.0]), 0.99, 2.0)])
def test_ad_threshold_worked_values(scores, prob, expected):
    assert get_ad_threshold(scores, prob) == expected
    assert get_ad_threshold(train_score=scores, prob=prob) == reference_threshold(scores, prob)


def test_ad_threshold_equals_plain_formulation_and_takes_lists():
    rng = np.random.default_rng(11)
    scores = np.round(rng.gamma(2.0, size=800), 2)
    for prob in (0.0, 0.5, 0.9, 0.99, 1.0):
        assert get_ad_threshold(scores, prob) == reference_threshold(scores, prob)
    assert get_ad_threshold(list(scores), 0.9) == get_ad_threshold(scores, 0.9)
    with pytest.raises(ValueError):
        get_ad_threshold(np.array([]))
