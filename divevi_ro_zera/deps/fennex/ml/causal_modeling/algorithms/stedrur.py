"""Event records, their keyed registry and the packaged event data sets.

``Data`` is one sequence of timestamped events with the names of its variables and event types;
it converts itself into the input forms of the causal estimators. ``Dataset`` is a keyed store of
records. The five data sets read one bz2-compressed pickle each from a directory the caller names
and register one ``Data`` per event sequence under 0, 1, 2, ...

The data files are not part of the library. They are read with the restricted unpickler of
``divevi_ro_zera._safe_pickle`` in its frames mode: containers, numbers, texts, numpy arrays
(checked against the file's bytes) and pandas frames, series and indexes of such arrays, of
categoricals (each code checked against its categories), of date-times, naive or in a time
zone, and, as columns, of time deltas, nullable integers, floats and booleans and pandas'
texts, rebuilt by pandas. A file that names any other class or function, or whose parts do not
fit, is refused with ``pickle.UnpicklingError`` naming the file, so opening a data file cannot
run code.

What the data sets then do with the values they received is bounded by the file too. The event
ids are checked as the unpickler checks the keys of a dict or set before their set is made (at
most 64 distinct ids may hash alike: integers chosen so made building the set quadratic), and
everything the population hashes and copies comes to at most 64 units per byte of the file,
however often the file names one list. The alarm table's duplicate rows and rare event ids are
found by sorting, never in pandas' hash tables (whose hashes of integers and floats a file can
choose to collide), and its columns are found by comparing their names.
"""
import bz2
import itertools
import os

import numpy as np
import pandas as pd

from divevi_ro_zera._safe_pickle import ReceivedKeys, restricted_loads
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
    return _read_data_file(root, file_name)[0]


def _read_data_file(root, file_name):
    """The object the file holds, and the checks of what is built of its values (bounded by its length)."""
    with bz2.open(os.path.join(root, file_name), "rb") as f:
        data = f.read()
    return restricted_loads(data, frames=True, source=file_name), ReceivedKeys(len(data), file_name)


def _populate_records(dataset, event_ids_of, timestamps_of):
    """Registers one ``Data`` per raw record of ``dataset.raw_data_list`` under its position. The event ids are
    checked before their set is made, and lists that the record's setters copy into arrays are counted, against
    the bounds of the file they came from."""
    received = getattr(dataset, "_received", None)
    if received is None:  # records that no file gave: only the ids that hash alike are bounded
        received = ReceivedKeys(1 << 40)
    for k, record in enumerate(dataset.raw_data_list):
        data = Data()
        event_ids = event_ids_of(record)
        received.check(event_ids, f"the event ids of record {k}")
        names = sorted(list(set(event_ids)))
        data.set_event_type_names(names)
        data.set_variable_names(names)
        timestamps = timestamps_of(record)
        for copied in (timestamps, event_ids):
            if type(copied) is list:  # made into an array by its setter
                received.charge(8 * len(copied), f"the lists of record {k}")
        data.set_ts(timestamps)
        data.set_eid(event_ids)
        dataset[k] = data


# The columns of the alarm table that the record is made of: times, entities, causes, event ids.
_ALARM_COLUMNS = ("FIRSTOCCURRENCE", "ENTITYTYPE", "VUSKCAUSETYPE", "EVENTID")


def _column_position(columns, name):
    """The position of the column named ``name`` (a text), found by comparing the names one by one: pandas' lookup
    by name builds a hash table of them, which names chosen to hash alike make quadratic."""
    found = [i for i, label in enumerate(columns) if isinstance(label, str) and label == name]
    if not found:
        raise KeyError(name)
    if len(found) > 1:
        raise ValueError(f"The column label {name!r} is not unique: the alarm table has {len(found)} such columns.")
    return found[0]


# Not-a-number, as one key, and the marks of complex numbers and tuples made of such keys: pandas holds every NaN of
# a column of objects equal to every other, in a complex number's parts and a tuple's items too.
_NAN, _COMPLEX, _TUPLE = object(), object(), object()


def _plain_key(item):
    """``item`` as a key that equals another exactly where pandas holds the two equal in a column of objects."""
    kind = type(item)
    if kind is float:
        return _NAN if item != item else item
    if kind is complex:
        return (_COMPLEX, _plain_key(item.real), _plain_key(item.imag)) if item != item else item
    if kind is tuple:
        return (_TUPLE, *map(_plain_key, item)) if any(type(part) in (float, complex) and part != part
                                                      for part in item) else item
    return item


def _column_keys(column, received, what):
    """Arrays of numbers that are equal at two rows exactly where pandas holds the column's values equal there (when
    it looks for duplicate rows), all missing values one value of their own. Numbers are taken by their bits (every
    not-a-number one, and both zeros one), a categorical by its codes, times by their nanoseconds, nullable values
    with their mask; other values (texts, Python objects) are numbered in a dict of keys checked first."""
    dtype = column.dtype
    values = column.array
    if isinstance(dtype, pd.CategoricalDtype):
        return [column.cat.codes.to_numpy()]
    if isinstance(dtype, pd.DatetimeTZDtype):
        return [values.asi8]
    if isinstance(values, (pd.arrays.IntegerArray, pd.arrays.FloatingArray, pd.arrays.BooleanArray)):
        mask = column.isna().to_numpy()
        return [mask] + _number_keys(column.to_numpy(dtype=dtype.numpy_dtype, na_value=0))
    if isinstance(dtype, np.dtype) and dtype.kind in "biufcmM":
        return _number_keys(column.to_numpy())
    items = column.to_numpy(dtype=object)
    missing = np.asarray(pd.isna(items), dtype=bool)
    present = items[~missing].tolist()
    if set(map(type, present)) & {float, complex, tuple}:
        present = [_plain_key(item) for item in present]
    received.check(present, what)
    codes = np.full(len(items), -1, dtype=np.int64)
    # each value numbered by the first row that holds it
    codes[~missing] = np.fromiter(map({}.setdefault, present, itertools.count()), dtype=np.int64, count=len(present))
    return [codes]


def _number_keys(values):
    kind = values.dtype.kind
    if kind in "mM":
        return [values.view("i8")]
    if kind not in "fc":
        return [values]
    nan = np.isnan(values)  # for a complex number: either part
    parts = [values] if kind == "f" else [values.real, values.imag]
    # -0.0 + 0.0 is 0.0, and every not-a-number the same one: equal numbers have equal bits
    return [np.where(nan, np.nan, part + 0.0).astype(part.dtype).view(f"i{part.dtype.itemsize}") for part in parts]


def _dense(key):
    """Numbers from 0 for the values of ``key``, equal where they are equal, and a bound of them: the integers less
    their least where they span no more than the rows, else the distinct values' positions, found by sorting."""
    if key.dtype == bool:
        return key.astype(np.int64), 2
    if key.dtype.kind in "iu" and len(key):
        low, high = int(key.min()), int(key.max())
        if high - low <= 4 * len(key):
            return (key - key.dtype.type(low)).astype(np.int64), high - low + 1
    distinct, codes = np.unique(key, return_inverse=True)
    return codes.astype(np.int64, copy=False).reshape(-1), len(distinct)


def _row_codes(keys, count):
    """A number for each row, the same for two rows exactly where every key is."""
    combined, distinct = np.zeros(count, dtype=np.int64), 1
    for key in keys:
        codes, many = _dense(key)
        if distinct * many >= 1 << 62:
            combined, distinct = _dense(combined)
        combined, distinct = combined * many + codes, distinct * many
    return combined


def _first_rows(keys, count):
    """Whether each row is the first of the rows equal to it in every key."""
    first = np.zeros(count, dtype=bool)
    first[np.unique(_row_codes(keys, count), return_index=True)[1]] = True  # the first row of each
    return first


def _truth(result, missing):
    """A comparison's result as booleans, ``missing`` where a nullable column compared a missing value."""
    return result.to_numpy(dtype=bool, na_value=missing)


def _prepare_alarm_table(df, received):
    """The one record of the alarm table: the routers' alarms from 2015-01-01 to 2015-07-01 (UTC,
    both bounds inclusive) that have a cause, without the event ids seen at most ``Nmin`` times
    among them, in time order.

    Rows equal in every column, and the rows of each event id, are found by sorting the columns' values
    (Python objects numbered in a dict of checked keys), never in pandas' hash tables; the columns are
    taken by position."""
    Nmin = 10
    time, entity, cause, event = (_column_position(df.columns, name) for name in _ALARM_COLUMNS)
    keys = [_column_keys(df.iloc[:, i], received, f"the values of column {label!r}")
            for i, label in enumerate(df.columns)]
    rows = np.flatnonzero(_first_rows([key for column in keys for key in column], len(df)))  # duplicates dropped
    times = df.iloc[rows, time].reset_index(drop=True)
    rows = rows[times.sort_values().index.to_numpy()]  # pandas' default sort, as a frame sorts by one column
    tstart = pd.Timestamp("2015-01-01", tz="UTC").timestamp()
    tend = pd.Timestamp("2015-07-01", tz="UTC").timestamp()
    times = df.iloc[rows, time]
    keep = (_truth(df.iloc[rows, entity] == "Router", False) & _truth(df.iloc[rows, cause] != 0, True)
            & _truth(times / 1000 >= tstart, False) & _truth(times / 1000 <= tend, False))
    rows = rows[keep]
    # Rare event ids: counted as pandas' value counts count them, without missing values.
    groups = _dense(_row_codes([key[rows] for key in keys[event]], len(rows)))[0]
    counted = ~np.asarray(df.iloc[rows, event].isna(), dtype=bool)
    counts = np.bincount(groups[counted], minlength=groups.max() + 1 if len(groups) else 0)
    rows = rows[~(counted & (counts[groups] <= Nmin))] if len(rows) else rows
    df = df.iloc[rows].reset_index(drop=True)
    return {
        "timestamps": df.iloc[:, time].to_numpy(dtype=np.float64) / 1000.0,
        "eventtypes": df.iloc[:, event].to_numpy(),
        "dataframe": df,
    }


class Sparse5Dataset(Dataset):
    def __init__(self, root):
        Dataset.__init__(self)
        loaded, self._received = _read_data_file(root, "Sparse5.pickle.bz2")
        size = len(loaded)
        self.raw_data_list = loaded
        self.size = size
        self._populate()

    def _populate(self):
        _populate_records(self, lambda r: r["et"], lambda r: r["ts"])


class Dense10Dataset(Dataset):
    def __init__(self, root):
        Dataset.__init__(self)
        loaded, self._received = _read_data_file(root, "Dense10.pickle.bz2")
        self.raw_data_list = [loaded]
        self.size = 1
        self._populate()

    def _populate(self):
        _populate_records(self, lambda r: r["temporalEvents"]["etype"], lambda r: r["temporalEvents"]["ts"])


class CloudDataset(Dataset):
    def __init__(self, root):
        Dataset.__init__(self)
        loaded, self._received = _read_data_file(root, "cloud.pickle.bz2")
        self.raw_data_list = [loaded]
        self.size = 1
        self._populate()

    def _populate(self):
        _populate_records(self, lambda r: r["eventtypes"], lambda r: r["timestamp"])


class VostrelDataset(Dataset):
    def __init__(self, root):
        Dataset.__init__(self)
        table, self._received = _read_data_file(root, "data_Vostrel.pickle.bz2")
        record = _prepare_alarm_table(table, self._received)
        self.raw_data_list = [record]
        self.size = 1
        self._populate()

    def _populate(self):
        _populate_records(self, lambda r: r["eventtypes"], lambda r: r["timestamps"])


class Vostrel4KSubsetDataset(Dataset):
    def __init__(self, root):
        Dataset.__init__(self)
        loaded, self._received = _read_data_file(root, "Vostrel_4K_subset.pickle.bz2")
        self.raw_data_list = [loaded]
        self.size = 1
        self._populate()

    def _populate(self):
        _populate_records(self, lambda r: r["event_types"], lambda r: r["timestamps"])
