"""Search on one machine: every path's candidates in one joblib pool.

The (path, candidate, fold) fits of all paths are tasks of one pool of
``n_jobs`` workers (``pre_dispatch`` batches of them dispatched ahead), so no
path waits for another to finish; the best candidate of each path is refitted
on the whole data in the same pool as soon as that path's folds are scored,
while the other paths' folds go on. "exhaustive" tries every point of a path's grid,
"random" draws ``num_option_per_pipeline`` of them from ``random_state``. Each
path's score and parameters are those that scikit-learn's ``GridSearchCV``
(``RandomizedSearchCV`` for "random") finds on the same pipeline and grid.

A time budget holds for the whole search, refits included: no fit starts
that is expected to end past it and fits still running at its end are
stopped (with one job the fits then run in one worker process, so that they
can be). Its clock starts once a worker is ready, so the workers' start-up
on a busy machine does not use it up (see ``_search.Evaluator``); cheap
candidates are timed first. ``evn_config["TIME_BUDGET"]["reserve_final_fit"]``
true keeps room in the budget for the caller to fit the best pipeline once
more.
"""
import logging

from sklearn.pipeline import Pipeline

from divevi_ro_zera.deps.drelm.pipeline.execution_types._search import (
    Evaluator, PathResults, SearchSpace, candidates, check_mode, conclude_all)

LOGGER = logging.getLogger(__name__)


def drelm_single_node_search(X, y, param_grid=None, num_option_per_pipeline=10, n_jobs=None,
                             pre_dispatch="2*n_jobs", paths=None, cv=3, scorer=None, mode="exhaustive",
                             groups=None, max_eval_time_minute=-1, random_state=None, total_execution_time=-1,
                             pipeline_type=Pipeline, pipeline_init_param=None, verbosity="low",
                             evn_config=None):
    """Cross-validated search over every path of a stage graph on this machine.

    Returns (best pipeline of each path, refitted on all of ``X``; their
    scores, NaN for a path without a usable score; the number of parameter
    combinations tried; the standard deviations of the best scores).

    ``max_eval_time_minute`` (not above 0: no limit) stops a candidate whose
    folds take longer together, which then scores NaN; the search ends within
    ``total_execution_time`` minutes (below 0: no budget). Of ``evn_config``
    only the entry "TIME_BUDGET" is read (see the module).
    """
    return _search(X, y, param_grid, num_option_per_pipeline, n_jobs, pre_dispatch, paths, cv, scorer, mode,
                   groups, max_eval_time_minute, random_state, total_execution_time, pipeline_type,
                   pipeline_init_param, verbosity, None, evn_config)


def drelm_single_node_search_async(X, y, param_grid, num_option_per_pipeline, n_jobs, pre_dispatch, paths, cv,
                                   scorer, mode, groups, max_eval_time_minute, random_state,
                                   total_execution_time, pipeline_type, pipeline_init_param, verbosity,
                                   evn_config, result_queue):
    """:func:`drelm_single_node_search` path by path, putting [best pipelines so far,
    their scores] into ``result_queue`` after each path."""
    _search(X, y, param_grid, num_option_per_pipeline, n_jobs, pre_dispatch, paths, cv, scorer, mode, groups,
            max_eval_time_minute, random_state, total_execution_time, pipeline_type, pipeline_init_param,
            verbosity, result_queue, evn_config)


def _search(X, y, param_grid, num_option_per_pipeline, n_jobs, pre_dispatch, paths, cv, scorer, mode, groups,
            max_eval_time_minute, random_state, total_execution_time, pipeline_type, pipeline_init_param,
            verbosity, result_queue, evn_config=None):
    check_mode(mode)
    budget = (evn_config or {}).get("TIME_BUDGET") or {}
    space = SearchSpace(paths, param_grid, pipeline_type, pipeline_init_param)
    settings = [candidates(grid, mode, num_option_per_pipeline, random_state) for grid in space.grids]
    results = PathResults(space, result_queue, LOGGER, verbosity)
    with Evaluator(X, y, groups=groups, cv=cv, scoring=scorer, n_jobs=n_jobs, pre_dispatch=pre_dispatch,
                   max_eval_time_minute=max_eval_time_minute,
                   total_execution_time=total_execution_time,
                   reserve_final_fit=bool(budget.get("reserve_final_fit", False))) as evaluator:
        conclude_all(results, settings, evaluator)
    return results.four()
