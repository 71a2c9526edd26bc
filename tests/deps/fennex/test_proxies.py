"""Callbacks made by the native bridge's implementation factory."""
import numpy as np
import pytest

from divevi_ro_zera._native import engine as e
from divevi_ro_zera.deps.fennex.data_structures import BoundTimeSeries, Observation, TimeSeries
from divevi_ro_zera.deps.fennex.data_structures.cross_language import _proxies
from divevi_ro_zera.deps.fennex.data_structures.cross_language.native_bridge import NativeBotael


class Recorder:
    """A host function that records what it was called with."""

    def __init__(self, result=None, fn=None):
        self.calls = []
        self.result = result
        self.fn = fn

    def __call__(self, *args):
        self.calls.append(args)
        return self.fn(*args) if self.fn else self.result


@pytest.fixture
def factory(tsc):
    return tsc.grepleik.java_implementations


@pytest.fixture
def numbers():
    return e.fromArrays(np.array([3, 1, 2]), np.array([3.0, 1.0, 2.0]))


def test_factory_offers_every_callback_and_each_call_is_new(factory):
    assert isinstance(factory, NativeBotael)
    for name in _proxies.FACTORIES:
        a, b = getattr(factory, name)(print), getattr(factory, name)(print)
        assert type(a).__name__ == name and a is not b


def test_unary_map_runs_inside_the_engine(factory, numbers, tsc):
    f = Recorder(fn=lambda v: [v, v * 10])
    mapped = numbers.map(factory.UnaryMapFunction(f))
    assert [c[0] for c in f.calls] == [1.0, 2.0, 3.0]
    assert mapped.getValues().tolist() == [[1.0, 10.0], [2.0, 20.0], [3.0, 30.0]]  # a host list became an engine list


def test_remembered_kind_is_fixed_by_the_first_value(factory, tsc, monkeypatch):
    kinds = []
    grepleik = tsc.grepleik
    original = type(grepleik).cast_to_py_if_necessary
    monkeypatch.setattr(type(grepleik), "cast_to_py_if_necessary",
                        lambda self, obj, obj_type=None: kinds.append(obj_type) or original(self, obj, obj_type))
    proxy = factory.UnaryMapFunction(lambda o: o.time_tick)
    assert proxy.evaluate(e.Observation(4, 1.0)) == 4
    assert proxy.evaluate(e.Observation(5, 1.0)) == 5
    assert kinds == [None, 4]
    with pytest.raises(AttributeError):
        proxy.evaluate(e.Pair(1, 2))  # read as an observation
    other = factory.UnaryMapFunction(lambda o: o)
    assert other._obj_type is None  # kinds are per proxy


def test_failing_function_keeps_the_kind_and_reaches_the_engine_caller(factory, numbers):
    def fail(v):
        raise ArithmeticError(f"cannot map {v}")

    proxy = factory.UnaryMapFunction(fail)
    with pytest.raises(ArithmeticError, match="cannot map 1.0"):
        numbers.map(proxy)
    assert proxy._obj_type == 0


def test_filter_result_is_not_converted(factory, numbers):
    sentinel = object()
    proxy = factory.FilterFunction(lambda v: sentinel)
    assert proxy.evaluate(1.0) is sentinel
    keep = factory.FilterFunction(lambda v: v > 1.5)
    assert numbers.filter(keep).getTimeTicks().tolist() == [2, 3]


def test_binary_map_converts_each_argument_on_its_own(factory):
    f = Recorder(fn=lambda a, b: (a, b))
    proxy = factory.BinaryMapFunction(f)
    result = proxy.evaluate(e.Observation(1, 2.0), "key")
    assert isinstance(f.calls[0][0], Observation) and f.calls[0][1] == "key"
    assert result.left() is f.calls[0][0] and result.right() == "key"  # tuple items are not converted
    assert (proxy._obj_type1, proxy._obj_type2) == (4, 0)
    # a failure converting the second argument changes neither kind
    fresh = factory.BinaryMapFunction(f)
    fresh._obj_type2 = 4
    with pytest.raises(AttributeError):
        fresh.evaluate("a", "not an observation")
    assert (fresh._obj_type1, fresh._obj_type2) == (None, 4)


def test_nary_map_passes_one_argument(factory):
    f = Recorder(result=1)
    factory.NaryMapFunction(f).evaluate([1, 2, 3])
    assert f.calls == [([1, 2, 3],)]


@pytest.mark.parametrize("result, present", [(None, False), (0, True), (False, True), ("", True), ([], True)])
def test_optional_results(factory, result, present):
    optional = factory.UnaryMapFunctionResultingInOptional(lambda v: result).evaluate(1)
    assert optional.isPresent() is present
    if present:
        assert optional.get() == result


def test_tuple_optional_results(factory, tsc):
    obs = Observation(tsc, 1, 2.0)
    proxy = factory.UnaryMapFunctionTupleResultingInOptional(lambda line: line)
    assert proxy.evaluate(("k", obs)).get() == e.Pair("k", obs._j_observation)
    assert proxy.evaluate(["k", obs]).get() == e.Pair("k", obs._j_observation)
    assert proxy.evaluate(("a", "b", "c")).get() == e.Pair("a", "b")
    assert not proxy.evaluate(None).isPresent()
    with pytest.raises(IndexError):
        proxy.evaluate(("only",))


def test_distance_and_matcher(factory):
    marker = object()
    assert factory.IObjectDistanceCalculator(lambda a, b: marker).distance(1, 2) is marker
    matcher = factory.IMatcher(Recorder(result=None))
    assert matcher.match("x", "y") is None and matcher._func.calls == [("x", "y")]
    assert [matcher.getInsertCost(None), matcher.getDeleteCost(3), matcher.getSubstituteCost("a"),
            matcher.getTransposeCost(1.5)] == [1.0] * 4


def test_interpolator(factory, numbers):
    f = Recorder(result=None)
    proxy = factory.Interpolator(f)
    empty = e.newBuilder().result()
    assert proxy.interpolate(numbers, empty, 7) is None
    history, future, tick = f.calls[0]
    assert isinstance(history, BoundTimeSeries) and history._j_observations is numbers
    assert isinstance(future, BoundTimeSeries) and len(future) == 0 and tick == 7
    assert (proxy.getHistorySize(), proxy.getFutureSize()) == (1, 1)


def test_transform_functions(factory, numbers, tsc):
    class Window:
        def __init__(self):
            self.calls = []

        def evaluate(self, *args):
            self.calls.append(args)
            series = args[0]
            return series.materialize(args[-3], args[-2], args[-1])

    unary = Window()
    series = e.TimeSeries.fromObservations(numbers)
    out = factory.JavaToPythonUnaryTransformFunction(unary).call(series, 2, 3, True)
    assert out.getTimeTicks().tolist() == [2, 3]
    assert isinstance(unary.calls[0][0], TimeSeries) and unary.calls[0][1:] == (2, 3, True)

    two = Window()
    factory.JavaToPythonBraraxFunction(two).call(series, "right", 5, 1, False)
    assert isinstance(two.calls[0][1], TimeSeries) and two.calls[0][1]._j_ts == "right"
    assert two.calls[0][2:] == (5, 1, False)

    class NoSeries:
        def evaluate(self, *args):
            return 42

    with pytest.raises(AttributeError):
        factory.JavaToPythonUnaryTransformFunction(NoSeries()).call(series, 0, 1, True)
    with pytest.raises(AttributeError):
        factory.JavaToPythonUnaryTransformFunction(object()).call(series, 0, 1, True)


class HostReader:
    def __init__(self, observations):
        self.observations = observations
        self.calls = []

    def read(self, start, end, inclusive_bounds):
        self.calls.append((start, end, inclusive_bounds))
        return (o for o in self.observations)

    def start(self):
        return None

    def end(self):
        return 99

    def close(self):
        return "closed"


def test_series_readers(factory, tsc):
    made = [Observation(tsc, 2, 1.0), Observation(tsc, 1, 2.0, contains_java=False)]
    reader = HostReader(made)
    out = list(factory.TimeSeriesReader(reader).read(5, 1, False))
    assert [o.getTimeTick() for o in out] == [2, 1]  # host order, no sorting
    assert reader.calls == [(5, 1, False)]
    with pytest.raises(AttributeError):
        factory.JavaTimeSeriesReader(HostReader([Observation(tsc, 1, 2.0, contains_java=False)])).read(0, 1, True)
    listed = factory.JavaTimeSeriesReader(HostReader(made[:1])).read(0, 1, True)
    assert list(listed) == [made[0]._j_observation]
    assert list(factory.TimeSeriesReader(HostReader([])).read(0, 1, True)) == []
    proxy = factory.TimeSeriesReader(reader)
    assert (proxy.start(), proxy.end(), proxy.close(), proxy.close()) == (None, 99, "closed", "closed")


def test_stream_readers_and_supplier(factory, tsc):
    class Queue:
        def _read(self):
            return []

        def _parse(self, message):
            return message

    for name in ("JavaPullTouvoumReader", "JavaPushTouvoumReader", "JavaPullSnolaelReader", "JavaPushSnolaelReader"):
        proxy = getattr(factory, name)(Queue())
        message = object()
        assert proxy.parse(message) is message and proxy.read() == []
        assert proxy.isFinite() is False and proxy.isFinished() is False

    supplier = Recorder(result=[Observation(tsc, 1, 2.0), (1, 2)])
    got = factory.IteratorMessageSupplier(supplier).get()
    assert got[1] == e.Pair(1, 2) and len(supplier.calls) == 1
    assert factory.IteratorMessageSupplier(lambda: []).get() == []
    with pytest.raises(TypeError):
        factory.IteratorMessageSupplier(lambda: None).get()


def test_write_formats_and_sinks(factory, numbers, tsc):
    class Format:
        def __init__(self):
            self.calls = []

        def write(self, *args):
            self.calls.append(args)
            return "ignored"

    class Encoder:
        def evaluate(self, x):
            return e.Pair("encoded", x) if x == 1 else str(x)

    fmt = Format()
    assert factory.JavaTimeSeriesWriteFormat(fmt).write(numbers, Encoder(), {"sep": ","}) is None
    series, encode, options = fmt.calls[0]
    assert series._j_observations is numbers and options == {"sep": ","}
    assert encode(2.5) == "2.5" and encode(1) == ("encoded", 1)  # converted to host, kind dropped

    keyed = Format()
    factory.JavaMultiTimeSeriesWriteFormat(keyed).write({"a": numbers}, Encoder(), Encoder(), {})
    by_key, key_encoder, value_encoder, options = keyed.calls[0]
    assert list(by_key) == ["a"] and by_key["a"]._j_observations is numbers and options == {}
    with pytest.raises(AttributeError):
        factory.JavaTimeSeriesWriteFormat(Format()).write(numbers, Encoder(), None)

    class Sink:
        def __init__(self):
            self.dumped = []

        def dump(self, x):
            self.dumped.append(x)
            return 1

    sink = Sink()
    assert factory.JavaGlanael(sink).dump(numbers) is None
    assert sink.dumped[0]._j_observations is numbers
    multi = Sink()
    factory.JavaMultiGlanael(multi).dump({})
    factory.JavaMultiGlanael(multi).dump({"x": numbers, 1: numbers})
    assert multi.dumped[0] == {} and list(multi.dumped[1]) == ["x", 1]
