"""Search on serverless functions: every candidate's cross-validation is one function call.

The functions run on an executor named in the environment configuration:

    evn_config["SERVERLESS"] = {"executor": ..., "store": ...}

``executor`` is an object with ``submit(function, *args)`` returning a future
with ``result(timeout=None)`` (and optionally ``cancel()``), the protocol of
``concurrent.futures`` executors. ``store`` is a mutable mapping that the
functions can read too (a client of an object store, a shared dictionary);
with ``upload_data`` the data are put into it once, under a key of their own,
and every call reads them from there, instead of travelling with every call.
Each may be given as the object itself or as the text "module:name" of an
object, or of a class or function that makes one when called without
arguments; an executor made from a text is shut down after the search.
"""
import importlib
import inspect
import logging
import time
import uuid
from concurrent.futures import TimeoutError as FuturesTimeout

from sklearn.pipeline import Pipeline

from divevi_ro_zera.deps.drelm.pipeline.execution_types._search import (
    CandidateSearch, _skipped, activation_record, evaluate_task, failed_outcome)

LOGGER = logging.getLogger(__name__)

CONFIG_KEY = "SERVERLESS"
_NO_EXECUTOR = ('The serverless search needs an executor: set evn_config["SERVERLESS"]["executor"] to an object '
                'with submit(function, *args), or to the text "module:name" of one.')
_NO_STORE = ('upload_data needs a store that the functions can read: set evn_config["SERVERLESS"]["store"], '
             'or pass upload_data=False to send the data with every call.')


def drelm_cirrane_search(X, y, param_grid=None, num_option_per_pipeline=10, paths=None, cv=3, scorer=None,
                         max_eval_time_minute=-1, mode="random", groups=None, cross_val_score=None, evn_config=None,
                         upload_data=True, random_state=None, verbosity="low", pipeline_type=Pipeline,
                         pipeline_init_param=None):
    """Search every path on serverless functions.

    Returns (best pipelines, refitted on all of ``X`` in this process; their
    scores; the number of parameter combinations tried; the score deviations;
    the seconds each best candidate's call took; one activation record per
    call). ``cross_val_score`` replaces the fold loop when given.
    """
    return _run(result_queue=None, **locals())


def drelm_cirrane_search_async(X, y, param_grid=None, num_option_per_pipeline=10, paths=None, cv=3, scorer=None,
                               max_eval_time_minute=-1, mode="random", groups=None, cross_val_score=None,
                               evn_config=None, upload_data=True, random_state=None, verbosity="low",
                               pipeline_type=Pipeline, pipeline_init_param=None, result_queue=None):
    """:func:`drelm_cirrane_search` path by path, reporting to ``result_queue`` after each path."""
    _run(**locals())


def _resolve(value, error, message):
    """The configured object: itself, or what a "module:name" text names (made when it is a class or function)."""
    if value is None:
        raise error(message)
    if not isinstance(value, str):
        return value, False
    module_name, _, attribute = value.partition(":")
    if not module_name or not attribute:
        raise ValueError(f'{value!r} is not of the form "module:name".')
    target = importlib.import_module(module_name)
    for part in attribute.split("."):
        target = getattr(target, part)
    if inspect.isclass(target) or inspect.isfunction(target):
        return target(), True
    return target, False


def _evaluate(source, task, common):
    data = source[1] if source[0] == "inline" else source[1][source[2]]
    return evaluate_task(data, task, common)


def _executor(executor, source):
    def execute(tasks, data, common):
        futures = [executor.submit(_evaluate, source, task, common) for task in tasks]
        deadline = common["deadline"]
        done, expired = [], False
        for number, (task, future) in enumerate(zip(tasks, futures)):
            if expired:
                outcome = _skipped(time.time())
                getattr(future, "cancel", lambda: None)()
            else:
                timeout = None if deadline is None else max(deadline - time.time(), 0.0)
                try:
                    outcome = future.result(timeout=timeout)
                except (FuturesTimeout, TimeoutError):
                    expired = True
                    outcome = _skipped(time.time())
                    getattr(future, "cancel", lambda: None)()
                except Exception as error:
                    outcome = failed_outcome(error)
            done.append((outcome, activation_record(task, outcome, activation_id=f"function-{number}")))
        return done

    return execute


def _run(X, y, evn_config, upload_data, result_queue, **settings):
    config = dict((evn_config or {}).get(CONFIG_KEY) or {})
    executor, made = _resolve(config.get("executor"), ImportError, _NO_EXECUTOR)
    key = None
    try:
        search = CandidateSearch(X, y, result_queue=result_queue, logger=LOGGER, **settings)
        if upload_data:
            store, _ = _resolve(config.get("store"), ValueError, _NO_STORE)
            key = (store, f"divevi-search-data-{uuid.uuid4()}")
            store[key[1]] = search.data
            source = ("store", store, key[1])
        else:
            source = ("inline", search.data)
        results = search.run(_executor(executor, source))
        return results.four() + (results.durations, search.activations)
    finally:
        if key is not None:
            try:
                del key[0][key[1]]
            except KeyError:
                pass
        if made and hasattr(executor, "shutdown"):
            executor.shutdown()
