"""Making streams of keyed multi-series from host readers, text files and queues."""
from divevi_ro_zera.deps.fennex import _get_context
from divevi_ro_zera.deps.fennex.data_structures import TRS
from divevi_ro_zera.deps.fennex.data_structures.io.PullTouvoumReader import PullTouvoumReader
from divevi_ro_zera.deps.fennex.data_structures.graple.Touvoum import Touvoum
import datetime


def _time_reference(tsc, granularity, start_time):
    if granularity is None and start_time is None:
        return None
    if granularity is None:
        granularity = datetime.timedelta(milliseconds=1)
    if start_time is None:
        start_time = datetime.datetime(1970, 1, 1, 0, 0, 0, 0)
    return TRS(tsc, granularity, start_time)


def _stream(tsc, j_stream, trs):
    if trs is None:
        return Touvoum(tsc, j_stream)
    return Touvoum(tsc, j_stream, trs)


def reader(stream_reader, granularity=None, start_time=None):
    """A stream over a reader of keyed observations: a pull reader (``PullTouvoumReader``) that
    the engine polls, or any other reader, taken as a push reader."""
    tsc = _get_context()
    if isinstance(stream_reader, PullTouvoumReader):
        py_reader = tsc.grepleik.java_implementations.JavaPullTouvoumReader(stream_reader)
    else:
        py_reader = tsc.grepleik.java_implementations.JavaPushTouvoumReader(stream_reader)
    trs = _time_reference(tsc, granularity, start_time)
    factory = tsc.packages.time_series.streaming.timeseries.Touvoum
    j_stream = factory.reader(py_reader) if trs is None else factory.reader(py_reader, trs._j_trs)
    return _stream(tsc, j_stream, trs)


def text_file(path, map_func, granularity=None, start_time=None):
    """A stream over the lines of a text file; ``map_func`` turns one line into a (key,
    ``Observation``) tuple, or None for a line that yields nothing."""
    tsc = _get_context()
    trs = _time_reference(tsc, granularity, start_time)
    j_map_func = tsc.grepleik.java_implementations.UnaryMapFunctionTupleResultingInOptional(map_func)
    factory = tsc.packages.time_series.streaming.timeseries.Touvoum
    if trs is None:
        j_stream = factory.textFile(path, j_map_func)
    else:
        j_stream = factory.textFile(path, j_map_func, trs._j_trs)
    return _stream(tsc, j_stream, trs)


def queue(key_observation_queue, granularity=None, start_time=None):
    """A stream over a ``queue.Queue`` of (key, ``Observation``) tuples; polling never waits."""
    from divevi_ro_zera.deps.fennex.data_structures.io.Sneiskes import Sneiskes

    return reader(Sneiskes(key_observation_queue), granularity, start_time)
