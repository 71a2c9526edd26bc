"""Making one engine series (``time_series``) and keyed multi-series (``glateix``) from host data."""
import datetime
import logging
import types

import numpy as np
import pandas as pd
import pytest

from divevi_ro_zera.deps.fennex import glateix as glateix_module
from divevi_ro_zera.deps.fennex import time_series as time_series_module
from divevi_ro_zera.deps.fennex.data_structures import MultiTimeSeries, TimeSeries
from divevi_ro_zera.deps.fennex.data_structures.io.TimeSeriesReader import TimeSeriesReader
from divevi_ro_zera.deps.fennex.data_structures.observations.Observation import Observation
from divevi_ro_zera.deps.fennex.exceptions import TSErrorWithMessage
from divevi_ro_zera.deps.fennex.glateix import glateix
from divevi_ro_zera.deps.fennex.time_series import time_series

UTC = datetime.timezone.utc


def _content(ts):
    """(ticks, values) of a host series, materialised by the engine."""
    return [(o.time_tick, o.value) for o in ts.materialize()]


def _trs_of(ts):
    j = ts._j_ts.getTRS()
    return None if j is None else (j.getGranularityMillis(), j.getStartText())


class _ListSubclass(list):
    pass


class _FrameSubclass(pd.DataFrame):
    pass


class _Reader(TimeSeriesReader):
    def __init__(self, tsc, observations):
        self.tsc = tsc
        self.observations = observations
        self.reads = []

    def read(self, start, end, inclusive_bounds):
        self.reads.append((start, end, inclusive_bounds))
        return [o for o in self.observations if start <= o.time_tick <= end]

    def start(self):
        return self.observations[0].time_tick

    def end(self):
        return self.observations[-1].time_tick


# ---- time_series ------------------------------------------------------------------------------


def test_list_without_time_values_has_plain_ticks(tsc):
    ts = time_series([1.5, float("nan"), 3.0])
    assert isinstance(ts, TimeSeries) and ts.trs is None and _trs_of(ts) is None
    content = _content(ts)
    assert [t for t, _ in content] == [0, 1, 2] and content[0][1] == 1.5 and np.isnan(content[1][1])


@pytest.mark.parametrize(
    "args, kwargs, millis, start",
    [
        ((datetime.timedelta(minutes=1), datetime.datetime(2019, 1, 1)), {}, 60000, "2019-01-01T00:00:00.000000Z"),
        ((), {"start_time": datetime.datetime(2019, 1, 1)}, 1, "2019-01-01T00:00:00.000000Z"),
        ((), {"granularity": datetime.timedelta(hours=1)}, 3_600_000, "1970-01-01T00:00:00.000000Z"),
    ],
)
def test_list_with_time_values_gets_a_trs(tsc, args, kwargs, millis, start):
    ts = time_series(["a", "b"], *args, **kwargs)
    assert _trs_of(ts) == (millis, start)
    assert ts.trs._j_trs == ts._j_ts.getTRS()
    assert ts.trs.start_time.tzinfo is not None
    assert _content(ts) == [(0, "a"), (1, "b")]


def test_list_values_cross_in_their_engine_form(tsc):
    ts = time_series([[1, 2], {"k": 1}, (3, 4), None])
    values = [v for _, v in _content(ts)]
    assert values[0] == [1, 2] and values[1] == {"k": 1} and values[3] is None
    assert (values[2].left(), values[2].right()) == (3, 4)


def test_numpy_array_and_frames_match_pandas(tsc):
    rng = np.random.default_rng(3)
    a = rng.normal(size=50)
    ts = time_series(a)
    assert np.array_equal([v for _, v in _content(ts)], a)

    df = pd.DataFrame({"t": rng.integers(0, 1000, 30), "x": rng.normal(size=30), "y": rng.normal(size=30)})
    by_position = time_series(df, "t", "x")  # two further positional arguments: ts_column, value_column
    expected = df.sort_values("t", kind="stable")
    assert [t for t, _ in _content(by_position)] == expected["t"].tolist()
    assert [v for _, v in _content(by_position)] == expected["x"].tolist()
    assert by_position.trs is None

    records = time_series(df, ts_column="t")
    assert [v for _, v in _content(records)] == expected[["x", "y"]].to_dict(orient="records")
    rows = time_series(df[["x"]], value_column="x")
    assert [t for t, _ in _content(rows)] == list(range(30))


def test_subclasses_take_the_route_of_their_base(tsc):
    assert _content(time_series(_ListSubclass([7]))) == [(0, 7)]
    assert len(_content(time_series(_FrameSubclass({"v": [1.0, 2.0]}), value_column="v"))) == 2
    assert _content(time_series(np.arange(3).view(np.ndarray))) == [(0, 0), (1, 1), (2, 2)]


def test_bound_series_becomes_a_series_under_the_trs_given(tsc):
    bound = time_series([1.0, 2.0]).materialize()
    again = time_series(bound)
    assert _content(again) == [(0, 1.0), (1, 2.0)] and again.trs is None
    timed = time_series(bound, datetime.timedelta(seconds=1))
    assert _trs_of(timed) == (1000, "1970-01-01T00:00:00.000000Z")


def test_reader_with_and_without_trs(tsc):
    obs = [Observation(tsc, t, float(t)) for t in (1, 3, 5)]
    plain_reader = _Reader(tsc, obs)
    plain = time_series(plain_reader)
    assert plain.trs is None and _content(plain) == [(1, 1.0), (3, 3.0), (5, 5.0)]
    assert plain_reader.reads

    timed = time_series(_Reader(tsc, obs), start_time=datetime.datetime(2020, 1, 1))
    assert _trs_of(timed) == (1, "2020-01-01T00:00:00.000000Z")
    assert _content(timed) == [(1, 1.0), (3, 3.0), (5, 5.0)]


def test_reader_wrappers_follow_the_time_reference(monkeypatch, tsc):
    made = []
    implementations = tsc.grepleik.java_implementations
    for name in ("TimeSeriesReader", "JavaTimeSeriesReader"):
        original = getattr(implementations, name)
        monkeypatch.setattr(implementations, name, lambda r, n=name, o=original: made.append(n) or o(r))
    reader = _Reader(tsc, [Observation(tsc, 0, 1.0)])
    time_series(reader)
    time_series(reader, datetime.timedelta(seconds=1))
    assert made == ["TimeSeriesReader", "JavaTimeSeriesReader"]


class _Converters:
    def __init__(self):
        self.calls = []

    def __getattr__(self, name):
        return lambda *a: self.calls.append((name, a)) or name


def _fake_context(monkeypatch, module):
    converters = _Converters()
    fake = types.SimpleNamespace(grepleik=types.SimpleNamespace(converters=converters))
    monkeypatch.setattr(module, "_get_context", lambda: fake)
    return fake, converters


def test_arrays_and_frames_reach_the_converter_unfilled(monkeypatch):
    fake, conv = _fake_context(monkeypatch, time_series_module)
    array = np.zeros(2)
    g = datetime.timedelta(seconds=1)
    assert time_series(array, granularity=g) == "from_numpy_to_ts"
    df = pd.DataFrame({"a": [1]})
    time_series(df, "a", None, None, datetime.datetime(2020, 1, 1))
    assert conv.calls == [
        ("from_numpy_to_ts", (array, g, None)),
        ("from_df_to_ts", (df, "a", None, None, datetime.datetime(2020, 1, 1))),
    ]


@pytest.mark.parametrize(
    "args, kwargs, error, message",
    [
        (([1],), {"ts_column": None}, ValueError,
         "`ts_column` is being used with incompatible data: must be a pandas.DataFrame"),
        (((1, 2),), {"value_column": "v"}, ValueError,
         "`value_column` is being used with incompatible data: must be a pandas.DataFrame"),
        (((1, 2),), {}, TSErrorWithMessage,
         "first argument must be a dataframe, ndarray, list, reader, or bound-time-series"),
        ((pd.Series([1.0]),), {}, TSErrorWithMessage,
         "first argument must be a dataframe, ndarray, list, reader, or bound-time-series"),
    ],
)
def test_time_series_refusals(tsc, caplog, args, kwargs, error, message):
    with caplog.at_level(logging.ERROR, logger="divevi_ro_zera.deps.fennex.time_series"):
        with pytest.raises(error) as raised:
            time_series(*args, **kwargs)
    assert str(raised.value) == message
    logged = [r.getMessage() for r in caplog.records]
    assert logged == ([message] if error is ValueError else [])


def test_time_series_argument_errors_of_the_host(tsc):
    with pytest.raises(IndexError):
        time_series(data=[1, 2])
    with pytest.raises(TypeError):
        time_series([1], datetime.timedelta(1), datetime.datetime(2020, 1, 1), "extra")
    with pytest.raises(TypeError):
        time_series([1], granularty=datetime.timedelta(1))


def test_context_is_obtained_before_the_data_is_read(monkeypatch):
    order = []
    monkeypatch.setattr(time_series_module, "_get_context", lambda: order.append("context"))
    with pytest.raises(IndexError):
        time_series()
    assert order == ["context"]


# ---- glateix ----------------------------------------------------------------------------------


def _multi_content(mts):
    out = {}
    for key, j in mts._j_mts.items():
        out[key] = [(j.get(i).getTimeTick(), j.get(i).getValue()) for i in range(j.size())]
    return out


def test_from_list_of_pairs_groups_by_key(tsc):
    pairs = [("a", Observation(tsc, 2, 1.0)), ("b", Observation(tsc, 1, 2.0)), ("a", Observation(tsc, 1, 3.0), "x")]
    mts = glateix(pairs)
    assert isinstance(mts, MultiTimeSeries)
    assert _multi_content(mts) == {"a": [(1, 3.0), (2, 1.0)], "b": [(1, 2.0)]}
    assert len(glateix([])) == 0
    with pytest.raises(TypeError):
        glateix(pairs, granularity=datetime.timedelta(1))
    with pytest.raises(IndexError):
        glateix([("a",)])
    with pytest.raises(AttributeError):
        glateix([("a", 1.0)])


def test_from_dict_of_series_and_collections(tsc):
    plain = time_series([1.0, 2.0])
    timed = time_series([5.0], datetime.timedelta(hours=1), datetime.datetime(2000, 1, 1))
    bound = time_series([9.0]).materialize()
    mts = glateix({"plain": plain, "timed": timed, "bound": bound})
    assert _multi_content(mts) == {"plain": [(0, 1.0), (1, 2.0)], "timed": [(0, 5.0)], "bound": [(0, 9.0)]}
    assert mts._j_mts.get("plain").getTRS() is None

    day = glateix({"plain": plain, "timed": timed, "bound": bound}, granularity=datetime.timedelta(days=1))
    trs = {k: c.getTRS() for k, c in day._j_mts.items()}
    assert (trs["plain"].getGranularityMillis(), trs["plain"].getStartText()) == (86_400_000, "1970-01-01T00:00:00.000000Z")
    assert trs["bound"] == trs["plain"]
    assert trs["timed"].getGranularityMillis() == 3_600_000  # keeps its own time reference

    started = glateix({"bound": bound}, start_time=datetime.datetime(2020, 1, 1))
    j = started._j_mts.get("bound").getTRS()
    assert (j.getGranularityMillis(), j.getStartText()) == (1, "2020-01-01T00:00:00.000000Z")
    assert len(glateix({})) == 0


def test_dict_series_without_trs_is_not_evaluated_without_a_trs(tsc):
    class Lazy:
        trs = None
        _j_ts = tsc.packages.time_series.core.timeseries.TimeSeries.list([1.0])

        def materialize(self):
            raise AssertionError("evaluated")

    assert _multi_content(glateix({"k": Lazy()})) == {"k": [(0, 1.0)]}


def test_dict_errors_of_a_series_are_not_swallowed(tsc):
    class Broken:
        trs = None
        _j_ts = None

        def materialize(self):
            raise RuntimeError("the source is gone")

    with pytest.raises(RuntimeError, match="the source is gone"):
        glateix({"k": Broken()}, granularity=datetime.timedelta(seconds=1))
    with pytest.raises(AttributeError):
        glateix({"k": 1.0})


def test_frames_and_arrays_reach_the_converters(monkeypatch):
    fake, conv = _fake_context(monkeypatch, glateix_module)
    df = pd.DataFrame({"k": ["a"], "v": [1.0]})
    a = np.zeros((2, 3))
    g, s = datetime.timedelta(seconds=1), datetime.datetime(2020, 1, 1)
    glateix(df)
    glateix(df, ts_column="v")
    glateix(df, key_columns=["v"])
    glateix(df, "k")
    glateix(df, ["k"])
    glateix(df, key_column=None)
    glateix(df, key_column="k", ts_column="v")
    glateix(a, granularity=g)
    glateix(a, g, s)
    assert [c[0] for c in conv.calls] == ["from_df_instants_to_mts"] * 3 + ["from_df_observations_to_mts"] * 4 + [
        "from_numpy_to_mts"] * 2
    assert conv.calls[1][1] == (df, None, "v", None, None)
    assert conv.calls[3][1] == (df, "k", None, None, None, None)
    assert conv.calls[7][1] == (a, g, None)
    # a positional time reference of an array is passed on, not dropped
    assert conv.calls[8][1] == (a, g, s)


def test_frames_and_arrays_through_the_engine(tsc):
    df = pd.DataFrame({"k": ["a", "b", "a"], "t": [3, 1, 2], "v": [1.0, 2.0, 3.0]})
    by_key = glateix(df, "k", ts_column="t", value_column="v")
    assert _multi_content(by_key) == {"a": [(2, 3.0), (3, 1.0)], "b": [(1, 2.0)]}
    by_column = glateix(df[["t", "v"]], ts_column="t")
    assert _multi_content(by_column) == {"v": [(1, 2.0), (2, 3.0), (3, 1.0)]}
    rows = glateix(np.arange(6.0).reshape(2, 3))
    assert _multi_content(rows) == {0: [(0, 0.0), (1, 1.0), (2, 2.0)], 1: [(0, 3.0), (1, 4.0), (2, 5.0)]}


@pytest.mark.parametrize(
    "args, kwargs, message, logged",
    [
        ((pd.DataFrame({"a": [1]}), "a", None, None), {}, "Argument errors: invalid arguments", True),
        (((1, 2),), {}, "Argument error: invalid arguments", False),
        ((pd.Series([1.0]),), {}, "Argument error: invalid arguments", False),
    ],
)
def test_glateix_refusals(tsc, caplog, args, kwargs, message, logged):
    with caplog.at_level(logging.ERROR, logger="divevi_ro_zera.deps.fennex.glateix"):
        with pytest.raises(ValueError) as raised:
            glateix(*args, **kwargs)
    assert str(raised.value) == message
    assert [r.getMessage() for r in caplog.records] == ([message] if logged else [])


def test_glateix_argument_errors_of_the_host(tsc):
    df = pd.DataFrame({"a": [1]})
    with pytest.raises(TypeError):
        glateix(df, key_column="a", key_columns=["a"])
    with pytest.raises(IndexError):
        glateix(data={})
