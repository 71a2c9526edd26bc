"""Making a keyed multi-series from host data: data frames, numpy arrays, dictionaries of series
and lists of (key, observation) pairs."""
import numpy
import pandas as pd
import logging
from divevi_ro_zera.deps.fennex import _get_context
from divevi_ro_zera.deps.fennex.data_structures import MultiTimeSeries
import datetime

log = logging.getLogger(__name__)


def glateix(*args, **kwargs):
    """A new ``MultiTimeSeries`` from ``data``, the first positional argument.

    - a data frame with a key column (second positional argument or ``key_column=``): one series
      per distinct key, the rows of that key (observations layout);
    - a data frame otherwise: one series per column (``key_columns=``, default all columns but
      ``ts_column``), keyed by column name (instants layout);
    - a two-dimensional numpy array: one series per row, keyed 0, 1, 2, ...;
    - a dict of key to series or observation collection;
    - a list of (key, ``Observation``) pairs: one series per distinct key.

    ``granularity`` and ``start_time`` give a time reference system as for ``time_series``.
    """
    tsc = _get_context()
    data = args[0]
    if isinstance(data, pd.DataFrame):
        if len(args) == 2 or "key_column" in kwargs:
            return _df_observations(tsc, *args, **kwargs)
        if len(args) == 1:
            return _df_instants(tsc, *args, **kwargs)
        message = "Argument errors: invalid arguments"
        log.error(message)
        raise ValueError(message)
    if isinstance(data, numpy.ndarray):
        # granularity and start time reach the array by position as well as by keyword
        return _numpy_array(tsc, *args, **kwargs)
    if isinstance(data, dict):
        return _dict(tsc, *args, **kwargs)
    if isinstance(data, list):
        return _from_observations(tsc, *args, **kwargs)
    raise ValueError("Argument error: invalid arguments")


def _numpy_array(tsc, data, granularity=None, start_time=None):
    return tsc.grepleik.converters.from_numpy_to_mts(data, granularity, start_time)


def _from_observations(tsc, list_key_observation_pairs):
    result_class = MultiTimeSeries
    from_observations = tsc.packages.time_series.core.timeseries.MultiTimeSeries.fromObservations
    convert_to_java_list = tsc.grepleik.convert_to_java_list
    pair = tsc.packages.time_series.core.utils.Pair
    pairs = [pair(element[0], element[1]._j_observation) for element in list_key_observation_pairs]
    j_mts = from_observations(convert_to_java_list(pairs))
    return result_class(tsc, j_mts)


def _df_instants(tsc, df, key_columns=None, ts_column=None, granularity=None, start_time=None):
    return tsc.grepleik.converters.from_df_instants_to_mts(df, key_columns, ts_column, granularity, start_time)


def _df_observations(tsc, df, key_column, ts_column=None, value_column=None, granularity=None, start_time=None):
    return tsc.grepleik.converters.from_df_observations_to_mts(df, key_column, ts_column, value_column, granularity,
                                                               start_time)


def _dict(tsc, ts_dict, granularity=None, start_time=None):
    if granularity is None and start_time is None:
        trs = None
    else:
        if granularity is None:
            granularity = datetime.timedelta(milliseconds=1)
        if start_time is None:
            start_time = datetime.datetime(1970, 1, 1, 0, 0, 0, 0)
        from divevi_ro_zera.deps.fennex.data_structures.observations.TRS import TRS

        trs = TRS(tsc, granularity, start_time)
    j_map = tsc.packages.java.util.HashMap()
    for k, v in ts_dict.items():
        j_map.put(k, _engine_series(v, trs))
    j_mts = tsc.packages.time_series.core.timeseries.MultiTimeSeries(j_map)
    return MultiTimeSeries(tsc, j_mts)


def _engine_series(v, trs):
    """The engine series of one dictionary value: a series (``_j_ts``, ``trs``) or, failing that, an
    observation collection (``to_time_series``). Only a value that lacks the members of a series
    is taken as a collection; an error while evaluating a series reaches the caller."""
    try:
        j_ts = v._j_ts
        own_trs = None if trs is None else v.trs
    except AttributeError:
        if trs is None:
            return v.to_time_series()._j_ts
        return v.to_time_series(start_time=trs.start_time, granularity=trs.granularity)._j_ts
    if trs is None or own_trs is not None:
        return j_ts
    return v.materialize().to_time_series(start_time=trs.start_time, granularity=trs.granularity)._j_ts
