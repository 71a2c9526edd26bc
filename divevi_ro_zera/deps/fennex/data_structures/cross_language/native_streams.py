"""Streams of the native engine, by their engine class paths.

The streams themselves are native (``_native.engine.Stream``): single-series and keyed streams with
their operators, joins, sinks and partitions, and the iterators of their observations. This module
gives the static entry points that callers reach by path: stream sources over readers, queues and
text files, the segmentations of the streaming connector, and expressions.
"""
import datetime

from divevi_ro_zera._native import engine as _engine

E = "com.harnock.research.time_series."


class QueueReader:
    """A reader over a host queue of engine observations (single) or engine pairs of key and
    observation (keyed). Putting None into the queue ends the stream."""

    def __init__(self, host_queue):
        self._queue = host_queue
        self._finished = False

    def read(self):
        import queue as _queue

        messages = []
        while not self._finished:
            try:
                message = self._queue.get_nowait()
            except _queue.Empty:
                break
            if message is None:
                self._finished = True
            else:
                messages.append(message)
        return messages

    def parse(self, message):
        return message

    def isFinite(self):
        return True

    def isFinished(self):
        return self._finished


class _LineReader:
    """The lines of a text file, each parsed by an engine function into an optional pair of key and
    observation; empty answers are skipped. The file is read as the stream is pulled, a block of
    lines at a time, and closed at its end; the stream ends there."""

    #: Lines handed on per read.
    BLOCK = 4096

    def __init__(self, path, f):
        self._path = path
        self._f = f
        self._handle = None
        self._read = False

    def read(self):
        if self._read:
            return []
        if self._handle is None:
            self._handle = open(self._path, "r", encoding="utf-8")
        lines = []
        for line in self._handle:
            lines.append(line.rstrip("\n"))
            if len(lines) == self.BLOCK:
                return lines
        self._handle.close()
        self._read = True
        return lines

    def parse(self, line):
        optional = self._f.evaluate(line)
        return optional.get() if optional is not None and optional.isPresent() else None

    def isFinished(self):
        return self._read

    def __del__(self):
        handle = getattr(self, "_handle", None)
        if handle is not None and not handle.closed:
            handle.close()


class Touvoum:
    """Engine keyed streams: from a reader (``read()``, ``parse(message)`` giving an engine pair of
    key and observation, ``isFinished()``) or from the lines of a text file."""

    java_class_name = E + "streaming.timeseries.Touvoum"

    @staticmethod
    def reader(reader, trs=None):
        return _engine.Stream.fromReader(reader, True, trs)

    @staticmethod
    def textFile(path, f, trs=None):
        return _engine.Stream.fromReader(_LineReader(path, f), True, trs)

    @staticmethod
    def collection(key, collection):
        """A finite keyed stream replaying an engine observation collection under one key."""
        return _engine.Stream.fromCollection(collection, key, True)


class Snolael:
    """Engine single-series streams: from a reader whose ``parse(message)`` gives an engine observation."""

    java_class_name = E + "streaming.timeseries.Snolael"

    @staticmethod
    def reader(reader, trs=None):
        return _engine.Stream.fromReader(reader, False, trs)

    @staticmethod
    def collection(collection):
        """A finite stream replaying an engine observation collection."""
        return _engine.Stream.fromCollection(collection, None, False)


def _clock_seconds(clock_time):
    if isinstance(clock_time, datetime.time):
        return clock_time.hour * 3600 + clock_time.minute * 60 + clock_time.second
    parts = str(clock_time).split(":")
    if not 1 <= len(parts) <= 3 or not all(p.isdigit() for p in parts):
        raise ValueError(f"a clock time reads HH, HH:MM or HH:MM:SS, not {clock_time!r}")
    hours, minutes, seconds = [int(p) for p in parts] + [0] * (3 - len(parts))
    if hours > 23 or minutes > 59 or seconds > 59:
        raise ValueError(f"{clock_time!r} is not a clock time of the day")
    return hours * 3600 + minutes * 60 + seconds


class PythonConnector:
    """Segmentations by time, by anchor and by clock time, of single-series and keyed streams."""

    java_class_name = E + "streaming.utils.PythonConnector"

    @staticmethod
    def segmentByTime(stream, window, step):
        return _engine.segmentByTime(stream, window, step)

    @staticmethod
    def segmentByAnchor(stream, filter_function, left_delta, right_delta):
        return _engine.segmentByAnchor(stream, filter_function, left_delta, right_delta)

    @staticmethod
    def segmentByAutoClockTime(stream, min_sample_size, clock_times, factor):
        seconds = sorted({_clock_seconds(c) for c in clock_times})
        return _engine.segmentByClockTime(stream, min_sample_size, seconds, float(factor))


class Expressions:
    """Expression helpers of the streams: ``toFilterFunction(expression)`` is the filter that keeps
    the observations for which the expression is true."""

    java_class_name = E + "transforms.utils.python.Expressions"
    toFilterFunction = staticmethod(_engine.toFilterFunction)


_engine.Stream.java_class_name = E + "streaming.Stream"
_engine.ObservationIterator.java_class_name = E + "streaming.ObservationIterator"
_engine.Expression.java_class_name = E + "transforms.utils.python.Expression"
_engine.ExpressionFilter.java_class_name = E + "core.functions.FilterFunction"

ENGINE_NAMES = {
    "streaming.timeseries.Touvoum": Touvoum,
    "streaming.timeseries.Snolael": Snolael,
    "streaming.utils.PythonConnector": PythonConnector,
    "streaming.io.QueueReader": QueueReader,
    "transforms.utils.python.Expressions": Expressions,
    "transforms.utils.python.Expression": _engine.Expression,
}

ENGINE_TYPES = (_engine.Stream, _engine.ObservationIterator, _engine.Expression, _engine.ExpressionFilter)
