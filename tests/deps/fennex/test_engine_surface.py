"""The engine package as converters and blocks reach it: callable factories, the open slice, the
module of the multi-series, value names in data frames, the function modules and the regression
segmenter."""
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest

from divevi_ro_zera.deps import fennex
from divevi_ro_zera.deps.fennex.data_structures import BoundTimeSeries, TimeSeries
from divevi_ro_zera.deps.fennex.observations import _tick_gaps


def test_factories_are_callable_and_give_what_converters_need(tsc):
    ticks = np.array([0, 2, 5])
    bound = fennex.observations(ticks, np.array([1.0, 2.0, 3.0]))
    assert isinstance(bound, BoundTimeSeries) and fennex.observations.observations is not None
    assert isinstance(bound.to_time_series(), TimeSeries)
    rows = np.column_stack([ticks, [1.0, 2.0, 3.0], [4.0, 5.0, 6.0]])
    two = fennex.observations(rows.T[0], np.column_stack(list(rows.T[1:])))
    back = np.column_stack(two.to_time_series()[:].to_numpy())
    np.testing.assert_array_equal(back, rows)


def test_the_open_slice_materialises_the_series(tsc):
    ts = fennex.time_series([3.0, 1.0, 2.0])
    whole = ts[:]
    assert isinstance(whole, BoundTimeSeries) and whole._j_observations == ts.materialize()._j_observations
    for key in (slice(0, 2), slice(None, None, 2), 0):
        with pytest.raises(TypeError, match="open slice"):
            ts[key]


def test_multi_series_module_exposes_both_series_classes():
    from divevi_ro_zera.deps.fennex.data_structures.glateix import MultiTimeSeries as module

    assert module.TimeSeries is TimeSeries
    assert module.MultiTimeSeries is fennex.data_structures.MultiTimeSeries


def test_frames_name_the_value_columns(tsc):
    frame = pd.DataFrame({"k": ["x", "x", "y"], "t": [1, 2, 1], "a": [1.0, 2.0, 3.0], "b": [4.0, 5.0, 6.0]})
    x = frame.iloc[:2]
    several = fennex.time_series(x, ts_column="t", value_column=["a", "b"]).to_df()
    assert list(several.columns) == ["timestamp", "a", "b"]
    np.testing.assert_array_equal(several[["a", "b"]].to_numpy(), x[["a", "b"]].to_numpy())
    one = fennex.time_series(x, ts_column="t", value_column="a").to_df()
    assert list(one.columns) == ["timestamp", "value"]
    keyed = fennex.glateix(frame, key_column="k", ts_column="t", value_column=["a", "b"]).to_df()
    assert list(keyed.columns) == ["key", "timestamp", "a", "b"] and keyed["key"].tolist() == ["x", "x", "y"]


def test_dates_or_ticks(tsc):
    import datetime

    ts = fennex.time_series(np.arange(3.0), datetime.timedelta(seconds=1))
    assert ts.to_df()["timestamp"].iloc[2] == pd.Timestamp("1970-01-01 00:00:02", tz="UTC")
    assert ts.to_df(convert_dates=False)["timestamp"].tolist() == [0, 1, 2]


def test_function_modules_are_reachable_after_importing_the_package():
    code = ("from divevi_ro_zera.deps import fennex\n"
            "f = fennex.functions\n"
            "print(f.transformers.z_score.__name__, f.reducers.average.__name__, f.segmenters.regression.__name__)")
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["z_score", "average", "regression"]


# ---- tick gaps of observation collections ------------------------------------------------------


def loop_gaps(ticks):
    """The smallest and largest consecutive difference, one pair at a time, in exact integers."""
    smallest, largest = sys.maxsize, -sys.maxsize + 1
    ticks = [int(t) for t in ticks]
    for a, b in zip(ticks, ticks[1:]):
        smallest, largest = min(smallest, b - a), max(largest, b - a)
    return smallest, largest


@pytest.mark.parametrize("ticks", [
    np.array([0, 5, 7]), np.array([5, 1, 2]), np.array([3]), np.array([], dtype=np.int64),
    np.array([np.iinfo(np.int64).min, np.iinfo(np.int64).max, 0]), np.array([1, 4, 9], dtype=np.uint32),
    np.random.default_rng(0).integers(-10**12, 10**12, size=5000),
])
def test_tick_gaps_in_one_pass_equal_the_loop(ticks):
    assert _tick_gaps(ticks) == loop_gaps(ticks)


def test_tick_gaps_of_other_ticks():
    assert _tick_gaps(np.array([0.5, 1.0, 3.0])) == (0.5, 2.0)
    assert _tick_gaps([1, 4, 2]) == (-2, 3)


# ---- the regression segmenter ---------------------------------------------------------------------


def naive_pieces(ticks, values, max_error, skip, relative):
    """Index ranges [first, kept) of the pieces, with numpy's line fit."""

    def error(t, y):
        if np.isnan(y).any():
            return np.inf
        t = (t - t[0]).astype(float)
        residual = y - np.polyval(np.polyfit(t, y, 1), t) if np.ptp(t) > 0 else y - y.mean()
        rmse = np.sqrt(np.mean(residual ** 2))
        if relative:
            return rmse / np.ptp(y) if np.ptp(y) > 0 else 0.0
        return rmse

    pieces, first, n = [], 0, len(ticks)
    while first < n:
        kept = min(first + 2, n)
        while kept < n:
            grown = min(kept + skip, n)
            if not error(ticks[first:grown], values[first:grown]) <= max_error:
                break
            kept = grown
        pieces.append((first, kept))
        first = kept
    return pieces


def pieces_of(series):
    """(start, end, ticks, values) of every segment of a series of segments, with its own tick."""
    out = []
    for tick, segment in zip(series.materialize().to_numpy()[0], series.materialize().to_numpy()[1]):
        ticks, values = segment.getTimeTicks(), segment.getValues()
        assert tick == segment.start() == ticks[0] and segment.end() == ticks[-1]
        out.append((list(ticks), list(values)))
    return out


@pytest.mark.parametrize("seed, max_error, skip, relative", [
    (0, 0.5, 1, False), (1, 1.0, 3, False), (2, 0.05, 1, True), (3, 0.2, 2, True), (4, 0.0, 1, False),
    (5, 1e9, 4, False),
])
def test_pieces_match_a_naive_line_fit(tsc, seed, max_error, skip, relative):
    rng = np.random.default_rng(seed)
    n = int(rng.integers(1, 120))
    ticks = np.cumsum(rng.integers(1, 5, size=n)) + 10**9           # large ticks, uneven steps
    values = np.cumsum(rng.normal(size=n)) + np.where(np.arange(n) % 40 < 20, 0.3, -0.3) * np.arange(n)
    series = fennex.time_series(pd.DataFrame({"t": ticks, "v": values}), ts_column="t", value_column="v")
    segmenter = fennex.functions.segmenters.regression(max_error=max_error, skip=skip, use_relative=relative)
    got = pieces_of(series.to_segments(segmenter))
    want = [(list(ticks[a:b]), list(values[a:b])) for a, b in naive_pieces(ticks, values, max_error, skip, relative)]
    assert got == want


def test_segments_of_a_broken_line_and_their_mapped_values(tsc):
    y = np.r_[np.arange(6.0), 10.0 - np.arange(6.0)]
    segments = fennex.time_series(y).to_segments(fennex.functions.segmenters.regression(0.01, 1))
    mapped = segments.map(lambda segment: [observation.value for observation in segment]).to_df()
    assert mapped["timestamp"].tolist() == [0, 6]
    assert [list(v) for v in mapped["value"]] == [list(y[:6]), list(y[6:])]
    # an integer series, a NaN (no piece grows over it), one value, no value
    ints = fennex.time_series(np.array([0, 1, 2, 3, 9, 9, 9]))
    assert [p[1] for p in pieces_of(ints.to_segments(fennex.functions.segmenters.regression(0.0)))] == \
        [[0, 1, 2, 3], [9, 9, 9]]
    with_nan = fennex.time_series([0.0, 1.0, 2.0, float("nan"), 4.0, 5.0, 6.0])
    assert [len(p[0]) for p in pieces_of(with_nan.to_segments(fennex.functions.segmenters.regression(1.0)))] == \
        [3, 2, 2]
    assert len(pieces_of(fennex.time_series([5.0]).to_segments(fennex.functions.segmenters.regression(0.0)))) == 1
    empty = fennex.observations().to_time_series()
    assert pieces_of(empty.to_segments(fennex.functions.segmenters.regression(0.0))) == []


def test_keyed_segments_and_the_time_reference_are_kept(tsc):
    frame = pd.DataFrame({"k": ["x"] * 6 + ["y"] * 4, "t": list(range(6)) + list(range(4)),
                          "v": [0.0, 1, 2, 3, 4, 5, 7, 7, 7, 7]})
    keyed = fennex.glateix(frame, key_column="k", ts_column="t", value_column="v")
    segments = keyed.to_segments(fennex.functions.segmenters.regression(0.0, 2))
    assert sorted(segments.keys()) == ["x", "y"]
    in_memory = dict(keyed.materialize().items())
    assert [observation.value for observation in in_memory["y"]] == [7.0] * 4
    pieces = {key: [len(segment) for segment in series.to_numpy()[1]] for key, series in segments.materialize().items()}
    assert pieces == {"x": [6], "y": [4]}
    import datetime

    ts = fennex.time_series(np.arange(5.0), datetime.timedelta(minutes=1))
    for made in (ts.to_segments(fennex.functions.segmenters.regression(0.0)),
                 ts.transform(fennex.functions.transformers.z_score())):
        assert made.trs is ts.trs
        assert made.materialize()._j_observations.getTRS() == ts.materialize()._j_observations.getTRS()


@pytest.mark.parametrize("args, kwargs, error, text", [
    ((-1.0,), {}, ValueError, "max_error"), ((float("nan"),), {}, ValueError, "max_error"),
    ((float("inf"),), {}, ValueError, "max_error"), ((1.0, 0), {}, ValueError, "skip"),
    ((1.0, 1.5), {}, TypeError, "skip"), (("1",), {}, TypeError, "max_error"),
])
def test_bad_settings_are_refused(tsc, args, kwargs, error, text):
    with pytest.raises(error, match=text):
        fennex.time_series([1.0, 2.0, 3.0]).to_segments(fennex.functions.segmenters.regression(*args, **kwargs))


def test_further_keywords_are_accepted_and_change_nothing(tsc):
    series = fennex.time_series([0.0, 1.0, 2.0, 9.0, 9.0, 9.0])
    plain = pieces_of(series.to_segments(fennex.functions.segmenters.regression(0.1, skip=1)))
    noted = pieces_of(series.to_segments(fennex.functions.segmenters.regression(
        max_error=0.1, skip=1, use_relative=False, note="x", key_source="k")))
    assert noted == plain and len(plain) == 2


def test_values_that_are_not_numbers_are_refused(tsc):
    texts = fennex.time_series(["a", "b", "c"])
    with pytest.raises(TypeError, match="series of numbers"):
        texts.to_segments(fennex.functions.segmenters.regression(1.0))
