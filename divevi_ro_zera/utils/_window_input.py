"""The input check of the window transformers and of the forecasters that read tables.

The window transformers, the self-forecasting models and the windowed regressor read a
table of time-ordered rows, one column per series, as a numpy array. ``check_window_input``
lets through what a reader takes and refuses the rest (a single series given flat, as a
one-dimensional array or a pandas Series, above all) before the array code fails on it with
an error that names neither the reader nor the fix; ``described_input`` gives the words of
such a refusal for callers whose message is their own.
"""
import datetime

import numpy as np
import pandas as pd

__all__ = ["WindowInputError", "ShapelessInputError", "check_window_input", "check_table", "check_frame_columns",
           "date_time_column", "described_input"]


class WindowInputError(ValueError, TypeError, IndexError):
    """An input a window transformer cannot read: a ``ValueError``, and also the ``TypeError``
    or ``IndexError`` that such inputs raised inside the array code before."""


class ShapelessInputError(WindowInputError, AttributeError):
    """A ``WindowInputError`` for an input without the attribute its reader needs (a list has no
    shape, a pandas Series no ``flatten``), which is also the ``AttributeError`` that reading that
    attribute raised before."""


class _KeyedStr:
    """A refusal that is also a ``KeyError`` reads as its message, not as the repr of it."""

    def __str__(self):
        return str(self.args[0]) if self.args else ""


class SeriesInputError(_KeyedStr, WindowInputError, KeyError):
    """The refusal of a pandas Series, also the ``KeyError`` its positional column read raised."""


class ShapelessSeriesInputError(_KeyedStr, ShapelessInputError, KeyError):
    """The refusal of a pandas Series read for an attribute it lacks, also its ``KeyError``."""


class FrameInputError(WindowInputError, pd.errors.InvalidIndexError):
    """The refusal of a data frame, also the ``InvalidIndexError`` its positional read raised."""


class ShapelessFrameInputError(ShapelessInputError, pd.errors.InvalidIndexError):
    """The refusal of a data frame read for an attribute it lacks, also its ``InvalidIndexError``."""


def _refusal_class(X, needs):
    """The class of the refusal of ``X``: a ``WindowInputError`` (a ``ShapelessInputError`` where
    ``X`` lacks the attribute ``needs``) that is also the indexing error of a pandas input's type."""
    shapeless = not hasattr(X, needs)
    if isinstance(X, pd.Series):
        return ShapelessSeriesInputError if shapeless else SeriesInputError
    if isinstance(X, pd.DataFrame):
        return ShapelessFrameInputError if shapeless else FrameInputError
    return ShapelessInputError if shapeless else WindowInputError


def described_input(X, name="X"):
    """(what ``X`` is, the one line that makes it a two-dimensional numeric array), for a message
    that refuses ``X``; ``name`` is what the caller calls the argument (``X``, ``y``, ``y_pred``)."""
    if isinstance(X, pd.DataFrame):
        return "a pandas DataFrame", "pass frame.to_numpy(dtype=float)"
    if isinstance(X, pd.Series):
        return (f"a pandas Series of {len(X)} values",
                "pass a single series as a column, series.to_numpy(dtype=float).reshape(-1, 1)")
    if isinstance(X, (list, tuple)):
        if _flat(X):
            return (f"a {type(X).__name__} of {len(X)} values",
                    f"pass a single series as a column, np.asarray({name}, dtype=float).reshape(-1, 1)")
        return f"a {type(X).__name__}", f"convert it with np.asarray({name}, dtype=float)"
    if isinstance(X, np.ndarray):
        if X.dtype.kind in "USV":
            return f"an array of {X.dtype} values", "convert its columns to numbers first"
        if X.ndim == 1:
            return (f"a one-dimensional array of shape {X.shape}",
                    f"reshape one series with {name}.reshape(-1, 1)")
        return f"an array of shape {X.shape}", "give one row per time step and one column per series"
    return f"a {type(X).__name__}", f"convert it with np.asarray({name}, dtype=float)"


def _flat(X):
    """Whether the list or tuple ``X`` holds values, not rows."""
    try:
        return np.ndim(X) == 1
    except ValueError:  # ragged rows
        return False


def _rows_of_list(X):
    try:
        return np.ndim(X) == 2
    except ValueError:  # ragged rows
        return False


def check_window_input(X, owner, frames=False, lists=False, one_dimensional=False, numeric=True, name="X",
                       also=None, why=None, needs="shape"):
    """``X`` itself when ``owner`` (the transformer's or model's name) reads it: a numpy array with
    two dimensions (or one, with ``one_dimensional``) holding numbers (or anything, without
    ``numeric``), a data frame with ``frames`` (of numeric columns unless ``numeric`` is false), a
    list of rows with ``lists``. Anything else raises ``WindowInputError`` (``ShapelessInputError``
    for an input without the attribute ``needs``, its shape unless told) saying what ``owner`` takes
    (with ``also``, a further form it takes), what was given and the one line that converts it,
    then ``why`` when given (why the form matters to ``owner``); ``name`` is what the caller calls
    the argument."""
    if isinstance(X, np.ndarray):
        readable = X.ndim == 2 or (one_dimensional and X.ndim == 1)
        if readable and (not numeric or X.dtype.kind not in "USV"):
            return X
    elif frames and isinstance(X, pd.DataFrame):
        return check_frame_columns(X, owner) if numeric else X
    elif lists and isinstance(X, list) and _rows_of_list(X):
        return X
    given, fix = described_input(X, name)
    forms = ["a two-dimensional numeric numpy array (one row per time step, one column per series)"]
    if frames:
        forms.append("a data frame")
    if also:
        forms.append(also)
    accepted = " or ".join((", ".join(forms[:-1]), forms[-1])) if len(forms) > 1 else forms[0]
    raise _refusal_class(X, needs)(f"{owner} takes {accepted}, not {given}: {fix}" + (f"; {why}." if why else "."))


def check_table(X, owner, frames=False, lists=False, numeric=False, why=None):
    """``X`` itself unless it is what a reader of rows and columns by position would only fail on
    inside numpy or pandas: a single series given flat (a one-dimensional array or a pandas
    Series), a numpy array of more dimensions, a data frame (unless ``frames``), or a list or tuple
    (unless ``lists``: then one of rows). Those raise the refusal of ``check_window_input``;
    anything else (a sparse matrix, say) is left to the reader."""
    if (isinstance(X, pd.Series) or (isinstance(X, pd.DataFrame) and not frames)
            or (isinstance(X, np.ndarray) and X.ndim != 2)
            or (isinstance(X, (list, tuple)) and not (lists and _rows_of_list(X)))):
        check_window_input(X, owner, frames=frames, numeric=numeric, also="a list of rows" if lists else None,
                           why=why)
    return X


_NOT_NUMBERS = {"M": "date-times", "m": "time spans"}


def _unreadable(column):
    """Why a frame column cannot be read as numbers, or None when it can (numbers, truth values,
    and text, object or category columns whose every value converts to a float, as numpy
    converts them)."""
    dtype = column.dtype
    kind = getattr(dtype, "kind", "O")
    if isinstance(dtype, np.dtype) and kind in "biufc":
        return None
    if kind in _NOT_NUMBERS:
        return f"holds {_NOT_NUMBERS[kind]} ({dtype})"
    if isinstance(dtype, pd.PeriodDtype):
        return f"holds periods ({dtype})"
    values = column.to_numpy()
    try:
        np.asarray(values, dtype=np.float64)
        return None
    except (TypeError, ValueError):
        pass
    for row, value in zip(column.index, values):
        try:
            float(value)
        except (TypeError, ValueError):
            what = "text" if isinstance(value, str) else f"{type(value).__name__} values"
            return f"holds {what} ({value!r} at row {row!r}; dtype {dtype})"
    return f"cannot be read as numbers ({dtype})"


def check_frame_columns(X, owner, columns=None):
    """The data frame ``X`` itself when its columns at the positions ``columns`` (all by default)
    read as numbers; otherwise ``WindowInputError`` naming the first column that does not, what
    it holds and what to pass instead."""
    positions = range(X.shape[1]) if columns is None else columns
    for position in positions:
        column = X.iloc[:, position]
        reason = _unreadable(column)
        if reason is not None:
            raise WindowInputError(
                f"{owner} takes a two-dimensional numeric numpy array (one row per time step, one column per "
                f"series) or a data frame of numeric columns, but column {X.columns[position]!r} (position "
                f"{position}) {reason}: drop it or convert it to numbers first.")
    return X


_DATE_TIMES = (datetime.date, datetime.time, datetime.timedelta, np.datetime64, np.timedelta64)


def date_time_column(X):
    """The position of the first column of the data frame or two-dimensional array ``X`` that holds
    date-times or time spans (by its dtype, or, in a column of objects, by its first value), or None."""
    if isinstance(X, pd.DataFrame):
        for position, dtype in enumerate(X.dtypes):
            if (pd.api.types.is_datetime64_any_dtype(dtype) or pd.api.types.is_timedelta64_dtype(dtype)
                    or (dtype == object and len(X) and isinstance(X.iloc[0, position], _DATE_TIMES))):
                return position
        return None
    if isinstance(X, np.ndarray) and X.ndim == 2 and X.shape[1] and X.dtype.kind in "mM":
        return 0
    if isinstance(X, np.ndarray) and X.ndim == 2 and X.dtype.kind == "O" and X.shape[0]:
        for position in range(X.shape[1]):
            if isinstance(X[0, position], _DATE_TIMES):
                return position
    return None
