"""Host series over an engine series."""


class TimeSeries:
    """A series held by the engine in ``_j_ts``, with an optional host time reference system."""

    def __init__(self, tsc, j_ts, trs=None):
        self._tsc = tsc
        self._j_ts = j_ts
        self._trs = trs

    @property
    def trs(self):
        return self._trs

    def materialize(self, start=None, end=None, inclusive_bounds=True):
        """All observations, or those between ``start`` and ``end``, as a ``BoundTimeSeries``."""
        from divevi_ro_zera.deps.fennex.data_structures.observations.BoundTimeSeries import BoundTimeSeries

        j = self._j_ts
        if start is None and end is None:
            return BoundTimeSeries(self._tsc, j.materialize())
        lo = -(2**63) if start is None else start
        hi = 2**63 - 1 if end is None else end
        return BoundTimeSeries(self._tsc, j.materialize(lo, hi, inclusive_bounds))

    def __getitem__(self, key):
        """``ts[:]``: every observation, as a ``BoundTimeSeries`` (the open slice materialises the series)."""
        if isinstance(key, slice) and key.start is None and key.stop is None and key.step is None:
            return self.materialize()
        raise TypeError("a series is read whole with the open slice ts[:]; use materialize(start, end) for a "
                        "range of ticks")

    # ---- operations of the series (values computed by the engine) ---------------------------------

    def _series_of(self, j_collection):
        """A series over a new engine collection, with this series' time reference system."""
        factory = self._tsc.packages.time_series.core.timeseries.TimeSeries
        if self._trs is None:
            return TimeSeries(self._tsc, factory.fromObservations(j_collection), None)
        return TimeSeries(self._tsc, factory.fromObservations(j_collection, self._trs._j_trs), self._trs)

    def map(self, f):
        """A series with ``f`` applied to every value (a host function or an engine expression); ticks kept."""
        return TimeSeries(self._tsc, self._j_ts.map(_map_function(self._tsc, f)), self._trs)

    def fillna(self, interpolator, null_value=None):
        """A series in which every value equal to ``null_value`` (NaN matching NaN) is replaced as
        ``interpolator`` decides: a batch interpolator of ``functions.interpolators``, an online
        interpolator, or a host function ``f(history, future, timestamp)``."""
        collection = self._j_ts.materialize()
        if hasattr(interpolator, "fill"):
            return self._series_of(interpolator.fill(collection, null_value))
        return self._series_of(_fill_one_by_one(self._tsc, collection, interpolator, null_value))

    def transform(self, t):
        """The series transformed by the engine transform ``t``."""
        return self._series_of(t.apply(self._j_ts.materialize()))

    def to_segments(self, segmenter):
        """The series cut by the engine segmentation ``segmenter`` (for example
        ``functions.segmenters.regression``): a series of segments, each at its first tick; its
        ``map(f)`` gives one value per segment."""
        return self.transform(segmenter)

    def reduce(self, r):
        """One value of the series, from the engine reducer ``r``."""
        return r.reduce(self._j_ts.materialize())

    def to_df(self, convert_dates=True):
        """A data frame of the observations, one row per observation in order: the column "timestamp"
        followed by the column "value", or, when every value is a record (a series made from several
        value columns), one column per value name.

        Ticks become date-times when the series has a time reference system, unless ``convert_dates``
        is false."""
        import pandas as pd

        frame = self._tsc.grepleik.converters.bound_ts_to_df(self.materialize())
        if convert_dates and self._trs is not None:
            ticks = frame["timestamp"].tolist()
            frame["timestamp"] = pd.to_datetime([self._trs.to_long_lower(int(t)) for t in ticks], unit="ms", utc=True)
        return frame


def _map_function(tsc, f):
    """An engine function as it is; a host function of one value behind the bridge's map proxy, so it
    receives host values (a segment as a host ``Segment``) and hands back engine values."""
    return f if hasattr(f, "evaluate") else tsc.grepleik.java_implementations.UnaryMapFunction(f)


def _gap_test(null_value):
    import math

    if isinstance(null_value, float) and math.isnan(null_value):
        return lambda v: isinstance(v, float) and math.isnan(v)
    return lambda v: v == null_value if null_value is not None else v is None


def _fill_one_by_one(tsc, collection, interpolator, null_value):
    """Gaps filled by an interpolator asked for one tick at a time, with the known observations before
    and after it (as many as it asks for)."""
    from divevi_ro_zera._native import engine as _engine

    if not hasattr(interpolator, "interpolate"):
        interpolator = tsc.grepleik.java_implementations.Interpolator(interpolator)
    ticks = list(collection.getTimeTicks())
    values = list(collection.getValues())
    is_gap = _gap_test(null_value)
    known = [i for i, v in enumerate(values) if not is_gap(v)]
    history, future = interpolator.getHistorySize(), interpolator.getFutureSize()
    builder = _engine.newBuilder()
    import bisect

    for i, (tick, value) in enumerate(zip(ticks, values)):
        if is_gap(value):
            at = bisect.bisect_left(known, i)
            before, after = known[max(0, at - history):at], known[at:at + future]
            side = lambda idx: _engine.fromArrays([ticks[j] for j in idx], [values[j] for j in idx]) if idx else (
                _engine.newBuilder().result())
            value = interpolator.interpolate(side(before), side(after), tick)
        builder.add(int(tick), value)
    trs = collection.getTRS()
    return builder.result() if trs is None else builder.result(trs)
