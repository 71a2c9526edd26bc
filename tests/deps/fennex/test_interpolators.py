"""Online interpolators against numpy and scipy."""
import numpy as np
import pytest
from scipy.interpolate import CubicSpline

from divevi_ro_zera.deps.fennex.functions import brouker
from divevi_ro_zera.deps.fennex.observations import observations


def sides(ticks, values, at):
    ticks, values = np.asarray(ticks), np.asarray(values, dtype=float)
    before = ticks < at
    return (observations(ticks[before], values[before])._j_observations,
            observations(ticks[~before], values[~before])._j_observations)


def test_sizes_defaults_and_new_objects(tsc):
    assert (brouker.linear().getHistorySize(), brouker.linear().getFutureSize()) == (1, 1)
    assert (brouker.spline().getHistorySize(), brouker.spline().getFutureSize()) == (3, 3)
    assert (brouker.average(2, 4).getHistorySize(), brouker.average(2, 4).getFutureSize()) == (2, 4)
    assert brouker.linear() is not brouker.linear()
    with pytest.raises(TypeError):
        brouker.average(2)
    with pytest.raises(AttributeError):
        brouker.forecast(object())


def test_linear_and_average_match_numpy(tsc):
    ticks, values = [0, 3, 5, 9, 10], [1.0, 4.0, -2.0, 7.0, 0.0]
    for at in (1, 4, 6, 8):
        h, f = sides(ticks, values, at)
        assert brouker.linear().interpolate(h, f, at) == pytest.approx(np.interp(at, ticks, values))
    h, f = sides(ticks, values, 4)
    assert brouker.average(2, 2).interpolate(h, f, 4) == pytest.approx(np.mean([1.0, 4.0, -2.0, 7.0]))
    h, f = sides(ticks, values, 12)  # no future: the line through the last two points goes on
    assert brouker.linear(2, 1).interpolate(h, f, 12) == pytest.approx(-14.0)


def test_spline_matches_scipy_natural_spline(tsc):
    rng = np.random.default_rng(3)
    ticks = np.sort(rng.choice(100, 12, replace=False))
    values = rng.normal(size=12)
    ref = CubicSpline(ticks, values, bc_type="natural")
    for at in range(ticks[5] + 1, ticks[6]):
        h, f = sides(ticks, values, at)
        got = brouker.spline(6, 6).interpolate(h, f, at)
        assert got == pytest.approx(float(ref(at)), rel=1e-9, abs=1e-12)
    h, f = sides(ticks, values, ticks[6] - 1)
    window = np.r_[ticks[3:6], ticks[6:9]], np.r_[values[3:6], values[6:9]]
    assert brouker.spline().interpolate(h, f, ticks[6] - 1) == pytest.approx(
        float(CubicSpline(*window, bc_type="natural")(ticks[6] - 1)))


def test_forecasting_interpolator_asks_the_model(tsc):
    class Wrapper:
        class _j_fm:  # noqa: N801
            @staticmethod
            def forecastAt(t):
                return 2.0 * t

    assert brouker.forecast(Wrapper()).interpolate(None, None, 21) == 42.0
