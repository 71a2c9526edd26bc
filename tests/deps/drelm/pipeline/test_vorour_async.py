"""Searches in a child process: the start, the partial results read from the
queue, the completion, stopping, and a child that ends without results."""
import logging
import queue
import types

import numpy as np
import pytest
from sklearn.linear_model import Ridge
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import MinMaxScaler, RobustScaler, StandardScaler

from divevi_ro_zera.deps.drelm.pipeline import vorour
from divevi_ro_zera.deps.drelm.pipeline.taestek import DrelmParamGrid
from divevi_ro_zera.deps.drelm.pipeline.vorour import DrelmPipeline
from divevi_ro_zera.deps.drelm.utils.krulis import GraphType
from slow_estimators import Sleeper

LOGGER = "divevi_ro_zera.deps.drelm.pipeline.vorour"
RNG = np.random.default_rng(0)
X = RNG.normal(size=(40, 3))
Y = X @ [1.0, -2.0, 0.5] + 0.1 * RNG.normal(size=40)


def three_paths():
    engine = DrelmPipeline()
    engine.set_stages([[StandardScaler(), MinMaxScaler(), RobustScaler()], [Ridge()]])
    return engine


def grid():
    g = DrelmParamGrid()
    g.set_param_grid({"ridge__alpha": [0.1, 1.0, 10.0]})
    return g


def test_search_in_a_child_process_reports_path_by_path(caplog):
    engine = three_paths()
    reference = three_paths()
    best, score = reference.execute(X, Y, n_jobs=1, param_grid=grid())
    assert engine.execute_async(X, Y, n_jobs=1, param_grid=grid()) is None
    assert engine._is_execution_finished == "started" and vorour.task.is_alive()
    partial = []
    while True:
        result = engine.get_result(block=True)
        if isinstance(result, tuple):
            break
        partial.append(len(result[1]))
        assert engine.best_scores == result[1] == reference.best_scores[:len(result[1])]
    assert partial == [1, 2] and engine._is_execution_finished == "completed"
    assert result[1] == score and str(result[0]) == str(best)
    with caplog.at_level(logging.WARNING, logger=LOGGER):
        again = engine.get_result(block=True)
    assert again == (engine.best_estimator, engine.best_score)
    assert caplog.messages == ["The pipeline execution has finished."]


def test_a_running_search_refuses_another_and_can_be_stopped(caplog):
    engine = DrelmPipeline()
    engine.set_stages([[("slow", Sleeper(seconds=30.0))]])
    engine.execute_async(X, Y, n_jobs=1, total_execution_time=-1)
    with caplog.at_level(logging.WARNING, logger=LOGGER):
        for start in (engine.execute, engine.execute_async):
            with pytest.raises(RuntimeError, match="^The pipeline execution has already started.$"):
                start(X, Y)
    assert caplog.messages == ["The pipeline execution has already started."] * 2
    assert engine.get_result() is None                          # nothing in the queue yet
    process = vorour.task
    assert engine.stop_execution() is None and not process.is_alive()
    assert engine._is_execution_finished == "started" and engine.get_result() is None
    assert engine.stop_execution() is None
    engine.set_stages([[Ridge()]])
    assert engine.execute(X, Y, n_jobs=1)[1] > 0.9              # a stopped search does not block the next


def test_a_child_that_ends_without_results():
    engine = three_paths()
    engine.execute_async(X, Y, exectype="ray_search")            # ray cannot be imported in the child
    with pytest.raises(RuntimeError, match=r"^The search process ended \(exit code 1\)"):
        engine.get_result(block=True)
    assert engine.get_result() is None and engine._is_execution_finished == "started"
    assert engine.execute(X, Y, n_jobs=1)[1] > 0.9


def test_get_result_reads_one_item_at_a_time(monkeypatch, caplog):
    engine = three_paths()
    with caplog.at_level(logging.WARNING, logger=LOGGER):
        assert engine.get_result() is None
    assert caplog.messages == ["The pipeline execution has not started."]
    items = queue.Queue()
    monkeypatch.setattr(vorour, "result_queue", items, raising=False)
    engine._current_execution_state = 0
    assert engine.get_result() is None
    first = [[], []]
    items.put(first)
    assert engine.get_result() is first and engine.best_estimators is None
    estimators = [Pipeline([("r", Ridge(alpha=a))]) for a in (1.0, 2.0, 3.0)]
    for count in (1, 2):
        item = [estimators[:count], [0.1, 0.7][:count]]
        items.put(item)
        assert engine.get_result() is item and engine.best_scores == item[1]
    items.put([estimators, [0.1, 0.7, np.nan]])
    best, score = engine.get_result(verbosity="medium")
    assert score == 0.7 and best.steps[0][1].alpha == 2.0 and engine._is_execution_finished == "completed"


class FakeContext:
    def __init__(self):
        self.processes = []

    def Queue(self):
        return queue.Queue()

    def Process(self, target, args):
        process = types.SimpleNamespace(target=target, args=args, started=False, is_alive=lambda: False)
        process.start = lambda: setattr(process, "started", True)
        self.processes.append(process)
        return process


@pytest.mark.parametrize("exectype, adapter, mode", [
    ("single_node_complete_search", "_call_drelm_single_node_search", "exhaustive"),
    ("single_node_random_search", "_call_drelm_single_node_search", "random"),
    ("spark_node_random_search", "_call_spark_node_search", "random"),
    ("spark_node_complete_search", "_call_spark_node_search", "exhaustive"),
    ("evolutionary_search", "_call_evolutionary_search", "evolutionary"),
    ("rbfopt_search", "_call_rbfopt_search", "rbfopt"),
    ("hyperband_search", "_call_hyperband_search", "hyperband"),
    ("bayesian_search", "_call_bayesian_search", "bayesian"),
    ("ray_search", "_call_ray_search", "ray"),
    ("serverless_search", "_call_serverless_search", "serverless"),
])
def test_the_child_runs_the_adapter_of_the_execution_type(monkeypatch, exectype, adapter, mode):
    context = FakeContext()
    monkeypatch.setattr(vorour.multiprocessing, "get_context", lambda method: context)
    engine = three_paths()
    g = grid()
    engine.execute_async(X, Y, exectype=exectype, n_jobs=3, pre_dispatch=5, verbosity="medium", param_grid=g,
                         num_option_per_pipeline=4, max_eval_time_minute=1, upload_data=False, random_state=9,
                         total_execution_time=6)
    process, = context.processes
    assert process.started and process.target == getattr(engine, adapter) and vorour.task is process
    expected = [X, Y, g, 4, 3, 5, mode, 1, 9, 6, "medium"]
    if exectype == "serverless_search":
        expected.append(False)
    assert len(process.args) == len(expected) + 1 and process.args[-1] is vorour.result_queue
    assert all(a is b or a == b for a, b in zip(process.args, expected))


def test_functional_form_and_refused_types(monkeypatch):
    context = FakeContext()
    monkeypatch.setattr(vorour.multiprocessing, "get_context", lambda method: context)
    engine = DrelmPipeline(graphtype=GraphType.Functional.value)
    engine.set_stages([[("sum", np.sum)]])
    engine.execute_async(X, exectype="single_node", total_execution_time=4)
    assert context.processes[0].target == engine._call_drelm_single_node_functional_dag
    assert context.processes[0].args[1:] == (vorour.DrelmPipeline.execute_async.__defaults__[5], 4,
                                             vorour.result_queue)
    engine.execute_async(X, exectype="spark_node")
    assert context.processes[1].target == engine._call_drelm_spark_functional_dag
    plain = three_paths()
    for exectype in ("dummy_search", "spark_node", "single_node_halving_random_search"):
        before = vorour.result_queue
        with pytest.raises(BaseException) as info:
            plain.execute_async(X, Y, exectype=exectype)
        assert type(info.value) is BaseException and str(info.value) == "Execution method not supported"
        assert vorour.result_queue is not before and plain._is_execution_finished == "started"
    assert len(context.processes) == 2


def test_stop_before_any_search(monkeypatch):
    monkeypatch.delattr(vorour, "task", raising=False)
    assert DrelmPipeline().stop_execution() is None


def test_stopping_ends_the_workers_of_the_search_as_well():
    import time

    import psutil

    engine = DrelmPipeline()
    engine.set_stages([[("slow", Sleeper(seconds=60.0))]])
    engine.execute_async(X, Y, n_jobs=2, total_execution_time=-1)
    child = psutil.Process(vorour.task.pid)
    deadline = time.monotonic() + 60
    while not [p for p in child.children(recursive=True) if "python" in p.name().lower()]:
        assert time.monotonic() < deadline, "the search started no worker"
        time.sleep(0.2)
    workers = child.children(recursive=True)
    engine.stop_execution()
    gone, alive = psutil.wait_procs(workers, timeout=10)
    assert alive == [] and not vorour.task.is_alive()
