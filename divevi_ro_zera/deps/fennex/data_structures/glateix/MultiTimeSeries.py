"""Host keyed series over an engine multi-series (``MultiTimeSeries``), beside the single series class
``TimeSeries`` that its operations hand back."""
from divevi_ro_zera.deps.fennex.data_structures.time_series.TimeSeries import TimeSeries

__all__ = ["MultiTimeSeries", "TimeSeries"]


class MultiTimeSeries:
    """Series by key, held by the engine in ``_j_mts``; keys keep the order they were given in."""

    def __init__(self, tsc, j_mts):
        self._tsc = tsc
        self._j_mts = j_mts

    def keys(self):
        return list(self._j_mts.keys())

    def __len__(self):
        return int(self._j_mts.size())

    def __str__(self):
        return str(self._j_mts)

    def cache(self):
        """Keep the series in memory; the engine's multi-series already holds them materialised."""
        return self

    # ---- operations over every key's series (values computed by the engine) -----------------------

    def _of(self, collections):
        packages = self._tsc.packages
        mapping = packages.java.util.HashMap()
        for key, collection in collections:
            mapping.put(key, packages.time_series.core.timeseries.TimeSeries.fromObservations(collection))
        return MultiTimeSeries(self._tsc, packages.time_series.core.timeseries.MultiTimeSeries(mapping))

    def transform(self, t):
        """Every key's series transformed by the engine transform ``t``."""
        return self._of((key, t.apply(collection)) for key, collection in self._j_mts.items())

    def materialize(self):
        """Every key's observations in memory: a keyed collection whose ``items()`` gives (key,
        ``BoundTimeSeries``) pairs in key order (the engine multi-series holds them already)."""
        from divevi_ro_zera.deps.fennex.data_structures.observations.Kruproum import Kruproum

        return Kruproum(self._tsc, self._j_mts)

    def to_segments(self, segmenter):
        """Every key's series cut by the engine segmentation ``segmenter``: series of segments by key."""
        return self.transform(segmenter)

    def to_df(self):
        """A data frame of every key's observations, one row per observation: the columns "key",
        "timestamp" and "value", or one column per value name when the values are records."""
        return self._tsc.grepleik.converters.bound_mts_to_df(self)

    def reduce(self, r):
        """A dictionary from each key to the engine reducer ``r`` applied to that key's series."""
        return {key: r.reduce(collection) for key, collection in self._j_mts.items()}

    def aggregate_series(self, f):
        """A series whose value at each tick held by every key is ``f`` of the list of the keys' values
        there, in key order."""
        per_key = []
        for _, collection in self._j_mts.items():
            values = collection.getValues()
            per_key.append(dict(zip(collection.getTimeTicks().tolist(),
                                    values.tolist() if hasattr(values, "tolist") else list(values))))
        packages = self._tsc.packages
        builder = packages.time_series.core.utils.Observations.newBuilder()
        if per_key:
            shared = set(per_key[0]).intersection(*per_key[1:])
            for tick in sorted(shared):
                value = f([values[tick] for values in per_key])
                builder.add(int(tick), self._tsc.grepleik.cast_to_j_if_necessary(value))
        return TimeSeries(self._tsc, packages.time_series.core.timeseries.TimeSeries.fromObservations(builder.result()))

    def map_series_with_key(self, f):
        """A multi-series with the same keys whose series are ``f(key, that key's BoundTimeSeries)``."""
        from divevi_ro_zera.deps.fennex.data_structures.observations.BoundTimeSeries import BoundTimeSeries

        return self._of((key, f(key, BoundTimeSeries(self._tsc, collection))._j_observations)
                        for key, collection in self._j_mts.items())
