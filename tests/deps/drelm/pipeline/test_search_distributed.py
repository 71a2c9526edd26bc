"""The searches whose executors run whole candidates: the local dummy, Spark,
ray and serverless functions, with a replaced cross-validation routine."""
import logging
import queue
import sys
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.datasets import make_classification
from sklearn.ensemble import IsolationForest
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import cross_val_score, cross_validate
from sklearn.preprocessing import FunctionTransformer, MinMaxScaler, StandardScaler
from sklearn.svm import SVC

from divevi_ro_zera.deps.drelm.pipeline.execution_types.drelm_cirrane_search import (
    drelm_cirrane_search, drelm_cirrane_search_async)
from divevi_ro_zera.deps.drelm.pipeline.execution_types.drelm_dummy_search import drelm_dummy_search
from divevi_ro_zera.deps.drelm.pipeline.execution_types.drelm_ray_search import drelm_ray_search
from divevi_ro_zera.deps.drelm.pipeline.execution_types.drelm_single_node_search import drelm_single_node_search
from divevi_ro_zera.deps.drelm.pipeline.execution_types.drelm_spark_search import (
    drelm_spark_search, drelm_spark_search_async)
from divevi_ro_zera.deps.drelm.pipeline.graph import DrelmGraph
from divevi_ro_zera.deps.drelm.pipeline.taestek import DrelmParamGrid
from divevi_ro_zera.deps.drelm.pipeline.utils.cirrane_helper import replace_drelm_classes
from divevi_ro_zera.deps.drelm.pipeline.vorour import DrelmPipeline
from slow_estimators import Sleeper

X, Y = make_classification(90, 4, random_state=2)
GRID = {"svc__C": [0.1, 1.0, 10.0, 100.0], "logisticregression__C": [0.01, 0.1, 1.0], "minmaxscaler__clip": [True]}
COMMON = dict(param_grid=GRID, num_option_per_pipeline=3, cv=3, random_state=4, mode="random")


def paths():
    graph = DrelmGraph()
    graph.set_stages([[StandardScaler(), MinMaxScaler()], [SVC(), LogisticRegression()]])
    return graph.paths


@pytest.fixture(scope="module")
def reference():
    return drelm_single_node_search(X, Y, paths=paths(), n_jobs=1, **COMMON)


def same(result, reference):
    assert result[1] == reference[1] and result[3] == reference[3] and result[2] == reference[2]
    assert [str(e) for e in result[0]] == [str(e) for e in reference[0]]
    assert all(hasattr(e, "classes_") for e in result[0])


def test_dummy_search(reference):
    result = drelm_dummy_search(X, Y, paths=paths(), **COMMON)
    same(result, reference)
    durations, activations = result[4], result[5]
    assert len(durations) == 4 and all(d > 0 for d in durations)
    assert len(activations) == reference[2]
    assert set(activations[0]) == {"path", "candidate", "params", "status", "score", "start", "duration",
                                   "activation_id"}
    assert [(a["path"], a["candidate"]) for a in activations[:4]] == [(0, 0), (0, 1), (0, 2), (1, 0)]


def test_replaced_cross_validation(reference):
    for routine in (cross_validate, cross_val_score):
        same(drelm_dummy_search(X, Y, paths=paths(), cross_val_score=routine, **COMMON), reference)
    calls = []

    def label_free(clf, X, y=None, groups=None, cv=None, scoring="em_score"):
        calls.append((scoring, cv, groups))
        return {"test_score": [clf.fit(X).n_features_in_ * 1.0] * 2, "fit_time": [0.5, 0.5],
                "score_time": [0.25, 0.25]}

    graph = DrelmGraph()
    graph.set_stages([[StandardScaler()], [IsolationForest(random_state=0)]])
    result = drelm_dummy_search(X, None, paths=graph.paths, cross_val_score=label_free, cv=None, mode="random")
    assert result[1] == [4.0] and calls[0] == ("em_score", None, None)
    drelm_dummy_search(X, None, paths=graph.paths, cross_val_score=label_free, scorer="mv_score", cv=5)
    assert calls[-1][:2] == ("mv_score", 5)


def test_dummy_limits():
    graph = DrelmGraph()
    graph.set_stages([[Sleeper()]])
    start = time.monotonic()
    result = drelm_dummy_search(X, Y, paths=graph.paths, param_grid={"sleeper__seconds": [30.0, 0.0]},
                                mode="exhaustive", max_eval_time_minute=0.01, cv=2)
    assert time.monotonic() - start < 10 and not np.isnan(result[1][0])
    assert [a["status"] for a in result[5]] == ["stopped", "ok"]
    result = drelm_dummy_search(X, Y, paths=paths(), total_execution_time=0, **{**COMMON, "mode": "exhaustive"})
    assert np.isnan(result[1]).all() and result[2] == 0 and {a["status"] for a in result[5]} == {"skipped"}


def test_spark_search(spark, reference):
    context = spark.SparkContext.getOrCreate()
    result = drelm_spark_search(X, Y, sc=context, paths=paths(), **COMMON)
    same(result, reference)
    assert len(result) == 6 and all(t > 0 for t in result[4]) and all(t > 0 for t in result[5])
    assert context.jobs == [(reference[2], reference[2])] and all(b.released for b in context.broadcasts)
    results = queue.Queue()
    drelm_spark_search_async(X, Y, sc=context, paths=paths(), result_queue=results, **COMMON)
    assert len(context.jobs) == 1 + 4 and results.qsize() == 4
    with pytest.raises(ValueError, match="Spark context"):
        drelm_spark_search(X, Y, paths=paths())


def test_ray_search(ray, reference):
    result = drelm_ray_search(X, Y, paths=paths(), evn_config={"RAY_INIT": {"address": "auto"}}, **COMMON)
    same(result, reference)
    assert ray.init_calls == [{"address": "auto"}]
    assert result[5][0]["activation_id"].startswith("ObjectRef(")
    drelm_ray_search(X, Y, paths=paths(), **COMMON)
    assert len(ray.init_calls) == 1


def test_without_ray():
    assert "ray" not in sys.modules
    with pytest.raises(ImportError, match="The ray search needs the 'ray' package"):
        drelm_ray_search(X, Y, paths=paths())


def test_serverless_search(reference):
    store = {}
    with ThreadPoolExecutor(2) as executor:
        config = {"SERVERLESS": {"executor": executor, "store": store}}
        result = drelm_cirrane_search(X, Y, paths=paths(), evn_config=config, **COMMON)
        same(result, reference)
        assert store == {}
        same(drelm_cirrane_search(X, Y, paths=paths(), evn_config={"SERVERLESS": {"executor": executor}},
                                  upload_data=False, **COMMON), reference)
        results = queue.Queue()
        drelm_cirrane_search_async(X, Y, paths=paths(), evn_config=config, result_queue=results, **COMMON)
        assert results.qsize() == 4
    named = {"SERVERLESS": {"executor": "concurrent.futures:ThreadPoolExecutor", "store": store}}
    same(drelm_cirrane_search(X, Y, paths=paths(), evn_config=named, **COMMON), reference)


@pytest.mark.parametrize("config, upload, error, text", [
    (None, True, ImportError, "needs an executor"),
    ({"SERVERLESS": {}}, False, ImportError, "needs an executor"),
    ({"SERVERLESS": {"executor": "concurrent.futures:ThreadPoolExecutor"}}, True, ValueError, "upload_data needs"),
    ({"SERVERLESS": {"executor": "concurrent.futures.ThreadPoolExecutor"}}, True, ValueError, "module:name"),
    ({"SERVERLESS": {"executor": "no_such_module_here:Executor"}}, False, ImportError, "no_such_module_here"),
])
def test_serverless_configuration_errors(config, upload, error, text):
    with pytest.raises(error, match=text):
        drelm_cirrane_search(X, Y, paths=paths(), evn_config=config, upload_data=upload)


def test_the_engine_hands_its_replaced_cross_validation_to_the_spark_and_dummy_searches(spark):
    def routine(clf, X, y=None, groups=None, cv=None, scoring=None):
        clf.fit(X, y)
        return {"test_score": [float(len(scoring)), float(cv)]}       # runs on the workers: reports by value

    engine = DrelmPipeline()
    engine.set_stages([[StandardScaler()], [LogisticRegression()]])
    engine.set_cross_val_score(routine)
    engine.set_scoring("em_score")
    for exectype in ("spark_node_random_search", "dummy_search"):
        best, score = engine.execute(X, Y, exectype=exectype)
        assert score == (len("em_score") + 3) / 2 and hasattr(best, "classes_")


def test_serverless_stage_lists():
    stages = [[("scale", StandardScaler().fit(X))], [("svc", SVC(C=3.0)), ("lr", LogisticRegression())]]
    result = replace_drelm_classes(stages)
    assert [[name for name, _ in stage] for stage in result] == [["scale"], ["svc", "lr"]]
    assert not hasattr(result[0][0][1], "mean_") and result[1][0][1].C == 3.0
    assert result[0][0][1] is not stages[0][0][1]
    with pytest.raises(TypeError, match="'ft' cannot be sent"):
        replace_drelm_classes([[("ft", FunctionTransformer(func=lambda x: x))]])
    with pytest.raises(ValueError, match="single stage list"):
        replace_drelm_classes([stages, stages])
    engine = DrelmPipeline()
    engine.set_stages([[StandardScaler(), MinMaxScaler()], [SVC()]])
    engine.set_stages(replace_drelm_classes(engine.stages))
    assert [[n for n, _ in p] for p in engine.paths] == [["standardscaler", "svc"], ["minmaxscaler", "svc"]]


def test_a_full_serverless_run_through_the_engine(caplog):
    engine = DrelmPipeline()
    engine.set_stages([[StandardScaler()], [SVC()]])
    grid = DrelmParamGrid()
    grid.set_param_grid({"svc__C": [0.5, 5.0]})
    with ThreadPoolExecutor(2) as executor:
        engine.set_environment_config({"SERVERLESS": {"executor": executor, "store": {}}})
        with caplog.at_level(logging.INFO):
            best, score = engine.execute(X, Y, exectype="serverless_search", param_grid=grid, verbosity="medium")
    assert score == max(cross_validate(clone(best).set_params(svc__C=c), X, Y, cv=3)["test_score"].mean()
                        for c in (0.5, 5.0))
    assert len(engine.activations) == 2 and len(engine.execution_time_for_best_estimators) == 1
