"""Exploration of chains of callables, shared by the exploration back-ends.

Grid keys address a callable's keyword argument as ``"<name>__<argument>"``;
a chain is run once for every combination of the values of its keys. A run
whose last callable returns a real number has that number as its score; the
best run of a chain is the one of highest score (the first run when none
scores), and its result is the chain's entry in the results.
"""
import collections
import numbers
import time

import numpy as np
from sklearn.model_selection import ParameterGrid

from divevi_ro_zera.deps.drelm.pipeline.execution_types._search import (
    FAILED, NAN, OK, SKIPPED, PathResults, _error_text, deadline_of, past, path_groups)
from divevi_ro_zera.deps.drelm.utils import krulis

#: One run of a chain: its path, its position among the path's runs, the chain
#: of (name, callable) pairs and the keyword arguments of each callable.
Run = collections.namedtuple("Run", "path number chain arguments")

#: What a run gave: the chain's result, its score, status, error text, seconds.
Ran = collections.namedtuple("Ran", "output score status error seconds")


class _Chains:
    """The chains of a functional graph and their runs, in path order."""

    def __init__(self, paths, param_grid):
        pipelines, grids = krulis.gen_pipeline_and_grid(paths, param_grid)
        self.pipelines = [list(pipeline.steps) for pipeline in pipelines]
        self.runs = []
        for path, (chain, grid) in enumerate(zip(self.pipelines, grids)):
            for key in grid:
                if "__" not in str(key):
                    raise ValueError(f"The grid key {key!r} names no callable: keys of a functional graph's grid "
                                     "are '<callable name>__<argument>'.")
            runs = []
            for number, setting in enumerate(ParameterGrid(grid)):
                arguments = collections.defaultdict(dict)
                for key, value in setting.items():
                    name, _, argument = key.partition("__")
                    arguments[name][argument] = value
                runs.append(Run(path, number, chain, dict(arguments)))
            self.runs.append(runs)

    def __len__(self):
        return len(self.pipelines)

    def describe(self, index):
        return " -> ".join(str(name) for name, _ in self.pipelines[index])


def _score(output):
    if hasattr(output, "shape") and getattr(output, "shape", None) == () and hasattr(output, "item"):
        output = output.item()
    if isinstance(output, numbers.Real) and not isinstance(output, (bool, np.bool_)):
        return float(output)
    return NAN


def apply_run(run, X, deadline):
    """Apply one run's chain to ``X`` (nothing once ``deadline`` has passed)."""
    if past(deadline):
        return Ran(None, NAN, SKIPPED, None, 0.0)
    start = time.perf_counter()
    output = X
    try:
        for name, function in run.chain:
            output = function(output, **run.arguments.get(name, {}))
    except Exception as error:
        return Ran(None, NAN, FAILED, _error_text(error), time.perf_counter() - start)
    return Ran(output, _score(output), OK, None, time.perf_counter() - start)


def explore(X, paths, param_grid, total_execution_time, execute, result_queue, logger):
    """Run every chain's runs with ``execute(runs, X, deadline)`` (a list of :class:`Ran`).

    Returns (best result of each chain, its score, the number of runs made,
    NaN deviations: one run per setting has no spread).
    """
    chains = _Chains(paths, param_grid)
    deadline = deadline_of(total_execution_time)
    results = PathResults(chains, result_queue, logger)
    for group in path_groups(len(chains), result_queue):
        runs = [run for path in group for run in chains.runs[path]]
        done = iter(execute(runs, X, deadline) if runs else [])
        for path in group:
            ran = [next(done) for _ in chains.runs[path]]
            results.combinations += sum(item.status != SKIPPED for item in ran)
            failed = [item for item in ran if item.status == FAILED]
            if failed:
                logger.warning("%d of %d runs of chain %d (%s) failed; the first error: %s", len(failed),
                               len(ran), path, chains.describe(path), failed[0].error)
            scores = np.array([item.score for item in ran], dtype=float)
            if not len(ran):
                results.finish(path, None, None)
                continue
            best = 0 if np.isnan(scores).all() else int(np.nanargmax(scores))
            results.estimators[path] = ran[best].output
            results.scores[path] = ran[best].score
            results.finish(path, ran[best].output, None)
    return results.four()
