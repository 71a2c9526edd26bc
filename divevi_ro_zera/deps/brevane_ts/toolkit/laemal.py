"""Conversions of one time series between its forms.

Forms: raw (timestamp, value) rows, a pandas data frame, a two-dimensional
numpy array (timestamp in column 0, values after it), a Spark data frame, and
the engine's bound (``BoundTimeSeries``) and unbound (``TimeSeries``) series.
The public converters ``to_raw_timeseries``, ``to_ndarray``,
``to_fennex_unbound`` and ``to_spark_df`` take any form, check the column
arguments (``timestamp_source``, ``value_source``) against it and return the
target form: the input itself when it already has that form.
"""
from datetime import datetime
from itertools import chain, islice
from typing import Any, Callable, Iterable, List, Optional, Tuple, Union
import collections

import numpy as np

from divevi_ro_zera.deps.brevane_core.toolkit import use_channel
from divevi_ro_zera.deps import brevane_ts
from divevi_ro_zera.deps.brevane_ts.data_model import AnyTimeSeriesType
from divevi_ro_zera.deps.brevane_ts.toolkit.optional_dependencies import (HAVE_NUMPY, HAVE_PANDAS, HAVE_FENNEX, pd,
                                                                          pyspark, fennex)
from divevi_ro_zera.deps.brevane_ts.toolkit.sparkconf import sparkconf_local
import divevi_ro_zera.deps.brevane_ts.toolkit.optional_dependencies

log = use_channel("TLKT")

Number = Union[int, float]
Timestamp = Union[Number, datetime]
RawTimeseries = Iterable[Tuple[Timestamp, Any]]

TIMESTAMP_SOURCE_ARG = "timestamp_source"
VALUE_SOURCE_ARG = "value_source"
TIMESTAMP_TARGET_NAME_ARG = "timestamp_target"
VALUE_TARGET_NAME_ARG = "value_target"
DEFAULT_TIMESTAMP_TARGET_NAME = "timestamp"
DEFAULT_VALUE_TARGET_PREFIX = "val"


def _have_pyspark():
    return brevane_ts.toolkit.optional_dependencies.HAVE_PYSPARK


def _check_str(name, value):
    if value is not None and type(value) is not str:
        raise TypeError(f"argument {name} must be of type str, got {type(value).__name__}")


def _wrap_single(value_source):
    return [value_source] if isinstance(value_source, (str, int)) else value_source


def _dispatch(input_arg, rows, timestamp_source, value_source, ignore_unused_col_args, kwargs):
    """Runs the first row of ``rows`` whose test holds: (test, converter, reads columns)."""
    for test, converter, reads_columns in rows:
        if test is None or test(input_arg):
            break
    if reads_columns:
        _validate_has_col_args(timestamp_source, value_source)
    elif not ignore_unused_col_args:
        _validate_no_col_args(timestamp_source, value_source)
    if converter is None:
        return input_arg
    return converter(input_arg, timestamp_source, value_source, **kwargs)


def _is_pandas(x):
    return HAVE_PANDAS and isinstance(x, pd.DataFrame)


def _is_spark(x):
    return _have_pyspark() and isinstance(x, pyspark.sql.DataFrame)


def _is_bound(x):
    return HAVE_FENNEX and isinstance(x, fennex.data_structures.BoundTimeSeries)


def _is_unbound(x):
    return HAVE_FENNEX and isinstance(x, fennex.data_structures.TimeSeries)


def to_raw_timeseries(input_arg: AnyTimeSeriesType, *, timestamp_source: Optional[Union[str, int]] = None,
                      value_source: Optional[Union[str, int]] = None,
                      ignore_unused_col_args: bool = False) -> RawTimeseries:
    """Any series form as raw (timestamp, value) rows (lazy, single pass)."""
    value_source = _wrap_single(value_source)
    rows = [
        (_is_pandas, _pandas_to_raw_timeseries, True),
        (lambda x: isinstance(x, np.ndarray), _numpy_to_raw_timeseries, True),
        (_is_spark, _spark_to_raw_timeseries, True),
        (_is_bound, _fennex_bound_to_raw_timeseries, False),
        (_is_unbound, _fennex_unbound_to_raw_timeseries, False),
        (None, None, False),
    ]
    return _dispatch(input_arg, rows, timestamp_source, value_source, ignore_unused_col_args, {})


def to_ndarray(input_arg: AnyTimeSeriesType, *, timestamp_source: Optional[str] = None,
               value_source: Optional[str] = None, ignore_unused_col_args: bool = False,
               **kwargs) -> "np.ndarray":
    """Any series form as a two-dimensional array, timestamp in column 0."""
    value_source = _wrap_single(value_source)
    rows = [
        (_is_pandas, _pandas_to_ndarray, True),
        (_is_spark, _spark_to_ndarray, True),
        (_is_bound, _fennex_bound_to_ndarray, False),
        (_is_unbound, _fennex_unbound_to_ndarray, False),
        (lambda x: isinstance(x, np.ndarray), None, False),
        (None, _raw_timeseries_to_ndarray, False),
    ]
    return _dispatch(input_arg, rows, timestamp_source, value_source, ignore_unused_col_args, kwargs)


def to_fennex_unbound(input_arg: AnyTimeSeriesType, *, timestamp_source: Optional[str] = None,
                      value_source: Optional[str] = None, ignore_unused_col_args: bool = False,
                      **kwargs) -> "fennex.data_structures.TimeSeries":
    """Any series form as an unbound engine series."""
    value_source = _wrap_single(value_source)
    from divevi_ro_zera.deps.fennex.data_structures.time_series.TimeSeries import TimeSeries
    rows = [
        (_is_pandas, _pandas_to_fennex_unbound, True),
        (_is_spark, _spark_to_fennex_unbound, True),
        (_is_bound, _fennex_bound_to_fennex_unbound, False),
        (lambda x: HAVE_NUMPY and isinstance(x, np.ndarray), _ndarray_to_fennex_unbound, False),
        (lambda x: isinstance(x, TimeSeries), None, False),
        (None, _raw_timeseries_to_fennex_unbound, False),
    ]
    return _dispatch(input_arg, rows, timestamp_source, value_source, ignore_unused_col_args, kwargs)


def to_spark_df(input_arg: AnyTimeSeriesType, *, timestamp_source: Optional[str] = None,
                value_source: Optional[Iterable[str]] = None, timestamp_target: Optional[str] = None,
                value_target: Optional[Iterable[str]] = None, ignore_unused_col_args: bool = False,
                **kwargs) -> "pyspark.sql.DataFrame":
    """Any series form as a Spark data frame of the process's Spark session."""
    if not _have_pyspark():
        raise RuntimeError("Cannot run without 'pyspark' installed")
    value_source = _wrap_single(value_source)
    cols_required = input_is_dataframe = False
    if HAVE_PANDAS and isinstance(input_arg, pd.DataFrame):
        converter, input_is_dataframe, cols_required = _pandas_to_spark, True, True
    elif isinstance(input_arg, np.ndarray):
        converter, cols_required = _ndarray_to_spark, True
    elif _is_bound(input_arg):
        converter = _fennex_bound_to_spark
    elif _is_unbound(input_arg):
        converter = _fennex_unbound_to_spark
    elif isinstance(input_arg, pyspark.sql.DataFrame):
        return input_arg
    else:
        converter = _raw_timeseries_to_spark
    if cols_required:
        _validate_has_col_args(timestamp_source, value_source)
    elif not ignore_unused_col_args:
        _validate_no_col_args(timestamp_source, value_source)
    converter_kwargs = kwargs
    if not input_is_dataframe:
        converter_kwargs[VALUE_TARGET_NAME_ARG] = value_target
        converter_kwargs[TIMESTAMP_TARGET_NAME_ARG] = (DEFAULT_TIMESTAMP_TARGET_NAME if timestamp_target is None
                                                       else timestamp_target)
    elif timestamp_target is not None or value_target is not None:
        raise ValueError("Changing column names is not supportred when the source is a data frame type")
    return converter(input_arg, timestamp_source, value_source, **converter_kwargs)


def get_val_col_names_for_df(num_vals: int) -> List[str]:
    """Generated value column names: val0, val1, ..."""
    return [DEFAULT_VALUE_TARGET_PREFIX + str(i) for i in range(num_vals)]


def _pandas_to_raw_timeseries(data_frame: "pd.DataFrame", timestamp_source: Optional[str],
                              value_source: Iterable[str]) -> RawTimeseries:
    """Converter for pd.DataFrame -> RawTimeseries"""
    _check_str("timestamp_source", timestamp_source)
    _validate_pandas_cols(data_frame, timestamp_source, value_source)
    if len(value_source) == 1:
        return zip(data_frame[timestamp_source], data_frame[value_source[0]])

    def values():
        columns = [data_frame[label] for label in value_source]
        yield from zip(*columns)

    return zip(data_frame[timestamp_source], values())


def _numpy_to_raw_timeseries(array: np.ndarray, ts_col_idx: int, val_col_idxs: Iterable[int]) -> RawTimeseries:
    """Converter for np.ndarray"""
    dims = len(array.shape)
    if dims != 2:
        raise ValueError(f"Cannot convert non-2D ndarray with dimension {dims} to timeseries")
    num_cols = array.shape[1]
    invalid_cols = [c for c in chain([ts_col_idx], val_col_idxs) if not isinstance(c, int) or c >= num_cols]
    if invalid_cols:
        raise IndexError("Invalid column values: " + ", ".join(str(c) for c in invalid_cols))
    if len(val_col_idxs) == 1:
        return zip(array[:, ts_col_idx], array[:, val_col_idxs[0]])

    def values():
        columns = [array[:, idx] for idx in val_col_idxs]
        yield from zip(*columns)

    return zip(array[:, ts_col_idx], values())


def _spark_to_raw_timeseries(data_frame: "pyspark.sql.DataFrame", timestamp_source: Optional[str],
                             value_source: Iterable[str]) -> RawTimeseries:
    _check_str("timestamp_source", timestamp_source)
    return _pandas_to_raw_timeseries(data_frame.toPandas(), timestamp_source, value_source)


def _fennex_bound_to_raw_timeseries(timeseries: "fennex.data_structures.BoundTimeSeries", *_) -> RawTimeseries:
    """Converter for fennex.data_structures.BoundTimeSeries"""
    time_ticks, values = timeseries.to_numpy()

    def rows():
        for i in range(len(time_ticks)):
            value = values[i]
            yield time_ticks[i], tuple(value) if isinstance(value, np.ndarray) else value

    return rows()


def _fennex_unbound_to_raw_timeseries(timeseries: "fennex.data_structures.TimeSeries", *_) -> RawTimeseries:
    """Converter for fennex.data_structures.TimeSeries"""
    return _fennex_bound_to_raw_timeseries(timeseries[:])


def _raw_timeseries_to_ndarray(timeseries: RawTimeseries, *_, **kwargs) -> np.ndarray:
    """RawTimeseries -> np.ndarray"""
    if not kwargs:
        rows = timeseries if isinstance(timeseries, (list, tuple)) else list(timeseries)
        fast = _native_rows_to_array(rows)
        if fast is not None:
            return fast
        timeseries = rows
    table = []
    for ts, val in timeseries:
        table.append([ts, *val] if isinstance(val, tuple) else [ts, val])
    return np.array(table, **kwargs)


def _native_rows_to_array(rows):
    """The array of plain int/float rows in one native pass, or None where the general path is needed."""
    try:
        from divevi_ro_zera._native import convert
    except ImportError:  # pragma: no cover - every build has the native core
        return None
    return convert.raw_rows_to_array(rows)


def _raw_timeseries_to_fennex_unbound(timeseries: RawTimeseries, *_, **kwargs) -> "fennex.data_structures.TimeSeries":
    return _ndarray_to_fennex_unbound(_raw_timeseries_to_ndarray(timeseries))


def _pandas_to_ndarray(data_frame: "pd.DataFrame", timestamp_source: Optional[str], value_source: Iterable[str],
                       **kwargs) -> np.ndarray:
    _check_str("timestamp_source", timestamp_source)
    _validate_pandas_cols(data_frame, timestamp_source, value_source)
    all_cols = [timestamp_source] + value_source
    return data_frame[all_cols].to_numpy(**kwargs)


def _spark_to_ndarray(data_frame: "pyspark.sql.DataFrame", timestamp_source: Optional[str],
                      value_source: Iterable[str], **kwargs) -> np.ndarray:
    _check_str("timestamp_source", timestamp_source)
    return _pandas_to_ndarray(data_frame.toPandas(), timestamp_source, value_source, **kwargs)


def _fennex_bound_to_ndarray(timeseries: "fennex.data_structures.BoundTimeSeries", *_, **kwargs) -> np.ndarray:
    time_ticks, values = timeseries.to_numpy()
    return np.column_stack([time_ticks, values])


def _fennex_unbound_to_ndarray(timeseries: "fennex.data_structures.TimeSeries", *_, **kwargs) -> np.ndarray:
    return _fennex_bound_to_ndarray(timeseries[:], **kwargs)


def _pandas_to_fennex_unbound(data_frame: "pd.DataFrame", timestamp_source: Optional[str],
                              value_source: Iterable[str], **kwargs) -> "fennex.data_structures.TimeSeries":
    _check_str("timestamp_source", timestamp_source)
    if sum(1 for _ in value_source) == 1:
        value_source = value_source[0]
    return fennex.time_series(data_frame, ts_column=timestamp_source, value_column=value_source)


def _spark_to_fennex_unbound(data_frame: "pyspark.sql.DataFrame", timestamp_source: Optional[str],
                             value_source: Iterable[str], **kwargs) -> "fennex.data_structures.TimeSeries":
    _check_str("timestamp_source", timestamp_source)
    if sum(1 for _ in value_source) == 1:
        value_source = value_source[0]
    return fennex.time_series(data_frame.toPandas(), ts_column=timestamp_source, value_column=value_source)


def _ndarray_to_fennex_unbound(nd_array: np.ndarray, *_, **kwargs) -> "fennex.data_structures.TimeSeries":
    nd_array_transpose = nd_array.transpose()
    if len(nd_array_transpose) > 2:
        values = np.column_stack(list(nd_array_transpose[1:]))
    else:
        values = nd_array_transpose[1]
    return fennex.observations(nd_array_transpose[0], values).to_time_series()


def _fennex_bound_to_fennex_unbound(bts: "fennex.data_structures.BoundTimeSeries", *_,
                                    **kwargs) -> "fennex.data_structures.TimeSeries":
    return bts.to_time_series()


def _pandas_to_spark(data_frame: "pd.DataFrame", timestamp_source: Optional[str], value_source: Iterable[str],
                     **kwargs) -> "pyspark.sql.DataFrame":
    _check_str("timestamp_source", timestamp_source)
    _validate_pandas_cols(data_frame, timestamp_source, value_source)
    all_cols = [timestamp_source] + value_source
    session = _spark_session()
    df = session.createDataFrame(data_frame[all_cols], **kwargs)
    setattr(df, TIMESTAMP_TARGET_NAME_ARG, timestamp_source)
    setattr(df, VALUE_TARGET_NAME_ARG, value_source)
    return df


def _ndarray_to_spark(array: np.ndarray, ts_col_idx: int, val_col_idxs: Iterable[int], timestamp_target: str,
                      value_target: Optional[Iterable[str]], **kwargs) -> "pyspark.sql.DataFrame":
    _check_str("timestamp_target", timestamp_target)
    raw = _numpy_to_raw_timeseries(array, ts_col_idx, val_col_idxs)
    return _raw_timeseries_to_spark(raw, timestamp_target=timestamp_target, value_target=value_target, **kwargs)


def _raw_timeseries_to_spark(timeseries: RawTimeseries, *_, timestamp_target: str,
                             value_target: Optional[Iterable[str]], **kwargs) -> "pyspark.sql.DataFrame":
    _check_str("timestamp_target", timestamp_target)
    session = _spark_session()
    if value_target is None:
        try:
            first_ts, first_val = list(islice(timeseries, 1))[0]
        except IndexError:
            raise ValueError("Provided time series should contain at least one time point.")
        num_vals = len(first_val) if isinstance(first_val, tuple) else 1
        value_target = get_val_col_names_for_df(num_vals)
        if isinstance(timeseries, collections.abc.Iterator):
            timeseries = chain([(first_ts, first_val)], timeseries)
    names = (timestamp_target, *value_target)
    row_helper = _make_row_helper(names)
    rows = (row_helper(ts, val) for ts, val in timeseries)
    df = session.createDataFrame(rows, **kwargs)
    setattr(df, TIMESTAMP_TARGET_NAME_ARG, timestamp_target)
    setattr(df, VALUE_TARGET_NAME_ARG, value_target)
    return df


def _make_row_helper(names: Iterable[str]) -> Callable:
    from pyspark.sql import Row
    row_template = Row(*names)

    def row_helper(ts, val):
        if isinstance(val, tuple):
            return row_template(_spark_type_conversion(ts), *(_spark_type_conversion(v) for v in val))
        return row_template(_spark_type_conversion(ts), _spark_type_conversion(val))

    return row_helper


def _fennex_bound_to_spark(timeseries: "fennex.data_structures.BoundTimeSeries", *_, timestamp_target: str,
                           value_target: Optional[Iterable[str]], **kwargs) -> "pyspark.sql.DataFrame":
    _check_str("timestamp_target", timestamp_target)
    raw = _fennex_bound_to_raw_timeseries(timeseries)
    return _raw_timeseries_to_spark(raw, timestamp_target=timestamp_target, value_target=value_target, **kwargs)


def _fennex_unbound_to_spark(timeseries: "fennex.data_structures.TimeSeries", *_, timestamp_target: str,
                             value_target: Optional[Iterable[str]], **kwargs) -> "pyspark.sql.DataFrame":
    _check_str("timestamp_target", timestamp_target)
    raw = _fennex_unbound_to_raw_timeseries(timeseries)
    return _raw_timeseries_to_spark(raw, timestamp_target=timestamp_target, value_target=value_target, **kwargs)


def _spark_type_conversion(x: Any) -> Any:
    return x.tolist() if hasattr(x, "tolist") else x


def _validate_has_col_args(timestamp_source: Optional[Union[str, int]],
                           value_source: Optional[Iterable[Union[str, int]]]) -> None:
    if timestamp_source is not None and value_source is not None:
        return None
    missing_cols = [name for name, value in (("timestamp_source", timestamp_source), ("value_source", value_source))
                    if value is None]
    raise ValueError(f"Missing required conversion columns: {missing_cols}")


def _validate_no_col_args(timestamp_source: Optional[Union[str, int]],
                          value_source: Optional[Iterable[Union[str, int]]]) -> None:
    flags = [(name, value is not None) for value, name in ((timestamp_source, TIMESTAMP_SOURCE_ARG),
                                                           (value_source, VALUE_SOURCE_ARG))]
    provided_cols = [name for name, given in flags if given]
    if not provided_cols:
        return None
    raise ValueError(f"Received conversion arguments {provided_cols} but no conversion needed")


def _validate_pandas_cols(data_frame: "pd.DataFrame", timestamp_source: Optional[str],
                          val_col_names: Iterable[str]) -> None:
    _check_str("timestamp_source", timestamp_source)
    candidates = [timestamp_source] + list(val_col_names)
    unknown_cols = [c for c in candidates if c not in data_frame.columns]
    if unknown_cols:
        raise KeyError(f"Unknown data frame column(s): {unknown_cols}")
    return None


def _spark_session():
    return pyspark.sql.SparkSession.builder.config(conf=sparkconf_local()).getOrCreate()
