"""Lag and lead matrices of a table of series, computed by the native core.

``shifted`` gives what joining whole-table pandas shifts side by side gives
(the same values and element type); ``regression_rows`` turns lag windows
into regression rows, filling missing cells with column means when there
are no targets and keeping only complete rows when there are.
"""
import operator

import numpy as np
import pandas as pd
from sklearn.utils.validation import check_array

from divevi_ro_zera._native import window as _native
from divevi_ro_zera.utils._window_input import float_frame

TIME_MAJOR = "time"
SERIES_MAJOR = "series"


def window_shifts(lookback):
    """Shifts of a lag window of ``lookback`` rows, oldest first; below 1 counts as 1."""
    lookback = operator.index(lookback)
    return list(range(lookback - 1, 0, -1)) + [0]


def lead_shifts(horizon):
    """Shifts of the next ``horizon`` values."""
    return [-i for i in range(1, operator.index(horizon) + 1)]


def _pandas_shifted(X, shifts):
    frame = pd.DataFrame(X)
    return pd.concat([frame.shift(s) if s else frame for s in shifts], axis=1).values


def shifted(X, shifts):
    """The table moved down by every shift (up for a negative one), joined side by side.

    Equals ``pandas.concat([DataFrame(X).shift(s) ...], axis=1).values`` (the unshifted
    table itself for a shift of 0), missing values where a shift leaves the table.
    """
    if not (isinstance(X, np.ndarray) and X.ndim in (1, 2)
            and (X.dtype.kind in "iu" or X.dtype in (np.float32, np.float64))):
        return _pandas_shifted(X, shifts)
    if not shifts:
        raise ValueError("No objects to concatenate")
    table = X.reshape(len(X), -1) if X.ndim == 1 else X
    if not any(shifts):
        return np.concatenate([table] * len(shifts), axis=1)
    out = _native.shifted(table, list(shifts), TIME_MAJOR)
    if X.dtype.kind == "f" and X.dtype != np.float64:
        return out.astype(X.dtype)
    return out


def _refuse_infinite_fill(table, lookback, blocks):
    """The mean imputer refuses infinite values in a block that has cells to fill."""
    if not len(table) or not np.isinf(table).any():
        return
    for block in blocks:
        part = table[:, block]
        if np.isinf(part).any() and (lookback > 1 or np.isnan(part).any()):
            check_array(part, force_all_finite="allow-nan", input_name="X")


def regression_rows(X, lookback, layout, Y=None, horizon=1):
    """Lag windows of ``lookback`` rows of every column of ``X`` as regression rows.

    ``layout`` is ``TIME_MAJOR`` (one block of all columns per lag, the oldest first)
    or ``SERIES_MAJOR`` (one block of all lags per column). Without ``Y``: every row,
    missing cells set to the mean of the observed cells of their column, columns
    without any observed cell left out; returns ``(rows, None)``. With ``Y``: only the
    rows whose window and next ``horizon`` rows of ``Y`` are complete, for all series
    at once, and their targets (the next ``horizon`` values of every column of ``Y``,
    column by column); returns ``(rows, targets)``. Both are float64 arrays.
    """
    lookback = max(operator.index(lookback), 1)
    table = np.asarray(float_frame(X), dtype=np.float64)
    table = table.reshape(len(table), -1) if table.ndim == 1 else table
    if Y is None:
        blocks = ([list(range(table.shape[1]))] if layout == TIME_MAJOR
                  else [[j] for j in range(table.shape[1])])
        _refuse_infinite_fill(table, lookback, blocks)
        return _native.lag_rows(table, lookback, layout)
    targets = np.asarray(Y, dtype=np.float64)
    return _native.lag_rows(table, lookback, layout, targets, operator.index(horizon))
