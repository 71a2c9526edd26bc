"""The generalized anomaly model: training and scoring through named methods, rows with missing
values, parameter routing, the Gaussian log-likelihood and labelled scoring."""
import functools
import inspect
import pickle

import numpy as np
import pandas as pd
import pytest
from scipy.stats import multivariate_normal
from sklearn.base import clone
from sklearn.covariance import EmpiricalCovariance, LedoitWolf
from sklearn.ensemble import IsolationForest
from sklearn.svm import OneClassSVM

from divevi_ro_zera.deps.drelm.anomaly_detection.krebrouk import AnomalyScoreEvaluator
from divevi_ro_zera.deps.drelm.anomaly_detection.leilen import GeneralizedAnomalyModel

METHODS = ["__init__", "fit", "predict", "anomaly_score", "set_params", "trisvox_liklihood", "score",
           "set_scoring", "_score", "get_best_score", "decision_function", "get_training_error"]


class Recorder:
    """A learner that records what its methods receive; its score of a row is the row's sum."""

    def __init__(self):
        self.calls = []

    def fit(self, X):
        self.calls.append(("fit", np.asarray(X).copy()))

    def train(self, data, y=None):
        self.calls.append(("train", data))

    def score_rows(self, X):
        self.calls.append(("score_rows", np.asarray(X).copy()))
        return np.asarray(X).sum(axis=1)

    def score_observations(self, observations):
        self.calls.append(("observations", observations))
        return np.arange(len(observations), dtype=float)

    def two_columns(self, X):
        return np.column_stack([np.asarray(X)[:, 0], -np.ones(len(X))])

    def with_labels(self, X, y):
        assert len(X) == len(y)
        self.calls.append(("with_labels", np.asarray(y).copy()))
        return np.asarray(y, dtype=float)

    def no_data(self, values):
        return np.zeros(len(values))

    def get_training_error(self):
        return 0.25

    def set_params(self, **params):
        self.calls.append(("set_params", params))
        return self


def decorated(fn):
    @functools.wraps(fn)
    def wrapper(self, *args):
        return fn(self, *args)
    return wrapper


class WrappedFit(Recorder):
    @decorated
    def fit(self, X, y=None):
        self.calls.append(("fit", X, y))


def test_module_and_class_statement():
    from divevi_ro_zera.deps.drelm.anomaly_detection import leilen
    assert [n for n in vars(leilen) if not n.startswith("__")] == [
        "getfullargspec", "math", "BaseEstimator", "ClassifierMixin", "IsolationForest", "_BaseComposition",
        "np", "pd", "AnomalyScoreEvaluator", "GeneralizedAnomalyModel"]
    assert [b.__name__ for b in GeneralizedAnomalyModel.__bases__] == ["_BaseComposition", "BaseEstimator",
                                                                        "ClassifierMixin"]
    assert GeneralizedAnomalyModel.__doc__ == "An example of generalized anomaly class."
    assert [n for n, v in vars(GeneralizedAnomalyModel).items() if inspect.isfunction(v)] == METHODS
    m = GeneralizedAnomalyModel()
    assert (m.fit_function, m.predict_function, m.score_sign) == ("fit", "predict", -1)
    assert m.best_score is None and m.anomaly_scorer is None and m.best_thresholds is None
    assert isinstance(m.base_learner, IsolationForest)


def test_default_learner_is_shared_until_a_model_trains_or_sets_it():
    a, b = GeneralizedAnomalyModel(), GeneralizedAnomalyModel()
    shared = a.base_learner
    assert b.base_learner is shared
    X = np.random.default_rng(0).normal(size=(60, 2))
    a.fit(X)
    # a trains a forest of its own; the shared default (and b's scores) are untouched.
    assert a.base_learner is not shared and hasattr(a.base_learner, "estimators_")
    assert not hasattr(shared, "estimators_") and b.base_learner is shared
    b.set_params(base_learner__n_estimators=7)
    assert b.base_learner.n_estimators == 7 and shared.n_estimators == 100
    # A given learner is held by reference and trained in place.
    forest = IsolationForest(random_state=0)
    assert GeneralizedAnomalyModel(forest).fit(X).base_learner is forest and hasattr(forest, "estimators_")


def test_fit_routes_x_and_y():
    X = np.arange(12.0).reshape(4, 3)
    r = Recorder()
    m = GeneralizedAnomalyModel(r)
    assert m.fit(X, y=np.ones(4)) is m
    assert r.calls[0][0] == "fit" and len(r.calls[0]) == 2  # y dropped: fit takes X only
    np.testing.assert_array_equal(m.location_, X.mean(axis=0))
    w = WrappedFit()
    GeneralizedAnomalyModel(w).fit(X, "labels")  # parameter names read through __wrapped__
    assert w.calls[0][2] == "labels"
    frame = pd.DataFrame(X, columns=list("abc"))
    assert isinstance(GeneralizedAnomalyModel(Recorder()).fit(frame).location_, pd.Series)

    bad = GeneralizedAnomalyModel(Recorder(), fit_function="train")
    with pytest.raises(Exception) as info:
        bad.fit(X)
    assert type(info.value) is Exception and str(info.value) == "Fit error: check the method name of fit"
    assert hasattr(bad, "location_")
    with pytest.raises(RuntimeError, match=r"^You must have model for training!$"):
        GeneralizedAnomalyModel(None).fit(X)
    with pytest.raises(AttributeError):
        GeneralizedAnomalyModel(Recorder(), fit_function="nope").fit(X)


ROWS = np.array([[1.0, 2.0], [np.nan, 1.0], [3.0, 4.0], [5.0, np.nan], [6.0, 7.0]])


@pytest.mark.parametrize("predict_function, sign, expected", [
    ("score_rows", -1, [-3.0, np.nan, -7.0, np.nan, -13.0]),
    ("score_rows", 1, [3.0, np.nan, 7.0, np.nan, 13.0]),
    ("score_observations", 1, [0.0, np.nan, 1.0, np.nan, 2.0]),
    ("two_columns", 1, [1.0, np.nan, 3.0, np.nan, 6.0]),          # first column only
    ("no_data", 1, [np.nan] * 5),                                 # neither X nor observations
    ("missing", 1, [np.nan] * 5),                                 # no such method
])
def test_anomaly_score_rows_and_methods(predict_function, sign, expected):
    r = Recorder()
    m = GeneralizedAnomalyModel(r, predict_function=predict_function, score_sign=sign)
    got = m.anomaly_score(ROWS)
    np.testing.assert_array_equal(got, expected)
    assert got.dtype == float and got.ndim == 1
    np.testing.assert_array_equal(m.decision_function(ROWS), got)
    np.testing.assert_array_equal(m.predict(ROWS.tolist()), np.asarray(expected)[:, None])
    if predict_function == "score_rows":  # the learner sees the complete rows, in order, at once
        np.testing.assert_array_equal(r.calls[-1][1], ROWS[[0, 2, 4]])


def test_anomaly_score_frames_and_degenerate_inputs():
    m = GeneralizedAnomalyModel(Recorder(), predict_function="score_rows", score_sign=1)
    frame = pd.DataFrame(ROWS, index=pd.date_range("2024-01-01", periods=5, freq="H"))
    np.testing.assert_array_equal(m.anomaly_score(frame), [3.0, np.nan, 7.0, np.nan, 13.0])
    r = Recorder()
    all_missing = GeneralizedAnomalyModel(r, predict_function="score_rows").anomaly_score(np.full((3, 2), np.nan))
    assert np.isnan(all_missing).all() and r.calls == []
    none = GeneralizedAnomalyModel(None)
    assert np.isnan(none.anomaly_score(ROWS)).all() and np.isnan(none.decision_function(ROWS)).all()
    with pytest.raises(RuntimeError, match=r"^You must have trained base learner for prediction!$"):
        none.predict(ROWS)
    with pytest.raises(AttributeError):
        m.anomaly_score(ROWS.tolist())  # a list has no shape; predict converts it first


def test_array_rows_reach_the_learner_as_through_a_frame():
    """The learner sees the very rows a data frame keeps, in the same memory layout (a layout
    change can move a BLAS result by a rounding)."""
    rng = np.random.default_rng(5)
    base = rng.normal(size=(40, 3))
    holed = base.copy()
    holed[[2, 9, 39], [0, 2, 1]] = np.nan
    class Keep:
        def score_rows(self, X):
            self.rows = X
            return X.sum(axis=1)

    for X in (base, np.asfortranarray(base), holed, np.asfortranarray(holed), holed.astype(np.float32),
              holed[:, ::2], holed[:, :1]):
        learner = Keep()
        got = GeneralizedAnomalyModel(learner, predict_function="score_rows", score_sign=1).anomaly_score(X)
        kept = pd.DataFrame(X).reset_index(drop=True).dropna()
        rows = learner.rows
        np.testing.assert_array_equal(rows, kept.values)
        assert rows.dtype == kept.values.dtype and not np.shares_memory(rows, X)
        assert (rows.flags["C_CONTIGUOUS"], rows.flags["F_CONTIGUOUS"]) == \
            (kept.values.flags["C_CONTIGUOUS"], kept.values.flags["F_CONTIGUOUS"])
        expected = np.full(len(X), np.nan)
        expected[kept.index] = kept.values.sum(axis=1)
        np.testing.assert_array_equal(got, expected)


def test_labels_follow_the_scored_rows():
    r = Recorder()
    m = GeneralizedAnomalyModel(r, predict_function="with_labels", score_sign=1)
    y = np.array([10, 11, 12, 13, 14])
    np.testing.assert_array_equal(m.anomaly_score(ROWS, y), [10.0, np.nan, 12.0, np.nan, 14.0])
    np.testing.assert_array_equal(m.anomaly_score(ROWS[[0, 2]], pd.Series([5, 6], index=[7, 8])), [5.0, 6.0])


def test_wrapped_scores_equal_direct_calls():
    rng = np.random.default_rng(3)
    X = rng.normal(size=(200, 3))
    test = np.vstack([rng.normal(size=(20, 3)), rng.normal(4, 1, size=(5, 3))])
    cases = [
        (IsolationForest(random_state=0), "decision_function", -1),
        (IsolationForest(random_state=0), "predict", -1),
        (OneClassSVM(gamma=0.5), "decision_function", -1),
        (EmpiricalCovariance(), "mahalanobis", 1),
    ]
    for learner, method, sign in cases:
        m = GeneralizedAnomalyModel(learner, predict_function=method, score_sign=sign).fit(X)
        np.testing.assert_allclose(m.anomaly_score(test), sign * getattr(learner, method)(test), rtol=0, atol=0)
    default = GeneralizedAnomalyModel(IsolationForest(random_state=1)).fit(X)
    assert set(np.unique(default.decision_function(test))) <= {-1.0, 1.0}
    assert (default.decision_function(test)[20:] == 1.0).all()


def test_set_params_routes_base_learner_keywords_only():
    r = Recorder()
    m = GeneralizedAnomalyModel(r, score_sign=-1)
    assert m.set_params(score_sign=1, predict_function="x") is m
    assert (m.score_sign, m.predict_function) == (-1, "predict") and r.calls[-1] == ("set_params", {})
    m.set_params(base_learner__alpha=2, outer__base_learner__beta=3)
    assert r.calls[-1] == ("set_params", {"alpha": 2, "beta": 3})
    forest = GeneralizedAnomalyModel(IsolationForest(), "fit", "decision_function", -1)
    params = forest.get_params(deep=True)
    assert params["base_learner__n_estimators"] == 100 and params["predict_function"] == "decision_function"
    copy = clone(forest)
    assert copy.base_learner is not forest.base_learner and copy.get_params()["score_sign"] == -1


def test_trisvox_liklihood_against_scipy():
    rng = np.random.default_rng(4)
    X = rng.multivariate_normal([1.0, -2.0, 0.5], [[2.0, 0.3, 0.1], [0.3, 1.0, 0.2], [0.1, 0.2, 0.5]], 300)
    m = GeneralizedAnomalyModel(EmpiricalCovariance(), predict_function="trisvox_liklihood", score_sign=1).fit(X)
    cov = m.base_learner.covariance_
    expected = multivariate_normal(mean=m.location_, cov=cov).logpdf(X[:10])
    np.testing.assert_allclose(m.trisvox_liklihood(X[:10]), expected, rtol=1e-12)
    np.testing.assert_allclose(m.anomaly_score(X[:10]), expected, rtol=1e-12)
    at_mean = m.trisvox_liklihood(m.location_[None, :])[0]
    assert at_mean == pytest.approx(-0.5 * (np.log(np.linalg.det(cov)) + 3 * np.log(2 * np.pi)))
    assert (m.trisvox_liklihood(X[:10]) < at_mean).all()

    # Many columns of small variance: the determinant underflows, its logarithm does not.
    wide = rng.normal(scale=1e-7, size=(400, 60))
    w = GeneralizedAnomalyModel(LedoitWolf(), predict_function="trisvox_liklihood", score_sign=1).fit(wide)
    assert np.linalg.det(w.base_learner.covariance_) == 0.0
    expected = multivariate_normal(mean=w.location_, cov=w.base_learner.covariance_).logpdf(wide[:5])
    np.testing.assert_allclose(w.anomaly_score(wide[:5]), expected, rtol=1e-9)


def test_trisvox_liklihood_failures():
    class CovarianceOnly:
        covariance_ = np.eye(2)

    m = GeneralizedAnomalyModel(CovarianceOnly(), predict_function="trisvox_liklihood")
    with pytest.raises(AttributeError) as info:
        m.anomaly_score(np.ones((2, 2)))
    assert str(info.value) == ("Either covariance or precision is not present in base_learner." + " " * 34
                               + "Try some other base_learner.")

    class Singular:
        covariance_ = np.array([[1.0, 1.0], [1.0, 1.0]])
        precision_ = np.eye(2)

    s = GeneralizedAnomalyModel(Singular(), predict_function="trisvox_liklihood")
    s.location_ = np.zeros(2)
    with pytest.raises(ValueError, match="math domain error"):
        s.trisvox_liklihood(np.ones((2, 2)))


def test_labelled_scoring_states():
    rng = np.random.default_rng(6)
    X = np.vstack([rng.normal(size=(60, 2)), rng.normal(5, 1, size=(6, 2))])
    y = np.r_[np.zeros(60), np.ones(6)]
    m = GeneralizedAnomalyModel(IsolationForest(random_state=0), "fit", "decision_function", -1).fit(X)
    assert m.get_best_score() is None
    with pytest.raises(Exception, match=r"^You need to call set_scoring to initialize anomaly scorer\.$"):
        m.score(X, y)
    assert m.get_best_score() is None

    assert m.set_scoring() is None
    s = m.anomaly_scorer
    assert isinstance(s, AnomalyScoreEvaluator)
    assert (s.scoring_method, s.scoring_metric, s.scoring_topk_param, s.score_validation) == ("average", "anomaly_f1", 5, 0.5)
    best = m.score(X, y)
    expected = AnomalyScoreEvaluator().score(m.predict(X), y)
    assert best == expected == m.get_best_score() and m.best_thresholds is s.best_thresholds

    for metric, message in [("roc_auc", "Not Applicable for roc_auc."), ("pr_auc", "Not Applicable for pr_auc."),
                            ("accuracy", "Unknown scoring metric.")]:
        m.set_scoring(scoring_metric=metric)
        assert m.get_best_score() == best  # kept until the next score
        with pytest.raises(Exception, match=f"^{message}$"):
            m.score(X, y)
        assert m.best_thresholds is None
        assert m.get_best_score() == (0 if metric == "accuracy" else m.anomaly_scorer.ret_score)


def test_training_error_and_pickles():
    assert GeneralizedAnomalyModel(IsolationForest()).get_training_error() is None
    assert GeneralizedAnomalyModel(Recorder(), score_sign=-1).get_training_error() == 0.25  # not signed

    X = np.random.default_rng(8).normal(size=(50, 2))
    m = GeneralizedAnomalyModel(IsolationForest(random_state=0), "fit", "decision_function", -1).fit(X)
    m.set_scoring("topk", "anomaly_acc", 2, 0.4)
    data = pickle.dumps(m)
    assert b"divevi_ro_zera.deps.drelm.anomaly_detection.leilen" in data
    assert b"divevi_ro_zera.deps.drelm.anomaly_detection.krebrouk" in data
    back = pickle.loads(data)
    np.testing.assert_array_equal(back.anomaly_score(X), m.anomaly_score(X))
    assert back.anomaly_scorer.scoring_topk_param == 2
