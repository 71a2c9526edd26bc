"""The time-series isolation forest: fitting rules, the training sample, offline scoring with
temporary trees, online scoring and the state each leaves behind."""
import copy
import warnings

import numpy as np
import pytest
from scipy.sparse import csc_matrix
from sklearn.ensemble import IsolationForest

from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.fredouk import TSIsolationForest

rng = np.random.default_rng(5)
DATA = rng.normal(size=(2600, 3))
DEFAULTS = {"n_estimators": 100, "max_samples": "auto", "contamination": "auto", "max_features": 1.0,
            "bootstrap": False, "n_jobs": None, "random_state": None, "verbose": 0, "warm_start": True,
            "n_extra_estimators": 100, "sample_train": False, "fit_mode": "offline"}


def small(**params):
    params = {"n_estimators": 10, "n_extra_estimators": 5, "random_state": 0, **params}
    return TSIsolationForest(**params)


def test_defaults():
    assert TSIsolationForest().get_params() == DEFAULTS
    assert TSIsolationForest.__bases__ == (IsolationForest,)


@pytest.mark.parametrize("max_samples, rows, resolved, depth", [
    ("auto", 100, 100, 7), ("auto", 1000, 256, 8), (1, 50, 1, 1), (300, 300, 300, 9), (0.5, 11, 5, 3), (1.0, 20, 20, 5),
])
def test_rows_per_tree_and_depth(max_samples, rows, resolved, depth):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        f = small(max_samples=max_samples).fit(DATA[:rows])
    assert f.max_samples_ == resolved and f.estimators_[0].max_depth == depth
    assert len(f.estimators_) == 10


def test_refusals_and_the_one_warning():
    with pytest.warns(UserWarning) as caught:
        f = small(max_samples=500).fit(DATA[:300])
    assert [str(w.message) for w in caught] == [
        "max_samples (500) is greater than the total number of samples (300). max_samples will be set to "
        "n_samples for estimation."]
    assert f.max_samples_ == 300
    for params, message in [
        ({"max_samples": 0.0}, "max_samples must be in (0, 1], got 0.0"),
        ({"max_samples": 1.5}, "max_samples must be in (0, 1], got 1.5"),
        ({"max_samples": "all"}, 'max_samples (all) is not supported.Valid choices are: "auto", int orfloat'),
        ({"contamination": 0.0}, "contamination must be in (0, 0.5], got: 0.000000"),
        ({"contamination": 0.6}, "contamination must be in (0, 0.5], got: 0.600000"),
    ]:
        f = small(**params)
        with pytest.raises(ValueError) as info:
            f.fit(DATA[:50])
        assert str(info.value) == message
        assert not hasattr(f, "max_samples_") and not hasattr(f, "estimators_") and not hasattr(f, "offset_")


def test_offset_target_and_sparse_input(monkeypatch):
    assert small().fit(DATA[:200]).offset_ == -0.5
    f = small(contamination=0.1).fit(DATA[:200])
    assert f.offset_ == np.percentile(f.score_samples(DATA[:200]), 10.0)
    half = small(contamination=0.5).fit(DATA[:200])
    assert half.offset_ == np.percentile(half.score_samples(DATA[:200]), 50.0)

    seen = []
    original = IsolationForest._fit

    def spy(self, X, y, *args, **kwargs):
        seen.append(y)
        return original(self, X, y, *args, **kwargs)

    monkeypatch.setattr(IsolationForest, "_fit", spy)
    target = np.arange(50.0)
    small().adjusted_fit(DATA[:50], target)
    assert seen[-1] is target
    small().adjusted_fit(DATA[:50])
    np.testing.assert_array_equal(seen[-1], np.random.RandomState(0).uniform(size=50))
    monkeypatch.undo()

    dense = small().fit(DATA[:300])
    sparse = csc_matrix(DATA[:300])
    sparse.has_sorted_indices = False
    np.testing.assert_allclose(small().fit(sparse).score_samples(DATA[:20]), dense.score_samples(DATA[:20]))


def test_training_sample():
    assert not hasattr(small().fit(DATA[:100]), "X_sample_")
    whole = small(sample_train=True).fit(DATA[:2000])
    np.testing.assert_array_equal(whole.X_sample_, DATA[:2000])
    assert whole.X_sample_ is not DATA
    drawn = small(sample_train=True).fit(DATA[:2001]).X_sample_
    assert drawn.shape == (2000, 3) and len(np.unique(drawn[:, 0])) == 2000
    assert set(map(tuple, drawn)) <= set(map(tuple, DATA[:2001]))
    np.testing.assert_array_equal(small(sample_train=True).fit(DATA[:2001]).X_sample_, drawn)  # seeded draw
    online = small(sample_train=True, fit_mode="online").fit(DATA[:100])
    assert not hasattr(online, "estimators_") and online.X_sample_.shape == (100, 3)


def test_offline_scoring_grows_and_removes_temporary_trees():
    f = small(contamination=0.1).fit(DATA[:1000])
    trees = list(f.estimators_)
    before = (f.n_estimators, f.offset_)
    reference = copy.deepcopy(f)
    reference.n_estimators = 15
    reference.fit(DATA[1000:1050])
    expected = reference.score_samples(DATA[1000:1050]) - reference.offset_

    with warnings.catch_warnings():
        warnings.simplefilter("error")
        got = f.decision_function(DATA[1000:1050])
    np.testing.assert_array_equal(got, expected)
    assert (f.n_estimators, f.offset_) == before
    assert f.estimators_ == trees and len(f.estimators_features_) == 10
    assert f.max_samples_ == 50  # resolved for the scored rows and kept

    # No extra trees: nothing grows, the scores use the offset of the scored rows, quietly.
    z = small(contamination=0.1, n_extra_estimators=0).fit(DATA[:1000])
    offset = z.offset_
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        got = z.decision_function(DATA[1000:1100])
    scores = z.score_samples(DATA[1000:1100])
    np.testing.assert_allclose(got, scores - np.percentile(scores, 10.0))
    assert len(z.estimators_) == 10 and z.offset_ == offset and z.n_estimators == 10


def test_training_sample_rolls_forward_with_offline_scoring():
    f = small(sample_train=True).fit(DATA[:1000])
    f.decision_function(DATA[1000:1500])
    np.testing.assert_array_equal(f.X_sample_, DATA[:1500])
    f.decision_function(DATA[1500:2500])
    assert f.X_sample_.shape == (2000, 3) and len(np.unique(f.X_sample_[:, 0])) == 2000
    assert set(map(tuple, f.X_sample_)) <= set(map(tuple, DATA[:2500]))
    assert len(f.estimators_) == 10


def test_failed_offline_scoring_restores_the_forest():
    f = small(sample_train=True).fit(DATA[:200])
    f.warm_start = False
    state = (f.n_estimators, f.offset_, list(f.estimators_), f.max_samples_)
    sample = f.X_sample_
    with pytest.raises(Exception, match="^Error$"):
        f.decision_function(DATA[200:260])
    assert (f.n_estimators, f.offset_, f.estimators_, f.max_samples_) == state and f.X_sample_ is sample
    with pytest.raises(Exception, match="^Error$"):
        f._incremental_fit(DATA[:10])
    # A failure after the temporary trees have grown takes them away again.
    f.warm_start = True

    def fail(X):
        raise MemoryError

    f.score_samples = fail
    with pytest.raises(MemoryError):
        f.decision_function(DATA[200:260])
    assert (f.n_estimators, f.offset_, f.estimators_, f.max_samples_) == state and f.X_sample_ is sample
    assert len(f.estimators_features_) == 10


def test_online_scoring():
    f = small(fit_mode="online", sample_train=True).fit(DATA[:300])
    assert not hasattr(f, "estimators_")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        first = f.decision_function(DATA[300:340])
        trees = list(f.estimators_)
        second = f.decision_function(DATA[340:360])  # the forest of the first call serves
    assert len(trees) == 10 and f.estimators_ == trees and f.max_samples_ == 256
    np.testing.assert_array_equal(second, f.score_samples(DATA[340:360]) + 0.5)
    assert first.shape == (40,)
    np.testing.assert_array_equal(f.X_sample_, DATA[:300])
    cold = small(fit_mode="online", warm_start=False).fit(DATA[:300])
    cold.decision_function(DATA[:50])
    trees = list(cold.estimators_)
    cold.decision_function(DATA[50:100])
    assert all(a is not b for a, b in zip(trees, cold.estimators_))


def test_unknown_mode_and_unfitted_scoring():
    f = small(fit_mode="batch", sample_train=True).fit(DATA[:100])
    assert not hasattr(f, "estimators_") and f.X_sample_.shape == (100, 3)
    with pytest.raises(ValueError, match="fit_mode"):
        f.decision_function(DATA[:10])
    with pytest.raises(AttributeError, match="offset_"):
        small().decision_function(DATA[:10])
    with pytest.raises(AttributeError, match="X_sample_"):
        small(fit_mode="online", sample_train=True).decision_function(DATA[:10])
