"""Converters between data frames or arrays and engine series, checked against pandas."""
import datetime

import numpy as np
import pandas as pd
import pytest

from divevi_ro_zera.deps.fennex.data_structures import MultiTimeSeries, TimeSeries


@pytest.fixture
def frame():
    return pd.DataFrame({"key": list("abaab"), "timestamp": [1, 3, 5, 3, 2],
                         "value": [27.0, 4.0, 17.0, 7.0, 45.0]}, index=[10, 20, 30, 40, 50])


def observations(series):
    return [(o.time_tick, o.value) for o in series.materialize()]


def test_frame_to_series_orders_like_a_stable_pandas_sort(tsc, frame):
    conv = tsc.grepleik.converters
    ts = conv.from_df_to_ts(frame, "timestamp", "value", None, None)
    assert isinstance(ts, TimeSeries) and ts.trs is None
    expected = frame.sort_values("timestamp", kind="stable")
    assert observations(ts) == list(zip(expected["timestamp"], expected["value"]))
    assert observations(ts) == [(1, 27.0), (2, 45.0), (3, 4.0), (3, 7.0), (5, 17.0)]


def test_frame_rows_as_records(tsc, frame):
    conv = tsc.grepleik.converters
    by_tick = conv.from_df_to_ts(frame, "timestamp", None, None, None)
    assert observations(by_tick)[0] == (1, {"key": "a", "value": 27.0})
    by_row = conv.from_df_to_ts(frame, None, None, None, None)
    ticks = [t for t, _ in observations(by_row)]
    assert ticks == [0, 1, 2, 3, 4]  # row positions, whatever the index labels
    assert observations(by_row)[1][1] == {"key": "b", "timestamp": 3, "value": 4.0}


def test_time_reference_defaults(tsc, frame):
    conv = tsc.grepleik.converters
    weekly = conv.from_numpy_to_ts(np.array([1.0, 2.0]), datetime.timedelta(weeks=1), datetime.datetime(1990, 7, 6))
    j_trs = weekly.trs._j_trs
    assert j_trs.getStartText() == "1990-07-06T00:00:00.000000Z"
    assert j_trs.toLongLower(1) == int(datetime.datetime(1990, 7, 13, tzinfo=datetime.timezone.utc).timestamp() * 1000)
    only_granularity = conv.from_numpy_to_ts(np.array([1.0]), datetime.timedelta(seconds=1), None)
    assert only_granularity.trs._j_trs.getStartText() == "1970-01-01T00:00:00.000000Z"
    only_start = conv.from_numpy_to_ts(np.array([1.0]), None, datetime.datetime(2020, 1, 1))
    assert only_start.trs._j_trs.getGranularityMillis() == 1


def test_keyed_frames(tsc, frame):
    conv = tsc.grepleik.converters
    mts = conv.from_df_observations_to_mts(frame, "key", "timestamp", None, None, None)
    assert isinstance(mts, MultiTimeSeries) and mts.keys() == ["a", "b"]
    j = mts._j_mts
    assert [(o.getTimeTick(), o.getValue()) for o in j.get("a")] == [(1, {"value": 27.0}), (3, {"value": 7.0}),
                                                                     (5, {"value": 17.0})]
    assert [(o.getTimeTick(), o.getValue()) for o in j.get("b")] == [(2, {"value": 45.0}), (3, {"value": 4.0})]
    with pytest.raises(TypeError):
        conv.from_df_observations_to_mts(frame)

    instants = conv.from_df_instants_to_mts(frame[["timestamp", "value"]], None, "timestamp", None, None)
    assert instants.keys() == ["value"]
    assert instants._j_mts.get("value").getTimeTicks().tolist() == [1, 2, 3, 3, 5]


def test_array_to_keyed_series(tsc):
    conv = tsc.grepleik.converters
    mts = conv.from_numpy_to_mts(np.arange(1, 10).reshape(3, 3), None, None)
    assert mts.keys() == [0, 1, 2]
    assert [mts._j_mts.get(k).getValues().tolist() for k in range(3)] == [[1, 2, 3], [4, 5, 6], [7, 8, 9]]
    assert conv.bound_mts_to_numpy(mts).tolist() == [[1, 2, 3], [4, 5, 6], [7, 8, 9]]


def test_back_to_host_tables(tsc, frame):
    conv = tsc.grepleik.converters
    bts = conv.from_df_to_ts(frame, "timestamp", "value", None, None).materialize()
    table = conv.bound_ts_to_df(bts)
    expected = frame.sort_values("timestamp", kind="stable")[["timestamp", "value"]].reset_index(drop=True)
    pd.testing.assert_frame_equal(table, expected)
    assert conv.bound_ts_to_numpy(bts).tolist() == expected.to_numpy().tolist()

    records = conv.from_df_to_ts(frame, "timestamp", None, None, None).materialize()
    assert list(conv.bound_ts_to_df(records).columns) == ["timestamp", "key", "value"]

    mts = conv.from_df_observations_to_mts(frame, "key", "timestamp", "value", None, None)
    long = conv.bound_mts_to_df(mts, "observations", False, "name")
    assert list(long.columns) == ["name", "timestamp", "value"] and long["name"].tolist() == list("aaabb")
    with pytest.raises(ValueError):
        conv.bound_mts_to_df(mts, "wide")
