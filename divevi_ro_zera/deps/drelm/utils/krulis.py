"""Helpers of the pipeline search: graph kinds, stage-list checks, pipelines and
their parameter grids per path, and the search's progress reports.

Grid keys address a step of a path's pipeline by the step's name in the stage
graph: ``"<step name>__<parameter>"`` (for example ``logisticregression__C``,
or ``pca__whiten``); deeper parameters continue with further ``__`` parts, as
in ``baggingclassifier__base_estimator__max_depth``. A key without ``__``
names a parameter of the pipeline itself.
"""
import enum
import logging
import uuid
from collections.abc import Mapping

from sklearn.pipeline import Pipeline

from divevi_ro_zera.deps.drelm.utils.meiprux import deeper_copy

LOGGER = logging.getLogger(__name__)


class GraphType(enum.IntEnum):
    """Kinds of stage graph.

    ``Default``: every entry of a stage is linked to every entry of the next
    stage, so the paths are all combinations of one entry per stage.
    ``Functional``: every inner list is one chain of callables, one path.
    Members equal their values, so a graph kind may be given either way.
    """

    Default = 1
    Functional = 2


_TEXT_TYPES = (str, bytes, bytearray)


def _describe(value):
    return type(value).__name__


def check_vorour_stages(stages):
    """Refuse what is no stage list, before anything is stored.

    A stage list is a sequence of stages, each a sequence of entries. Texts,
    mappings and objects that cannot be iterated are refused with
    ``TypeError``, at the top level and as a stage. Entries are not examined
    here: a ``(name, estimator)`` tuple, a bare estimator or a chain of
    callables all pass. Stages of a stage list that can be read only once
    (an iterator) are not examined, so that nothing is consumed.
    """
    _check_sequence(stages, "The stage list")
    if iter(stages) is stages:
        return None
    for position, stage in enumerate(stages):
        _check_sequence(stage, f"Stage {position} of the stage list")
    return None


def _check_sequence(value, what):
    if isinstance(value, _TEXT_TYPES) or isinstance(value, Mapping):
        raise TypeError(f"{what} must be a list of stage entries, not a {_describe(value)}.")
    try:
        iter(value)
    except TypeError:
        raise TypeError(f"{what} must be a list of stage entries, not a {_describe(value)}.") from None


def create_pipeline_id():
    """A new identifier for a search engine: a random UUID in its text form."""
    return str(uuid.uuid4())


_VERBOSE = {"low": 0, "medium": 1, "high": 2}


def verbosity_to_verbose_mapping(verbosity):
    """The ``verbose`` level for a search's verbosity: "low" 0, "medium" 1, "high" 2.

    Any other value acts as "low".
    """
    if isinstance(verbosity, str):
        return _VERBOSE.get(verbosity, 0)
    return 0


def _entry_name(entry):
    if isinstance(entry, tuple) and entry:
        return str(entry[0])
    return type(entry).__name__.lower()


def _path_str(path):
    return " -> ".join(_entry_name(entry) for entry in path)


def print_paths(paths):
    """Log every path of a stage graph at info level, one line each."""
    for number, path in enumerate(paths):
        LOGGER.info("Path %d: %s", number, _path_str(path))


def print_estimators_and_scores(best_estimators, best_scores):
    """Log the best pipeline of every path and its score at info level."""
    estimators = list(best_estimators or [])
    scores = list(best_scores or [])
    for number in range(max(len(estimators), len(scores))):
        estimator = estimators[number] if number < len(estimators) else None
        score = scores[number] if number < len(scores) else None
        LOGGER.info("Path %d: %s, score: %s", number, get_pipeline_str(estimator), score)


def get_pipeline_str(best_estimator):
    """Text naming the steps of a pipeline: ``name (Class) -> name (Class)``.

    An object without steps is named by its class.
    """
    steps = getattr(best_estimator, "steps", None)
    if isinstance(steps, (list, tuple)):
        return " -> ".join(_step_str(step) for step in steps)
    return _describe(best_estimator)


def _step_str(step):
    if isinstance(step, tuple) and len(step) >= 2:
        return f"{step[0]} ({_describe(step[1])})"
    return _describe(step)


def _grid_dict(param_grid):
    if param_grid is None:
        return {}
    get_param_grid = getattr(param_grid, "get_param_grid", None)
    if callable(get_param_grid):
        param_grid = get_param_grid()
    if not isinstance(param_grid, Mapping):
        raise TypeError(
            "param_grid must be a DrelmParamGrid or a dictionary of parameter names "
            f"to candidate lists, not a {_describe(param_grid)}.")
    return param_grid


def _candidates(value):
    """A grid value as a new list of candidates: a text or a single value is one candidate.

    A distribution (anything with ``rvs``) stays as it is, for random searches
    to draw from; it has no length, so it cannot be counted as candidates.
    """
    if hasattr(value, "rvs"):
        return value
    if isinstance(value, _TEXT_TYPES) or isinstance(value, Mapping):
        return [value]
    try:
        return list(value)
    except TypeError:
        return [value]


def grid_for_steps(grid, step_names):
    """The part of ``grid`` that addresses a pipeline with steps ``step_names``.

    A key ``"<step name>__<parameter>"`` belongs to the pipelines that have a
    step of that name; a key without ``__`` is a parameter of every pipeline.
    Each value becomes a new list of candidates, in the grid's key order.
    """
    names = set(step_names)
    result = {}
    for key, value in grid.items():
        step, separator, _ = str(key).partition("__")
        if separator and step not in names:
            continue
        result[key] = _candidates(value)
    return result


def gen_pipeline_and_grid(paths, param_grid, pipeline_type=Pipeline, pipeline_init_param=None):
    """One pipeline and one parameter grid per path of a stage graph.

    Every path (a list of ``(name, estimator)`` entries) becomes
    ``pipeline_type(steps, **pipeline_init_param)`` over deep copies of its
    entries, so no two pipelines, and no pipeline and the graph, share an
    estimator. ``param_grid`` (a ``DrelmParamGrid`` or a dictionary) is split
    by the key rule of this module into one grid per pipeline. Returns the
    pair (list of pipelines, list of grids), both in path order.
    """
    grid = _grid_dict(param_grid)
    init_param = dict(pipeline_init_param or {})
    pipelines, grids = [], []
    for path in paths:
        steps = [deeper_copy(entry) for entry in path]
        pipelines.append(pipeline_type(steps, **init_param))
        grids.append(grid_for_steps(grid, (step[0] for step in steps)))
    return pipelines, grids


def _stage_entries(stages):
    """Entries of a 2-D or 3-D stage list (or of one stage), in order."""
    for item in stages:
        if isinstance(item, list):
            yield from _stage_entries(item)
        elif isinstance(item, tuple) and len(item) >= 2:
            yield str(item[0]), item[1]
        else:
            yield type(item).__name__.lower(), item


def _unseeded_parameters(estimator):
    if isinstance(estimator, type):
        return []
    get_params = getattr(estimator, "get_params", None)
    if not callable(get_params):
        return []
    params = get_params(deep=True)
    return [key for key, value in params.items()
            if (key == "random_state" or key.endswith("__random_state")) and value is None]


def check_custom_stage_random_state(stages):
    """Warn about stage estimators whose random state is not fixed.

    Walks a stage list (2-D or 3-D, as a search engine's ``stages`` gives it;
    None passes) and logs one warning naming every entry that has a
    ``random_state`` parameter, its own or of a nested estimator, left at None:
    such an entry can give other results in every search, so the search cannot
    be repeated. Nothing is changed. Returns the list of ``(name, parameters)``
    pairs that the warning names.
    """
    if stages is None:
        return []
    unseeded = []
    for name, estimator in _stage_entries(stages):
        parameters = _unseeded_parameters(estimator)
        if parameters:
            unseeded.append((name, parameters))
    if unseeded:
        LOGGER.warning(
            "Stage entries without a fixed random_state, their results can change from run "
            "to run: %s", ", ".join(f"{name} ({', '.join(params)})" for name, params in unseeded))
    return unseeded
