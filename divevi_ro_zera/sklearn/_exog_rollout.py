"""Rolling one-step forecasts over per-row history segments, for models with exogenous columns.

Every input row keeps a segment of its latest rows (its present row, the rows
before it and, with a look-ahead window, the row after it). Each step
predicts from the model-input row of every segment and then rolls every
segment one row forward natively. When the regressor pipeline's window,
imputer and scaler steps are the library's lag-window transformers, a
``SimpleImputer`` and a ``StandardScaler`` or ``MinMaxScaler``, the model
input of all segments is computed at once from their fitted state; any other
step is run segment by segment.
"""
import numbers

import numpy as np
from numpy.lib.stride_tricks import sliding_window_view
from sklearn.impute import SimpleImputer
from sklearn.preprocessing import MinMaxScaler, StandardScaler
from sklearn.utils import is_scalar_nan

from divevi_ro_zera._native import window as _native
from divevi_ro_zera.sklearn.snekrem import SmallDataWindowExogenousTransformer, SmallDataWindowTransformer


def build_segments(X, length, lookahead):
    """Segments of ``length`` rows, one per row of X: row ``length - 1 - lookahead`` of
    segment l is row l of X, the others the rows around it (NaN outside X)."""
    X = np.asarray(X, dtype=np.float64)
    n, features = X.shape
    before = length - 1 - lookahead
    padded = np.full((n + length - 1, features), np.nan)
    padded[before:before + n] = X
    return np.array(sliding_window_view(padded, length, axis=0).transpose(0, 2, 1), order="C")


def roll_segments(segments, present, target_positions, predictions, exogenous_positions, future_row):
    """Moves every segment one row forward in place (see ``_native.window.roll_segments``)."""
    predictions = np.asarray(predictions)
    if target_positions and predictions.shape[1] not in (1, len(target_positions)):
        raise ValueError(f"could not broadcast input array from shape ({predictions.shape[1]},) "
                         f"into shape ({len(target_positions)},)")
    _native.roll_segments(segments, present, list(target_positions), predictions,
                          list(exogenous_positions), future_row)


def _is_integer(value):
    return isinstance(value, numbers.Integral) and not isinstance(value, bool)


def _lag_step(step, present, features):
    """(rows of the lag window, look-ahead columns) of a lag-window step the native core
    reproduces, else None."""
    ahead = []
    if type(step) is SmallDataWindowExogenousTransformer:
        columns = step.lookahead_columns
        columns = [columns] if _is_integer(columns) else columns
        if isinstance(columns, np.ndarray) and columns.ndim == 1:
            columns = columns.tolist()
        if not isinstance(columns, (list, tuple)) or not all(_is_integer(c) and -features <= c < features
                                                             for c in columns):
            return None
        ahead = [int(c) % features for c in columns]
        step = step.window_transformer
    if type(step) is not SmallDataWindowTransformer or not _is_integer(step.lookback_window):
        return None
    lookback = max(int(step.lookback_window), 1)
    if step.cache_last_window_trainset:
        cached = step.X_train_last_window_
        # a cached window put in front must not reach the present row's window
        if not (isinstance(cached, np.ndarray) and cached.ndim == 2 and cached.shape[1] == features
                and cached.dtype.kind in "biuf" and lookback <= present + 1):
            return None
    return lookback, ahead


def _fitted_for(step, width):
    return (getattr(step, "feature_names_in_", None) is None
            and getattr(step, "n_features_in_", None) == width)


def _fill(imputer, width):
    """The column values a fitted mean-type ``SimpleImputer`` puts into missing cells, else None."""
    if type(imputer) is not SimpleImputer or imputer.add_indicator or not _fitted_for(imputer, width):
        return None
    if not is_scalar_nan(imputer.missing_values):
        return None
    statistics = getattr(imputer, "statistics_", None)
    if not isinstance(statistics, np.ndarray) or statistics.shape != (width,) or statistics.dtype.kind not in "biuf":
        return None
    statistics = statistics.astype(np.float64)
    return None if np.isnan(statistics).any() else statistics


def _scaling(scaler, width):
    """Keyword arguments of the native scaling that ``scaler.transform`` performs, else None."""
    if scaler is None:
        return {"scale": "none"}
    if not _fitted_for(scaler, width):
        return None
    if type(scaler) is StandardScaler:
        return {"scale": "standard", "a": scaler.mean_ if scaler.with_mean else None,
                "b": scaler.scale_ if scaler.with_std else None}
    if type(scaler) is MinMaxScaler:
        low, high = scaler.feature_range
        return {"scale": "min_max", "a": scaler.scale_, "b": scaler.min_, "clip": bool(scaler.clip),
                "low": float(low), "high": float(high)}
    return None


def native_present_rows(window_transformer, imputer, scaler, present, features, width):
    """A function giving the model input of every segment at once, as the three steps
    would give it segment by segment, or None when a step needs the generic path."""
    lag = _lag_step(window_transformer, present, features)
    if lag is None:
        return None
    lookback, ahead = lag
    if lookback * features + len(ahead) != width:
        return None
    fill = _fill(imputer, width)
    scaling = _scaling(scaler, width)
    if fill is None or scaling is None:
        return None

    def present_rows(segments):
        return _native.present_rows(segments, lookback, present, ahead, fill, **scaling)

    return present_rows
