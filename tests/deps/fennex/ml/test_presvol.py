import math

import numpy as np
import pytest

from divevi_ro_zera._native import profile as native
from divevi_ro_zera.deps.fennex.data_structures import Observation, TimeSeries
from divevi_ro_zera.deps.fennex.data_structures.context import get_or_create
from divevi_ro_zera.deps.fennex.ml import presvol


def naive_distances(t, m):
    """Full z-normalised distance matrix, one subsequence per row (inf where a window is not finite)."""
    t = np.asarray(t, dtype=float)
    windows = np.lib.stride_tricks.sliding_window_view(t, m)
    finite = np.isfinite(windows).all(axis=1)
    with np.errstate(all="ignore"):
        mu = windows.mean(axis=1, keepdims=True)
        sd = windows.std(axis=1, keepdims=True)
        constant = finite & (sd[:, 0] <= 1e-12 * np.maximum(1, np.abs(mu[:, 0])))
        z = (windows - mu) / sd
        d = np.sqrt(np.maximum(((z[:, None, :] - z[None, :, :]) ** 2).sum(axis=2), 0))
    d[constant, :] = math.sqrt(m)
    d[:, constant] = math.sqrt(m)
    d[np.ix_(constant, constant)] = 0.0
    d[~finite, :] = np.inf
    d[:, ~finite] = np.inf
    return d


def naive_profile(t, m):
    d = naive_distances(t, m)
    l = len(d)
    excl = (m + 3) // 4
    i, j = np.indices((l, l))
    d[np.abs(i - j) <= excl] = np.inf
    index = d.argmin(axis=1)
    mp = d[np.arange(l), index]
    index[~np.isfinite(mp)] = -1
    return mp, index


def series_cases():
    rng = np.random.default_rng(7)
    walk = np.cumsum(rng.normal(size=260)) + 1000.0
    gapped = rng.normal(size=150)
    gapped[[40, 41, 100]] = [np.nan, np.inf, np.nan]
    flat = rng.normal(size=120)
    flat[30:60] = 2.0
    flat[80:100] = -1.0
    return {"noise": (rng.normal(size=200), 16), "random walk": (walk, 25), "gaps": (gapped, 10),
            "constant stretches": (flat, 8), "shortest": (rng.normal(size=12), 6)}


CASES = series_cases()


@pytest.mark.parametrize("name", list(CASES))
def test_exact_profiles_agree_with_the_naive_matrix(name):
    t, m = CASES[name]
    mp, index = naive_profile(t, m)
    for got_mp, got_index in (native.stomp(t, m), native.stamp(t, m, 1.0, 3),
                              native.scrimp_plus_plus(t, m, 0.25, -1), native.scrimp_plus_plus(t, m, 0.0, 0, 2)):
        np.testing.assert_allclose(got_mp, mp, atol=1e-6)
        unique = np.isfinite(mp)
        d = naive_distances(t, m)
        # the index names a neighbour at the profile distance (ties may name another one)
        np.testing.assert_allclose(d[np.arange(len(mp))[unique], got_index[unique]], mp[unique], atol=1e-6)
        assert (got_index[~unique] == -1).all()


@pytest.mark.parametrize("name", ["noise", "random walk"])
def test_partial_profiles_bound_the_exact_one_and_name_true_neighbours(name):
    t, m = CASES[name]
    exact, _ = naive_profile(t, m)
    d = naive_distances(t, m)
    for mp, index in (native.stamp(t, m, 0.2), native.scrimp_plus_plus(t, m, 0.25, 1e-9)):
        assert (mp >= exact - 1e-9).all()
        found = index >= 0
        np.testing.assert_allclose(d[np.arange(len(mp))[found], index[found]], mp[found], atol=1e-6)
    partial, _ = native.stamp(t, m, 0.2)
    assert (partial > exact + 1e-9).any()
    np.testing.assert_array_equal(native.stamp(t, m, 0.2)[0], partial)


def test_distance_profile_agrees_with_the_naive_row():
    t, m = CASES["constant stretches"]
    for query in (0, 35, 90):
        np.testing.assert_allclose(native.distance_profile(t, m, query), naive_distances(t, m)[query], atol=1e-6)


@pytest.mark.parametrize("values, m, error", [
    (np.zeros(5), 6, "shorter"), (np.zeros(10), 1, "at least 2"), (np.zeros((3, 3)), 2, "one-dimensional")])
def test_bad_lengths_are_refused(values, m, error):
    with pytest.raises(ValueError, match=error):
        native.stomp(values, m)


def naive_discords(mp, zone, k):
    mp = np.array(mp, dtype=float)
    mp[~np.isfinite(mp)] = -np.inf
    out = []
    while len(out) < k and np.isfinite(mp).any():
        best = int(np.argmax(mp))
        out.append(best)
        mp[max(0, best - zone):best + zone + 1] = -np.inf
    return out


@pytest.mark.parametrize("zone, k", [(5, 3), (0, 4), (50, 10)])
def test_discords_agree_with_the_naive_selection(zone, k):
    t, m = CASES["gaps"]
    mp, _ = native.stomp(t, m)
    assert native.discords(list(mp), zone, k, m) == naive_discords(mp, zone, k)


def naive_arc_curve(index, m):
    l = len(index)
    crossing = np.zeros(l)
    for i, j in enumerate(index):
        if j >= 0:
            crossing[min(i, j):max(i, j)] += 1
    positions = np.arange(l)
    ideal = 2.0 * positions * (l - positions) / l
    with np.errstate(all="ignore"):
        cac = np.where(ideal > 0, np.minimum(crossing / ideal, 1.0), 1.0)
    if m > 0:
        cac[:5 * m] = 1.0
        cac[l - 5 * m:] = 1.0
    return cac


def test_fluss_agrees_with_the_naive_arc_curve_and_finds_the_regime_change():
    rng = np.random.default_rng(2)
    x = np.arange(400)
    t = np.concatenate([np.sin(x[:200] / 3.0), np.sign(np.sin(x[200:] / 7.0))]) + rng.normal(scale=0.05, size=400)
    _, index = native.stomp(t, 20)
    for m in (-1, 20):
        np.testing.assert_allclose(native.fluss(list(index), m), naive_arc_curve(index, m))
    curve = np.array(native.fluss(list(index), 10))
    assert abs(int(np.argmin(curve)) - 200) < 25


def test_motifs_gather_repeated_shapes():
    rng = np.random.default_rng(4)
    t = rng.normal(scale=0.3, size=600)
    shape = np.sin(np.linspace(0, 3 * np.pi, 30)) * 3
    for start in (50, 250, 480):
        t[start:start + 30] += shape
    mp, index = native.stomp(t, 30)
    members, distances = native.motifs(t, list(mp), list(index), 2, 3.0, -1, -1.0)
    assert len(members) == 2 and distances[0] == pytest.approx(mp.min())
    assert sorted(members[0]) == pytest.approx([50, 250, 480], abs=2)
    zone = (30 + 3) // 4
    everyone = [p for motif in members for p in motif]
    assert all(abs(a - b) > zone for a in everyone for b in everyone if a is not b and a != b)
    bounded, _ = native.motifs(t, list(mp), list(index), 1, 3.0, 1, -1.0)
    assert len(bounded[0]) == 2


# ---- the module's functions on engine series ------------------------------------------------------


@pytest.fixture(scope="module")
def tsc():
    return get_or_create()


def engine_series(tsc, values, ticks=None):
    TS = tsc.packages.time_series.core.timeseries.TimeSeries
    if ticks is None:
        return TimeSeries(tsc, TS.list(list(values)))
    builder = tsc.packages.time_series.core.utils.Observations.newBuilder()
    for tick, value in zip(ticks, values):
        builder.add(int(tick), float(value))
    return TimeSeries(tsc, TS.fromObservations(builder.result()))


def test_profiles_of_engine_series_are_host_lists(tsc):
    t, m = CASES["gaps"]
    ts = engine_series(tsc, t)
    expected_mp, expected_index = naive_profile(t, m)
    for result in (presvol.stomp(ts, m), presvol.stamp(ts, m, 1.0), presvol.stamp(m=m, ts=ts, sampling=1.0, num_threads=0),
                   presvol.scrimp_plus_plus(ts, m)):
        assert type(result) is tuple and all(type(part) is list for part in result)
        np.testing.assert_allclose(result[0], expected_mp, atol=1e-6)
        assert all(type(j) is int for j in result[1])


def test_discords_and_motifs_report_ticks_of_the_series(tsc):
    t, m = CASES["noise"]
    ticks = 1000 + 10 * np.arange(len(t))
    ts = engine_series(tsc, t, ticks)
    profile = presvol.stomp(ts, m)
    found = presvol.discords(ts, profile[0], 4, 3)
    positions = naive_discords(profile[0], 4, 3)
    assert all(isinstance(o, Observation) and o._tsc is tsc for o in found)
    assert [(o.time_tick, o.value) for o in found] == [(int(ticks[p]), profile[0][p]) for p in positions]
    members, distances = presvol.motifs(ts, [profile[0], profile[1]], 2)
    native_members, native_distances = native.motifs(t, profile[0], profile[1], 2, 2.0, -1, -1.0)
    assert members == [[int(ticks[p]) for p in motif] for motif in native_members]
    assert distances == native_distances
    assert presvol.fluss(profile[1]) == native.fluss(profile[1], -1)


class _Recorder:
    """Stands in for the engine classes and records the calls made on them."""

    def __init__(self, result):
        self.calls = []
        self.result = result

    def __getattr__(self, name):
        def call(*args):
            self.calls.append((name, args))
            return self.result
        return call


class _Pair:
    def __init__(self, left, right):
        self._left, self._right = left, right

    def left(self):
        return iter(self._left)

    def right(self):
        return iter(self._right)


class _Context:
    def __init__(self, recorder):
        node = type("N", (), {})()
        node.time_series = type("N", (), {})()
        node.time_series.ml = type("N", (), {})()
        node.time_series.ml.matrix_profile = type("N", (), {})()
        node.time_series.ml.matrix_profile.MatrixProfiles = recorder
        self.packages = node


class _Series:
    def __init__(self, tsc):
        self._tsc = tsc
        self._j_ts = object()


@pytest.mark.parametrize("call, expected", [
    (lambda ts: presvol.stamp(ts, 10), ("stamp", (10, 0.2))),
    (lambda ts: presvol.stamp(ts, 10, num_threads=4), ("stamp", (10, None, 0.2, 4))),
    (lambda ts: presvol.stamp(ts, 10, num_threads=0), ("stamp", (10, None, 0.2, 0))),
    (lambda ts: presvol.stamp(m=10, ts=ts, sampling=0.5), ("stamp", (10, 0.5))),
    (lambda ts: presvol.stomp(ts, 7), ("stomp", (7,))),
    (lambda ts: presvol.scrimp_plus_plus(ts, 10), ("scrimpPlusPlus", (10, 0.25, -1))),
])
def test_engine_calls_and_their_arguments(call, expected):
    recorder = _Recorder(_Pair(["a", 1.5], []))
    ts = _Series(_Context(recorder))
    assert call(ts) == (["a", 1.5], [])
    ((name, args),) = recorder.calls
    assert (name, args[0], args[1:]) == (expected[0], ts._j_ts, expected[1])
    assert [type(a) for a in args[1:]] == [type(a) for a in expected[1]]


def test_stamp_refuses_a_second_series(tsc):
    ts = engine_series(tsc, CASES["noise"][0])
    with pytest.raises(TypeError):
        tsc.packages.time_series.ml.matrix_profile.MatrixProfiles.stamp(ts._j_ts, 10, ts._j_ts, 0.2, 1)


class _Bridge:
    def __init__(self):
        self.converted = []

    def convert_to_java_list(self, items):
        self.converted.append(items)
        return ("list", tuple(items))


class _ConnectorContext:
    def __init__(self, recorder):
        from types import SimpleNamespace as N

        self.grepleik = _Bridge()
        self.packages = N(time_series=N(ml=N(matrix_profile=N(PythonConnector=recorder))))


@pytest.mark.parametrize("call, expected", [
    (lambda ts: presvol.motifs(ts, ([0.5, 0.25], [1, 0])),
     ("motifs", (("list", (0.5, 0.25)), ("list", (1, 0)), 3, 2.0, -1, -1.0))),
    (lambda ts: presvol.motifs(ts, [[0.5], [1], "ignored"], 1, 1.5, 2, 4.0),
     ("motifs", (("list", (0.5,)), ("list", (1,)), 1, 1.5, 2, 4.0))),
])
def test_motifs_hand_the_engine_lists_and_scalars_as_given(call, expected):
    recorder = _Recorder(_Pair([iter([3, 4]), []], [0.1, 0.2]))
    ts = _Series(_ConnectorContext(recorder))
    assert call(ts) == ([[3, 4], []], [0.1, 0.2])
    ((name, args),) = recorder.calls
    assert (name, args[0], args[1:]) == (expected[0], ts._j_ts, expected[1])
    assert [type(a) for a in args[3:]] == [type(a) for a in expected[1][2:]]


def test_motifs_need_a_profile_and_an_index():
    ts = _Series(_ConnectorContext(_Recorder(None)))
    with pytest.raises(IndexError):
        presvol.motifs(ts, ([1.0],))
    with pytest.raises(TypeError):
        presvol.discords(ts, (v for v in [1.0]), 1, 1)


def test_discords_build_observations_of_the_series_context(tsc):
    class Found:
        def __init__(self, tick, value):
            self.tick, self.value = tick, value

        def getTimeTick(self):
            return self.tick

        def getValue(self):
            return self.value

    recorder = _Recorder([Found(7, 2.5), Found(3, 1.0)])
    context = _ConnectorContext(recorder)
    context.grepleik.cast_to_j_if_necessary = tsc.grepleik.cast_to_j_if_necessary
    context.grepleik_is_default = True
    context.packages.time_series.core = tsc.packages.time_series.core
    ts = _Series(context)
    found = presvol.discords(ts, [1.0, 2.0], 3, 2)
    assert [(o.time_tick, o.value) for o in found] == [(7, 2.5), (3, 1.0)]
    assert all(o._tsc is context and hasattr(o, "_j_observation") for o in found)
    assert recorder.calls == [("discords", (ts._j_ts, ("list", (1.0, 2.0)), 3, 2))]


def test_fluss_uses_the_process_context(monkeypatch):
    import divevi_ro_zera.deps.fennex.data_structures.context as context_module

    recorder = _Recorder([1.0, 0.5])
    context = _ConnectorContext(recorder)
    monkeypatch.setattr(context_module, "get_or_create", lambda: context)
    assert presvol.fluss([2, 1, 0]) == [1.0, 0.5]
    assert recorder.calls == [("fluss", (("list", (2, 1, 0)), -1))]
