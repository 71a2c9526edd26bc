"""The active learner: its oracle and query strategy, the density-weighted
exploration against scikit-learn's tree, and the refit on flagged rows."""

import random

import numpy as np
import pytest
from sklearn.decomposition import PCA
from sklearn.linear_model import LogisticRegression
from sklearn.neighbors import KDTree

from divevi_ro_zera._native import mining as native
from divevi_ro_zera.deps.drelm.active_learning.Lugrox import ImbActiveLearner, LabelOracle, LabelQueryStrategy


class FixedProba:
    """A fitted classifier whose positive probability is given per row."""

    def __init__(self, p):
        self.p = np.asarray(p, dtype=float)

    def predict_proba(self, X):
        return np.column_stack([1 - self.p, self.p])


def pool(seed=0, n=600):
    """Dense negatives around the origin, three isolated positives far away."""
    rs = np.random.RandomState(seed)
    X = rs.normal(size=(n, 4))
    X[:3] = rs.normal(size=(3, 4)) + [40, 40, 0, 0]
    y = np.zeros(n, dtype=int)
    y[:3] = 1
    return X, y


def test_oracle_and_strategy():
    X, y = pool()
    oracle = LabelOracle(X, y)
    assert oracle.train_labels is y
    np.testing.assert_array_equal(oracle.get_labels([2, 5, 2]), [1, 0, 1])
    with pytest.raises(ValueError, match=r"Xtrain.shape\[0\] is not equal to yvals.shape\[0\]."):
        LabelOracle(X[:100], y[:99])
    p = np.linspace(0, 1, 600)  # row 300 is nearest 0.5, then 299/300 ... outward
    est = FixedProba(p)
    order = np.argsort(np.abs(p - 0.5))
    strat = LabelQueryStrategy(oracle, random_state=3)
    labeled = np.zeros(600, bool)
    ix, labels = strat.get_new_labels(est, X, labeled)
    assert len(set(ix)) == 50 and set(ix) <= set(order[:60])
    np.testing.assert_array_equal(labels, y[ix])
    ix4, _ = strat.get_new_labels(est, X, labeled, 4)
    assert sorted(ix4) == sorted(order[:4])
    ix1, _ = strat.get_new_labels(est, X, labeled, 1)
    assert ix1 == [order[0]]
    assert strat.get_new_labels(est, X, labeled, 0)[0] == []
    labeled[order[0]] = True
    ignore = np.zeros(600, bool)
    ignore[order[1]] = True
    ix1, _ = strat.get_new_labels(est, X, labeled, 1, ignore)
    assert ix1 == [order[2]]
    free = np.ones(600, bool)
    free[order[:10]] = False
    with pytest.raises(ValueError):
        strat.get_new_labels(est, X, free, 50)
    # a seed gives the draws of a generator seeded with it
    a = LabelQueryStrategy(oracle, random_state=11).get_new_labels(est, X, np.zeros(600, bool), 5)[0]
    b = LabelQueryStrategy(oracle, random_state=11).get_new_labels(est, X, np.zeros(600, bool), 5)[0]
    assert a == b


def test_native_density_and_radius_match_the_tree():
    rs = np.random.RandomState(1)
    Xp = rs.normal(size=(3000, 5)) * [1, 2, 3, 1, 0.5]
    tree = KDTree(Xp, leaf_size=20)
    np.testing.assert_allclose(native.gaussian_density(Xp, 1.0), tree.kernel_density(Xp, h=1, rtol=1e-12), rtol=1e-12)
    rows = rs.choice(3000, 20)
    mask = np.zeros(3000, bool)
    native.mark_within(Xp, rows.astype(np.int64), 3.0, mask)
    expected = np.zeros(3000, bool)
    for nb in tree.query_radius(Xp[rows], r=3.0):
        expected[nb] = True
    np.testing.assert_array_equal(mask, expected)
    with pytest.raises(IndexError):
        native.mark_within(Xp, np.array([3000]), 1.0, mask)


def test_learner_construction():
    X, y = pool()
    learner = ImbActiveLearner(LogisticRegression(), X)
    np.testing.assert_array_equal(learner.ytrain, -1)
    assert learner.n_queried == 0 and not learner.queried_ix.any() and learner.sampling_history == []
    yinit = np.full(600, -1)
    assert ImbActiveLearner(LogisticRegression(), X, None, yinit).ytrain is yinit
    with pytest.raises(ValueError, match=r"Xtrain.shape\[0\] is not equal to yinit.shape\[0\]."):
        ImbActiveLearner(LogisticRegression(), X, None, yinit[:-1])


def reference_exploration(X, y, seed):
    """The exploration with scikit-learn's tree and a generator seeded alike."""
    gen = random.Random(seed)
    Xp = PCA(n_components=0.95).fit_transform(X)
    kdt = KDTree(Xp, leaf_size=20)
    w = 1 / kdt.kernel_density(Xp, h=1, rtol=1e-12)
    avoid = np.zeros(len(X), bool)
    drawn = []
    while y[drawn].sum() < 1:
        rs = gen.choices(np.where(~avoid)[0], weights=w[~avoid], k=20)
        drawn.extend(rs)
        avoid[rs] = True
        for nb in kdt.query_radius(Xp[rs], r=10):
            avoid[nb] = True
    return drawn, avoid


def test_exploration_finds_an_isolated_positive_and_refits():
    X, y = pool()
    oracle = LabelOracle(X, y)
    learner = ImbActiveLearner(LogisticRegression(), X, LabelQueryStrategy(oracle, random_state=2), random_state=5)
    drawn, avoid = learner.get_init_labels(0.01)
    ref_drawn, ref_avoid = reference_exploration(X, y, 5)
    assert drawn == ref_drawn
    np.testing.assert_array_equal(avoid, ref_avoid)
    assert y[drawn].sum() >= 1 and len(drawn) % 20 == 0
    assert learner.sampling_history == [drawn]
    assert learner.n_queried == len(set(drawn)) == learner.queried_ix.sum()
    np.testing.assert_array_equal(learner.ytrain[drawn], y[drawn])
    assert (learner.ytrain[~learner.queried_ix] == -1).all()
    model = learner.update_model(None, None)
    assert model is learner.base_estimator
    ref = LogisticRegression().fit(X[learner.queried_ix], y[learner.queried_ix])
    np.testing.assert_array_equal(model.coef_, ref.coef_)
    before = learner.n_queried
    ix, labels = learner.query_labels(5)
    assert len(set(ix)) == 5 and not set(ix) & set(drawn)
    assert learner.n_queried == before + 5 and learner.sampling_history[-1] == ix
    np.testing.assert_array_equal(learner.ytrain[ix], y[ix])


def test_first_positive_in_the_first_round_and_global_generator():
    rs = np.random.RandomState(4)
    X = rs.normal(size=(200, 3))
    y = np.ones(200, dtype=int)
    learner = ImbActiveLearner(LogisticRegression(), X, LabelQueryStrategy(LabelOracle(X, y)))
    random.seed(8)
    drawn, _ = learner.get_init_labels(0.5)
    assert len(drawn) == 20 and learner.sampling_history == [drawn]
    assert len(set(drawn)) == learner.n_queried
    random.seed(8)
    assert reference_exploration(X, y, 8)[0] == drawn


def test_pool_without_positive_stops_with_a_clear_error():
    rs = np.random.RandomState(6)
    X = rs.normal(size=(300, 3)) * 40
    y = np.zeros(300, dtype=int)
    learner = ImbActiveLearner(LogisticRegression(), X, LabelQueryStrategy(LabelOracle(X, y)), random_state=1)
    with pytest.raises(ValueError, match="no positive label"):
        learner.get_init_labels(0.1)
    assert learner.n_queried == 0 and learner.sampling_history == []
    assert (learner.ytrain >= 0).any()  # the labels received are written
    with pytest.raises(ValueError):
        learner.update_model(None, None)
