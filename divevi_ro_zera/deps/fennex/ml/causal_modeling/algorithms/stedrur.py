"""Event records, their keyed registry and the packaged event data sets.

``Data`` is one sequence of timestamped events with the names of its variables and event types;
it converts itself into the input forms of the causal estimators. ``Dataset`` is a keyed store of
records. The five data sets read one bz2-compressed pickle each from a directory the caller names
and register one ``Data`` per event sequence under 0, 1, 2, ...

The data files are not part of the library. They are read with the restricted unpickler of
``divevi_ro_zera._safe_pickle`` in its frames mode: containers, numbers, texts, numpy arrays
(checked against the file's bytes) and pandas frames, series and indexes of such arrays, of
categoricals (each code checked against its categories) and of date-times, naive or in a time
zone, rebuilt by pandas. A file that names any other class or function, or whose parts do not
fit, is refused with ``pickle.UnpicklingError`` naming the file, so opening a data file cannot
run code.
"""
import bz2
import os

import numpy as np
import pandas as pd

from divevi_ro_zera._safe_pickle import restricted_load
from divevi_ro_zera.deps.fennex.time_series import time_series
from divevi_ro_zera.deps.fennex.ml.causal_modeling.algorithms.frodrel import tes


class Data(tes):
    """One sequence of timestamped events ("ts") with the event-type id of each event ("eid")."""

    def __init__(self):
        super().__init__()

    def set_variable_names(self, variable_names):
        self._datadict["variable_names"] = variable_names

    def get_variable_names(self):
        return self._datadict["variable_names"]

    def set_feature_names_dict(self, feature_names_dict):
        self._datadict["feature_names_dict"] = feature_names_dict

    def get_feature_names_dict(self):
        return self._datadict["feature_names_dict"]

    def set_event_type_names(self, event_type_names):
        self._datadict["event_type_names"] = event_type_names

    def get_event_type_names(self):
        return self._datadict["event_type_names"]

    def to_dataframe(self, ts_column="timestamp", value_column="value"):
        """A frame of the time stamps (column ``ts_column``) and event ids (column ``value_column``)."""
        df = pd.DataFrame()
        df[ts_column] = self._datadict["ts"].flatten()
        df[value_column] = self._datadict["eid"].flatten()
        return df

    def to_array(self):
        """An object array of shape (n, 2): time stamps, event ids."""
        return self.to_dataframe().to_numpy(dtype=object)

    def to_array_tuple(self):
        """(time stamps, event ids) as two one-dimensional object arrays."""
        arr = self.to_array()
        return arr[:, 0], arr[:, 1]

    def to_timestamped_event_sequence(self, ts_column="timestamp", value_column="value"):
        """A new plain ``tes`` with the same time stamps and event ids (without the names)."""
        df = self.to_dataframe(ts_column, value_column)
        out = tes()
        out.set_ts(df[ts_column].to_numpy())
        out.set_eid(df[value_column].to_numpy())
        return out

    def to_timeseries(self, ts_column="timestamp", value_column="value", scaling_factor=None):
        """An engine series of the events: tick = int64(scaling_factor * time stamp), truncated toward
        zero, value = event id. The factor defaults to ``to_timeseries_scaling_factor()`` (1000:
        seconds become milliseconds)."""
        if scaling_factor is None:
            scaling_factor = self.to_timeseries_scaling_factor(ts_column, value_column)
        df = self.to_dataframe(ts_column, value_column).copy()
        df[ts_column] = scaling_factor * df[ts_column]
        df[ts_column] = df[ts_column].astype("int64")
        return time_series(df, ts_column=ts_column, value_column=value_column)

    def to_timeseries_scaling_factor(self, ts_column="timestamp", value_column="value"):
        return 1000


class Dataset:
    """A keyed store of records; ``keys`` lists the keys in the order of their assignment."""

    def __init__(self):
        self._dataset_dict = {}
        self.keys = []

    def __setitem__(self, key, data):
        self._dataset_dict[key] = data
        self.keys.append(key)

    def __getitem__(self, key):
        return self._dataset_dict[key]

    def get_keys(self):
        """The registry's own key list (not a copy)."""
        return self.keys

    def get_size(self):
        return len(self.keys)


def _load_data_file(root, file_name):
    with bz2.open(os.path.join(root, file_name), "rb") as f:
        return restricted_load(f, frames=True, source=file_name)


def _populate_records(dataset, event_ids_of, timestamps_of):
    """Registers one ``Data`` per raw record of ``dataset.raw_data_list`` under its position."""
    for k, record in enumerate(dataset.raw_data_list):
        data = Data()
        event_ids = event_ids_of(record)
        names = sorted(list(set(event_ids)))
        data.set_event_type_names(names)
        data.set_variable_names(names)
        data.set_ts(timestamps_of(record))
        data.set_eid(event_ids)
        dataset[k] = data


def _prepare_alarm_table(df):
    """The one record of the alarm table: the routers' alarms from 2015-01-01 to 2015-07-01 (UTC,
    both bounds inclusive) that have a cause, without the event ids seen at most ``Nmin`` times
    among them, in time order."""
    Nmin = 10
    df = df.drop_duplicates().sort_values(by="FIRSTOCCURRENCE")
    tstart = pd.Timestamp("2015-01-01", tz="UTC").timestamp()
    tend = pd.Timestamp("2015-07-01", tz="UTC").timestamp()
    keep = ((df["ENTITYTYPE"] == "Router") & (df["VUSKCAUSETYPE"] != 0)
            & (df["FIRSTOCCURRENCE"] / 1000 >= tstart) & (df["FIRSTOCCURRENCE"] / 1000 <= tend))
    df = df.loc[keep]
    counts = df["EVENTID"].value_counts()
    delete = set(counts[counts <= Nmin].index)
    mask = np.array([eid in delete for eid in df["EVENTID"]], dtype=bool)
    df = df.loc[~mask].reset_index(drop=True)
    return {
        "timestamps": df["FIRSTOCCURRENCE"].to_numpy() / 1000.0,
        "eventtypes": df["EVENTID"].to_numpy(),
        "dataframe": df,
    }


class Sparse5Dataset(Dataset):
    def __init__(self, root):
        Dataset.__init__(self)
        loaded = _load_data_file(root, "Sparse5.pickle.bz2")
        size = len(loaded)
        self.raw_data_list = loaded
        self.size = size
        self._populate()

    def _populate(self):
        _populate_records(self, lambda r: r["et"], lambda r: r["ts"])


class Dense10Dataset(Dataset):
    def __init__(self, root):
        Dataset.__init__(self)
        self.raw_data_list = [_load_data_file(root, "Dense10.pickle.bz2")]
        self.size = 1
        self._populate()

    def _populate(self):
        _populate_records(self, lambda r: r["temporalEvents"]["etype"], lambda r: r["temporalEvents"]["ts"])


class CloudDataset(Dataset):
    def __init__(self, root):
        Dataset.__init__(self)
        self.raw_data_list = [_load_data_file(root, "cloud.pickle.bz2")]
        self.size = 1
        self._populate()

    def _populate(self):
        _populate_records(self, lambda r: r["eventtypes"], lambda r: r["timestamp"])


class VostrelDataset(Dataset):
    def __init__(self, root):
        Dataset.__init__(self)
        record = _prepare_alarm_table(_load_data_file(root, "data_Vostrel.pickle.bz2"))
        self.raw_data_list = [record]
        self.size = 1
        self._populate()

    def _populate(self):
        _populate_records(self, lambda r: r["eventtypes"], lambda r: r["timestamps"])


class Vostrel4KSubsetDataset(Dataset):
    def __init__(self, root):
        Dataset.__init__(self)
        self.raw_data_list = [_load_data_file(root, "Vostrel_4K_subset.pickle.bz2")]
        self.size = 1
        self._populate()

    def _populate(self):
        _populate_records(self, lambda r: r["event_types"], lambda r: r["timestamps"])
