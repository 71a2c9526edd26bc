"""Observation builders: the selector, the host-array builder and the engine-backed builder."""
import datetime
import sys

import numpy as np
import pytest

from divevi_ro_zera.deps.fennex.data_structures import BoundTimeSeries, Observation
from divevi_ro_zera.deps.fennex.data_structures.cross_language.Draebrour import Draebrour
from divevi_ro_zera.deps.fennex.data_structures.cross_language.Plegek import Plegek
from divevi_ro_zera.deps.fennex.data_structures.cross_language.Zeigrok import Zeigrok


def contents(bts):
    return [(o.time_tick, o.value) for o in bts]


def reference(pairs):
    return sorted(pairs, key=lambda p: p[0])  # stable


@pytest.mark.parametrize(
    "first, back_end",
    [(1.5, Plegek), (7, Plegek), (True, Plegek), ("s", Plegek), (np.array([1.0]), Plegek),
     (np.float64(1.5), Draebrour), (np.int64(7), Draebrour), (None, Draebrour), ([1], Draebrour),
     ({"a": 1}, Draebrour), ((1, 2), Draebrour)],
)
def test_selector_chooses_by_the_exact_type_of_the_first_value(tsc, first, back_end):
    z = Zeigrok(tsc)
    z.add(0, first)
    assert type(z._builder) is back_end


def test_selector_forms_of_add_and_fixed_choice(tsc):
    obs = Observation(tsc, 5, 2.0)
    for args in [(5, 2.0), ((5, 2.0),), (obs,)]:
        z = Zeigrok(tsc)
        z.add(*args)
        assert contents(z.result()) == [(5, 2.0)]
    with pytest.raises(AttributeError):
        Zeigrok(tsc).add(5, 2.0, 3)  # more than two: the first alone is read
    with pytest.raises(IndexError):
        Zeigrok(tsc).add()
    z = Zeigrok(tsc)
    assert z.is_empty() and z.clear() is None and z._builder is None
    z.add(1, 1.0)
    z.add(2, {"a": 1})  # after a float, a record still goes to the host-array builder
    assert type(z._builder) is Plegek
    z.clear()
    assert type(z._builder) is Plegek and z.is_empty()


def test_selector_result_before_any_value_is_an_empty_engine_series(tsc):
    z = Zeigrok(tsc)
    r = z.result()
    assert isinstance(r, BoundTimeSeries) and len(r) == 0 and type(z._builder) is Draebrour
    z.add(1, 2.0)
    assert contents(z.result()) == [(1, 2.0)]


def test_selector_add_all(tsc, monkeypatch):
    assert Zeigrok(tsc).add_all([])._builder is None
    calls = []
    original = Plegek.add_all
    monkeypatch.setattr(Plegek, "add_all", lambda self, obs: calls.append(list(obs)) or original(self, obs))
    z = Zeigrok(tsc).add_all([(1, 2.0)])
    assert calls == [] and contents(z.result()) == [(1, 2.0)]
    z = Zeigrok(tsc).add_all([(3, 1.0), (1, 2.0), [2, 3.0]])
    assert calls == [[(1, 2.0), [2, 3.0]]]
    assert contents(z.result()) == [(1, 2.0), (2, 3.0), (3, 1.0)]


@pytest.mark.parametrize("seed", range(6))
def test_host_array_builder_orders_like_a_stable_sort(tsc, seed):
    rng = np.random.default_rng(seed)
    n = 300
    # mostly ordered ticks with late arrivals and many repeats
    ticks = np.sort(rng.integers(0, 100, size=n))
    late = rng.choice(n, size=30, replace=False)
    ticks[late] -= rng.integers(0, 40, size=30)
    pairs = [(int(t), f"v{i}") for i, t in enumerate(ticks)]
    b = Plegek(tsc)
    for t, v in pairs:
        b.add(t, v)
    assert contents(b.result()) == reference(pairs)


def test_host_array_builder_bookkeeping(tsc):
    b = Plegek(tsc)
    assert b.is_empty() and len(b) == 0 and (b._min_iat, b._max_iat) == (None, None)
    assert len(b.result()) == 0

    b = Plegek(tsc)
    for t, v in zip([10, 20, 30, 15], "abcd"):
        b.add(t, v)
    assert (b._unsorted_until_index, b._unsorted_min_time_tick) == (3, 15)
    b.add(40, "e")
    assert (b._unsorted_until_index, b._unsorted_min_time_tick) == (3, 15)
    assert b._get_higher_index_til_unsorted(15) == 1
    r = b.result()
    assert contents(r) == [(10, "a"), (15, "d"), (20, "b"), (30, "c"), (40, "e")]
    assert (b._min_iat, b._max_iat) == (5, 10)
    assert (b._unsorted_until_index, b._unsorted_min_time_tick) == (-1, sys.maxsize)
    assert r._j_observations.getTimeTicks().tolist() == [10, 15, 20, 30, 40]


@pytest.mark.parametrize(
    "pairs, expected, iat",
    [
        ([(1, "a"), (2, "b"), (4, "c")], [(1, "a"), (2, "b"), (4, "c")], (1, 2)),
        ([(5, "a"), (5, "b")], [(5, "a"), (5, "b")], (0, 0)),
        ([(3, "a"), (2, "b"), (1, "c")], [(1, "c"), (2, "b"), (3, "a")], (1, 1)),
        ([(1, "a"), (3, "b"), (5, "c"), (3, "d")], [(1, "a"), (3, "b"), (3, "d"), (5, "c")], (0, 2)),
        ([(7, "a")], [(7, "a")], (None, None)),
        # equal ticks inside the re-sorted part keep their arrival order
        ([(9, "a"), (2, "b"), (2, "c"), (2, "d"), (1, "e"), (2, "f")],
         [(1, "e"), (2, "b"), (2, "c"), (2, "d"), (2, "f"), (9, "a")], (0, 7)),
    ],
)
def test_host_array_builder_cases(tsc, pairs, expected, iat):
    b = Plegek(tsc)
    for p in pairs:
        b.add(*p)
    assert contents(b.result()) == expected
    assert (b._min_iat, b._max_iat) == iat


def test_host_array_builder_clear_and_continue(tsc):
    b = Plegek(tsc)
    for t in range(101):
        b.add(t, float(t))
    b.clear()
    for t in (1000, 1001, 1002, 999):
        b.add(t, float(t))
    assert [o.time_tick for o in b.result()] == [999, 1000, 1001, 1002]
    first = b.result()
    b.add(500, 5.0)
    assert len(first) == 4 and [o.time_tick for o in b.result()][0] == 500


def test_host_array_builder_vector_values(tsc):
    b = Plegek(tsc)
    b.add(2, np.array([3.0, 4.0]))
    b.add(1, np.array([1.0, 2.0]))
    ticks, values = b.result().to_numpy()
    assert ticks.tolist() == [1, 2] and values.tolist() == [[1.0, 2.0], [3.0, 4.0]]


@pytest.mark.parametrize("builder_class", [Plegek, Draebrour])
def test_time_reference_defaults(tsc, builder_class):
    b = builder_class(tsc)
    b.add(1, 1.0)
    assert b.result()._j_observations.getTRS() is None
    trs = b.result(granularity=datetime.timedelta(seconds=1))._j_observations.getTRS()
    assert (trs.getGranularityMillis(), trs.getStartText()) == (1000, "1970-01-01T00:00:00.000000Z")
    trs = b.result(start_time=datetime.datetime(2020, 1, 1))._j_observations.getTRS()
    assert (trs.getGranularityMillis(), trs.getStartText()) == (1, "2020-01-01T00:00:00.000000Z")


def test_engine_backed_builder(tsc):
    b = Draebrour(tsc)
    obs = Observation(tsc, 4, 1.5)
    assert b.add(3, "s") is b
    b.add((2, [1, 2]))
    b.add(obs)
    b.add(5, obs)
    assert len(b) == 4 and not b.is_empty()
    values = [o.value for o in b.result()]
    assert values[:3] == [[1, 2], "s", 1.5]
    assert values[3] == obs._j_observation  # an observation as a value stays an engine observation
    assert b.clear() is b and len(b) == 0 and b.is_empty()

    b.add_all([obs, (5, 2.0)])
    b.add_all([(1, 2.0), [2, 3.0]])
    assert [o.time_tick for o in b.result()] == [1, 2, 4, 5]
    with pytest.raises(TypeError):
        b.add_all([(1, 2.0), obs])
    assert len(b) == 5  # the pair before the failure stays added
    with pytest.raises(IndexError):
        b.add_all([])
    with pytest.raises(AttributeError):
        b.add(5)


def test_bound_series_round_trip_through_the_engine_and_pickle(tsc):
    import pickle

    b = tsc.grepleik.builder()
    obs = [Observation(tsc, t, v) for t, v in [(3, 1.5), (1, 2.5), (2, float("nan")), (1, -1.0)]]
    b.add_all(obs)
    bts = b.result(granularity=datetime.timedelta(minutes=1))
    back = pickle.loads(pickle.dumps(bts))
    assert back == bts and back._tsc is tsc
    assert [o.time_tick for o in back] == [1, 1, 2, 3]
    assert [o.value for o in back][:2] == [2.5, -1.0]
    assert back.first().time_tick == 1 and back.last().value == 1.5
    assert back._j_observations.getTRS().getGranularityMillis() == 60000


@pytest.mark.parametrize(
    "a, b, equal",
    [(float("nan"), float("nan"), True), (1.0, 1.0, True), ("a", "b", False),
     (np.array([1.0, np.nan]), np.array([1.0, np.nan]), True), (np.array(["x"]), np.array(["x"]), True),
     (np.array([1.0]), np.array([2.0]), False), ([1, 2], [1, 2], True)],
)
def test_observation_equality(tsc, a, b, equal):
    assert (Observation(tsc, 1, a) == Observation(tsc, 1, b)) is equal
    assert Observation(tsc, 1, a) != Observation(tsc, 2, a)
