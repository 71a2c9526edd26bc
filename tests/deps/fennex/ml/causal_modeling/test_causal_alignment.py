"""The time-grid aligner: configuration, the assignment and reconciliation rules, the alignment
(native kernel against the loop over the grid of sets) and the engine-series entry."""
import contextlib
import io

import numpy as np
import pandas as pd
import pytest

from divevi_ro_zera.deps import fennex
from divevi_ro_zera.deps.fennex.data_structures.time_series.TimeSeries import TimeSeries
from divevi_ro_zera.deps.fennex.ml.causal_modeling.algorithms import _alignment, taeraex
from divevi_ro_zera.deps.fennex.ml.causal_modeling.algorithms.taeraex import timeStampedToTimeEquidistant as Aligner

causal = Aligner._causal_bucket_assignment_function
nearest = Aligner._min_distance_bucket_assignment_function


def loop_aligner(*args, **kwargs):
    """An aligner whose rules are wrapped, so that the alignment runs the loop over the grid of sets."""
    a = Aligner(*args, **kwargs)
    rule = a._bucket_assignment_func
    a._bucket_assignment_func = lambda grid, t: rule(grid, t)
    return a


def run(aligner, events, ts, drop=None):
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        result = aligner.transform(events, ts, drop_n_consecutive_paddings=drop)
    return result, out.getvalue()


def test_configuration():
    a = Aligner(10, [0, 0, 0])
    assert a.verbose is True and a.verbose_prefix == "timeStampedToTimeEquidistant" and a.time_resolution == 10
    assert isinstance(a.padding_object, np.ndarray) and a.padding_object.shape == (3,)
    assert a.reconciliation_func is Aligner._default_reconciliation_function
    assert a._bucket_assignment_func is causal and a._default_bucket_assignment_function is causal
    assert Aligner(1, (0, 0)).padding_object == (0, 0) and Aligner(1, 0).padding_object == 0
    pad = np.zeros(2)
    assert Aligner(1, pad).padding_object is pad

    class Sub(Aligner):
        pass

    assert Sub(1, 0).verbose_prefix == "Sub"
    with pytest.raises(TypeError):
        Aligner(1)
    with pytest.raises(TypeError):
        Aligner(1, 0, None, None, True, 5)


@pytest.mark.parametrize("rule, grid_times, cases", [
    (causal, [100, 110, 120, 130], {99: 0, 100: 0, 109.9: 0, 110: 1, 125: 2, 130: 3, 1000: 3}),
    (nearest, [0, 10, 20, 30], {-5: 0, 4: 0, 5: 0, 6: 1, 15: 2, 25: 2, 29.9: 3, 30: 3, 100: 3}),
    (causal, [7], {3: 0, 7: 0, 9: 0}),
    (nearest, [7], {3: 0, 7: 0, 9: 0}),
])
def test_bucket_rules(rule, grid_times, cases):
    grid = [[g, set()] for g in grid_times]
    for t, expected in cases.items():
        got = rule(grid, t)
        assert got == expected and type(got) is int, t
        assert rule([[float(g), set()] for g in grid_times], float(t)) == expected
    assert type(causal([[np.int64(0), set()], [np.int64(10), set()]], np.int64(5))) is int
    assert grid == [[g, set()] for g in grid_times]


def test_bucket_rule_failures():
    for rule in (causal, nearest):
        with pytest.raises(IndexError):
            rule([], 1)
        with pytest.raises(ValueError):
            rule([[0, set()], [10, set()], [20, set()]], float("nan"))
        with pytest.raises(IndexError):
            rule([[0, set()]], float("nan"))


def test_default_reconciliation():
    r = Aligner._default_reconciliation_function
    assert r(10, np.arange(3), np.array([12, 8, 11])) == 2
    assert r(10, np.arange(2), np.array([12, 8])) == 0
    assert r(10, np.arange(2), np.array([8, 12])) == 0
    for candidates, stamps in (([], np.array([])), ([1, 2], np.array([1])), ([1], [1])):
        with pytest.raises(AssertionError):
            r(10, candidates, stamps)


def test_sort_and_order_test():
    ev, ts, pos = Aligner._sort_events_by_time(np.array([10, 20, 30, 40]), np.array([3, 1, 3, 2]))
    assert list(ev) == [20, 40, 10, 30] and list(ts) == [1, 2, 3, 3] and pos == [1, 3, 0, 2]
    ev, ts, pos = Aligner._sort_events_by_time(np.array([]), np.array([]))
    assert len(ev) == len(ts) == 0 and pos == []
    with pytest.raises(AssertionError):
        Aligner._sort_events_by_time([1], np.array([1]))
    for seq, expected in (([], True), ([5], True), ([1, 1, 2], True), (np.array([0.0, np.nan, 1.0]), True),
                          ([1, 3, 2], False)):
        assert Aligner._is_sorted_ascending(seq) is expected
    with pytest.raises(TypeError):
        Aligner._is_sorted_ascending(5)


@pytest.mark.parametrize("make", [Aligner, loop_aligner])
def test_worked_example_both_rules(make):
    (ev, times, idx), out = run(make(10, "p"), ["a", "b", "c"], [0, 13, 26])
    assert list(ev) == ["a", "b", "c"] and list(times) == [0, 10, 20] and list(idx) == [0, 1, 2]
    assert out.endswith("Aligned 3 original objects onto 3 grid points (resolution 10)\n Padded 0 (pads/obj = 0.0000)"
                        "\n Dropped 0 (drops/obj = 0.0000)\n")
    (ev, times, idx), out = run(make(10, "p", bucket_assignment_func=nearest), ["a", "b", "c"], [0, 13, 26])
    assert list(ev) == ["a", "b", "p", "c"] and list(times) == [0, 10, 20, 30] and list(idx) == [0, 1, -1, 2]
    assert "Padded 1 (pads/obj = 0.3333)" in out


@pytest.mark.parametrize("make", [Aligner, loop_aligner])
def test_padding_runs_and_drop_values(make, capsys):
    ts = np.array([0, 60])
    (ev, times, idx), _ = run(make(10, 0, verbose=False), np.array([1, 2]), ts)
    assert list(idx) == [0, -1, -1, -1, -1, -1, 1] and list(ev) == [1, 0, 0, 0, 0, 0, 2]
    for drop in (3, "3", 3.7):
        (ev, times, idx), out = run(make(10, 0), np.array([1, 2]), ts, drop)
        assert list(idx) == [0, -1, -1, 1] and list(times) == [0, 10, 20, 60]
        assert "Skipped total 3 frames due to consecutive padding (length=3)\n" in out
        assert "Padded 5 (pads/obj = 2.5000)" in out
    (ev, times, idx), _ = run(make(10, 0), np.array([1, 2]), ts, 1)
    assert list(idx) == [0, 1]
    with pytest.raises(IndexError):
        run(make(10, 0), np.array([1, 2]), ts, 0)


@pytest.mark.parametrize("make", [Aligner, loop_aligner])
def test_collisions_and_single_event(make):
    (ev, times, idx), out = run(make(10, -1.0), np.array([5.0, 6.0, 7.0]), np.array([0, 12, 14]))
    assert list(idx) == [0, 1] and list(ev) == [5.0, 6.0]
    assert "Dropped 1 (drops/obj = 0.3333)" in out
    (ev, times, idx), _ = run(make(10, 0), np.array([9]), np.array([42]))
    assert list(ev) == [9] and list(times) == [42] and list(idx) == [0]


@pytest.mark.parametrize("make", [Aligner, loop_aligner])
def test_single_column_events_take_a_one_element_padding(make):
    a = make(10, 7)
    (ev, times, idx), _ = run(a, np.array([[1.0], [2.0]]), np.array([0, 30]))
    assert ev.shape == (4, 1) and ev[1, 0] == 7.0 and ev[2, 0] == 7.0
    assert isinstance(a.padding_object, np.ndarray) and list(a.padding_object) == [7]
    with pytest.raises(AssertionError):  # one-dimensional events no longer fit the array padding
        run(a, np.array([1.0, 2.0]), np.array([0, 30]))


@pytest.mark.parametrize("make", [Aligner, loop_aligner])
def test_trailing_events_equal_to_the_padding_are_trimmed(make):
    (ev, times, idx), out = run(make(10, 0), np.array([1, 2, 0]), np.array([0, 10, 20]))
    assert list(idx) == [0, 1]
    assert "Padded -1 (pads/obj = -0.3333)" in out
    with pytest.raises(IndexError):
        run(make(10, 0), np.array([0, 0]), np.array([0, 10]))


@pytest.mark.parametrize("make", [Aligner, loop_aligner])
def test_alignment_failures(make):
    for events, ts in (([1, 2], [0]), ((1, 2), [0, 1]), ([1, 2], (0, 1)), ([1, 2], [30, 0])):
        with pytest.raises(AssertionError):
            run(make(10, 0), events, ts)
    with pytest.raises(AssertionError):
        run(make(10, np.zeros(2)), [1, 2], [0, 1])
    with pytest.raises(AssertionError):
        run(make(10, np.zeros(3)), np.zeros((2, 2)), [0, 1])
    with pytest.raises(AttributeError):
        run(make(10, 0), np.zeros((2, 2)), [0, 1])
    with pytest.raises(IndexError):
        run(make(10, 0), [], [])
    with pytest.raises(OverflowError):
        run(make(0, 0), [1, 2], [0, 1])
    with pytest.raises(ValueError):
        run(make(0, 0), [1, 2], [0, 0])


def test_grids_above_the_limit_are_refused():
    a = Aligner(1, 0)
    with pytest.raises(ValueError, match=r"timeStampedToTimeEquidistant \(ERROR\): the grid .* 3000000001 points"):
        a.transform(np.array([1, 2]), np.array([0, 3_000_000_000]))
    a.max_grid_points = 4
    with pytest.raises(ValueError, match="max_grid_points"):
        a.transform(np.array([1, 2]), np.array([0, 4]))
    a.max_grid_points = 5
    assert len(a.transform(np.array([1, 2]), np.array([0, 4]))[0]) == 5


def test_progress_lines(capsys):
    n = 150
    ts = np.arange(n) * 2
    for make in (Aligner, loop_aligner):
        _, out = run(make(1, -1), np.arange(n), ts)
        lines = out.split("\n")
        bucket = [p for p in lines[0].split("\r") if p]
        assert bucket[0] == "timeStampedToTimeEquidistant (INFO): Bucket distribution: 0% "
        assert bucket[1] == "timeStampedToTimeEquidistant (INFO): Bucket distribution: 1% "
        assert len(bucket) == 150
        assert lines[1].startswith("timeStampedToTimeEquidistant (INFO): Candidate reconciliation: 0% \r")
        assert lines[2].count("Generating output arrays") == len(range(0, 299, 2))
    _, out = run(Aligner(100, -1), np.arange(3), np.array([0, 5000, 9900]))  # 3 events, 100 grid points
    assert "Bucket distribution" not in out and "Candidate reconciliation: 99% " in out


def random_case(rng):
    n = int(rng.integers(1, 40))
    kind = rng.integers(0, 3)
    if kind == 0:
        ts = rng.choice(np.arange(0, 400), size=n, replace=False).astype(np.int64)
    elif kind == 1:
        ts = np.round(rng.uniform(-50, 300, size=n), 2)
    else:
        ts = np.sort(rng.choice(np.arange(-100, 1000), size=n, replace=False)).astype(np.int64)
    if rng.random() < 0.3:
        ts = np.sort(ts)
    resolution = [7, 10, 2.5, 13.3, np.int64(4), 1][rng.integers(0, 6)]
    if ts.dtype == np.int64 and rng.random() < 0.2 and n > 1:
        ts[-1] = ts[0] - int(rng.integers(0, 3))  # last timestamp at or a little before the first
    shape = rng.integers(0, 3)
    if shape == 0:
        events, padding = rng.integers(0, 4, size=n), [0, 0.0, -1][rng.integers(0, 3)]
    elif shape == 1:
        events, padding = rng.integers(0, 3, size=(n, 1)).astype(float), 0
    else:
        k = int(rng.integers(2, 4))
        events = rng.integers(0, 2, size=(n, k))
        padding = np.zeros(k, dtype=[np.int64, np.float64][rng.integers(0, 2)])
    drop = [None, None, 1, 2, 3, "2", 5][rng.integers(0, 7)]
    rule = [causal, nearest][rng.integers(0, 2)]
    return events, ts, resolution, padding, drop, rule


def outcome(make, events, ts, resolution, padding, drop, rule):
    a = make(resolution, padding, bucket_assignment_func=rule)
    try:
        (ev, times, idx), out = run(a, events, ts, drop)
    except (AssertionError, IndexError, ValueError, OverflowError) as e:
        return type(e), None, a.padding_object
    return (ev, times, idx), out, a.padding_object


def test_native_alignment_equals_the_loop(monkeypatch):
    native_results = []
    kernel = _alignment._native().align

    class Spy:
        @staticmethod
        def align(*args):
            result = kernel(*args)
            native_results.append(result is not None)
            return result

    monkeypatch.setattr(_alignment, "_native", lambda: Spy)
    rng = np.random.default_rng(2024)
    for case in range(2000):
        events, ts, resolution, padding, drop, rule = random_case(rng)
        ours, our_out, our_pad = outcome(Aligner, events, ts, resolution, padding, drop, rule)
        ref, ref_out, ref_pad = outcome(loop_aligner, events, ts, resolution, padding, drop, rule)
        assert our_out == ref_out, case
        np.testing.assert_array_equal(our_pad, ref_pad)
        if isinstance(ref, type):
            assert ours is ref, case
            continue
        for mine, theirs in zip(ours, ref):
            assert mine.dtype == theirs.dtype and mine.shape == theirs.shape, case
            np.testing.assert_array_equal(mine, theirs)
    assert len(native_results) > 1500 and np.mean(native_results) > 0.9


def test_ties_are_decided_by_the_loop(monkeypatch):
    calls = []
    original = _alignment.align_loop
    monkeypatch.setattr(_alignment, "align_loop", lambda *a: calls.append(1) or original(*a))
    a = Aligner(10, 0, bucket_assignment_func=nearest, verbose=False)
    ev, times, idx = a.transform(np.array([1, 2, 3, 4]), np.array([0, 14, 6, 20]))
    assert calls and list(times) == [0, 10, 20] and idx[1] in (1, 2)
    calls.clear()
    a.transform(np.array([1, 2, 3]), np.array([0, 14, 20]))
    assert not calls


def test_custom_rules_are_called():
    seen = []

    def last_wins(target, candidates, stamps):
        seen.append((target, list(stamps)))
        return len(stamps) - 1

    a = Aligner(10, 0, reconciliation_func=last_wins, bucket_assignment_func=lambda grid, t: 0, verbose=False)
    ev, times, idx = a.transform([1, 2, 3], [0, 1, 2])
    assert len(seen) == 1 and seen[0][0] == 0 and len(ev) == 1
    with pytest.raises(IndexError):
        Aligner(10, 0, bucket_assignment_func=lambda grid, t: 99, verbose=False).transform([1, 2], [0, 15])


def test_engine_series_entry():
    frame = pd.DataFrame({"t": [0, 13, 26, 60], "v": [1.0, 2.0, 3.0, 4.0]})
    series = fennex.time_series(frame, ts_column="t", value_column="v")
    a = Aligner(10, 0.0, verbose=False)
    out, idx = a.transform(series, None)
    assert isinstance(out, TimeSeries) and list(idx) == [0, 1, 2, -1, -1, -1, 3]
    df = out.to_df(convert_dates=False)
    assert list(df.iloc[:, 0]) == [0, 10, 20, 30, 40, 50, 60]
    assert list(df["d_0"]) == [1.0, 2.0, 3.0, 0.0, 0.0, 0.0, 4.0]
    out2, idx2 = a._transform_ts(series, drop_n_consecutive_paddings=2)
    assert list(idx2) == [0, 1, 2, -1, 3]
    with pytest.raises(AssertionError):
        a._transform_ts(np.zeros(3))
    with pytest.raises(TypeError):
        a.transform(series)


def test_module_constants():
    assert taeraex.PADDING_INDEX_MARKER == -1 and taeraex.FENNEX_TIMESTAMP_COLNAME == "timestamps"
