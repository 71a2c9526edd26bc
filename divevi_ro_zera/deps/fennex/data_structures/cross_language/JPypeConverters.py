"""Conversions between host tables or arrays and engine series, for either bridge."""
import numpy as np
import pandas as pd

from divevi_ro_zera.deps.fennex.data_structures.cross_language.Converters import Converters
from divevi_ro_zera.deps.fennex.data_structures.cross_language._builders import time_reference


class JPypeConverters(Converters):
    """Builds engine series from data frames and arrays, and host tables from bound series.

    Single numeric value columns go to the engine as arrays; rows whose value is a record (a map
    of column name to value) go through the bridge's observation builder. Rows of equal time tick
    keep their order in the frame.
    """

    def __init__(self, grepleik):
        super().__init__(grepleik)

    # ---- into engine series -------------------------------------------------------------------

    def _trs(self, granularity, start_time):
        return time_reference(self._tsc, granularity, start_time)

    def _collection(self, ticks, values):
        """An engine collection of the ticks and the values (array or list of records)."""
        from divevi_ro_zera.deps.fennex.data_structures.cross_language.PythonObservationCollection import (
            PythonObservationCollection,
        )

        ticks = np.asarray(ticks, dtype=np.int64)
        if isinstance(values, np.ndarray) and values.dtype.kind in "fiub":
            collection = PythonObservationCollection(data=(ticks, values), iat=(None, None))
            return self._tsc.packages.time_series.core.timeseries.BoundTimeSeries(collection)
        builder = self._tsc.packages.time_series.core.utils.Observations.newBuilder()
        cast = self._grepleik.cast_to_j_if_necessary
        for t, v in zip(ticks.tolist(), values):
            builder.add(t, cast(v))
        return builder.result()

    def _series(self, ticks, values, trs):
        from divevi_ro_zera.deps.fennex.data_structures.time_series.TimeSeries import TimeSeries

        factory = self._tsc.packages.time_series.core.timeseries.TimeSeries
        collection = self._collection(ticks, values)
        j_ts = factory.fromObservations(collection) if trs is None else factory.fromObservations(collection, trs._j_trs)
        return TimeSeries(self._tsc, j_ts, trs)

    @staticmethod
    def _ticks(df, ts_column):
        if ts_column is None:
            return np.arange(len(df), dtype=np.int64)
        # The engine copies the ticks in: an int64 column is handed over as it is.
        return df[ts_column].to_numpy().astype(np.int64, copy=False)

    @staticmethod
    def _values(df, value_column, exclude):
        if isinstance(value_column, (list, tuple)):
            columns = list(value_column)
        elif value_column is not None:
            return df[value_column].to_numpy()
        else:
            columns = [c for c in df.columns if c not in exclude]
        records = df[columns].to_dict(orient="records")
        return records

    def from_df_to_ts(self, df, ts_column=None, value_column=None, granularity=None, start_time=None):
        ticks = self._ticks(df, ts_column)
        values = self._values(df, value_column, {ts_column})
        return self._series(ticks, values, self._trs(granularity, start_time))

    def from_numpy_to_ts(self, np_array, granularity=None, start_time=None):
        values = np.asarray(np_array)
        return self._series(np.arange(len(values), dtype=np.int64), values, self._trs(granularity, start_time))

    def _multi(self, components, trs):
        from divevi_ro_zera.deps.fennex.data_structures.glateix.MultiTimeSeries import MultiTimeSeries

        factory = self._tsc.packages.time_series.core.timeseries.TimeSeries
        j_map = self._tsc.packages.java.util.HashMap()
        for key, (ticks, values) in components:
            collection = self._collection(ticks, values)
            j_ts = factory.fromObservations(collection) if trs is None else factory.fromObservations(
                collection, trs._j_trs)
            j_map.put(key, j_ts)
        return MultiTimeSeries(self._tsc, self._tsc.packages.time_series.core.timeseries.MultiTimeSeries(j_map))

    def from_df_observations_to_mts(self, df, key_column, ts_column=None, value_column=None, granularity=None,
                                    start_time=None):
        components = []
        for key, part in df.groupby(key_column, sort=False):
            ticks = self._ticks(part, ts_column)
            values = self._values(part, value_column, {key_column, ts_column})
            components.append((_plain(key), (ticks, values)))
        return self._multi(components, self._trs(granularity, start_time))

    def from_df_instants_to_mts(self, df, key_columns=None, ts_column=None, granularity=None, start_time=None):
        columns = list(df.columns) if key_columns is None else list(key_columns)
        ticks = self._ticks(df, ts_column)
        components = [(c, (ticks, df[c].to_numpy())) for c in columns if c != ts_column]
        return self._multi(components, self._trs(granularity, start_time))

    def from_numpy_to_mts(self, np_array, granularity=None, start_time=None):
        array = np.asarray(np_array)
        if array.ndim != 2:
            raise ValueError("a keyed series needs a two-dimensional array, one row per series")
        ticks = np.arange(array.shape[1], dtype=np.int64)
        components = [(i, (ticks, array[i])) for i in range(array.shape[0])]
        return self._multi(components, self._trs(granularity, start_time))

    # ---- back to host form ----------------------------------------------------------------------

    def bound_ts_to_numpy(self, bound_ts):
        ticks, values = bound_ts.to_numpy()
        if values.dtype.kind in "fiub":
            return np.column_stack((ticks, values))
        out = np.empty((len(ticks), 2), dtype=object)
        out[:, 0] = ticks
        for i, v in enumerate(values):
            out[i, 1] = v
        return out

    def bound_ts_to_df(self, bound_ts, array_index_to_col=False):
        ticks, values = bound_ts.to_numpy()
        frame = pd.DataFrame({"timestamp": ticks})
        if values.ndim == 2:
            if array_index_to_col:
                for j in range(values.shape[1]):
                    frame[f"value_{j}"] = values[:, j]
            else:
                frame["value"] = list(values)
        elif len(values) and all(isinstance(v, dict) for v in values):
            records = pd.DataFrame(list(values))
            frame = pd.concat([frame, records], axis=1)
        else:
            frame["value"] = values
        return frame

    @staticmethod
    def _items(bound_mts):
        if hasattr(bound_mts, "items"):
            return list(bound_mts.items())
        return list(bound_mts._j_mts.items())

    def _bound(self, series):
        from divevi_ro_zera.deps.fennex.data_structures.observations.BoundTimeSeries import BoundTimeSeries

        if isinstance(series, BoundTimeSeries):
            return series
        if hasattr(series, "materialize"):
            return series.materialize()
        return BoundTimeSeries(self._tsc, series)

    def bound_mts_to_numpy(self, bound_mts):
        rows = [self._bound(s).to_numpy()[1] for _, s in self._items(bound_mts)]
        return np.array(rows)

    def bound_mts_to_df(self, bound_mts, format="observations", array_index_to_col=False, key_col=None):
        if format != "observations":
            raise ValueError(f"unknown data frame layout {format!r}; the layout is 'observations'")
        key_name = "key" if key_col is None else key_col
        frames = []
        for key, series in self._items(bound_mts):
            frame = self.bound_ts_to_df(self._bound(series), array_index_to_col)
            frame.insert(0, key_name, [key] * len(frame))
            frames.append(frame)
        if not frames:
            return pd.DataFrame(columns=[key_name, "timestamp", "value"])
        return pd.concat(frames, ignore_index=True)


def _plain(key):
    """Group keys as plain host values (a numpy scalar becomes its host number)."""
    if isinstance(key, tuple) and len(key) == 1:
        key = key[0]
    return key.item() if isinstance(key, np.generic) else key
