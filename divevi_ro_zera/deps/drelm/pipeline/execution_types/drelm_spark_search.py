"""Search on Spark: every candidate's cross-validation is one element of a Spark job.

The data are broadcast once; the candidates of the paths are parallelised,
one partition each, and their outcomes collected. The best candidate of each
path is refitted on the driver.
"""
import logging

from sklearn.pipeline import Pipeline

from divevi_ro_zera.deps.drelm.pipeline.execution_types._search import (
    CandidateSearch, activation_record, evaluate_task, spark_map)

LOGGER = logging.getLogger(__name__)

_NO_CONTEXT = "The Spark search needs a Spark context (sc)."


def drelm_spark_search(X, y, sc=None, param_grid=None, num_option_per_pipeline=10, paths=None, cv=3, scorer=None,
                       max_eval_time_minute=-1, mode="random", groups=None, cross_val_score=None,
                       pipeline_type=Pipeline, pipeline_init_param=None, random_state=None, verbosity="low",
                       evn_config=None):
    """Search every path on the Spark context ``sc``.

    Returns (best pipelines, refitted on all of ``X``; their scores; the
    number of parameter combinations tried; the score deviations; the mean
    fit seconds and the mean score seconds per fold of each best candidate).
    ``cross_val_score`` replaces the fold loop when given.
    """
    return _run(result_queue=None, **locals())


def drelm_spark_search_async(X, y, sc=None, param_grid=None, num_option_per_pipeline=10, paths=None, cv=3,
                             scorer=None, max_eval_time_minute=-1, mode="random", groups=None, cross_val_score=None,
                             pipeline_type=Pipeline, pipeline_init_param=None, random_state=None, verbosity="low",
                             evn_config=None, result_queue=None):
    """:func:`drelm_spark_search` path by path (one Spark job each), reporting to
    ``result_queue`` after each path."""
    _run(**locals())


def _evaluate(broadcast, item):
    task, common = item
    return evaluate_task(broadcast.value, task, common)


def _executor(sc):
    def execute(tasks, data, common):
        outcomes = spark_map(sc, data, _evaluate, [(task, common) for task in tasks])
        return [(outcome, activation_record(task, outcome)) for task, outcome in zip(tasks, outcomes)]

    return execute


def _run(X, y, sc, evn_config, result_queue, **settings):
    if sc is None:
        raise ValueError(_NO_CONTEXT)
    search = CandidateSearch(X, y, result_queue=result_queue, logger=LOGGER, **settings)
    results = search.run(_executor(sc))
    return results.four() + (results.fit_times, results.score_times)
