"""The native window-feature engine against the per-window road: every feature
computed by the engine equals the registry function (or pandas aggregation) called
on one window column, on random windows with missing values, ties, constant,
short and few-valued windows."""
import numpy as np
import pandas as pd
import pytest

pywt = pytest.importorskip("pywt")
from divevi_ro_zera._native import features as native  # noqa: E402
from divevi_ro_zera.deps.drelm.feature_engineering.timeseries.glitrun import mapper  # noqa: E402

FUNCTIONS = native.window_function_names()
AGGREGATIONS = native.window_aggregation_names()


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
    windows[4] = rng.integers(0, 4, size=windows[4].shape)       # few distinct values
    windows[5] = rng.uniform(0.01, 0.99, size=windows[5].shape)  # inside (0, 1), as the logit needs
    windows[6] = np.abs(windows[6]) + 1.0                        # positive
    return windows


def test_every_covered_name_is_a_registry_feature_or_an_aggregation():
    assert set(AGGREGATIONS) == {"mean", "max", "min", "median", "sum", "std", "var", "skew", "kurt", "count"}
    for name in FUNCTIONS:
        assert callable(mapper(name))


@pytest.mark.parametrize("length", [1, 2, 3, 4, 5, 8, 13, 64])
@pytest.mark.parametrize("nan_share", [0.0, 0.2])
def test_every_feature_equals_the_per_window_road(length, nan_share):
    """Each feature alone, so that a difference names its feature; rows the engine hands
    back (irregular) are NaN and are the per-window road's to compute."""
    rng = np.random.default_rng(length + int(100 * nan_share))
    windows = random_windows(rng, 24, length, 2, nan_share)
    for name in FUNCTIONS:
        matrix, irregular = native.window_features(windows, [name], AGGREGATIONS, 0)
        assert np.isnan(matrix[irregular]).all(), name
        regular = np.flatnonzero(~irregular)
        if not len(regular):
            continue
        expected = np.array([per_window_row(windows[w], [name], AGGREGATIONS) for w in regular])
        assert matrix[regular].shape == expected.shape, name
        np.testing.assert_allclose(matrix[regular], expected, rtol=1e-9, atol=1e-11, equal_nan=True,
                                   err_msg=name)


@pytest.mark.parametrize("length", [8, 64])
def test_ordinary_windows_stay_with_the_engine(length):
    """Windows without missing values and without ties are never handed back, and a
    missing value hands back only the windows of the features whose width it changes."""
    windows = np.random.default_rng(length).normal(size=(50, length, 2))
    _, irregular = native.window_features(windows, FUNCTIONS, AGGREGATIONS, 0)
    assert not irregular.any()
    windows[7, 3, 1] = np.nan
    rows = ("identity", "check_single_dimensional_array")           # the column as it is, NaN included
    varying = [f for f in FUNCTIONS if f not in rows
               and native.window_function_width(f, length - 1) != native.window_function_width(f, length)]
    assert {"fft_coefficient_real", "stiplox", "cumsum", "differencing", "auto_covariance"} <= set(varying)
    steady = [f for f in FUNCTIONS if f not in varying]
    assert not native.window_features(windows, steady, AGGREGATIONS, 0)[1].any()
    for name in varying:
        assert np.flatnonzero(native.window_features(windows, [name], [], 0)[1]).tolist() == [7], name


def test_infinite_values_go_back_to_the_per_window_road():
    windows = np.random.default_rng(2).normal(size=(3, 6, 1))
    windows[1, 2, 0] = np.inf
    matrix, irregular = native.window_features(windows, ["abs_energy", "minimum"], [], 0)
    assert irregular.tolist() == [False, True, False]
    _, irregular = native.window_features(windows, ["abs_energy"], ["max"], 0)
    assert not irregular.any()                       # the first nineteen features take infinities as they come


def test_thread_counts_and_strided_input_give_the_same_matrix():
    rng = np.random.default_rng(5)
    block = random_windows(rng, 700, 16, 4, nan_share=0.05)
    windows = block[:, :, ::2]                       # not contiguous
    names = [f for f in FUNCTIONS if native.window_function_width(f, 15) == native.window_function_width(f, 16)]
    first, irregular = native.window_features(windows, names, AGGREGATIONS, 1)
    assert irregular.sum() < 10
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
    assert native.window_function_width("fft_coefficient_abs", 64) == 33
    assert native.window_function_width("", 64) == 1              # a slot the caller fills in
    assert np.isnan(native.window_features(windows, ["", "abs_energy"], [], 0)[0][:, 0]).all()


@pytest.mark.parametrize("n", [1, 2, 3, 5, 8, 11, 64, 100])
def test_haar_bands_equal_the_wavelet_library(n):
    values = np.random.default_rng(n).normal(size=n)
    ours = native.haar_bands(values)
    theirs = pywt.wavedec(values, "haar")
    assert [len(b) for b in ours] == [len(b) for b in theirs]
    for a, b in zip(ours, theirs):
        np.testing.assert_allclose(a, b, rtol=1e-12, atol=1e-14)
