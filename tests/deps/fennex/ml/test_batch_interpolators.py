"""Batch interpolators of ``functions.interpolators`` against numpy, scipy and pandas."""
import math

import numpy as np
import pandas as pd
import pytest
from scipy.interpolate import CubicSpline, interp1d

import divevi_ro_zera.deps.fennex as fennex
from divevi_ro_zera._native import engine as native
from divevi_ro_zera.deps.fennex.functions import interpolators

NAN = math.nan


def gappy(n=60, seed=0, share=0.4):
    rng = np.random.default_rng(seed)
    ticks = np.sort(rng.choice(np.arange(10 * n), n, replace=False))
    values = np.cumsum(rng.normal(size=n))
    missing = rng.random(n) < share
    missing[[3, 4]] = False
    return ticks, values, missing


def fill(kind, ticks, values, missing, param=NAN):
    return np.asarray(native.batch_fill(kind, ticks.tolist(), values.tolist(), missing.astype(np.uint8).tolist(), param))


@pytest.mark.parametrize("seed", range(4))
def test_kernels_agree_with_the_references(seed):
    ticks, values, missing = gappy(seed=seed)
    x, y, at = ticks[~missing], values[~missing], ticks[missing]
    np.testing.assert_allclose(fill(0, ticks, values, missing)[missing], np.interp(at, x, y))
    nearest = interp1d(x, y, kind="nearest", fill_value=(y[0], y[-1]), bounds_error=False)
    np.testing.assert_allclose(fill(1, ticks, values, missing)[missing], nearest(at))
    inside = (at >= x[0]) & (at <= x[-1])
    cubic = fill(2, ticks, values, missing, -7.0)[missing]
    np.testing.assert_allclose(cubic[inside], CubicSpline(x, y, bc_type="not-a-knot")(at[inside]), rtol=1e-9, atol=1e-9)
    assert (cubic[~inside] == -7.0).all()
    series = pd.Series(np.where(missing, np.nan, values))
    np.testing.assert_allclose(fill(3, ticks, values, missing, 0.5), series.bfill().fillna(0.5))
    np.testing.assert_allclose(fill(4, ticks, values, missing, 0.5), series.ffill().fillna(0.5))
    np.testing.assert_allclose(fill(5, ticks, values, missing, 2.5), series.fillna(2.5))


@pytest.mark.parametrize("known, expected", [
    ([(0, 2.0)], [2.0, -7.0, -7.0]),
    ([(0, 1.0), (4, 5.0)], [1.0, 3.0, 5.0]),
    ([(0, 1.0), (2, 5.0), (4, 1.0)], [1.0, 5.0, 1.0]),
])
def test_cubic_with_few_known_values(known, expected):
    ticks = np.arange(5)
    values = np.full(5, NAN)
    for t, v in known:
        values[t] = v
    missing = np.isnan(values)
    got = fill(2, ticks, values, missing, -7.0)
    np.testing.assert_allclose(got[[0, 2, 4]], expected)
    if len(known) == 3:
        np.testing.assert_allclose(got[[1, 3]], np.polyval(np.polyfit([0, 2, 4], [1, 5, 1], 2), [1, 3]))


def test_nearest_takes_the_earlier_value_on_a_tie_and_nothing_known_gives_the_parameter():
    assert fill(1, np.arange(3), np.array([1.0, NAN, 3.0]), np.array([0, 1, 0], bool)).tolist() == [1.0, 1.0, 3.0]
    for kind in range(6):
        out = fill(kind, np.arange(2), np.array([NAN, NAN]), np.array([1, 1], bool), 4.0)
        assert all(math.isnan(v) for v in out) if kind in (0, 1) else out.tolist() == [4.0, 4.0]


def test_unsorted_ticks_are_refused():
    with pytest.raises(ValueError):
        fill(0, np.array([2, 1]), np.array([1.0, 2.0]), np.array([0, 0], bool))


@pytest.mark.parametrize("factory, expected", [
    (lambda: interpolators.linear(), [1.0, 2.0, 3.0, 6.0, 9.0, 9.0]),
    (lambda: interpolators.nearest(), [1.0, 1.0, 3.0, 3.0, 9.0, 9.0]),
    (lambda: interpolators.next(default_value=-1), [1.0, 3.0, 3.0, 9.0, 9.0, -1.0]),
    (lambda: interpolators.prev(default_value=-1), [1.0, 1.0, 3.0, 3.0, 9.0, 9.0]),
    (lambda: interpolators.fill(0.5), [1.0, 0.5, 3.0, 0.5, 9.0, 0.5]),
])
def test_fillna_of_an_engine_series(factory, expected):
    series = fennex.time_series([1.0, NAN, 3.0, NAN, 9.0, NAN])
    frame = series.fillna(factory(), NAN).to_df()
    assert list(frame.columns) == ["timestamp", "value"]
    assert frame["timestamp"].tolist() == list(range(6))
    assert frame["value"].tolist() == expected


def test_fillna_with_another_null_value_keeps_nan():
    series = fennex.time_series([1.0, -1.0, 5.0, NAN])
    values = series.fillna(interpolators.linear(), -1.0).to_df()["value"].tolist()
    assert values[:3] == [1.0, 3.0, 5.0] and math.isnan(values[3])


def test_fillna_refuses_values_that_are_not_numbers():
    series = fennex.time_series(["a", NAN])
    with pytest.raises(TypeError):
        series.fillna(interpolators.linear(), NAN)
