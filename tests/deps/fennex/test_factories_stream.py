"""Streams of keyed multi-series from readers, text files and queues (``graple``).

The engine's keyed stream class is replaced by a recorder so that the calls the factory makes
can be seen; the time reference systems and callbacks are the real ones."""
import datetime
import queue
import types

import pytest

from divevi_ro_zera.deps.fennex import graple
from divevi_ro_zera.deps.fennex.data_structures.graple.Touvoum import Touvoum
from divevi_ro_zera.deps.fennex.data_structures.io.PullTouvoumReader import PullTouvoumReader
from divevi_ro_zera.deps.fennex.data_structures.io.PushTouvoumReader import PushTouvoumReader
from divevi_ro_zera.deps.fennex.data_structures.io.Sneiskes import Sneiskes
from divevi_ro_zera.deps.fennex.data_structures.observations.Observation import Observation
from divevi_ro_zera.deps.fennex.data_structures.cross_language import _proxies


class _Streams:
    def __init__(self):
        self.calls = []

    def reader(self, *args):
        self.calls.append(("reader", args))
        return "engine stream"

    def textFile(self, *args):
        self.calls.append(("textFile", args))
        return "engine stream"


@pytest.fixture
def streams(monkeypatch, tsc):
    recorder = _Streams()
    root = tsc.packages.time_series
    monkeypatch.setattr(root, "streaming", types.SimpleNamespace(timeseries=types.SimpleNamespace(Touvoum=recorder)),
                        raising=False)
    return recorder


class _Pull(PullTouvoumReader):
    def poll(self):
        return []

    def parse(self, message):
        return message


def _trs(stream):
    j = stream._trs._j_trs
    return j.getGranularityMillis(), j.getStartText()


def test_reader_without_time_values(streams, tsc):
    stream = graple.reader(_Pull())
    assert isinstance(stream, Touvoum) and stream._trs is None and stream._tsc is tsc
    assert stream._j_stream_mts == "engine stream"
    ((name, args),) = streams.calls
    assert name == "reader" and len(args) == 1 and isinstance(args[0], _proxies.JavaPullTouvoumReader)


@pytest.mark.parametrize(
    "kwargs, expected",
    [
        ({"granularity": datetime.timedelta(minutes=1)}, (60000, "1970-01-01T00:00:00.000000Z")),
        ({"start_time": datetime.datetime(2021, 3, 4, 5)}, (1, "2021-03-04T05:00:00.000000Z")),
    ],
)
def test_reader_with_one_time_value(streams, kwargs, expected):
    stream = graple.reader(_Pull(), **kwargs)
    assert _trs(stream) == expected
    ((_, args),) = streams.calls
    assert len(args) == 2 and args[1] is stream._trs._j_trs


@pytest.mark.parametrize("reader", [PushTouvoumReader(), object(), None])
def test_anything_but_a_pull_reader_is_taken_as_a_push_reader(streams, reader):
    graple.reader(reader)
    proxy = streams.calls[0][1][0]
    assert isinstance(proxy, _proxies.JavaPushTouvoumReader) and proxy._py_reader is reader
    assert proxy.isFinite() is False and proxy.isFinished() is False


def test_queue_takes_the_pull_branch_over_sneiskes(streams, tsc):
    q = queue.Queue()
    stream = graple.queue(q)
    assert stream._trs is None
    proxy = streams.calls[0][1][0]
    assert isinstance(proxy, _proxies.JavaPullTouvoumReader)
    assert isinstance(proxy._py_reader, Sneiskes) and proxy._py_reader._py_queue is q
    q.put(("k", Observation(tsc, 4, 2.0)))
    (pair,) = proxy.read()
    assert pair.left() == "k" and pair.right().getTimeTick() == 4
    assert proxy.parse(pair) is pair

    g, s = datetime.timedelta(seconds=2), datetime.datetime(2000, 1, 1)
    timed = graple.queue(q, g, s)
    assert _trs(timed) == (2000, "2000-01-01T00:00:00.000000Z")


def test_text_file_calls(streams, tsc):
    def parse(line):
        key, tick, value = line.split(",")
        return (key, Observation(tsc, int(tick), float(value))) if key else None

    plain = graple.text_file("data.txt", parse)
    timed = graple.text_file("data.txt", parse, start_time=datetime.datetime(2020, 1, 1))
    (n1, a1), (n2, a2) = streams.calls
    assert n1 == n2 == "textFile" and len(a1) == 2 and len(a2) == 3
    assert a1[0] == "data.txt" and a2[2] is timed._trs._j_trs and plain._trs is None
    proxy = a1[1]
    assert proxy.evaluate(",1,2").isEmpty()
    present = proxy.evaluate("a,1,2.5").get()
    assert present.left() == "a" and present.right().getTimeTick() == 1 and present.right().getValue() == 2.5


def test_errors_propagate_and_nothing_is_made(monkeypatch, streams, tsc):
    with pytest.raises(AttributeError):
        graple.reader(_Pull(), granularity=5)
    assert streams.calls == []
