"""Observations, the observation and builder functions, and the collection factories."""
import sys

import numpy as np
import pytest

from divevi_ro_zera.deps.fennex._others import builder, observation
from divevi_ro_zera.deps.fennex.data_structures import Observation
from divevi_ro_zera.deps.fennex.observations import observations


def test_engine_text_twin_and_defaults(tsc):
    assert str(observation(1, 1)) == "TimeStamp: 1     Value: 1"
    o = Observation(tsc)
    assert (o.time_tick, o.value, o._j_observation.getTimeTick(), o._j_observation.getValue()) == (-1, None, -1, None)
    o = observation(5, (1, 2))
    assert o.value == (1, 2)
    assert (o._j_observation.getValue().left(), o._j_observation.getValue().right()) == (1, 2)
    # one rule for tuples, the bridge's: a pair, never a longer tuple cut to its first two items
    for value, error in [((1,), IndexError), ((1, 2, 3), ValueError)]:
        with pytest.raises(error) as refused:
            observation(5, value)
        with pytest.raises(error) as by_bridge:
            tsc.grepleik.cast_to_j_if_necessary(value)
        assert str(refused.value) == str(by_bridge.value)
    with pytest.raises(TypeError):
        observation(1)
    with pytest.raises(TypeError):
        observation(1, 2, 3)
    with pytest.raises(TypeError):
        builder(1)


def test_lazy_twin_and_texts(tsc):
    o = Observation(tsc, 5, 2.5, False)
    assert not hasattr(o, "_j_observation")
    assert str(o) == repr(o) == "Observation(5, 2.5)"
    assert str(Observation(tsc, 5, "x", False)) == "Observation(5, x)"
    tsc.grepleik.cast_to_j_if_necessary(o)
    assert o._contains_java and str(o) == repr(o) == "TimeStamp: 5     Value: 2.5"


def test_engine_failure_becomes_the_type_error_with_its_cause(tsc, monkeypatch):
    ts = tsc.packages.time_series

    def refuse(tick, value):
        raise ValueError("no such tick")

    monkeypatch.setattr(ts.core.observation, "Observation", refuse)
    with pytest.raises(TypeError, match="Not supportted type for `value`") as e:
        Observation(tsc, 1, 2)
    assert isinstance(e.value.__context__, ValueError)


def test_equality_calls_and_hashing(tsc):
    a = observation(1, [1.0])
    assert a == observation(1, [1.0]) and a != observation(2, [1.0]) and a == a
    assert observation(1, float("nan")) == observation(1, float("nan"))
    with pytest.raises(TypeError):
        {a}
    b = a(2, 7)
    assert (b.time_tick, b.value, a.time_tick) == (2, 7, 1) and b._contains_java


@pytest.mark.parametrize(
    "args, kwargs, ticks, iat",
    [
        ((np.array([5, 6]),), {}, [0, 1], (1, 1)),
        ((np.array([5, 6]),), {"period": 10}, [0, 10], (10, 10)),
        ((np.array([0, 5, 7]), np.array([1.0, 2.0, 3.0])), {}, [0, 5, 7], (2, 5)),
        ((np.array([0, 5, 7]), np.array([1.0, 2.0, 3.0])), {"period": 3}, [0, 5, 7], (3, 3)),
        ((), {"values": np.array([1, 2]), "time_ticks": np.array([10, 20])}, [10, 20], (10, 10)),
        ((np.array([3]), np.array([1.0])), {}, [3], (sys.maxsize, -sys.maxsize + 1)),
        ((np.array([5, 1, 2]), np.array([1.0, 2.0, 3.0])), {}, [1, 2, 5], (-4, 1)),
    ],
)
def test_collections_from_arrays(tsc, args, kwargs, ticks, iat):
    s = observations(*args, **kwargs)
    assert s._py_collection.iat == iat
    assert list(s._j_observations.getTimeTicks()) == ticks


def test_sorting_leaves_the_callers_arrays_alone(tsc):
    ticks, values = np.array([3, 1, 2, 1]), np.array([30, 10, 20, 11])
    s = observations(ticks, values, sort=True)
    assert list(ticks) == [3, 1, 2, 1] and list(values) == [30, 10, 20, 11]
    assert [o.value for o in s] == [10, 11, 20, 30]
    assert s._py_collection.iat == (0, 1)


@pytest.mark.parametrize("swap_at", [1, 1023, 1024, 1025, 2048, 4999])
def test_a_single_descent_anywhere_in_long_ticks_is_sorted_out(tsc, swap_at):
    # Long tick lists are checked for order block by block: a descent on a seam between blocks counts too.
    ticks, values = np.arange(5000), np.arange(5000) * 0.5
    ticks[[swap_at - 1, swap_at]] = ticks[[swap_at, swap_at - 1]]
    s = observations(ticks, values)._j_observations
    order = np.argsort(ticks, kind="stable")
    assert np.array_equal(s.getTimeTicks(), ticks[order]) and np.array_equal(s.getValues(), values[order])
    untouched = observations(np.arange(5000), values)._j_observations
    assert np.array_equal(untouched.getValues(), values)


@pytest.mark.parametrize("at", [2**18 - 1, 2**18, 2**18 + 1])
def test_ticks_are_copied_with_their_gaps_across_the_seams_of_the_copy(tsc, at):
    # Long ticks are copied a part of 2^18 at a time; the gaps and the order are found in that pass.
    ticks = np.arange(0, 3 * (2**18 + 10), 3, dtype=np.int64)
    ticks[at] -= 7  # one descent, and the largest gap just after it
    values = np.linspace(0.0, 1.0, len(ticks))
    s = observations(ticks, values)
    differences = np.diff(ticks)
    assert s._py_collection.iat == (differences.min(), differences.max()) == (-4, 10)
    order = np.argsort(ticks, kind="stable")
    got = s._j_observations
    assert np.array_equal(got.getTimeTicks(), ticks[order]) and np.array_equal(got.getValues(), values[order])


@pytest.mark.parametrize("ticks", [
    np.array([], dtype=np.int64), np.array([4]), np.array([2, 2, 9]), np.array([3, 1, 2, 1]),
    np.array([np.iinfo(np.int64).max, np.iinfo(np.int64).min, 0]), np.array([1, 4, 9], dtype=np.uint32),
    np.array([9, 4, 1], dtype=np.int32), [5, 0, 5],
])
def test_collections_from_arrays_come_with_the_gaps_of_their_ticks(tsc, ticks):
    from divevi_ro_zera._native import engine

    values = np.arange(len(ticks), dtype=float)
    collection, gaps = engine.fromArraysWithGaps(ticks, values)
    assert collection == engine.fromArrays(ticks, values)
    assert gaps == engine.tickGaps(np.asarray(ticks, dtype=np.int64))
    with pytest.raises(ValueError, match="as many values as ticks"):
        engine.fromArraysWithGaps(ticks, np.arange(len(ticks) + 1.0))


def test_collections_from_observations_and_empty(tsc):
    assert len(observations()) == 0
    s = observations(observation(2, 1.0), observation(1, 2.0), period=5)
    assert [(o.time_tick, o.value) for o in s] == [(1, 2.0), (2, 1.0)]
    with pytest.raises(AttributeError):
        observations([observation(1, 1.0)])
    with pytest.raises(KeyError):
        observations(np.array([1]), np.array([2]), np.array([3]))
    assert builder() is not builder()


def test_fractional_ticks_are_refused_and_whole_floats_taken(tsc):
    values = np.array([1.0, 2.0, 3.0])
    for ticks, first in [(np.array([0.0, 0.5, 0.7]), "0.5"), (np.array([1.0, 2.0, np.nan]), "nan")]:
        with pytest.raises(ValueError, match=f"tick {first} at position"):
            observations(ticks, values)
    with pytest.raises(ValueError, match="whole numbers"):
        observations(values=values, time_ticks=[0.0, 1.25, 2.0])
    s = observations(np.array([0.0, 2.0, 5.0]), values)
    assert list(s._j_observations.getTimeTicks()) == [0, 2, 5]
