"""Working parts of the windowed pipeline estimator (public in ``gleisvem``).

- The data transformation schemes in both directions, on whole arrays.
- The count of placeholder rows at the end of a prediction input, which the
  mean schemes leave out of their column means.
- The recursive multi-step sliding window in lockstep: every window of a table
  is rolled forward together, one model call per step for all windows, by the
  native ``RecursiveRoll`` (``divevi_ro_zera._native.window``). It serves the
  steps whose arithmetic the roll knows (one flatten step, an integer lookback,
  no look-ahead columns, finite values); every other case returns None and the
  estimator rolls each window by its own ``predict`` calls.
"""
import contextlib
import numbers

import numpy as np

from divevi_ro_zera._native import window as _window_native
from divevi_ro_zera.deps.drelm.preprocessing import _windows
from divevi_ro_zera.deps.drelm.preprocessing.transformer import _signed_log as signed_log
from divevi_ro_zera.deps.drelm.time_series.pipeline._common import fit_transform_step, future_rows  # noqa: F401
from divevi_ro_zera.deps.drelm.preprocessing.drazou import (
    DifferenceFlatten, DifferenceNormalizedFlatten, DivisionFlatten, Flatten, LocalizedFlatten, NormalizedFlatten)
from divevi_ro_zera.deps.drelm.utils.platous import get_max_lookback
from divevi_ro_zera.utils.messages.messages import Messages

#: The scheme names of the forward and inverse transformations ("auto" is resolved before either runs).
SCHEMES = ("log", "mean_division", "mean_substraction", "mean_division_log", "mean_substraction_log", "sqrt",
           "reciprocal", "anscombe", "fisher")
_MEAN_SCHEMES = {"mean_division": "division", "mean_substraction": "substraction",
                 "mean_division_log": "division", "mean_substraction_log": "substraction"}
_FISHER_BOUND = 0.99999999

_FEW_STEPS = "multistep_prediction_win must be at least 1 for the recursive strategy, not {!r}"


# ----------------------------------------------------------------------------------------------
# Schemes


def inverse_signed_log(values):
    """exp(x) - 1 for x >= 0, 1 - exp(-x) otherwise, unbounded: a large x overflows to infinity."""
    values = np.asarray(values)
    out = np.empty(values.shape, dtype=np.result_type(values.dtype, np.float64))
    positive = values >= 0
    out[positive] = np.exp(values[positive]) - 1
    out[~positive] = 1 - np.exp(-values[~positive])
    return out


_ELEMENTWISE = {
    "log": signed_log,
    "sqrt": np.sqrt,
    "reciprocal": lambda d: np.reciprocal(d + 1),
    "anscombe": lambda d: 2 * np.sqrt(d + 0.375),
    "fisher": lambda d: np.arctanh(np.clip(d, -_FISHER_BOUND, _FISHER_BOUND)),
}


def column_means(block, operation, data_rows):
    """Mean of every column over its first ``data_rows`` rows (all rows when that leaves none); a
    zero mean counts as 1.0 for "division"."""
    rows = block[:data_rows] if 0 < data_rows < block.shape[0] else block
    means = np.mean(rows, axis=0)
    if operation == "division":
        means[means == 0] = 1.0
    return means


def forward(scheme, X, columns, data_rows):
    """(a float copy of ``X`` with ``scheme`` applied to ``columns``, the column means of the mean
    schemes or None). The mean schemes average the first ``data_rows`` rows only."""
    X = X.copy().astype(float)
    block = X[:, columns]
    means = None
    if scheme in _MEAN_SCHEMES:
        operation = _MEAN_SCHEMES[scheme]
        means = column_means(block, operation, data_rows)
        block = block / means if operation == "division" else block - means
        if scheme.endswith("_log"):
            block = signed_log(block)
    else:
        block = _ELEMENTWISE[scheme](block)
    X[:, columns] = block
    return X, means


def inverse(scheme, y, target_len, mean_clm, mean_clm_index, target_columns):
    """Predictions ``y`` mapped back from ``scheme`` (None: ``y`` itself)."""
    if scheme in ("log", "mean_division_log", "mean_substraction_log"):
        y = inverse_signed_log(y)
    if scheme in _MEAN_SCHEMES:
        scale = np.array([mean_clm[list(mean_clm_index).index(column)] for column in target_columns])
        combine = np.multiply if _MEAN_SCHEMES[scheme] == "division" else np.add
        if target_len > 1:
            shape = y.shape
            return combine(np.reshape(y, (-1, target_len)), scale).reshape(shape)
        return combine(y, scale)
    if scheme == "sqrt":
        return np.square(y)
    if scheme == "reciprocal":
        return np.reciprocal(y) - 1
    if scheme == "anscombe":
        return np.square(y) / 4.0 - 0.375
    if scheme == "fisher":
        return np.tanh(y)
    return y


@contextlib.contextmanager
def placeholder_rows(estimator, count):
    """Marks the last ``count`` rows of the inputs of the calls made within as placeholders for the
    future (rows of zeros, or future look-ahead rows), which the mean schemes do not average."""
    previous = estimator.__dict__.get("_placeholder_rows")
    estimator._placeholder_rows = count
    try:
        yield
    finally:
        if previous is None:
            estimator.__dict__.pop("_placeholder_rows", None)
        else:
            estimator._placeholder_rows = previous


def data_rows(estimator, X):
    """Rows of ``X`` that hold data: all but the placeholder rows marked on ``estimator``."""
    return X.shape[0] - estimator.__dict__.get("_placeholder_rows", 0)


# ----------------------------------------------------------------------------------------------
# Lookbacks and steps


def effective_lookback(estimator):
    """``get_max_lookback(lookback_win)`` unless ``look_ahead_fcolumns`` is None (an old pickle)."""
    if estimator.look_ahead_fcolumns is not None:
        return get_max_lookback(estimator.lookback_win)
    return estimator.lookback_win


def require_steps(estimator):
    """Refuses a recursive roll-out of fewer than one step."""
    steps = estimator.multistep_prediction_win
    if not isinstance(steps, numbers.Integral) or steps < 1:
        raise ValueError(_FEW_STEPS.format(steps))


def fail(code, *values):
    """The estimator's coded failure: ``Exception`` with the catalogue text of ``code``."""
    return Exception(Messages.get_message(*values, message_id=code))


# ----------------------------------------------------------------------------------------------
# Presets

#: Settings a preset stores as given before it builds its steps (a large problem may double the times).
_PRESET_SETTINGS = ("dag_granularity", "execution_platform", "execution_time_per_pipeline", "total_execution_time",
                    "n_leaders_for_ensemble", "n_estimators_for_pred_interval", "max_samples_for_pred_interval",
                    "ensemble_type", "store_lookback_history")
#: Settings a preset hands to the estimator's constructor as given.
_BASE_SETTINGS = ("feature_columns", "target_columns", "lookback_win", "pred_win", "time_column",
                  "init_time_optimization", "data_transformation_scheme", "multistep_prediction_strategy",
                  "multistep_prediction_win", "multivariate_column_encoding", "store_lookback_history")


def store_preset_settings(preset, arguments):
    """Stores the search settings of a preset from its constructor's ``arguments`` (by name); returns
    its look-ahead columns, a new empty list for None."""
    for name in _PRESET_SETTINGS:
        setattr(preset, name, arguments[name])
    look_ahead = arguments["look_ahead_fcolumns"]
    return [] if look_ahead is None else look_ahead


def preset_regressor(prepare_regressor, preset):
    """The regressor step of a preset: ``prepare_regressor`` with the preset's stored settings."""
    return prepare_regressor(
        dag_granularity=preset.dag_granularity, total_execution_time=preset.total_execution_time,
        execution_time_per_pipeline=preset.execution_time_per_pipeline, r_type="AutoEnsemble",
        execution_platform=preset.execution_platform, n_leaders_for_ensemble=preset.n_leaders_for_ensemble,
        n_estimators_for_pred_interval=preset.n_estimators_for_pred_interval,
        max_samples_for_pred_interval=preset.max_samples_for_pred_interval, ensemble_type=preset.ensemble_type,
        n_jobs=preset.n_jobs)


def per_column_window(name, plain, exogenous, arguments, look_ahead):
    """(name, window step) of a per-column preset: the ``exogenous`` class with look-ahead columns or
    feature columns other than the targets, else the ``plain`` one."""
    features, targets = arguments["feature_columns"], arguments["target_columns"]
    common = dict(feature_columns=features, target_columns=targets, lookback_win=arguments["lookback_win"],
                  pred_win=arguments["pred_win"])
    if len(look_ahead) > 0 or len(features) != len(targets) or set(features) != set(targets):
        return name, exogenous(look_ahead_columns=look_ahead, **common)
    return name, plain(**common)


def base_arguments(arguments, steps, look_ahead):
    """The keywords a preset hands to the estimator's constructor."""
    given = {name: arguments[name] for name in _BASE_SETTINGS if name in arguments}
    return dict(given, steps=steps, look_ahead_fcolumns=look_ahead)


# ----------------------------------------------------------------------------------------------
# Recursive windows in lockstep

_ROW_KINDS = {Flatten: "flat", NormalizedFlatten: "normalized", DifferenceFlatten: "difference",
              DifferenceNormalizedFlatten: "difference_normalized", LocalizedFlatten: "localized",
              DivisionFlatten: "division"}


def _integer(value):
    return isinstance(value, numbers.Integral) and not isinstance(value, bool)


def _lockstep_plan(estimator, X):
    """What the roll needs (a dict), or None when the steps are not ones it reproduces."""
    if not isinstance(X, np.ndarray) or X.ndim != 2 or X.dtype.kind not in "fiub":
        return None
    steps = estimator.transformer_steps
    if not isinstance(steps, list) or len(steps) != 1:
        return None
    step = steps[0]
    kind = _ROW_KINDS.get(type(step))
    scheme = estimator.data_transformation_scheme
    lookback = effective_lookback(estimator)
    k = estimator.multistep_prediction_win
    if kind is None or not (scheme is None or scheme in SCHEMES) or not _integer(lookback) or lookback < 1:
        return None
    if not _integer(k) or k < 1 or estimator.look_ahead_fcolumns:
        return None
    if getattr(step, "mode", "forecasting") != "forecasting" or step.skip_observation != 0 or step.pred_win != 1:
        return None
    if not _integer(step.lookback_win) or step.lookback_win != lookback or len(step.look_ahead_columns or []):
        return None
    if getattr(step, "n_features_", None) != X.shape[1] or not callable(getattr(estimator.estimator, "predict", None)):
        return None
    if estimator.store_lookback_history:
        history = getattr(estimator, "lookback_data_X", None)
        if not isinstance(history, np.ndarray) or history.ndim != 2 or history.shape[1] != X.shape[1]:
            return None
    n_columns = X.shape[1]
    try:
        features = _windows.resolve_columns(step.feature_columns, n_columns)
        step_targets = _windows.resolve_columns(step.target_columns, n_columns)
        targets = _windows.resolve_columns(estimator.target_columns, n_columns)
        transformed = set(_windows.resolve_columns(list(estimator.feature_columns) + list(estimator.target_columns),
                                                   n_columns))
    except (IndexError, TypeError):
        return None
    if not targets or step_targets != targets or not set(targets) <= set(features):
        return None
    if kind != "flat" and features != targets:
        return None
    return {"kind": kind, "scheme": scheme, "lookback": lookback, "steps": k, "features": features,
            "targets": targets, "positions": [features.index(t) for t in targets],
            "scheme_columns": [c in transformed for c in features]}


def lockstep(estimator, X):
    """The recursive multi-step predictions of every lookback window of ``X``, one row of
    ``multistep_prediction_win`` x targets values per window, or None when the roll does not apply
    (the caller then rolls each window by itself)."""
    plan = _lockstep_plan(estimator, X)
    if plan is None:
        return None
    L, k = plan["lookback"], plan["steps"]
    n_windows = X.shape[0] - k + 1 - L
    if n_windows <= 0:
        return np.empty((0, 0))
    if estimator.pred_win != 1:
        raise fail("DIVEVIROZERA0049E")
    if k != 1 and estimator.feature_columns != estimator.target_columns:
        raise fail("DIVEVIROZERA0050E")
    used = np.asarray(X[:X.shape[0] - k], dtype=np.float64)
    if not np.isfinite(used).all():
        return None
    roll = _window_native.RecursiveRoll(np.ascontiguousarray(used[:, plan["features"]]), L, k, plan["kind"],
                                        plan["scheme"], plan["scheme_columns"], plan["positions"])
    T = len(plan["targets"])
    out = np.empty((n_windows, k, T))
    for s in range(k):
        rows, finite = roll.rows(s)
        if not finite:
            return None
        if estimator.multivariate_column_encoding:
            rows = estimator._multi_variate_col_encoder(rows)
        predictions = np.asarray(estimator.estimator.predict(rows), dtype=np.float64)
        out[:, s, :] = roll.feed(s, predictions.reshape(-1))
        if s < k - 1 and np.isnan(out[:, s, :]).any():
            raise fail("DIVEVIROZERA0067E")
    return out.reshape(n_windows, k * T)
