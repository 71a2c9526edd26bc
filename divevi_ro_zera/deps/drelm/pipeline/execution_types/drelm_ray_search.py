"""Search on a ray cluster: every candidate's cross-validation is one remote task.

The data go into ray's object store once; tasks are awaited as they finish,
and once ``total_execution_time`` minutes have passed the unfinished ones are
cancelled (they score NaN). ``evn_config["RAY_INIT"]``, when present, holds
the keyword arguments of ``ray.init`` for a process where ray is not started
yet (for example ``{"address": "auto"}``).
"""
import logging
import time

from sklearn.pipeline import Pipeline

from divevi_ro_zera.deps.drelm.pipeline.execution_types._search import (
    CandidateSearch, _skipped, activation_record, evaluate_task, failed_outcome)

LOGGER = logging.getLogger(__name__)

_NO_RAY = "The ray search needs the 'ray' package, which cannot be imported here."


def drelm_ray_search(X, y, total_execution_time=-1, param_grid=None, num_option_per_pipeline=10, paths=None, cv=3,
                     scorer=None, max_eval_time_minute=-1, mode="random", groups=None, cross_val_score=None,
                     evn_config=None, random_state=None, verbosity="low", pipeline_type=Pipeline,
                     pipeline_init_param=None):
    """Search every path on ray.

    Returns (best pipelines, refitted on all of ``X`` in this process; their
    scores; the number of parameter combinations tried; the score deviations;
    the seconds each best candidate's task took; one activation record per
    task, with its object reference's text). ``cross_val_score`` replaces the
    fold loop when given.
    """
    return _run(result_queue=None, **locals())


def drelm_ray_search_async(X, y, total_execution_time=-1, param_grid=None, num_option_per_pipeline=10, paths=None,
                           cv=3, scorer=None, max_eval_time_minute=-1, mode="random", groups=None,
                           cross_val_score=None, evn_config=None, random_state=None, verbosity="low",
                           result_queue=None, pipeline_type=Pipeline, pipeline_init_param=None):
    """:func:`drelm_ray_search` path by path, reporting to ``result_queue`` after each path."""
    _run(**locals())


def _import_ray():
    try:
        import ray
    except ImportError as error:
        raise ImportError(_NO_RAY, name="ray") from error
    return ray


def _executor(ray):
    remote = ray.remote(evaluate_task)

    def execute(tasks, data, common):
        data_ref = ray.put(data)
        refs = [remote.remote(data_ref, task, common) for task in tasks]
        outcomes = {}
        pending = list(refs)
        deadline = common["deadline"]
        while pending:
            timeout = None if deadline is None else max(deadline - time.time(), 0.0)
            ready, pending = ray.wait(pending, num_returns=1, timeout=timeout)
            if not ready:
                for ref in pending:
                    ray.cancel(ref, force=True)
                break
            for ref in ready:
                try:
                    outcomes[ref] = ray.get(ref)
                except Exception as error:
                    outcomes[ref] = failed_outcome(error)
        done = []
        for task, ref in zip(tasks, refs):
            outcome = outcomes.get(ref) or _skipped(time.time())
            done.append((outcome, activation_record(task, outcome, activation_id=str(ref))))
        return done

    return execute


def _run(X, y, evn_config, result_queue, **settings):
    ray = _import_ray()
    if not ray.is_initialized():
        ray.init(**dict((evn_config or {}).get("RAY_INIT", {})))
    search = CandidateSearch(X, y, result_queue=result_queue, logger=LOGGER, **settings)
    results = search.run(_executor(ray))
    return results.four() + (results.durations, search.activations)
