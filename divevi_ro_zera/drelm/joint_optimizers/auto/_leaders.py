"""The leader search of the auto-pipeline shells.

A shell (a ``DrelmAutoPipeline``) holds the settings of a pipeline search;
:func:`rank_leaders` runs that search with the pipeline search engine
(``DrelmPipeline``) over the shell's stages, or over a default stage list,
and ranks the best pipeline of every path by its mean cross-validated score.
The leaders are unfitted clones of the top pipelines, ready to be bagged or
stacked.

How the shell's settings drive the search:

- ``execution_platform`` names the search type ("spark" and None stand for
  "spark_node_random_search", "celery" for "celery_node_random_search"). A
  Spark type runs as the single-machine search of its kind when pyspark
  cannot be imported; the celery type always runs as the single-machine
  random search.
- ``cv`` and ``scoring`` are the search's; a scoring of None is the caller's default.
- ``execution_time_per_pipeline`` bounds each candidate, ``total_execution_time``
  the whole search (minutes).
- ``num_options_per_pipeline_for_random_search`` is the number of settings
  drawn per path by the random searches,
  ``num_option_per_pipeline_for_intelligent_search`` the budget of the
  evolutionary, radial-basis, halving and Bayesian searches.
- ``param_grid`` (None, a mapping or a ``DrelmParamGrid``) is the grid;
  ``bayesian_paramgrid`` and ``rbopt_paramgrid``, when set, replace it for the
  Bayesian and radial-basis searches.
"""
import logging
import math
import numbers
import time

from sklearn.base import clone
from sklearn.ensemble import RandomForestRegressor
from sklearn.linear_model import LinearRegression, Ridge
from sklearn.neighbors import KNeighborsRegressor
from sklearn.preprocessing import MinMaxScaler, StandardScaler
from sklearn.tree import DecisionTreeRegressor

from divevi_ro_zera.deps.drelm.pipeline.taestek import DrelmParamGrid
from divevi_ro_zera.drelm.joint_optimizers.auto.kreiskel import PLATFORM_SHORT_NAMES
from divevi_ro_zera.utils.constants import GLOBAL_DEFAULT_SEED

LOGGER = logging.getLogger(__name__)

#: Scoring of the regression search when the shell gives none.
REGRESSION_SCORING = "neg_mean_squared_error"

_PLATFORM_SHORT_NAMES = dict(PLATFORM_SHORT_NAMES)
_LOCAL_FORMS = {
    "spark_node_random_search": "single_node_random_search",
    "spark_node_complete_search": "single_node_complete_search",
    "celery_node_random_search": "single_node_random_search",
}
_INTELLIGENT_TYPES = ("evolutionary_search", "rbfopt_search", "hyperband_search", "bayesian_search")

_BAD_PLATFORM = "Unknown execution platform {!r}; the search types are {}."
_BAD_COUNT = "The number of leaders must be a positive integer, not {!r}."
_NO_DATA = ("The leader search needs training data: pass X and y, or fit an ensemble, "
            "which hands its data to the search.")
_NONE_FOUND = ("The pipeline search found no pipeline with a usable score among its {} paths, "
               "so there are no leaders.")


def default_regression_stages():
    """A small stage list of the regression search: two scalers, then five regressors."""
    return [
        [StandardScaler(), MinMaxScaler()],
        [LinearRegression(), Ridge(), DecisionTreeRegressor(random_state=GLOBAL_DEFAULT_SEED),
         RandomForestRegressor(n_estimators=50, random_state=GLOBAL_DEFAULT_SEED), KNeighborsRegressor()],
    ]


def _pyspark_available():
    try:
        import pyspark  # noqa: F401
    except ImportError:
        return False
    return True


def _search_types():
    """The search types of the engine's stage graphs of estimators."""
    from divevi_ro_zera.deps.drelm.pipeline.vorour import _DISPATCH
    return tuple(t for types, functional, _, _ in _DISPATCH if not functional for t in types)


def search_type(execution_platform):
    """The search type that runs for ``execution_platform`` on this machine."""
    if execution_platform is None:
        name = "spark_node_random_search"
    elif isinstance(execution_platform, str):
        name = _PLATFORM_SHORT_NAMES.get(execution_platform, execution_platform)
    else:
        raise ValueError(_BAD_PLATFORM.format(execution_platform, ", ".join(_search_types())))
    if name in _LOCAL_FORMS and not (name.startswith("spark") and _pyspark_available()):
        return _LOCAL_FORMS[name]
    if name not in _search_types():
        raise ValueError(_BAD_PLATFORM.format(execution_platform, ", ".join(_search_types())))
    return name


def _grid(shell, exectype):
    grid = shell.param_grid
    if exectype == "bayesian_search" and getattr(shell, "bayesian_paramgrid", None) is not None:
        grid = shell.bayesian_paramgrid
    elif exectype == "rbfopt_search" and getattr(shell, "rbopt_paramgrid", None) is not None:
        grid = shell.rbopt_paramgrid
    if grid is None:
        return DrelmParamGrid()
    if isinstance(grid, dict):
        wrapped = DrelmParamGrid()
        wrapped.set_param_grid(grid)
        return wrapped
    return grid


def check_leader_count(num_leader):
    """Refuses a number of leaders that is not a positive integer."""
    if isinstance(num_leader, bool) or not isinstance(num_leader, numbers.Integral) or num_leader < 1:
        raise ValueError(_BAD_COUNT.format(num_leader))


def rank_leaders(shell, X, y, num_leader, default_stages=default_regression_stages,
                 default_scoring=REGRESSION_SCORING, n_jobs=-1, random_state=GLOBAL_DEFAULT_SEED):
    """Search with the settings of ``shell``; up to ``num_leader`` (unfitted pipeline, mean score)
    pairs, best first, ties in path order.

    ``default_stages`` (a callable giving a stage list) serves when the shell's
    ``_initialize_default_stages()`` gives None. Raises ``ValueError`` for a
    count that is not a positive integer or an unknown platform, and
    ``RuntimeError`` when no path has a usable score.
    """
    check_leader_count(num_leader)
    if X is None or y is None:
        raise ValueError(_NO_DATA)
    from divevi_ro_zera.deps.drelm.pipeline.vorour import DrelmPipeline
    exectype = search_type(shell.execution_platform)
    stages = shell._initialize_default_stages()
    engine = DrelmPipeline()
    engine.set_stages(default_stages() if stages is None else stages)
    engine.set_cross_validation(shell.cv)
    engine.set_scoring(default_scoring if shell.scoring is None else shell.scoring)
    options = (shell.num_option_per_pipeline_for_intelligent_search if exectype in _INTELLIGENT_TYPES
               else shell.num_options_per_pipeline_for_random_search)
    # Progress goes to this module's logger: a search can take minutes, so its start and end are
    # reported at info level (silent unless the caller's logging shows info).
    LOGGER.info("%s: a %s over the stage graph on %d rows, %s options per pipeline, %s-minute budget",
                type(shell).__name__, exectype, len(X), options, shell.total_execution_time)
    started = time.perf_counter()
    engine.execute(X, y, exectype=exectype, n_jobs=n_jobs, param_grid=_grid(shell, exectype),
                   num_option_per_pipeline=options, max_eval_time_minute=shell.execution_time_per_pipeline,
                   random_state=random_state, total_execution_time=shell.total_execution_time)
    pipelines, scores = engine.get_best_estimators_and_scores()
    LOGGER.info("%s: %d pipelines searched in %.1f s", type(shell).__name__, len(pipelines),
                time.perf_counter() - started)
    ranked = [(index, score) for index, score in enumerate(scores)
              if score is not None and not math.isnan(float(score))]
    if not ranked:
        raise RuntimeError(_NONE_FOUND.format(len(pipelines)))
    ranked.sort(key=lambda pair: -float(pair[1]))
    return [(clone(pipelines[index]), scores[index]) for index, _ in ranked[:num_leader]]
