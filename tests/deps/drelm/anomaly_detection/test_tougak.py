import inspect
import pickle
import re

import numpy as np
import pandas as pd
import pytest
from sklearn import preprocessing
from sklearn.base import BaseEstimator, clone
from sklearn.exceptions import NotFittedError

from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms import AnomalyGraphLasso, GraphPgscps, GraphQUIC
from divevi_ro_zera.deps.drelm.anomaly_detection.krebrouk import AnomalyScoreEvaluator
from divevi_ro_zera.deps.drelm.anomaly_detection.leilen import GeneralizedAnomalyModel
from divevi_ro_zera.deps.drelm.anomaly_detection.tougak import GaussianGraphicalModel
from divevi_ro_zera.deps.drelm.utils import frazom

LN_2PI = np.log(2 * np.pi)


class FixedPrecision(BaseEstimator):
    """A learner that keeps the data it is fitted on and leaves a given precision (the
    inverse of the data's covariance without one); `fail_on` fits (counted over all copies)
    raise, and `empty` leaves None for both matrices."""
    fits = 0

    def __init__(self, precision=None, fail_on=(), empty=False):
        self.precision = precision
        self.fail_on = fail_on
        self.empty = empty

    def fit(self, X):
        FixedPrecision.fits += 1
        if FixedPrecision.fits in self.fail_on:
            raise ValueError(f"fit {FixedPrecision.fits} fails")
        self.seen_ = X
        precision = np.linalg.inv(np.cov(X.T, bias=True)) if self.precision is None else np.asarray(self.precision)
        self.precision_ = None if self.empty else precision
        self.covariance_ = None if self.empty else np.linalg.inv(precision)
        return self


@pytest.fixture(autouse=True)
def fit_counter():
    FixedPrecision.fits = 0


def data(rows=60, columns=3, seed=0):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(rows, columns))
    X[:, 1] += X[:, 0]
    return X


def test_models_without_a_learner_share_one_default():
    first, second = GaussianGraphicalModel(), GaussianGraphicalModel()
    shared = first.base_learner
    assert second.base_learner is shared and isinstance(shared, AnomalyGraphLasso) and shared.alpha == 0.5
    assert inspect.signature(GaussianGraphicalModel).parameters["base_learner"].default is shared
    try:
        first.set_params(base_learner__alpha=0.1)
        assert second.base_learner.alpha == 0.1 and GaussianGraphicalModel().base_learner.alpha == 0.1
    finally:
        shared.set_params(alpha=0.5)


def test_set_params_routes_learner_keywords_only(monkeypatch):
    learner = GraphQUIC()
    model = GaussianGraphicalModel(learner, sliding_window_size=7)
    received = []
    monkeypatch.setattr(learner, "set_params", lambda **kwargs: received.append(kwargs) or learner)
    assert model.set_params(scale=False, sliding_window_size=0) is model
    assert (model.scale, model.sliding_window_size, received) == (True, 7, [{}])
    monkeypatch.undo()
    model.set_params(xbase_learner__regularize_param=0.3, base_learner__tol=1e-3)
    assert (learner.regularize_param, learner.tol) == (0.3, 1e-3)
    assert model.get_params()["base_learner__regularize_param"] == 0.3
    with pytest.raises(AttributeError):
        GaussianGraphicalModel(None).set_params(base_learner__tol=1)


def test_fit_records_statistics_and_fits_a_copy():
    X = data() * [1.0, 2.0, 5.0] + 10.0
    learner = AnomalyGraphLasso(alpha=0.5)
    model = GaussianGraphicalModel(learner)
    assert model.fit(X, y=np.arange(60)) is model
    assert model.model_train is not learner and not hasattr(learner, "precision_")
    np.testing.assert_allclose(model.mean_train, X.mean(0))
    np.testing.assert_allclose(model.location_, X.mean(0))
    np.testing.assert_allclose(model.train_sample_cov_, np.cov(X, rowvar=False))
    np.testing.assert_allclose(model.model_train.precision_,
                               AnomalyGraphLasso(alpha=0.5).fit(preprocessing.scale(X)).precision_)
    for scale, expected in ((True, preprocessing.scale(X)), (1, X), (False, X), ("yes", X)):
        seen = GaussianGraphicalModel(FixedPrecision(), scale=scale).fit(pd.DataFrame(X)).model_train.seen_
        np.testing.assert_allclose(seen, expected)


def test_fit_failures(capsys):
    model = GaussianGraphicalModel(None)
    with pytest.raises(RuntimeError, match="^You must have base learner for training!$"):
        model.fit(data())
    assert model.mean_train is None
    model = GaussianGraphicalModel(FixedPrecision())
    with pytest.raises(AttributeError, match=r"^GaussianGraphicalModel takes .*, not a list: convert it with "
                                             r"np\.asarray\(X, dtype=float\)\.$"):
        model.fit(data().tolist())
    assert model.mean_train is None
    model = GaussianGraphicalModel(FixedPrecision(fail_on=(2,)))
    model.fit(data())
    with pytest.raises(Exception, match=r"^Error while fitting covariance instance\. The learner FixedPrecision "
                                        r"failed on the 60x3 training data \(standardised\): fit 2 fails\. ") as caught:
        model.fit(data(seed=1))
    assert isinstance(caught.value.__context__, ValueError)
    assert capsys.readouterr().out == "fit 2 fails\n"
    assert model.model_train is None
    np.testing.assert_allclose(model.mean_train, data(seed=1).mean(0))


def test_scoring_a_series_given_flat_names_the_line_that_makes_it_a_column():
    model = GaussianGraphicalModel(FixedPrecision(), sliding_window_size=0).fit(data())
    values = data()[:, 0]
    for flat, line in ((values, "X.reshape(-1, 1)."), (pd.Series(values), "series.to_numpy(dtype=float).reshape(-1, 1)."),
                       (values.tolist(), "np.asarray(X, dtype=float).reshape(-1, 1).")):
        # a ValueError, as taking the two dimensions of such an input raised
        with pytest.raises(ValueError, match="^GaussianGraphicalModel takes a two-dimensional") as refused:
            model.predict(flat)
        assert str(refused.value).endswith(line)
    np.testing.assert_array_equal(model.predict(data().tolist()), model.predict(data()))


def _with(rows, change):
    change(rows)
    return rows


@pytest.mark.parametrize("learner, rows, scale, cause", [
    (AnomalyGraphLasso(alpha=0.5), _with(data(), lambda r: r.__setitem__((3, 1), np.nan)), True,
     r"60x3 training data \(standardised\): Input X contains NaN\. "),
    (GraphQUIC(), _with(data(), lambda r: r.__setitem__((2, 0), np.inf)), False,
     r"60x3 training data: Input contains infinity"),
    (GraphQUIC(), _with(data(), lambda r: r.__setitem__((slice(None), 2), 5.0)), True, r"Singular matrix\. "),
    (AnomalyGraphLasso(alpha=0.5), data()[:1], True, r"1x3 training data \(standardised\): Found array with 1"),
])
def test_learner_failures_name_the_learner_the_data_and_the_cause(learner, rows, scale, cause, capsys):
    """The learner's own first failure is named (not the wrapper it raised), with what to do."""
    with pytest.raises(Exception) as caught:
        GaussianGraphicalModel(learner, scale=scale).fit(rows)
    text = str(caught.value)
    assert type(caught.value) is Exception
    assert text.startswith("Error while fitting covariance instance. The learner " + type(learner).__name__)
    assert re.search(cause, text), text
    assert text.endswith("drop such columns, or use a more strongly regularised learner (a larger alpha, say).")


def row_scores(P, rows):
    """The per-row formula: c + 0.5·diag(P·xᵀ·x·P·D), D = diag((1 / P_jj)²)."""
    c = 0.5 * np.log(2.0 * np.pi / np.diag(P))
    D = np.diag((1.0 / np.diag(P)) ** 2)
    return np.array([c + 0.5 * np.diag(P @ np.outer(x, x) @ P @ D) for x in rows])


def fitted(precision, scale=False, **kwargs):
    return GaussianGraphicalModel(FixedPrecision(precision), scale=scale, sliding_window_size=0, **kwargs).fit(data())


def test_anomaly_score_worked_numbers():
    P = np.array([[2.0, -1.0], [-1.0, 2.0]])
    np.testing.assert_allclose(fitted(P).anomaly_score(np.array([[1.0, 0.0]])), [[1.0723649, 0.6973649]], atol=1e-7)
    np.testing.assert_allclose(fitted(np.eye(3)).anomaly_score(np.zeros((2, 3))), np.full((2, 3), 0.9189385),
                               atol=1e-7)
    one_row = fitted(np.diag([1.0, 4.0, 0.5]), scale=True).anomaly_score(np.array([[3.0, -1.0, 7.0]]))
    np.testing.assert_allclose(one_row, [0.5 * np.log(2 * np.pi / np.array([1.0, 4.0, 0.5]))])


def test_anomaly_score_against_the_per_row_formula():
    rng = np.random.default_rng(3)
    P = rng.normal(size=(4, 4)) + 4 * np.eye(4)  # not symmetric
    rows = rng.normal(size=(9, 4))
    rows[4, 2] = np.nan
    model = fitted(P)
    scores = model.anomaly_score(rows)
    assert scores is model.scores and scores.shape == (9, 4)
    expected = row_scores(P, rows)
    np.testing.assert_allclose(scores, expected, rtol=1e-12)
    assert np.isnan(scores[4]).all() and not np.isnan(np.delete(scores, 4, axis=0)).any()
    scaled = fitted(P, scale=True).anomaly_score(np.delete(rows, 4, axis=0))
    np.testing.assert_allclose(scaled, row_scores(P, preprocessing.scale(np.delete(rows, 4, axis=0))), rtol=1e-12)
    with pytest.raises(ValueError):
        model.anomaly_score(rows[0])
    with pytest.raises(ValueError):
        model.anomaly_score(rows[:, :3])


def test_predict_before_fit_names_the_class():
    class Tuned(GaussianGraphicalModel):
        pass

    for model, name in ((GaussianGraphicalModel(), "GaussianGraphicalModel"), (Tuned(), "Tuned")):
        with pytest.raises(NotFittedError, match=f"^This {name} instance is not fitted yet$"):
            model.predict(data())


@pytest.mark.parametrize("window", [0, -3])
def test_predict_without_windows_scores_every_row(window):
    X = data()
    model = GaussianGraphicalModel(GraphQUIC(), sliding_window_size=window).fit(X)
    scores = model.predict(X.tolist())
    np.testing.assert_allclose(scores, row_scores(model.model_train.precision_, preprocessing.scale(X)))
    np.testing.assert_array_equal(model.predict(pd.DataFrame(X)), scores)
    assert scores is not model.scores


def window_reference(model, X):
    """The window scores by the distance functions, one call per window and attribute."""
    w = int(model.sliding_window_size)
    train = model.model_train
    out = np.full(X.shape, np.nan)
    for start in range(X.shape[0] - w + 1):
        window = pd.DataFrame(X[start:start + w]).dropna().values
        if window.shape[0] < model.sliding_window_data_cutoff:
            continue
        learner = clone(model.base_learner).fit(preprocessing.scale(window) if model.scale is True else window)
        test_cov, test_prec = learner.covariance_, learner.precision_
        for i in range(X.shape[1]):
            out[start + w - 1, i] = {
                "KL_Divergence": lambda: frazom.compute_KL_divergence(train.covariance_, train.precision_, test_cov,
                                                                      test_prec, i),
                "Stochastic_Repluxs": lambda: frazom.compute_stochstic_repluxs(
                    train.covariance_, train.precision_, test_cov, test_prec, i, model.train_sample_cov_,
                    np.cov(window.T)),
                "KL_Divergence_Dist": lambda: frazom.compute_KL_divergence_between_distribution(
                    train.covariance_, train.precision_, test_cov, test_prec, model.mean_train, window.mean(0)),
                "Frobenius_Norm": lambda: frazom.compute_error_norm(test_cov, train.covariance_, norm="frobenius"),
                "Likelihood": lambda: frazom.compute_score(preprocessing.scale(window), train.precision_,
                                                           model.location_),
                "Spectral": lambda: frazom.compute_error_norm(test_cov, train.covariance_, norm="spectral"),
                "Mahalanobis_Distance": lambda: frazom.compute_mahalanobis(
                    np.array(np.mean(window)).reshape(1, -1), train.precision_, model.location_)[0],
            }[model.distance_metric]()
    return out


METRICS = ["KL_Divergence", "Stochastic_Repluxs", "KL_Divergence_Dist", "Frobenius_Norm", "Likelihood", "Spectral",
           "Mahalanobis_Distance"]


@pytest.mark.parametrize("metric", METRICS)
def test_window_scores_against_the_distance_functions(metric):
    X = data(rows=70, seed=4)
    test = data(rows=45, seed=5)
    test[30, 1] = np.nan
    model = GaussianGraphicalModel(GraphQUIC(), distance_metric=metric, sliding_window_size=20).fit(X)
    scores = model.predict(test)
    np.testing.assert_allclose(scores, window_reference(model, test), rtol=1e-9, atol=1e-12)
    assert np.isnan(scores[:19]).all() and not np.isnan(scores[19:]).any()
    if metric not in ("KL_Divergence", "Stochastic_Repluxs"):
        assert (scores[19:] == scores[19:, :1]).all()


def test_windows_with_other_learners():
    X = data(rows=50, seed=6)
    for learner in (GraphPgscps(), AnomalyGraphLasso(alpha=0.3)):
        model = GaussianGraphicalModel(learner, sliding_window_size=25, scale=1).fit(X)
        np.testing.assert_allclose(model.predict(X), window_reference(model, X), rtol=1e-9)


def test_window_lengths_and_cutoffs():
    X = data(rows=30)
    model = GaussianGraphicalModel(FixedPrecision(), sliding_window_size=30).fit(X)
    scores = model.predict(X)
    assert np.isnan(scores[:29]).all() and not np.isnan(scores[29]).any()
    previous = model.scores
    model.sliding_window_size = 31
    with pytest.raises(Exception, match="^Sliding Window should be less than the number of samples$"):
        model.predict(X)
    assert model.scores is previous
    model.sliding_window_size = 1.9  # truncated to 1: every one-row window is below the cutoff
    assert np.isnan(model.predict(X)).all()
    model.sliding_window_size, model.sliding_window_data_cutoff = 20, 21
    assert np.isnan(model.predict(X)).all()
    holes = X.copy()
    holes[[3, 5, 8], 0] = np.nan  # the window of rows 0..19 keeps 17 complete rows
    model.sliding_window_data_cutoff = 17
    assert not np.isnan(model.predict(holes)[19]).any()
    model.sliding_window_data_cutoff = 18
    scores = model.predict(holes)
    assert np.isnan(scores[19]).all() and not np.isnan(scores[29]).any()


def test_windows_whose_learner_fails_or_leaves_nothing_are_skipped(capsys):
    X = data(rows=30)
    model = GaussianGraphicalModel(FixedPrecision(fail_on=(3,)), sliding_window_size=20).fit(X)
    scores = model.predict(X)
    assert capsys.readouterr().out == "fit 3 fails\n"
    assert np.isnan(scores[20]).all() and not np.isnan(scores[[19, 21, 29]]).any()
    empty = GaussianGraphicalModel(FixedPrecision(empty=True), sliding_window_size=20)
    empty.model_train = FixedPrecision().fit(X)
    empty.train_sample_cov_ = np.cov(X.T)
    assert np.isnan(empty.predict(X)).all()
    # windows are fitted on scaled rows only when scale is True itself
    for scale, scaled in ((True, True), (1, False)):
        model = GaussianGraphicalModel(FixedPrecision(), sliding_window_size=30, scale=scale).fit(X)
        model.base_learner = Recording()
        Recording.seen.clear()
        model.predict(X)
        np.testing.assert_allclose(Recording.seen[0], preprocessing.scale(X) if scaled else X)


class Recording(FixedPrecision):
    """Records what each of its copies is fitted on."""
    seen = []

    def fit(self, X):
        Recording.seen.append(X)
        return super().fit(X)


def test_unknown_metric_is_refused_at_the_first_scored_window():
    X = data(rows=30)
    model = GaussianGraphicalModel(FixedPrecision(), distance_metric="Cosine", sliding_window_size=20).fit(X)
    with pytest.raises(NotImplementedError, match="^This distance metric is not implemented$"):
        model.predict(X)
    model.sliding_window_data_cutoff = 25
    assert np.isnan(model.predict(X)).all()


def test_labelled_scoring():
    X = data(rows=80)
    labels = np.zeros(80, dtype=int)
    labels[[10, 40, 70]] = 1
    test = X.copy()
    test[labels == 1] += 6.0
    model = GaussianGraphicalModel(GraphQUIC(), sliding_window_size=0)
    assert model.get_best_thresholds() is None
    with pytest.raises(NotFittedError):
        model.score(test, labels)
    model.fit(X)
    with pytest.raises(Exception, match="^You need to call set_scoring to initialize anomaly scorer.$"):
        model.score(test, labels)
    assert model.set_scoring() is None
    scorer = model.anomaly_scorer
    assert isinstance(scorer, AnomalyScoreEvaluator)
    assert (scorer.scoring_method, scorer.scoring_metric, scorer.scoring_topk_param, scorer.score_validation) == \
        ("average", "anomaly_f1", 5, 0.5)
    expected = AnomalyScoreEvaluator().score(model.predict(test), labels)
    assert model.score(test, labels) == expected
    thresholds = model.get_best_thresholds()
    assert thresholds is scorer.best_thresholds and thresholds is not None
    model.set_scoring(scoring_metric="roc_auc")
    assert model.get_best_thresholds() is thresholds
    with pytest.raises(Exception, match="^Not Applicable for roc_auc.$"):
        model.score(test, labels)
    assert model.get_best_thresholds() is None


def test_the_model_under_the_generalized_adapter():
    X = data(rows=80)
    inner = GaussianGraphicalModel(sliding_window_size=0, base_learner=GraphQUIC(), scale=True)
    adapter = GeneralizedAnomalyModel(base_learner=inner, predict_function="predict", score_sign=1).fit(X)
    scores = adapter.predict(X)
    np.testing.assert_allclose(scores[:, 0], inner.predict(X)[:, 0])
    copy = clone(inner)
    assert copy.get_params()["base_learner__regularize_param"] == 0.1 and copy.base_learner is not inner.base_learner
    restored = pickle.loads(pickle.dumps(inner))
    np.testing.assert_array_equal(restored.predict(X), inner.predict(X))
