"""Helpers of the windowed pipeline estimator and its auto-ensembler presets.

- ``get_max_lookback`` and ``get_optimized_n_jobs`` are the series utilities'
  own functions (``deps.drelm.utils.platous``).
- ``check_object_is_estimator(obj)`` tells whether ``obj`` can serve as the
  final step of a windowed pipeline: it is fitted and asked for predictions,
  so it must offer callable ``fit`` and ``predict``. It never raises.
- ``prepare_regressor(...)`` builds the regressor step of the presets: a
  (name, ``EnsembleRegressor``) pair whose ensemble is searched over a stage
  list chosen by ``dag_granularity``.
"""
from divevi_ro_zera.deps.drelm.utils.platous import get_max_lookback, get_optimized_n_jobs

__all__ = ["check_object_is_estimator", "prepare_regressor", "get_optimized_n_jobs", "get_max_lookback",
           "GRANULARITIES"]

#: The regressor types ``prepare_regressor`` builds, and the name of the step it returns for each.
REGRESSOR_STEP_NAMES = {"AutoEnsemble": "AutoEnsemble"}

#: The search type the default Spark platform runs as: the presets search on this machine.
_LOCAL_PLATFORMS = {"spark_node_random_search": "single_node_random_search"}

_BAD_GRANULARITY = "Unknown dag_granularity {!r}; the granularities are {}."
_BAD_TYPE = "Unknown regressor type {!r}; the types are {}."
_NO_LIGHTGBM = "dag_granularity {!r} needs lightgbm, which cannot be imported here."


def check_object_is_estimator(obj):
    """True when ``obj`` (not a class) offers callable ``fit`` and ``predict``; False otherwise."""
    try:
        if isinstance(obj, type):
            return False
        return callable(getattr(obj, "fit", None)) and callable(getattr(obj, "predict", None))
    except Exception:
        return False


def _linear():
    from sklearn.linear_model import LinearRegression, Ridge
    return [LinearRegression(), Ridge()]


def _flat():
    from divevi_ro_zera.drelm.joint_optimizers.auto._leaders import default_regression_stages
    return [default_regression_stages()[-1]]


def _xgboost():
    from xgboost import XGBRegressor
    from divevi_ro_zera.utils.constants import GLOBAL_DEFAULT_SEED
    return [[XGBRegressor(n_estimators=100, random_state=GLOBAL_DEFAULT_SEED, n_jobs=1)]]


def _lgbm(name):
    try:
        from lightgbm import LGBMRegressor
    except ImportError as error:
        raise ImportError(_NO_LIGHTGBM.format(name)) from error
    from divevi_ro_zera.utils.constants import GLOBAL_DEFAULT_SEED
    return [[LGBMRegressor(random_state=GLOBAL_DEFAULT_SEED, n_jobs=1, verbose=-1)]]


# Stage list of each granularity (None: the ensemble's own default, two scalers then five regressors).
# The regressors of every list predict several outputs at once, so the multi-output names share them.
_STAGES = {
    "default": lambda name: None,
    "tiny": lambda name: [_linear()],
    "multioutput_tiny": lambda name: [_linear()],
    "regression_chain_tiny": lambda name: [_linear()],
    "flat": lambda name: _flat(),
    "multioutput_flat": lambda name: _flat(),
    "optimised_multioutput_flat": lambda name: _flat(),
    "regression_chain_flat": lambda name: _flat(),
    "MIMO_flat": lambda name: _flat(),
    "MINO_complete_flat": lambda name: _flat(),
    "xgboost": lambda name: _xgboost(),
    "multi_xgboost": lambda name: _xgboost(),
    "lgbm": _lgbm,
    "multi_lgbm": _lgbm,
}

GRANULARITIES = tuple(_STAGES)


def prepare_regressor(*, dag_granularity="default", total_execution_time=2, execution_time_per_pipeline=1,
                      r_type="AutoEnsemble", execution_platform="spark_node_random_search", n_leaders_for_ensemble=5,
                      n_estimators_for_pred_interval=30, max_samples_for_pred_interval=1.0, ensemble_type="voting",
                      n_jobs=-1):
    """(step name, ``EnsembleRegressor``) for the regressor type ``r_type`` ("AutoEnsemble").

    The ensemble searches the stage list of ``dag_granularity`` for at most
    ``total_execution_time`` minutes, ``execution_time_per_pipeline`` minutes
    per candidate, and bags its ``n_leaders_for_ensemble`` leaders into a
    "voting" or "stacked" ensemble of ``n_estimators_for_pred_interval``
    members each, drawn with ``max_samples_for_pred_interval``. The default
    platform "spark_node_random_search" runs as the random search on this
    machine; other platforms are handed on. ``n_jobs`` is accepted for the
    callers' bookkeeping: the search and the bagging use the ensemble's own
    worker settings. Raises ``ValueError`` for an unknown type or granularity
    and ``ImportError`` for a granularity whose library is missing.
    """
    from divevi_ro_zera.drelm.estimators.regression.plogreis import EnsembleRegressor

    if not isinstance(r_type, str) or r_type not in REGRESSOR_STEP_NAMES:
        raise ValueError(_BAD_TYPE.format(r_type, ", ".join(REGRESSOR_STEP_NAMES)))
    if not isinstance(dag_granularity, str) or dag_granularity not in _STAGES:
        raise ValueError(_BAD_GRANULARITY.format(dag_granularity, ", ".join(GRANULARITIES)))
    stages = _STAGES[dag_granularity](dag_granularity)
    platform = execution_platform
    if isinstance(execution_platform, str):
        platform = _LOCAL_PLATFORMS.get(execution_platform, execution_platform)
    regressor = EnsembleRegressor(
        execution_platform=platform, stages=stages, total_execution_time=total_execution_time,
        execution_time_per_pipeline=execution_time_per_pipeline, n_leaders_for_ensemble=n_leaders_for_ensemble,
        n_estimators_for_pred_interval=n_estimators_for_pred_interval,
        max_samples_for_pred_interval=max_samples_for_pred_interval, ensemble_type=ensemble_type)
    return REGRESSOR_STEP_NAMES[r_type], regressor
