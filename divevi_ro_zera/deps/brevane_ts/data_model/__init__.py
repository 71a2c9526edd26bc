"""The time-series data model: one keyed collection of series over a data frame.

``MultiTimeSeries(data, key_column=, timestamp_column=, value_columns=)``
accepts a pandas data frame, a Spark data frame, a two-dimensional numpy array
(columns named by their positions, "0", "1", ...), an engine series
(``TimeSeries``, ``BoundTimeSeries`` or ``MultiTimeSeries``), raw
(timestamp, value) rows, or another ``MultiTimeSeries``. It keeps the data as a
pandas frame of key columns, a timestamp column and value columns, and gives
it back as a pandas frame (``as_pandas``), a Spark frame (``as_spark``) or an
engine series (``as_fennex``). ``timeseries`` lists one series per key.
Any other input (None, a number, a text, rows that are no pairs) raises
``SeriesFormError``, a ``TypeError`` and ``ValueError`` naming these forms.
"""
from typing import Any, Iterable, List, Optional, Union
import reprlib

import numpy as np
import pandas as pd

from divevi_ro_zera.deps.brevane_ts.toolkit import optional_dependencies as _deps

AnyTimeSeriesType = Union[pd.DataFrame, np.ndarray, Iterable, Any]

# Names of the columns that the frame form carries for data without key or timestamp labels.
RESERVED_KEY_COLUMN = "BREVANE_TS_RESERVED"
DEFAULT_TIMESTAMP_COLUMN = "timestamp"

__all__ = ["AnyTimeSeriesType", "TimeSeries", "MultiTimeSeries", "RESERVED_KEY_COLUMN", "SERIES_FORMS",
           "SeriesFormError"]

#: The forms a series is read from, as the refusal of any other input names them.
SERIES_FORMS = ("a pandas DataFrame, a Spark DataFrame, a two-dimensional numpy array (timestamps in column 0, "
                "values after them; one column alone is values of numbered rows), an engine series (TimeSeries, BoundTimeSeries or MultiTimeSeries), a "
                "MultiTimeSeries of this data model, or a sequence of (timestamp, value) rows")


class SeriesFormError(TypeError, ValueError):
    """Input that no form of a series reads (None, a number, a text, rows that are no pairs, ...).
    Both a type and a value error, as the readers of rows raised either."""


def _labels(value):
    if value is None:
        return []
    if isinstance(value, (str, int, np.integer)):
        return [value]
    return list(value)


def _rows_as_array(data):
    """The array of an input read as (timestamp, value) rows; one that is no such sequence is refused
    naming the forms a series is read from."""
    from divevi_ro_zera.deps.brevane_ts.toolkit.laemal import to_ndarray
    refusal = f"cannot read a time series from {_shown(data)}"
    if data is None or isinstance(data, (str, bytes, dict)) or not _iterable(data):
        raise SeriesFormError(f"{refusal}: give {SERIES_FORMS}")
    try:
        array = to_ndarray(data)
    except (TypeError, ValueError) as error:  # a row that is no (timestamp, value) pair
        raise SeriesFormError(f"{refusal} ({error}): give {SERIES_FORMS}") from error
    if array.ndim != 2:  # no rows at all
        raise SeriesFormError(f"{refusal}: give {SERIES_FORMS}")
    return array


def _iterable(value):
    try:
        iter(value)
    except TypeError:
        return False
    return True


def _shown(value):
    """``value`` for a message: its type and a short form of it."""
    return "None" if value is None else f"{type(value).__name__} {reprlib.repr(value)}"


class TimeSeries:
    """One series of a ``MultiTimeSeries``: its key, its timestamp label and its value labels."""

    def __init__(self, frame, key, timestamp_label, value_labels):
        self._frame = frame
        self.key = key
        self.timestamp_label = timestamp_label
        self.value_labels = list(value_labels)

    def __len__(self):
        return len(self._frame)

    def __repr__(self):
        return f"TimeSeries(key={self.key!r}, timestamp_label={self.timestamp_label!r}, " \
               f"value_labels={self.value_labels!r}, length={len(self)})"

    def as_pandas(self, include_timestamps=True):
        columns = ([self.timestamp_label] if include_timestamps and self.timestamp_label is not None else []) \
            + self.value_labels
        return self._frame[columns].reset_index(drop=True)


class MultiTimeSeries:
    """A keyed collection of series, held as one pandas frame."""

    def __init__(self, data, key_column=None, timestamp_column=None, value_columns=None):
        frame, key_column, timestamp_column, value_columns = self._as_frame(
            data, key_column, timestamp_column, value_columns)
        keys = [str(k) if not isinstance(k, str) else k for k in _labels(key_column)]
        timestamp = timestamp_column if timestamp_column is None or isinstance(timestamp_column, str) \
            else str(timestamp_column)
        named = keys + ([timestamp] if timestamp is not None else [])
        frame = frame.rename(columns={c: str(c) for c in frame.columns if not isinstance(c, str)})
        values = [str(v) if not isinstance(v, str) else v for v in _labels(value_columns)] \
            if value_columns is not None else [c for c in frame.columns if c not in named]
        missing = [c for c in named + values if c not in frame.columns]
        if missing:
            raise KeyError(f"Unknown data frame column(s): {missing}")
        self._df = frame[named + values].reset_index(drop=True)
        self.id_labels = keys
        self.timestamp_label = timestamp
        self.value_labels = values

    @staticmethod
    def _as_frame(data, key_column, timestamp_column, value_columns):
        """(pandas frame, key, timestamp and value designations) for any accepted input."""
        fennex = _deps.fennex if _deps.HAVE_FENNEX else None
        if isinstance(data, MultiTimeSeries):
            return data._df.copy(), data.id_labels, data.timestamp_label, data.value_labels
        if isinstance(data, pd.DataFrame):
            return data, key_column, timestamp_column, value_columns
        if _deps.HAVE_PYSPARK and isinstance(data, _deps.pyspark.sql.DataFrame):
            return data.toPandas(), key_column, timestamp_column, value_columns
        if fennex is not None:
            from divevi_ro_zera.deps.fennex.data_structures import BoundTimeSeries
            from divevi_ro_zera.deps.fennex.data_structures.glateix.MultiTimeSeries import (
                MultiTimeSeries as EngineMultiTimeSeries, TimeSeries as EngineTimeSeries)
            if isinstance(data, BoundTimeSeries):
                data = data.to_time_series()
            if isinstance(data, EngineMultiTimeSeries):
                return data.to_df(), "key", DEFAULT_TIMESTAMP_COLUMN, None
            if isinstance(data, EngineTimeSeries):
                return data.to_df(), None, DEFAULT_TIMESTAMP_COLUMN, None
        if not isinstance(data, np.ndarray):
            data = _rows_as_array(data)
        if key_column is None and timestamp_column is None and value_columns is None and \
                not (data.ndim == 2 and data.shape[1] == 1):
            # the library's array form: timestamps in column 0, values after them (one column alone is values,
            # of numbered rows, as a frame of one column is)
            timestamp_column = 0
        if data.ndim != 2:
            raise SeriesFormError(f"Cannot build a multi-series from a {data.ndim}-dimensional array: give "
                                  f"{SERIES_FORMS}")
        frame = pd.DataFrame(data, columns=[str(i) for i in range(data.shape[1])])
        return frame, key_column, timestamp_column, value_columns

    @property
    def timeseries(self) -> List[TimeSeries]:
        """One series per key (one series in all when there are no key labels)."""
        if not self.id_labels:
            return [TimeSeries(self._df, None, self.timestamp_label, self.value_labels)]
        groups = self._df.groupby(self.id_labels, sort=False)
        return [TimeSeries(group, key if isinstance(key, tuple) else (key,), self.timestamp_label, self.value_labels)
                for key, group in groups]

    def __len__(self):
        return len(self.timeseries)

    def __repr__(self):
        return f"MultiTimeSeries(id_labels={self.id_labels!r}, timestamp_label={self.timestamp_label!r}, " \
               f"value_labels={self.value_labels!r}, rows={len(self._df)})"

    def as_pandas(self, is_multi: Optional[bool] = None, include_timestamps: Optional[bool] = None):
        """The data as a new pandas frame: key columns, timestamp column, value columns.

        ``is_multi`` true always gives key columns ("BREVANE_TS_RESERVED", all
        zero, for data without key labels); none gives them when there are key
        labels; false leaves them out. ``include_timestamps`` true always gives
        a timestamp column ("timestamp", numbered rows, for data without one);
        none gives it when there is one; false leaves it out.
        """
        frame = self._df.copy()
        columns = []
        if is_multi or (is_multi is None and self.id_labels):
            if self.id_labels:
                columns += self.id_labels
            else:
                frame.insert(0, RESERVED_KEY_COLUMN, 0)
                columns.append(RESERVED_KEY_COLUMN)
        if include_timestamps or (include_timestamps is None and self.timestamp_label is not None):
            if self.timestamp_label is not None:
                columns.append(self.timestamp_label)
            else:
                frame[DEFAULT_TIMESTAMP_COLUMN] = np.arange(len(frame))
                columns.append(DEFAULT_TIMESTAMP_COLUMN)
        return frame[columns + self.value_labels]

    def as_spark(self, is_multi: Optional[bool] = None, include_timestamps: Optional[bool] = None):
        """The frame of ``as_pandas`` as a Spark frame of the process's Spark session."""
        if not _deps.HAVE_PYSPARK:
            raise RuntimeError("Cannot run without 'pyspark' installed")
        from pyspark.sql import SparkSession

        from divevi_ro_zera.deps.brevane_ts.toolkit.sparkconf import sparkconf_local
        session = SparkSession.builder.config(conf=sparkconf_local()).getOrCreate()
        return session.createDataFrame(self.as_pandas(is_multi=is_multi, include_timestamps=include_timestamps))

    def as_fennex(self, is_multi=False):
        """An engine ``TimeSeries`` (data without keys, ``is_multi`` false) or ``MultiTimeSeries``."""
        from divevi_ro_zera.deps import fennex
        frame = self.as_pandas(is_multi=is_multi or None, include_timestamps=True)
        timestamp = self.timestamp_label if self.timestamp_label is not None else DEFAULT_TIMESTAMP_COLUMN
        values = self.value_labels[0] if len(self.value_labels) == 1 else list(self.value_labels)
        if not is_multi and not self.id_labels:
            return fennex.time_series(frame, ts_column=timestamp, value_column=values)
        keys = self.id_labels if self.id_labels else [RESERVED_KEY_COLUMN]
        if len(keys) > 1:
            frame = frame.assign(**{RESERVED_KEY_COLUMN: list(zip(*(frame[k] for k in keys)))})
            keys = [RESERVED_KEY_COLUMN]
        return fennex.glateix(frame, key_column=keys[0], ts_column=timestamp, value_column=values)
