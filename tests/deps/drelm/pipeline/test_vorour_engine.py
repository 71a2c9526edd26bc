"""The search engine object: its state before any search, its settings, the
special data transforms, the use of a selected pipeline and its reports."""
import logging
import multiprocessing
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.base import BaseEstimator, clone
from sklearn.decomposition import PCA
from sklearn.linear_model import LinearRegression, LogisticRegression, Ridge
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import MinMaxScaler, StandardScaler
from sklearn.svm import SVC

from divevi_ro_zera.deps.drelm.pipeline import vorour
from divevi_ro_zera.deps.drelm.pipeline.graph import DrelmGraph
from divevi_ro_zera.deps.drelm.pipeline.taestek import DrelmParamGrid
from divevi_ro_zera.deps.drelm.pipeline.vorour import DrelmPipeline
from divevi_ro_zera.deps.drelm.utils import krulis

LOGGER = "divevi_ro_zera.deps.drelm.pipeline.vorour"
ATTRIBUTES = [
    "number_of_combinations", "pipeline_id", "cv", "groups", "best_score", "best_estimator", "scoring",
    "best_estimators", "best_scores", "best_scores_std", "best_fit_time", "best_score_time",
    "execution_time_for_best_estimators", "activations", "time_column", "id_column", "label_column",
    "label_prefix", "param_grid", "_cross_val_score", "_pipeline_type", "_pipeline_init_param", "graphtype",
    "_drelmgraph", "_evn_config", "single_node_n_jobs", "_execution_states", "_current_execution_state"]


def test_a_new_engine(monkeypatch):
    monkeypatch.setattr(krulis, "create_pipeline_id", lambda: "pid-7")
    engine = DrelmPipeline()
    assert list(vars(engine)) == ATTRIBUTES
    assert engine.get_params() == {"graphtype": krulis.GraphType.Default.value}
    assert engine.pipeline_id == "pid-7" and engine.cv == 3 and engine.number_of_combinations == 0
    assert engine._pipeline_type is Pipeline and engine._pipeline_init_param == {} and engine._evn_config == {}
    assert isinstance(engine.param_grid, DrelmParamGrid) and engine.param_grid.get_param_grid() == {}
    assert isinstance(engine.drelmgraph, DrelmGraph) and engine.drelmgraph is engine._drelmgraph
    for getter in (engine.get_best_estimator, engine.get_best_score, engine.get_best_pipelines):
        assert getter() is None
    assert engine.get_best_estimators_and_scores() == (None, None)
    assert engine.stages is None and engine._is_execution_finished == "not started"
    for name in ("scoring", "best_estimator", "best_score", "label_column", "groups", "_cross_val_score"):
        assert getattr(engine, name) is None
    with pytest.raises(AttributeError):
        engine.paths
    other = DrelmPipeline(graphtype=krulis.GraphType.Functional.value)
    for name in ("_pipeline_init_param", "_evn_config", "param_grid", "_drelmgraph"):
        assert getattr(engine, name) is not getattr(other, name)
    assert other.drelmgraph.graphtype == 2 and clone(other).graphtype == 2


def test_defaults_computed_once_when_the_module_loads():
    execute, execute_async = (vorour.DrelmPipeline.execute.__defaults__,
                              vorour.DrelmPipeline.execute_async.__defaults__)
    assert execute[2] == execute_async[2] == multiprocessing.cpu_count()
    assert isinstance(execute[5], DrelmParamGrid) and isinstance(execute_async[5], DrelmParamGrid)
    assert execute[5] is not execute_async[5]


def test_setters_store_their_argument_unchanged():
    engine, marker = DrelmPipeline(), object()
    for setter, attribute in [("set_cross_validation", "cv"), ("set_cross_val_score", "_cross_val_score"),
                              ("set_pipeline_type_for_path", "_pipeline_type"),
                              ("set_pipeline_init_param_for_path", "_pipeline_init_param"),
                              ("set_groups", "groups"), ("set_scoring", "scoring"),
                              ("set_param_grid", "param_grid"), ("set_environment_config", "_evn_config")]:
        assert getattr(engine, setter)(marker) is None
        assert getattr(engine, attribute) is marker
    engine.best_score = 0.5
    engine.set_best_estimator(marker)
    assert engine.get_best_estimator() is marker and engine.best_score is None
    engine.add_input_meta_data(time_column="t", id_column="id")
    engine.add_input_meta_data(label_column="y")
    assert (engine.time_column, engine.id_column, engine.label_column, engine.label_prefix) == (None, None, "y", None)


def test_set_stages_replaces_the_stages_of_the_same_graph():
    engine = DrelmPipeline()
    graph = engine.drelmgraph
    assert engine.set_stages([[PCA()], [LogisticRegression(), SVC()]]) is None
    engine.set_stages([[Ridge()]])
    assert engine.drelmgraph is graph
    assert [[name for name, _ in path] for path in engine.paths] == [["ridge"]]
    assert engine.stages is graph.stages and engine.paths is graph.paths


def test_get_best_model_warns_on_every_call(caplog):
    engine = DrelmPipeline()
    engine.set_best_estimator("e")
    with caplog.at_level(logging.WARNING, logger=LOGGER):
        assert engine.get_best_model() == engine.get_best_model() == "e"
    assert [r.message for r in caplog.records] == ["Deprecated: Instead of this use get_best_estimator method."] * 2


def test_text_form(monkeypatch):
    monkeypatch.setattr(krulis, "create_pipeline_id", lambda: "abc")
    engine = DrelmPipeline()
    expected = ("DrelmPipeline(Pipeline Id=abc, Stages=None, Id Column=None, Time Column=None, Label Column=None, "
                "Label Prefix=None, Cross Validation=3, Scoring=None, Best Estimator=None, Best Score=None)")
    assert str(engine) == repr(engine) == expected

    class Sub(DrelmPipeline):
        pass

    assert str(Sub()).startswith("Sub(Pipeline Id=abc, ")


# -------------------------------------------------------- special transforms
FRAME = pd.DataFrame({"t": [1, 2, 3], "id": [7, 7, 8], "a": [0.1, 0.2, 0.3], "target": [0, 1, 0],
                      "b": [1.0, 2.0, 3.0]})


@pytest.mark.parametrize("meta, y, columns, y_out", [
    ({}, None, ["t", "id", "a", "target", "b"], None),
    ({"time_column": "t", "id_column": "id"}, None, ["a", "target", "b"], None),
    ({"time_column": "missing"}, None, ["t", "id", "a", "target", "b"], None),
    ({"label_column": "target"}, None, ["t", "id", "a", "b"], [0, 1, 0]),
    ({"label_column": "target"}, [5, 5, 5], ["t", "id", "a", "b"], [5, 5, 5]),
])
def test_special_transforms(meta, y, columns, y_out):
    engine = DrelmPipeline()
    engine.add_input_meta_data(**meta)
    X, y = engine._specialdatatransforms(FRAME, y)
    assert list(X.columns) == columns and list(FRAME.columns) == ["t", "id", "a", "target", "b"]
    assert (y is None) if y_out is None else list(y) == y_out


def test_label_prefix():
    frame = pd.DataFrame({"a": [1.0, 2.0], "b": [3.0, 4.0], "lbl_0": [0, 1], "lbl_1": [1, 0]})
    engine = DrelmPipeline()
    engine.add_input_meta_data(label_prefix="lbl_")
    X, y = engine._specialdatatransforms(frame, None)
    np.testing.assert_array_equal(X, [[1, 3], [2, 4]])
    np.testing.assert_array_equal(y, [[0, 1], [1, 0]])
    message = "Multiple labels: labels can be indicated by one of                 label column or label prefix"
    for meta, y in [({"label_prefix": "lbl_"}, [1, 2]), ({"label_prefix": "lbl_", "label_column": "a"}, None)]:
        engine.add_input_meta_data(**meta)
        with pytest.raises(BaseException) as info:
            engine._specialdatatransforms(frame, y)
        assert type(info.value) is BaseException and info.value.args == (message,)
    engine.add_input_meta_data(time_column="t")
    with pytest.raises(AttributeError):
        engine._specialdatatransforms(np.zeros((2, 2)), None)


# --------------------------------------------------- the selected pipeline
class Recorder(BaseEstimator):
    def fit(self, X, y=None, **kw):
        self.fit_args_ = (X, y, kw)
        return "fitted"

    def predict(self, X, **kw):
        self.predict_kw_ = kw
        return np.zeros(len(X))

    def predict_proba(self, X, **kw):
        self.proba_kw_ = kw
        return np.ones((len(X), 2))

    def score(self, X, y=None):
        return 0.25


def test_using_the_selected_pipeline():
    engine = DrelmPipeline()
    for call in (engine.predict, engine.predict_proba):
        with pytest.raises(Exception, match="^Train the model first by calling execute/fit method$"):
            call(FRAME)
    with pytest.raises(Exception, match="^Train the model first by calling execute/fit method$"):
        engine.score(FRAME)
    with pytest.raises(Exception, match="^fit should be a called only if best_estimator is initialized or generated"):
        engine.fit(FRAME)
    model = Recorder()
    engine.set_best_estimator(model)
    engine.add_input_meta_data(label_column="target", time_column="t")
    assert engine.fit(FRAME, extra=1) == "fitted"
    X, y, kw = model.fit_args_
    assert list(X.columns) == ["id", "a", "b"] and list(y) == [0, 1, 0] and kw == {}
    engine.predict(FRAME, horizon=3)
    engine.predict_proba(FRAME, horizon=3)
    assert model.predict_kw_ == {"horizon": 3} and model.proba_kw_ == {}


@pytest.mark.parametrize("scoring, expected", [
    (None, 0.25), ("", 0.25), ("neg_mean_absolute_error", -0.0), (lambda est, X, y: len(X) + 0.5, 3.5)])
def test_score_chooses_the_scorer(scoring, expected):
    engine = DrelmPipeline()
    engine.add_input_meta_data(label_column="target")
    engine.set_best_estimator(Pipeline([("model", LinearRegression())]))
    engine.best_estimator.fit(FRAME[["a", "b"]], FRAME["target"] * 0 + FRAME["a"])
    engine.set_scoring(scoring)
    frame = FRAME[["a", "b"]].assign(target=FRAME["a"])
    if scoring is None or scoring == "":
        engine.set_best_estimator(Recorder())
    assert engine.score(frame) == pytest.approx(expected)


def test_unknown_scorer_name():
    engine = DrelmPipeline()
    engine.set_best_estimator(Recorder())
    engine.set_scoring("no_such_scorer")
    with pytest.raises(Exception, match="^Scoring option is not supported$"):
        engine.score(FRAME, [1, 2, 3])


def test_set_best_model(caplog):
    engine = DrelmPipeline()
    engine.best_score = 1.0
    pipeline = Pipeline([("r", Ridge())])
    with caplog.at_level(logging.WARNING, logger=LOGGER):
        assert engine.set_best_model(pipeline) is None
        with pytest.raises(BaseException) as info:
            engine.set_best_model(Ridge())
    assert type(info.value) is BaseException and str(info.value) == "Model type not supported"
    assert engine.best_estimator is pipeline and engine.best_score is None
    assert [r.message for r in caplog.records] == ["Deprecated: Instead of this use set_best_estimator method."] * 2


def test_run_fit_on_all_paths():
    engine = DrelmPipeline()
    X, y = np.random.default_rng(0).normal(size=(20, 2)), np.arange(20.0)
    for value in (None, []):
        engine.best_estimators = value
        with pytest.raises(Exception, match="^best_estimators not found. Please execute the pipeline.$"):
            engine.run_fit_on_all_paths(X, y)
    engine.best_estimators = [Pipeline([("a", Ridge())]), Pipeline([("b", LinearRegression())])]
    fitted = engine.run_fit_on_all_paths(X, y)
    assert fitted == [engine.best_estimators[0].steps[0][1], engine.best_estimators[1].steps[0][1]]
    assert all(hasattr(model, "coef_") for model in fitted)
    engine.best_estimators = [Pipeline([("a", Ridge(alpha=2.0))]),
                              Pipeline([("s", StandardScaler()), ("b", Ridge())])]
    with pytest.raises(Exception, match="^Pipeline with only one layer supported.$"):
        engine.run_fit_on_all_paths(X, y)
    assert hasattr(engine.best_estimators[0].steps[0][1], "coef_")


# ----------------------------------------------------------------- reports
def stage(prefix, n):
    return [(f"{prefix}{i}", Ridge(alpha=i + 1.0)) for i in range(n)]


def test_summary():
    engine = DrelmPipeline()
    with pytest.raises(TypeError):
        engine.summary()
    engine.set_stages([stage("a", 2), stage("b", 3), stage("c", 4)])
    assert engine.summary() == {"total_stage": 3, "total_nodes": 9, "total_paths": 24, "total_pipelines": 24}
    assert engine.summary(is_auto=True)["total_pipelines"] == 48
    engine.set_stages([stage("a", 5)])
    assert engine.summary(is_auto=True)["total_pipelines"] == 5
    engine.set_stages([stage("a", 3)])
    engine.param_grid = DrelmParamGrid()
    engine.param_grid.set_param_grid({"a1__alpha": [1, 2], "a1__fit_intercept": [True, False, True],
                                      "a2__alpha": []})
    assert engine.summary(enable_param_grid=True)["total_pipelines_with_parameter_instantaneous"] == 1 + 6 + 1
    engine.param_grid = {}
    assert engine.summary(True)["total_pipelines_with_parameter_instantaneous"] == 0


def test_pipeline_graph_result_analysis():
    engine = DrelmPipeline()
    engine.set_stages([stage("a", 2), stage("b", 2)])
    assert engine.pipeline_graph_result_analysis(0) == [] and engine.pipeline_graph_result_analysis(-1) == []
    engine.best_scores = [0.9, np.nan, 0.7, 0.9]
    assert engine.pipeline_graph_result_analysis(1) == {"a0": 1.0, "b0": 1.0, "a1": 1.0, "b1": 1.0}
    engine.best_scores = [0.9, np.nan, 0.7, 0.95]
    assert engine.pipeline_graph_result_analysis(2) == {"a0": 0.5, "b0": 0.5, "a1": 0.5, "b1": 0.5}
    engine.best_scores = [0.5, 0.6, np.nan, -0.2]
    assert engine.pipeline_graph_result_analysis() == pytest.approx(
        {"a0": 0.4, "b0": 0.2, "b1": 0.4, "a1": 0.2})
    engine.best_scores = [np.nan] * 4
    assert engine.pipeline_graph_result_analysis() == {}


def test_create_graph_warns_on_every_call_without_changing_the_filters(monkeypatch):
    engine = DrelmPipeline()
    monkeypatch.setattr(engine.drelmgraph, "asimage", lambda: "picture.png")
    filters = list(warnings.filters)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("default")
        results = [engine.create_graph() for _ in range(2)]
    assert results == ["picture.png"] * 2
    assert [str(w.message) for w in caught] == ["create_graph() method is deprecated. "
                                                "Use drelmgraph.asimage() instead"] * 2
    assert all(w.category is DeprecationWarning for w in caught)
    assert warnings.filters == filters


def test_the_engine_pickles_and_searches_again_after_loading():
    import pickle
    engine = DrelmPipeline()
    engine.set_stages([[MinMaxScaler()], [LinearRegression()]])
    copy = pickle.loads(pickle.dumps(engine))
    assert [[n for n, _ in p] for p in copy.paths] == [["minmaxscaler", "linearregression"]]
    X = np.random.default_rng(1).normal(size=(30, 2))
    best, score = copy.execute(X, X[:, 0] * 2, n_jobs=1)
    assert score == pytest.approx(1.0) and copy._is_execution_finished == "completed"
