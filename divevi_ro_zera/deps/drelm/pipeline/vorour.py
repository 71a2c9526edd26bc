"""The pipeline search engine.

``DrelmPipeline`` holds a stage graph of candidate estimators, runs a
cross-validated hyper-parameter search over every path of it through one of
several execution back-ends, keeps the best pipeline of each path and the best
one overall, and then serves ``fit``, ``predict``, ``predict_proba`` and
``score`` with it::

    engine = DrelmPipeline()
    engine.set_stages([[PCA()], [LogisticRegression(), SVC()]])
    best, score = engine.execute(X_train, y_train, n_jobs=4)
    engine.fit(X_train, y_train)
    engine.predict(X_test)

A search runs on the caller's thread (``execute``) or in a child process that
reports partial results through a queue (``execute_async``, ``get_result``).
"""
import collections  # noqa: F401 - part of the module's namespace
import copy
import importlib
import logging
import multiprocessing
import queue
import time
import warnings
import weakref

import numpy as np
from sklearn.base import BaseEstimator
from sklearn.pipeline import Pipeline

from divevi_ro_zera.deps.drelm.pipeline.graph import DrelmGraph
from divevi_ro_zera.deps.drelm.pipeline.taestek import DrelmParamGrid
from divevi_ro_zera.deps.drelm.utils import krulis
from divevi_ro_zera.deps.drelm.utils.taestuk import data_label_split
from divevi_ro_zera.deps.drelm.utils.krulis import GraphType, verbosity_to_verbose_mapping

LOGGER = logging.getLogger(__name__)

_BACKENDS = "divevi_ro_zera.deps.drelm.pipeline.execution_types"

_DEPRECATED_GET_BEST_MODEL = "Deprecated: Instead of this use get_best_estimator method."
_INCONSISTENT_GROUPS = "Inconsistent number of samples in groups. It should be equal to number of samples in X."
_ALREADY_STARTED = "The pipeline execution has already started."
_TIME_BUDGET = "total_execution_time={} is less than the max_eval_time_minute={}"
_HALVING_FALLBACK = ("` not supported for sklearn version lower than 0.24.2. "
                     "Changing to exectype=`single_node_complete_search`.")
_RESET_N_JOBS = "*****We reset n_jobs to evn_config[TUNING_PARAM][n_jobs]:*****"
_ALL_PATHS = "*****All pipeline paths in the graph are:*****"
_FOR_TARGET = "DRELM pipeline execution for target: %s"
_NO_BEST = "No best estimator found (or set)."
_BEST_FOR_TARGET = ("The best estimator for all {number_of_paths} pipeline paths\n"
                    "                    for target {label_column} is: {plstring} with a\n"
                    "                    score of {best_score}")
_BEST = ("The best estimator for all {number_of_paths} pipeline paths\n"
         "                    is: {plstring} with a score of {best_score}")
_NOT_SUPPORTED = "Execution method not supported"
_SPARK_INVOKED = "*****exectype is spark_node_random_search. drelm_spark_search being invoked*****"
_MULTIPLE_LABELS = ("Multiple labels: labels can be indicated by one of                 "
                    "label column or label prefix")
_NOT_STARTED = "The pipeline execution has not started."
_FINISHED = "The pipeline execution has finished."
_NO_BEST_ESTIMATORS = "best_estimators not found. Please execute the pipeline."
_ONE_LAYER = "Pipeline with only one layer supported."
_DEPRECATED_SET_BEST_MODEL = "Deprecated: Instead of this use set_best_estimator method."
_MODEL_TYPE = "Model type not supported"
_FIT_FIRST = "fit should be a called only if best_estimator is initialized or generated."
_TRAIN_FIRST = "Train the model first by calling execute/fit method"
_SCORING = "Scoring option is not supported"
_CREATE_GRAPH = "create_graph() method is deprecated. Use drelmgraph.asimage() instead"
_CHILD_ENDED = ("The search process ended (exit code {}) before every path had a score; "
                "its partial results, if any, have been read.")

_HALVING_TYPES = ("single_node_halving_complete_search", "single_node_halving_random_search")
_HALVING_FALLBACK_TYPE = "single_node_complete_search"
_SECRET_WORDS = ("secret", "password", "token", "credential", "key")

#: The start method of the asynchronous search's child process. The native
#: core runs thread pools that a forked child would inherit in an unknown
#: state, so the child starts afresh and receives the engine pickled.
START_METHOD = "spawn"

#: Engines whose synchronous search is running now (by id); see ``_run_in_progress``.
_running = {}
#: The engine whose asynchronous search runs in ``task``.
_task_owner = None


#: Seconds the workers of a stopped search have to end after the request before they are killed.
_WORKER_GRACE = 3.0


def _descendants(pid):
    """The processes started, directly or further down, by the process ``pid`` (none when that
    cannot be read)."""
    try:
        import psutil

        return psutil.Process(pid).children(recursive=True)
    except Exception:
        return []


def _end_processes(processes):
    """Asks ``processes`` to end, then kills those still running after ``_WORKER_GRACE`` seconds."""
    if not processes:
        return
    import psutil

    for process in processes:
        try:
            process.terminate()
        except psutil.Error:
            pass
    _, alive = psutil.wait_procs(processes, timeout=_WORKER_GRACE)
    for process in alive:
        try:
            process.kill()
        except psutil.Error:
            pass
    psutil.wait_procs(alive, timeout=_WORKER_GRACE)


def _halving_fallback(exectype):
    """True when a halving type must run as the complete single-node search (old scikit-learn)."""
    if exectype not in _HALVING_TYPES:
        return False
    from packaging import version
    import sklearn
    return version.parse("0.24.2") > version.parse(sklearn.__version__)


def _masked(pairs):
    """Spark configuration pairs with the values of secret-looking keys masked."""
    return [(k, "*****" if any(word in str(k).lower() for word in _SECRET_WORDS) else v) for k, v in pairs]


class DrelmPipeline(BaseEstimator, object):
    """Model selection over every path of a stage graph of candidate estimators.

    Every stage may hold several candidate techniques; every combination of one
    candidate per stage (a path of the graph) gets a hyper-parameter search
    over the settings of a ``DrelmParamGrid``, and the best pipeline of each
    path and the best one overall are kept. The selected pipeline then serves
    ``fit``, ``predict``, ``predict_proba`` and ``score``.
    """

    SOURCE_NODE_LABEL = "Start"

    def __init__(self, graphtype=GraphType.Default.value):
        self.number_of_combinations = 0
        self.pipeline_id = krulis.create_pipeline_id()
        self.cv = 3
        self.groups = None
        self.best_score = None
        self.best_estimator = None
        self.scoring = None
        self.best_estimators = None
        self.best_scores = None
        self.best_scores_std = None
        self.best_fit_time = None
        self.best_score_time = None
        self.execution_time_for_best_estimators = None
        self.activations = None
        self.time_column = None
        self.id_column = None
        self.label_column = None
        self.label_prefix = None
        self.param_grid = DrelmParamGrid(gridtype="empty")
        self._cross_val_score = None
        self._pipeline_type = Pipeline
        self._pipeline_init_param = {}
        self.graphtype = graphtype
        self._drelmgraph = DrelmGraph(graphtype=graphtype)
        self._evn_config = {}
        self.single_node_n_jobs = None
        self._execution_states = {-1: "not started", 0: "started", 1: "completed"}
        self._current_execution_state = -1

    @property
    def _is_execution_finished(self):
        """Name of the current execution state: "not started", "started" or "completed"."""
        return self._execution_states[self._current_execution_state]

    # ------------------------------------------------------------ configuration
    def add_input_meta_data(self, time_column=None, id_column=None, label_column=None, label_prefix=None):
        """Name the time, id and label columns of a one-table data set, or the prefix of its label columns."""
        self.time_column = time_column
        self.id_column = id_column
        self.label_column = label_column
        self.label_prefix = label_prefix

    def set_cross_validation(self, obj):
        self.cv = obj

    def set_cross_val_score(self, cross_val_score):
        """A routine replacing the cross-validation of each candidate in the Spark,
        serverless, ray and dummy searches, called as
        ``cross_val_score(estimator, X, y, groups=..., cv=..., scoring=...)``."""
        self._cross_val_score = cross_val_score

    def set_pipeline_type_for_path(self, pipeline_type):
        self._pipeline_type = pipeline_type

    def set_pipeline_init_param_for_path(self, pipeline_init_param):
        self._pipeline_init_param = pipeline_init_param

    def set_groups(self, groups):
        self.groups = groups

    def set_scoring(self, scoring):
        self.scoring = scoring

    def set_best_estimator(self, obj):
        self.best_estimator = obj
        self.best_score = None

    def set_param_grid(self, obj):
        self.param_grid = obj

    def get_best_estimator(self):
        return self.best_estimator

    def set_stages(self, stages):
        """Declare the stages: a list of stages, each a list of (name, estimator) pairs or estimators."""
        self._drelmgraph.set_stages(stages)

    def create_graph(self):
        """Deprecated: the stage graph as a picture, ``drelmgraph.asimage()``.

        The deprecation warning is shown on every call.
        """
        with warnings.catch_warnings():
            warnings.simplefilter("always", DeprecationWarning)
            warnings.warn(_CREATE_GRAPH, DeprecationWarning, stacklevel=2)
        return self._drelmgraph.asimage()

    def set_environment_config(self, evn_conf):
        """Environment configuration: "TUNING_PARAM" {"n_jobs": ...} sets the single-node
        worker count, "SparkConf" configures the Spark context; the whole dictionary
        goes to the back-ends that accept it."""
        self._evn_config = evn_conf

    @property
    def paths(self):
        return self._drelmgraph.paths

    @property
    def drelmgraph(self):
        return self._drelmgraph

    @property
    def stages(self):
        return self._drelmgraph.stages

    # ------------------------------------------------------------------ reports
    def summary(self, enable_param_grid=False, is_auto=False):
        """Counts of the stage graph: stages, nodes, paths, pipelines and, on request,
        the parameter combinations of a complete search."""
        stages = self._drelmgraph.stages
        result = {"total_stage": len(stages)}
        nodes, product = 0, 1
        for index, stage in enumerate(stages):
            nodes += len(stage)
            product *= len(stage) + 1 if index < result["total_stage"] - 1 else len(stage)
        result["total_nodes"] = nodes
        result["total_paths"] = len(self._drelmgraph.paths)
        result["total_pipelines"] = product if is_auto else len(self._drelmgraph.paths)
        if enable_param_grid:
            total = 0
            if self.param_grid:
                from divevi_ro_zera.deps.drelm.utils.krulis import gen_pipeline_and_grid
                _, grids = gen_pipeline_and_grid(self.paths, self.param_grid)
                for grid in grids:
                    if not grid.keys():
                        total += 1
                        continue
                    combinations = 1
                    for key in grid.keys():
                        if len(grid[key]) > 0:
                            combinations *= len(grid[key])
                    total += combinations
            result["total_pipelines_with_parameter_instantaneous"] = total
        return result

    # -------------------------------------------------------- special transforms
    def _specialdatatransforms(self, X, y):
        """Drop the time, id and label columns named by the input meta data; take the
        target from the label column, or split it off by the label prefix."""
        if self.time_column is not None and self.time_column in X.columns:
            X = X.drop(self.time_column, axis=1)
        if self.id_column is not None and self.id_column in X.columns:
            X = X.drop(self.id_column, axis=1)
        if self.label_column is not None and self.label_column in X.columns:
            if y is None:
                y = X[self.label_column]
            X = X.drop(self.label_column, axis=1)
        if self.label_prefix is not None:
            if y is not None:
                raise BaseException(_MULTIPLE_LABELS)
            X, y = data_label_split(X, self.label_prefix)
        return X, y

    def run_fit_on_all_paths(self, X, y=None):
        """Fit the best pipeline of every path (single-step pipelines only); their estimators."""
        if not self.best_estimators:
            raise Exception(_NO_BEST_ESTIMATORS)
        fitted = []
        LOGGER.debug(str(self.best_estimators))
        for pipeline in self.best_estimators:
            if len(pipeline.steps) > 1:
                raise Exception(_ONE_LAYER)
            pipeline.fit(X, y)
            for step in pipeline.steps:
                LOGGER.debug("appending %s", str(step))
                fitted.append(step[1])
        return fitted

    # --------------------------------------------------------- asynchronous run
    def execute_async(self, X, y=None, exectype="single_node_complete_search", n_jobs=multiprocessing.cpu_count(),
                      pre_dispatch="2*n_jobs", verbosity="low", param_grid=DrelmParamGrid(gridtype="empty"),
                      num_option_per_pipeline=10, max_eval_time_minute=2, upload_data=True, random_state=None,
                      total_execution_time=10):
        """Start the search in a child process and return at once; poll ``get_result``.

        Refused with ``RuntimeError`` while a search of this engine is running.
        """
        global result_queue, task, _task_owner
        prepared = self._pre_exec(X, y, exectype, verbosity, param_grid, max_eval_time_minute,
                                  total_execution_time)
        if prepared is None:
            raise RuntimeError(_ALREADY_STARTED)
        X, y = prepared
        context = multiprocessing.get_context(START_METHOD)
        result_queue = context.Queue()
        if _halving_fallback(exectype):
            exectype = _HALVING_FALLBACK_TYPE
        target, args = _dispatch(self, exectype, ("dummy_search",), X, y, param_grid, num_option_per_pipeline,
                                 n_jobs, pre_dispatch, max_eval_time_minute, random_state, total_execution_time,
                                 verbosity, upload_data)
        task = context.Process(target=target, args=args + (result_queue,))
        task.start()
        _task_owner = weakref.ref(self)
        return None

    def get_result(self, block=False, verbosity="low"):
        """Read one partial result of the asynchronous search.

        Returns None when nothing is there yet, the partial result (a pair of
        lists: best pipelines so far, their scores) while paths remain, and
        (best estimator, best score) once every path has a score. With
        ``block``, waits for the next result while the search process runs,
        and raises ``RuntimeError`` if it has ended without one.
        """
        state = self._is_execution_finished
        if state == "started":
            try:
                item = _read_result(block)
            except queue.Empty:
                return None
            if item and item[0]:
                self.best_estimators = item[0]
                self.best_scores = item[1]
                if len(self.best_scores) == len(self._drelmgraph.paths):
                    self._current_execution_state = 1
                    self._post_exec(verbosity)
                    return self.best_estimator, self.best_score
            return item
        if state == "completed":
            LOGGER.warning(_FINISHED)
            return self.best_estimator, self.best_score
        LOGGER.warning(_NOT_STARTED)
        return None

    def get_best_results(self, best_estimators, best_scores):
        """(deep copy of the estimator of highest score, that score); NaN scores are
        ignored, ties go to the first; (None, None) when every score is NaN."""
        best_score = None
        best_estimator = None
        scores = np.asarray(best_scores, dtype=float)
        tmp_best_scores = np.nan if scores.size and np.isnan(scores).all() else np.nanmax(best_scores)
        if not np.isnan(tmp_best_scores):
            best_result_index = best_scores.index(tmp_best_scores)
            best_score = best_scores[best_result_index]
            best_estimator = copy.deepcopy(best_estimators[best_result_index])
        return best_estimator, best_score

    def stop_execution(self):
        """End the asynchronous search's child process, if it runs, with the worker processes it
        started (the parallel workers of its search would otherwise be left running on their own)."""
        try:
            if task.is_alive():
                workers = _descendants(task.pid)
                task.terminate()
                time.sleep(1)
                task.join()
                _end_processes(workers)
                time.sleep(1)
        except Exception:
            pass

    # ------------------------------------------------------------ search start
    def _pre_exec(self, X, y, exectype, verbosity, param_grid, max_eval_time_minute, total_execution_time):
        if self._is_execution_finished == "started" and _run_in_progress(self):
            LOGGER.warning(_ALREADY_STARTED)
            return None
        self.best_estimators = []
        self.best_estimator = None
        self.best_scores = []
        self.best_scores_std = []
        self.best_score = None
        self.number_of_combinations = 0
        self.param_grid = param_grid
        self._current_execution_state = 0
        if total_execution_time != -1 and total_execution_time < max_eval_time_minute:
            raise ValueError(_TIME_BUDGET.format(total_execution_time, max_eval_time_minute))
        X, y = self._specialdatatransforms(X, y)
        self.param_grid = param_grid
        if self.groups is not None and len(X) != len(self.groups):
            raise ValueError(_INCONSISTENT_GROUPS)
        if "TUNING_PARAM" in self._evn_config and "n_jobs" in self._evn_config["TUNING_PARAM"]:
            self.single_node_n_jobs = self._evn_config["TUNING_PARAM"]["n_jobs"]
            LOGGER.info(_RESET_N_JOBS)
        if verbosity == "high":
            LOGGER.info(_ALL_PATHS)
            krulis.print_paths(self._drelmgraph.paths)
        if exectype == "serverless_search":
            from divevi_ro_zera.deps.drelm.pipeline.utils.cirrane_helper import replace_drelm_classes
            self.set_stages(replace_drelm_classes(self.stages))
        if self.stages:
            for item in self.stages[-1]:
                if type(item) is list:
                    continue
                est = item[1]
                if not callable(getattr(est, "get_params", None)):
                    continue
                if "base_learner" in est.get_params().keys() \
                        and "verbose" in est.base_learner.get_params().keys():
                    est.base_learner.set_params(verbose=verbosity_to_verbose_mapping(verbosity))
        if exectype in _HALVING_TYPES and _halving_fallback(exectype):
            LOGGER.warning("exectype=`" + exectype + _HALVING_FALLBACK)
        return X, y

    def _post_exec(self, verbosity):
        self._current_execution_state = 1
        if verbosity in ("medium", "high"):
            if self.label_column is not None:
                LOGGER.info(_FOR_TARGET, self.label_column)
            krulis.print_estimators_and_scores(self.best_estimators, self.best_scores)
        if self.best_scores:
            self.best_estimator, self.best_score = self.get_best_results(self.best_estimators, self.best_scores)
        if LOGGER.getEffectiveLevel() >= logging.INFO:
            if not self.best_estimator:
                LOGGER.info(_NO_BEST)
                return None
            adict = copy.copy(self.__dict__)
            adict.update({"plstring": krulis.get_pipeline_str(self.best_estimator)})
            adict.update({"number_of_paths": len(self._drelmgraph.paths)})
            message = _BEST_FOR_TARGET if self.label_column is not None else _BEST
            LOGGER.info(message.format(**adict))
        return None

    # ---------------------------------------------------------------- adapters
    def _call_drelm_single_node_functional_dag(self, X, param_grid, total_execution_time, result_queue=None):
        from divevi_ro_zera.deps.drelm.pipeline.execution_types.exploration.drelm_single_node_transform import (
            drelm_single_node_transform, drelm_single_node_transform_async)
        if result_queue:
            drelm_single_node_transform_async(X, paths=self._drelmgraph.paths, param_grid=param_grid,
                                              total_execution_time=total_execution_time, result_out=result_queue)
            return None
        (self.best_estimators, self.best_scores, self.number_of_combinations,
         self.best_scores_std) = drelm_single_node_transform(
            X, paths=self._drelmgraph.paths, param_grid=param_grid, total_execution_time=total_execution_time)
        return None

    def _call_drelm_spark_functional_dag(self, X, param_grid, total_execution_time, result_queue=None):
        from divevi_ro_zera.deps.drelm.pipeline.execution_types.exploration.drelm_spark_transform import (
            drelm_spark_transform, drelm_spark_transform_async)
        from divevi_ro_zera.deps.drelm.utils.graegler import check_pyspark_version
        check_pyspark_version()
        from pyspark import SparkContext
        sc = SparkContext.getOrCreate()
        if result_queue:
            drelm_spark_transform_async(X, sc, paths=self._drelmgraph.paths, param_grid=param_grid,
                                        total_execution_time=total_execution_time, result_queue=result_queue)
            return None
        (self.best_estimators, self.best_scores, self.number_of_combinations,
         self.best_scores_std) = drelm_spark_transform(
            X, sc, paths=self._drelmgraph.paths, param_grid=param_grid, total_execution_time=total_execution_time)
        return None

    def _call_drelm_single_node_search(self, X, y, param_grid, num_option_per_pipeline, n_jobs, pre_dispatch, mode,
                                       max_eval_time_minute, random_state, total_execution_time, verbosity,
                                       result_queue=None):
        from divevi_ro_zera.deps.drelm.pipeline.execution_types.drelm_single_node_search import (
            drelm_single_node_search, drelm_single_node_search_async)
        if self.single_node_n_jobs is not None:
            n_jobs = self.single_node_n_jobs
        if result_queue:
            drelm_single_node_search_async(
                X, y, param_grid, num_option_per_pipeline, n_jobs, pre_dispatch, self._drelmgraph.paths, self.cv,
                self.scoring, mode, self.groups, max_eval_time_minute, random_state, total_execution_time,
                self._pipeline_type, self._pipeline_init_param, verbosity, self._evn_config, result_queue)
            return None
        (self.best_estimators, self.best_scores, self.number_of_combinations,
         self.best_scores_std) = drelm_single_node_search(
            X, y, param_grid=param_grid, num_option_per_pipeline=num_option_per_pipeline, n_jobs=n_jobs,
            pre_dispatch=pre_dispatch, paths=self._drelmgraph.paths, cv=self.cv, scorer=self.scoring, mode=mode,
            groups=self.groups, max_eval_time_minute=max_eval_time_minute, random_state=random_state,
            total_execution_time=total_execution_time, **_path_keywords(self), verbosity=verbosity,
            evn_config=self._evn_config)
        return None

    def _call_spark_node_search(self, X, y, param_grid, num_option_per_pipeline, n_jobs, pre_dispatch, mode,
                                max_eval_time_minute, random_state, total_execution_time, verbosity,
                                result_queue=None):
        from divevi_ro_zera.deps.drelm.pipeline.execution_types.drelm_spark_search import (
            drelm_spark_search, drelm_spark_search_async)
        from divevi_ro_zera.deps.drelm.utils.graegler import check_pyspark_version
        check_pyspark_version()
        from pyspark import SparkContext
        if "SparkConf" in self._evn_config:
            from pyspark import SparkConf
            conf = SparkConf()
            for key in self._evn_config["SparkConf"]:
                value = self._evn_config["SparkConf"][key]
                if key == "master":
                    conf.setMaster(value)
                else:
                    conf.set(key, value)
            print(_masked(conf.getAll()))
            sc = SparkContext.getOrCreate(conf=conf)
        else:
            sc = SparkContext.getOrCreate()
        if verbosity == "high":
            LOGGER.info(_SPARK_INVOKED)
        keywords = dict(
            sc=sc, param_grid=param_grid, num_option_per_pipeline=num_option_per_pipeline,
            paths=self._drelmgraph.paths, cv=self.cv, scorer=self.scoring, max_eval_time_minute=max_eval_time_minute,
            mode=mode, groups=self.groups, cross_val_score=self._cross_val_score, **_path_keywords(self),
            random_state=random_state, verbosity=verbosity, evn_config=self._evn_config)
        if result_queue:
            drelm_spark_search_async(X, y, **keywords, result_queue=result_queue)
            return None
        (self.best_estimators, self.best_scores, self.number_of_combinations, self.best_scores_std,
         self.best_fit_time, self.best_score_time) = drelm_spark_search(X, y, **keywords)
        return None

    def _call_evolutionary_search(self, X, y, param_grid, num_option_per_pipeline, n_jobs, pre_dispatch, mode,
                                  max_eval_time_minute, random_state, total_execution_time, verbosity,
                                  result_queue=None):
        return _run_backend(self, "evolutionary_model_selection", "evolutionary_search", X, y, dict(
            param_grid=param_grid, paths=self._drelmgraph.paths, cv=self.cv, scorer=self.scoring,
            pre_dispatch=pre_dispatch, n_jobs=n_jobs, max_eval_time_minute=max_eval_time_minute,
            random_state=random_state, verbosity=verbosity, **_path_keywords(self)), result_queue)

    def _call_rbfopt_search(self, X, y, param_grid, num_option_per_pipeline, n_jobs, pre_dispatch, mode,
                            max_eval_time_minute, random_state, total_execution_time, verbosity, result_queue=None):
        return _run_backend(self, "rbfopt_model_selection", "rbfopt_search", X, y, _sampling_keywords(
            self, param_grid, pre_dispatch, n_jobs, num_option_per_pipeline, random_state, verbosity), result_queue)

    def _call_hyperband_search(self, X, y, param_grid, num_option_per_pipeline, n_jobs, pre_dispatch, mode,
                               max_eval_time_minute, random_state, total_execution_time, verbosity,
                               result_queue=None):
        return _run_backend(self, "hyperband_model_selection", "hyperband_search", X, y, _sampling_keywords(
            self, param_grid, pre_dispatch, n_jobs, num_option_per_pipeline, random_state, verbosity), result_queue)

    def _call_bayesian_search(self, X, y, param_grid, num_option_per_pipeline, n_jobs, pre_dispatch, mode,
                              max_eval_time_minute, random_state, total_execution_time, verbosity,
                              result_queue=None):
        return _run_backend(self, "bayesian_model_selection", "bayesian_search", X, y, dict(
            param_grid=param_grid, paths=self._drelmgraph.paths, cv=self.cv, scorer=self.scoring,
            pre_dispatch=pre_dispatch, n_jobs=n_jobs, num_option_per_pipeline=num_option_per_pipeline,
            max_eval_time_minute=max_eval_time_minute, random_state=random_state, verbosity=verbosity,
            **_path_keywords(self)), result_queue)

    def _call_serverless_search(self, X, y, param_grid, num_option_per_pipeline, n_jobs, pre_dispatch, mode,
                                max_eval_time_minute, random_state, total_execution_time, verbosity, upload_data,
                                result_queue=None):
        return _run_backend(self, "drelm_cirrane_search", "drelm_cirrane_search", X, y, dict(
            param_grid=param_grid, num_option_per_pipeline=num_option_per_pipeline, paths=self._drelmgraph.paths,
            cv=self.cv, scorer=self.scoring, max_eval_time_minute=max_eval_time_minute, mode="random",
            groups=self.groups, cross_val_score=self._cross_val_score, evn_config=self._evn_config,
            upload_data=upload_data, random_state=random_state, verbosity=verbosity, **_path_keywords(self)),
            result_queue, _SIX)

    def _call_ray_search(self, X, y, param_grid, num_option_per_pipeline, n_jobs, pre_dispatch, mode,
                         max_eval_time_minute, random_state, total_execution_time, verbosity, result_queue=None):
        return _run_backend(self, "drelm_ray_search", "drelm_ray_search", X, y, _cluster_keywords(
            self, total_execution_time, param_grid, num_option_per_pipeline, max_eval_time_minute, random_state,
            verbosity), result_queue, _SIX)

    def _call_dummy_search(self, X, y, param_grid, num_option_per_pipeline, n_jobs, pre_dispatch, mode,
                           max_eval_time_minute, random_state, total_execution_time, verbosity, result_queue=None):
        return _run_backend(self, "drelm_dummy_search", "drelm_dummy_search", X, y, _cluster_keywords(
            self, total_execution_time, param_grid, num_option_per_pipeline, max_eval_time_minute, random_state,
            verbosity), result_queue, _SIX)

    def _call_custom_search(self):
        return None

    # ------------------------------------------------------- synchronous run
    def execute(self, X, y=None, exectype="single_node_complete_search", n_jobs=multiprocessing.cpu_count(),
                pre_dispatch="2*n_jobs", verbosity="low", param_grid=DrelmParamGrid(gridtype="empty"),
                num_option_per_pipeline=10, max_eval_time_minute=2, upload_data=True, random_state=None,
                total_execution_time=10):
        """Search every path of the stage graph; (best estimator, best score).

        On a graph of callables, "single_node" and "spark_node" explore the
        chains and return (results of each chain, their scores). Refused with
        ``RuntimeError`` while a search of this engine is running.
        """
        prepared = self._pre_exec(X, y, exectype, verbosity, param_grid, max_eval_time_minute,
                                  total_execution_time)
        if prepared is None:
            raise RuntimeError(_ALREADY_STARTED)
        X, y = prepared
        if _halving_fallback(exectype):
            exectype = _HALVING_FALLBACK_TYPE
        adapter, args = _dispatch(self, exectype, (), X, y, param_grid, num_option_per_pipeline, n_jobs,
                                  pre_dispatch, max_eval_time_minute, random_state, total_execution_time, verbosity,
                                  upload_data)
        _running[id(self)] = True
        try:
            adapter(*args)
        finally:
            _running.pop(id(self), None)
        if adapter.__name__ in _FUNCTIONAL_ADAPTERS:
            self._current_execution_state = 1
            return self.best_estimators, self.best_scores
        self._post_exec(verbosity)
        return self.best_estimator, self.best_score

    # ------------------------------------------------------------ getters
    def get_best_model(self):
        LOGGER.warning(_DEPRECATED_GET_BEST_MODEL)
        return self.best_estimator

    def get_best_score(self):
        return self.best_score

    def set_best_model(self, pipeline):
        """Deprecated form of ``set_best_estimator`` that accepts only a scikit-learn ``Pipeline``."""
        LOGGER.warning(_DEPRECATED_SET_BEST_MODEL)
        if isinstance(pipeline, Pipeline):
            self.best_estimator = pipeline
            self.best_score = None
            return None
        raise BaseException(_MODEL_TYPE)

    def get_best_estimators_and_scores(self):
        return self.best_estimators, self.best_scores

    # ---------------------------------------------------- the selected pipeline
    def fit(self, X, y=None, **fit_params):
        """Fit the selected pipeline; returns what its own ``fit`` returns."""
        if self.best_estimator is None:
            raise Exception(_FIT_FIRST)
        X, y = self._specialdatatransforms(X, y)
        return self.best_estimator.fit(X, y)

    def predict(self, X, **predict_params):
        if self.best_estimator is None:
            raise Exception(_TRAIN_FIRST)
        X, _ = self._specialdatatransforms(X, None)
        return self.best_estimator.predict(X, **predict_params)

    def predict_proba(self, X, **predict_params):
        if self.best_estimator is None:
            raise Exception(_TRAIN_FIRST)
        X, _ = self._specialdatatransforms(X, None)
        return self.best_estimator.predict_proba(X)

    def score(self, X, y=None):
        """Score of the selected pipeline: ``scoring`` (a callable or a scikit-learn
        scorer name), or the pipeline's own ``score``."""
        if self.best_estimator is None:
            raise Exception(_TRAIN_FIRST)
        X, y = self._specialdatatransforms(X, y)
        if callable(self.scoring):
            return self.scoring(self.best_estimator, X, y)
        if self.scoring:
            from sklearn.metrics import get_scorer, get_scorer_names
            if self.scoring in get_scorer_names():
                return get_scorer(self.scoring)(self.best_estimator, X, y)
            raise Exception(_SCORING)
        return self.best_estimator.score(X, y)

    def pipeline_graph_result_analysis(self, top_k=5):
        """Share of the ``top_k`` best-scoring paths on which each node lies, by node name."""
        if top_k <= 0:
            return []
        kept = [score for score in self.best_scores if np.abs(score) >= 0]
        node_stats = {}
        if not kept:
            return node_stats
        kept = np.sort(kept)
        threshold = kept[0] if len(kept) <= top_k else kept[-top_k]
        for index in range(len(self._drelmgraph.paths)):
            if self.best_scores[index] >= threshold:
                for node in self._drelmgraph.paths[index]:
                    node_stats[node[0]] = node_stats.get(node[0], 0) + 1
        for name in node_stats:
            node_stats[name] = node_stats[name] / (top_k * 1.0)
        return node_stats

    def __str__(self):
        return (type(self).__name__ + "(Pipeline Id=" + str(self.pipeline_id) + ", Stages=" + str(self.stages)
                + ", Id Column=" + str(self.id_column) + ", Time Column=" + str(self.time_column)
                + ", Label Column=" + str(self.label_column) + ", Label Prefix=" + str(self.label_prefix)
                + ", Cross Validation=" + str(self.cv) + ", Scoring=" + str(self.scoring)
                + ", Best Estimator=" + str(self.best_estimator) + ", Best Score=" + str(self.best_score) + ")")

    def __repr__(self):
        return self.__str__()

    def get_best_pipelines(self):
        return None


#: The dispatch of execution types, first matching row first: the types, whether the row
#: needs a graph of callables, the adapter and the mode text it is given.
_DISPATCH = (
    (("single_node",), True, "_call_drelm_single_node_functional_dag", None),
    (("spark_node",), True, "_call_drelm_spark_functional_dag", None),
    (("single_node_complete_search", "single_node"), False, "_call_drelm_single_node_search", "exhaustive"),
    (("single_node_random_search",), False, "_call_drelm_single_node_search", "random"),
    (("spark_node_random_search",), False, "_call_spark_node_search", "random"),
    (("spark_node_complete_search",), False, "_call_spark_node_search", "exhaustive"),
    (("evolutionary_search",), False, "_call_evolutionary_search", "evolutionary"),
    (("rbfopt_search",), False, "_call_rbfopt_search", "rbfopt"),
    (("hyperband_search",), False, "_call_hyperband_search", "hyperband"),
    (("bayesian_search",), False, "_call_bayesian_search", "bayesian"),
    (("serverless_search",), False, "_call_serverless_search", "serverless"),
    (("ray_search",), False, "_call_ray_search", "ray"),
    (("dummy_search",), False, "_call_dummy_search", "dummy"),
)
_FUNCTIONAL_ADAPTERS = ("_call_drelm_single_node_functional_dag", "_call_drelm_spark_functional_dag")


def _dispatch(engine, exectype, refused, X, y, param_grid, num_option_per_pipeline, n_jobs, pre_dispatch,
              max_eval_time_minute, random_state, total_execution_time, verbosity, upload_data):
    """(the engine's adapter for ``exectype``, its positional arguments); ``BaseException``
    for a type without a row or among ``refused``."""
    functional = engine._drelmgraph.graphtype == GraphType.Functional.value
    for types, needs_functional, adapter, mode in _DISPATCH:
        if exectype in types and exectype not in refused and (functional or not needs_functional):
            if mode is None:
                return getattr(engine, adapter), (X, param_grid, total_execution_time)
            args = (X, y, param_grid, num_option_per_pipeline, n_jobs, pre_dispatch, mode, max_eval_time_minute,
                    random_state, total_execution_time, verbosity)
            if exectype == "serverless_search":
                args += (upload_data,)
            return getattr(engine, adapter), args
    raise BaseException(_NOT_SUPPORTED)


def _run_in_progress(engine):
    """Whether a search of ``engine`` is running now: a synchronous one on some
    thread, or an asynchronous one whose process is alive.

    The state "started" also remains after a search that failed or whose
    process was stopped; such an engine may search again.
    """
    if id(engine) in _running:
        return True
    owner = _task_owner() if _task_owner is not None else None
    process = globals().get("task")
    return owner is engine and process is not None and process.is_alive()


def _read_result(block):
    """One item of the result queue; with ``block``, waits only while the search process is alive."""
    if not block:
        return result_queue.get(block=False)
    process = globals().get("task")
    while True:
        try:
            return result_queue.get(block=True, timeout=0.2)
        except queue.Empty:
            if process is not None and not process.is_alive():
                try:
                    return result_queue.get(block=True, timeout=0.5)
                except queue.Empty:
                    raise RuntimeError(_CHILD_ENDED.format(process.exitcode)) from None


_FOUR = ("best_estimators", "best_scores", "number_of_combinations", "best_scores_std")
_SIX = _FOUR + ("execution_time_for_best_estimators", "activations")


def _run_backend(engine, module, function, X, y, keywords, result_queue, attributes=_FOUR):
    """Import ``function`` and its twin from a back-end module and run one of them.

    With a result queue the twin runs (``result_queue`` its last keyword) and
    nothing is stored; otherwise the function's results, unpacked whole
    first, are stored into ``attributes`` of ``engine`` in order.
    """
    backend = importlib.import_module(f"{_BACKENDS}.{module}")
    search, search_async = _import_pair(backend, function)
    if result_queue:
        search_async(X, y, **keywords, result_queue=result_queue)
        return None
    values = _unpack(search(X, y, **keywords), len(attributes))
    for name, value in zip(attributes, values):
        setattr(engine, name, value)
    return None


def _unpack(result, count):
    """The values of a back-end's result, unpacked whole as an assignment unpacks them."""
    if count == 4:
        first, second, third, fourth = result
        return first, second, third, fourth
    first, second, third, fourth, fifth, sixth = result
    return first, second, third, fourth, fifth, sixth


def _path_keywords(engine):
    """The path class and its settings, which every back-end builds each path's pipeline from."""
    return dict(pipeline_type=engine._pipeline_type, pipeline_init_param=engine._pipeline_init_param)


def _sampling_keywords(engine, param_grid, pre_dispatch, n_jobs, num_option_per_pipeline, random_state, verbosity):
    return dict(param_grid=param_grid, paths=engine._drelmgraph.paths, cv=engine.cv, scorer=engine.scoring,
                pre_dispatch=pre_dispatch, n_jobs=n_jobs, num_option_per_pipeline=num_option_per_pipeline,
                random_state=random_state, verbosity=verbosity, **_path_keywords(engine))


def _cluster_keywords(engine, total_execution_time, param_grid, num_option_per_pipeline, max_eval_time_minute,
                      random_state, verbosity):
    return dict(total_execution_time=total_execution_time, param_grid=param_grid,
                num_option_per_pipeline=num_option_per_pipeline, paths=engine._drelmgraph.paths, cv=engine.cv,
                scorer=engine.scoring, max_eval_time_minute=max_eval_time_minute, mode="random",
                groups=engine.groups, cross_val_score=engine._cross_val_score, evn_config=engine._evn_config,
                random_state=random_state, verbosity=verbosity, **_path_keywords(engine))


def _import_pair(module, function):
    """The search function of a back-end module and its twin, as ``from module import ...`` finds them."""
    found = []
    for name in (function, function + "_async"):
        try:
            found.append(getattr(module, name))
        except AttributeError:
            raise ImportError(f"cannot import name {name!r} from {module.__name__!r}",
                              name=module.__name__, path=getattr(module, "__file__", None)) from None
    return found

