"""Segment series (``Tastoun``) and keyed segment series (``Kruproum``) over the engine."""
import pickle

import numpy as np
import pytest

from divevi_ro_zera._native import engine
from divevi_ro_zera.deps.fennex.functions import reducers, transformers
from divevi_ro_zera.deps.fennex.data_structures.observations.BoundMultiTimeSeries import BoundMultiTimeSeries
from divevi_ro_zera.deps.fennex.data_structures.observations.BoundTimeSeries import BoundTimeSeries
from divevi_ro_zera.deps.fennex.data_structures.observations.Kruproum import Kruproum
from divevi_ro_zera.deps.fennex.data_structures.observations.Tastoun import Tastoun


def _collection(pairs):
    b = engine.newBuilder()
    for t, v in pairs:
        b.add(t, v)
    return b.result()


def _segments(windows):
    """A series of segments, one per (start, end, [(tick, value), ...]), at the segment's start."""
    b = engine.newBuilder()
    for start, end, pairs in windows:
        b.add(start, engine.Segment(_collection(pairs), start, end))
    return b.result()


WINDOWS = [(0, 1, [(0, 1.0), (1, 2.0)]), (2, 3, [(2, 3.0), (3, 4.0)]), (4, 5, [(4, 5.0), (5, 6.0)])]


def _content(j):
    return [(o.getTimeTick(), o.getValue()) for o in j]


def _naive_flatten(windows, key):
    """The reference: each segment's observations under its key, merged in tick order."""
    out = {}
    for start, end, pairs in windows:
        out.setdefault(key(start, pairs), []).extend(pairs)
    return {k: sorted(v, key=lambda p: p[0]) for k, v in out.items()}


def test_constructor_keeps_both_values(tsc):
    j = _segments(WINDOWS)
    s = Tastoun(tsc, j)
    assert isinstance(s, BoundTimeSeries) and s._tsc is tsc and s._j_observations is j
    assert len(s) == 3


def test_filter_sees_host_segments(tsc):
    s = Tastoun(tsc, _segments(WINDOWS))
    seen = []
    kept = s.filter(lambda seg: seen.append(seg) or seg.start != 2)
    assert isinstance(kept, Tastoun) and kept._tsc is s._tsc
    assert [seg.start for seg in seen] == [0, 2, 4]
    assert [o.value.start() for o in kept] == [0, 4]  # engine segments as values


def test_map_segments_gets_tick_and_segment(tsc):
    s = Tastoun(tsc, _segments(WINDOWS))
    before = s._j_observations

    def scale(tick, seg):
        return BoundTimeSeries(tsc, _collection([(o.time_tick, o.value * 10 + tick) for o in seg]))

    mapped = s.map_segments(scale)
    assert isinstance(mapped, Tastoun) and s._j_observations is before
    segs = [o.value for o in mapped]
    assert [(seg.start(), seg.end()) for seg in segs] == [(0, 1), (2, 3), (4, 5)]
    assert [[o.getValue() for o in seg] for seg in segs] == [[10.0, 20.0], [32.0, 42.0], [54.0, 64.0]]
    with pytest.raises(ValueError, match="segment map must give"):
        s.map_segments(lambda tick, seg: 1.0)


def test_flatten_with_and_without_key(tsc):
    s = Tastoun(tsc, _segments(WINDOWS))
    for flat in (s.flatten(), s.flatten(None)):
        assert type(flat) is BoundMultiTimeSeries and flat._tsc is tsc
        assert {k: _content(v._j_observations) for k, v in flat.items()} == _naive_flatten(WINDOWS, lambda st, p: st)
    halves = s.flatten(lambda seg: int(next(iter(seg)).value) // 2 % 2)
    expected = _naive_flatten(WINDOWS, lambda st, p: int(p[0][1]) // 2 % 2)
    assert {k: _content(halves[k]._j_observations) for k in halves} == expected
    assert halves.keys() == [0, 1]


def test_flatten_agrees_with_a_naive_grouping_on_random_segments(tsc):
    import random

    rng = random.Random(2)
    windows = []
    for i in range(60):
        ticks = sorted(rng.sample(range(i * 10, i * 10 + 10), rng.randint(1, 5)))
        windows.append((i * 10, i * 10 + 9, [(t, float(rng.randint(0, 9))) for t in ticks]))
    s = Tastoun(tsc, _segments(windows))
    flat = s.flatten(lambda seg: len(seg) % 3)
    expected = _naive_flatten(windows, lambda st, p: len(p) % 3)
    assert {k: _content(flat[k]._j_observations) for k in flat} == expected


def test_a_series_without_segments_is_refused(tsc):
    plain = Tastoun(tsc, _collection([(0, 1.0)]))
    with pytest.raises(ValueError, match="not a segment"):
        plain.flatten()


def test_keyed_segments(tsc):
    j = engine.MultiTimeSeries({"a": _segments(WINDOWS), "b": _segments(WINDOWS[:1])})
    k = Kruproum(tsc, j)
    assert isinstance(k, BoundMultiTimeSeries) and k._j_bound_mts is j and k.keys() == ["a", "b"]

    kept = k.filter(lambda seg: seg.start > 0)
    assert isinstance(kept, Kruproum) and len(kept["a"]) == 2 and len(kept["b"]) == 0

    mapped = k.map_segments(lambda tick, seg: seg)
    assert isinstance(mapped, Kruproum) and len(mapped["a"]) == 3

    flat = k.flatten()
    assert isinstance(flat, Kruproum)
    assert _content(flat["a"]._j_observations) == [p for _, _, pairs in WINDOWS for p in pairs]
    by = k.flatten(lambda seg: seg.start < 3)
    keys = [(p.left(), p.right()) for p in by.keys()]
    assert keys == [("a", True), ("a", False), ("b", True)]


def test_transform_segments_applies_an_engine_transform_to_each_segment(tsc):
    class Reverse:
        """An engine transform: apply(collection) gives a new collection."""

        def apply(self, collection):
            ticks = [o.getTimeTick() for o in collection]
            values = [o.getValue() for o in collection][::-1]
            return _collection(zip(ticks, values))

    s = Tastoun(tsc, _segments(WINDOWS))
    out = s.transform_segments(Reverse())
    assert isinstance(out, Tastoun)
    assert [(o.value.start(), [x.getValue() for x in o.value]) for o in out] == [
        (0, [2.0, 1.0]), (2, [4.0, 3.0]), (4, [6.0, 5.0])]
    keyed = Kruproum(tsc, engine.MultiTimeSeries({"a": _segments(WINDOWS)})).transform_segments(Reverse())
    assert [x.getValue() for x in keyed["a"]._j_observations.get(0).getValue()] == [2.0, 1.0]


RAGGED = [(0, 3, [(0, 1.0), (1, 2.0), (3, 4.0)]), (4, 6, [(4, 3.0), (6, 5.0)]), (7, 9, [(7, -1.0), (8, 2.5), (9, 0.5)])]


def _notes(series):
    return [seg.getAnnotations() for seg in (o.getValue() for o in series)]


def test_add_segment_annotation_gives_each_segment_its_reducers_value(tsc):
    s = Tastoun(tsc, _segments(RAGGED))
    annotated = s.add_segment_annotation("mean", reducers.average()).add_segment_annotation(
        "sd", reducers.standard_deviation())
    assert isinstance(annotated, Tastoun) and annotated._tsc is tsc
    for (start, end, pairs), o in zip(RAGGED, annotated._j_observations):
        values = np.array([v for _, v in pairs])
        seg = o.getValue()
        assert seg.getAnnotationKeys() == ["mean", "sd"]
        assert seg.getAnnotation("mean") == pytest.approx(np.mean(values))
        assert seg.getAnnotation("sd") == pytest.approx(np.std(values, ddof=1))
        assert (seg.start(), seg.end()) == (start, end) and _content(seg) == pairs
        assert seg.getAnnotation("absent") is None
    assert _notes(s._j_observations) == [{}, {}, {}]  # the receiver keeps its segments
    # Annotating a key again replaces its value in place; filter and flatten see annotated segments.
    again = annotated.add_segment_annotation("mean", tsc.grepleik.java_implementations.UnaryMapFunction(len))
    assert [list(n.items()) for n in _notes(again._j_observations)] == [
        [("mean", 3), ("sd", pytest.approx(np.std([1.0, 2.0, 4.0], ddof=1)))],
        [("mean", 2), ("sd", pytest.approx(np.std([3.0, 5.0], ddof=1)))],
        [("mean", 3), ("sd", pytest.approx(np.std([-1.0, 2.5, 0.5], ddof=1)))]]
    kept = again.filter(lambda seg: seg.start > 0)
    assert [n["mean"] for n in _notes(kept._j_observations)] == [2, 3]


def test_transform_segments_with_an_annotation_map(tsc):
    s = Tastoun(tsc, _segments(RAGGED)).add_segment_annotation("first", reducers.average())
    out = s.transform_segments(transformers.z_score(), {"mean": reducers.average(), "sd": reducers.standard_deviation()})
    assert isinstance(out, Tastoun)
    for (start, end, pairs), o in zip(RAGGED, out._j_observations):
        values = np.array([v for _, v in pairs])
        seg = o.getValue()
        assert (seg.start(), seg.end()) == (start, end)
        # The map's reducers see the segment before the transform; earlier annotations stay first.
        assert seg.getAnnotationKeys() == ["first", "mean", "sd"]
        assert seg.getAnnotation("mean") == pytest.approx(values.mean())
        assert seg.getAnnotation("sd") == pytest.approx(values.std(ddof=1))
        np.testing.assert_allclose(list(seg.getValues()), (values - values.mean()) / values.std(ddof=1))
    # An empty map annotates nothing; the one-argument form keeps annotations.
    assert _notes(s.transform_segments(transformers.z_score(), {})._j_observations) == _notes(s._j_observations)
    assert _notes(s.transform_segments(transformers.z_score())._j_observations) == _notes(s._j_observations)


@pytest.mark.parametrize("call, error, message", [
    (lambda s: s.add_segment_annotation("k", object()), TypeError, "annotation 'k' needs an engine reducer"),
    (lambda s: s.transform_segments(transformers.z_score(), {"k": 3}), TypeError, "annotation 'k' needs"),
    (lambda s: s.transform_segments(object(), {}), TypeError, "needs apply"),
    (lambda s: s.transform_segments(_Returning(1.0)), TypeError, "must give an engine observation collection"),
    (lambda s: s.add_segment_annotation("k", _Failing()), ZeroDivisionError, ""),
])
def test_annotation_errors_reach_the_caller(tsc, call, error, message):
    with pytest.raises(error, match=message):
        call(Tastoun(tsc, _segments(RAGGED)))


class _Returning:
    def __init__(self, value):
        self._value = value

    def apply(self, collection):
        return self._value


class _Failing:
    def reduce(self, collection):
        raise ZeroDivisionError


def test_keyed_annotations_per_key(tsc):
    k = Kruproum(tsc, engine.MultiTimeSeries({"a": _segments(RAGGED), "b": _segments(WINDOWS)}))
    annotated = k.add_segment_annotation("mean", reducers.average())
    assert isinstance(annotated, Kruproum) and annotated.keys() == ["a", "b"]
    for key, windows in (("a", RAGGED), ("b", WINDOWS)):
        expected = [pytest.approx(np.mean([v for _, v in pairs])) for _, _, pairs in windows]
        assert [n["mean"] for n in _notes(annotated[key]._j_observations)] == expected
    out = annotated.transform_segments(transformers.difference(), {"sd": reducers.standard_deviation()})
    assert isinstance(out, Kruproum)
    notes = _notes(out["b"]._j_observations)
    assert [list(n) for n in notes] == [["mean", "sd"]] * 3
    assert [n["sd"] for n in notes] == [pytest.approx(np.std([1.0, 2.0], ddof=1))] * 3
    assert [[x.getValue() for x in o.getValue()] for o in out["b"]._j_observations] == [[1.0]] * 3


def test_annotated_segments_survive_pickling(tsc):
    s = Tastoun(tsc, _segments(RAGGED)).transform_segments(
        transformers.z_score(), {"mean": reducers.average(), ("pair", 1): reducers.standard_deviation()})
    back = pickle.loads(pickle.dumps(s))
    assert isinstance(back, Tastoun)
    assert _notes(back._j_observations) == _notes(s._j_observations)
    assert [o.getValue().getAnnotationKeys() for o in back._j_observations] == [["mean", ("pair", 1)]] * 3
    assert back._j_observations == s._j_observations
    seg = s._j_observations.get(0).getValue()
    assert pickle.loads(pickle.dumps(seg)).getAnnotations() == seg.getAnnotations()


class _Twin:
    """Records the engine calls made on a segment collection."""

    def __init__(self):
        self.calls = []

    def __getattr__(self, name):
        def call(*args):
            self.calls.append((name, args))
            return _Twin()

        return call


@pytest.mark.parametrize("cls", [Tastoun, Kruproum])
def test_call_shapes(monkeypatch, tsc, cls):
    twin = _Twin()
    made = []
    implementations = tsc.grepleik.java_implementations
    for name in ("FilterFunction", "BinaryMapFunction", "UnaryMapFunction"):
        monkeypatch.setattr(implementations, name, lambda f, n=name: made.append((n, f)) or (n, f))
    wrapper = cls(tsc, twin)
    reducer, transform = object(), object()
    results = [
        wrapper.add_segment_annotation("k", reducer),
        wrapper.transform_segments(transform),
        wrapper.transform_segments(transform, None),
        wrapper.transform_segments(transform, {}),
        wrapper.transform_segments(transform, {"a": [1, 2]}),
        wrapper.filter(1),
        wrapper.map_segments(2),
        wrapper.flatten(),
        wrapper.flatten(None),
        wrapper.flatten(0),
    ]
    assert [c[0] for c in twin.calls] == ["addSegmentAnnotation"] + ["transformSegments"] * 4 + [
        "filter", "mapSegments", "flatten", "flatten", "flatten"]
    assert twin.calls[0][1] == ("k", reducer)
    assert twin.calls[1][1] == (transform,) and twin.calls[2][1] == (transform,)
    assert twin.calls[3][1][1] == {} and isinstance(twin.calls[3][1][1], tsc.packages.java.util.HashMap)
    assert twin.calls[4][1][1] == {"a": [1, 2]}
    assert twin.calls[5][1] == (("FilterFunction", 1),) and twin.calls[6][1] == (("BinaryMapFunction", 2),)
    assert twin.calls[7][1] == () and twin.calls[8][1] == () and twin.calls[9][1] == (("UnaryMapFunction", 0),)
    flat_class = BoundMultiTimeSeries if cls is Tastoun else Kruproum
    assert all(type(r) is cls for r in results[:7]) and all(type(r) is flat_class for r in results[7:])
    assert all(r._tsc is tsc for r in results)
    assert (wrapper._j_observations if cls is Tastoun else wrapper._j_bound_mts) is twin


def test_failing_engine_call_returns_no_wrapper(tsc):
    class Refusing:
        def filter(self, proxy):
            raise RuntimeError("refused")

    with pytest.raises(RuntimeError, match="refused"):
        Tastoun(tsc, Refusing()).filter(len)
