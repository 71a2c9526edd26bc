"""Delay embeddings, permutation and spectral entropy, fractal dimensions, Haar
band statistics, symbolic aggregation and the simple value-distribution
features: worked values, library references and the native kernels against
plain Python references."""

import math
import warnings
from collections import Counter

import numpy as np
import pandas as pd
import pytest
import pywt
import scipy.fftpack
import scipy.signal
import scipy.stats

from feature_checks import is_host_nan, no_warnings  # noqa: F401  (no_warnings applies to every test)
from divevi_ro_zera import _native
from divevi_ro_zera.deps.drelm.feature_engineering.timeseries import _distribution, _dynamics
from divevi_ro_zera.deps.drelm.feature_engineering.timeseries import functions as F

NAN = float("nan")


# --------------------------------------------------------------------------
# Time-delay embedding
# --------------------------------------------------------------------------


def test_time_delay_embed_rows_and_nan():
    x = np.array([0, 1, 2, 3, 4, NAN, 6, 7, 8, 9])
    expected = np.array([x[t : t + 4] for t in range(7)])
    np.testing.assert_array_equal(F._time_delay_embed(x, 4, 1), expected)
    np.testing.assert_array_equal(F._time_delay_embed(np.arange(6), 3, 2), [[0, 2, 4], [1, 3, 5]])
    assert F._time_delay_embed(np.arange(6), 3, 2).dtype == np.float64
    np.testing.assert_array_equal(F._time_delay_embed(np.array([5.0, 6.0]), 2), [[5.0, 6.0]])


@pytest.mark.parametrize(
    "n, order, delay, message",
    [
        (2, 3, 1, "Error: order * delay should be lower than len(x)"),
        (10, 1, 1, "Order has to be at least 2."),
        (10, 3, 0, "Delay has to be at least 1."),
        (5, 1, 0, "Delay has to be at least 1."),
    ],
)
def test_time_delay_embed_errors(n, order, delay, message):
    with pytest.raises(ValueError) as error:
        F._time_delay_embed(np.arange(float(n)), order, delay)
    assert str(error.value) == message


def test_multivariate_time_delay_embed():
    a = np.arange(10.0)
    a[5] = NAN
    b = np.arange(100.0, 110.0)
    b[7] = NAN
    result = F._multivariate_time_delay_embed(np.column_stack([a, b]), order=4)
    assert result.shape == (7, 8)
    np.testing.assert_array_equal(result[:, :4], F._time_delay_embed(a, 4))
    np.testing.assert_array_equal(result[0, 4:], [100, 101, 102, 103])


EMBEDDED = np.array(
    [[0, 1, 2, 3], [1, 2, 3, 4], [2, 3, 4, 7.3], [3, 4, 5.2, 6], [4, 6.5, 6, 7], [5.5, 6, 7, 8], [6, 7, 8, 9]]
)


def naive_reverse(x, ts_len, order):
    y = np.zeros(ts_len)
    for i in range(ts_len):
        candidates = [x[i - j, j] for j in range(order) if 0 <= i - j < x.shape[0]]
        y[i] = np.mean(candidates) if candidates else np.nan
    return y


def test_reverse_delay_embed_examples():
    np.testing.assert_allclose(
        F._revese_time_delay_embed(EMBEDDED, 10, 4), [0, 1, 2, 3, 4, 6.125, 6, 7, 8, 9], rtol=0, atol=1e-12
    )
    np.testing.assert_array_equal(F._revese_time_delay_embed(EMBEDDED, 9), np.r_[EMBEDDED[:, 0], NAN, NAN])
    assert np.isnan(F._revese_time_delay_embed(EMBEDDED, 12, 4)[10:]).all()
    assert np.isnan(F._revese_time_delay_embed(EMBEDDED, 3, 0)).all()
    for no_rows in (np.empty((0, 4)), np.array([])):
        assert np.isnan(F._revese_time_delay_embed(no_rows, 3, 2)).all()


def test_reverse_delay_embed_inverts_the_embedding():
    x = np.r_[np.linspace(0, 3, 11), NAN, np.arange(5.0)]
    for order in (2, 3, 5):
        back = F._revese_time_delay_embed(F._time_delay_embed(x, order, 1), len(x), order)
        np.testing.assert_allclose(back, x, rtol=1e-15, equal_nan=True)


def test_native_reverse_embedding_agrees_bit_for_bit_with_numpy_means():
    rng = np.random.default_rng(12)
    for _ in range(40):
        rows = int(rng.integers(1, 30))
        order = int(rng.integers(1, 20))
        x = rng.normal(size=(rows, order + int(rng.integers(0, 3))))
        if rng.random() < 0.3:
            x[rng.integers(rows), 0] = NAN
        ts_len = int(rng.integers(1, rows + order + 3))
        np.testing.assert_array_equal(F._revese_time_delay_embed(x, ts_len, order), naive_reverse(x, ts_len, order))
    # Strided and integer matrices are read as they are.
    wide = rng.normal(size=(9, 8))
    np.testing.assert_array_equal(F._revese_time_delay_embed(wide[:, ::2], 8, 3), naive_reverse(wide[:, ::2], 8, 3))
    ints = np.arange(12).reshape(4, 3)
    np.testing.assert_array_equal(F._revese_time_delay_embed(ints, 6, 3), naive_reverse(ints, 6, 3))


def test_reverse_delay_embed_errors():
    with pytest.raises(ValueError, match="^Time series has to be positive integer.$"):
        F._revese_time_delay_embed(EMBEDDED, 0, 4)
    with pytest.raises(IndexError, match="index 4 is out of bounds for axis 1 with size 4"):
        F._revese_time_delay_embed(EMBEDDED, 10, 5)
    with pytest.raises(IndexError):
        F._revese_time_delay_embed(np.arange(5.0), 5, 2)


def test_multivariate_reverse_delay_embed():
    result = F._multivariate_reverse_time_delay_embed(np.hstack([EMBEDDED, EMBEDDED[::-1]]), 10, 4)
    assert result.shape == (10, 2)
    np.testing.assert_array_equal(result[:, 0], F._revese_time_delay_embed(EMBEDDED, 10, 4))
    with pytest.raises(ValueError, match="^The number of columns has been dividable by order!$"):
        F._multivariate_reverse_time_delay_embed(EMBEDDED[:, :3].repeat(2, axis=1), 10, 4)
    with pytest.raises(ValueError, match="^Order has to be at least 2.$"):
        F._multivariate_reverse_time_delay_embed(EMBEDDED, 0, 1)
    with pytest.raises(ValueError, match="^Time series has to be positive integer.$"):
        F._multivariate_reverse_time_delay_embed(EMBEDDED, 0, 2)


# --------------------------------------------------------------------------
# Permutation entropy
# --------------------------------------------------------------------------


def reference_perm_entropy(x, order, delay):
    windows = [x[t : t + (order - 1) * delay + 1 : delay] for t in range(len(x) - (order - 1) * delay)]
    codes = [sum(int(s) * order**k for k, s in enumerate(np.argsort(w, kind="quicksort"))) for w in windows]
    counts = np.array([count for _, count in sorted(Counter(codes).items())])
    p = counts / counts.sum()
    return -np.sum(p * np.log2(p))


def test_perm_entropy_examples():
    x = np.array([4.0, 7, 9, 10, 6, 11, 3])
    assert F.perm_entropy(x) == pytest.approx(1.521928, abs=1e-6)
    assert F.perm_entropy(x, normalize=True) == pytest.approx(0.588762, abs=1e-6)
    assert F.perm_entropy(x, delay=2) == pytest.approx(math.log2(3))
    for flat in (np.arange(9.0), np.full(6, 2.0), np.array([1.0, 2.0, 3.0])):
        result = F.perm_entropy(flat)
        assert result == 0 and math.copysign(1, result) == -1
    with pytest.raises(ValueError, match="order \\* delay should be lower"):
        F.perm_entropy(np.array([1.0, 2.0]))
    assert is_host_nan(F.perm_entropy(np.array([NAN]), order=1))


def test_perm_entropy_removes_nan_before_windowing_and_ranks_kept_nan_last():
    assert F.perm_entropy(np.array([1.0, 3.0, NAN, 2.0])) == F.perm_entropy(np.array([1.0, 3.0, 2.0]))
    # [1, NaN, 2] ranks as (0, 2, 1) and [NaN, 2, 0] as (2, 1, 0): two patterns, one bit.
    assert F.perm_entropy(np.array([1.0, NAN, 2.0, 0.0]), ignore_nan=False) == 1.0


def test_native_pattern_counts_agree_with_numpy_ranking():
    rng = np.random.default_rng(13)
    for _ in range(40):
        order = int(rng.integers(2, 8))
        delay = int(rng.integers(1, 4))
        # Few distinct values, so that windows hold ties, and some NaN.
        x = rng.integers(0, 4, size=int(rng.integers(order * delay, 80))).astype(float)
        x[rng.random(len(x)) < 0.05] = NAN
        expected = reference_perm_entropy(x, order, delay)
        assert F.perm_entropy(x, order, delay, ignore_nan=False) == expected
    for order in (12, 16, 17):
        x = rng.integers(0, 3, size=60).astype(float)
        assert F.perm_entropy(x, order) == pytest.approx(reference_perm_entropy(x, order, 1), rel=1e-12)


def test_native_pattern_counts_kernel():
    windows = F._time_delay_embed(np.array([4.0, 7, 9, 10, 6, 11, 3]), 3)
    np.testing.assert_array_equal(_native.features.ordinal_pattern_counts(windows), [2, 1, 2])
    with pytest.raises(ValueError):
        _native.features.ordinal_pattern_counts(np.arange(3.0))


# --------------------------------------------------------------------------
# Spectral entropy
# --------------------------------------------------------------------------


def reference_entropy_bits(psd):
    p = psd / psd.sum()
    p = p[p > 0]
    return -np.sum(p * np.log2(p))


def test_spectral_entropies_against_scipy_spectra():
    rng = np.random.default_rng(14)
    x = rng.normal(size=300)
    psd = scipy.signal.periodogram(x, 2.0)[1]
    assert F.fft_spectral_entropy(x) == pytest.approx(reference_entropy_bits(psd))
    assert F.fft_spectral_entropy(x, normalize=True) == pytest.approx(reference_entropy_bits(psd) / np.log2(len(psd)))
    welch_psd = scipy.signal.welch(x, nperseg=64)[1]
    assert F.welch_spectral_entropy(x, nperseg=64) == pytest.approx(reference_entropy_bits(welch_psd))
    assert F.welch_spectral_entropy(x, nperseg=64, normalize=True) == pytest.approx(
        reference_entropy_bits(welch_psd) / np.log2(33)
    )
    # The sampling frequency scales the spectrum only; nperseg does not reach the periodogram.
    assert F.fft_spectral_entropy(x, fs=100.0, nperseg=7) == pytest.approx(F.fft_spectral_entropy(x))
    assert F.welch_spectral_entropy(x, fs=50.0) == F.welch_spectral_entropy(x)


def test_welch_segment_is_cut_to_the_series_length():
    x = np.random.default_rng(15).normal(size=40)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        psd = scipy.signal.welch(x)[1]
    assert len(psd) == 21
    assert F.welch_spectral_entropy(x) == pytest.approx(reference_entropy_bits(psd))
    assert F.welch_spectral_entropy(x, nperseg=1000) == F.welch_spectral_entropy(x)
    with pytest.raises(ValueError):
        F.welch_spectral_entropy(x, nperseg=0)


def test_empty_spectral_bins_contribute_nothing():
    # The zero-frequency bin of 1, 2, 3, 4 is exactly 0 once the mean is removed.
    x = np.array([1.0, 2.0, 3.0, 4.0])
    psd = scipy.signal.periodogram(x, 2.0)[1]
    assert psd[0] == 0.0
    assert F.fft_spectral_entropy(x) == pytest.approx(reference_entropy_bits(psd))
    assert math.isfinite(F.fft_spectral_entropy(x))


@pytest.mark.parametrize("x", [[5.0, 5.0, 5.0, 5.0], [3.0]])
def test_spectral_entropy_of_a_flat_spectrum_is_nan(x):
    assert math.isnan(F.fft_spectral_entropy(np.array(x)))
    assert math.isnan(F.welch_spectral_entropy(np.array(x)))


def test_spectral_entropy_with_kept_nan_is_nan():
    x = np.array([1.0, NAN, 3.0, 0.5, 2.0])
    assert math.isnan(F.fft_spectral_entropy(x, ignore_nan=False))
    assert math.isnan(F.welch_spectral_entropy(x, ignore_nan=False))


# --------------------------------------------------------------------------
# Fractal dimensions
# --------------------------------------------------------------------------


@pytest.mark.parametrize(
    "name, x, expected",
    [
        ("katz_fd", [0, 1, 2, 3], 1.0),
        ("katz_fd", [0, 2, 1], math.log10(2) / math.log10(4 / 3)),
        ("katz_fd", [1, 2], NAN),
        ("katz_fd", [3, 3, 3], NAN),
        ("katz_fd", [3], NAN),
        ("petrosian_fd", [3], NAN),
        ("petrosian_fd", [1, 2], 1.0),
        ("petrosian_fd", [1, 5, 2], 1.0),
        ("petrosian_fd", [0, 1, 0, 1, 0], 1.10159),
        ("petrosian_fd", [0, 1, 1, 0, 0], 1.0),
        ("petrosian_fd", [5, 4, 3, 2, 1, 0], 1.0),
    ],
)
def test_fractal_dimensions(name, x, expected):
    np.testing.assert_allclose(getattr(F, name)(np.array(x, dtype=float)), expected, atol=1e-5)


def test_fractal_dimensions_against_their_formulas():
    rng = np.random.default_rng(16)
    x = np.cumsum(rng.normal(size=50))
    n = len(x)
    d = np.diff(x)
    n_delta = sum(d[i] * d[i + 1] < 0 for i in range(n - 3))
    expected = math.log10(n) / (math.log10(n) + math.log10(n / (n + 0.4 * n_delta)))
    assert F.petrosian_fd(x) == pytest.approx(expected)
    ll = np.abs(d).sum()
    far = np.abs(x[1:] - x[0]).max()
    assert F.katz_fd(x) == pytest.approx(math.log10(n - 1) / (math.log10(n - 1) + math.log10(far / ll)))
    assert is_host_nan(F.katz_fd(np.array([])))
    assert is_host_nan(F.katz_fd(np.array([2.0])))


# --------------------------------------------------------------------------
# Haar wavelet bands
# --------------------------------------------------------------------------


def reference_band(values):
    counts = Counter(values.tolist()).most_common()
    probabilities = [count / len(values) for _, count in counts]
    above = values > 0
    above_mean = values > np.nanmean(values)
    return [
        scipy.stats.entropy(probabilities),
        int(np.count_nonzero(above[1:] != above[:-1])),
        int(np.count_nonzero(above_mean[1:] != above_mean[:-1])),
        *(np.nanpercentile(values, p) for p in (5, 25, 75, 95, 50)),
        np.nanmean(values),
        np.nanstd(values),
        np.nanvar(values),
        np.nanmean(np.abs(values)),
    ]


def test_band_record_of_a_small_band():
    record = F.calculate_stiplox_for_band(np.array([-1.0, 1.0, 1.0, 3.0]))
    expected = [1.5 * math.log(2), 1, 1, -0.7, 0.5, 1.5, 2.7, 1.0, 1.0, math.sqrt(2), 2.0, 1.5]
    np.testing.assert_allclose(record, expected)
    assert [type(v) for v in record[:3]] == [np.float64, int, int]
    assert F.calculate_stiplox_for_band(np.array([1.0, -1.0, 1.0, -1.0]))[1:3] == [3, 3]
    assert F.calculate_stiplox_for_band(np.zeros(3))[1:3] == [0, 0]
    np.testing.assert_array_equal(F.calculate_stiplox_for_band(np.array([-2.5])), [0, 0, 0] + [-2.5] * 6 + [0, 0, 2.5])


def test_band_records_match_a_counter_reference():
    rng = np.random.default_rng(17)
    for _ in range(20):
        values = rng.integers(-3, 4, size=int(rng.integers(1, 40))).astype(float)
        values[rng.random(len(values)) < 0.1] = NAN
        np.testing.assert_allclose(F.calculate_stiplox_for_band(values), reference_band(values), rtol=1e-12)


def test_native_band_statistics_agree_bit_for_bit_with_the_array_routines():
    rng = np.random.default_rng(22)
    for size in (0, 1, 2, 7, 8, 9, 64, 129, 300, 1025):
        for ties in (False, True):
            values = rng.normal(size=size) * 10 ** rng.uniform(-3, 3)
            if ties:
                values = np.round(values, 0)
            values[rng.random(size) < 0.1] = NAN
            record = F.calculate_stiplox_for_band(values)
            expected = _dynamics._band_record(values)
            assert [type(v) for v in record] == [type(v) for v in expected]
            np.testing.assert_array_equal(record, expected)
    strided = rng.normal(size=40)[::3]
    np.testing.assert_array_equal(F.calculate_stiplox_for_band(strided), _dynamics._band_record(strided))


def test_band_record_of_an_empty_band_and_of_a_list():
    record = F.calculate_stiplox_for_band(np.array([]))
    assert record[1:3] == [0, 0] and np.isnan(record[3:]).all()
    with pytest.raises(TypeError):
        F.calculate_stiplox_for_band([1.0, 2.0])


@pytest.mark.parametrize("n, length", [(1, 12), (2, 24), (3, 24), (4, 36), (7, 36), (8, 48), (15, 48)])
def test_stiplox_has_twelve_values_per_band(n, length):
    result = F.stiplox(np.arange(1.0, n + 1))
    assert isinstance(result, np.ndarray) and result.shape == (length,)


def test_stiplox_follows_the_haar_decomposition():
    x = np.random.default_rng(18).normal(size=21)
    expected = [v for band in pywt.wavedec(x, "haar") for v in reference_band(band)]
    np.testing.assert_allclose(F.stiplox(x), expected, rtol=1e-12)
    assert isinstance(F.get_Haar_Wavelet(x), list)
    np.testing.assert_allclose(F.stiplox(np.arange(1.0, 9.0))[3], 12.7279, atol=1e-4)


def test_stiplox_nan_handling():
    x = np.array([1.0, NAN, 4.0, 2.0, NAN, 8.0])
    np.testing.assert_array_equal(F.stiplox(x, ignore_nan=False), F.stiplox(x))
    assert is_host_nan(F.stiplox(np.array([NAN, NAN])))
    only_nan = F.stiplox(np.array([NAN, NAN]), ignore_nan=False)
    assert only_nan.shape == () and np.isnan(only_nan)
    assert is_host_nan(F.get_Haar_Wavelet(np.array([])))
    with pytest.raises(AttributeError):
        F.get_Haar_Wavelet([1.0, 2.0])
    assert len(F.get_Haar_Wavelet([1.0, 2.0, 3.0, 4.0], ignore_nan=False)) == 36


def test_wavelet_features_without_the_wavelet_library(monkeypatch):
    monkeypatch.delattr(F, "wavedec")
    with pytest.raises(NameError, match="wavedec"):
        F.stiplox(np.arange(4.0))
    assert is_host_nan(F.get_Haar_Wavelet(np.array([])))


def test_identity_copies():
    x = np.array([3.0, 1.0, NAN, 2.0])
    result = F.identity(x)
    np.testing.assert_array_equal(result, x)
    assert result is not x
    assert F.identity(np.array([])).shape == (0,)


# --------------------------------------------------------------------------
# Symbolic aggregation
# --------------------------------------------------------------------------


def test_symbolic_aggregation_codes():
    assert F.get_symbolicaggregation(np.arange(1.0, 11.0)) == [0.0, 0.0, 1.0, 1.0, 2.0, 2.0, 3.0, 3.0, 4.0, 4.0]
    x = np.random.default_rng(19).normal(size=37)
    for n_bins in (2, 3, 7):
        assert len(F.get_symbolicaggregation(x, n_bins)) == 37
    assert F.get_symbolicaggregation(x.reshape(-1, 1)) == F.get_symbolicaggregation(x)
    codes, model = F.get_symbolicaggregation(x, return_trained_bins=True)
    assert model.transform(x.reshape(-1, 1)).ravel().tolist() == codes
    assert F.get_symbolicaggregation(np.array([1.0, NAN, 2.0, 3.0])) == F.get_symbolicaggregation(
        np.array([1.0, 2.0, 3.0])
    )


def test_symbolic_aggregation_edges():
    assert is_host_nan(F.get_symbolicaggregation(np.array([])))
    assert is_host_nan(F.get_symbolicaggregation(np.array([NAN])))
    two_columns = np.arange(12.0).reshape(6, 2)
    with pytest.raises(Exception, match="^Not Implemented Error$"):
        F.get_symbolicaggregation(two_columns, ignore_nan=False)
    assert len(F.get_symbolicaggregation(two_columns)) == 12
    # a window column, as the window transformers hand it, is binned as its values
    for ignore_nan in (False, True):
        assert F.get_symbolicaggregation(pd.Series([3.0, 1.0, 2.0]), ignore_nan=ignore_nan) == \
            F.get_symbolicaggregation(np.array([3.0, 1.0, 2.0]), ignore_nan=ignore_nan)


# --------------------------------------------------------------------------
# Simple value-distribution features
# --------------------------------------------------------------------------


def test_z_score_and_discrete_cosine_against_scipy():
    np.testing.assert_allclose(F.z_score(np.array([1.0, 2.0, 3.0])), [-1.2247449, 0.0, 1.2247449], rtol=1e-7)
    assert np.isnan(F.z_score(np.full(3, 5.0))).all()
    assert np.isnan(F.z_score(np.array([4.0]))).all()
    np.testing.assert_allclose(F.discrete_cosine(np.array([1.0, 2.0, 3.0])), [12.0, -2 * math.sqrt(3), 0.0], atol=1e-12)
    assert F.discrete_cosine(np.array([2.5])).tolist() == [5.0]
    x = np.random.default_rng(20).normal(size=31)
    np.testing.assert_array_equal(F.z_score(x), scipy.stats.zscore(x))
    np.testing.assert_array_equal(F.discrete_cosine(x), scipy.fftpack.dct(x))
    assert np.isnan(F.z_score(np.array([1.0, NAN]), ignore_nan=False)).all()


def test_counts_and_logs():
    assert F.count_nan(np.array([1.0, NAN, 3.0, NAN])) == 2
    assert F.count_nan(np.array([])) == 0
    assert F.count_nan(np.array([NAN, NAN, NAN])) == 3
    assert F.count_nan(np.array([1, None, "2.5"], dtype=object)) == 1
    assert F.sum_log_values(np.array([1.0, 2.0, 0.0, 4.0])) == pytest.approx(math.log(8))
    for zero_case in ([0.0, 0.0], [NAN, 0.0], []):
        result = F.sum_log_values(np.array(zero_case))
        assert result == 0 and type(result) is int
    assert math.isnan(F.sum_log_values(np.array([-1.0, 2.0])))
    assert math.isnan(F.sum_log_values(np.array([1.0, NAN]), ignore_nan=False))


def test_geometric_mean_and_mode_of_changes():
    assert F.geometric_mean(np.array([1.0, 2.0, 4.0])) == pytest.approx(2.0)
    assert F.geometric_mean(np.array([0.0, 1.0, 2.0])) == 0.0
    assert math.isnan(F.geometric_mean(np.array([-1.0, 2.0])))
    x = np.random.default_rng(21).uniform(0.5, 3.0, size=20)
    assert F.geometric_mean(x) == pytest.approx(scipy.stats.gmean(x))
    assert F.mode_abs_change(np.array([1.0, 3.0, 2.0, 4.0, 3.0])) == 1.0
    assert F.mode_abs_change(np.array([5.0, 1.0, 5.0, 1.0, 2.0])) == 4.0
    single = F.mode_abs_change(np.array([5.0]))
    assert isinstance(single, np.float64) and math.isnan(single)


def test_normalised_counts_about_the_mean():
    x = np.array([1.0, 2.0, 3.0, 4.0, 10.0])
    assert F.normalised_count_below_mean(x) == 0.6
    assert F.normalised_count_above_mean(x) == 0.2
    assert F.normalised_count_below_mean(np.full(3, 2.0)) == 0.0
    assert F.normalised_count_above_mean(np.array([1.0, NAN]), ignore_nan=False) == 0.0


SIX_FEATURES = [
    "z_score", "geometric_mean", "mode_abs_change", "normalised_count_below_mean",
    "normalised_count_above_mean", "discrete_cosine", "perm_entropy", "fft_spectral_entropy",
    "welch_spectral_entropy", "katz_fd", "petrosian_fd", "stiplox",
]


@pytest.mark.parametrize("name", SIX_FEATURES)
def test_template_of_the_dynamics_features(name):
    feature = getattr(F, name)
    assert is_host_nan(feature(np.array([])))
    assert is_host_nan(feature(np.array([NAN, NAN])))
    with pytest.raises(ValueError, match="input is not single dimensional array"):
        feature(pd.DataFrame({"a": [1.0, 2.0, 3.0]}))
    x = np.array([3.0, 1.0, 4.0, 1.0, 5.0, 9.0, 2.0, 6.0, 5.0, 3.0, 5.0])
    np.testing.assert_array_equal(feature(pd.Series(x)), feature(x))
    np.testing.assert_array_equal(feature(np.insert(x, 4, NAN)), feature(x))


def test_callers_use_the_module_bindings(monkeypatch):
    calls = []
    original = F._time_delay_embed

    def spy(*args, **kwargs):
        calls.append("embed")
        return original(*args, **kwargs)

    monkeypatch.setattr(F, "_time_delay_embed", spy)
    monkeypatch.setattr(F, "calculate_stiplox_for_band", lambda band: ["band"])
    F.perm_entropy(np.arange(6.0))
    F._multivariate_time_delay_embed(np.ones((5, 2)))
    assert calls == ["embed"] * 3
    assert F.get_Haar_Wavelet(np.arange(4.0)) == ["band"] * 3


AWKWARD_SERIES = {
    "empty": [],
    "one value": [2.0],
    "constant": [3.0] * 6,
    "zeros": [0.0] * 5,
    "with NaN": [1.0, NAN, 3.0, 4.0, 2.0, 5.0],
    "only NaN": [NAN, NAN, NAN],
    "infinite": [1.0, -np.inf, 2.0, np.inf, 4.0],
    "huge": [1e308, -1e308, 1e308],
    "subnormal": [5e-324, 0.0, -5e-324, 1e-310],
}


@pytest.mark.parametrize("name", sorted(
    name for name in _distribution.__all__ + _dynamics.__all__
    if not name.startswith("_") and name not in ("get_symbolicaggregation", "count_nan", "identity", "calculate_stiplox_for_band")
))
def test_awkward_series_raise_no_warnings(name):
    """Division by zero, overflow and empty selections end in inf or NaN silently;
    only errors of the library routines (non-finite data refused by a fit, a
    histogram range that overflows) and of series too short for a window may be
    raised."""
    feature = getattr(F, name)
    for values in AWKWARD_SERIES.values():
        for ignore_nan in (True, False):
            try:
                feature(np.array(values), ignore_nan=ignore_nan)
            except (ValueError, IndexError):
                pass
