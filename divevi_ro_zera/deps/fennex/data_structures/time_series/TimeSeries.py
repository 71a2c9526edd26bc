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

    # ---- operations of the series (values computed by the engine) ---------------------------------

    def _series_of(self, j_collection):
        return TimeSeries(self._tsc, self._tsc.packages.time_series.core.timeseries.TimeSeries.fromObservations(
            j_collection), self._trs)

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

    def reduce(self, r):
        """One value of the series, from the engine reducer ``r``."""
        return r.reduce(self._j_ts.materialize())

    def to_df(self):
        """A data frame of the observations: columns "timestamp" and "value", one row per observation.

        Ticks become date-times when the series has a time reference system."""
        import pandas as pd

        collection = self._j_ts.materialize()
        ticks = collection.getTimeTicks()
        values = collection.getValues()
        if getattr(values, "ndim", 1) != 1:
            values = list(values)
        timestamps = ticks
        if self._trs is not None:
            timestamps = pd.to_datetime([self._trs.to_long_lower(int(t)) for t in ticks], unit="ms", utc=True)
        return pd.DataFrame({"timestamp": timestamps, "value": values})


class _HostMap:
    """A host function of one value as an engine map function."""

    def __init__(self, f):
        self._f = f

    def evaluate(self, value):
        return self._f(value)


def _map_function(tsc, f):
    return f if hasattr(f, "evaluate") else _HostMap(f)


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
