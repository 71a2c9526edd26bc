"""Function cache with a maximum age."""

import datetime as dt
import logging
import types

import pytest

from divevi_ro_zera.deps.drelm.utils import fratrour
from divevi_ro_zera.deps.drelm.utils.fratrour import Fratrour

START = dt.datetime(2024, 1, 1, 12, 0, 0)


class Clock:
    """Stands for ``datetime.datetime`` in the module: ``now`` is set by the test."""

    def __init__(self):
        self.current = START

    def now(self):
        return self.current


@pytest.fixture
def clock(monkeypatch):
    clock = Clock()
    monkeypatch.setattr(fratrour, "dt", types.SimpleNamespace(datetime=clock, timedelta=dt.timedelta))
    return clock


@pytest.fixture
def cache(clock):
    return Fratrour(dt.timedelta(hours=1))


def recorder():
    calls = []

    def function(*args, **kwargs):
        calls.append((args, kwargs))
        return None

    function.calls = calls
    return function


def test_keys_by_positional_arguments_and_keyword_json(cache):
    function = recorder()
    cached = cache.cache_vararg_kwarg(function)
    calls = [((1,), dict(a=1, b=2)), ((1,), dict(b=2, a=1)),  # two entries: key order differs
             ((), dict(x=(1, 2))), ((), dict(x=[1, 2])),       # one entry: the same JSON text
             ((), dict(x=1)), ((), dict(x=1.0)),               # two entries
             ((1,), {}), ((1.0,), {})]                         # one entry: equal tuples
    for args, kwargs in calls + calls:
        assert cached(*args, **kwargs) is None
    assert function.calls == [((1,), dict(a=1, b=2)), ((1,), dict(b=2, a=1)), ((), dict(x=(1, 2))),
                              ((), dict(x=1)), ((), dict(x=1.0)), ((1,), {})]


def test_age_limit_is_exclusive(cache, clock, caplog):
    function = recorder()
    cached = cache.cache_vararg_kwarg(function)
    cached(1)
    clock.current = START + dt.timedelta(hours=1)
    with caplog.at_level(logging.INFO, logger=fratrour.__name__):
        cached(1)
        assert len(function.calls) == 1 and caplog.messages == []
        clock.current = START + dt.timedelta(hours=1, microseconds=1)
        cached(1)
    assert len(function.calls) == 2
    assert caplog.messages == ["max age exceeded, clearing all cached entries"]
    assert cache._createdon == clock.current


def test_expiry_clears_only_the_calling_wrapper_and_restarts_the_period(cache, clock):
    first, second = recorder(), recorder()
    cached_first, cached_second = cache.cache_vararg_kwarg(first), cache.cache_vararg_kwarg(second)
    cached_first(1)
    cached_second(1)
    clock.current = START + dt.timedelta(minutes=61)
    cached_first(1)
    cached_second(1)
    assert len(first.calls) == 2 and len(second.calls) == 1
    clock.current = START + dt.timedelta(minutes=121)  # 60 minutes into the new period
    cached_first(2)
    assert len(first.calls) == 3
    cached_first(1)
    assert len(first.calls) == 3


def test_reset_keyword(cache, caplog):
    function = recorder()
    cached = cache.cache_vararg_kwarg(function)
    with caplog.at_level(logging.INFO, logger=fratrour.__name__):
        cached("m", __fratrour_reset=True, filename="model.pkl")  # nothing cached: no message
        assert caplog.messages == []
        cached("m", filename="model.pkl")
        cached("m", __fratrour_reset=False, filename="model.pkl")
        assert len(function.calls) == 1
        cached("m", __fratrour_reset=True, filename="model.pkl")
        cached("m", __fratrour_reset=1)  # any true value
        cached("m", __fratrour_reset=1)
    assert function.calls == [(("m",), {"filename": "model.pkl"}), (("m",), {"filename": "model.pkl"}),
                              (("m",), {}), (("m",), {})]
    assert caplog.messages == ["Cache reset for model: model.pkl", "Cache reset."]
    assert caplog.records[0].args == ("model.pkl",)


def test_callers_keywords_are_not_changed(cache):
    cached = cache.cache_vararg_kwarg(recorder())
    keywords = {"__fratrour_reset": True, "a": 1}
    cached(**keywords)
    assert keywords == {"__fratrour_reset": True, "a": 1}


def test_set_maxage_keeps_the_period(cache, clock):
    function = recorder()
    cached = cache.cache_vararg_kwarg(function)
    cached(1)
    clock.current = START + dt.timedelta(minutes=30)
    cache.set_maxage(dt.timedelta(minutes=10))
    assert cache._createdon == START
    cached(1)
    assert len(function.calls) == 2
    cache.set_maxage(dt.timedelta(0))
    cached(1)  # the clock has not moved since the renewal
    assert len(function.calls) == 2
    clock.current += dt.timedelta(microseconds=1)
    cached(1)
    assert len(function.calls) == 3
    cache.set_maxage(5)
    with pytest.raises(TypeError):
        cached(1)


def test_failures(cache):
    state = {"calls": 0}

    def flaky(x):
        state["calls"] += 1
        if state["calls"] == 1:
            raise RuntimeError("first")
        return x

    cached = cache.cache_vararg_kwarg(flaky)
    with pytest.raises(RuntimeError):
        cached(1)
    assert cached(1) == 1 and cached(1) == 1 and state["calls"] == 2
    with pytest.raises(TypeError, match="not JSON serializable"):
        cached(1, when=dt.date(2024, 1, 1))
    with pytest.raises(TypeError, match="unhashable"):
        cached([1])
    assert state["calls"] == 2


def test_default_maxage_and_docs():
    assert Fratrour.__init__.__defaults__ == (dt.timedelta(hours=1),)
    before = dt.datetime.now()
    cache = Fratrour()
    assert before <= cache._createdon <= dt.datetime.now() and cache._maxage == dt.timedelta(hours=1)
    assert Fratrour.__doc__ == "Wraps a function call with an in-memory cache"
    assert fratrour.__doc__ == "Utilities for function cacheing"

    def f():
        """F."""

    assert cache.cache_vararg_kwarg(f).__doc__ == "F."
