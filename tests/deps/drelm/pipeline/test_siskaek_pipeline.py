"""The anomaly search pipeline: settings, thresholds drawn from training scores, the
labelled table of a semi-supervised search, scoring, prediction and both searches."""
import logging
import pickle
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.base import BaseEstimator, clone
from sklearn.ensemble import IsolationForest
from sklearn.metrics import accuracy_score
from sklearn.preprocessing import StandardScaler
from sklearn.svm import OneClassSVM

from divevi_ro_zera.deps.drelm.anomaly_detection.krebrouk import AnomalyScoreEvaluator
from divevi_ro_zera.deps.drelm.anomaly_detection.leilen import GeneralizedAnomalyModel
from divevi_ro_zera.deps.drelm.anomaly_detection.svustux import unsupervised_anomaly_cross_val_score
from divevi_ro_zera.deps.drelm.pipeline import siskaek
from divevi_ro_zera.deps.drelm.pipeline.siskaek import AnomalyPipeline, custom_loss_func
from divevi_ro_zera.deps.drelm.pipeline.vorour import DrelmPipeline

ONE_TO_TEN = np.arange(1.0, 11.0)
TRAIN_FIRST = "Train the model first by calling execute/fit method."


class Scores(BaseEstimator):
    """Hands out the scores it was given (the very array), counting its fits."""

    def __init__(self, scores=None):
        self.scores = scores

    def fit(self, X, y=None):
        self.fits_ = getattr(self, "fits_", 0) + 1
        return self

    def predict(self, X):
        return self.scores


def with_scores(scores, **settings):
    pipeline = AnomalyPipeline(**settings)
    pipeline.best_estimator = Scores(np.asarray(scores, dtype=float) if type(scores) is list else scores)
    return pipeline


def generate(pipeline):
    pipeline._generate_anomaly_threshold_for_unsupervised_modeling(np.zeros((3, 1)))
    return pipeline.get_best_thresholds()


def detector(learner):
    return GeneralizedAnomalyModel(learner, predict_function="decision_function", score_sign=-1)


# ------------------------------------------------------------- settings
def test_constructor_settings():
    bare = AnomalyPipeline()
    assert (bare.anomaly_threshold_method, bare.std_threshold, bare.contamination, bare.qfunction_threshold,
            bare.medianabsolutedev_threshold, bare.adaptivecontamination_threshold) == (
        "default", 2.0, 0.05, 0.95, 2.5, 0.05)
    assert bare.cv is None and bare.get_best_thresholds() is None
    assert bare._AnomalyPipeline__anomaly_scorer_obj is None
    assert bare.scoring is None and bare.best_estimator is None and bare.best_score is None
    assert bare.label_column is None and not hasattr(bare, "execution_model")
    positional = AnomalyPipeline("std", 3.0)
    assert positional.anomaly_threshold_method == "std" and positional.std_threshold == 3.0
    # Names and settings are stored unchecked.
    assert AnomalyPipeline("contamination", contamination=0.9).contamination == 0.9
    assert AnomalyPipeline("robustqfunction").anomaly_threshold_method == "robustqfunction"
    copy = clone(AnomalyPipeline("qfunction", qfunction_threshold=0.2))
    assert copy.get_params()["qfunction_threshold"] == 0.2 and copy.cv is None
    assert isinstance(AnomalyPipeline(), DrelmPipeline)


def test_text_forms():
    bare = AnomalyPipeline()
    text = str(bare)
    assert text.startswith("AnomalyPipeline(Pipeline Id=" + str(bare.pipeline_id) + ", Stages=None, Id Column=None")
    assert ", Cross Validation=None, Scoring=None" in text
    assert text.endswith(", Best Estimator=None, Best Score=None, Best Thresholds=None)")
    bare.set_best_thresholds(np.array([1.5, 2.0]))
    assert str(bare).endswith("Best Thresholds=[1.5 2. ])")

    class Mine(AnomalyPipeline):
        pass

    assert str(Mine()).startswith("Mine(Pipeline Id=")
    assert repr(bare) == ("<class 'divevi_ro_zera.deps.drelm.pipeline.siskaek.AnomalyPipeline'>("
                          + repr(bare.__dict__) + ")")
    keys = list(bare.__dict__)
    assert keys.index("cv") < keys.index("_AnomalyPipeline__best_thresholds") < keys.index("contamination")


# ----------------------------------------------------------- thresholds
@pytest.mark.parametrize("value", [None, np.array([1.0]), np.array([1, 2]), np.array([True]), np.array([np.nan])])
def test_set_best_thresholds_accepts(value):
    pipeline = AnomalyPipeline()
    pipeline.set_best_thresholds(value)
    assert pipeline.get_best_thresholds() is value


@pytest.mark.parametrize("value", [[1.0], np.array([]), np.array([[1.0]]), np.array(["a"]), np.array([1j]),
                                   np.array(2.0), 3.0])
def test_set_best_thresholds_refuses(value):
    pipeline = AnomalyPipeline()
    kept = np.array([7.0])
    pipeline.set_best_thresholds(kept)
    with pytest.raises(TypeError):
        pipeline.set_best_thresholds(value)
    assert pipeline.get_best_thresholds() is kept


@pytest.mark.parametrize("method, scores, settings, expected", [
    ("contamination", np.arange(1.0, 101.0), {}, [95.05]),
    ("contamination", np.arange(1.0, 101.0).reshape(2, 50).T, {}, [95.05]),
    ("contamination", np.arange(1.0, 101.0), {"contamination": 0.5}, [50.5]),
    ("default", ONE_TO_TEN, {}, [11.2445626]),
    ("std", ONE_TO_TEN, {"std_threshold": 1.0}, [5.5 + 2.8722813]),
    ("default", np.c_[ONE_TO_TEN, 2 * ONE_TO_TEN], {}, [11.2445626, 22.4891252]),
    ("default", np.r_[ONE_TO_TEN, np.nan], {}, [11.2445626]),
    ("qfunction", ONE_TO_TEN, {}, [0.7755176]),
    ("qfunction", ONE_TO_TEN, {"qfunction_threshold": 0.05}, [10.2244824]),
    ("qfunction", ONE_TO_TEN, {"qfunction_threshold": 0.5}, [5.5]),
    ("medianabsolutedev", [1, 2, 3, 4, 100, 6, 7], {}, [18.8257969]),
    ("medianabsolutedev", np.c_[ONE_TO_TEN, ONE_TO_TEN, ONE_TO_TEN], {}, [5.5 + 2.5 * 18.75 / 0.6745]),
    ("medianabsolutedev", ONE_TO_TEN, {"medianabsolutedev_threshold": -1}, [-1]),
    ("adaptivecontamination", np.r_[np.ones(39), 100.0], {}, [1.0]),
    ("otsu", np.r_[np.zeros(100), np.full(100, 10.0)], {}, [0.01953125]),
])
def test_unsupervised_thresholds(method, scores, settings, expected):
    pipeline = with_scores(scores, anomaly_threshold_method=method, **settings)
    thresholds = generate(pipeline)
    assert isinstance(thresholds, np.ndarray) and thresholds.ndim == 1
    np.testing.assert_allclose(thresholds, expected, rtol=1e-7)
    assert pipeline.best_estimator.fits_ == 1


def test_unsupervised_threshold_statistics_and_missing_scores():
    pipeline = with_scores([1, 2, 3, 4, 100, 6, 7], anomaly_threshold_method="medianabsolutedev")
    generate(pipeline)
    assert pipeline.train_median == [4.0] and pipeline.train_mad == [4.0]
    pipeline = with_scores(ONE_TO_TEN, anomaly_threshold_method="qfunction")
    generate(pipeline)
    assert pipeline.train_mean == [5.5] and pipeline.train_std == pytest.approx([2.8722813])
    pipeline.anomaly_threshold_method = "medianabsolutedev"   # read at every run; earlier statistics stay
    generate(pipeline)
    assert pipeline.train_mean == [5.5] and pipeline.train_median == [5.5]
    for method in ("medianabsolutedev", "contamination"):
        assert np.isnan(generate(with_scores(np.r_[ONE_TO_TEN, np.nan], anomaly_threshold_method=method))).all()
    labels = np.r_[np.zeros(5), np.ones(3)].reshape(-1, 1)   # a column of labels passes the label test
    assert generate(with_scores(labels)).shape == (1,)


def test_adaptive_contamination_count(monkeypatch):
    calls = []
    for rows, expected in ((1000, 50), (10, 0)):
        pipeline = with_scores(np.arange(float(rows)), anomaly_threshold_method="adaptivecontamination")
        monkeypatch.setattr(pipeline, "_get_anomaly_threshold_based_on_grubbs",
                            lambda **kw: calls.append(kw) or 3)
        thresholds = generate(pipeline)
        assert calls[-1]["alpha"] == 0.05 and calls[-1]["max_outliers"] == expected
        assert thresholds.dtype == np.float64


@pytest.mark.parametrize("method, settings, scores, message, fitted", [
    ("robustqfunction", {}, ONE_TO_TEN, "Wrong anomaly_threshold_method option", False),
    ("STD", {}, ONE_TO_TEN, "Wrong anomaly_threshold_method option", False),
    ("contamination", {"contamination": 0}, ONE_TO_TEN, "between 0. to 0.5, excluding 0", False),
    ("contamination", {"contamination": -0.1}, ONE_TO_TEN, "between 0. to 0.5, excluding 0", False),
    ("contamination", {"contamination": 0.51}, ONE_TO_TEN, "between 0. to 0.5, excluding 0", False),
    ("adaptivecontamination", {"adaptivecontamination_threshold": 0.9}, ONE_TO_TEN, "between 0. to 0.5", False),
    ("default", {"std_threshold": 0}, ONE_TO_TEN, "std_threshold", False),
    ("std", {"std_threshold": -1.0}, ONE_TO_TEN, "std_threshold", False),
    ("default", {}, np.r_[np.zeros(5), np.ones(5)], "Seems like anomaly score is label not a real value", True),
    ("default", {}, np.arange(5.0), "Cannot Generate Statistics for single record, requiered atleast 6", True),
    ("medianabsolutedev", {}, np.arange(5.0).reshape(-1, 1), "requiered atleast 6 records", True),
    ("qfunction", {"qfunction_threshold": 0}, ONE_TO_TEN, "qfunction_threshold", True),
])
def test_unsupervised_threshold_errors(method, settings, scores, message, fitted):
    pipeline = with_scores(scores, anomaly_threshold_method=method, **settings)
    earlier = np.array([42.0])
    pipeline.set_best_thresholds(earlier)
    with pytest.raises(Exception, match=message):
        generate(pipeline)
    assert pipeline.get_best_thresholds() is earlier
    assert getattr(pipeline.best_estimator, "fits_", 0) == int(fitted)
    if method == "qfunction":
        assert pipeline.train_mean == [5.5]


def test_statistics_need_an_estimator():
    with pytest.raises(Exception, match="best_estimator not found. Please execute the pipeline."):
        generate(AnomalyPipeline())
    assert generate(with_scores(np.arange(6.0), contamination=0.9)).shape == (1,)  # unused setting, unchecked


# ------------------------------------------------ semi-supervised data
@pytest.mark.parametrize("labels, message", [
    ([0, 0, 0], "validy must have some samples from positive and negative classes"),
    ([0, 1, 2], "validy must have some samples from positive and negative classes"),
    (None, "validy must have some samples from positive and negative classes"),
    ([0, 2, 2], "validy must have 0 and 1 class labels"),
    ([-1, 1], "validy must have 0 and 1 class labels"),
    ([0.0, 1.0, 1.0], None),
    ([False, True], None),
])
def test_validation_labels(labels, message):
    if message is None:
        AnomalyPipeline()._check_validation_label(np.array(labels))
    else:
        with pytest.raises(Exception, match=message):
            AnomalyPipeline()._check_validation_label(labels)


def test_anomaly_database_and_split():
    assert AnomalyPipeline._get_anomaly_db_label(3, 2) == [-1, -1, -1, 1, 1]
    pipeline = AnomalyPipeline()
    pipeline._set_train_validation_cv(AnomalyPipeline._get_anomaly_db_label(3, 2))
    (train, test), = pipeline.cv
    assert train.tolist() == [0, 1, 2] and test.tolist() == [3, 4]

    X_train = pd.DataFrame({"a": [1.0, 2.0, 3.0], "target": [9, 9, 9]})
    X_test = pd.DataFrame({"a": [4.0, 5.0], "target": [9, 9]})
    db = pipeline._get_anomaly_db(X_train, X_test, pd.Series([0, 1], index=[7, 8]), None)
    assert list(db.columns) == ["a", "target", "drelm_anomaly_label"]
    assert db["drelm_anomaly_label"].tolist() == [0.0, 0.0, 0.0, 0.0, 1.0]
    assert db.index.tolist() == [0, 1, 2, 0, 1] and pipeline.label_column == "drelm_anomaly_label"

    pipeline = AnomalyPipeline()
    db = pipeline._get_anomaly_db(X_train, X_test, np.array([1, 0]), "target")
    assert list(db.columns) == ["a", "target"] and db["target"].tolist() == [0, 0, 0, 1, 0]
    assert pipeline.label_column is None and X_train["target"].tolist() == [9, 9, 9]
    db = pipeline._get_anomaly_db(X_train.drop(columns="target"), X_test.drop(columns="target"), [0, 1], "target")
    assert db.columns[-1] == "drelm_anomaly_label" and pipeline.label_column == "drelm_anomaly_label"

    with pytest.raises(ValueError, match="The number of classes has to be greater than one; got 1 class"):
        pipeline._get_anomaly_db(X_train, X_test, [1, 1], None)
    with pytest.raises(ValueError):
        pipeline._get_anomaly_db(X_train, X_test, [0, 1, 1], None)


# ------------------------------------------------------------- scoring
def test_set_scoring_states():
    pipeline = AnomalyPipeline()
    pipeline.set_scoring()
    evaluator = pipeline._AnomalyPipeline__anomaly_scorer_obj
    assert (evaluator.scoring_method, evaluator.scoring_metric, evaluator.scoring_topk_param,
            evaluator.score_validation) == ("average", "anomaly_f1", 5, 0.5)
    assert pipeline.scoring._score_func is custom_loss_func and pipeline.scoring._sign == 1
    pipeline.set_scoring("f1")
    assert pipeline._AnomalyPipeline__anomaly_scorer_obj is None and pipeline.scoring == "f1"
    for empty in ("", []):
        pipeline.set_scoring(empty)
        assert pipeline._AnomalyPipeline__anomaly_scorer_obj is not None
    pipeline.set_scoring(None, scoring_metric="roc_auc", scoring_topk_param=2)
    assert pipeline._AnomalyPipeline__anomaly_scorer_obj.scoring_metric == "roc_auc"

    rng = np.random.default_rng(1)
    labels = (rng.random(50) < 0.2).astype(int)
    scores = rng.random(50) + labels
    expected = AnomalyScoreEvaluator().score(scores, labels)
    assert custom_loss_func(labels, scores) == expected == custom_loss_func(labels, scores)
    assert pipeline._AnomalyPipeline__anomaly_scorer_obj.best_thresholds is None


def test_score_paths():
    rows = np.zeros((6, 1))
    scores = np.array([0.1, 0.2, 0.9, 0.3, 0.8, 0.2])
    labels = np.array([0, 0, 1, 0, 1, 0])
    pipeline = with_scores(scores)
    pipeline.set_scoring()
    assert pipeline.score(rows, labels) == AnomalyScoreEvaluator().score(scores, labels) == 1.0
    assert pipeline._AnomalyPipeline__anomaly_scorer_obj.best_thresholds.tolist() == [0.8]
    assert pipeline.get_best_thresholds() is None

    unsupervised = with_scores(scores)
    unsupervised.execution_model = "un-supervised"
    unsupervised.set_best_thresholds(np.array([0.5]))
    for scoring in (None, "em_score", lambda est, X, y: 1.0):
        unsupervised.scoring = scoring
        message = "Either best_estimator" if scoring is None else "scoring should be string : https://"
        with pytest.raises(Exception, match=message):
            unsupervised.score(rows, labels)
    unsupervised.set_scoring("accuracy")
    truth = np.array([1, 1, -1, 1, 1, 1])
    assert unsupervised.score(rows, truth) == accuracy_score(truth, [1, 1, -1, 1, -1, 1])
    unsupervised.set_scoring("neg_mean_absolute_error")    # the metric itself: no sign
    assert unsupervised.score(rows, truth) == pytest.approx(2 / 6)
    unsupervised.best_estimator = None
    with pytest.raises(Exception, match="Either best_estimator is not set or scoring is not set"):
        unsupervised.score(rows, truth)

    named = with_scores(scores)
    named.execution_model = "semi-supervised"
    named.set_scoring(lambda est, X, y: 0.25)
    assert named.score(rows, labels) == 0.25
    # Before any execute: the search engine's answer, not a missing attribute.
    with pytest.raises(Exception, match="Train the model first by calling execute/fit method"):
        AnomalyPipeline().score(rows, labels)


# ---------------------------------------------------------- prediction
@pytest.mark.parametrize("scores, thresholds, expected", [
    (np.array([0.5, 1.0, 1.5]), [1.0], [[1], [1], [-1]]),
    (np.array([[0.5, 3.0], [2.0, 1.0]]), [1.0, 2.0], [[1, -1], [-1, 1]]),
    (np.array([[0.5, 3.0], [2.0, 1.0]]), [1.0], [[1, -1], [-1, 1]]),
    (pd.DataFrame({"a": [0.5, 2.0], "b": [3.0, 1.0]}), [1.0, 2.0], [[1, -1], [-1, 1]]),
    (pd.Series([0.5, 2.0]), [1.0], [1, -1]),
])
def test_predict_labels(scores, thresholds, expected):
    pipeline = with_scores(scores)
    pipeline.set_best_thresholds(np.array(thresholds))
    labels = pipeline.predict(np.zeros((len(scores), 1)), prediction_type="batch")
    assert labels.dtype == np.int64 and labels.tolist() == expected
    assert pipeline.predict_proba(np.zeros(1)) is scores


def test_predict_edge_cases():
    stored = np.array([0.5, np.nan, 3.0])
    pipeline = with_scores(stored)
    pipeline.set_best_thresholds(np.array([1.0]))
    labels = pipeline.predict(None)
    assert labels.dtype == np.float64 and labels[0, 0] == 1.0 and np.isnan(labels[1, 0]) and labels[2, 0] == -1.0
    assert stored.tolist()[0] == 0.5 and stored[2] == 3.0        # the estimator's own scores stay as they were
    pipeline.set_best_thresholds(None)
    with pytest.raises(Exception, match="No thresholds set."):
        pipeline.predict(None)
    pipeline.set_best_thresholds(np.array([1.0, 2.0]))
    with pytest.raises(ValueError):
        pipeline.predict(None)                                 # two thresholds, three one-column scores
    for method in (AnomalyPipeline().predict, AnomalyPipeline().predict_proba):
        with pytest.raises(Exception, match=TRAIN_FIRST):
            method(None)


def test_predict_logs_a_failed_conversion(caplog):
    class Labels(list):
        def copy(self):
            return Labels(self)

        def __setitem__(self, key, value):
            pass

        def astype(self, dtype):
            raise TypeError("not a number")

    pipeline = with_scores(Labels([1.0, 2.0]))
    pipeline.set_best_thresholds(np.array([1.5]))
    with caplog.at_level(logging.ERROR, logger=siskaek.LOGGER.name), pytest.raises(TypeError):
        pipeline.predict(None)
    assert caplog.records and caplog.records[0].exc_info is not None


# ------------------------------------------------------------- searches
@pytest.fixture
def fake_search(monkeypatch):
    """The search engine's execute replaced: records its keywords and returns a stub estimator."""
    calls = []

    def execute(self, **kwargs):
        calls.append(kwargs)
        return self.best_estimator_to_find, 0.75

    monkeypatch.setattr(DrelmPipeline, "execute", execute)
    return calls


def semi(pipeline, train_rows=6, valid_rows=4, **kwargs):
    X_train = pd.DataFrame({"a": np.arange(float(train_rows))})
    X_valid = pd.DataFrame({"a": np.arange(float(valid_rows))})
    y_valid = np.r_[np.zeros(valid_rows - 1), 1.0]
    return pipeline.execute(X_train, X_valid, y_valid, **kwargs)


def test_semi_supervised_steps(fake_search, caplog):
    pipeline = AnomalyPipeline()
    pipeline.best_estimator_to_find = Scores(np.array([0.1, 0.2, 0.3, 0.9]))
    with pytest.warns(UserWarning, match="random_state argument not set, setting it to 42."):
        assert semi(pipeline, total_execution_time=99) is pipeline
    call = fake_search[-1]
    assert call["random_state"] == 42 and "total_execution_time" not in call and "y" not in call
    assert call["X"]["drelm_anomaly_label"].tolist() == [0.0] * 6 + [0.0, 0.0, 0.0, 1.0]
    assert pipeline.execution_model == "semi-supervised" and pipeline.best_score == 0.75
    assert pipeline.best_estimator.fits_ == 1 and pipeline.get_best_thresholds().tolist() == [0.9]
    assert pipeline.cv[0][1].tolist() == [6, 7, 8, 9]

    # A second run on other tables gets a split of its own; a split of the caller's is kept.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        semi(pipeline, train_rows=3, random_state=0)
    assert fake_search[-1]["random_state"] == 0 and pipeline.cv[0][1].tolist() == [3, 4, 5, 6]
    mine = [(np.arange(2), np.arange(2, 7))]
    pipeline.set_cross_validation(mine)
    semi(pipeline, train_rows=3, random_state=0)
    assert pipeline.cv is mine

    named = AnomalyPipeline()
    named.set_scoring("roc_auc")
    named.best_estimator_to_find = Scores(np.array([0.1, 0.2, 0.3, 0.9]))
    with caplog.at_level(logging.WARNING, logger=siskaek.LOGGER.name):
        semi(named, random_state=1)
    assert "Please set threshold using set_best_thresholds() before calling predict()." in caplog.text
    assert named.get_best_thresholds() is None and named.best_estimator.fits_ == 1

    nothing = AnomalyPipeline()
    nothing.set_best_thresholds(np.array([1.0]))
    nothing.best_estimator_to_find = None
    semi(nothing, random_state=1)
    assert nothing.best_estimator is None and nothing.get_best_thresholds() is None

    auc = AnomalyPipeline()
    auc.set_scoring(None, scoring_metric="roc_auc")
    auc.best_estimator_to_find = Scores(np.array([0.1, 0.2, 0.3, 0.9]))
    with pytest.raises(Exception, match="Not Applicable for roc_auc."):
        semi(auc, random_state=1)
    assert auc.best_score == 0.75 and auc.get_best_thresholds() is None


def test_semi_supervised_refusals(fake_search):
    pipeline = AnomalyPipeline()
    pipeline.set_best_thresholds(np.array([1.0]))
    X = pd.DataFrame({"a": [1.0, 2.0]})
    with pytest.raises(Exception, match="validy must have some samples"):
        pipeline.execute(X, X, None, random_state=1)
    assert pipeline.execution_model == "semi-supervised" and pipeline.get_best_thresholds() is None
    with pytest.raises(ValueError, match="validX is None"):
        pipeline.execute(X, None, [0, 1], random_state=1)
    assert pipeline.cv is None and pipeline.scoring is None and not fake_search


def test_unsupervised_refuses_other_search_types(fake_search):
    pipeline = AnomalyPipeline()
    with pytest.warns(UserWarning), pytest.raises(
            Exception, match="^training of unsupervised model is not supported for single_node_complete_search$"):
        pipeline.execute(np.zeros((10, 2)), None, None)
    assert pipeline.execution_model == "un-supervised" and pipeline.scoring is None and not fake_search


def test_unsupervised_steps(fake_search):
    pipeline = AnomalyPipeline("contamination")
    pipeline.best_estimator_to_find = Scores(np.arange(1.0, 101.0))
    pipeline.set_best_thresholds(np.array([5.0]))
    assert pipeline.execute(np.zeros((100, 2)), None, None, exectype="spark_node_complete_search",
                            random_state=3, total_execution_time=20) is pipeline
    call = fake_search[-1]
    assert call["total_execution_time"] == 20 and call["random_state"] == 3 and call["param_grid"] is None
    assert pipeline.scoring == "em_score" and pipeline._AnomalyPipeline__anomaly_scorer_obj is None
    assert pipeline._cross_val_score is unsupervised_anomaly_cross_val_score
    assert pipeline.get_best_thresholds().tolist() == [95.05] and pipeline.cv is None


def test_semi_supervised_search_end_to_end():
    """Gaussian training rows; validation rows with 5 % shifted anomalies; isolation forest
    and one-class SVM scoring rows through the generalized anomaly model."""
    rng = np.random.default_rng(0)
    train = pd.DataFrame(rng.normal(size=(300, 3)), columns=list("abc"))
    valid = rng.normal(size=(200, 3))
    labels = np.zeros(200, dtype=int)
    anomalies = rng.choice(200, 10, replace=False)
    valid[anomalies] += 4.0
    labels[anomalies] = 1
    valid = pd.DataFrame(valid, columns=list("abc"))
    pipeline = AnomalyPipeline()
    pipeline.set_stages([[StandardScaler()], [("iforest", detector(IsolationForest(random_state=0))),
                                              ("ocsvm", detector(OneClassSVM()))]])
    pipeline.execute(train, valid, labels, n_jobs=2, random_state=0)
    assert len(pipeline.best_scores) == 2 and pipeline.best_score == max(pipeline.best_scores) > 0.9
    scores = pipeline.predict_proba(valid).ravel()
    evaluator = AnomalyScoreEvaluator()
    assert evaluator.score(scores, labels) == pipeline.score(valid, labels)
    assert pipeline.get_best_thresholds().tolist() == evaluator.get_best_thresholds().tolist()
    predicted = pipeline.predict(valid)
    assert predicted.shape == (200, 1) and set(np.unique(predicted)) == {-1, 1}
    # The threshold is the score of the least anomalous caught row, which is labelled normal.
    flagged = predicted[:, 0] == -1
    assert (flagged == (scores > pipeline.get_best_thresholds()[0])).all()
    assert flagged[anomalies].sum() >= 8 and flagged.sum() <= 12
    restored = pickle.loads(pickle.dumps(pipeline))
    assert restored.predict(valid).tolist() == predicted.tolist()


def test_unsupervised_search_on_spark(spark):
    rng = np.random.default_rng(3)
    train = np.r_[rng.normal(size=(190, 2)), rng.normal(6, 1, size=(10, 2))]
    pipeline = AnomalyPipeline("contamination")
    pipeline.set_stages([[("iforest", detector(IsolationForest(n_estimators=30, random_state=0))),
                          ("ocsvm", detector(OneClassSVM()))]])
    pipeline.execute(train, None, None, exectype="spark_node_random_search", random_state=0)
    assert spark.SparkContext.active.jobs and len(pipeline.best_scores) == 2
    assert pipeline.scoring == "em_score" and np.isfinite(pipeline.best_score)
    scores = pipeline.predict_proba(train).ravel()
    assert pipeline.get_best_thresholds().tolist() == [np.percentile(scores, 95)]
    labels = pipeline.predict(train)[:, 0]
    assert (labels == -1).sum() == 10 and (labels[190:] == -1).sum() >= 8
    pipeline.set_scoring("accuracy")
    truth = np.r_[np.ones(190), -np.ones(10)]
    assert pipeline.score(train, truth) == accuracy_score(truth, labels)
