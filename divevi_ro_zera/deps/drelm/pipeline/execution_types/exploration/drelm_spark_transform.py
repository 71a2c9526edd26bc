"""Exploration of a functional graph on Spark: every run of a chain is one element of a Spark job."""
import logging

from divevi_ro_zera.deps.drelm.pipeline.execution_types._search import spark_map
from divevi_ro_zera.deps.drelm.pipeline.execution_types.exploration._chains import apply_run, explore

LOGGER = logging.getLogger(__name__)


def drelm_spark_transform(X, sc, paths=None, param_grid=None, total_execution_time=-1):
    """:func:`~.drelm_single_node_transform.drelm_single_node_transform` with the runs
    made on the Spark context ``sc`` (the data broadcast once)."""
    return explore(X, paths, param_grid, total_execution_time, _executor(sc), None, LOGGER)


def drelm_spark_transform_async(X, sc, paths=None, param_grid=None, total_execution_time=-1, result_queue=None):
    """:func:`drelm_spark_transform` chain by chain, putting [results so far, their
    scores] into ``result_queue`` after each chain."""
    explore(X, paths, param_grid, total_execution_time, _executor(sc), result_queue, LOGGER)


def _apply(broadcast, item):
    run, deadline = item
    return apply_run(run, broadcast.value, deadline)


def _executor(sc):
    def execute(runs, X, deadline):
        return spark_map(sc, X, _apply, [(run, deadline) for run in runs])

    return execute
