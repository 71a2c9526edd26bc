"""The distributed search run locally, one candidate after another.

It takes what the ray back-end takes and returns what it returns, the six
values included, so that a search written for a cluster can be tried, and its
replacement cross-validation routine checked, on one machine.
"""
import logging

from sklearn.pipeline import Pipeline

from divevi_ro_zera.deps.drelm.pipeline.execution_types._search import (
    CandidateSearch, activation_record, evaluate_task)

LOGGER = logging.getLogger(__name__)


def drelm_dummy_search(X, y, total_execution_time=-1, param_grid=None, num_option_per_pipeline=10, paths=None, cv=3,
                       scorer=None, max_eval_time_minute=-1, mode="random", groups=None, cross_val_score=None,
                       evn_config=None, random_state=None, verbosity="low", pipeline_type=Pipeline,
                       pipeline_init_param=None):
    """Search every path in this process.

    Returns (best pipelines, refitted on all of ``X``; their scores; the
    number of parameter combinations tried; the score deviations; the seconds
    each best candidate's cross-validation took; one activation record per
    candidate run). ``cross_val_score`` replaces the fold loop when given.
    """
    return _run(result_queue=None, **locals())


def drelm_dummy_search_async(X, y, total_execution_time=-1, param_grid=None, num_option_per_pipeline=10, paths=None,
                             cv=3, scorer=None, max_eval_time_minute=-1, mode="random", groups=None,
                             cross_val_score=None, evn_config=None, random_state=None, verbosity="low",
                             result_queue=None, pipeline_type=Pipeline, pipeline_init_param=None):
    """:func:`drelm_dummy_search` path by path, reporting to ``result_queue`` after each path."""
    _run(**locals())


def _execute_here(tasks, data, common):
    done = []
    for number, task in enumerate(tasks):
        outcome = evaluate_task(data, task, common)
        done.append((outcome, activation_record(task, outcome, activation_id=f"local-{number}")))
    return done


def _run(X, y, evn_config, result_queue, **settings):
    search = CandidateSearch(X, y, result_queue=result_queue, logger=LOGGER, **settings)
    results = search.run(_execute_here)
    return results.four() + (results.durations, search.activations)
