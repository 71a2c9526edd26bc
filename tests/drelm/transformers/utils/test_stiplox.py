"""Haar wavelet band features of the magnitude-time feature package."""

import math

import numpy as np
import pytest

from divevi_ro_zera.drelm.transformers.utils.stiplox import calculate_stiplox_for_band, get_Haar_Wavelet

NAN = float("nan")
SQRT2 = math.sqrt(2.0)


def assert_record(got, want):
    assert len(got) == 12
    assert type(got[1]) is int and type(got[2]) is int  # the two crossing counts
    np.testing.assert_allclose(np.asarray(got, dtype=float), np.asarray(want, dtype=float), rtol=1e-7, atol=1e-12)


@pytest.mark.filterwarnings("ignore::RuntimeWarning")
@pytest.mark.parametrize(
    "band, want",
    [
        ([1.0, -2.0, 3.0, -4.0], [math.log(4), 3, 3, -3.7, -2.5, 1.5, 2.7, -0.5, -0.5, 2.6925824, 7.25, 2.5]),
        ([0.0, 0.0, 1.0], [0.6365142, 1, 1, 0.0, 0.0, 0.5, 0.9, 0.0, 1 / 3, math.sqrt(2) / 3, 2 / 9, 1 / 3]),
        # NaN: a group of its own, never above 0 or the mean, left out of the rest.
        ([2.0, NAN, 2.0], [0.6365142, 2, 0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 0.0, 0.0, 2.0]),
        ([-3.5], [0.0, 0, 0, -3.5, -3.5, -3.5, -3.5, -3.5, -3.5, 0.0, 0.0, 3.5]),
        ([NAN, NAN, NAN], [math.log(3), 0, 0] + [NAN] * 9),
        ([0.0, -0.0, 1.0, 1.0], [math.log(2), 1, 1, 0.0, 0.0, 1.0, 1.0, 0.5, 0.5, 0.5, 0.25, 0.5]),
    ],
)
def test_band_record(band, want):
    assert_record(calculate_stiplox_for_band(np.array(band)), want)


def test_band_must_be_an_array():
    with pytest.raises(TypeError):
        calculate_stiplox_for_band([1.0, 2.0])


@pytest.mark.parametrize("n, bands", [(1, 1), (2, 2), (5, 3), (8, 4), (9, 4), (16, 5)])
def test_one_record_per_band(n, bands):
    assert len(get_Haar_Wavelet(np.arange(float(n)) ** 1.5)) == 12 * bands


def test_bands_in_decomposition_order():
    # Eight values: approximation of level 3, then details of levels 3, 2, 1.
    x = np.array([3.0, 1.0, 4.0, 1.0, 5.0, 9.0, 2.0, 6.0])
    features = get_Haar_Wavelet(x)
    records = [features[i : i + 12] for i in range(0, 48, 12)]
    approximation = x.sum() / SQRT2 ** 3
    level1 = (x[0::2] - x[1::2]) / SQRT2
    pairs = (x[0::2] + x[1::2]) / SQRT2
    level2 = (pairs[0::2] - pairs[1::2]) / SQRT2
    quads = (pairs[0::2] + pairs[1::2]) / SQRT2
    level3 = (quads[0] - quads[1]) / SQRT2
    assert records[0][8] == pytest.approx(approximation)
    assert records[1][8] == pytest.approx(level3)
    assert records[2][8] == pytest.approx(level2.mean())
    assert records[3][8] == pytest.approx(level1.mean())
    assert records[3][1] == np.count_nonzero(np.diff(level1 > 0))
    assert records[3][11] == pytest.approx(np.abs(level1).mean())


@pytest.mark.filterwarnings("ignore::RuntimeWarning")
def test_missing_values_spread_into_the_coefficients():
    features = get_Haar_Wavelet(np.array([1.0, NAN, 3.0, 4.0]))
    detail1 = features[24:36]  # details of level 1: (1 - NaN), (3 - 4)
    assert detail1[8] == pytest.approx(-1 / SQRT2)
    assert math.isnan(features[8])  # the approximation depends on every value


def test_agrees_with_the_univariate_feature_function():
    from divevi_ro_zera.deps.drelm.feature_engineering.timeseries import functions

    x = np.random.default_rng(0).normal(size=37)
    np.testing.assert_allclose(functions.get_Haar_Wavelet(x), get_Haar_Wavelet(x), rtol=1e-12)
