"""Streams of one series: what the handles hand the engine, and what the engine's pipeline yields."""
import datetime
import math
import queue

import numpy as np
import pytest

from engine_recorders import StreamRecorder as Recorder
from divevi_ro_zera.deps.fennex.data_structures.stream_time_series.SegmentSnolael import SegmentSnolael
from divevi_ro_zera.deps.fennex.data_structures.stream_time_series.Snolael import Snolael
from divevi_ro_zera.deps.fennex.functions import brouker, reducers
from divevi_ro_zera.deps.fennex.functions import transformers as T


def stream_of(tsc, pairs, end=True):
    """A stream over a queue holding observations (tick, value); ends unless `end` is false."""
    ts = tsc.packages.time_series
    q = queue.Queue()
    for tick, value in pairs:
        q.put(ts.core.observation.Observation(tick, value))
    if end:
        q.put(None)
    return Snolael(tsc, ts.streaming.timeseries.Snolael.reader(ts.streaming.io.QueueReader(q))), q


def drain(stream):
    """Every (tick, value) until the stream is exhausted."""
    out = []
    while True:
        got = [(o.time_tick, o.value) for o in stream.poll(1).materialize()]
        if not got and stream._j_stream_time_series.isDone():
            return out
        out.extend(got)


def ticks_of(segment):
    return [o.getTimeTick() for o in segment]


def values_of(segment):
    return [o.getValue() for o in segment]


def test_polling_peeking_and_intervals_reach_the_engine(tsc):
    rec = Recorder()
    trs = object()
    s = Snolael(tsc, rec, trs)
    assert s.poll()._trs is trs and next(s)._trs is trs
    s.poll(500)
    s.poll(polling_interval=0)
    assert [(m, a) for _, m, a in rec.log] == [("poll", (-1,)), ("poll", ()), ("poll", (500,)), ("poll", (0,))]
    assert Snolael(tsc, rec)._trs is None


def test_peek_leaves_the_queue_and_poll_takes_it(tsc):
    s, q = stream_of(tsc, [], end=False)
    assert s.peek() is None
    q.put(tsc.packages.time_series.core.observation.Observation(1, 2.0))
    peeked = s.peek()
    assert peeked._trs is None and [o.value for o in peeked.materialize()] == [2.0]
    assert [o.value for o in s.poll().materialize()] == [2.0]
    assert s.peek() is None


def test_operators_hand_the_engine_their_arguments(tsc, monkeypatch):
    rec = Recorder()
    trs = object()
    connector = Recorder(rec.log, "connector")
    monkeypatch.setattr(tsc.packages.time_series.streaming.utils, "PythonConnector", connector)

    class Sub(Snolael):
        pass

    s = Sub(tsc, rec, trs)
    assert type(s.segment(4)) is SegmentSnolael and s.segment(4)._trs is trs
    s.segment_by_time(10)
    s.segment_by_time(10, None)
    s.segment_by_time(10, 3)
    s.segment_by_auto_clock_time(["09:00", "09:00", "17:00"], 1.5)
    s.segment_by_auto_clock_time(("09:00",), 2.0, 5)
    anchor = object()
    s.segment_by_anchor(anchor, 2, 3)
    calls = [(m, a) for _, m, a in rec.log]
    assert calls[0] == ("segment", (4, 1))
    assert [a[1:] for m, a in calls if m == "segmentByTime"] == [(10, 10), (10, 10), (10, 3)]
    clock = [a for m, a in calls if m == "segmentByAutoClockTime"]
    assert clock[0][1] == 2 and sorted(clock[0][2]) == ["09:00", "17:00"] and clock[0][3] == 1.5
    assert clock[1][1] == 5
    assert [a for m, a in calls if m == "segmentByAnchor"][0][1] is anchor
    for op in (s.map(abs), s.filter(abs), s.flatmap(abs), s.resample(5, None), s.fillna(None)):
        assert type(op) is Snolael and op._trs is trs and op._tsc is tsc
    assert s._j_stream_time_series is rec and s._trs is trs


def test_interpolator_arguments(tsc):
    rec = Recorder()
    s = Snolael(tsc, rec)
    engine_interpolator = brouker.linear()

    class Refusing:
        def __getattr__(self, name):
            raise RuntimeError("no attributes here")

    odd = Refusing()
    s.resample(5, engine_interpolator)
    s.resample(5, lambda h, f, t: 0)
    s.fillna(odd, math.nan)
    s.fillna(engine_interpolator)
    args = [a for _, _, a in rec.log]
    assert args[0][1] is engine_interpolator
    assert hasattr(args[1][1], "interpolate") and args[1][1] is not engine_interpolator
    assert args[2][0] is odd and math.isnan(args[2][1])
    assert args[3] == (engine_interpolator, None)


def test_sink_and_trs_handling(tsc):
    rec = Recorder()
    s = Snolael(tsc, rec, object())
    assert s.add_sink(object())._trs is None
    retimed = s.with_trs()
    assert retimed._trs.granularity == datetime.timedelta(milliseconds=1)
    assert retimed._trs.start_time == datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)
    j_trs = rec.log[-1][2][0]
    assert j_trs.getGranularity().toMillis() == 1 and j_trs.getStartTime().format() == "1970-01-01T00:00:00.000000Z"


@pytest.mark.parametrize(
    "granularity, millis",
    [(datetime.timedelta(milliseconds=1001), 1001), (datetime.timedelta(seconds=1), 1000),
     (datetime.timedelta(days=1), 86_400_000), (datetime.timedelta(microseconds=1500), 1),
     (datetime.timedelta(microseconds=500), 0), (datetime.timedelta(microseconds=-1500), -1)],
)
def test_with_trs_granularity_in_whole_milliseconds(tsc, granularity, millis):
    rec = Recorder()
    out = Snolael(tsc, rec).with_trs(granularity)
    assert rec.log[-1][2][0].getGranularity().toMillis() == millis
    assert out._trs.granularity is granularity


def test_with_trs_start_times(tsc):
    rec = Recorder()
    naive = Snolael(tsc, rec).with_trs(datetime.timedelta(seconds=1), datetime.datetime(2020, 5, 1, 12))
    assert naive._trs.start_time == datetime.datetime(2020, 5, 1, 12, tzinfo=datetime.timezone.utc)
    plus2 = datetime.timezone(datetime.timedelta(hours=2))
    Snolael(tsc, rec).with_trs(datetime.timedelta(seconds=1), datetime.datetime(2020, 5, 1, 12, tzinfo=plus2))
    assert rec.log[-1][2][0].getStartTime().format() == "2020-05-01T12:00:00.000000+02:00"


def test_retimed_ticks_count_granules_since_the_start(tsc):
    s, _ = stream_of(tsc, [(1000, 1.0), (2500, 2.0), (4000, 3.0)])
    retimed = s.with_trs(datetime.timedelta(seconds=1), datetime.datetime(1970, 1, 1, 0, 0, 1))
    assert drain(retimed) == [(0, 1.0), (1, 2.0), (3, 3.0)]


def test_map_filter_flatmap_pipeline_matches_plain_python(tsc):
    data = [(t, float(t % 7)) for t in range(50)]
    s, _ = stream_of(tsc, data)
    out = drain(s.map(lambda v: v * 10).filter(lambda v: v > 20).flatmap(lambda v: [v, -v]))
    expected = [(t, x) for t, v in data if v * 10 > 20 for x in (v * 10, -v * 10)]
    assert out == expected


def test_segments_by_count_time_and_anchor(tsc):
    data = [(t, float(t)) for t in (0, 1, 2, 5, 6, 7, 8, 12)]
    segments = drain(stream_of(tsc, data)[0].segment(3, 2))
    assert [ticks_of(seg) for _, seg in segments] == [[0, 1, 2], [2, 5, 6], [6, 7, 8]]
    assert [(seg.start(), seg.end()) for _, seg in segments] == [(0, 2), (2, 6), (6, 8)]
    by_time = drain(stream_of(tsc, data)[0].segment_by_time(4))
    assert [(t, ticks_of(seg)) for t, seg in by_time] == [(0, [0, 1, 2]), (4, [5, 6, 7]), (8, [8]),
                                                                        (12, [12])]
    s = stream_of(tsc, data)[0]
    anchors = drain(s.segment_by_anchor(tsc.grepleik.java_implementations.FilterFunction(lambda v: v in (5.0, 12.0)),
                                        3, 1))
    assert [(t, ticks_of(seg)) for t, seg in anchors] == [(5, [2, 5, 6]), (12, [12])]


def test_a_window_waits_until_it_is_complete(tsc):
    s, q = stream_of(tsc, [(0, 1.0), (1, 2.0)], end=False)
    segmented = s.segment_by_time(3)
    assert segmented.peek() is None
    q.put(tsc.packages.time_series.core.observation.Observation(3, 3.0))
    assert [o.time_tick for o in segmented.poll().materialize()] == [0]


def test_clock_time_segments(tsc):
    hour = 3_600_000
    data = [(h * hour, float(h)) for h in (7, 8, 9, 10, 16, 17, 18)]
    segments = drain(stream_of(tsc, data)[0].segment_by_auto_clock_time(["09:00", "17:00"], 0))
    assert [values_of(seg) for _, seg in segments] == [[7.0, 8.0], [9.0, 10.0, 16.0], [17.0, 18.0]]


def test_segment_streams_reduce_filter_and_transform(tsc):
    data = [(t, float(t * t)) for t in range(9)]
    seg = stream_of(tsc, data)[0].segment(3, 3)
    means = drain(seg.transform(reducers.average()))
    assert means == [(0, np.mean([0, 1, 4])), (3, np.mean([9, 16, 25])), (6, np.mean([36, 49, 64]))]
    seg = stream_of(tsc, data)[0].segment(3, 3)
    both = drain(seg.transform({"mean": reducers.average(), "sd": reducers.standard_deviation()}))
    assert both[1][1] == {"mean": np.mean([9, 16, 25]), "sd": np.std([9, 16, 25], ddof=1)}
    seg = stream_of(tsc, data)[0].segment(3, 3)
    kept = drain(seg.filter(lambda segment: len(segment) == 3 and segment.start > 0).transform_segments(T.difference()))
    assert [values_of(s) for _, s in kept] == [[7.0, 9.0], [13.0, 15.0]]


def test_resample_and_fillna_with_interpolators_match_numpy(tsc):
    ticks, values = [0, 3, 4, 10], [0.0, 3.0, 1.0, 7.0]
    out = drain(stream_of(tsc, zip(ticks, values))[0].resample(2, brouker.linear()))
    assert [t for t, _ in out] == [0, 2, 4, 6, 8, 10]
    np.testing.assert_allclose([v for _, v in out], np.interp([0, 2, 4, 6, 8, 10], ticks, values))
    seen = []

    def host(history, future, tick):
        seen.append(([o.time_tick for o in history], [o.time_tick for o in future], tick))
        return -1.0

    out = drain(stream_of(tsc, [(0, 1.0), (1, math.nan), (2, None), (3, 4.0)])[0].fillna(host, math.nan))
    assert out == [(0, 1.0), (1, -1.0), (2, -1.0), (3, 4.0)]
    assert seen == [([0], [3], 1), ([0], [3], 2)]


def test_joins(tsc):
    left = [(0, 1.0), (1, 2.0), (3, 4.0)]
    right = [(1, 20.0), (2, 30.0), (3, 40.0)]

    def pair():
        return stream_of(tsc, left)[0], stream_of(tsc, right)[0]

    a, b = pair()
    assert drain(a.inner_join(b)) == [(1, [2.0, 20.0]), (3, [4.0, 40.0])]
    a, b = pair()
    assert drain(a.inner_join(b, lambda l, r: l - r)) == [(1, -18.0), (3, -36.0)]
    a, b = pair()
    assert drain(a.left_join(b)) == [(0, [1.0, None]), (1, [2.0, 20.0]), (3, [4.0, 40.0])]
    a, b = pair()
    assert drain(a.left_outer_join(b, None, brouker.linear())) == [(0, [1.0, 20.0])]
    a, b = pair()
    assert drain(a.right_join(b, None, brouker.linear())) == [(1, [2.0, 20.0]), (2, [3.0, 30.0]), (3, [4.0, 40.0])]
    a, b = pair()
    assert drain(a.right_outer_join(b)) == [(2, [None, 30.0])]
    a, b = pair()
    assert drain(a.full_join(b, right_interp_func=lambda h, f, t: -1.0)) == [
        (0, [1.0, -1.0]), (1, [2.0, 20.0]), (2, [None, 30.0]), (3, [4.0, 40.0])]
    a, b = pair()
    joined = drain(a.interval_join(b, lambda v: v >= 2.0, 1, 0))
    assert [(t, l, ticks_of(c)) for t, (l, c) in ((t, (p.left(), p.right())) for t, p in joined)] == [
        (1, 2.0, [1]), (3, 4.0, [2, 3])]


def test_join_arguments_and_defaults(tsc):
    rec = Recorder()
    trs = object()
    s = Snolael(tsc, rec, trs)
    other = Snolael(tsc, Recorder(rec.log, "right"), object())
    assert s.inner_join(other)._trs is None
    assert s.interval_join(other, lambda v: True, 1, 2)._trs is trs
    s.left_join(other, interp_func=None)
    assert rec.log[-1][2][2] is None
    assert Snolael.left_join.__defaults__[1] is not Snolael.right_join.__defaults__[1]
    assert Snolael.full_join.__defaults__[1](1, 2, 3) is None
    from divevi_ro_zera.deps.fennex.data_structures.graple.Touvoum import Touvoum

    keyed = Touvoum(tsc, Recorder(rec.log, "keyed"))
    before = len(rec.log)
    with pytest.raises(AttributeError):
        s.full_join(keyed)
    assert len(rec.log) == before


def test_sinks_run_and_observation_streams(tsc):
    class Sink:
        def __init__(self):
            self.batches = []

        def dump(self, observations):
            self.batches.append([(o.time_tick, o.value) for o in observations])

    sink = Sink()
    s, _ = stream_of(tsc, [(t, float(t)) for t in range(5)])
    assert s.map(lambda v: v + 1).add_sink(sink).run() is None
    assert [x for batch in sink.batches for x in batch] == [(t, t + 1.0) for t in range(5)]
    s, _ = stream_of(tsc, [(1, "a"), (2, "b")])
    assert [(o.time_tick, o.value) for o in s.to_observation_stream()] == [(1, "a"), (2, "b")]


def test_callback_errors_reach_the_reader(tsc):
    s, _ = stream_of(tsc, [(0, 1.0)])

    def broken(v):
        raise ZeroDivisionError("no")

    mapped = s.map(broken)  # accepted when built
    with pytest.raises(ZeroDivisionError):
        mapped.poll()


def test_iteration_yields_one_series_per_poll(tsc):
    s, q = stream_of(tsc, [(0, 1.0)], end=False)
    it = iter(s)
    assert [o.value for o in next(it).materialize()] == [1.0]
    q.put(tsc.packages.time_series.core.observation.Observation(1, 2.0))
    assert [o.value for o in next(it).materialize()] == [2.0]
