"""Synchronous searches of the engine: the search start, the dispatch to the
back-ends with their arguments, the results stored and the selection."""
import importlib
import logging
import multiprocessing

import numpy as np
import pandas as pd
import pytest
from sklearn.base import BaseEstimator
from sklearn.decomposition import PCA
from sklearn.linear_model import LinearRegression, LogisticRegression, Ridge
from sklearn.pipeline import Pipeline
from sklearn.svm import SVC

from divevi_ro_zera.deps.drelm.pipeline import vorour
from divevi_ro_zera.deps.drelm.pipeline.taestek import DrelmParamGrid
from divevi_ro_zera.deps.drelm.pipeline.vorour import DrelmPipeline
from divevi_ro_zera.deps.drelm.utils.krulis import GraphType

LOGGER = "divevi_ro_zera.deps.drelm.pipeline.vorour"
BACKENDS = "divevi_ro_zera.deps.drelm.pipeline.execution_types."
X = np.arange(20.0).reshape(10, 2)
Y = np.arange(10.0)
NOT_SUPPORTED = "Execution method not supported"


class Recorder:
    def __init__(self, result=None, action=None):
        self.calls, self.result, self.action = [], result, action

    def __call__(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        if self.action is not None:
            self.action()
        return self.result


def fake_backend(monkeypatch, module, function, result):
    backend = importlib.import_module(BACKENDS + module)
    search, twin = Recorder(result), Recorder("ignored")
    monkeypatch.setattr(backend, function, search)
    monkeypatch.setattr(backend, function + "_async", twin)
    return search, twin


def engine_with_paths(n=2):
    engine = DrelmPipeline()
    engine.set_stages([[(f"r{i}", Ridge(alpha=i + 1.0)) for i in range(n)]])
    return engine


def four(engine, scores=(0.5, 0.9)):
    return [Pipeline([path[0]]) for path in engine.paths][:len(scores)], list(scores), 7, [0.1] * len(scores)


def six(engine):
    return four(engine) + (["seconds"], ["records"])


SEARCH_KEYS = ["param_grid", "num_option_per_pipeline", "n_jobs", "pre_dispatch", "paths", "cv", "scorer", "mode",
               "groups", "max_eval_time_minute", "random_state", "total_execution_time", "pipeline_type",
               "pipeline_init_param", "verbosity", "evn_config"]
OPTIMISER_KEYS = {
    "evolutionary_search": ["param_grid", "paths", "cv", "scorer", "pre_dispatch", "n_jobs", "max_eval_time_minute",
                            "random_state", "verbosity"],
    "rbfopt_search": ["param_grid", "paths", "cv", "scorer", "pre_dispatch", "n_jobs", "num_option_per_pipeline",
                      "random_state", "verbosity"],
    "bayesian_search": ["param_grid", "paths", "cv", "scorer", "pre_dispatch", "n_jobs", "num_option_per_pipeline",
                        "max_eval_time_minute", "random_state", "verbosity"],
}
OPTIMISER_KEYS["hyperband_search"] = OPTIMISER_KEYS["rbfopt_search"]
CLUSTER_KEYS = ["total_execution_time", "param_grid", "num_option_per_pipeline", "paths", "cv", "scorer",
                "max_eval_time_minute", "mode", "groups", "cross_val_score", "evn_config", "random_state",
                "verbosity"]
SERVERLESS_KEYS = ["param_grid", "num_option_per_pipeline", "paths", "cv", "scorer", "max_eval_time_minute", "mode",
                   "groups", "cross_val_score", "evn_config", "upload_data", "random_state", "verbosity",
                   "pipeline_type", "pipeline_init_param"]


@pytest.mark.parametrize("exectype, module, function, keys, mode", [
    ("single_node_complete_search", "drelm_single_node_search", "drelm_single_node_search", SEARCH_KEYS,
     "exhaustive"),
    ("single_node", "drelm_single_node_search", "drelm_single_node_search", SEARCH_KEYS, "exhaustive"),
    ("single_node_random_search", "drelm_single_node_search", "drelm_single_node_search", SEARCH_KEYS, "random"),
    ("evolutionary_search", "evolutionary_model_selection", "evolutionary_search",
     OPTIMISER_KEYS["evolutionary_search"], None),
    ("rbfopt_search", "rbfopt_model_selection", "rbfopt_search", OPTIMISER_KEYS["rbfopt_search"], None),
    ("hyperband_search", "hyperband_model_selection", "hyperband_search", OPTIMISER_KEYS["hyperband_search"], None),
    ("bayesian_search", "bayesian_model_selection", "bayesian_search", OPTIMISER_KEYS["bayesian_search"], None),
    ("serverless_search", "drelm_cirrane_search", "drelm_cirrane_search", SERVERLESS_KEYS, "random"),
    ("ray_search", "drelm_ray_search", "drelm_ray_search", CLUSTER_KEYS, "random"),
    ("dummy_search", "drelm_dummy_search", "drelm_dummy_search", CLUSTER_KEYS, "random"),
])
def test_dispatch_and_arguments(monkeypatch, exectype, module, function, keys, mode):
    engine = engine_with_paths()
    settings = dict(cv=5, scoring="r2", groups=list(range(10)), _cross_val_score=object(), _pipeline_type=Pipeline,
                    _pipeline_init_param={"memory": None}, _evn_config={"TUNING_PARAM": {}})
    for name, value in settings.items():
        setattr(engine, name, value)
    results = six(engine) if keys in (CLUSTER_KEYS, SERVERLESS_KEYS) else four(engine)
    search, twin = fake_backend(monkeypatch, module, function, results)
    grid = DrelmParamGrid()
    best, score = engine.execute(X, Y, exectype=exectype, n_jobs=3, pre_dispatch=6, verbosity="medium",
                                 param_grid=grid, num_option_per_pipeline=4, max_eval_time_minute=1,
                                 upload_data=False, random_state=11, total_execution_time=5)
    (args, kwargs), = search.calls
    assert twin.calls == [] and args[0] is X and args[1] is Y and list(kwargs) == keys
    expected = dict(param_grid=grid, num_option_per_pipeline=4, n_jobs=3, pre_dispatch=6, paths=engine.paths,
                    cv=5, scorer="r2", groups=settings["groups"], max_eval_time_minute=1, random_state=11,
                    total_execution_time=5, pipeline_type=Pipeline, pipeline_init_param=settings["_pipeline_init_param"],
                    verbosity="medium", evn_config=settings["_evn_config"], upload_data=False,
                    cross_val_score=settings["_cross_val_score"], mode=mode)
    assert all(kwargs[key] is expected[key] or kwargs[key] == expected[key] for key in keys)
    assert engine.best_estimators == results[0] and engine.best_scores == [0.5, 0.9]
    assert engine.number_of_combinations == 7 and engine.best_scores_std == [0.1, 0.1]
    if len(results) == 6:
        assert (engine.execution_time_for_best_estimators, engine.activations) == (["seconds"], ["records"])
    assert engine.best_fit_time is None and engine.best_score_time is None
    assert score == 0.9 and best is not results[0][1] and best.steps[0][0] == "r1"
    assert engine._is_execution_finished == "completed" and engine.param_grid is grid


def test_all_defaults(monkeypatch):
    engine = engine_with_paths()
    search, _ = fake_backend(monkeypatch, "drelm_single_node_search", "drelm_single_node_search", four(engine))
    other = engine_with_paths()
    engine.execute(X, Y)
    other.execute(X, Y)
    kwargs = search.calls[0][1]
    assert (kwargs["mode"], kwargs["n_jobs"], kwargs["pre_dispatch"], kwargs["num_option_per_pipeline"],
            kwargs["max_eval_time_minute"], kwargs["random_state"], kwargs["total_execution_time"],
            kwargs["verbosity"]) == ("exhaustive", multiprocessing.cpu_count(), "2*n_jobs", 10, 2, None, 10, "low")
    assert engine.param_grid is other.param_grid is vorour.DrelmPipeline.execute.__defaults__[5]


@pytest.mark.parametrize("exectype", ["spark_node", "spark", "pipeline_path_complete_search", "single_nod",
                                      "single_node_halving_random_search", "single_node_halving_complete_search"])
def test_unsupported_types_raise_base_exception_after_the_search_start(monkeypatch, exectype):
    engine = engine_with_paths()
    fake_backend(monkeypatch, "drelm_single_node_search", "drelm_single_node_search", four(engine))
    with pytest.raises(BaseException) as info:
        engine.execute(X, Y, exectype=exectype)
    assert type(info.value) is BaseException and info.value.args == (NOT_SUPPORTED,)
    assert engine._is_execution_finished == "started" and engine.best_estimators == []
    assert engine.execute(X, Y)[1] == 0.9                      # a failed search does not block the next


def test_halving_types_fall_back_on_old_scikit_learn(monkeypatch, caplog):
    import sklearn
    engine = engine_with_paths()
    search, _ = fake_backend(monkeypatch, "drelm_single_node_search", "drelm_single_node_search", four(engine))
    monkeypatch.setattr(sklearn, "__version__", "0.23.2")
    with caplog.at_level(logging.WARNING, logger=LOGGER):
        engine.execute(X, Y, exectype="single_node_halving_random_search")
    assert search.calls[0][1]["mode"] == "exhaustive"
    assert caplog.messages == ["exectype=`single_node_halving_random_search` not supported for sklearn version "
                               "lower than 0.24.2. Changing to exectype=`single_node_complete_search`."]


@pytest.mark.parametrize("total, limit, fails", [(1, 2, True), (1.5, 2, True), (2, 2, False), (-1, 5, False),
                                                 (-1.0, 5, False)])
def test_time_budget_check(monkeypatch, total, limit, fails):
    engine = engine_with_paths()
    fake_backend(monkeypatch, "drelm_single_node_search", "drelm_single_node_search", four(engine))
    if not fails:
        engine.execute(X, Y, max_eval_time_minute=limit, total_execution_time=total)
        return
    with pytest.raises(ValueError) as info:
        engine.execute(X, Y, max_eval_time_minute=limit, total_execution_time=total)
    assert str(info.value) == f"total_execution_time={total} is less than the max_eval_time_minute={limit}"
    assert engine.best_estimators == [] and engine._is_execution_finished == "started"


def test_group_count_check(monkeypatch):
    engine = engine_with_paths()
    fake_backend(monkeypatch, "drelm_single_node_search", "drelm_single_node_search", four(engine))
    engine.set_groups(list(range(9)))
    with pytest.raises(ValueError, match="^Inconsistent number of samples in groups. It should be equal to number "
                                         "of samples in X.$"):
        engine.execute(X, Y)
    engine.set_groups(list(range(10)))
    engine.execute(X, Y)


def test_worker_count_from_the_environment_configuration(monkeypatch, caplog):
    engine = engine_with_paths()
    single, single_twin = fake_backend(monkeypatch, "drelm_single_node_search", "drelm_single_node_search",
                                       four(engine))
    evolutionary, _ = fake_backend(monkeypatch, "evolutionary_model_selection", "evolutionary_search", four(engine))
    engine.set_environment_config({"TUNING_PARAM": {}})
    engine.execute(X, Y, n_jobs=8)
    assert engine.single_node_n_jobs is None and single.calls[-1][1]["n_jobs"] == 8
    for configured in (2, 0):
        engine.set_environment_config({"TUNING_PARAM": {"n_jobs": configured}})
        with caplog.at_level(logging.INFO, logger=LOGGER):
            engine.execute(X, Y, n_jobs=8)
        assert engine.single_node_n_jobs == configured and single.calls[-1][1]["n_jobs"] == configured
        assert "*****We reset n_jobs to evn_config[TUNING_PARAM][n_jobs]:*****" in caplog.messages
    engine.execute(X, Y, exectype="evolutionary_search", n_jobs=8)
    assert evolutionary.calls[-1][1]["n_jobs"] == 8
    engine.set_environment_config({})
    engine.execute(X, Y, n_jobs=8)
    assert engine.single_node_n_jobs == 0
    engine._call_drelm_single_node_search(X, Y, None, 10, 8, "2*n_jobs", "random", 2, None, 10, "low", "queue")
    args = single_twin.calls[-1][0]
    assert len(args) == 19 and args[4] == 0 and args[8] is engine.scoring and args[17] is engine._evn_config
    assert args[18] == "queue"


class Learner(BaseEstimator):
    def __init__(self, verbose=0):
        self.verbose = verbose


class WithBaseLearner(BaseEstimator):
    def __init__(self, base_learner=None):
        self.base_learner = base_learner


def test_verbosity_is_pushed_into_the_base_learners_of_the_last_stage(monkeypatch):
    engine = DrelmPipeline()
    first = WithBaseLearner(Learner())
    engine.set_stages([[("first", first)], [("a", WithBaseLearner(Learner())), ("b", Ridge()),
                                            ("c", WithBaseLearner(Ridge()))]])
    fake_backend(monkeypatch, "drelm_single_node_search", "drelm_single_node_search", four(engine))
    engine.execute(X, Y, verbosity="high")
    stored = dict(engine.stages[-1])
    assert stored["a"].base_learner.verbose == 2 and engine.stages[0][0][1].base_learner.verbose == 0


def test_verbosity_reports(monkeypatch, caplog):
    engine = engine_with_paths()
    fake_backend(monkeypatch, "drelm_single_node_search", "drelm_single_node_search", four(engine))
    for verbosity, banner, table in [("high", True, True), ("medium", False, True), ("low", False, False),
                                     ("HIGH", False, False)]:
        caplog.clear()
        with caplog.at_level(logging.INFO):
            engine.execute(X, Y, verbosity=verbosity)
        assert ("*****All pipeline paths in the graph are:*****" in caplog.messages) == banner
        assert ("Path 0: r0" in caplog.messages) == banner
        assert any(m.startswith("Path 1: r1 (Ridge), score: 0.9") for m in caplog.messages) == table


def test_summary_messages(monkeypatch, caplog):
    engine = engine_with_paths()
    fake_backend(monkeypatch, "drelm_single_node_search", "drelm_single_node_search", four(engine))
    frame = pd.DataFrame(X)
    with caplog.at_level(logging.INFO, logger=LOGGER):
        engine.execute(frame, Y, verbosity="medium")
        engine.add_input_meta_data(label_column="target")
        engine.execute(frame, Y, verbosity="medium")
    pad = "\n" + " " * 20
    assert caplog.messages == [
        f"The best estimator for all 2 pipeline paths{pad}is: r1 (Ridge) with a score of 0.9",
        "DRELM pipeline execution for target: target",
        f"The best estimator for all 2 pipeline paths{pad}for target target is: r1 (Ridge) with a{pad}score of 0.9"]


@pytest.mark.parametrize("level, logged", [(logging.DEBUG, False), (logging.INFO, True), (logging.WARNING, True)])
def test_summary_only_at_info_level_or_above(monkeypatch, caplog, level, logged):
    engine = engine_with_paths()
    fake_backend(monkeypatch, "drelm_single_node_search", "drelm_single_node_search",
                 four(engine, (np.nan, np.nan)))
    logger = logging.getLogger(LOGGER)
    monkeypatch.setattr(logger, "level", level)
    calls = []
    monkeypatch.setattr(logger, "info", lambda *a, **k: calls.append(a[0]))
    assert engine.execute(X, Y) == (None, None)
    assert calls == (["No best estimator found (or set)."] if logged else [])


def test_selection():
    engine = DrelmPipeline()
    estimators = [Ridge(alpha=a) for a in (1.0, 2.0, 3.0, 4.0)]
    best, score = engine.get_best_results(estimators, [0.5, np.nan, 0.9, 0.9])
    assert score == 0.9 and best is not estimators[2] and best.alpha == 3.0
    assert engine.get_best_results(estimators[:2], [np.nan, np.nan]) == (None, None)
    with pytest.raises(ValueError):
        engine.get_best_results([], [])


def test_empty_results_leave_the_selection_empty(monkeypatch):
    engine = engine_with_paths()
    fake_backend(monkeypatch, "drelm_single_node_search", "drelm_single_node_search", ([], [], 0, []))
    monkeypatch.setattr(engine, "get_best_results", None)        # never called
    assert engine.execute(X, Y) == (None, None) and engine._is_execution_finished == "completed"


@pytest.mark.parametrize("result, error", [
    ([["e"], [0.1], 1, [0.0]], None),
    ((["e"], [0.1], 1), "not enough values to unpack (expected 4, got 3)"),
    ((["e"], [0.1], 1, [0.0], 5), "too many values to unpack (expected 4)"),
])
def test_adapters_unpack_the_results_whole(monkeypatch, result, error):
    engine = engine_with_paths()
    for module, function, call in [
            ("drelm_single_node_search", "drelm_single_node_search", engine._call_drelm_single_node_search),
            ("bayesian_model_selection", "bayesian_search", engine._call_bayesian_search)]:
        fake_backend(monkeypatch, module, function, result)
        engine.best_estimators = engine.best_scores = "previous"
        arguments = (X, Y, None, 10, 2, "2*n_jobs", "exhaustive", 2, None, 10, "low")
        if error is None:
            assert call(*arguments) is None and engine.best_estimators == ["e"]
            continue
        with pytest.raises(ValueError, match=error.replace("(", r"\(").replace(")", r"\)")):
            call(*arguments)
        assert engine.best_estimators == engine.best_scores == "previous"


@pytest.mark.parametrize("queue", [None, 0, "", "the queue"])
def test_adapters_choose_the_twin_by_the_truth_of_the_queue(monkeypatch, queue):
    engine = engine_with_paths()
    search, twin = fake_backend(monkeypatch, "drelm_ray_search", "drelm_ray_search", six(engine))
    engine.best_scores = "previous"
    assert engine._call_ray_search(X, Y, None, 10, 2, "2*n_jobs", "ray", 2, None, 10, "low", queue) is None
    if queue:
        assert search.calls == [] and twin.calls[0][1]["result_queue"] == "the queue"
        assert list(twin.calls[0][1])[-1] == "result_queue" and engine.best_scores == "previous"
    else:
        assert twin.calls == [] and engine.best_scores == [0.5, 0.9]


def test_a_missing_twin_fails_every_call(monkeypatch):
    engine = engine_with_paths()
    backend = importlib.import_module(BACKENDS + "drelm_dummy_search")
    monkeypatch.delattr(backend, "drelm_dummy_search_async")
    with pytest.raises(ImportError, match="drelm_dummy_search_async"):
        engine._call_dummy_search(X, Y, None, 10, 2, "2*n_jobs", "dummy", 2, None, 10, "low")
    assert engine._call_custom_search() is None
    with pytest.raises(TypeError):
        engine._call_custom_search(1)


def test_serverless_stage_preparation(monkeypatch):
    engine = DrelmPipeline()
    engine.set_stages([[PCA()], [LogisticRegression(), SVC()]])
    fitted = engine.stages[1][0][1].fit([[0.0], [1.0]], [0, 1])
    search, _ = fake_backend(monkeypatch, "drelm_cirrane_search", "drelm_cirrane_search", six(engine))
    engine.execute(X, Y, exectype="serverless_search", upload_data=False)
    assert search.calls[0][1]["upload_data"] is False and search.calls[0][1]["mode"] == "random"
    new = engine.stages[1][0][1]
    assert new is not fitted and not hasattr(new, "coef_") and [len(p) for p in engine.paths] == [2, 2]
    engine._drelmgraph.add_stages([[Ridge()]])
    with pytest.raises(ValueError, match="single stage list"):
        engine.execute(X, Y, exectype="serverless_search")


def test_spark_adapter(monkeypatch, spark, capsys, caplog):
    engine = engine_with_paths()
    search, twin = fake_backend(monkeypatch, "drelm_spark_search", "drelm_spark_search",
                                four(engine) + ([0.1, 0.2], [0.3, 0.4]))
    engine.set_environment_config({"SparkConf": {"master": "local[2]", "spark.executor.memory": "2g",
                                                 "spark.hadoop.fs.s3a.secret.key": "hunter2"}})
    with caplog.at_level(logging.INFO, logger=LOGGER):
        engine.execute(X, Y, exectype="spark_node_complete_search", verbosity="high", n_jobs=4)
    printed = capsys.readouterr().out
    assert printed == ("[('spark.master', 'local[2]'), ('spark.executor.memory', '2g'), "
                       "('spark.hadoop.fs.s3a.secret.key', '*****')]\n")
    context = spark.SparkContext.active
    assert context.conf.pairs[0] == ("spark.master", "local[2]")
    assert caplog.messages.count("*****exectype is spark_node_random_search. drelm_spark_search being "
                                 "invoked*****") == 1
    kwargs = search.calls[0][1]
    assert list(kwargs) == ["sc", "param_grid", "num_option_per_pipeline", "paths", "cv", "scorer",
                            "max_eval_time_minute", "mode", "groups", "cross_val_score", "pipeline_type",
                            "pipeline_init_param", "random_state", "verbosity", "evn_config"]
    assert kwargs["sc"] is context and kwargs["mode"] == "exhaustive"
    assert (engine.best_fit_time, engine.best_score_time) == ([0.1, 0.2], [0.3, 0.4])
    engine.set_environment_config({})
    engine._call_spark_node_search(X, Y, None, 10, 2, "2*n_jobs", "random", 2, None, 10, "low", "q")
    assert capsys.readouterr().out == "" and twin.calls[0][1]["result_queue"] == "q"
    assert twin.calls[0][1]["sc"] is context


def test_spark_adapters_without_spark(capsys):
    engine = engine_with_paths()
    for call in (lambda: engine._call_spark_node_search(X, Y, None, 10, 2, "2*n_jobs", "random", 2, None, 10, "low"),
                 lambda: engine._call_drelm_spark_functional_dag(X, None, 10)):
        with pytest.raises(ImportError):
            call()
        assert capsys.readouterr().out == "please install 3.0<=pyspark<3.1\n"


def double(x, factor=2):
    return x * factor


def total(x):
    return float(np.sum(x))


def test_functional_graph_routes(monkeypatch, spark):
    engine = DrelmPipeline(graphtype=GraphType.Functional.value)
    engine.set_stages([[("double", double), ("total", total)], [("negate", np.negative), ("sum", total)]])
    grid = DrelmParamGrid()
    grid.set_param_grid({"double__factor": [1, 3]})
    outputs, scores = engine.execute(X, exectype="single_node", param_grid=grid)
    assert scores == [3 * X.sum(), -X.sum()] and outputs == scores
    assert engine._is_execution_finished == "completed" and engine.best_estimator is None
    assert engine.number_of_combinations == 3
    engine.set_environment_config({"SparkConf": {"master": "local[2]"}})
    assert engine.execute(X, exectype="spark_node", param_grid=grid)[1] == scores
    assert spark.SparkContext.active.conf is None
    search, _ = fake_backend(monkeypatch, "drelm_single_node_search", "drelm_single_node_search",
                             ([], [], 0, []))
    engine.execute(X, Y, exectype="single_node_random_search")
    assert search.calls[0][1]["mode"] == "random"


def test_a_second_search_while_one_runs_is_refused(monkeypatch, caplog):
    engine = engine_with_paths()
    refused = []

    def nested():
        try:
            engine.execute(X, Y)
        except RuntimeError as error:
            refused.append((str(error), engine._is_execution_finished, engine.best_estimators))

    search, _ = fake_backend(monkeypatch, "drelm_single_node_search", "drelm_single_node_search", four(engine))
    search.action = nested
    with caplog.at_level(logging.WARNING, logger=LOGGER):
        engine.execute(X, Y)
    assert refused == [("The pipeline execution has already started.", "started", [])]
    assert caplog.messages == ["The pipeline execution has already started."]
    assert len(search.calls) == 1 and engine._is_execution_finished == "completed"


def test_a_search_over_a_table_with_its_label_column():
    rng = np.random.default_rng(0)
    frame = pd.DataFrame(rng.normal(size=(60, 3)), columns=["a", "b", "c"])
    frame["when"] = np.arange(60)
    frame["target"] = 3 * frame["a"] - frame["c"]
    engine = DrelmPipeline()
    engine.add_input_meta_data(time_column="when", label_column="target")
    engine.set_stages([[LinearRegression(), Ridge(alpha=100.0)]])
    best, score = engine.execute(frame, n_jobs=1)
    assert score == pytest.approx(1.0) and isinstance(best.steps[0][1], LinearRegression)
    engine.fit(frame)
    assert engine.score(frame) == pytest.approx(1.0)
    np.testing.assert_allclose(engine.predict(frame), frame["target"])
