"""The input check of the window transformers and of the forecasters that read tables.

The window transformers, the self-forecasting models and the windowed regressor read a
table of time-ordered rows, one column per series, as a numpy array. ``check_window_input``
lets through what a reader takes and refuses the rest (a single series given flat, as a
one-dimensional array or a pandas Series, above all) before the array code fails on it with
an error that names neither the reader nor the fix; ``described_input`` gives the words of
such a refusal for callers whose message is their own.

A data frame or Series of pandas' nullable dtypes (``Int64`` holding ``<NA>``, ``Float64``,
``UInt8``, ``boolean``, ...) is read as the float frame it equals, ``<NA>`` as NaN
(``float_frame``), wherever these checks let a frame through, and a frame whose time index is not
increasing is read in the order its rows stand, with a warning that names ``sort_index()``. The gaps of a series (missing or
infinite values) are described, row by row, by ``non_finite``, and ``refuse_gaps`` and
``gaps_note`` say where they are and which imputer of the package fills them.
"""
import datetime
import os
import sys
import threading
import warnings

import numpy as np
import pandas as pd
from sklearn.utils.validation import check_array

__all__ = ["WindowInputError", "ShapelessInputError", "check_window_input", "check_table", "check_frame_columns",
           "date_time_column", "described_input", "float_frame", "non_finite", "gaps_in", "fill_advice", "refuse_gaps",
           "gaps_note", "FILL", "checked_array", "warn_unsorted_time_index", "warn_user"]


def _nullable(dtype):
    """Whether ``dtype`` is one of pandas' own dtypes of numbers or truth values (the nullable ``Int64``,
    ``Float64``, ``boolean`` ..., and the sparse and Arrow-backed ones), which numpy cannot read as floats
    while they hold ``<NA>``."""
    return isinstance(dtype, pd.api.extensions.ExtensionDtype) and getattr(dtype, "kind", "O") in "biuf"


def _floats(column):
    return pd.Series(column.to_numpy(dtype=np.float64, na_value=np.nan), index=column.index, name=column.name)


def float_frame(X):
    """``X`` itself, unless it is a pandas data frame or Series holding columns of pandas' nullable dtypes of
    numbers or truth values: then the float frame (or Series) it equals, ``<NA>`` as NaN, with the same index,
    column names and other columns. A frame or Series whose time index is not increasing is warned about
    (``warn_unsorted_time_index``): the rows are read in the order they stand."""
    warn_unsorted_time_index(X)
    if isinstance(X, pd.Series):
        return _floats(X) if _nullable(X.dtype) else X
    if not isinstance(X, pd.DataFrame) or not any(_nullable(dtype) for dtype in X.dtypes):
        return X
    columns = {position: (_floats(X.iloc[:, position]) if _nullable(dtype) else X.iloc[:, position])
               for position, dtype in enumerate(X.dtypes)}
    frame = pd.DataFrame(columns, index=X.index)
    frame.columns = X.columns
    return frame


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
        if any(_nullable(dtype) for dtype in X.dtypes):  # to_numpy(dtype=float) refuses their <NA>
            return "a pandas DataFrame", "pass frame.astype(float).to_numpy()"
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
        return check_frame_columns(X, owner) if numeric else float_frame(X)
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
    """``X`` itself (a frame as ``float_frame`` reads it) unless it is what a reader of rows and columns by position would only fail on
    inside numpy or pandas: a single series given flat (a one-dimensional array or a pandas
    Series), a numpy array of more dimensions, a data frame (unless ``frames``), or a list or tuple
    (unless ``lists``: then one of rows). Those raise the refusal of ``check_window_input``;
    anything else (a sparse matrix, say) is left to the reader."""
    if (isinstance(X, pd.Series) or (isinstance(X, pd.DataFrame) and not frames)
            or (isinstance(X, np.ndarray) and X.ndim != 2)
            or (isinstance(X, (list, tuple)) and not (lists and _rows_of_list(X)))):
        check_window_input(X, owner, frames=frames, numeric=numeric, also="a list of rows" if lists else None,
                           why=why)
    return float_frame(X)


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
    """The data frame ``X`` (as ``float_frame`` reads it) when its columns at the positions ``columns`` (all by
    default) read as numbers; otherwise ``WindowInputError`` naming the first column that does not, what it
    holds and what to pass instead."""
    X = float_frame(X)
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


# The imputer of the package that a refusal of gaps names: it fills every column of a table (or a frame) by
# linear interpolation, the gaps at either end with the nearest known value.
FILL = ("LinearImputer().fit_transform(X) (from divevi_ro_zera.drelm.imputers.interpolators), which interpolates "
        "each column")


def fill_advice(found):
    """The way to fill the gaps that ``found`` (a ``non_finite`` description) describes."""
    infinite = "replace the infinite values with NaN (X[np.isinf(X)] = np.nan), then " if "infinite" in found else ""
    return f"{infinite}fill the gaps first, for instance with {FILL}"


def _rows(positions):
    """"row 5", "rows 20 and 21", "rows 100 to 102, 200 and 6 more": the positions, runs of three or more as
    ranges, at most four runs named."""
    runs, start = [], None
    for i, position in enumerate(positions):
        if start is None:
            start = previous = position
        elif position != previous + 1:
            runs.append((start, previous))
            start = previous = position
        else:
            previous = position
        if i == len(positions) - 1:
            runs.append((start, previous))
    names = []
    for first, last in runs[:4]:
        names += [f"{first} to {last}"] if last - first >= 2 else [str(row) for row in range(first, last + 1)]
    rest = len(positions) - sum(last - first + 1 for first, last in runs[:4])
    if rest:
        names.append(f"{rest} more")
    text = names[0] if len(names) == 1 else ", ".join(names[:-1]) + " and " + names[-1]
    return ("row " if len(positions) == 1 else "rows ") + text


def non_finite(values, what="the series"):
    """"column 0 holds 2 missing (NaN) values (rows 20 and 21)": where the one-dimensional ``values``
    (of ``what``) are missing or infinite, by position; an empty text where every value is a finite number
    (or where ``values`` do not read as numbers)."""
    try:
        numbers = np.asarray(float_frame(values), dtype=np.float64).reshape(-1)
    except (TypeError, ValueError):
        return ""
    parts = []
    for name, found in (("missing (NaN)", np.isnan(numbers)), ("infinite", np.isinf(numbers))):
        rows = np.flatnonzero(found).tolist()
        if rows:
            parts.append(f"{len(rows)} {name} value{'s' if len(rows) > 1 else ''} ({_rows(rows)})")
    return f"{what} holds {' and '.join(parts)}" if parts else ""


def gaps_in(X, columns=None, what="column {}"):
    """The description (``non_finite``) of the first column of the table ``X`` (of those at ``columns``, all by
    default) that holds missing or infinite values, ``what`` naming it from its position; empty where none does.
    Each column is read on its own, so a column of text beside them does not hide them."""
    X = float_frame(X)
    if isinstance(X, pd.DataFrame):
        X = X.to_numpy()
    try:
        table = np.asarray(X)
    except ValueError:  # ragged rows
        return ""
    if table.ndim < 2:
        return non_finite(table, what.format(0))
    for position in (range(table.shape[1]) if columns is None else columns):
        found = non_finite(table[:, position], what.format(position))
        if found:
            return found
    return ""


def refuse_gaps(X, owner, columns=None, what="column {}", error=ValueError, step="fit"):
    """Raises ``error`` where a column of the table ``X`` (of those at ``columns``, all by default) holds missing
    or infinite values, naming the first such column, where they are and the imputer that fills them;
    ``what`` names a column from its position."""
    found = gaps_in(X, columns, what)
    if found:
        raise error(f"{owner} cannot {step} a series with gaps: {found}; it takes finite numbers only: "
                    f"{fill_advice(found)}.")


def gaps_note(error, X, columns=None, what="column {}"):
    """``error`` with a note (shown with its traceback) naming where the table ``X`` holds gaps and the imputer
    that fills them, for a refusal whose text is fixed; ``error`` unchanged where ``X`` has none."""
    found = gaps_in(X, columns, what)
    if found:
        error.add_note(f"{found}: {fill_advice(found)}.")
    return error


_PACKAGE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def checked_array(X, **options):
    """scikit-learn's ``check_array(X, **options)`` of ``X`` as ``float_frame`` reads it; where it refuses missing
    or infinite values, a note on its ``ValueError`` names where they are and the imputer that fills them."""
    X = float_frame(X)
    try:
        return check_array(X, **options)
    except ValueError as error:
        if "NaN" in str(error) or "infinity" in str(error):
            gaps_note(error, X)
        raise


def warn_unsorted_time_index(X):
    """Warns (a ``UserWarning``) where ``X`` is a data frame or Series whose ``DatetimeIndex`` (or
    ``PeriodIndex``) is not increasing: its rows are read in the order they stand, by position, so the series
    is read out of time order. The warning names the first row out of order and ``sort_index()``, and is shown
    at the caller's line that led to it (the first outside the library), once per line of the caller's code and
    process, however many steps of one call (or calls of a loop) read the frame."""
    index = getattr(X, "index", None)
    if (not isinstance(X, (pd.DataFrame, pd.Series)) or not isinstance(index, (pd.DatetimeIndex, pd.PeriodIndex))
            or index.is_monotonic_increasing):
        return
    stamps = index.asi8
    behind = int(np.flatnonzero(stamps[1:] < stamps[:-1])[0]) + 1
    message = (f"The time index of the data frame is not increasing (row {behind}, {index[behind]}, comes after "
               f"{index[behind - 1]}), and its rows are read in the order they stand: the series is read out of "
               f"time order. Sort it first with frame.sort_index().")
    level, frame = _caller()
    place = (frame.f_code.co_filename, frame.f_lineno) if frame is not None else None
    with _WARNED_LOCK:
        if (place, message) in _WARNED:
            return
        _WARNED.add((place, message))
    warnings.warn(message, UserWarning, stacklevel=level)


# (caller's file and line, text) of the warnings of frames out of time order given in this process: the library's
# own reads of one frame, and the warnings filters that libraries reset inside a call, would repeat them.
_WARNED = set()
_WARNED_LOCK = threading.Lock()


def _caller():
    """(the stack level of the first frame outside the library, as ``warnings.warn`` counts it from the
    function that calls this one's caller, and that frame)."""
    level, frame = 2, sys._getframe(2)
    while frame is not None and os.path.abspath(frame.f_code.co_filename).startswith(_PACKAGE + os.sep):
        level, frame = level + 1, frame.f_back
    return level, frame


def warn_user(message):
    """Gives ``message`` as a ``UserWarning`` shown at the caller's line that led to it (the first outside the
    library)."""
    warnings.warn(message, UserWarning, stacklevel=_caller()[0])
