"""Label-free excess-mass, mass-volume and AL scores and their cross-validation."""
import numpy as np
import pandas as pd
import pytest
from scipy.stats import multivariate_normal
from sklearn.metrics import auc
from sklearn.model_selection import KFold

from divevi_ro_zera._native import anomaly as native
from divevi_ro_zera.deps.drelm.anomaly_detection.svustux import (
    AL_score_parameter, EM_score_parameter, MV_score_parameter, unsupervised_anomaly_cross_val_score)


# ---------------------------------------------------------------------------------------------
# Plain formulations of the three criteria (one pass over all values per threshold).

def reference_em_curve(s_X, s_unif, t, n_generated, volume_support):
    EM_t = np.zeros(t.shape[0])
    n_samples = s_X.shape[0]
    EM_t[0] = 1.0
    for u in np.unique(s_X):
        EM_t = np.maximum(EM_t, 1.0 / n_samples * (s_X > u).sum()
                          - t * (s_unif > u).sum() / n_generated * volume_support)
    return EM_t


def reference_em(clf, X, lim_inf, lim_sup, n_features, n_generated, t_max):
    volume_support = (lim_sup - lim_inf).prod()
    t = np.arange(0, 100 / volume_support, 0.01 / volume_support)
    unif = np.random.uniform(lim_inf, lim_sup, size=(n_generated, n_features))
    s_X, s_unif = clf.predict(X), clf.predict(unif)
    EM_t = reference_em_curve(s_X, s_unif, t, n_generated, volume_support)
    amax = np.argmax(EM_t <= t_max) + 1
    if amax == 1:
        amax = -1
    return auc(t[:amax], EM_t[:amax])


def reference_mv_curve(s_X, s_unif, axis_alpha, n_generated, volume_support):
    n_samples = s_X.shape[0]
    s_X_argsort = s_X.argsort()
    mass, cpt = 0, 0
    u = s_X[s_X_argsort[-1]]
    mv = np.zeros(axis_alpha.shape[0])
    for i in range(axis_alpha.shape[0]):
        while mass < axis_alpha[i]:
            cpt += 1
            u = s_X[s_X_argsort[-cpt]]
            mass = 1.0 / n_samples * cpt
        mv[i] = float((s_unif >= u).sum()) / n_generated * volume_support
    return mv


def reference_mv(clf, X, lim_inf, lim_sup, n_features, n_generated, alpha_min, alpha_max):
    axis_alpha = np.arange(alpha_min, alpha_max, 0.0001)
    volume_support = (lim_sup - lim_inf).prod()
    unif = np.random.uniform(lim_inf, lim_sup, size=(n_generated, n_features))
    s_X, s_unif = clf.predict(X), clf.predict(unif)
    return auc(axis_alpha, reference_mv_curve(s_X, s_unif, axis_alpha, n_generated, volume_support))


class RoundedDensity:
    """Higher values near the origin, rounded so that values repeat; records what it is asked."""

    def __init__(self, decimals=1):
        self.decimals = decimals
        self.seen = []
        self.fitted_on = []

    def fit(self, X):
        self.fitted_on.append(np.array(X))
        return self

    def predict(self, X):
        self.seen.append(X)
        return np.round(-np.sum(np.asarray(X, dtype=float) ** 2, axis=1), self.decimals)


class Constant:
    def fit(self, X):
        return self

    def predict(self, X):
        return np.full(len(X), 3.0)


class Density:
    """The log-density of a fitted Gaussian, or fixed random values (a model that knows nothing)."""

    def __init__(self, random=False):
        self.random = random

    def fit(self, X):
        self.dist_ = multivariate_normal(np.mean(X, axis=0), np.cov(X.T))
        return self

    def predict(self, X):
        if self.random:
            return np.random.default_rng(0).normal(size=len(X))
        return self.dist_.logpdf(X)


def data(rows=300, columns=2, seed=0):
    return np.random.default_rng(seed).normal(size=(rows, columns))


# ---------------------------------------------------------------------------------------------
# Kernels against the plain loops


@pytest.mark.parametrize("seed", range(3))
def test_curves_equal_the_plain_loops_bit_for_bit(seed):
    rng = np.random.default_rng(seed)
    s_X = np.round(rng.normal(size=400 + seed), 1)
    s_unif = np.round(rng.normal(scale=2, size=3000), 1)
    volume = 5.3 + seed
    t = np.arange(0, 100 / volume, 0.01 / volume)
    got = native.excess_mass_curve(s_X, s_unif, t, len(s_X), len(s_unif), volume)
    assert got.tobytes() == reference_em_curve(s_X, s_unif, t, len(s_unif), volume).tobytes()
    alpha = np.arange(0.9, 0.999, 0.0001)
    got = native.mass_volume_curve(s_X, s_unif, alpha, len(s_X), len(s_unif), volume)
    assert got.tobytes() == reference_mv_curve(s_X, s_unif, alpha, len(s_unif), volume).tobytes()


def test_curves_with_nan_values_follow_the_comparisons():
    s_X = np.array([0.5, np.nan, 2.0, 2.0, -1.0])
    s_unif = np.array([0.0, np.nan, 3.0, 1.0])
    t = np.arange(0, 1, 0.05)
    got = native.excess_mass_curve(s_X, s_unif, t, 5, 4, 2.0)
    assert got.tobytes() == reference_em_curve(s_X, s_unif, t, 4, 2.0).tobytes()
    alpha = np.array([0.1, 0.3, 0.5, 0.7])
    got = native.mass_volume_curve(s_X, s_unif, alpha, 5, 4, 2.0)
    assert got.tobytes() == reference_mv_curve(s_X, s_unif, alpha, 4, 2.0).tobytes()


# ---------------------------------------------------------------------------------------------
# Scorers


def test_scorers_equal_the_plain_formulation_under_one_seed():
    X = data()
    lim_inf, lim_sup = X.min(axis=0), X.max(axis=0)
    model = RoundedDensity()
    settings = [
        (EM_score_parameter(lim_inf, lim_sup, 2, 2000, 0.9), reference_em, (lim_inf, lim_sup, 2, 2000, 0.9)),
        (MV_score_parameter(lim_inf, lim_sup, 2, 2000, 0.9, 0.999), reference_mv,
         (lim_inf, lim_sup, 2, 2000, 0.9, 0.999)),
    ]
    for scorer, reference, args in settings:
        np.random.seed(5)
        ours = scorer(model, X)
        np.random.seed(5)
        assert ours == reference(model, X, *args)
        np.random.seed(5)
        assert scorer(clf=model, X=X, y_true=np.ones(len(X))) == ours


def test_al_score_worked_on_its_own_box():
    X = data()
    box = np.vstack((X.min(axis=0), X.max(axis=0)))
    model = RoundedDensity()
    np.random.seed(2)
    ours = AL_score_parameter(box, 2, 2000, 0.9, 0.999)(model, X)
    np.random.seed(2)
    U = np.column_stack([np.random.uniform(box[0, j], box[1, j], 2000) for j in range(2)])
    score_U, score_X = model.predict(U), model.predict(X)
    alphas = np.arange(0.9, 0.999, 0.05)   # 0.9 and 0.95
    assert alphas.shape == (2,)
    offsets = np.percentile(score_X, 100 * (1 - alphas))
    vol = np.prod(box[1] - box[0])
    assert ours == auc(alphas, np.array([np.mean(score_U >= o) for o in offsets]) * vol)


def test_constant_model():
    lim_inf, lim_sup = np.float64(0.0), np.float64(4.0)
    X = np.zeros((10, 3))
    assert EM_score_parameter(lim_inf, lim_sup, 3, 500, 0.9)(Constant(), X) == pytest.approx(0.005 / 4, rel=1e-12)
    alpha = np.arange(0.9, 0.999, 0.0001)
    assert MV_score_parameter(lim_inf, lim_sup, 3, 500, 0.9, 0.999)(Constant(), X) == pytest.approx(
        4 * (alpha[-1] - alpha[0]), rel=1e-12)
    box = np.array([[0.0, 0.0, 0.0], [1.0, 2.0, 3.0]])
    assert AL_score_parameter(box, 3, 500, 0.9, 0.999)(Constant(), X) == pytest.approx(6 * 0.05, rel=1e-12)


def test_t_max_of_one_integrates_every_level_but_the_last():
    X = data(100)
    lim_inf, lim_sup = X.min(axis=0), X.max(axis=0)
    model = RoundedDensity()
    np.random.seed(1)
    ours = EM_score_parameter(lim_inf, lim_sup, 2, 1000, 1.0)(model, X)
    np.random.seed(1)
    volume = (lim_sup - lim_inf).prod()
    t = np.arange(0, 100 / volume, 0.01 / volume)
    unif = np.random.uniform(lim_inf, lim_sup, size=(1000, 2))
    curve = reference_em_curve(model.predict(X), model.predict(unif), t, 1000, volume)
    assert ours == auc(t[:-1], curve[:-1])


def test_scalar_limits_fill_a_cube_and_use_the_side_as_volume():
    model = RoundedDensity()
    EM_score_parameter(np.float64(0.0), np.float64(2.0), 3, 400, 0.9)(model, data(50, 3))
    unif = model.seen[1]
    assert unif.shape == (400, 3) and unif.min() >= 0 and unif.max() <= 2 and (unif.max(axis=0) > 1.5).all()
    assert EM_score_parameter(np.float64(0.0), np.float64(2.0), 3, 400, 0.9)(Constant(), data(50, 3)) == \
        pytest.approx(0.005 / 2, rel=1e-12)


def test_frames_reach_predict_unchanged():
    model = RoundedDensity()
    frame = pd.DataFrame(data(60))
    MV_score_parameter(np.float64(-3), np.float64(3), 2, 300, 0.9, 0.999)(model, frame)
    assert model.seen[0] is frame


def test_scorer_failures():
    X = data(40)
    with pytest.raises(AttributeError):
        EM_score_parameter(0, 2, 2, 100, 0.9)(Constant(), X)
    with pytest.raises(IndexError):
        MV_score_parameter(np.float64(0), np.float64(1), 2, 100, 0.9, 1.1)(RoundedDensity(), X)
    with pytest.raises(ValueError):
        AL_score_parameter(np.array([[0.0, 0.0], [1.0, 1.0]]), 2, 100, 0.9, 0.95)(RoundedDensity(), X)
    with pytest.raises(TypeError):
        EM_score_parameter(np.float64(0), np.float64(1), 2, 100, 0.9)(Constant(), X, None, 4)


def test_true_density_beats_a_random_score():
    train, test = data(2000, 2, seed=1), data(1000, 2, seed=2)
    box = (np.float64(test.min()), np.float64(test.max()))
    good, bad = Density().fit(train), Density(random=True)
    np.random.seed(0)
    em = [EM_score_parameter(*box, 2, 10000, 0.9)(model, test) for model in (good, bad)]
    mv = [MV_score_parameter(*box, 2, 10000, 0.9, 0.999)(model, test) for model in (good, bad)]
    assert em[0] > em[1] and mv[0] < mv[1]


# ---------------------------------------------------------------------------------------------
# Cross-validation


def test_cross_validation_folds_and_result():
    X = data(100, 2)
    model = RoundedDensity()
    scores = unsupervised_anomaly_cross_val_score(model, X)
    assert list(scores) == ["test_score", "fit_time", "score_time"]
    assert all(len(v) == 5 for v in scores.values())
    assert all(isinstance(v, float) for v in scores["fit_time"] + scores["score_time"])
    # Test rows are contiguous blocks of 20, in order: each fit saw the other 80 rows.
    for k, fitted in enumerate(model.fitted_on):
        np.testing.assert_array_equal(fitted, np.delete(X, np.arange(20 * k, 20 * k + 20), axis=0))
    for k in range(5):
        np.testing.assert_array_equal(model.seen[2 * k], X[20 * k:20 * k + 20])
    np.testing.assert_array_equal(model.fitted_on[-1], X[:80])


@pytest.mark.parametrize("cv, folds", [(3, 3), (0, 5), (None, 5)])
def test_cross_validation_fold_counts(cv, folds):
    scores = unsupervised_anomaly_cross_val_score(RoundedDensity(), data(60), cv=cv, scoring="mv_score")
    assert len(scores["test_score"]) == folds


def test_splitter_is_used_unchanged_with_the_rows_alone():
    class Splitter:
        def split(self, *args, **kwargs):
            self.args, self.kwargs = args, kwargs
            yield np.arange(30), np.arange(30, 40)

    splitter = Splitter()
    model = RoundedDensity()
    scores = unsupervised_anomaly_cross_val_score(model, data(40), y=np.ones(40), groups=np.ones(40),
                                                  cv=splitter, scoring="al_score")
    assert len(splitter.args) == 1 and splitter.kwargs == {} and len(scores["test_score"]) == 1
    with pytest.raises(AttributeError):
        unsupervised_anomaly_cross_val_score(RoundedDensity(), data(40), cv=True)


@pytest.mark.parametrize("scoring", ["EM_score", "f1", None, len])
def test_unsupported_scoring_is_refused_before_any_fit(scoring):
    model = RoundedDensity()
    with pytest.raises(Exception, match="^scorer not supported$"):
        unsupervised_anomaly_cross_val_score(model, data(40), scoring=scoring)
    assert model.fitted_on == []


def test_frames_fold_by_position_and_options_have_no_effect(capsys):
    X = data(50)
    frame = pd.DataFrame(X, index=np.random.default_rng(0).permutation(50))
    np.random.seed(3)
    from_frame = unsupervised_anomaly_cross_val_score(RoundedDensity(), frame, return_train_score=True, verbose=2)
    np.random.seed(3)
    from_values = unsupervised_anomaly_cross_val_score(RoundedDensity(), X)
    assert from_frame["test_score"] == from_values["test_score"]
    assert list(from_frame) == ["test_score", "fit_time", "score_time"]
    assert capsys.readouterr().out == ""


def test_cross_validation_box_is_the_cube_of_the_test_rows():
    X = np.random.default_rng(0).uniform(0, 2, size=(30, 3))
    X[25] = [0, 2, 1]
    model = RoundedDensity()
    unsupervised_anomaly_cross_val_score(model, X, cv=KFold(3), scoring="em_score")
    unif = model.seen[-1]   # the last fold holds rows 20..29
    assert unif.min() >= 0 and unif.max() <= 2 and unif.shape == (10000, 3)
    np.random.seed(4)
    ours = unsupervised_anomaly_cross_val_score(Constant(), X, cv=KFold(3))["test_score"]
    assert ours[-1] == pytest.approx(0.005 / 2, rel=1e-12)
