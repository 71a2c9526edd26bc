"""Machinery shared by the search back-ends.

- :class:`SearchSpace`: one pipeline and one parameter grid per path (built by
  ``krulis.gen_pipeline_and_grid``, the one place that splits a grid by path).
- :func:`candidates`: the parameter settings of a path's grid that a search
  tries, every point ("exhaustive") or ``num_option_per_pipeline`` drawn points
  ("random").
- :class:`Folds`: the cross-validation splits and the scorer of a path, worked
  out once per kind of estimator, as scikit-learn's searches do.
- :class:`Evaluator`: cross-validates candidates of any number of paths as
  (path, candidate, fold) tasks of one joblib pool, with a time limit per
  candidate and a time budget after which nothing starts; its ``search``
  refits each path's choice in the same pool as soon as the path is scored.
  :class:`TaskPool` runs the tasks and :class:`SharedData` sends the data to
  the workers once.
- :func:`evaluate_candidate`: the cross-validation of one candidate as one
  task, for back-ends whose executors run whole candidates (Spark, ray,
  serverless functions, the local dummy), with an optional replacement
  cross-validation routine.
- :class:`PathResults`: the per-path results in path order, and the partial
  results that asynchronous searches put into their queue.

Scores follow scikit-learn's ``GridSearchCV``: the mean of the fold scores (a
failed fold makes it NaN), their population standard deviation, and the best
candidate of a path is the first one with the highest mean.
"""
import ast
import collections
import contextlib
import copy
import functools
import itertools
import logging
import multiprocessing
import numbers
import operator
import os
import queue
import signal
import tempfile
import threading
import time
import uuid
import warnings
from collections.abc import Mapping

import joblib
import numpy as np
from joblib import Parallel, effective_n_jobs, parallel_backend
from joblib._parallel_backends import LokyBackend, MultiprocessingBackend
from joblib.executor import get_memmapping_executor
from joblib.parallel import get_active_backend
from joblib.externals.loky.backend import resource_tracker
from sklearn.base import clone, is_classifier
from sklearn.exceptions import ConvergenceWarning
from sklearn.metrics import check_scoring
from sklearn.model_selection import ParameterGrid, ParameterSampler, check_cv
from sklearn.pipeline import Pipeline
from sklearn.utils import check_random_state, indexable
from sklearn.utils.validation import _num_samples
from sklearn.utils.metaestimators import _safe_split

from divevi_ro_zera.deps.drelm.utils import krulis
from divevi_ro_zera.utils.progress import Progress

LOGGER = logging.getLogger(__name__)

OK, FAILED, STOPPED, SKIPPED = "ok", "failed", "stopped", "skipped"
#: A scored candidate of a path whose choice was not refitted: its refit would have ended past the budget.
UNREFITTED = "not refitted"
#: How a path of a search ends: its choice scored and refitted; stopped by a time limit or the
#: budget before that; or every candidate (or the refit) failed.
FINISHED, STOPPED_PATH, FAILED_PATH = "finished", "stopped", "failed"

NAN = float("nan")

_MODES = ("exhaustive", "random")

#: The result of evaluating one candidate: mean and standard deviation of its
#: fold scores, mean fit and score seconds per fold, status, the first error's
#: text, the seconds the whole evaluation took and its wall-clock start.
Outcome = collections.namedtuple(
    "Outcome", "mean std fit_time score_time status error duration started")


def _skipped(started=0.0):
    return Outcome(NAN, NAN, 0.0, 0.0, SKIPPED, None, 0.0, started)


# ----------------------------------------------------------------- time limits
def limit_seconds(max_eval_time_minute):
    """Seconds allowed for one candidate; None (no limit) for None or a value not above 0."""
    if max_eval_time_minute is None or max_eval_time_minute <= 0:
        return None
    return float(max_eval_time_minute) * 60.0


def deadline_of(total_execution_time):
    """Wall-clock time after which no evaluation starts; None (no budget) for None or below 0."""
    if total_execution_time is None or total_execution_time < 0:
        return None
    return time.time() + float(total_execution_time) * 60.0


def past(deadline):
    return deadline is not None and time.time() >= deadline


class _Stopped(BaseException):
    """Raised inside an evaluation that ran past its time limit.

    A ``BaseException``, so that estimator code catching ``Exception`` does
    not swallow it.
    """


def _can_alarm():
    return (hasattr(signal, "setitimer")
            and threading.current_thread() is threading.main_thread()
            and signal.getitimer(signal.ITIMER_REAL)[0] == 0)


@contextlib.contextmanager
def stop_after(seconds):
    """Interrupt the body with :class:`_Stopped` once ``seconds`` have passed.

    Works through the interval timer, in the main thread of a process whose
    timer is free (pool workers, the search's own process). Elsewhere the body
    runs to its end and the caller compares its duration with the limit.
    Native code is interrupted when it next returns to the interpreter.
    """
    if seconds is None or not _can_alarm():
        yield
        return

    def _interrupt(signum, frame):
        raise _Stopped()

    previous = signal.signal(signal.SIGALRM, _interrupt)
    signal.setitimer(signal.ITIMER_REAL, max(seconds, 1e-3))
    try:
        yield
    finally:
        try:
            signal.setitimer(signal.ITIMER_REAL, 0)
        finally:
            signal.signal(signal.SIGALRM, previous)


# ------------------------------------------------------------------ candidates
class SearchSpace:
    """The pipelines and per-path grids of a search, in path order."""

    def __init__(self, paths, param_grid, pipeline_type=None, pipeline_init_param=None):
        if paths is None:
            raise ValueError("paths must be the list of paths of a stage graph, not None.")
        self.pipelines, self.grids = krulis.gen_pipeline_and_grid(
            paths, param_grid, pipeline_type=pipeline_type or Pipeline,
            pipeline_init_param=pipeline_init_param)

    def __len__(self):
        return len(self.pipelines)

    def describe(self, index):
        return krulis.get_pipeline_str(self.pipelines[index])


def check_mode(mode):
    if mode not in _MODES:
        raise ValueError(f"mode must be 'exhaustive' or 'random', not {mode!r}.")
    return mode


def candidates(grid, mode, num_option_per_pipeline, random_state):
    """Parameter settings to try on one path, as scikit-learn's searches list them.

    "exhaustive": every point of the grid (``ParameterGrid``); "random":
    ``num_option_per_pipeline`` settings drawn by ``ParameterSampler`` from
    ``random_state``, all of them when the grid holds fewer.
    """
    if check_mode(mode) == "exhaustive":
        return list(ParameterGrid(grid))
    with warnings.catch_warnings():
        warnings.filterwarnings("ignore", message="The total space of parameters", category=UserWarning)
        return list(ParameterSampler(grid, n_iter=num_option_per_pipeline, random_state=random_state))


def fresh_estimator(template, params):
    """A new unfitted copy of ``template`` with ``params`` set (each value cloned)."""
    try:
        estimator = clone(template)
    except (TypeError, RuntimeError):
        estimator = copy.deepcopy(template)
    if params:
        estimator.set_params(**{key: clone(value, safe=False) for key, value in params.items()})
    return estimator


def path_groups(count, result_queue):
    """Paths searched together: all at once, or one by one when partial results are reported."""
    if result_queue:
        return [[index] for index in range(count)]
    return [list(range(count))]


# ------------------------------------------------------------------- one fold
def _error_text(error):
    return f"{type(error).__name__}: {error}"


def _as_number(score):
    if hasattr(score, "item"):
        with contextlib.suppress(ValueError):
            score = score.item()
    if not isinstance(score, numbers.Number):
        raise ValueError(f"scoring must return a number, got {score!r} ({type(score).__name__}) instead.")
    return float(score)


def _fit_and_score(estimator, X, y, train, test, scorer, limit):
    """(score, fit seconds, score seconds, status, error text) of one fold."""
    X_train, y_train = _safe_split(estimator, X, y, train)
    X_test, y_test = _safe_split(estimator, X, y, test, train)
    start = time.perf_counter()
    fit_time = None
    try:
        with stop_after(limit):
            if y_train is None:
                estimator.fit(X_train)
            else:
                estimator.fit(X_train, y_train)
            fit_time = time.perf_counter() - start
            score = scorer(estimator, X_test) if y_test is None else scorer(estimator, X_test, y_test)
            score = _as_number(score)
    except _Stopped:
        return NAN, time.perf_counter() - start, 0.0, STOPPED, None
    except Exception as error:  # a failing candidate scores NaN, as in scikit-learn's searches
        elapsed = time.perf_counter() - start
        return NAN, fit_time if fit_time is not None else elapsed, 0.0, FAILED, _error_text(error)
    score_time = time.perf_counter() - start - fit_time
    if limit is not None and fit_time + score_time > limit:
        return NAN, fit_time, score_time, STOPPED, None
    return score, fit_time, score_time, OK, None


def _until(deadline, limit=None):
    """Seconds a task may run: the smaller of ``limit`` and the time left before ``deadline``."""
    if deadline is None:
        return limit
    left = max(deadline - time.time(), 0.0)
    return left if limit is None else min(limit, left)


def _fold_task(template, params, data, train, test, scorer, limit, deadline):
    if past(deadline):
        return NAN, 0.0, 0.0, SKIPPED, None
    return _fit_and_score(fresh_estimator(template, params), data.X, data.y, train, test, scorer,
                          _until(deadline, limit))


def _outcome(folds, limit, started=0.0):
    """One candidate's :class:`Outcome` from its fold results."""
    statuses = {fold[3] for fold in folds}
    scores = np.array([[fold[0] for fold in folds]], dtype=float)
    fit_time = float(np.mean([fold[1] for fold in folds])) if folds else 0.0
    score_time = float(np.mean([fold[2] for fold in folds])) if folds else 0.0
    duration = float(sum(fold[1] + fold[2] for fold in folds))
    error = next((fold[4] for fold in folds if fold[4] is not None), None)
    for status in (SKIPPED, STOPPED, FAILED):
        if status in statuses:
            break
    else:
        status = STOPPED if limit is not None and duration > limit else OK
    if status != OK or not folds:
        return Outcome(NAN, NAN, fit_time, score_time, status, error, duration, started)
    mean = np.average(scores, axis=1)
    std = np.sqrt(np.average((scores - mean[:, np.newaxis]) ** 2, axis=1))
    return Outcome(float(mean[0]), float(std[0]), fit_time, score_time, OK, None, duration, started)


# ---------------------------------------------------------------------- folds
def _first_scoring(scoring):
    """A list, tuple or dictionary of scorers is ranked by its first scorer."""
    if isinstance(scoring, Mapping):
        return next(iter(scoring.values()), None)
    if isinstance(scoring, (list, tuple)):
        return scoring[0] if scoring else None
    return scoring


class Folds:
    """Data, cross-validation splits and scorers of one search.

    An integer (or None) ``cv`` becomes stratified folds for classifier paths
    and plain folds otherwise, per path as scikit-learn decides it; any other
    ``cv`` is read once, so an iterable of splits serves every path.
    """

    def __init__(self, X, y, groups=None, cv=3):
        self.X, self.y, self.groups = indexable(X, y, groups)
        self._cv = cv if cv is None or isinstance(cv, numbers.Integral) else check_cv(cv)
        self.cv = cv
        self._splits = {}

    def splits(self, pipeline):
        classifier = is_classifier(pipeline)
        if classifier not in self._splits:
            splitter = check_cv(self._cv, self.y, classifier=classifier)
            self._splits[classifier] = list(splitter.split(self.X, self.y, self.groups))
        return self._splits[classifier]

    @staticmethod
    def scorer(pipeline, scoring):
        return check_scoring(pipeline, scoring=_first_scoring(scoring))


# ------------------------------------------------------------ the worker pool
def dispatch_ahead(pre_dispatch, n_workers):
    """Tasks kept dispatched at once for ``pre_dispatch``: "all" (None: no bound), a number, or
    an arithmetic expression of numbers and ``n_jobs`` such as "2*n_jobs" (at least one)."""
    if pre_dispatch == "all":
        return None
    try:
        if isinstance(pre_dispatch, str):
            pre_dispatch = _arithmetic(ast.parse(pre_dispatch.replace("n_jobs", str(n_workers)), mode="eval").body)
        return max(int(pre_dispatch), 1)
    except (SyntaxError, TypeError, ValueError, ZeroDivisionError, OverflowError) as error:
        raise ValueError(f"pre_dispatch {pre_dispatch!r} is not 'all', a number or an arithmetic "
                         "expression of n_jobs.") from error


_OPERATORS = {ast.Add: operator.add, ast.Sub: operator.sub, ast.Mult: operator.mul, ast.Div: operator.truediv,
              ast.FloorDiv: operator.floordiv, ast.USub: operator.neg, ast.UAdd: operator.pos}


def _arithmetic(node):
    if isinstance(node, ast.Constant) and isinstance(node.value, (int, float)):
        return node.value
    if isinstance(node, ast.BinOp) and type(node.op) in _OPERATORS:
        return _OPERATORS[type(node.op)](_arithmetic(node.left), _arithmetic(node.right))
    if isinstance(node, ast.UnaryOp) and type(node.op) in _OPERATORS:
        return _OPERATORS[type(node.op)](_arithmetic(node.operand))
    raise TypeError(node)


#: Small data sets of searches as pool workers have read them, by their file's token; the newest few only.
_READ = collections.OrderedDict()
_READ_KEPT = 2
_READ_LOCK = threading.Lock()
#: Above this many bytes the workers map the data's arrays from the file in place of reading them.
_MAP_ABOVE = 1 << 20


class SharedData:
    """The X and y of a search, sent to pool workers once.

    In this process (and to thread workers) it is the data itself. With
    ``by_file``, pickled for a worker process, it is the name of a file
    holding the data, written the first time, so that a task carries its
    fold's indices, not the data: a worker reads a small data set once and
    keeps it, and maps the arrays of a large one from the file, shared by all
    workers, as each task needs them. Without ``by_file`` (workers that may not
    see this machine's files) the data go with every task.
    """

    def __init__(self, X, y, by_file=False):
        self.X, self.y = X, y
        self.by_file = by_file
        self._file = self._token = None
        self._mapped = False
        self._closed = False
        self._lock = threading.Lock()

    def __reduce__(self):
        if not self.by_file:
            return SharedData, (self.X, self.y)
        with self._lock:
            if self._file is None and not self._closed:
                handle, path = tempfile.mkstemp(prefix=f"search-data-{os.getpid()}-", suffix=".pkl",
                                                dir=_shared_folder())
                os.close(handle)
                # Removed with the process tree that uses it, should this process end without closing.
                resource_tracker.register(path, "file")
                try:
                    joblib.dump((self.X, self.y), path)
                except BaseException:
                    self._remove(path)
                    raise
                self._file, self._token = path, uuid.uuid4().hex
                self._mapped = os.path.getsize(path) > _MAP_ABOVE
            # Once closed, a task still being sent finds no file and fails alone, unheeded.
            return _SharedFile, (self._file or "", self._token, self._mapped)

    def close(self):
        """Remove the file, if one was written; no further one is written."""
        with self._lock:
            self._closed = True
            if self._file is not None:
                self._remove(self._file)
                self._file = None

    @staticmethod
    def _remove(path):
        with contextlib.suppress(OSError):
            os.unlink(path)
        resource_tracker.unregister(path, "file")


class _SharedFile:
    """The data of a search as a pool worker sees them: read from their file on first use
    (inside the task, so that a file already removed fails that task alone)."""

    def __init__(self, path, token, mapped):
        self._path, self._token, self._mapped = path, token, mapped
        self._data = None

    @property
    def X(self):
        return self._read()[0]

    @property
    def y(self):
        return self._read()[1]

    def _read(self):
        if self._data is None:
            if self._mapped:
                self._data = joblib.load(self._path, mmap_mode="r")
            else:
                self._data = _read_small(self._path, self._token)
        return self._data


def _read_small(path, token):
    with _READ_LOCK:
        if token in _READ:
            _READ.move_to_end(token)
            return _READ[token]
        data = joblib.load(path)
        _READ[token] = data
        while len(_READ) > _READ_KEPT:
            _READ.popitem(last=False)
        return data


def _shared_folder():
    folder = "/dev/shm"
    return folder if os.path.isdir(folder) and os.access(folder, os.W_OK) else None


_SHOWN = threading.local()
_HOOK_LOCK = threading.Lock()
_HOOK = {"depth": 0, "previous": None}


def _show(message, category, filename, lineno, file=None, line=None):
    """``warnings.showwarning`` while tasks run: a convergence warning of a task of this thread is
    counted; any other warning is shown as it would have been."""
    if getattr(_SHOWN, "count", None) is not None and issubclass(category, ConvergenceWarning):
        _SHOWN.count += 1
        return
    previous = _HOOK["previous"]
    if previous is None or previous is warnings._showwarning_orig:
        warnings._showwarnmsg_impl(warnings.WarningMessage(message, category, filename, lineno, file, line))
    else:
        previous(message, category, filename, lineno, file, line)


def _quietly(function, args):
    """(``function(*args)``, the number of convergence warnings it showed): the warnings that a
    candidate's fit gives when its iterations do not converge are counted where they would have
    been shown (a search tries many settings that do not converge; their scores say how good
    they are). The warning filters are left alone, so what is shown, and how often, is as before
    for every other warning, and the count is of those the filters let through."""
    with _HOOK_LOCK:
        if _HOOK["depth"] == 0:
            _HOOK["previous"] = warnings.showwarning
            warnings.showwarning = _show
        _HOOK["depth"] += 1
    outer = getattr(_SHOWN, "count", None)
    _SHOWN.count = 0
    try:
        result = function(*args)
        return result, _SHOWN.count
    finally:
        counted, _SHOWN.count = _SHOWN.count, outer
        if outer is not None:
            _SHOWN.count += counted
        with _HOOK_LOCK:
            _HOOK["depth"] -= 1
            if _HOOK["depth"] == 0:
                if warnings.showwarning is _show:
                    warnings.showwarning = _HOOK["previous"]
                _HOOK["previous"] = None


class _Batch:
    """Tasks as a pool worker runs them, one after the other: nested parallel work uses the
    pool's nested backend; returns (True, [(result, seconds, convergence warnings), ...]), or
    (False, the error) for whatever a task raised, which the search's process raises again."""

    def __init__(self, calls, nested):
        self.calls, self.nested = calls, nested

    def __call__(self):
        try:
            if self.nested is None:
                return True, self._run()
            backend, n_jobs = self.nested
            with parallel_backend(backend, n_jobs=n_jobs):
                return True, self._run()
        except BaseException as error:  # handed to the search's process, which raises it
            return False, error

    def _run(self):
        done = []
        for function, args in self.calls:
            start = time.perf_counter()
            result, count = _quietly(function, args)
            done.append((result, time.perf_counter() - start, count))
        return done


#: Seconds the workers' start-up may take, at least, before the budget's clock starts anyway.
STARTUP_ALLOWANCE = 60.0


def startup_allowance(budget):
    """Seconds after a search's start at which the clock of its ``budget`` (seconds) starts even
    though no worker is ready yet: the budget or ``STARTUP_ALLOWANCE``, whichever is longer."""
    return max(float(budget), STARTUP_ALLOWANCE)


def _ready(payload):
    """A worker's first task: ``payload`` arrived (its modules imported) and the worker runs."""
    return os.getpid()


class _OneWorker(LokyBackend):
    """A pool of one worker process: a search with one job under a time budget fits there, not in
    the caller's process, so that a fit still running at the deadline can be stopped (native code
    does not heed the interval timer; a process can be ended)."""

    def configure(self, n_jobs=1, parallel=None, prefer=None, require=None, idle_worker_timeout=300,
                  **executor_args):
        self._workers = get_memmapping_executor(1, timeout=idle_worker_timeout,
                                                env=self._prepare_worker_env(n_jobs=1),
                                                context_id=parallel._id, **executor_args)
        self.parallel = parallel
        return 1

    def effective_n_jobs(self, n_jobs):
        return 1

    def abort_everything(self, ensure_ready=True):
        super().abort_everything(ensure_ready=False)
        if ensure_ready:
            self.configure(parallel=self.parallel)


def _one_worker_possible():
    """Whether this process may start a worker process of its own: the default backend at the
    top level, not inside a pool's worker or under a backend the caller chose."""
    backend, _ = get_active_backend()
    return (type(backend) is LokyBackend and not getattr(backend, "nesting_level", 0)
            and not multiprocessing.current_process().daemon)


#: Cost ranks of final estimators whose fits take about as long as reading the data once or a few
#: times (linear models, the simplest forecasters), and of those a little dearer (a tree, nearest
#: neighbours); any other ranks ``_COSTLY``.
_CHEAP, _MODEST, _COSTLY = 0, 1, 2
_CHEAP_MODULES = ("sklearn.linear_model", "sklearn.dummy", "sklearn.naive_bayes", "sklearn.discriminant_analysis",
                  "divevi_ro_zera.deps.drelm.time_series.models.zero",
                  "divevi_ro_zera.deps.drelm.time_series.models.mean")
_CHEAP_CLASSES = ("LinearSVR", "LinearSVC")
_MODEST_MODULES = ("sklearn.tree", "sklearn.neighbors")


#: Wrappers that fit their inner estimator once (per output): a path costs what that one costs.
_WRAPPERS = {"MultiOutputRegressor": "estimator", "MultiOutputClassifier": "estimator",
             "RegressorChain": "base_estimator", "ClassifierChain": "base_estimator",
             "TransformedTargetRegressor": "regressor"}


def cost_rank(pipeline):
    """How dear a fit of ``pipeline`` is expected to be before it is timed, by its final
    estimator's family (see ``_CHEAP_MODULES``; the last step of a pipeline, the inner estimator
    of a per-output wrapper): ``_CHEAP``, ``_MODEST`` or ``_COSTLY``."""
    final = pipeline
    for _ in range(8):
        steps = getattr(final, "steps", None)
        if isinstance(steps, list) and steps and isinstance(steps[-1], tuple) and len(steps[-1]) == 2:
            final = steps[-1][1]
            continue
        inner = getattr(final, _WRAPPERS.get(type(final).__name__, ""), None)
        if inner is None or not hasattr(inner, "fit"):
            break
        final = inner
    module = type(final).__module__ or ""
    if type(final).__name__ in _CHEAP_CLASSES or module.startswith(_CHEAP_MODULES):
        return _CHEAP
    if module.startswith(_MODEST_MODULES):
        return _MODEST
    return _COSTLY


#: Seconds of work a batch of short tasks is made up to, so that the cost of dispatching
#: stays small beside the work.
_BATCH_SECONDS = 0.02


class TaskPool:
    """Tasks on the workers of an entered joblib ``Parallel``, their results as they finish.

    Urgent tasks start first. Tasks of one ``kind`` take about as long and
    start in submission order; with ``longest_first``, a kind not timed yet
    sends one task ahead to be timed, and then the kinds whose tasks take
    longest go first, so that the short ones fill the end; otherwise kinds
    start in the order of their first tasks. Short tasks go to a worker
    several at a time, in batches of about ``_BATCH_SECONDS`` of work by the
    tasks of their kind timed so far, yet small enough that every worker has
    some of the tasks left; an urgent task, or one of a kind not timed yet,
    goes alone. At most ``ahead`` batches run or wait in the pool at once
    (None: all); as one ends, the next is dispatched from the pool's own
    thread, without waiting for this one. With one worker every task runs in
    this process, in submission order, when its result is asked for.

    With a ``deadline`` (wall-clock seconds), the timed kinds go first, the
    shortest first, so that as many kinds as possible end; no task starts whose kind's
    tasks are expected to take, times ``expected_factor``, longer than what is
    left, and none at all once it has passed; as it passes, the tasks still
    running are abandoned (the workers are stopped, as for a failing call)
    and no further task starts. Each such task gives the value its
    submission named: ``unstarted`` for one never started, ``stopped`` for one
    abandoned while it ran.
    """

    def __init__(self, parallel, n_workers, ahead, longest_first=True):
        self._backend = parallel._backend
        #: Whether the workers are processes of this machine, which read a search's data from a file.
        self.local_processes = isinstance(self._backend, (LokyBackend, MultiprocessingBackend))
        self._workers = n_workers
        self._inline = n_workers == 1 and not isinstance(self._backend, _OneWorker)
        # A free worker gets its next batch at once, before this process has seen the results; with
        # one worker the next batch waits for them instead, so that what they make due (a refit)
        # is not queued behind a long fit.
        self._eager = not isinstance(self._backend, _OneWorker)
        self._nested = None if self._inline else self._backend.get_nested_backend()
        self._ahead = ahead
        self._lock = threading.Lock()
        self._count_lock = threading.Lock()
        self.longest_first = longest_first
        self._waiting = collections.deque()
        self._kinds = {}
        self._count = 0
        self._timing = set()
        self._urgent = collections.deque()
        self._running = {}
        self._dispatched = 0
        self._ended = 0
        self._ready = collections.deque()
        self._finished = queue.SimpleQueue()
        self._tickets = itertools.count()
        self._seconds = {}
        self._learned = set()
        self.deadline = None
        self.expected_factor = 1.0
        self._closed = False
        self._given_up = {}
        #: Under a deadline, the kinds not timed yet start in the order of these ranks (lowest
        #: first; a kind without one ranks last), so that cheap candidates get their turn early.
        self.priors = {}
        #: Convergence warnings the tasks gave, counted in place of being shown.
        self.convergence_warnings = 0

    @property
    def inline(self):
        """Whether the tasks run in this process, one by one, as their results are asked for."""
        return self._inline

    def warm_up(self, payload, timeout):
        """Sends every worker a task that reads ``payload`` (so that its modules are imported, as
        the tasks' will be) and waits until one of them is done, at most ``timeout`` seconds;
        whether one was."""
        if self._inline:
            return True
        ready = threading.Event()
        for _ in range(self._workers):
            self._backend.apply_async(_Batch([(_ready, (payload,))], None), callback=lambda *_: ready.set())
        return ready.wait(max(timeout, 0.0))

    def submit(self, function, *args, urgent=False, kind=None, unstarted=None, stopped=None):
        """Queue ``function(*args)``, a task of ``kind`` (tasks of one kind take about as long);
        its ticket. ``unstarted`` and ``stopped`` are its results should the deadline keep it
        from starting or stop it."""
        ticket = next(self._tickets)
        task = (ticket, kind, function, args)
        with self._lock:
            self._given_up[ticket] = (unstarted, stopped)
            if urgent:
                self._urgent.append(task)
            elif self._inline:
                self._waiting.append(task)
            else:
                self._kinds.setdefault(("alone", ticket) if kind is None else kind,
                                       collections.deque()).append(task)
                self._count += 1
        return ticket

    def next_done(self):
        """(ticket, result) of the next task to finish; raises what the task raised."""
        if self._inline:
            ticket, _, function, args = (self._urgent or self._waiting).popleft()
            unstarted, _ = self._given_up.pop(ticket)
            if self._past():
                return ticket, unstarted
            result, count = _quietly(function, args)
            self.convergence_warnings += count
            return ticket, result
        while not self._ready:
            self._dispatch()
            if self._ready:
                break
            batch = self._wait()
            with self._lock:
                job = self._running.pop(batch, None)
            if job is None:
                continue
            job, tasks = job
            ok, value = job.get()
            if not ok:
                raise value
            with self._count_lock:
                if batch in self._learned:
                    self._learned.discard(batch)
                else:
                    self._learn([kind for _, kind in tasks], value)
            with self._lock:
                for (ticket, kind), (result, seconds, count) in zip(tasks, value):
                    self.convergence_warnings += count
                    self._given_up.pop(ticket, None)
                    self._ready.append((ticket, result))
        if self._eager:
            self._dispatch()
        return self._ready.popleft()

    def _past(self, seconds=0.0):
        """Whether a task expected to take ``seconds`` would end past the deadline."""
        return self._closed or (self.deadline is not None and time.time() + seconds > self.deadline)

    def _wait(self):
        """The next batch to end (None: none yet); past the deadline, the running ones are abandoned."""
        while True:
            if self.deadline is None:
                return self._finished.get()
            left = self.deadline - time.time()
            try:
                return self._finished.get(timeout=min(max(left, 0.0), 0.25))
            except queue.Empty:
                if self._past():
                    self._abandon()
                    return None

    def _give_up(self, tasks, running=False):
        """Held lock: ``tasks`` ((ticket, ...) tuples) end with their unstarted or stopped values."""
        for task in tasks:
            self._ready.append((task[0], self._given_up.pop(task[0], (None, None))[1 if running else 0]))

    def _abandon(self):
        """Stop the tasks still running and start no further one."""
        with self._lock:
            self._closed = True
            running, self._running = self._running, {}
            self._ended = self._dispatched
            for _, tasks in running.values():
                self._give_up(tasks, running=True)
            self._give_up(self._urgent)
            self._urgent.clear()
            for tasks in self._kinds.values():
                self._give_up(tasks)
            self._kinds.clear()
            self._count = 0
        if running:
            self._backend.abort_everything(ensure_ready=False)

    def _next_kind(self):
        if not self.longest_first:
            return next(iter(self._kinds))
        # Under a deadline the timed kinds go first, shortest first, so that as many paths as
        # possible end within it, and a kind being timed waits for its time (its tasks could take
        # every worker); otherwise the untimed ones go first and then the longest.
        hurry = self.deadline is not None
        chosen, best = None, None
        for kind in self._kinds:
            seconds = self._seconds.get(kind)
            if seconds is not None:
                rank = (3, -seconds) if hurry else (1, seconds)
            elif kind in self._timing:
                if hurry:
                    continue
                rank = (0, 0.0)
            else:
                rank = (2, -self.priors.get(kind, _COSTLY) if hurry else 0.0)
            if best is None or rank > best:
                chosen, best = kind, rank
        return chosen

    def _take(self):
        """The next batch of waiting tasks (empty: given up; None: none may start now)."""
        if self._urgent:
            task = self._urgent.popleft()
            if self._past():
                self._give_up([task])
                return []
            return [task]
        kind = self._next_kind()
        if kind is None:
            return None
        tasks = self._kinds[kind]
        seconds = self._seconds.get(kind)
        if self._past(0.0 if seconds is None else seconds * self.expected_factor):
            # Expected to end past the deadline: none of the kind starts.
            self._give_up(tasks)
            self._count -= len(tasks)
            del self._kinds[kind]
            return []
        if seconds is None:
            size = 1
            self._timing.add(kind)
        else:
            size = min(int(_BATCH_SECONDS / max(seconds, 1e-6)), self._count // (2 * self._workers) + 1)
        taken = [tasks.popleft() for _ in range(max(1, min(size, len(tasks))))]
        if not tasks:
            del self._kinds[kind]
        self._count -= len(taken)
        return taken

    def _dispatch(self):
        with self._lock:
            self._dispatch_held()

    def _dispatch_held(self):
        while (self._urgent or self._count) and (
                self._ahead is None or self._dispatched - self._ended < self._ahead):
            taken = self._take()
            if taken is None:
                break
            if not taken:
                # Given up, not dispatched: wake a wait for a batch to end.
                self._finished.put(None)
                continue
            batch = taken[0][0]
            self._dispatched += 1
            job = self._backend.apply_async(_Batch([(function, args) for _, _, function, args in taken],
                                                   self._nested),
                                            callback=functools.partial(self._end, batch,
                                                                       [kind for _, kind, _, _ in taken]))
            # Stored before this process can look for it: it takes the lock held here.
            self._running[batch] = (job, [(ticket, kind) for ticket, kind, _, _ in taken])

    def _learn(self, kinds, value):
        """Held count lock: the seconds the tasks of a batch took, by kind."""
        for kind, (_, seconds, _) in zip(kinds, value):
            if kind is not None:
                known = self._seconds.get(kind)
                self._seconds[kind] = seconds if known is None else 0.7 * known + 0.3 * seconds

    def _end(self, batch, kinds, *done):
        """Called by the pool as a batch ends, on its own thread (with the pool's future or the
        batch's value): its tasks' times are learnt first, so the next batch, which goes at once
        unless this process is dispatching just now (it then sees the free place itself), is
        chosen knowing them."""
        value = None
        with contextlib.suppress(BaseException):
            value = done[0].result() if hasattr(done[0], "result") else done[0]
        with self._count_lock:
            if isinstance(value, tuple) and len(value) == 2 and value[0] is True:
                self._learn(kinds, value[1])
                self._learned.add(batch)
            self._ended += 1
        self._finished.put(batch)
        if self._eager and self._lock.acquire(blocking=False):
            try:
                self._dispatch_held()
            finally:
                self._lock.release()

    def drop(self):
        """Forget every task not finished: waiting ones never start, and should any still run,
        the pool's workers are stopped, as a joblib call stops them when it fails."""
        with self._lock:
            self._waiting.clear()
            self._kinds.clear()
            self._count = 0
            self._urgent.clear()
            self._ready.clear()
            self._given_up.clear()
            self.deadline = None
            self.expected_factor = 1.0
            running, self._running = self._running, {}
        if running:
            self._backend.abort_everything(ensure_ready=False)

    def run(self, calls):
        """The results of ``calls`` ((function, args, kind) triples), in their order."""
        tickets = {self.submit(function, *args, kind=kind): index
                   for index, (function, args, kind) in enumerate(calls)}
        results = [None] * len(tickets)
        try:
            for _ in range(len(tickets)):
                ticket, value = self.next_done()
                results[tickets[ticket]] = value
        except BaseException:
            self.drop()
            raise
        return results


class Evaluator(Folds):
    """Cross-validation of candidates as (path, candidate, fold) tasks of one joblib pool.

    Use it as a context manager so that every batch of candidates runs in the
    same pool. The data go to the workers once (:class:`SharedData`); a task
    carries its fold's indices. ``max_eval_time_minute`` stops a candidate
    whose folds take longer together (NaN); after ``total_execution_time``
    minutes no fold starts (NaN), and :meth:`search` keeps the whole search,
    refits included, within that budget. ``reserve_final_fit`` keeps room in
    the budget for the caller to fit the best refitted choice once more.
    ``random_state`` orders the rows of the reduced training sets of
    :meth:`evaluate`.

    The budget counts the search's own work. Its clock starts once a worker
    is ready to fit (started, with the candidates' modules imported), at the
    latest ``startup_allowance(budget)`` seconds after the search began (the
    budget or a minute, whichever is longer): on a busy machine starting the
    workers can take a good part of a short budget, and no candidate could
    run in it. The start-up is measured (``startup``) and logged, so a search
    ends within its budget and the workers' start-up, and the few seconds a
    stop takes. With one job under a budget the fits run in one worker
    process, which can be stopped, not in the caller's.
    """

    def __init__(self, X, y, groups=None, cv=3, scoring=None, n_jobs=None, pre_dispatch="2*n_jobs",
                 max_eval_time_minute=None, total_execution_time=None, random_state=None, reserve_final_fit=False):
        super().__init__(X, y, groups, cv)
        self.scoring = scoring
        self.limit = limit_seconds(max_eval_time_minute)
        self._began = time.time()
        self.deadline = deadline_of(total_execution_time)
        self.budget = None if self.deadline is None else float(total_execution_time) * 60.0
        #: Seconds from the start of the search until a worker was ready (under a budget).
        self.startup = None
        #: Whether the caller reported the convergence warnings counted (else they are logged at the end).
        self.warnings_reported = False
        self.reserve_final_fit = reserve_final_fit
        self.n_workers = effective_n_jobs(n_jobs)
        self._ahead = dispatch_ahead(pre_dispatch, self.n_workers)
        if self.n_workers == 1 and self.budget is not None and _one_worker_possible():
            self._parallel = Parallel(n_jobs=1, backend=_OneWorker(), pre_dispatch=pre_dispatch)
            # One batch at a time: the next is chosen when the worker is free, so a long fit never
            # waits in its queue ahead of a short one that became due meanwhile (a refit).
            self._ahead = 1
        else:
            self._parallel = Parallel(n_jobs=n_jobs, pre_dispatch=pre_dispatch)
        self._data = None
        self._pool = None
        self._scorers = {}
        self._orders = {}
        self._random_state = random_state

    def __enter__(self):
        self._parallel.__enter__()
        self._pool = TaskPool(self._parallel, self.n_workers, self._ahead)
        self._data = SharedData(self.X, self.y, by_file=self._pool.local_processes)
        return self

    def __exit__(self, *exc):
        if self._pool is not None and self._pool.convergence_warnings and not self.warnings_reported:
            LOGGER.info("%d convergence warnings of candidates' fits were counted, not shown",
                        self._pool.convergence_warnings)
        self._pool = None
        try:
            return self._parallel.__exit__(*exc)
        finally:
            self._data.close()

    @property
    def convergence_warnings(self):
        """Convergence warnings of the fits so far in the entered pool (counted, not shown)."""
        return 0 if self._pool is None else self._pool.convergence_warnings

    def _start_clock(self, pool, templates):
        """Under a budget, the first time work is sent: waits until a worker is ready (at most
        the budget) and starts the budget's clock then."""
        if self.budget is None or self.startup is not None:
            return
        payload = list({id(template): template for template in templates}.values())
        allowance = startup_allowance(self.budget)
        ready = pool.warm_up(payload, self._began + allowance - time.time()) if self.budget > 0 else True
        now = time.time()
        self.startup = now - self._began
        self.deadline = now + self.budget
        LOGGER.info("Workers %s after %.1f s; the time budget of %.1f s counts from now",
                    "ready" if ready else "still starting", self.startup, self.budget)

    def _scorer(self, pipeline):
        key = id(pipeline)
        if key not in self._scorers:
            self._scorers[key] = (pipeline, self.scorer(pipeline, self.scoring))
        return self._scorers[key][1]

    def _train_rows(self, pipeline, fold, train, rows):
        if rows is None or rows >= len(train):
            return train
        key = (is_classifier(pipeline), fold)
        if key not in self._orders:
            self._orders[key] = check_random_state(self._random_state).permutation(train)
        return np.sort(self._orders[key][:max(int(rows), 1)])

    def _fold_calls(self, request):
        """The (function, args, kind) of each fold task of one (pipeline, params[, training rows])
        request; the folds of one pipeline are of one kind."""
        pipeline, params = request[0], request[1]
        rows = request[2] if len(request) > 2 else None
        scorer = self._scorer(pipeline)
        return [(_fold_task, (pipeline, params, self._data, self._train_rows(pipeline, fold, train, rows), test,
                              scorer, self.limit, self.deadline), id(pipeline))
                for fold, (train, test) in enumerate(self.splits(pipeline))]

    def evaluate(self, requests):
        """Outcomes of ``requests``, each (pipeline, params) or (pipeline, params, training rows).

        With a number of training rows, every fold trains on that many of its
        training rows (the same rows for every candidate) and scores on its
        whole test part.
        """
        if not requests:
            return []
        with self._entered() as pool:
            self._start_clock(pool, [request[0] for request in requests])
            calls, spans = [], []
            for request in requests:
                folds = self._fold_calls(request)
                spans.append(len(folds))
                calls.extend(folds)
            folds = pool.run(calls)
        outcomes, start = [], 0
        for span in spans:
            outcomes.append(_outcome(folds[start:start + span], self.limit))
            start += span
        return outcomes

    def refit(self, items):
        """(fitted estimator or None, error text) for each (pipeline, params) of ``items``."""
        if not items:
            return []
        with self._entered() as pool:
            return pool.run([(_refit_task, (pipeline, params, self._data), None) for pipeline, params in items])

    def search(self, requests, choose, in_order=False, on_done=None):
        """Cross-validate every path's candidates and refit each path's choice, all in the pool.

        Under a time budget, no fold starts that is expected (with a refit
        of its size) to end past the deadline, no choice is refitted whose
        expected refit (its folds' fit time, scaled to all the rows) would,
        and whatever still runs at the deadline is stopped; a path whose
        choice is not refitted scores NaN.

        ``requests`` holds, per path, its (pipeline, params) requests. Every
        fold of every candidate is a task; as soon as the last fold of a path
        is scored, ``choose(path, outcomes)`` names the (pipeline, params) to
        refit on all the data (None: none), and that refit runs ahead of the
        fold tasks still waiting. Yields (outcomes, refit result or None) of
        each path in path order, as soon as that path and those before it are
        done. The paths whose folds take longest start first, unless
        ``in_order`` asks for them in path order (so the first paths are done
        first). ``on_done(path, outcomes, refit result or None)`` is called as each path is done, in
        the order they finish.
        """
        if not requests:
            return
        with self._entered() as pool:
            self._start_clock(pool, [path_requests[0][0] for path_requests in requests if path_requests])
            pool.longest_first = not in_order
            budget = _Budget(self.deadline, self.reserve_final_fit)
            if budget.deadline is not None:
                pool.deadline = budget.pool_deadline()
                pool.expected_factor = 1.0 + self._full_fit_scale(requests[0][0][0]) if requests[0] else 2.0
            left, fold_results, outcomes, refits = [], [], [None] * len(requests), [None] * len(requests)
            tickets = {}
            for path, path_requests in enumerate(requests):
                calls = [self._fold_calls(request) for request in path_requests]
                fold_results.append([[None] * len(folds) for folds in calls])
                left.append(sum(len(folds) for folds in calls))
                for candidate, folds in enumerate(calls):
                    for fold, (function, args, kind) in enumerate(folds):
                        pool.priors.setdefault(kind, cost_rank(path_requests[candidate][0]))
                        tickets[pool.submit(function, *args, kind=kind, unstarted=_UNSTARTED_FOLD,
                                            stopped=_STOPPED_FOLD)] = (path, candidate, fold)
            done = [False] * len(requests)

            def finished(path):
                done[path] = True
                if on_done is not None:
                    on_done(path, outcomes[path], refits[path])

            def scored(path):
                outcomes[path] = [_outcome(folds, self.limit) for folds in fold_results[path]]
                item = choose(path, outcomes[path])
                if item is not None and budget.deadline is not None:
                    chosen = next((outcomes[path][index] for index, request in enumerate(requests[path])
                                   if request[1] is item[1]), None)
                    seconds = 0.0 if chosen is None else chosen.fit_time * self._full_fit_scale(item[0])
                    if not budget.admit(path, NAN if chosen is None else chosen.mean, seconds):
                        LOGGER.info("Path %d is not refitted: its refit, expected to take %.1f s, would end "
                                    "past the time budget", path, seconds)
                        outcomes[path] = [outcome._replace(mean=NAN, std=NAN,
                                                           status=UNREFITTED if outcome.status == OK else outcome.status)
                                          for outcome in outcomes[path]]
                        item = None
                    pool.deadline = budget.pool_deadline()
                if item is None:
                    finished(path)
                else:
                    given_up = (fresh_estimator(item[0], item[1]), _PAST_BUDGET)
                    tickets[pool.submit(_refit_task, item[0], item[1], self._data, budget.pool_deadline(),
                                        urgent=True, unstarted=given_up, stopped=given_up)] = (path,)

            try:
                for path in range(len(requests)):
                    if not left[path]:
                        scored(path)
                for path in range(len(requests)):
                    while not done[path]:
                        ticket, value = pool.next_done()
                        key = tickets.pop(ticket)
                        if len(key) == 1 and value[1] is not None and budget.release(key[0]):
                            pool.deadline = budget.pool_deadline()  # a failed refit claims no reserve
                        if len(key) == 1:
                            refits[key[0]] = value
                            finished(key[0])
                            continue
                        fold_results[key[0]][key[1]][key[2]] = value
                        left[key[0]] -= 1
                        if not left[key[0]]:
                            scored(key[0])
                    yield outcomes[path], refits[path]
            finally:
                pool.drop()
                pool.longest_first = True

    def _full_fit_scale(self, pipeline):
        """All the rows over the mean training rows of a fold of ``pipeline``."""
        splits = self.splits(pipeline)
        train = np.mean([len(train) for train, _ in splits]) if splits else 0.0
        return _num_samples(self.X) / train if train > 0 else 1.0

    @contextlib.contextmanager
    def _entered(self):
        """The pool of the entered evaluator, or of one entered for the call."""
        if self._pool is not None:
            yield self._pool
            return
        with self:
            yield self._pool


_PAST_BUDGET = "stopped at the end of the time budget"


_UNSTARTED_FOLD = (NAN, 0.0, 0.0, SKIPPED, None)
_STOPPED_FOLD = (NAN, 0.0, 0.0, STOPPED, None)


class _Budget:
    """The time budget of a search's refits.

    A path's choice is refitted only when its expected refit ends before the
    deadline; with ``reserve_final_fit``, also leaving room for one more fit
    of the best refitted choice (its expected seconds, the reserve), so that
    the caller can fit it again within the budget. The pool's deadline is the
    budget's less the reserve.
    """

    def __init__(self, deadline, reserve_final_fit=False):
        self.deadline = deadline
        self.reserve_final_fit = reserve_final_fit
        self._claims = {}

    def _best(self):
        return max(self._claims.values(), key=lambda claim: claim[0]) if self._claims else None

    def reserve(self):
        best = self._best()
        return best[1] if self.reserve_final_fit and best is not None else 0.0

    def pool_deadline(self):
        return None if self.deadline is None else self.deadline - self.reserve()

    def admit(self, path, score, seconds):
        """Whether a refit of ``path`` expected to take ``seconds`` may start now; if so it claims
        its place (and the reserve, when its ``score`` is the best)."""
        if self.deadline is None:
            return True
        best = self._best()
        reserve = self.reserve()
        if self.reserve_final_fit and (best is None or score > best[0]):
            reserve = seconds
        if time.time() + seconds + reserve > self.deadline:
            return False
        self._claims[path] = (score, seconds)
        return True

    def release(self, path):
        """Forget the claim of a refit that failed; whether there was one."""
        return self._claims.pop(path, None) is not None


def _refit_task(template, params, data, deadline=None):
    estimator = fresh_estimator(template, params)
    if past(deadline):
        return estimator, _PAST_BUDGET
    try:
        with stop_after(_until(deadline)):
            if data.y is None:
                estimator.fit(data.X)
            else:
                estimator.fit(data.X, data.y)
    except _Stopped:
        return fresh_estimator(template, params), _PAST_BUDGET
    except Exception as error:
        return estimator, _error_text(error)
    return estimator, None


def refit_here(items, X, y):
    """:meth:`Evaluator.refit` in the calling process."""
    data = SharedData(X, y)
    return [_refit_task(pipeline, params, data) for pipeline, params in items]


# ------------------------------------------------------- one candidate, whole
def _read_cv_result(result):
    """(test scores, fit times, score times) of a cross-validation routine's result.

    A mapping with "test_score" (and optionally "fit_time", "score_time"), as
    scikit-learn's ``cross_validate`` returns it, or a plain sequence of
    scores, as its ``cross_val_score`` does.
    """
    if isinstance(result, Mapping):
        scores = result["test_score"]
        return scores, result.get("fit_time"), result.get("score_time")
    return result, None, None


def evaluate_candidate(template, params, data, cv, splits, scoring, cross_val_score, limit, deadline):
    """The :class:`Outcome` of one candidate's whole cross-validation, as one task.

    ``data`` is (X, y, groups). Without ``cross_val_score`` the candidate is
    fitted and scored on ``splits`` with the scorer ``scoring``; otherwise
    ``cross_val_score(estimator, X, y, groups=groups, cv=cv, scoring=scoring)``
    replaces that (``scoring`` left out when None) and its result gives the
    fold scores.
    """
    started = time.time()
    if past(deadline):
        return _skipped(started)
    X, y, groups = data
    if cross_val_score is None:
        folds = []
        for train, test in splits:
            remaining = None if limit is None else limit - sum(f[1] + f[2] for f in folds)
            if remaining is not None and remaining <= 0:
                folds.append((NAN, 0.0, 0.0, STOPPED, None))
                break
            folds.append(_fit_and_score(fresh_estimator(template, params), X, y, train, test, scoring, remaining))
            if folds[-1][3] != OK:
                break
        return _outcome(folds, limit, started)._replace(duration=time.time() - started)
    estimator = fresh_estimator(template, params)
    keywords = {"groups": groups, "cv": cv}
    if scoring is not None:
        keywords["scoring"] = scoring
    try:
        with stop_after(limit):
            scores, fit_times, score_times = _read_cv_result(cross_val_score(estimator, X, y, **keywords))
            scores = [_as_number(score) for score in scores]
    except _Stopped:
        return Outcome(NAN, NAN, 0.0, 0.0, STOPPED, None, time.time() - started, started)
    except Exception as error:
        return Outcome(NAN, NAN, 0.0, 0.0, FAILED, _error_text(error), time.time() - started, started)
    fit_times = [NAN] * len(scores) if fit_times is None else list(fit_times)
    score_times = [NAN] * len(scores) if score_times is None else list(score_times)
    folds = [(s, f, t, OK, None) for s, f, t in zip(scores, fit_times, score_times)]
    outcome = _outcome(folds, None, started)._replace(duration=time.time() - started)
    if limit is not None and outcome.duration > limit:
        return outcome._replace(mean=NAN, std=NAN, status=STOPPED)
    return outcome


def evaluate_task(data, task, common):
    """:func:`evaluate_candidate` of a :class:`CandidateTask` with a search's ``common`` settings."""
    return evaluate_candidate(task.pipeline, task.params, data, common["cv"], task.splits, task.scoring,
                              common["cross_val_score"], common["limit"], common["deadline"])


def failed_outcome(error):
    """The outcome of a candidate whose executor raised ``error`` in place of returning one."""
    return _skipped(time.time())._replace(status=FAILED, error=_error_text(error))


#: One candidate of a whole-candidate search: its path, its position among the
#: path's candidates, the path's pipeline, the parameters, the path's splits
#: and the scoring handed to :func:`evaluate_candidate`.
CandidateTask = collections.namedtuple("CandidateTask", "path candidate pipeline params splits scoring")


class CandidateSearch:
    """A search whose executor runs whole candidates (Spark, ray, serverless functions, dummy).

    ``run(tasks, data, common)`` is the executor: it evaluates every
    :class:`CandidateTask` with :func:`evaluate_candidate` (``common`` holds
    its ``cv``, ``cross_val_score``, ``limit`` and ``deadline``) and returns
    one ``(Outcome, activation record)`` pair per task, in task order.
    """

    def __init__(self, X, y, *, paths, param_grid, num_option_per_pipeline, mode, cv, scorer, groups,
                 cross_val_score, random_state, max_eval_time_minute, verbosity, result_queue, logger,
                 total_execution_time=None, pipeline_type=None, pipeline_init_param=None):
        self.space = SearchSpace(paths, param_grid, pipeline_type, pipeline_init_param)
        self.folds = Folds(X, y, groups, cv)
        self.data = (self.folds.X, self.folds.y, self.folds.groups)
        self.scoring = scorer
        self.cross_val_score = cross_val_score
        self.common = {"cv": cv, "cross_val_score": cross_val_score,
                       "limit": limit_seconds(max_eval_time_minute),
                       "deadline": deadline_of(total_execution_time)}
        self.candidates = [candidates(grid, mode, num_option_per_pipeline, random_state)
                           for grid in self.space.grids]
        self.results = PathResults(self.space, result_queue, logger, verbosity)
        self.activations = []

    def _tasks(self, group):
        tasks = []
        for path in group:
            pipeline = self.space.pipelines[path]
            if self.cross_val_score is None:
                splits, scoring = self.folds.splits(pipeline), self.folds.scorer(pipeline, self.scoring)
            else:
                splits, scoring = None, self.scoring
            tasks.extend(CandidateTask(path, number, pipeline, params, splits, scoring)
                         for number, params in enumerate(self.candidates[path]))
        return tasks

    def run(self, executor):
        for group in path_groups(len(self.space), self.results.queue):
            tasks = self._tasks(group)
            done = executor(tasks, self.data, self.common) if tasks else []
            outcomes = {path: [] for path in group}
            for task, (outcome, record) in zip(tasks, done):
                outcomes[task.path].append(outcome)
                self.activations.append(record)
            conclude(self.results, group, self.candidates, outcomes,
                     lambda items: refit_here(items, self.folds.X, self.folds.y))
        self.results.report_failures()
        return self.results


def activation_record(task, outcome, **extra):
    """The record of one executed candidate that the distributed back-ends report."""
    record = {"path": task.path, "candidate": task.candidate, "params": task.params,
              "status": outcome.status, "score": outcome.mean, "start": outcome.started,
              "duration": outcome.duration}
    if outcome.error is not None:
        record["error"] = outcome.error
    record.update(extra)
    return record


# -------------------------------------------------------------------- results
_REPORTS = threading.local()


@contextlib.contextmanager
def path_ends():
    """A ``Counter`` of how the paths of the searches run in this thread within the block ended
    (``FINISHED``, ``STOPPED_PATH``, ``FAILED_PATH``): a caller that gets only scores can tell a
    search that ran out of time from one whose pipelines failed."""
    counter = collections.Counter()
    outer = getattr(_REPORTS, "stack", ())
    _REPORTS.stack = outer + (counter,)
    try:
        yield counter
    finally:
        _REPORTS.stack = outer


class PathResults:
    """Per-path results in path order, reported to a queue as paths finish.

    A path's entry starts as its pipeline as built, with a NaN score. Every
    time the run of finished paths from the first one grows by a path, the
    pair [best pipelines of those paths, their scores] goes into the queue.
    """

    def __init__(self, space, result_queue=None, logger=LOGGER, verbosity="low"):
        count = len(space)
        self.space = space
        self.estimators = list(space.pipelines)
        self.scores = [NAN] * count
        self.stds = [NAN] * count
        self.fit_times = [NAN] * count
        self.score_times = [NAN] * count
        self.durations = [NAN] * count
        self.combinations = 0
        self.queue = result_queue
        self.logger = logger
        self.verbosity = verbosity
        self._finished = [False] * count
        self._reported = 0
        self.logged_live = set()
        self._progress = None
        self._kinds = {}
        #: Whether a candidate that was stopped ran past a time limit per candidate (else the
        #: search's budget ended it).
        self.limited = True
        #: The failures not yet reported, by their error: {error: [paths, failed combinations,
        #: their paths' combinations]} and {error: paths whose best pipeline failed its refit}.
        self.failures = {}
        self.refit_failures = {}

    def progress(self, combinations=None, budget=False, limit=False, ends=False):
        """The progress log of the search: its start, a line every few seconds and its end at info
        level; at verbosity "medium" or "high" every path logged by :meth:`log_done` at info level
        (at debug level otherwise), and a tqdm bar on a terminal or, elsewhere, the lines on
        standard error when no logging handler receives them. Paths concluded without
        :meth:`log_done` are counted as they finish. With ``ends``, the paths that finished, were
        stopped (by the time ``budget`` or ``limit`` the search has) and failed are counted apart
        (searches whose paths compete, and drop out, count them together)."""
        count = len(self.space)
        what = "search of {} path{}".format(count, "" if count == 1 else "s")
        if combinations is not None:
            what += " ({} parameter combinations)".format(combinations)
        loud = self.verbosity in ("medium", "high")
        stopped = "stopped by the time " + ("limit or budget" if budget and limit else "limit" if limit else "budget")
        self.limited = limit or not budget
        self._kinds = {FINISHED: FINISHED, STOPPED_PATH: stopped, FAILED_PATH: FAILED_PATH}
        self._progress = Progress(self.logger, what, total=count, unit="path", bar=loud,
                                  step_level=logging.INFO if loud else logging.DEBUG,
                                  kinds=list(self._kinds.values()) if ends else None, show=loud)
        return self._reporting(self._progress)

    @contextlib.contextmanager
    def _reporting(self, progress):
        """The search's progress log, its failures reported before its last line."""
        with progress:
            try:
                yield progress
            finally:
                self.report_failures()

    def failed(self, index, failed, combinations, error):
        """Notes that ``failed`` of the ``combinations`` parameter combinations of path ``index``
        failed, the first with ``error`` (the text of its type and message)."""
        paths = self.failures.setdefault(error, [[], 0, 0])
        paths[0].append(index)
        paths[1] += failed
        paths[2] += combinations

    def refit_failed(self, index, error):
        """Notes that the best pipeline of path ``index`` failed to fit on all the data with ``error``."""
        self.refit_failures.setdefault(error, []).append(index)

    def report_failures(self):
        """One warning for each error that made paths fail since the last report, naming how many
        paths and parameter combinations it made fail and the first of those paths (each path is
        logged at debug level as it is concluded)."""
        for error, (paths, failed, combinations) in self.failures.items():
            self.logger.warning("%d of %d parameter combinations failed on %d %s with %s (the first: path %d (%s))",
                                failed, combinations, len(paths), "path" if len(paths) == 1 else "paths", error,
                                paths[0], self.space.describe(paths[0]))
        for error, paths in self.refit_failures.items():
            self.logger.warning("The best %s of %d %s failed to fit on all the data with %s (the first: path %d (%s))",
                                "pipeline" if len(paths) == 1 else "pipelines", len(paths),
                                "path" if len(paths) == 1 else "paths", error, paths[0],
                                self.space.describe(paths[0]))
        self.failures.clear()
        self.refit_failures.clear()

    def log_done(self, progress, index, outcomes, refit=None):
        """Logs a path as it finishes: how it ended, its best cross-validated score and the
        search's progress."""
        best = best_index(outcomes)
        end = path_end(outcomes, None if refit is None else refit[1])
        message = "path %d (%s): best score %s over %d parameter combinations"
        if end != FINISHED:
            message += ", " + self._kinds.get(end, end)
        progress.advance(message, index, self.space.describe(index), NAN if best is None else outcomes[best].mean,
                         len(outcomes), kind=self._kinds.get(end, end))
        self.logged_live.add(index)

    def finish(self, index, estimator, outcome, end=None):
        self.estimators[index] = estimator
        if outcome is not None:
            self.scores[index] = outcome.mean
            self.stds[index] = outcome.std
            self.fit_times[index] = outcome.fit_time
            self.score_times[index] = outcome.score_time
            self.durations[index] = outcome.duration
        self._finished[index] = True
        for counter in getattr(_REPORTS, "stack", ()) if end is not None else ():
            counter[end] += 1
        if self._progress is not None and index not in self.logged_live:
            self._progress.advance(kind=self._kinds.get(end, end))
        while self._reported < len(self._finished) and self._finished[self._reported]:
            self._reported += 1
            if self.queue:
                self.queue.put([self.estimators[:self._reported], self.scores[:self._reported]])

    def four(self):
        return self.estimators, self.scores, self.combinations, self.stds


def path_end(outcomes, refit_error=None):
    """How a path ended: ``FINISHED`` when a candidate scored and its refit (if any) did not
    fail; ``STOPPED_PATH`` when a time limit or the budget stopped it first; ``FAILED_PATH``
    otherwise (every candidate failed, or the refit did)."""
    if refit_error == _PAST_BUDGET:
        return STOPPED_PATH
    if refit_error is not None:
        return FAILED_PATH
    if best_index(outcomes) is not None:
        return FINISHED
    if any(outcome.status in (STOPPED, SKIPPED, UNREFITTED) for outcome in outcomes):
        return STOPPED_PATH
    return FAILED_PATH


def best_index(outcomes):
    """Position of the first candidate with the highest mean score; None when none has a score."""
    means = np.array([outcome.mean for outcome in outcomes], dtype=float)
    if not len(means) or np.isnan(means).all():
        return None
    return int(np.nanargmax(means))


def _log_path(results, index, params_list, outcomes, best):
    logger, verbosity = results.logger, results.verbosity
    name = results.space.describe(index)
    failed = [outcome for outcome in outcomes if outcome.status == FAILED]
    if failed:
        # One warning per error at the search's end (PathResults.report_failures); each path here.
        logger.debug("%d of %d parameter combinations failed on path %d (%s); the first error: %s",
                     len(failed), len(outcomes), index, name, failed[0].error)
        results.failed(index, len(failed), len(outcomes), failed[0].error)
    stopped = sum(outcome.status == STOPPED for outcome in outcomes)
    if stopped and results.limited:
        logger.warning("%d of %d parameter combinations on path %d (%s) ran past the time limit "
                       "and were stopped", stopped, len(outcomes), index, name)
    elif stopped:
        # The budget's end stops what still runs: expected, and counted in the search's last line.
        logger.debug("%d of %d parameter combinations on path %d (%s) were stopped at the end of the time "
                    "budget", stopped, len(outcomes), index, name)
    if verbosity == "high":
        for params, outcome in zip(params_list, outcomes):
            logger.info("Path %d (%s): %s scored %s (%s)", index, name, params, outcome.mean, outcome.status)
    if verbosity in ("medium", "high") and index not in results.logged_live:
        score = NAN if best is None else outcomes[best].mean
        logger.info("Path %d (%s): best score %s over %d parameter combinations", index, name, score,
                    len(outcomes))


def conclude(results, group, candidates_per_path, outcomes_per_path, fit):
    """Select, refit and report the best candidate of every path of ``group``.

    ``fit(items)`` refits (pipeline, params) items on the whole data. A path
    whose candidates have no score keeps NaN and, unfitted, its pipeline with
    the first candidate's parameters; so does a path whose refit fails. Failures
    are logged at debug level path by path and noted in ``results``, which warns
    once per error when the search ends (:meth:`PathResults.report_failures`).
    """
    chosen, items = [], []
    for path in group:
        outcomes = outcomes_per_path[path]
        params_list = candidates_per_path[path]
        results.combinations += sum(outcome.status != SKIPPED for outcome in outcomes)
        best = best_index(outcomes)
        _log_path(results, path, params_list, outcomes, best)
        chosen.append(best)
        if best is not None:
            items.append((results.space.pipelines[path], params_list[best]))
    fitted = iter(fit(items))
    for path, best in zip(group, chosen):
        params_list = candidates_per_path[path]
        pipeline = results.space.pipelines[path]
        if best is None:
            estimator = fresh_estimator(pipeline, params_list[0]) if params_list else pipeline
            results.finish(path, estimator, None, path_end(outcomes_per_path[path]))
            continue
        estimator, error = next(fitted)
        outcome = outcomes_per_path[path][best]
        if error == _PAST_BUDGET:
            results.logger.debug("The refit of the best pipeline of path %d (%s) on all the data was stopped at "
                                "the end of the time budget", path, results.space.describe(path))
            outcome = outcome._replace(mean=NAN, std=NAN)
        elif error is not None:
            results.logger.debug("The best pipeline of path %d (%s) failed to fit on all the data: %s",
                                 path, results.space.describe(path), error)
            results.refit_failed(path, error)
            outcome = outcome._replace(mean=NAN, std=NAN)
        results.finish(path, estimator, outcome, path_end(outcomes_per_path[path], error))


def conclude_all(results, candidates_per_path, evaluator):
    """Cross-validate the candidates of every path in ``evaluator``'s pool and :func:`conclude`
    the paths group by group (see :func:`path_groups`).

    The fold tasks of all paths are dispatched together, and the best
    candidate of a path is refitted as soon as its folds are scored, so the
    refits overlap the other paths' folds; each group is concluded once its
    paths are done. When partial results are reported, the paths start in
    path order, so that they are reported early.
    """
    space = results.space

    def choose(path, outcomes):
        best = best_index(outcomes)
        return None if best is None else (space.pipelines[path], candidates_per_path[path][best])

    with results.progress(sum(len(settings) for settings in candidates_per_path),
                          budget=evaluator.budget is not None, limit=evaluator.limit is not None,
                          ends=True) as progress:
        finished = evaluator.search([[(space.pipelines[path], params) for params in candidates_per_path[path]]
                                     for path in range(len(space))], choose, in_order=results.queue is not None,
                                    on_done=functools.partial(results.log_done, progress))
        for group in path_groups(len(space), results.queue):
            outcomes, fitted = {}, []
            for path in group:
                outcomes[path], refit = next(finished)
                if refit is not None:
                    fitted.append(refit)
            conclude(results, group, candidates_per_path, outcomes, lambda items, fitted=fitted: fitted)
        if evaluator.startup is not None:
            progress.note("workers ready after {:.1f} s, before the budget's clock started".format(evaluator.startup))
        if evaluator.convergence_warnings:
            progress.note("{} convergence warnings of candidates counted, not shown".format(
                evaluator.convergence_warnings))
            evaluator.warnings_reported = True


def spark_map(sc, data, function, items):
    """``function(broadcast, item)`` for every item, as one Spark job, ``data`` broadcast once.

    One partition per item; results in item order. The broadcast is released
    afterwards.
    """
    broadcast = sc.broadcast(data)
    try:
        return sc.parallelize(items, len(items)).map(functools.partial(function, broadcast)).collect()
    finally:
        unpersist = getattr(broadcast, "unpersist", None)
        if unpersist is not None:
            unpersist()
