"""Exploration of chains of callables, in this process and on Spark."""
import logging
import queue

import numpy as np
import pytest

from divevi_ro_zera.deps.drelm.pipeline.execution_types.exploration.drelm_single_node_transform import (
    drelm_single_node_transform, drelm_single_node_transform_async)
from divevi_ro_zera.deps.drelm.pipeline.execution_types.exploration.drelm_spark_transform import (
    drelm_spark_transform, drelm_spark_transform_async)
from divevi_ro_zera.deps.drelm.pipeline.graph import DrelmGraph
from divevi_ro_zera.deps.drelm.utils.krulis import GraphType

X = np.arange(12.0).reshape(4, 3)


def scale(x, by=1.0):
    return x * by


def shift(x, by=0.0):
    return x + by


def mean(x):
    return np.mean(x)


def broken(x):
    raise RuntimeError("no luck")


def chains(*lists):
    graph = DrelmGraph(graphtype=GraphType.Functional.value)
    graph.set_stages(list(lists))
    return graph.paths


PATHS = chains([("scale", scale), ("mean", mean)], [("shift", shift), ("mean2", mean)], [("only", scale)])
GRID = {"scale__by": [1.0, -2.0, 3.0], "shift__by": [0.0, 10.0]}


def test_every_setting_of_every_chain():
    outputs, scores, runs, stds = drelm_single_node_transform(X, paths=PATHS, param_grid=GRID)
    assert scores[:2] == [3 * X.mean(), X.mean() + 10] and np.isnan(scores[2])
    assert outputs[:2] == scores[:2]
    np.testing.assert_array_equal(outputs[2], X)
    assert runs == 3 + 2 + 1 and np.isnan(stds).all()


def test_spark_equals_this_process(spark):
    context = spark.SparkContext.getOrCreate()
    result = drelm_spark_transform(X, context, paths=PATHS, param_grid=GRID)
    expected = drelm_single_node_transform(X, paths=PATHS, param_grid=GRID)
    assert result[1][:2] == expected[1][:2] and result[2] == expected[2]
    assert context.jobs == [(6, 6)] and context.broadcasts[0].released
    results = queue.Queue()
    drelm_spark_transform_async(X, context, paths=PATHS, param_grid=GRID, result_queue=results)
    assert results.qsize() == 3


def test_partial_results_after_each_chain():
    out = queue.Queue()
    drelm_single_node_transform_async(X, paths=PATHS, param_grid=GRID, result_out=out)
    items = [out.get_nowait() for _ in range(out.qsize())]
    assert [len(item[1]) for item in items] == [1, 2, 3] and items[1][1] == [3 * X.mean(), X.mean() + 10]


def test_failures_budget_and_grid_keys(caplog):
    with caplog.at_level(logging.WARNING):
        outputs, scores, runs, _ = drelm_single_node_transform(
            X, paths=chains([("broken", broken)], [("mean", mean)]))
    assert outputs[0] is None and np.isnan(scores[0]) and scores[1] == X.mean() and runs == 2
    assert any("no luck" in message for message in caplog.messages)
    _, scores, runs, _ = drelm_single_node_transform(X, paths=PATHS, param_grid=GRID, total_execution_time=0)
    assert runs == 0 and np.isnan(scores).all()
    with pytest.raises(ValueError, match="names no callable"):
        drelm_single_node_transform(X, paths=PATHS, param_grid={"by": [1]})
