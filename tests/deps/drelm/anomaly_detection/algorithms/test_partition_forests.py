"""The random partition forests: the extended isolation forest at level 0 against scikit-learn's
isolation forest, the score formula, seeding, settings and their errors, the byte form, and the
native walk against a walk of the byte form in Python floats."""
import math
import struct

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


def read_forest(data):
    """(sample size, trees) of a forest's byte form; a tree is (nodes, coefficient columns,
    coefficient values), a node (left, right, first coefficient, coefficient count, value)."""
    assert data[:4] == b"DVPF"
    _version, _rule, _columns, sample_size, n_trees = struct.unpack_from("<IBQQQ", data, 4)
    at, trees = 4 + struct.calcsize("<IBQQQ"), []
    for _ in range(n_trees):
        n_nodes, n_coefs = struct.unpack_from("<QQ", data, at)
        at += 16
        nodes = list(struct.iter_unpack("<iiIId", data[at:at + 24 * n_nodes]))
        at += 24 * n_nodes
        columns = struct.unpack_from(f"<{n_coefs}I", data, at)
        at += 4 * n_coefs
        values = struct.unpack_from(f"<{n_coefs}d", data, at)
        at += 8 * n_coefs
        trees.append((nodes, columns, values))
    assert at == len(data)
    return sample_size, trees


def walked_path_lengths(data, X):
    """The mean path length of every row of X, walked in Python floats: each product and sum
    rounded on its own, in the coefficients' order, whatever the processor's instruction set."""
    _, trees = read_forest(data)
    out = []
    for row in X.tolist():
        total = 0.0
        for nodes, columns, values in trees:
            left, right, begin, count, value = nodes[0]
            while left >= 0:
                s = 0.0
                for k in range(begin, begin + count):
                    s += values[k] * row[columns[k]]
                left, right, begin, count, value = nodes[left if s <= value else right]
            total += value
        out.append(total / len(trees))
    return np.array(out)


def walked_scores(data, X):
    sample_size = float(read_forest(data)[0])
    norm = 2.0 * (math.log(sample_size - 1.0) + 0.5772156649) - 2.0 * (sample_size - 1.0) / sample_size
    return np.array([math.exp2(-v / norm) for v in walked_path_lengths(data, X)])


@pytest.mark.parametrize("cls, params", [
    (ExtendedIsolationForest, {"extension_level": 0}),
    (ExtendedIsolationForest, {"extension_level": 2}),
    (ExtendedIsolationForest, {}),  # every column in every cut
    (RandomPartitionForest, {}),
])
def test_scores_equal_a_walk_in_python_floats_to_the_last_bit(cls, params):
    # 203 rows: blocks of rows walked together and a remainder.
    forest = cls(n_estimators=12, random_state=2, **params).fit(X).forest_
    rows = np.vstack([X[:200], [[0.0] * 4, [1e3, -1e3, 1e3, -1e3], [1e-300, 0.0, -1e-300, 5e-324]]])
    np.testing.assert_array_equal(forest.mean_path_lengths(rows), walked_path_lengths(forest.to_bytes(), rows))
    np.testing.assert_array_equal(forest.scores(rows), walked_scores(forest.to_bytes(), rows))


def test_walk_of_a_forest_read_from_bytes():
    # Children in any order after their parent, a tree that is only a leaf, a projection that
    # overflows to NaN (right, as "s <= offset" fails) and projections equal to the offset (left).
    def node(left, right, begin, count, value):
        return struct.pack("<iiIId", left, right, begin, count, value)

    tree = (struct.pack("<QQ", 7, 3)
            + node(3, 1, 0, 2, 0.0) + node(6, 2, 2, 1, 1.0) + node(-1, -1, 0, 0, 3.0)
            + node(5, 4, 2, 1, -0.5) + node(-1, -1, 0, 0, 1.5) + node(-1, -1, 0, 0, 2.25) + node(-1, -1, 0, 0, 0.5)
            + struct.pack("<3I", 0, 1, 2) + struct.pack("<3d", 1e300, -1e300, 0.5))
    leaf = struct.pack("<QQ", 1, 0) + node(-1, -1, 0, 0, 4.0)
    data = b"DVPF" + struct.pack("<IBQQQ", 1, 0, 3, 16, 2) + tree + leaf
    forest = native.PartitionForest.from_bytes(data)
    rows = np.vstack([[[1.0, 1.0, -1.0], [1.0, 1.0, 2.0], [1e10, 1e10, 2.0], [-1e10, -1e10, 4.0],
                       [2.0, 1.0, 2.0], [2.0, 1.0, -4.0], [0.0, 1.0, -1.0], [1.0, 2.0, 0.0]]] * 3
                      + [[[5.0, 5.0, 2.0]]])
    expected = walked_path_lengths(data, rows)
    np.testing.assert_array_equal(forest.mean_path_lengths(rows), expected)
    # The first four rows end in the first tree's leaves 5 (equal at the root and at node 3), 4,
    # 6 (NaN at the root, equal at node 1) and 2 (NaN at the root); the second tree gives 4 to all.
    np.testing.assert_array_equal(expected[:4], [(2.25 + 4.0) / 2, (1.5 + 4.0) / 2, (0.5 + 4.0) / 2, (3.0 + 4.0) / 2])
