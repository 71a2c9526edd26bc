"""Evolutionary search over each path's parameter grid.

A population of ten grid points per path evolves for five generations
(tournament selection, uniform crossover, mutation to a neighbouring value of
an ordered parameter or any value of another, the two best kept); a grid of at
most ten points is tried whole. The fits of all paths run in one joblib pool.
"""
import logging

from divevi_ro_zera.deps.drelm.pipeline.execution_types._optimisers import Evolutionary, optimise

LOGGER = logging.getLogger(__name__)


def evolutionary_search(X, y, param_grid=None, paths=None, cv=3, scorer=None, pre_dispatch="2*n_jobs", n_jobs=None,
                        max_eval_time_minute=-1, random_state=None, verbosity="low"):
    """Evolutionary search of every path; (best pipelines, scores, combinations, score deviations).

    The best pipeline of each path is refitted on all of ``X``; a candidate
    whose folds take longer than ``max_eval_time_minute`` together scores NaN.
    """
    return _run(X, y, param_grid, paths, cv, scorer, pre_dispatch, n_jobs, max_eval_time_minute, random_state,
                verbosity, None)


def evolutionary_search_async(X, y, param_grid=None, paths=None, cv=3, scorer=None, pre_dispatch="2*n_jobs",
                              n_jobs=None, max_eval_time_minute=-1, random_state=None, verbosity="low",
                              result_queue=None):
    """:func:`evolutionary_search` path by path, reporting to ``result_queue`` after each path."""
    _run(X, y, param_grid, paths, cv, scorer, pre_dispatch, n_jobs, max_eval_time_minute, random_state, verbosity,
         result_queue)


def _run(X, y, param_grid, paths, cv, scorer, pre_dispatch, n_jobs, max_eval_time_minute, random_state, verbosity,
         result_queue):
    return optimise(X, y, Evolutionary, param_grid=param_grid, paths=paths, cv=cv, scorer=scorer,
                    pre_dispatch=pre_dispatch, n_jobs=n_jobs, budget=None,
                    max_eval_time_minute=max_eval_time_minute, random_state=random_state, verbosity=verbosity,
                    result_queue=result_queue, logger=LOGGER)
