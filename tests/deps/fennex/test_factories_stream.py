"""Streams of keyed multi-series from readers, text files and queues (``graple``).

The first tests replace the engine's keyed stream class by a recorder to check the exact calls
the factories make (argument counts, reader proxies); the rest run the factories over the
engine's own keyed streams and check what the streams deliver."""
import datetime
import queue
import types

import pytest

from divevi_ro_zera.deps.fennex import graple
from divevi_ro_zera.deps.fennex.data_structures.graple.Touvoum import Touvoum
from divevi_ro_zera.deps.fennex.data_structures.io.PullTouvoumReader import PullTouvoumReader
from divevi_ro_zera.deps.fennex.data_structures.io.PushTouvoumReader import PushTouvoumReader
from divevi_ro_zera.deps.fennex.data_structures.io.Sneiskes import Sneiskes
from divevi_ro_zera.deps.fennex.data_structures.io.MultiGlanael import MultiGlanael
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


# ---- the same factories over the engine's own keyed streams ---------------------------------------


def _polled(stream):
    """What one poll of the engine stream gives: key -> [(tick, value), ...]."""
    polled = stream.poll(1)
    return {key: [(o.getTimeTick(), o.getValue()) for o in c] for key, c in polled._j_mts.items()}


def _naive(triples):
    out = {}
    for key, tick, value in triples:
        out.setdefault(key, []).append((tick, value))
    return {k: sorted(v, key=lambda p: p[0]) for k, v in out.items()}


TRIPLES = [("a", 3, 3.0), ("b", 2, 2.0), ("a", 1, 1.0), ("c", 4, -1.5), ("b", 5, 0.25)]


def test_queue_stream_gives_each_key_its_observations(tsc):
    q = queue.Queue()
    stream = graple.queue(q)
    for key, tick, value in TRIPLES:
        q.put((key, Observation(tsc, tick, value)))
    assert _polled(stream) == _naive(TRIPLES)
    # A later poll gives only what was put since.
    q.put(("b", Observation(tsc, 9, 9.0)))
    assert _polled(stream) == {"b": [(9, 9.0)]}


@pytest.mark.parametrize("kwargs, expected", [
    ({}, None),
    ({"granularity": datetime.timedelta(seconds=2)}, (2000, "1970-01-01T00:00:00.000000Z")),
    ({"start_time": datetime.datetime(2021, 3, 4, 5)}, (1, "2021-03-04T05:00:00.000000Z")),
])
def test_engine_streams_carry_the_time_reference(tsc, kwargs, expected):
    q = queue.Queue()
    stream = graple.queue(q, **kwargs)
    q.put(("k", Observation(tsc, 4, 2.0)))
    polled = stream.poll(1)
    ((key, collection),) = polled._j_mts.items()
    trs = collection.getTRS()
    assert key == "k" and [(o.getTimeTick(), o.getValue()) for o in collection] == [(4, 2.0)]
    assert (None if trs is None else (trs.getGranularityMillis(), trs.getStartText())) == expected


def test_push_and_pull_readers_feed_engine_streams(tsc):
    pair = tsc.packages.time_series.core.utils.Pair
    push = PushTouvoumReader()
    pushed = graple.reader(push)
    for key, tick, value in TRIPLES:
        push.push(pair(key, Observation(tsc, tick, value)._j_observation))
    assert _polled(pushed) == _naive(TRIPLES)

    class Pull(PullTouvoumReader):
        """Hands out its messages (key, tick, value) once, parsed into engine pairs."""

        def __init__(self, messages):
            super().__init__()
            self.messages = list(messages)

        def poll(self):
            out, self.messages = self.messages, []
            return out

        def parse(self, message):
            key, tick, value = message
            return pair(key, Observation(tsc, tick, value)._j_observation)

    assert _polled(graple.reader(Pull(TRIPLES))) == _naive(TRIPLES)


def test_text_file_stream_reads_every_line(tsc, tmp_path):
    path = tmp_path / "data.txt"
    lines = [f"{k},{t},{v}" for k, t, v in TRIPLES] + [",7,1.0"]
    path.write_text("\n".join(lines) + "\n")

    def parse(line):
        key, tick, value = line.strip().split(",")
        return (key, Observation(tsc, int(tick), float(value))) if key else None

    stream = graple.text_file(str(path), parse)
    seen = []
    stream.add_sink(_Sink(seen)).run()  # the file is finite: run returns at its end
    assert _merge(seen) == _naive(TRIPLES)
    assert _polled(graple.text_file(str(path), parse, granularity=datetime.timedelta(seconds=1))) == _naive(TRIPLES)


class _Sink(MultiGlanael):
    def __init__(self, seen):
        self.seen = seen

    def dump(self, observations_dict):
        self.seen.append({k: [(o.time_tick, o.value) for o in v] for k, v in observations_dict.items()})


def _merge(dumps):
    out = {}
    for d in dumps:
        for k, v in d.items():
            out.setdefault(k, []).extend(v)
    return {k: sorted(v, key=lambda p: p[0]) for k, v in out.items()}


def test_errors_of_the_line_parser_reach_the_caller(tsc, tmp_path):
    path = tmp_path / "data.txt"
    path.write_text("a,1,x\n")

    def parse(line):
        key, tick, value = line.strip().split(",")
        return key, Observation(tsc, int(tick), float(value))

    with pytest.raises(ValueError, match="could not convert"):
        graple.text_file(str(path), parse).run()
