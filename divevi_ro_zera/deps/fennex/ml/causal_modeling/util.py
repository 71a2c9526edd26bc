"""
This file contains a set of routines common useful in multiple modules across 'causal_modeling'
"""
import numpy as np
import pandas as pd


def numpy_to_dataframe(data, timestamps=None, data_column_names=None, time_column_name=None, copy=False):
    """A data frame of ``data`` (N values or N rows of values), its columns named "d_0", "d_1", ...
    unless ``data_column_names`` names them, with the time stamps, when given, as the first column
    (named ``time_column_name``, "timestamp" by default)."""
    assert isinstance(data, np.ndarray)
    if len(data.shape) == 1:
        data = np.expand_dims(data, axis=-1)
    N, dim = data.shape
    if data_column_names is None:
        data_column_names = ["d_%d" % i for i in range(dim)]
    assert isinstance(data_column_names, list) and len(data_column_names) == dim
    if timestamps is not None:
        assert len(timestamps) == N
        timestamps = np.asarray(timestamps)
        if len(timestamps.shape) != 2:
            timestamps = np.expand_dims(timestamps, axis=-1)
        data = np.hstack([timestamps, data])
        data_column_names = ["timestamp" if time_column_name is None else time_column_name] + data_column_names
    return pd.DataFrame(data=data, columns=data_column_names, copy=copy)


def timeseries_to_numpy(data):
    """(values, time stamps) of an engine series: the values one row per observation (two-dimensional
    also for one value column), the time stamps as numbers."""
    aux = data.to_df(convert_dates=False).to_numpy()
    return aux[:, 1:], aux[:, 0]
