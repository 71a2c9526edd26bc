"""Spectral-moment and entropy features of the feature-function module."""

import math

import numpy as np
import pandas as pd
import pytest

from divevi_ro_zera.deps.drelm.feature_engineering.timeseries import _spectral
from divevi_ro_zera.deps.drelm.feature_engineering.timeseries import functions as F

A = np.array
NAN = float("nan")
MOMENTS = [F.fft_aggregated_centroid, F.fft_aggregated_variance, F.fft_aggregated_skew, F.fft_aggregated_kurtosis]


def isnan(v):
    return isinstance(v, float) and math.isnan(v)


# ---------------------------------------------------------------------------
# Spectral moments
# ---------------------------------------------------------------------------

def central_spectral_moments(x):
    """Reference: explicit DFT magnitudes as a distribution over the bin
    index, described by its mean and its central moments."""
    n = len(x)
    K = n // 2 + 1
    t = np.arange(n)
    y = np.array([abs(np.sum(x * np.exp(-2j * np.pi * k * t / n))) for k in range(K)])
    p = y / y.sum()
    k = np.arange(K, dtype=float)
    mean = np.sum(p * k)
    var = np.sum(p * (k - mean) ** 2)
    skew = np.sum(p * (k - mean) ** 3) / var ** 1.5 if var >= 0.5 else NAN
    kurt = np.sum(p * (k - mean) ** 4) / var ** 2 if var >= 0.5 else NAN
    return [mean, var, skew, kurt]


@pytest.mark.parametrize("seed, n", [(0, 7), (1, 32), (2, 101)])
def test_spectral_moments_match_central_moments_of_the_spectrum(seed, n):
    x = np.random.default_rng(seed).normal(size=n) + np.sin(np.arange(n) / 3)
    got = [f(x) for f in MOMENTS]
    np.testing.assert_allclose(got, central_spectral_moments(x), rtol=1e-9)


@pytest.mark.parametrize(
    "x, want",
    [
        ([1, 0, 0, 0, 0, 0], [1.5, 1.25, 0.0, 1.64]),  # flat spectrum of four bins
        ([1, 0], [0.5, 0.25, NAN, NAN]),  # variance below 0.5
        ([3.0], [0.0, 0.0, NAN, NAN]),
        ([0.0], [NAN] * 4),
        ([0.0, 0.0, 0.0, 0.0, 0.0], [NAN] * 4),
    ],
)
def test_spectral_moment_cases(x, want):
    for f, w in zip(MOMENTS, want):
        got = f(A(x))
        if math.isnan(w):
            assert math.isnan(got), f.__name__
        else:
            assert got == pytest.approx(w, abs=1e-12), f.__name__


def test_spectral_moments_of_a_constant_series():
    got = [f(np.full(9, 2.5)) for f in MOMENTS]
    assert got[0] == pytest.approx(0.0, abs=1e-12) and got[1] == pytest.approx(0.0, abs=1e-12)
    assert math.isnan(got[2]) and math.isnan(got[3])


def test_spectral_variance_of_exactly_one_half_is_kept():
    # |rfft| = (1, 2, 1): centroid 1, second moment 1.5, variance 0.5 exactly.
    x = A([1.5, 0.0, -0.5, 0.0])
    np.testing.assert_array_equal(np.abs(np.fft.rfft(x)), [1.0, 2.0, 1.0])
    assert F.fft_aggregated_variance(x) == 0.5
    assert F.fft_aggregated_skew(x) == 0.0
    assert F.fft_aggregated_kurtosis(x) == 2.0


def test_fft_aggregated_unknown_type():
    with pytest.raises(KeyError):
        F._fft_aggregated(A([1.0, 2.0, 3.0]), "mean")


def test_spectral_moments_missing_values():
    x = A([1.0, NAN, 0.0, 0.0, 0.0, 0.0, 0.0])
    assert F.fft_aggregated_centroid(x) == pytest.approx(1.5)
    for f in MOMENTS:
        assert math.isnan(f(x, ignore_nan=False)), f.__name__
    for f in MOMENTS:
        assert isnan(f(A([]))) and type(f(A([NAN]))) is float


def test_long_series_keep_exact_index_powers():
    # Beyond 55,109 bins the fourth powers leave the 64-bit integer range;
    # the kurtosis must still agree with the central-moment formula.
    n = 120_000
    rng = np.random.default_rng(3)
    x = rng.normal(size=n)
    y = np.abs(np.fft.rfft(x))
    k = np.arange(len(y), dtype=float)
    p = y / y.sum()
    mean = np.sum(p * k)
    var = np.sum(p * (k - mean) ** 2)
    kurt = np.sum(p * (k - mean) ** 4) / var ** 2
    assert F.fft_aggregated_kurtosis(x) == pytest.approx(kurt, rel=1e-6)
    assert F.fft_aggregated_kurtosis(x) > 0


# ---------------------------------------------------------------------------
# Approximate entropy
# ---------------------------------------------------------------------------

def naive_approximate_entropy(x, m, r):
    """Template matching written out: every ordered pair of templates, self
    included, at lengths m + 1 and m."""
    n = len(x)

    def maxdist(a, b):
        return max(abs(u - v) for u, v in zip(a, b))

    def phi(k):
        templates = [[x[j] for j in range(i, i + k)] for i in range(n - k + 1)]
        counts = [sum(1 for b in templates if maxdist(a, b) <= r) / (n - k + 1.0) for a in templates]
        return (n - k + 1.0) ** (-1) * sum(np.log(counts))

    return abs(phi(m + 1) - phi(m))


@pytest.mark.parametrize("seed, n, m, r", [(0, 12, 1, 0.2), (1, 40, 2, 0.5), (2, 75, 3, 0.3), (3, 9, 1, 0.0)])
def test_approximate_entropy_matches_naive_matching(seed, n, m, r):
    rng = np.random.default_rng(seed)
    # Few distinct levels: both matches and misses at every template length.
    x = rng.integers(0, 4, size=n) * 0.25 + rng.normal(scale=0.05, size=n)
    assert F.approximate_entropy(x, m, r) == pytest.approx(naive_approximate_entropy(list(x), m, r), rel=1e-12)


@pytest.mark.parametrize(
    "x, kwargs, want",
    [
        ([1, 2, 1, 2], {}, 0.0566330122651325),
        ([1, 2], {}, math.log(2)),
        ([5] * 6, {"m": 2}, 0.0),
        ([5], {"m": 3}, 0.0),  # no templates at either length
        ([1.0, 1.5, 1.0, 1.5], {"r": 0.5}, 0.0),  # a distance equal to r matches
        ([1, 2, 3, 4], {"r": -0.1}, NAN),  # nothing matches, not even itself
        ([1.0, NAN, 2.0, 1.0, 2.0], {}, F.approximate_entropy(A([1.0, 2.0, 1.0, 2.0]))),
    ],
)
def test_approximate_entropy_cases(x, kwargs, want):
    got = F.approximate_entropy(A(x), **kwargs)
    if math.isnan(want):
        assert math.isnan(got)
    else:
        assert got == pytest.approx(want, abs=1e-12)


def test_approximate_entropy_errors():
    with pytest.raises(ZeroDivisionError, match="0.0 cannot be raised to a negative power"):
        F.approximate_entropy(A([5.0]))
    with pytest.raises(ZeroDivisionError):
        F.approximate_entropy(A([1.0, 2.0]), m=3)  # n == m - 1
    with pytest.raises(ValueError, match="max\\(\\) arg is an empty sequence"):
        F.approximate_entropy(A([1.0, 2.0, 3.0]), m=0)
    with pytest.raises(TypeError):
        F.approximate_entropy(A([1.0, 2.0, 3.0]), m=1.0)
    assert isnan(F.approximate_entropy(A([])))
    assert isnan(F.approximate_entropy(A([NAN, NAN])))
    assert F.approximate_entropy(pd.Series([1, 2, 1, 2])) == F.approximate_entropy(A([1.0, 2.0, 1.0, 2.0]))


# ---------------------------------------------------------------------------
# SVD entropy
# ---------------------------------------------------------------------------

needs_embedding = pytest.mark.skipif(
    not hasattr(F, "_time_delay_embed"), reason="the delay embedding is not part of this build yet"
)


def naive_svd_entropy(x, order, delay):
    rows = len(x) - (order - 1) * delay
    mat = np.array([[x[i + j * delay] for j in range(order)] for i in range(rows)])
    w = np.linalg.svd(mat, compute_uv=False)
    w = w / w.sum()
    return -np.sum(w * np.log2(w))


@needs_embedding
def test_svd_entropy():
    x = A([1.0, 0.0, -1.0, 0.0])
    assert F.svd_entropy(x, order=2) == pytest.approx(0.978660, abs=1e-6)
    assert F.svd_entropy(x, order=2, normalize=True) == pytest.approx(0.978660, abs=1e-6)
    y = np.random.default_rng(4).normal(size=50)
    for order, delay in [(3, 1), (4, 2), (2, 5)]:
        assert F.svd_entropy(y, order, delay) == pytest.approx(naive_svd_entropy(y, order, delay), rel=1e-10)
    assert F.svd_entropy(y, 4, 1, True) == pytest.approx(naive_svd_entropy(y, 4, 1) / 2, rel=1e-10)


@needs_embedding
def test_svd_entropy_edges():
    assert F.svd_entropy(A([1.0, 2.0, 3.0])) == 0.0  # one embedded row
    for x in ([1.0], [1.0, 2.0]):
        with pytest.raises(ValueError, match="order \\* delay should be lower than len"):
            F.svd_entropy(A(x))
    assert math.isnan(F.svd_entropy(np.zeros(6)))
    assert isnan(F.svd_entropy(A([NAN])))
