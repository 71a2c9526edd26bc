"""The native window-feature engine against the per-window road: every feature
computed by the engine equals the registry function (or pandas aggregation) called
on one window column, on random windows with missing values."""
import numpy as np
import pandas as pd
import pytest

pywt = pytest.importorskip("pywt")
from divevi_ro_zera._native import features as native  # noqa: E402
from divevi_ro_zera.deps.drelm.feature_engineering.timeseries.glitrun import mapper  # noqa: E402

FUNCTIONS = native.window_function_names()
AGGREGATIONS = native.window_aggregation_names()
# Features whose number of values depends on the number of values present.
VARYING = ("fft_coefficient_real", "stiplox")


def per_window_row(window, functions, aggregations):
    """One row as the per-window road lays it out: per column, functions then aggregations."""
    row = []
    for c in range(window.shape[1]):
        column = pd.Series(window[:, c])
        for name in functions:
            result = mapper(name)(column)
            row.extend(result if isinstance(result, (list, np.ndarray)) else [result])
        row.extend(column.agg(name) for name in aggregations)
    return np.array(row, dtype=float)


def random_windows(rng, n, length, columns, nan_share):
    windows = rng.normal(size=(n, length, columns)) * rng.choice([1e-3, 1.0, 50.0], size=(n, 1, 1))
    windows[rng.random(windows.shape) < nan_share] = np.nan
    windows[0] = 2.5                      # a constant window
    windows[1, :, 0] = np.nan              # a column without values
    if length > 2:
        windows[2, ::2, :] = 1.0           # repeated maxima, ties with the mean
        windows[2, 1::2, :] = -1.0
    windows[3] = np.round(windows[3])     # ties among the values
    return windows


def test_every_covered_name_is_a_registry_feature_or_an_aggregation():
    assert set(AGGREGATIONS) == {"mean", "max", "min", "median", "sum", "std", "var", "skew", "kurt", "count"}
    for name in FUNCTIONS:
        assert callable(mapper(name))


@pytest.mark.parametrize("length", [1, 2, 3, 4, 5, 8, 13, 64])
def test_features_with_missing_values_equal_the_per_window_road(length):
    rng = np.random.default_rng(length)
    windows = random_windows(rng, 40, length, 2, nan_share=0.2)
    functions = [f for f in FUNCTIONS if f not in VARYING]
    matrix, irregular = native.window_features(windows, functions, AGGREGATIONS, 0)
    assert not irregular.any()
    expected = np.array([per_window_row(w, functions, AGGREGATIONS) for w in windows])
    np.testing.assert_allclose(matrix, expected, rtol=1e-9, atol=1e-12, equal_nan=True)


@pytest.mark.parametrize("length", [1, 2, 3, 7, 16, 33, 64])
def test_every_feature_on_complete_windows_equals_the_per_window_road(length):
    rng = np.random.default_rng(100 + length)
    windows = random_windows(rng, 30, length, 3, nan_share=0.0)
    windows[1, :, 0] = rng.normal(size=length)
    matrix, irregular = native.window_features(windows, FUNCTIONS, AGGREGATIONS, 0)
    assert not irregular.any()
    expected = np.array([per_window_row(w, FUNCTIONS, AGGREGATIONS) for w in windows])
    assert matrix.shape == expected.shape
    np.testing.assert_allclose(matrix, expected, rtol=1e-9, atol=1e-12, equal_nan=True)


def test_varying_features_flag_windows_with_missing_values_and_leave_them_nan():
    windows = np.arange(24, dtype=float).reshape(3, 8, 1)
    windows[1, 4, 0] = np.nan
    for name in VARYING:
        matrix, irregular = native.window_features(windows, [name], ["mean"], 0)
        assert irregular.tolist() == [False, True, False]
        assert np.isnan(matrix[1]).all() and not np.isnan(matrix[[0, 2]]).any()
    _, irregular = native.window_features(windows, ["quantile_25", "identity"], ["mean"], 0)
    assert not irregular.any()


def test_thread_counts_and_strided_input_give_the_same_matrix():
    rng = np.random.default_rng(5)
    block = random_windows(rng, 700, 16, 4, nan_share=0.05)
    windows = block[:, :, ::2]                       # not contiguous
    names = [f for f in FUNCTIONS if f not in VARYING]
    first, _ = native.window_features(windows, names, AGGREGATIONS, 1)
    for threads in (0, 3, 16):
        again, _ = native.window_features(np.ascontiguousarray(windows), names, AGGREGATIONS, threads)
        np.testing.assert_array_equal(again, first)


def test_unknown_names_and_bad_shapes_are_refused():
    windows = np.zeros((2, 3, 1))
    with pytest.raises(KeyError):
        native.window_features(windows, ["no_such_feature"], [], 0)
    with pytest.raises(KeyError):
        native.window_features(windows, [], ["var_of_nothing"], 0)
    with pytest.raises(ValueError):
        native.window_features(np.zeros((2, 3)), ["quantile_25"], [], 0)


@pytest.mark.parametrize("n", [1, 2, 3, 5, 8, 11, 64, 100])
def test_haar_bands_equal_the_wavelet_library(n):
    values = np.random.default_rng(n).normal(size=n)
    ours = native.haar_bands(values)
    theirs = pywt.wavedec(values, "haar")
    assert [len(b) for b in ours] == [len(b) for b in theirs]
    for a, b in zip(ours, theirs):
        np.testing.assert_allclose(a, b, rtol=1e-12, atol=1e-14)
