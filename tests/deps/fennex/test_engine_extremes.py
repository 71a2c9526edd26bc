"""The native core at extreme arguments: far horizons, huge gaps and ticks, degenerate sizes. Each
answers soundly or refuses clearly, in time and memory that follow the work asked for."""
import queue
import resource

import numpy as np
import pytest

from divevi_ro_zera._native import cluster as native_cluster
from divevi_ro_zera._native import engine as e
from divevi_ro_zera._native import features as native_features
from divevi_ro_zera._native import forecast as native_forecast
from divevi_ro_zera._native import profile as native_profile
from divevi_ro_zera._native import window as native_window
from divevi_ro_zera.deps.fennex import forecasters
from divevi_ro_zera.deps.fennex.data_structures.cross_language.native_streams import QueueReader
from divevi_ro_zera.deps.fennex.functions import interpolators

BIG = 2**32 + 5


@pytest.mark.parametrize("make", [lambda: forecasters.hws(samples_per_season=12, initial_training_seasons=2),
                                  lambda: forecasters.arima(d=1), forecasters.bats])
def test_far_horizons_are_forecast_in_closed_form_not_narrowed(make):
    t = np.arange(300)
    y = 10 + 0.05 * t + np.sin(2 * np.pi * t / 12) + np.random.default_rng(4).normal(0, 0.2, t.size)
    model = make()
    model.update_model(t, y)
    last = model.last_time_updated
    far = model.forecast_at(last + BIG)
    assert np.isfinite(far) and far != model.forecast_at(last + 5)  # 2^32 + 5 steps used to be 5
    assert model.forecast(BIG) == far
    lo, hi = model.bounds_at(last + BIG, 0.9)
    lo5, hi5 = model.bounds_at(last + 5, 0.9)
    assert hi - lo > hi5 - lo5
    # The largest horizon answers at once, in the model's own memory.
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    assert np.isfinite(model.forecast(2**63 - 1))
    assert resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before < 100_000  # kB


def test_holt_winters_keeps_following_a_long_stationary_seasonal_series():
    rng = np.random.default_rng(0)
    t = np.arange(120_000)
    y = 10 + np.sin(2 * np.pi * t / 24) + rng.normal(0, 0.1, t.size)
    model = forecasters.hws(samples_per_season=24, initial_training_seasons=2)
    model.update_model(t, y)
    truth = 10 + np.sin(2 * np.pi * (t[-1] + np.arange(1, 25)) / 24)
    forecasts = np.array([model.forecast(h) for h in range(1, 25)])
    assert np.max(np.abs(forecasts - truth)) < 0.3  # used to drift to 13.4 and beyond
    lo, hi = model.bounds_at(t[-1] + 1, 0.95)
    assert hi - lo < 1.0


def test_exogenous_forecasts_are_bounded_in_steps():
    model = native_forecast.ExogenousModel("arimax")
    rng = np.random.default_rng(2)
    X = rng.normal(size=(200, 1))
    model.update_model(list(X[:, 0] * 3 + rng.normal(size=200)), [list(r) for r in X])
    assert np.isfinite(model.forecast_ahead(100_000, [0.0]))
    with pytest.raises(ValueError, match="at most 1000000 steps"):
        model.forecast_ahead(2**40, [0.0])


def _stream(observations, end=True):
    q = queue.Queue()
    for tick, value in observations:
        q.put(e.Observation(tick, value))
    if end:
        q.put(None)
    return e.Stream.fromReader(QueueReader(q), False)


def test_resampling_across_a_huge_gap_hands_out_ticks_as_they_are_polled():
    s = _stream([(0, 1.0), (10**12, 2.0)]).resample(1, None)
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    first = s.poll(1).materialize()
    second = s.poll(1).materialize()
    assert 0 < first.size() <= 65536 and not s.isDone()
    assert second.getTimeTicks()[0] == first.getTimeTicks()[-1] + 1
    assert resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before < 200_000  # kB, not 12 GB
    # Near the largest tick the next tick would wrap: the stream ends there instead.
    edge = _stream([(2**63 - 3, 1.0), (2**63 - 1, 2.0)]).resample(2, None)
    ticks = []
    while not edge.isDone():
        ticks += list(edge.poll(1).materialize().getTimeTicks())
    assert ticks == [2**63 - 3, 2**63 - 1]


def test_segments_and_anchors_at_the_ends_of_the_tick_range():
    lo, hi = -2**63, 2**63 - 1
    across = e.fromArrays(np.array([lo, 0, hi]), np.array([1.0, 2.0, 3.0]))
    assert (across.minInterArrivalTime(), across.maxInterArrivalTime()) == (hi, hi)  # gaps no longer wrap
    segments = e.segmentByTime(_stream([(hi - 5, 1.0), (hi, 2.0)]), 4, 3)
    starts = []
    while not segments.isDone():
        starts += list(segments.poll(1).materialize().getTimeTicks())
    assert starts == [hi - 5, hi - 2]

    class Everything:
        def evaluate(self, value):
            return True

    anchored = e.segmentByAnchor(_stream([(lo, 1.0), (lo + 1, 2.0), (hi, 3.0)]), Everything(), 2**62, 2**62)
    got = []
    while not anchored.isDone():
        got += [o.getValue().size() for o in anchored.poll(1).materialize()]
    assert got == [2, 2, 1]


def test_text_file_streams_read_as_they_are_polled(tsc, tmp_path):
    from divevi_ro_zera.deps.fennex import graple
    from divevi_ro_zera.deps.fennex.data_structures import Observation

    path = tmp_path / "big.txt"
    path.write_text("".join(f"k,{t},1.0\n" for t in range(50_000)))
    parsed = []

    def parse(line):
        parsed.append(line)
        key, tick, value = line.split(",")
        return key, Observation(tsc, int(tick), float(value))

    stream = graple.text_file(str(path), parse)
    assert stream.poll().keys() == ["k"]
    assert len(parsed) <= 4096  # the rest of the file is read when it is asked for


def test_matrix_profile_arguments_at_their_extremes():
    x = np.sin(np.arange(400) / 5.0) + np.random.default_rng(3).normal(0, 0.1, 400)
    exact = native_profile.stomp(x, 20)
    for step in (1e30, float("inf"), 1e-300, -1.0):  # 1e30 and inf used to divide by zero
        mp, _ = native_profile.scrimp_plus_plus(x, 20, step, 0.0)
        np.testing.assert_allclose(mp, exact[0], rtol=1e-9, atol=1e-9)
    for bad in (float("nan"),):
        with pytest.raises(ValueError):
            native_profile.scrimp_plus_plus(x, 20, bad, 0.0)
        with pytest.raises(ValueError):
            native_profile.scrimp_plus_plus(x, 20, 0.25, bad)
    mp, _ = native_profile.scrimp_plus_plus(x, 20, 0.25, float("inf"))  # an endless budget is no budget
    np.testing.assert_allclose(mp, exact[0], rtol=1e-9, atol=1e-9)
    mp, mpi = exact
    assert native_profile.discords(list(mp), 2**62, 3, 20) == [int(np.argmax(mp))]
    members, _ = native_profile.motifs(x, list(mp), list(mpi), 5, 2.0, -1, 1e300)
    assert len(members) == 1 and len(members[0]) == 1
    curve = native_profile.fluss(list(mpi), 2**61)
    assert np.all(np.asarray(curve) == 1.0)


def test_kernels_check_what_they_assume():
    with pytest.raises(ValueError, match="iterations"):
        native_cluster.kshape(np.random.default_rng(0).normal(size=(6, 16)), 2, 1, False, 0, 0, 0)
    with pytest.raises(ValueError, match="extirpolation"):
        native_features.lomb_scargle(np.array([0.5]), np.array([1.0]), np.array([0.0]), 2, 1, 4, 1.0, 4.0)
    windows = np.zeros((3, 0, 2))
    table, irregular = native_features.window_features(windows, ["fft_coefficient_real"], ["mean"])
    assert table.shape == (3, 4) and np.all(np.isnan(table)) and not irregular.any()
    x = np.random.default_rng(1).normal(size=30)
    assert native_features.approximate_entropy(x, 2**63 - 1, 0.2) == 0.0
    with pytest.raises(ValueError):
        native_features.approximate_entropy(x, -2**63, 0.2)
    rows = np.arange(40.0).reshape(20, 2)
    windows, targets, _ = native_window.forecasting_windows(rows, [0], [1], [], 2**62, 1, 2**62)
    assert windows.shape == (0,) and targets.shape == (0,)


def test_batch_interpolators_keep_ticks_beyond_double_precision_apart():
    base = 2**60  # epoch nanoseconds and beyond: consecutive ticks are no longer distinct doubles
    ticks = np.array([base, base + 1, base + 2, base + 3, base + 4], dtype=np.int64)
    values = np.array([0.0, np.nan, 2.0, np.nan, 10.0])
    collection = e.fromArrays(ticks, values)
    filled = interpolators.linear().fill(collection, np.nan).getValues()
    assert list(filled) == [0.0, 1.0, 2.0, 6.0, 10.0]
    nearest = e.batch_fill(1, [base, base + 1, base + 3], [0.0, np.nan, 3.0], [0, 1, 0], np.nan)
    assert list(nearest) == [0.0, 0.0, 3.0]
