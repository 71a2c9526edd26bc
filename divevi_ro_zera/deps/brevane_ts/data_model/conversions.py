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


def _write_back(input_arg, data, value_source, session_of):
    """A data frame holding the input with the result's values in its value columns."""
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
    df[value_source] = data.to_df()[fennex_value_source]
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
    source = _write_back(input_arg, data, value_source, session_of) if _writes_back(input_arg, shape_change) else data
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
    """(engine series of ``input_arg``, inverse conversion to the input's form)."""
    data_model = _to_dm_converter(input_arg, key_source, timestamp_source, value_source)[0]

    def _inverse_conversion(data, shape_change):
        engine_forms = _engine_classes()
        if any(isinstance(input_arg, form) and isinstance(data, form) for form in engine_forms):
            return data
        return _back_to_input_form(input_arg, data, shape_change, (key_source, timestamp_source, value_source),
                                   _zunda_session, engine_forms)

    return data_model.as_fennex(), _inverse_conversion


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
