"""Converter factories of the time-series data model.

Each factory turns a series in any accepted form into one working form (a
data-model ``MultiTimeSeries``, an engine series or an engine multi-series)
and returns it with an inverse conversion: a function of an operation's result
(and whether the operation changed the series' shape) that gives the result
back in the form of the factory's input. ``TimeSeriesType`` names the series
shapes that an operation accepts.
"""
from enum import Enum
from typing import Callable, Iterable, Optional, Tuple, Union

import numpy as np
import pandas as pd

import divevi_ro_zera.deps.brevane_ts.data_model as dm
from divevi_ro_zera.deps.brevane_ts.data_model import AnyTimeSeriesType
from divevi_ro_zera.deps.brevane_ts.toolkit.optional_dependencies import HAVE_PYSPARK, pyspark, fennex

KEY_SOURCE_ARG = "key_source"
TIMESTAMP_SOURCE_ARG = "timestamp_source"
VALUE_SOURCE_ARG = "value_source"
TIMESTAMP_TARGET_NAME_ARG = "timestamp_target"
VALUE_TARGET_NAME_ARG = "value_target"


class TimeSeriesType(Enum):
    """The series shapes that an operation accepts."""

    SINGLE = 1
    MULTI = 2
    BOTH = 3


def _engine_classes():
    module = fennex.data_structures.glateix.MultiTimeSeries
    return module.TimeSeries, module.MultiTimeSeries


def _is_spark(x):
    return HAVE_PYSPARK and isinstance(x, pyspark.sql.DataFrame)


def _to_dm_converter(input_arg: AnyTimeSeriesType, key_source: Union[str, Iterable[str]] = KEY_SOURCE_ARG,
                     timestamp_source: Optional[str] = TIMESTAMP_SOURCE_ARG,
                     value_source: Optional[Iterable[str]] = VALUE_SOURCE_ARG) -> Tuple["dm.MultiTimeSeries", Callable]:
    """(data-model series of ``input_arg``, inverse conversion to a data-model series)."""
    if isinstance(input_arg, dm.MultiTimeSeries):
        data_model = input_arg
    else:
        data_model = dm.MultiTimeSeries(input_arg, key_column=key_source, timestamp_column=timestamp_source,
                                        value_columns=value_source)

    def _inverse_conversion(data, shape_change):
        if isinstance(input_arg, dm.MultiTimeSeries) and isinstance(data, dm.MultiTimeSeries):
            return data
        return _to_dm_converter(data, key_source, timestamp_source, value_source)[0]

    return data_model, _inverse_conversion


def _single_frame_columns(input_arg, key_source, timestamp_source, value_source):
    """(timestamp label, value label) of a pandas frame that the engine reads in place: no key
    column, one timestamp column and one value column, both among the frame's labels, which are
    distinct texts (so the data model would keep them as they are). None for any other input."""
    if not isinstance(input_arg, pd.DataFrame) or key_source is not None or not isinstance(timestamp_source, str):
        return None
    if isinstance(value_source, (list, tuple)) and len(value_source) == 1:
        value_source = value_source[0]
    if not isinstance(value_source, str) or value_source == timestamp_source:
        return None
    columns = input_arg.columns
    if timestamp_source not in columns or value_source not in columns or not columns.is_unique \
            or not all(isinstance(label, str) for label in columns):
        return None
    return timestamp_source, value_source


def _sorted_positions(stamps):
    """The rows of a frame in the order of the engine series made from it (by tick, equal ticks in
    row order), or None when that is the rows' own order."""
    ticks = np.asarray(stamps.to_numpy()).astype(np.int64, copy=False)
    if len(ticks) < 2 or (ticks[1:] >= ticks[:-1]).all():
        return None
    return np.argsort(ticks, kind="stable")


def _in_row_order(values, stamps):
    """Values (an array, or a frame's rows) of the engine's tick order, in the order of the rows
    whose timestamps are ``stamps``."""
    positions = _sorted_positions(stamps)
    if positions is None:
        return values
    if isinstance(values, pd.DataFrame):
        return values.iloc[np.argsort(positions, kind="stable")].reset_index(drop=True)
    in_rows = np.empty_like(values)
    in_rows[positions] = values
    return in_rows


def _frame_with_result(input_arg, data, columns):
    """The way back of a frame read in place (see ``_single_frame_columns``): a new frame of a copy
    of the input's timestamp column and the result's values, row by row, under a fresh row index;
    None unless the result is an engine series of one number per input row."""
    if not isinstance(data, _engine_classes()[0]):
        return None
    values = data.materialize()._values_numpy()
    if values.ndim != 1 or values.dtype.kind not in "fiub" or len(values) != len(input_arg):
        return None
    stamps = input_arg[columns[0]]
    return _result_frame(columns, stamps, _in_row_order(values, stamps))


def _result_frame(columns, stamps, values):
    """A new frame of a copy of the timestamps ``stamps`` and ``values`` (in row order) under a fresh row index."""
    timestamp, value = columns
    return pd.DataFrame({timestamp: stamps.reset_index(drop=True), value: values}, copy=False)


def elementwise_on_frame(input_arg, elementwise, key_source=None, timestamp_source=None, value_source=None):
    """The result of a transform that maps each number on its own (``elementwise``, an array of numbers to
    the array of new values) on a frame that the engine reads in place (see ``_single_frame_columns``),
    computed on the value column directly: the frame the engine's way would give, without making an
    engine series. None when the input is not such a frame or its values are not numbers."""
    if elementwise is None:
        return None
    columns = _single_frame_columns(input_arg, key_source, timestamp_source, value_source)
    if columns is None:
        return None
    values = input_arg[columns[1]].to_numpy()
    # numbers the engine keeps as numbers: floats and integers within 64-bit signed ones
    if values.ndim != 1 or not (values.dtype.kind in "fi" or (values.dtype.kind == "u" and values.itemsize < 8)):
        return None
    stamps = input_arg[columns[0]]
    # The engine's way reads the timestamps as whole ticks: the same reading, and its errors, here.
    stamps.to_numpy().astype(np.int64, copy=False)
    return _result_frame(columns, stamps, elementwise(values.astype(np.float64, copy=False)))


def _value_columns(frame, timestamp_source):
    """The value columns of the pandas frame ``frame`` where a call names none: every column but the timestamp
    column, as the data model reads them."""
    return [column for column in frame.columns if column != timestamp_source and str(column) != timestamp_source]


def _write_back(input_arg, data, value_source, session_of, timestamp_source=None):
    """A data frame holding the input with the result's values in its value columns (where the call names none,
    those the data model read: every column of a pandas frame but its timestamps)."""
    if isinstance(value_source, str):
        value_source = [value_source]
    if value_source is None and isinstance(input_arg, pd.DataFrame):
        value_source = _value_columns(input_arg, timestamp_source)
        fennex_value_source = ["value"] if len(value_source) == 1 else [str(c) for c in value_source]
    else:
        fennex_value_source = ["value"] if len(value_source) == 1 else value_source
    if _is_spark(input_arg):
        import pyspark.pandas as ps
        ps.set_option("compute.ops_on_diff_frames", True)
        try:
            df = input_arg.pandas_api()
            session = session_of()
            df[value_source] = session.createDataFrame(data.to_df()[fennex_value_source]).pandas_api()
            df = df.to_spark()
        finally:
            # The option is process-wide: it never stays on after the call, failed or not.
            ps.set_option("compute.ops_on_diff_frames", False)
        return df
    df = input_arg.as_pandas().copy(deep=True) if isinstance(input_arg, dm.MultiTimeSeries) \
        else input_arg.copy(deep=True)
    result = data.to_df()[fennex_value_source]
    if len(result) == len(df):
        # Row by row: the rows of a single series' result, in the engine's tick order, go back to
        # the rows they came from.
        if timestamp_source is not None and timestamp_source in df.columns \
                and isinstance(data, _engine_classes()[0]):
            result = _in_row_order(result, df[timestamp_source])
        result = result.set_axis(df.index)
    df[value_source] = result
    return df


def _writes_back(input_arg, shape_change):
    return not shape_change and (isinstance(input_arg, (dm.MultiTimeSeries, pd.DataFrame)) or _is_spark(input_arg))


def _zunda_session():
    from zunda.spark.util.configfactory import sparksession_local
    return sparksession_local()


def _local_session():
    from pyspark.sql import SparkSession

    from divevi_ro_zera.deps.brevane_ts.toolkit.sparkconf import sparkconf_local
    return SparkSession.builder.config(conf=sparkconf_local()).getOrCreate()


def _back_to_input_form(input_arg, data, shape_change, columns, session_of, engine_forms):
    """The inverse of the engine factories: ``data`` in the form of ``input_arg``.

    Unless the shape changed, a frame input (data model, pandas, Spark) gets the
    result's values written into a copy of itself; inputs of ``engine_forms`` come
    back as engine series, anything else as a data-model series.
    """
    key_source, timestamp_source, value_source = columns
    source = _write_back(input_arg, data, value_source, session_of, timestamp_source) \
        if _writes_back(input_arg, shape_change) else data
    data_model_out = _to_dm_converter(source, key_source, timestamp_source, value_source)[0]
    if isinstance(input_arg, pd.DataFrame):
        return data_model_out.as_pandas()
    if isinstance(input_arg, engine_forms):
        return data_model_out.as_fennex()
    if _is_spark(input_arg):
        return data_model_out.as_spark()
    return data_model_out


def _to_fennex_converter(input_arg: AnyTimeSeriesType, key_source: Union[str, Iterable[str]] = KEY_SOURCE_ARG,
                         timestamp_source: Optional[str] = TIMESTAMP_SOURCE_ARG,
                         value_source: Optional[Iterable[str]] = VALUE_SOURCE_ARG) -> Tuple[object, Callable]:
    """(engine series of ``input_arg``, inverse conversion to the input's form).

    An engine series is already in the engine's form: it is handed on as it is, without a round trip
    through the data model. A pandas frame of one timestamp and one value column is read by the
    engine in place, the columns the data model would hand it, without the data model's copies."""
    inverse = _back_from_engine(input_arg, key_source, timestamp_source, value_source)
    if isinstance(input_arg, _engine_classes()):
        return input_arg, inverse
    columns = _single_frame_columns(input_arg, key_source, timestamp_source, value_source)
    if columns is not None:
        return fennex.time_series(input_arg, ts_column=columns[0], value_column=columns[1]), inverse
    data_model = _to_dm_converter(input_arg, key_source, timestamp_source, value_source)[0]
    return data_model.as_fennex(), inverse


def _back_from_engine(input_arg, key_source, timestamp_source, value_source):
    """The inverse conversion of an engine result to the form of ``input_arg``."""

    def _inverse_conversion(data, shape_change):
        engine_forms = _engine_classes()
        if any(isinstance(input_arg, form) and isinstance(data, form) for form in engine_forms):
            return data
        columns = None if shape_change else _single_frame_columns(input_arg, key_source, timestamp_source,
                                                                   value_source)
        if columns is not None:
            frame = _frame_with_result(input_arg, data, columns)
            if frame is not None:
                return frame
        return _back_to_input_form(input_arg, data, shape_change, (key_source, timestamp_source, value_source),
                                   _zunda_session, engine_forms)

    return _inverse_conversion


def _to_fennex_mts_converter(input_arg: AnyTimeSeriesType, key_source: Union[str, Iterable[str]] = KEY_SOURCE_ARG,
                             timestamp_source: Optional[str] = TIMESTAMP_SOURCE_ARG,
                             value_source: Optional[Iterable[str]] = VALUE_SOURCE_ARG) -> Tuple[object, Callable]:
    """(engine multi-series of ``input_arg``, inverse conversion to the input's form)."""
    data_model = _to_dm_converter(input_arg, key_source, timestamp_source, value_source)[0]

    def _inverse_conversion(data, shape_change):
        _, engine_mts = _engine_classes()
        if isinstance(input_arg, engine_mts) and isinstance(data, engine_mts):
            return data
        return _back_to_input_form(input_arg, data, shape_change, (key_source, timestamp_source, value_source),
                                   _local_session, engine_mts)

    return data_model.as_fennex(is_multi=True), _inverse_conversion
