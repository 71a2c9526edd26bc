"""Radial-basis surrogate optimisation over each path's parameter grid.

A radial-basis interpolant (scipy's ``RBFInterpolator``) of the scores tried
so far ranks the untried points, weighed against their distance to the tried
ones by a repeating cycle of weights, so that the search alternates between
refining near the best points and exploring; ``num_option_per_pipeline``
points per path are tried in all. The fits of all paths run in one joblib pool.
"""
import logging

from divevi_ro_zera.deps.drelm.pipeline.execution_types._optimisers import RadialBasis, optimise

LOGGER = logging.getLogger(__name__)


def rbfopt_search(X, y, param_grid=None, paths=None, cv=3, scorer=None, pre_dispatch="2*n_jobs", n_jobs=None,
                  num_option_per_pipeline=10, random_state=None, verbosity="low"):
    """Surrogate search of every path; (best pipelines, scores, combinations, score deviations)."""
    return _run(X, y, param_grid, paths, cv, scorer, pre_dispatch, n_jobs, num_option_per_pipeline, random_state,
                verbosity, None)


def rbfopt_search_async(X, y, param_grid=None, paths=None, cv=3, scorer=None, pre_dispatch="2*n_jobs", n_jobs=None,
                        num_option_per_pipeline=10, random_state=None, verbosity="low", result_queue=None):
    """:func:`rbfopt_search` path by path, reporting to ``result_queue`` after each path."""
    _run(X, y, param_grid, paths, cv, scorer, pre_dispatch, n_jobs, num_option_per_pipeline, random_state, verbosity,
         result_queue)


def _run(X, y, param_grid, paths, cv, scorer, pre_dispatch, n_jobs, num_option_per_pipeline, random_state,
         verbosity, result_queue):
    return optimise(X, y, RadialBasis, param_grid=param_grid, paths=paths, cv=cv, scorer=scorer,
                    pre_dispatch=pre_dispatch, n_jobs=n_jobs, budget=num_option_per_pipeline,
                    max_eval_time_minute=None, random_state=random_state, verbosity=verbosity,
                    result_queue=result_queue, logger=LOGGER)
