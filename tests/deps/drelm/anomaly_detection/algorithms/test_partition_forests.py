"""The random partition forests: the extended isolation forest at level 0 against scikit-learn's
isolation forest, the score formula, seeding, settings and their errors, the byte form."""
import numpy as np
import pytest
from sklearn.ensemble import IsolationForest
from sklearn.ensemble._iforest import _average_path_length
from sklearn.metrics import roc_auc_score

from divevi_ro_zera._native import anomaly as native
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.extended_isolation_forest import ExtendedIsolationForest
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.random_partition_forest import RandomPartitionForest

rng = np.random.default_rng(11)
X = np.vstack([rng.normal(size=(1000, 4)), rng.normal(0, 4, size=(60, 4))])
y = np.r_[np.zeros(1000), np.ones(60)]


def test_level_zero_matches_the_isolation_forest():
    ours = ExtendedIsolationForest(extension_level=0, random_state=0).fit(X)
    theirs = IsolationForest(random_state=0).fit(X)
    # Same normalisation: the score is 2^(-E[h] / c(psi)) with scikit-learn's c.
    paths = ours.forest_.mean_path_lengths(X)
    np.testing.assert_allclose(ours.anomaly_score(X), 2.0 ** (-paths / _average_path_length([256])[0]), rtol=1e-12)
    ours_scores, theirs_scores = ours.anomaly_score(X), -theirs.score_samples(X)
    assert abs(roc_auc_score(y, ours_scores) - roc_auc_score(y, theirs_scores)) <= 0.02
    assert abs(ours_scores.mean() - theirs_scores.mean()) <= 0.01
    assert np.corrcoef(ours_scores, theirs_scores)[0, 1] > 0.95


@pytest.mark.parametrize("cls", [ExtendedIsolationForest, RandomPartitionForest])
def test_seeding(cls):
    a = cls(random_state=3).fit(X).anomaly_score(X)
    np.testing.assert_array_equal(a, cls(random_state=3).fit(X).anomaly_score(X))
    assert not np.array_equal(a, cls(random_state=4).fit(X).anomaly_score(X))
    np.random.seed(5)
    b = cls().fit(X).anomaly_score(X)
    np.random.seed(5)
    np.testing.assert_array_equal(b, cls().fit(X).anomaly_score(X))  # None draws from numpy's generator


@pytest.mark.parametrize("max_samples, rows, expected", [
    ("auto", 100, 100), ("auto", 1060, 256), (50, 1060, 50), (5000, 1060, 1060), (0.5, 1060, 530), (1.0, 10, 10),
])
def test_rows_per_tree(max_samples, rows, expected):
    assert ExtendedIsolationForest(max_samples=max_samples, n_estimators=2).fit(X[:rows]).max_samples_ == expected


@pytest.mark.parametrize("cls, params, message", [
    (ExtendedIsolationForest, {"max_samples": "all"}, "max_samples"),
    (ExtendedIsolationForest, {"max_samples": 0}, "max_samples"),
    (ExtendedIsolationForest, {"max_samples": 1.5}, "max_samples"),
    (ExtendedIsolationForest, {"n_estimators": 0}, "n_estimators"),
    (ExtendedIsolationForest, {"extension_level": 4}, "extension_level"),
    (ExtendedIsolationForest, {"extension_level": -1}, "extension_level"),
    (ExtendedIsolationForest, {"contamination": 0.7}, "contamination"),
    (RandomPartitionForest, {"contamination": "half"}, "contamination"),
    (RandomPartitionForest, {"max_depth": -2}, "max_depth"),
])
def test_bad_settings(cls, params, message):
    with pytest.raises(ValueError, match=message):
        cls(**params).fit(X)


def test_labels_and_depths():
    auto = ExtendedIsolationForest(random_state=0).fit(X)
    assert auto.threshold_ == 0.5
    np.testing.assert_array_equal(auto.predict(X), np.where(auto.anomaly_score(X) > 0.5, -1, 1))
    share = RandomPartitionForest(contamination=0.2, random_state=0).fit(X)
    assert (share.predict(X) == -1).mean() == pytest.approx(0.2, abs=0.002)
    # Without any cut every row ends in the root, at c(psi): the score 0.5.
    stump = RandomPartitionForest(max_depth=0, n_estimators=3).fit(X)
    np.testing.assert_allclose(stump.anomaly_score(X), 0.5)
    deep = RandomPartitionForest(random_state=0).fit(X).forest_.mean_path_lengths(X)
    assert deep.max() > 2 * np.ceil(np.log2(256))  # grown past the isolation forest's depth limit


def test_full_extension_cuts_in_every_direction():
    # Rows on two clusters at opposite corners: axis-parallel cuts leave the empty corners in
    # bands of low scores, hyperplanes do not.
    blobs = np.vstack([rng.normal(-3, 0.5, size=(300, 2)), rng.normal(3, 0.5, size=(300, 2))])
    corners = np.array([[-3.0, 3.0], [3.0, -3.0]])
    axis = ExtendedIsolationForest(extension_level=0, random_state=1).fit(blobs)
    full = ExtendedIsolationForest(random_state=1).fit(blobs)
    assert (full.anomaly_score(corners) > axis.anomaly_score(corners)).all()


def test_malformed_forest_bytes_are_refused():
    forest = ExtendedIsolationForest(n_estimators=3, random_state=0).fit(X).forest_
    data = forest.to_bytes()
    np.testing.assert_array_equal(native.PartitionForest.from_bytes(data).scores(X), forest.scores(X))
    for bad in (b"", b"junk", data[:-3], data + b"\0"):
        with pytest.raises(ValueError, match="malformed forest bytes"):
            native.PartitionForest.from_bytes(bad)
