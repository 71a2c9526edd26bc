"""Keyed streams, segment keyed streams and keyed series of segments."""
import datetime
import queue

import numpy as np
import pytest

from engine_recorders import StreamRecorder as Recorder
from divevi_ro_zera.deps.fennex.data_structures.glateix.MultiTimeSeries import MultiTimeSeries
from divevi_ro_zera.deps.fennex.data_structures.glateix.Rikrun import Rikrun
from divevi_ro_zera.deps.fennex.data_structures.graple.Skoutron import Skoutron
from divevi_ro_zera.deps.fennex.data_structures.graple.Touvoum import Touvoum
from divevi_ro_zera.deps.fennex.functions import brouker, expressions, reducers


def keyed(tsc, items, end=True):
    """A keyed stream over a queue of (key, tick, value)."""
    ts = tsc.packages.time_series
    q = queue.Queue()
    for key, tick, value in items:
        q.put(ts.core.utils.Pair(key, ts.core.observation.Observation(tick, value)))
    if end:
        q.put(None)
    return Touvoum(tsc, ts.streaming.timeseries.Touvoum.reader(ts.streaming.io.QueueReader(q))), q


def drain(stream):
    """{key: [(tick, value), ...]} until the stream is exhausted."""
    out = {}
    while True:
        mts = stream.poll(1)
        for key, collection in mts._j_mts.items():
            out.setdefault(key, []).extend((o.getTimeTick(), o.getValue()) for o in collection)
        if mts._j_mts.size() == 0 and stream._j_stream_mts.isDone():
            return out


DATA = [("a", t, float(t)) for t in range(6)] + [("b", t, float(10 * t)) for t in range(0, 6, 2)]


def test_poll_peek_next_and_iteration(tsc):
    s, q = keyed(tsc, [("a", 1, 1.0)], end=False)
    rec = Recorder()
    Touvoum(tsc, rec).poll()
    next(Touvoum(tsc, rec))
    assert [a for _, _, a in rec.log] == [(-1,), ()]
    peeked = s.peek()
    assert isinstance(peeked, MultiTimeSeries) and peeked.keys() == ["a"]
    assert s.poll().keys() == ["a"]
    assert s.peek() is None
    q.put(tsc.packages.time_series.core.utils.Pair("b", tsc.packages.time_series.core.observation.Observation(2, 5.0)))
    assert next(iter(s)).keys() == ["b"]


def test_partition_counts_and_results(tsc):
    rec = Recorder()
    s = Touvoum(tsc, rec, object())
    cpus = tsc.packages.java.lang.Runtime.getRuntime().availableProcessors()
    assert s.partition()._trs is None
    s.partition(-1.0)
    s.partition(0, 20)
    assert [a for _, _, a in rec.log] == [(cpus, 1000), (cpus, 1000), (0, 20)]
    many = [(k, t, float(t)) for k in "abcdefgh" for t in range(30)]
    plain = drain(keyed(tsc, many)[0].map(lambda v: v * 2))
    parted = drain(keyed(tsc, many)[0].partition(4, 1).map(lambda v: v * 2))
    assert {k: sorted(v) for k, v in parted.items()} == plain


def test_keyed_operators_work_per_key(tsc):
    s = keyed(tsc, DATA)[0]
    out = drain(s.map_with_key(lambda k, v: f"{k}{v:g}").filter(lambda v: not v.endswith("0")))
    assert out == {"a": [(t, f"a{t}") for t in range(1, 6)]}
    out = drain(keyed(tsc, DATA)[0].map(expressions.id()).flatmap(lambda v: [v, v]))
    assert out["b"] == [(0, 0.0), (0, 0.0), (2, 20.0), (2, 20.0), (4, 40.0), (4, 40.0)]
    out = drain(keyed(tsc, DATA)[0].resample(1, brouker.linear()))
    assert out["b"] == [(t, float(10 * t)) for t in range(5)]


def test_map_filter_and_anchor_take_expressions(tsc):
    vectors = [("a", t, [float(t), float(-t)]) for t in range(4)]
    out = drain(keyed(tsc, vectors)[0].map(expressions.id(key=1)))
    assert out == {"a": [(t, float(-t)) for t in range(4)]}
    rec = Recorder()
    expression = expressions.id()
    Touvoum(tsc, rec).filter(expression)
    assert type(rec.log[-1][2][0]).__name__ == "ExpressionFilter"
    with pytest.raises(TypeError):
        Touvoum(tsc, rec).filter(object())
    with pytest.raises(TypeError):
        Touvoum(tsc, rec).map(object())


def test_segmentations_return_segment_streams(tsc, monkeypatch):
    rec = Recorder()
    monkeypatch.setattr(tsc.packages.time_series.streaming.utils, "PythonConnector", Recorder(rec.log, "connector"))
    trs = object()
    s = Skoutron(tsc, rec, trs)
    assert s._j_segment_ts is rec and s._j_stream_mts is rec and Skoutron(tsc, rec)._trs is None
    for made in (s.segment(2), s.segment_by_time(3), s.segment_by_anchor(lambda v: True, 1, 1),
                 s.segment_by_auto_clock_time({"12:00"}, 2.0)):
        assert type(made) is Skoutron and made._trs is trs
    for made in (s.map(abs), s.map_with_key(max), s.add_sink(object()), s.partition(2), s.inner_join(s)):
        assert type(made) is Touvoum
    assert s.with_trs()._trs.start_time.tzinfo is datetime.timezone.utc


def test_segment_keyed_stream_reduces_filters_and_transforms(tsc):
    seg = keyed(tsc, DATA)[0].segment(2, 2)
    assert drain(seg.transform(reducers.average())) == {"a": [(0, 0.5), (2, 2.5), (4, 4.5)], "b": [(0, 10.0)]}
    rec = Recorder()
    Skoutron(tsc, rec).transform({"m": reducers.average()})
    assert isinstance(rec.log[-1][2][0], dict)
    seg = keyed(tsc, DATA)[0].segment(2, 2)
    kept = drain(seg.filter(lambda segment: segment.start >= 2).transform(reducers.average()))
    assert kept == {"a": [(2, 2.5), (4, 4.5)]}


def test_keyed_joins_pair_equal_keys(tsc):
    left = [("a", 0, 1.0), ("a", 1, 2.0), ("b", 1, 5.0)]
    right = [("a", 1, 10.0), ("b", 1, 50.0), ("b", 2, 60.0)]
    out = drain(keyed(tsc, left)[0].inner_join(keyed(tsc, right)[0]))
    assert out == {"a": [(1, [2.0, 10.0])], "b": [(1, [5.0, 50.0])]}
    out = drain(keyed(tsc, left)[0].full_join(keyed(tsc, right)[0], lambda l, r: (l, r)))
    assert {k: [(t, (p.left(), p.right())) for t, p in v] for k, v in out.items()} == {
        "a": [(0, (1.0, None)), (1, (2.0, 10.0))], "b": [(1, (5.0, 50.0)), (2, (None, 60.0))]}
    rec = Recorder()
    trs = object()
    assert Touvoum(tsc, rec, trs).interval_join(Touvoum(tsc, rec), expressions.id(), 1, 1)._trs is trs
    assert Touvoum(tsc, rec, trs).left_join(Touvoum(tsc, rec))._trs is None


def test_sinks_text_files_and_pair_streams(tsc, tmp_path):
    class Sink:
        def __init__(self):
            self.keys = []

        def dump(self, observations_dict):
            self.keys.extend(observations_dict)

    sink = Sink()
    assert keyed(tsc, DATA)[0].add_sink(sink).run() is None
    assert sorted(set(sink.keys)) == ["a", "b"]
    path = tmp_path / "lines.txt"
    path.write_text("a,1,2.5\nskip\nb,2,3.5\n")
    ts = tsc.packages.time_series
    factory = tsc.grepleik.java_implementations

    def parse(line):
        parts = line.split(",")
        if len(parts) != 3:
            return None
        return parts[0], ts.core.observation.Observation(int(parts[1]), float(parts[2]))

    stream = Touvoum(tsc, ts.streaming.timeseries.Touvoum.textFile(
        str(path), factory.UnaryMapFunctionTupleResultingInOptional(parse)))
    assert drain(stream) == {"a": [(1, 2.5)], "b": [(2, 3.5)]}
    pairs = list(keyed(tsc, DATA[:2])[0].to_multi_observation_stream())
    assert [(k, o.time_tick, o.value) for k, o in pairs] == [("a", 0, 0.0), ("a", 1, 1.0)]


def test_keyed_series_of_segments(tsc):
    j = tsc.packages.time_series.core.timeseries.MultiTimeSeries({})
    r = Rikrun(tsc, j)
    assert isinstance(r, MultiTimeSeries) and r._j_segment_mts is j and r._tsc is tsc and len(r) == 0
    assert "Segment" in Rikrun.__doc__
    with pytest.raises(TypeError):
        Rikrun(tsc)


def test_native_expressions_agree_with_python_on_random_values(tsc):
    rng = np.random.default_rng(5)
    values = rng.normal(size=300)
    x = expressions.id()
    stream = keyed(tsc, [("k", t, float(v)) for t, v in enumerate(values)])[0]
    out = drain(stream.map(abs(x * 3.0 - 1.0) / 2.0).filter((x > 0.5) & ~(x > 2.0)))
    expected = [(t, abs(v * 3.0 - 1.0) / 2.0) for t, v in enumerate(values)]
    assert out == {"k": [(t, y) for t, y in expected if 0.5 < y <= 2.0]}
    assert repr(x * 2 + 1) == "((id() * 2) + 1)"
    assert (x * 2).evaluate(4) == 8 and (x.eq(3)).evaluate(3.0) is True


def test_time_windows_agree_with_a_naive_cut_on_random_ticks(tsc):
    rng = np.random.default_rng(9)
    ticks = np.unique(rng.integers(0, 500, 120))
    window, step = 25, 10
    stream = keyed(tsc, [("k", int(t), float(t)) for t in ticks])[0]
    got = drain(stream.segment_by_time(window, step))["k"]
    first, starts = int(ticks[0]), []
    start = first
    while start <= ticks[-1]:
        starts.append(start)
        start += step
    naive = [(s, [int(t) for t in ticks if s <= t <= s + window - 1]) for s in starts]
    assert [(t, [o.getTimeTick() for o in seg]) for t, seg in got] == [(s, w) for s, w in naive if w]


@pytest.mark.parametrize("window, step", [(16, 16), (5, 2), (1, 3), (2, 7)])
def test_numbers_by_column_agree_with_numbers_one_by_one(tsc, window, step):
    """A replayed collection of numbers runs maps, filters and count windows by column; a reader
    source runs them value by value: the two agree."""
    from divevi_ro_zera.deps.fennex.observations import observations

    rng = np.random.default_rng(window)
    ticks, values = np.arange(5000) * 3, rng.normal(size=5000)
    x = expressions.id()

    def pipeline(stream):
        return stream.map(x * x - x / 2.0).filter((x > 0.1) & ~(x > 3.0) | x.eq(0.0)).map(abs(-x)).segment(window, step)

    ts = tsc.packages.time_series
    by_column = Touvoum(tsc, ts.streaming.timeseries.Touvoum.collection("k", observations(ticks, values)._j_observations))
    one_by_one = keyed(tsc, [("k", int(t), float(v)) for t, v in zip(ticks, values)])[0]
    got, want = drain(pipeline(by_column)), drain(pipeline(one_by_one))
    assert [(t, s.start(), s.end(), [(o.getTimeTick(), o.getValue()) for o in s]) for t, s in got["k"]] == [
        (t, s.start(), s.end(), [(o.getTimeTick(), o.getValue()) for o in s]) for t, s in want["k"]]
    y = values * values - values / 2.0
    kept = [(int(t), float(v)) for t, v in zip(ticks, y) if (0.1 < v <= 3.0) or v == 0.0]
    assert len(got["k"]) == (len(kept) - window) // step + 1


@pytest.mark.parametrize("window, step", [(16, 16), (5, 2), (3, 7), (1, 1)])
def test_numeric_reducers_run_natively_by_column_and_by_item(tsc, window, step):
    """Count windows of a replayed collection of numbers are reduced where they lie (by column),
    windows of a reader source segment by segment; both equal numpy's mean and sample
    deviation of every window, as the host reducers compute them."""
    from numpy.lib.stride_tricks import sliding_window_view
    from divevi_ro_zera.deps.fennex.observations import observations

    rng = np.random.default_rng(window + step)
    ticks, values = np.arange(3000) * 2, rng.normal(size=3000)
    views = sliding_window_view(values, window)[::step]
    ts = tsc.packages.time_series
    for reducer, expected in ((reducers.average(), views.mean(axis=1)),
                              (reducers.standard_deviation(), views.std(axis=1, ddof=1) if window > 1
                               else np.full(len(views), np.nan))):
        by_column = Touvoum(tsc, ts.streaming.timeseries.Touvoum.collection(
            "k", observations(ticks, values)._j_observations)).segment(window, step).transform(reducer)
        one_by_one = keyed(tsc, [("k", int(t), float(v)) for t, v in zip(ticks, values)])[0] \
            .segment(window, step).transform(reducer)
        for stream in (by_column, one_by_one):
            got = drain(stream)["k"]
            assert [t for t, _ in got] == ticks[: len(views) * step: step].tolist()
            np.testing.assert_array_equal([v for _, v in got], expected)
            host = [reducer.reduce(observations(ticks[i * step: i * step + window],
                                                values[i * step: i * step + window])._j_observations)
                    for i in (0, len(views) - 1)]
            np.testing.assert_array_equal(host, [got[0][1], got[-1][1]])


def _window_cases():
    """(size, window, step, NaN positions): windows that divide the series or leave a rest,
    overlap or skip observations, span the short and the pairwise-split sums, outgrow the series,
    series large enough to be reduced on several threads, and one of more windows than a pull
    reduces (2^20)."""
    return [(0, 4, 4, ()), (3, 5, 1, ()), (5, 5, 5, ()), (1001, 16, 16, ()), (1000, 7, 3, (0, 500)),
            (999, 10, 13, (998,)), (777, 1, 1, (3,)), (1200, 300, 50, (10,)), (640, 129, 1, ()),
            (300_000, 16, 16, (123_456,)), (200_001, 3, 2, ()), (1_100_000, 2, 1, (1_048_576,))]


def _drain_arrays(stream):
    """(ticks, values) of everything a keyed engine stream hands out until it is exhausted."""
    ticks, values = [], []
    while True:
        got = stream.poll(1)
        for _, c in got.items():
            ticks.append(np.asarray(c.getTimeTicks(), dtype=np.int64))
            values.append(np.asarray(c.getValues(), dtype=float))
        if got.size() == 0 and stream.isDone():
            return np.concatenate([np.zeros(0, np.int64)] + ticks), np.concatenate([np.zeros(0)] + values)


@pytest.mark.parametrize("size, window, step, nans", _window_cases())
def test_window_reductions_of_a_collection_in_memory_agree_with_numpy_and_every_route(tsc, size, window, step, nans):
    """Count windows of a collection held in memory, reduced in one pass over its values, equal
    numpy's mean and sample deviation of every window to the last bit, and the same windows cut
    from small blocks (windows straddling blocks), read one by one, or left as segments."""
    from numpy.lib.stride_tricks import sliding_window_view
    from divevi_ro_zera._native import engine

    rng = np.random.default_rng(size + window)
    ticks, values = np.cumsum(rng.integers(1, 4, size)), rng.normal(size=size)
    values[list(nans)] = np.nan
    collection = engine.fromArrays(ticks, values)
    views = sliding_window_view(values, window)[::step] if window <= size else np.zeros((0, window))
    want_ticks = ticks[::step][: len(views)]
    x = engine.Expression.id()

    def in_memory():
        return engine.Stream.fromCollection(collection, "k", True)

    def in_blocks():  # a map in between: the windows are cut from the blocks as they pass
        return engine.Stream.fromCollection(collection, "k", True, 7 if size <= 1200 else 4093).map(x * 1.0)

    for reducer, expected in ((reducers.average(), views.mean(axis=1) if len(views) else np.zeros(0)),
                              (reducers.standard_deviation(), views.std(axis=1, ddof=1) if window > 1 and len(views)
                               else np.full(len(views), np.nan))):
        routes = [in_memory, in_blocks]
        if size <= 1200:
            routes.append(lambda: keyed(tsc, [("k", int(t), float(v)) for t, v in zip(ticks, values)])[0]
                          ._j_stream_mts)
        for route in routes:
            got_ticks, got_values = _drain_arrays(route().segment(window, step).transform(reducer))
            np.testing.assert_array_equal(got_ticks, want_ticks)
            np.testing.assert_array_equal(got_values, expected)

    if size <= 1200:
        segments = in_blocks().segment(window, step)
        got = []
        while not segments.isDone():
            got += [seg for _, c in segments.poll(1).items() for seg in c.getValues()]
        assert [(s.start(), s.end()) for s in got] == [(t, t2) for t, t2 in zip(want_ticks, ticks[window - 1::step])]
        for s, view in zip(got, views):
            np.testing.assert_array_equal(np.asarray(s.getValues()), view)


def test_numeric_reducers_leave_other_segments_to_the_host(tsc):
    """Segments of other values go to the host reducer, which refuses them as before; a
    reducer the engine does not know is the host's alone."""
    texts = keyed(tsc, [("a", t, str(t)) for t in range(4)])[0].segment(2, 2)
    with pytest.raises(TypeError, match="average"):
        drain(texts.transform(reducers.average()))
    calls = []

    class Host:
        _native = "median"                     # no such engine reducer: the host reduces

        def reduce(self, collection):
            calls.append(collection.size())
            return 1.0

    assert drain(keyed(tsc, DATA)[0].segment(2, 2).transform(Host()))["a"] == [(0, 1.0), (2, 1.0), (4, 1.0)]
    assert len(calls) == 4


def test_polls_of_numbers_by_column_match_numpy(tsc):
    """Polling a replayed collection of numbers, mapped and filtered, gives what numpy computes
    from the arrays: per key for a keyed stream, one series with the source's time reference
    system for a single-series stream, nothing once exhausted; what a peek resolved comes first."""
    from divevi_ro_zera._native import engine

    rng = np.random.default_rng(11)
    ticks, values = np.cumsum(rng.integers(0, 3, 40_000)), rng.normal(size=40_000)  # repeated ticks too
    x = engine.Expression.id()
    keep = (values * 3.0 - 1.0 > 0.5) | (values < -2.0)
    want_ticks, want_values = ticks[keep], (values * 3.0 - 1.0)[keep]

    def pipeline(collection, keyed):
        source = engine.Stream.fromCollection(collection, "k" if keyed else None, keyed, 4096)
        return source.map(x * 3.0 - 1.0).filter((x > 0.5) | (x < -7.0))

    def arrays(parts):
        return (np.concatenate([np.asarray(p.getTimeTicks()) for p in parts]),
                np.concatenate([np.asarray(p.getValues()) for p in parts]))

    stream, parts = pipeline(engine.fromArrays(ticks, values), True), []
    while not stream.isDone():
        got = stream.poll(1)
        assert list(got.keys()) in ([], ["k"])
        parts += [c for _, c in got.items()]
    got_ticks, got_values = arrays(parts)
    np.testing.assert_array_equal(got_ticks, want_ticks)
    np.testing.assert_array_equal(got_values, want_values)
    assert stream.poll(1).size() == 0

    trs = engine.TRS(60_000, 0)
    stream = pipeline(engine.fromArrays(ticks, values, trs), False)
    assert stream.peek().isPresent()  # resolved by items, then polled by columns
    parts = []
    while not stream.isDone():
        series = stream.poll(1)
        assert series.getTRS().toString() == trs.toString()
        parts.append(series.materialize())
    got_ticks, got_values = arrays(parts)
    np.testing.assert_array_equal(got_ticks, want_ticks)
    np.testing.assert_array_equal(got_values, want_values)
    assert stream.poll(1).materialize().size() == 0
