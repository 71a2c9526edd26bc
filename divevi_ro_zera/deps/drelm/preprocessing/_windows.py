"""Small helpers of the window transformers."""

import numbers

import numpy as np


def require_integer(value):
    if not isinstance(value, numbers.Integral):
        raise TypeError("'{}' object cannot be interpreted as an integer".format(type(value).__name__))


def require_prediction_window(pred_win):
    """A prediction window is a count of rows: 0 pairs each window with its own last row."""
    require_integer(pred_win)
    if pred_win < 0:
        raise ValueError("pred_win should not be negative")


def resolve_columns(columns, n_columns):
    """Column positions as non-negative integers (-1 is the last column)."""
    resolved = []
    for c in columns:
        if not isinstance(c, numbers.Integral):
            raise IndexError("only integers, slices (`:`), ellipsis (`...`), numpy.newaxis (`None`) and "
                             "integer or boolean arrays are valid indices")
        position = c + n_columns if c < 0 else c
        if position < 0 or position >= n_columns:
            raise IndexError("index {} is out of bounds for axis 1 with size {}".format(c, n_columns))
        resolved.append(int(position))
    return resolved


def as_rows(values):
    """One row per leading element: (W, ...) -> (W, rest)."""
    if values.size == 0:
        return values.reshape(values.shape[0], 0)
    return values.reshape(values.shape[0], -1)


def lag_row(lookback, lag):
    """Window row (0 = oldest) of a lag (1 = newest row); a row outside the window raises IndexError."""
    row = lookback - lag
    if not isinstance(row, numbers.Integral) or not 0 <= row < lookback:
        raise IndexError("index {} is out of bounds for axis 0 with size {}".format(row, lookback))
    return int(row)


def call_per_column(functions, windows):
    """Values of every function on every column of every window of a (windows, rows,
    columns) block: an array (windows, columns, functions). (Defined here, in a module
    that imports no transformer, so that pool workers load it directly.)"""
    values = np.empty((windows.shape[0], windows.shape[2], len(functions)))
    for w in range(windows.shape[0]):
        for c in range(windows.shape[2]):
            column = windows[w, :, c]
            for f, function in enumerate(functions):
                values[w, c, f] = function(column)
    return values
