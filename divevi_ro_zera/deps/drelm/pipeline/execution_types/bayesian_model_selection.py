"""Bayesian optimisation over each path's parameter grid.

A Gaussian-process surrogate (scikit-learn) of the cross-validated score is
fitted on the points tried so far, and the next points are those of highest
expected improvement; ``num_option_per_pipeline`` points per path are tried in
all, the first quarter of them drawn at random. The fits of all paths run in
one joblib pool.
"""
import logging

from divevi_ro_zera.deps.drelm.pipeline.execution_types._optimisers import Bayesian, optimise

LOGGER = logging.getLogger(__name__)


def bayesian_search(X, y, param_grid=None, paths=None, cv=3, scorer=None, pre_dispatch="2*n_jobs", n_jobs=None,
                    num_option_per_pipeline=10, max_eval_time_minute=-1, random_state=None, verbosity="low"):
    """Bayesian search of every path; (best pipelines, scores, combinations, score deviations).

    The best pipeline of each path is refitted on all of ``X``; a candidate
    whose folds take longer than ``max_eval_time_minute`` together scores NaN.
    """
    return _run(X, y, param_grid, paths, cv, scorer, pre_dispatch, n_jobs, num_option_per_pipeline,
                max_eval_time_minute, random_state, verbosity, None)


def bayesian_search_async(X, y, param_grid=None, paths=None, cv=3, scorer=None, pre_dispatch="2*n_jobs",
                          n_jobs=None, num_option_per_pipeline=10, max_eval_time_minute=-1, random_state=None,
                          verbosity="low", result_queue=None):
    """:func:`bayesian_search` path by path, reporting to ``result_queue`` after each path."""
    _run(X, y, param_grid, paths, cv, scorer, pre_dispatch, n_jobs, num_option_per_pipeline, max_eval_time_minute,
         random_state, verbosity, result_queue)


def _run(X, y, param_grid, paths, cv, scorer, pre_dispatch, n_jobs, num_option_per_pipeline, max_eval_time_minute,
         random_state, verbosity, result_queue):
    return optimise(X, y, Bayesian, param_grid=param_grid, paths=paths, cv=cv, scorer=scorer,
                    pre_dispatch=pre_dispatch, n_jobs=n_jobs, budget=num_option_per_pipeline,
                    max_eval_time_minute=max_eval_time_minute, random_state=random_state, verbosity=verbosity,
                    result_queue=result_queue, logger=LOGGER)
