"""The stream of one series."""
import datetime

from divevi_ro_zera.deps.fennex.data_structures.stream_time_series.ObservationStream import ObservationStream
from divevi_ro_zera.deps.fennex.data_structures.time_series.TimeSeries import TimeSeries

_START_PATTERN = "yyyy-MM-dd'T'HH:mm:ss.SSSSSS[XXX][X]"


def _callable(obj):
    try:
        return hasattr(obj, "__call__")
    except Exception:
        return False


def _whole_millis(granularity):
    micros = granularity.days * 86_400_000_000 + granularity.seconds * 1_000_000 + granularity.microseconds
    return micros // 1000 if micros >= 0 else -((-micros) // 1000)


def _engine_trs(tsc, granularity, start_time):
    """(engine TRS, start time as used): the start time taken as UTC when it has no offset."""
    java = tsc.packages.java
    duration = java.time.Duration.ofMillis(_whole_millis(granularity))
    if start_time.tzinfo is None or start_time.tzinfo.utcoffset(start_time) is None:
        start_time = start_time.replace(tzinfo=datetime.timezone.utc)
    text = start_time.strftime("%Y-%m-%dT%H:%M:%S.%f%z")
    zoned = java.time.ZonedDateTime.parse(text, java.time.format.DateTimeFormatter.ofPattern(_START_PATTERN))
    return tsc.packages.time_series.core.utils.TRS.of(duration, zoned), start_time


def _null_interpolator():
    def null_interpolator(h, f, ts):
        return None

    return null_interpolator


class Snolael:
    """A stream of one series: a first-in first-out queue of observations held by the engine.

    ``peek`` reads the resolved observations without removing them; ``poll``, ``next`` and
    iteration remove what they return; iterating never ends by itself. Operators (``map``,
    ``filter``, ``resample``, ``fillna``, segmentations, joins) build new streams; ``run`` drives
    the pipeline until its source is exhausted. Segmentations block until a whole window has
    arrived, and values stay in the engine until they are read, so little host memory is used.

    >>> for series in stream:  # doctest: +SKIP
    ...     print(series)
    """

    def __init__(self, tsc, j_stream_time_series, trs=None):
        self._tsc = tsc
        self._j_stream_time_series = j_stream_time_series
        self._trs = trs

    def run(self):
        """Runs the pipeline until the source is exhausted (never, for an endless source)."""
        self._j_stream_time_series.run()

    def add_sink(self, data_sink):
        """A new stream that delivers its observations to ``data_sink`` (a ``Glanael``)."""
        sink = self._tsc.grepleik.java_implementations.JavaGlanael(data_sink)
        return Snolael(self._tsc, self._j_stream_time_series.addSink(sink))

    def to_observation_stream(self):
        """An iterator of single observations."""
        return ObservationStream(self._tsc, self._j_stream_time_series.toObservationStream())

    def peek(self):
        """The most recent resolved observations, without removing them; None when there are none."""
        optional = self._j_stream_time_series.peek()
        if optional.isPresent():
            return TimeSeries(self._tsc, optional.get())
        return None

    def __iter__(self):
        def gen():
            while True:
                yield self.__next__()

        return gen()

    def poll(self, polling_interval=-1):
        """Blocks while nothing is resolved, checking every ``polling_interval`` ms, then removes and
        returns everything up to the last resolved time tick."""
        return TimeSeries(self._tsc, self._j_stream_time_series.poll(polling_interval), self._trs)

    def __next__(self):
        return TimeSeries(self._tsc, self._j_stream_time_series.poll(), self._trs)

    def resample(self, periodicity, func):
        """A stream at every ``periodicity`` ticks; ``func`` (a function of history, future and time
        tick, or an engine interpolator) gives the values where none exists."""
        if _callable(func):
            func = self._tsc.grepleik.java_implementations.Interpolator(func)
        cls = Snolael
        return cls(self._tsc, self._j_stream_time_series.resample(periodicity, func), self._trs)

    def fillna(self, interpolator, null_value=None):
        """A stream whose null values (None, or ``null_value`` such as NaN) are filled by ``interpolator``."""
        if _callable(interpolator):
            interpolator = self._tsc.grepleik.java_implementations.Interpolator(interpolator)
        cls = Snolael
        return cls(self._tsc, self._j_stream_time_series.fillna(interpolator, null_value), self._trs)

    def _pair_list(self):
        def pair_list(l, r):
            return self._tsc.grepleik.convert_to_java_list([l, r])

        return pair_list

    def _interpolator(self, f):
        if _callable(f):
            return self._tsc.grepleik.java_implementations.Interpolator(f)
        return f

    def _temporal_join(self, method, right_time_series, join_func, *interpolators):
        if join_func is None:
            join_func = self._pair_list()
        interpolators = [self._interpolator(f) for f in interpolators]
        cls = Snolael
        tsc = self._tsc
        join = getattr(self._j_stream_time_series, method)
        right = right_time_series._j_stream_time_series
        j_join = tsc.grepleik.java_implementations.BinaryMapFunction(join_func)
        return cls(tsc, join(right, j_join, *interpolators))

    def inner_join(self, right_time_series, join_func=None):
        """Joins the values of both streams at the ticks they share (by default into [left, right])."""
        return self._temporal_join("innerJoin", right_time_series, join_func)

    def left_join(self, right_time_series, join_func=None, interp_func=_null_interpolator()):
        """Joins at every tick of this stream; ``interp_func`` fills a missing right value."""
        return self._temporal_join("leftJoin", right_time_series, join_func, interp_func)

    def right_join(self, right_time_series, join_func=None, interp_func=_null_interpolator()):
        """Joins at every tick of the right stream; ``interp_func`` fills a missing left value."""
        return self._temporal_join("rightJoin", right_time_series, join_func, interp_func)

    def left_outer_join(self, right_time_series, join_func=None, interp_func=_null_interpolator()):
        """Joins at the ticks of this stream that the right stream lacks; ``interp_func`` fills the right."""
        return self._temporal_join("leftOuterJoin", right_time_series, join_func, interp_func)

    def right_outer_join(self, right_time_series, join_func=None, interp_func=_null_interpolator()):
        """Joins at the ticks of the right stream that this stream lacks; ``interp_func`` fills the left."""
        return self._temporal_join("rightOuterJoin", right_time_series, join_func, interp_func)

    def full_join(self, right_time_series, join_func=None, left_interp_func=_null_interpolator(),
                  right_interp_func=_null_interpolator()):
        """Joins at every tick of either stream; the interpolators fill the side without a value."""
        return self._temporal_join("fullJoin", right_time_series, join_func, left_interp_func, right_interp_func)

    def interval_join(self, right_stream_ts, filter_func, left_delta, right_delta):
        """Joins to each point that ``filter_func`` picks the right observations from ``left_delta``
        ticks before it to ``right_delta`` ticks after it."""
        tsc = self._tsc
        if _callable(filter_func):
            filter_func = tsc.grepleik.java_implementations.FilterFunction(filter_func)
        else:
            filter_func = tsc.packages.time_series.transforms.utils.python.Expressions.toFilterFunction(filter_func)
        cls = Snolael
        join = self._j_stream_time_series.intervalJoin
        right = right_stream_ts._j_stream_time_series
        return cls(tsc, join(right, filter_func, left_delta, right_delta), self._trs)

    def with_trs(self, granularity=datetime.timedelta(milliseconds=1),
                 start_time=datetime.datetime(1970, 1, 1, 0, 0, 0, 0, tzinfo=datetime.timezone.utc)):
        """A stream re-timed so that tick n stands for ``start_time + n * granularity``."""
        j_trs, start_time = _engine_trs(self._tsc, granularity, start_time)
        from divevi_ro_zera.deps.fennex.data_structures.observations.TRS import TRS

        trs = TRS(self._tsc, granularity, start_time, j_trs)
        return Snolael(self._tsc, self._j_stream_time_series.withTRS(j_trs), trs)

    def map(self, func):
        """A stream of ``func(value)`` for every observation."""
        cls = Snolael
        f = self._tsc.grepleik.java_implementations.UnaryMapFunction(func)
        return cls(self._tsc, self._j_stream_time_series.map(f), self._trs)

    def filter(self, func):
        """A stream of the observations whose value ``func`` accepts."""
        cls = Snolael
        f = self._tsc.grepleik.java_implementations.FilterFunction(func)
        return cls(self._tsc, self._j_stream_time_series.filter(f), self._trs)

    def flatmap(self, func):
        """A stream of the values of the list ``func(value)``, each at the observation's tick."""
        cls = Snolael
        f = self._tsc.grepleik.java_implementations.UnaryMapFunction(func)
        return cls(self._tsc, self._j_stream_time_series.flatMap(f), self._trs)

    def segment(self, window, step=1):
        """Segments of exactly ``window`` observations every ``step`` observations."""
        from divevi_ro_zera.deps.fennex.data_structures.stream_time_series.SegmentSnolael import SegmentSnolael

        return SegmentSnolael(self._tsc, self._j_stream_time_series.segment(window, step), self._trs)

    def segment_by_time(self, window, step=None):
        """Segments of ``window`` ticks every ``step`` ticks (by default ``window``)."""
        if step is None:
            step = window
        from divevi_ro_zera.deps.fennex.data_structures.stream_time_series.SegmentSnolael import SegmentSnolael

        connector = self._tsc.packages.time_series.streaming.utils.PythonConnector
        return SegmentSnolael(self._tsc, connector.segmentByTime(self._j_stream_time_series, window, step), self._trs)

    def segment_by_anchor(self, anchor_op, left_delta, right_delta):
        """One segment per anchor point (a value the engine filter ``anchor_op`` accepts), from
        ``left_delta`` ticks before it to ``right_delta`` ticks after it."""
        from divevi_ro_zera.deps.fennex.data_structures.stream_time_series.SegmentSnolael import SegmentSnolael

        connector = self._tsc.packages.time_series.streaming.utils.PythonConnector
        j = connector.segmentByAnchor(self._j_stream_time_series, anchor_op, left_delta, right_delta)
        return SegmentSnolael(self._tsc, j, self._trs)

    def segment_by_auto_clock_time(self, clock_times, factor, min_sample_size=2):
        """Segments cut at the given clock times of day and at unusually long gaps."""
        j_set = self._tsc.grepleik.convert_to_java_set(clock_times)
        from divevi_ro_zera.deps.fennex.data_structures.stream_time_series.SegmentSnolael import SegmentSnolael

        connector = self._tsc.packages.time_series.streaming.utils.PythonConnector
        j = connector.segmentByAutoClockTime(self._j_stream_time_series, min_sample_size, j_set, factor)
        return SegmentSnolael(self._tsc, j, self._trs)
