"""Exploration of a functional graph in this process: each chain applied to the data in turn."""
import logging

from divevi_ro_zera.deps.drelm.pipeline.execution_types.exploration._chains import apply_run, explore

LOGGER = logging.getLogger(__name__)


def drelm_single_node_transform(X, paths=None, param_grid=None, total_execution_time=-1):
    """Apply every chain of ``paths`` to ``X`` for every setting of its keyword arguments.

    Returns (each chain's best result, its score: the result itself when it is
    a real number, else NaN; the number of runs made; NaN deviations). After
    ``total_execution_time`` minutes (below 0: no budget) no run starts.
    """
    return explore(X, paths, param_grid, total_execution_time, _execute_here, None, LOGGER)


def drelm_single_node_transform_async(X, paths=None, param_grid=None, total_execution_time=-1, result_out=None):
    """:func:`drelm_single_node_transform`, putting [results so far, their scores]
    into ``result_out`` after each chain."""
    explore(X, paths, param_grid, total_execution_time, _execute_here, result_out, LOGGER)


def _execute_here(runs, X, deadline):
    return [apply_run(run, X, deadline) for run in runs]
