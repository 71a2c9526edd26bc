"""The keyed stream of series."""
import datetime

from divevi_ro_zera.deps.fennex.data_structures.graple.MultiObservationStream import MultiObservationStream
from divevi_ro_zera.deps.fennex.data_structures.glateix.MultiTimeSeries import MultiTimeSeries


def _callable(obj):
    try:
        return hasattr(obj, "__call__")
    except Exception:
        return False


def _interpolator(tsc, f):
    if _callable(f):
        return tsc.grepleik.java_implementations.Interpolator(f)
    return f


def _filter(tsc, f):
    if _callable(f):
        return tsc.grepleik.java_implementations.FilterFunction(f)
    return tsc.packages.time_series.transforms.utils.python.Expressions.toFilterFunction(f)


def _null_interpolator():
    def null_interpolator(h, f, ts):
        return None

    return null_interpolator


class Touvoum:
    """A keyed stream: many series in motion, each under its own key, held by the engine.

    It is a first-in first-out queue: ``peek`` looks at the resolved values without flushing them,
    ``poll`` flushes them. Its segmentation functions block until a full window is uncovered, and
    values stay in the engine until they are polled, which keeps the memory footprint extremely
    low on large amounts of data.

    >>> import queue, threading  # doctest: +SKIP
    >>> q = queue.Queue()  # filled with (key, observation) pairs by a background thread
    >>> for mts in keyed_stream:
    ...     print(mts)
    """

    def __init__(self, tsc, j_stream_mts, trs=None):
        self._tsc = tsc
        self._j_stream_mts = j_stream_mts
        self._trs = trs

    def __next__(self):
        return MultiTimeSeries(self._tsc, self._j_stream_mts.poll())

    def __iter__(self):
        def gen():
            while True:
                yield self.__next__()

        return gen()

    def run(self):
        """Runs the streaming pipeline; returns once the source is exhausted (never, for an
        infinite source)."""
        self._j_stream_mts.run()

    def add_sink(self, multi_data_sink):
        """Adds a multi-series sink to this piece of the streaming pipeline.

        :param multi_data_sink: an object with ``dump(observations_dict)``, receiving a dict from each
            key to a ``BoundTimeSeries``, for example::

                class Printer(MultiGlanael):
                    def dump(self, observations_dict):
                        print(observations_dict)

        :return: a new keyed stream
        """
        sink = self._tsc.grepleik.java_implementations.JavaMultiGlanael(multi_data_sink)
        return Touvoum(self._tsc, self._j_stream_mts.addSink(sink))

    def partition(self, num_partitions=-1, partition_polling_interval=1000):
        """Partitions the stream such that all partitions can run on separate threads in parallel.

        :param num_partitions: the number of partitions (-1: as many as there are processors)
        :param partition_polling_interval: how often, in milliseconds, each partition polls for new values
        :return: a new keyed stream
        """
        if num_partitions == -1:
            num_partitions = self._tsc.packages.java.lang.Runtime.getRuntime().availableProcessors()
        return Touvoum(self._tsc, self._j_stream_mts.partition(num_partitions, partition_polling_interval))

    def to_multi_observation_stream(self):
        """:return: a stream iterator of (key, observation) pairs"""
        return MultiObservationStream(self._tsc, self._j_stream_mts.toMultiObservationStream())

    def peek(self):
        """Optionally gets the most recent values in the queue without flushing it.

        :return: a ``MultiTimeSeries``, or None when no values are resolved
        """
        optional = self._j_stream_mts.peek()
        if optional.isPresent():
            return MultiTimeSeries(self._tsc, optional.get())
        return None

    def poll(self, polling_interval=-1):
        """Takes the most recent values in the queue. If no values exist, blocks and polls at the
        rate of the polling interval; once values are resolved, flushes the queue up to the last
        values' time tick.

        :param polling_interval: milliseconds between polls while nothing is resolved
        :return: a ``MultiTimeSeries``
        """
        return MultiTimeSeries(self._tsc, self._j_stream_mts.poll(polling_interval))

    def with_trs(self, granularity=datetime.timedelta(milliseconds=1),
                 start_time=datetime.datetime(1970, 1, 1, 0, 0, 0, 0, tzinfo=datetime.timezone.utc)):
        """A new keyed stream whose time ticks are mapped by a new time reference system:
        (current time tick - start time) / granularity. Fails when the source stream has no time
        reference system and its ticks are not epoch milliseconds.

        :param granularity: the length of one time tick
        :param start_time: the date-time at which tick 0 begins
        :return: a new keyed stream
        """
        from divevi_ro_zera.deps.fennex.data_structures.observations.TRS import TRS
        from divevi_ro_zera.deps.fennex.data_structures.stream_time_series.Snolael import _engine_trs

        j_trs, start_time = _engine_trs(self._tsc, granularity, start_time)
        trs = TRS(self._tsc, granularity, start_time, j_trs)
        return Touvoum(self._tsc, self._j_stream_mts.withTRS(j_trs), trs)

    def interval_join(self, right_stream_mts, filter_func, left_delta, right_delta):
        """Joins to each point that ``filter_func`` picks the right observations of the same key
        from ``left_delta`` ticks before it to ``right_delta`` ticks after it."""
        tsc = self._tsc
        filter_func = _filter(tsc, filter_func)
        cls = Touvoum
        join = self._j_stream_mts.intervalJoin
        right = right_stream_mts._j_stream_mts
        return cls(tsc, join(right, filter_func, left_delta, right_delta), self._trs)

    def resample(self, periodicity, interpolator):
        """A stream at every ``periodicity`` ticks per key; ``interpolator`` gives missing values."""
        interpolator = _interpolator(self._tsc, interpolator)
        cls = Touvoum
        return cls(self._tsc, self._j_stream_mts.resample(periodicity, interpolator), self._trs)

    def fillna(self, interpolator, null_value=None):
        """A stream whose null values (None, or ``null_value`` such as NaN) are filled by ``interpolator``."""
        interpolator = _interpolator(self._tsc, interpolator)
        cls = Touvoum
        return cls(self._tsc, self._j_stream_mts.fillna(interpolator, null_value), self._trs)

    def _pair_list(self):
        def pair_list(l, r):
            return self._tsc.grepleik.convert_to_java_list([l, r])

        return pair_list

    def _temporal_join(self, method, right_stream_mts, join_func, *interpolators):
        if join_func is None:
            join_func = self._pair_list()
        interpolators = [_interpolator(self._tsc, f) for f in interpolators]
        cls = Touvoum
        tsc = self._tsc
        join = getattr(self._j_stream_mts, method)
        right = right_stream_mts._j_stream_mts
        j_join = tsc.grepleik.java_implementations.BinaryMapFunction(join_func)
        return cls(tsc, join(right, j_join, *interpolators))

    def inner_join(self, right_stream_mts, join_func=None):
        """Joins, key by key, the values at the ticks both streams share (by default into [left, right])."""
        return self._temporal_join("innerJoin", right_stream_mts, join_func)

    def left_join(self, right_stream_mts, join_func=None, interp_func=_null_interpolator()):
        """Joins at every tick of this stream; ``interp_func`` fills a missing right value."""
        return self._temporal_join("leftJoin", right_stream_mts, join_func, interp_func)

    def right_join(self, right_stream_mts, join_func=None, interp_func=_null_interpolator()):
        """Joins at every tick of the right stream; ``interp_func`` fills a missing left value."""
        return self._temporal_join("rightJoin", right_stream_mts, join_func, interp_func)

    def left_outer_join(self, right_stream_mts, join_func=None, interp_func=_null_interpolator()):
        """Joins at the ticks of this stream that the right stream lacks; ``interp_func`` fills the right."""
        return self._temporal_join("leftOuterJoin", right_stream_mts, join_func, interp_func)

    def right_outer_join(self, right_stream_mts, join_func=None, interp_func=_null_interpolator()):
        """Joins at the ticks of the right stream that this stream lacks; ``interp_func`` fills the left."""
        return self._temporal_join("rightOuterJoin", right_stream_mts, join_func, interp_func)

    def full_join(self, right_stream_mts, join_func=None, left_interp_func=_null_interpolator(),
                  right_interp_func=_null_interpolator()):
        """Joins at every tick of either stream; the interpolators fill the side without a value."""
        return self._temporal_join("fullJoin", right_stream_mts, join_func, left_interp_func, right_interp_func)

    def map(self, func):
        """A stream of ``func(value)``: a host function or an expression."""
        if _callable(func):
            func = self._tsc.grepleik.java_implementations.UnaryMapFunction(func)
        from divevi_ro_zera.deps.fennex.functions import expressions

        cls = Touvoum
        return cls(self._tsc, self._j_stream_mts.map(expressions._wrap_object_expression(func)), self._trs)

    def map_with_key(self, func):
        """A stream of ``func(key, value)``."""
        cls = Touvoum
        f = self._tsc.grepleik.java_implementations.BinaryMapFunction(func)
        return cls(self._tsc, self._j_stream_mts.mapWithKey(f), self._trs)

    def flatmap(self, func):
        """A stream of the values of the list ``func(value)``, each at the observation's tick."""
        cls = Touvoum
        f = self._tsc.grepleik.java_implementations.UnaryMapFunction(func)
        return cls(self._tsc, self._j_stream_mts.flatMap(f), self._trs)

    def filter(self, func):
        """The observations whose value ``func`` (a predicate or an engine expression) accepts."""
        cls = Touvoum
        return cls(self._tsc, self._j_stream_mts.filter(_filter(self._tsc, func)), self._trs)

    def segment(self, window, step=1):
        """Segments of exactly ``window`` observations every ``step`` observations, per key."""
        from divevi_ro_zera.deps.fennex.data_structures.graple.Skoutron import Skoutron

        return Skoutron(self._tsc, self._j_stream_mts.segment(window, step), self._trs)

    def segment_by_time(self, window, step=None):
        """Segments of ``window`` ticks every ``step`` ticks (by default ``window``), per key."""
        from divevi_ro_zera.deps.fennex.data_structures.graple.Skoutron import Skoutron

        if step is None:
            step = window
        connector = self._tsc.packages.time_series.streaming.utils.PythonConnector
        return Skoutron(self._tsc, connector.segmentByTime(self._j_stream_mts, window, step), self._trs)

    def segment_by_anchor(self, func, left_delta, right_delta):
        """One segment per anchor point (a value ``func`` accepts), from ``left_delta`` ticks before
        it to ``right_delta`` ticks after it."""
        f = _filter(self._tsc, func)
        from divevi_ro_zera.deps.fennex.data_structures.graple.Skoutron import Skoutron

        connector = self._tsc.packages.time_series.streaming.utils.PythonConnector
        return Skoutron(self._tsc, connector.segmentByAnchor(self._j_stream_mts, f, left_delta, right_delta),
                        self._trs)

    def segment_by_auto_clock_time(self, clock_times, factor, min_sample_size=2):
        """Segments cut at the given clock times of day and at unusually long gaps, per key."""
        j_set = self._tsc.grepleik.convert_to_java_set(clock_times)
        from divevi_ro_zera.deps.fennex.data_structures.graple.Skoutron import Skoutron

        connector = self._tsc.packages.time_series.streaming.utils.PythonConnector
        j = connector.segmentByAutoClockTime(self._j_stream_mts, min_sample_size, j_set, factor)
        return Skoutron(self._tsc, j, self._trs)
