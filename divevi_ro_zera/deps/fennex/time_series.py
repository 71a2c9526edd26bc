"""Making one engine series from host data: lists, numpy arrays, data frames, readers and
in-memory observation collections."""
import pandas as pd
import numpy as np

from divevi_ro_zera.deps.fennex.data_structures import TRS
from divevi_ro_zera.deps.fennex.data_structures.io.TimeSeriesReader import TimeSeriesReader
from divevi_ro_zera.deps.fennex.data_structures.observations.BoundTimeSeries import BoundTimeSeries
from divevi_ro_zera.deps.fennex import _get_context
import datetime
import logging
from divevi_ro_zera.deps.fennex.data_structures.time_series.TimeSeries import TimeSeries

log = logging.getLogger(__name__)


def time_series(*args, **kwargs):
    """A new ``TimeSeries`` from ``data``, the first positional argument.

    ``data`` is a pandas ``DataFrame``, a numpy ``ndarray``, a ``list`` of values (value i at tick i),
    a ``TimeSeriesReader`` or a ``BoundTimeSeries``. Further arguments are, for a data frame,
    ``ts_column``, ``value_column``, ``granularity`` and ``start_time``; for the other kinds
    ``granularity`` and ``start_time``. ``granularity`` (a ``datetime.timedelta``) and ``start_time``
    (a ``datetime.datetime``) give the series a time reference system; given only one of them, the
    other is one millisecond or 1970-01-01 00:00 UTC.
    """
    tsc = _get_context()
    data = args[0]

    def _validate_args():
        if "ts_column" in kwargs and not isinstance(data, pd.DataFrame):
            message = "`ts_column` is being used with incompatible data: must be a pandas.DataFrame"
            log.error(message)
            raise ValueError(message)
        if "value_column" in kwargs and not isinstance(data, pd.DataFrame):
            message = "`value_column` is being used with incompatible data: must be a pandas.DataFrame"
            log.error(message)
            raise ValueError(message)

    _validate_args()
    if isinstance(data, pd.DataFrame):
        return _df(tsc, *args, **kwargs)
    if isinstance(data, np.ndarray):
        return _numpy_array(tsc, *args, **kwargs)
    if isinstance(data, list):
        return _list(tsc, *args, **kwargs)
    if isinstance(data, TimeSeriesReader):
        return _reader(tsc, *args, **kwargs)
    if isinstance(data, BoundTimeSeries):
        return _observations(tsc, *args, **kwargs)
    from divevi_ro_zera.deps.fennex.exceptions import TSErrorWithMessage

    raise TSErrorWithMessage("first argument must be a dataframe, ndarray, list, reader, or bound-time-series")


def _time_reference(tsc, granularity, start_time):
    """The series' time reference system, or None when neither value is given."""
    if granularity is None and start_time is None:
        return None
    if granularity is None:
        granularity = datetime.timedelta(milliseconds=1)
    if start_time is None:
        start_time = datetime.datetime(1970, 1, 1, 0, 0, 0, 0)
    return TRS(tsc, granularity, start_time)


def _wrap(tsc, j_ts, trs):
    if trs is None:
        return TimeSeries(tsc, j_ts)
    return TimeSeries(tsc, j_ts, trs)


def _numpy_array(tsc, data, granularity=None, start_time=None):
    """Element i of the array at tick i, built from the array's memory in one native step."""
    return tsc.grepleik.converters.from_numpy_to_ts(data, granularity, start_time)


def _observations(tsc, observations, granularity=None, start_time=None):
    trs = _time_reference(tsc, granularity, start_time)
    factory = tsc.packages.time_series.core.timeseries.TimeSeries
    if trs is None:
        j_ts = factory.fromObservations(observations._j_observations)
    else:
        j_ts = factory.fromObservations(observations._j_observations, trs._j_trs)
    return _wrap(tsc, j_ts, trs)


def _list(tsc, list_of_values, granularity=None, start_time=None):
    j_list = tsc.grepleik.convert_to_java_list(list_of_values)
    trs = _time_reference(tsc, granularity, start_time)
    factory = tsc.packages.time_series.core.timeseries.TimeSeries
    j_ts = factory.list(j_list) if trs is None else factory.list(j_list, trs._j_trs)
    return _wrap(tsc, j_ts, trs)


def _reader(tsc, time_series_reader, granularity=None, start_time=None):
    trs = _time_reference(tsc, granularity, start_time)
    implementations = tsc.grepleik.java_implementations
    factory = tsc.packages.time_series.core.timeseries.TimeSeries
    if trs is None:
        j_ts = factory.reader(implementations.TimeSeriesReader(time_series_reader))
    else:
        j_ts = factory.reader(implementations.JavaTimeSeriesReader(time_series_reader), trs._j_trs)
    return _wrap(tsc, j_ts, trs)


def _df(tsc, df, ts_column=None, value_column=None, granularity=None, start_time=None):
    return tsc.grepleik.converters.from_df_to_ts(df, ts_column, value_column, granularity, start_time)
