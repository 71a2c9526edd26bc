"""The native engine as Python sees it: collections, builder, multi-series, binary form."""
import pickle

import numpy as np
import pytest

from divevi_ro_zera._native import engine as e


def reference_sorted(ticks, values):
    """Python's sort is stable: equal ticks keep their arrival order."""
    order = sorted(range(len(ticks)), key=lambda i: ticks[i])
    return [ticks[i] for i in order], [values[i] for i in order]


@pytest.mark.parametrize("seed", range(5))
def test_collections_sort_stably_like_a_naive_sort(seed):
    rng = np.random.default_rng(seed)
    ticks = rng.integers(-5, 5, size=200)  # many equal ticks
    values = rng.normal(size=200)
    want_t, want_v = reference_sorted(ticks.tolist(), values.tolist())

    from_arrays = e.fromArrays(ticks, values)
    assert from_arrays.getTimeTicks().tolist() == want_t
    assert from_arrays.getValues().tolist() == want_v

    builder = e.newBuilder()
    for t, v in zip(ticks.tolist(), values.tolist()):
        builder.add(t, v)
    assert builder.result() == from_arrays
    assert builder.size() == 200  # the builder keeps what it holds


@pytest.mark.parametrize(
    "values, dtype_kind",
    [
        (np.array([1.5, np.nan, 3.0]), "f"),
        (np.array([1, 2, 3]), "i"),
        (np.array([[1.0, 2.0], [3.0, 4.0], [5.0, 6.0]]), "f"),
        (np.array(["a", "bb", "c"]), "O"),
        (np.array([True, False, True]), "O"),
        (np.array([{"k": 1}, None, [1, 2]], dtype=object), "O"),
    ],
)
def test_values_come_back_as_given(values, dtype_kind):
    c = e.fromArrays(np.array([0, 1, 2]), values)
    back = c.getValues()
    assert back.dtype.kind == dtype_kind
    if dtype_kind == "O":
        assert list(back) == list(values.tolist() if values.dtype != object else values)
    else:
        np.testing.assert_array_equal(back, values)


def test_host_arrays_with_different_lengths_are_refused():
    with pytest.raises(ValueError, match="as many values as ticks"):
        e.fromArrays(np.array([1, 2, 3]), np.array([1.0, 2.0]))


def test_slices_follow_inclusive_and_exclusive_bounds():
    c = e.fromArrays(np.array([1, 3, 3, 5, 9]), np.arange(5.0))
    assert c.slice(3, 5, True).getTimeTicks().tolist() == [3, 3, 5]
    assert c.slice(3, 9, False).getTimeTicks().tolist() == [5]
    assert c.slice(9, 1, True).size() == 0


def test_observation_text_and_pair_members():
    o = e.Observation(7, 2.0)
    assert str(o) == "TimeStamp: 7     Value: 2.0"
    assert (o.getTimeTick(), o.getValue()) == (7, 2.0)
    p = e.Pair("key", o)
    assert p.left() == "key" and p.right() == o
    trs = e.TRS(60_000, 1546300800000 * 1000)
    assert o.toString(trs) == "TimeStamp: 2019-01-01T00:07:00.000000Z     Value: 2.0"


def test_multi_series_keep_insertion_order():
    a = e.fromArrays(np.array([1]), np.array([1.0]))
    b = e.fromArrays(np.array([2]), np.array([2.0]))
    m = e.MultiTimeSeries({"10": a, "2": b, 1: a})
    assert m.keys() == ["10", "2", 1]
    assert m.get("2") == b and m.get("missing") is None


class Opaque:
    def __init__(self, name):
        self.name = name

    def __eq__(self, other):
        return isinstance(other, Opaque) and other.name == self.name


def test_every_engine_object_round_trips_through_pickle():
    trs = e.TRS(1000, 1_600_000_000_000_000, -3600)
    builder = e.newBuilder()
    builder.add(2, Opaque("x"))
    builder.add(1, [1, "a", None, {"k": 2.5}])
    builder.add(1, e.Pair(1, e.Observation(3, "v")))
    general = builder.result(trs)
    numbers = e.fromArrays(np.array([3, 1]), np.array([[1.0, 2.0], [3.0, 4.0]]))
    objects = [
        e.Observation(5, [1.5, "x"]),
        e.Pair(None, True),
        general,
        numbers,
        e.Segment(numbers, 0, 10),
        e.MultiTimeSeries({"a": general, 7: numbers}),
        trs,
    ]
    for obj in objects:
        back = pickle.loads(pickle.dumps(obj))
        assert type(back) is type(obj)
        assert back == obj
    segment = pickle.loads(pickle.dumps(e.Segment(numbers, 0, 10)))
    assert (segment.start(), segment.end()) == (0, 10)
    assert pickle.loads(pickle.dumps(general)).getTRS() == trs


def test_malformed_binary_forms_are_refused():
    data = e.serialize(e.fromArrays(np.array([1, 2]), np.array([1.0, 2.0])))
    assert data[:4] == b"DVEN"
    for bad in (data[:-1], data + b"\0", b"XXXX" + data[4:], data[:4] + bytes([e.FORMAT_VERSION + 1, 0]) + data[6:]):
        with pytest.raises(ValueError):
            e.deserialize(bad)


class Doubler:
    def __init__(self):
        self.calls = 0

    def evaluate(self, v):
        self.calls += 1
        return v * 2


def test_callbacks_run_under_the_engine_and_their_errors_reach_the_caller():
    c = e.fromArrays(np.array([2, 1, 3]), np.array([2.0, 1.0, 3.0]))
    f = Doubler()
    assert c.map(f).getValues().tolist() == [2.0, 4.0, 6.0]
    assert f.calls == 3

    class Odd:
        def evaluate(self, v):
            return int(v) % 2 == 1

    assert c.filter(Odd()).getTimeTicks().tolist() == [1, 3]

    class Failing:
        def evaluate(self, v):
            raise LookupError(f"no value for {v}")

    with pytest.raises(LookupError, match="no value for 1.0"):
        c.map(Failing())


class ListReader:
    """A host series reader over (tick, value) pairs, in the shape the reader proxies expect."""

    def __init__(self, tsc, pairs):
        from divevi_ro_zera.deps.fennex.data_structures import Observation

        self.observations = [Observation(tsc, t, v) for t, v in pairs]
        self.asked = []

    def read(self, start, end, inclusive_bounds):
        self.asked.append((start, end, inclusive_bounds))
        return iter(self.observations)

    def start(self):
        return min(o.time_tick for o in self.observations)

    def end(self):
        return max(o.time_tick for o in self.observations)

    def close(self):
        return None


@pytest.mark.parametrize("factory_name", ["TimeSeriesReader", "JavaTimeSeriesReader"])
def test_series_over_a_host_reader(tsc, factory_name):
    from divevi_ro_zera.deps.fennex.data_structures import TimeSeries

    host = ListReader(tsc, [(5, 0.5), (1, 0.1), (3, 0.3), (3, 0.35)])
    proxy = getattr(tsc.grepleik.java_implementations, factory_name)(host)
    series = TimeSeries(tsc, tsc.packages.time_series.core.timeseries.TimeSeries.reader(proxy))
    assert [(o.time_tick, o.value) for o in series.materialize()] == [(1, 0.1), (3, 0.3), (3, 0.35), (5, 0.5)]
    assert [o.time_tick for o in series.materialize(1, 5, False)] == [3, 3]  # what strays outside is dropped
    assert host.asked == [(1, 5, True), (1, 5, False)]


def test_unbound_series_steps_and_their_errors(tsc):
    factory = tsc.grepleik.java_implementations
    base = e.TimeSeries.list([1.0, 2.0, 3.0, 4.0])
    doubled = base.map(factory.UnaryMapFunction(lambda v: v * 2)).filter(factory.FilterFunction(lambda v: v > 3))
    assert doubled.materialize().getTimeTicks().tolist() == [1, 2, 3]
    assert doubled.materialize(0, 2, True).getValues().tolist() == [4.0, 6.0]
    assert base.materialize().size() == 4  # steps make new series

    failing = base.map(factory.UnaryMapFunction(lambda v: 1 / (v - 3)))
    with pytest.raises(ZeroDivisionError):
        failing.materialize()

    class BadReader(ListReader):
        def read(self, start, end, inclusive_bounds):
            return [1, 2]

    with pytest.raises(TypeError, match="engine observations"):
        e.TimeSeries.reader(BadReader(tsc, [(1, 1.0)])).materialize()

    trs = e.TRS(1000, 0)
    assert e.TimeSeries.fromObservations(e.newBuilder().result(), trs).materialize().getTRS() == trs


def test_materialising_a_whole_collection_keeps_its_observations_type_and_time_reference():
    # A whole range reads the held collection without a copy; a segment, another time reference
    # or a part of the range still give a new plain collection of the right observations.
    ticks, values = np.array([1, 2, 2, 5]), np.array([1.0, 2.0, 3.0, 4.0])
    numbers = e.fromArrays(ticks, values)
    trs = e.TRS(1000, 0)
    for source, series_trs in ((numbers, None), (e.Segment(numbers, 0, 10), None), (numbers, trs)):
        series = e.TimeSeries.fromObservations(source, series_trs)
        whole = series.materialize()
        assert type(whole) is e.ObservationCollection and whole.getTRS() == series_trs
        assert whole.getTimeTicks().tolist() == ticks.tolist() and whole.getValues().tolist() == values.tolist()
        assert series.materialize(2, 5, False).getValues().tolist() == []
        assert series.materialize(2, 5, True).getValues().tolist() == [2.0, 3.0, 4.0]
        assert series.materialize(-10, 10, True).getValues().tolist() == values.tolist()
    assert numbers.getValues().tolist() == values.tolist() and numbers.getTRS() is None


def test_components_are_read_on_engine_threads_and_their_errors_reach_the_caller(tsc):
    import threading

    seen = set()

    class ThreadReader(ListReader):
        def read(self, start, end, inclusive_bounds):
            seen.add(threading.get_ident())
            return super().read(start, end, inclusive_bounds)

    factory = tsc.grepleik.java_implementations
    components = {k: e.TimeSeries.reader(factory.TimeSeriesReader(ThreadReader(tsc, [(k, float(k)), (0, 0.5)])))
                  for k in range(8)}
    multi = e.MultiTimeSeries(components)
    assert multi.keys() == list(range(8))
    expected = [[v for _, v in sorted([(k, float(k)), (0, 0.5)], key=lambda p: p[0])] for k in range(8)]
    assert [multi.get(k).getValues().tolist() for k in range(8)] == expected
    assert threading.get_ident() not in seen  # read by engine threads, not the caller's

    class Broken(ListReader):
        def read(self, start, end, inclusive_bounds):
            raise ConnectionError(f"source {start}..{end} unavailable")

    components[3] = e.TimeSeries.reader(factory.TimeSeriesReader(Broken(tsc, [(1, 1.0)])))
    with pytest.raises(ConnectionError, match="source 1..1 unavailable"):
        e.MultiTimeSeries(components)
