"""Window features computed tile by tile over a view of the series: the same matrices, targets
and learned means as when every window is laid out and computed at once, across tile
boundaries (tiny tiles), on every road (engine, statistics-library slots, windows handed back,
per-window tables); and memory bounded by the result, not by the windows."""
import tracemalloc

import numpy as np
import pytest

pytest.importorskip("pywt")
from divevi_ro_zera._native import features as native  # noqa: E402
from divevi_ro_zera.deps.drelm.preprocessing import _tensor, _window_features  # noqa: E402
from divevi_ro_zera.deps.drelm.preprocessing.drazou import (  # noqa: E402
    FFTFeatures,
    HigherOrderStatistics,
    RandomTimeSeriesFeatures,
    RandomTimeTensorTransformer,
    SummaryStatistics,
    TimeTensorTransformer,
    WaveletFeatures,
    customTimeSeriesFeatures,
)

WHOLE = 10**9


class TableRoad(customTimeSeriesFeatures):
    """Features through the per-window tables only (its row builder is its own)."""

    def _apply_transformer_func(self, df, func_list=None, pd_func_list=None):
        return super()._apply_transformer_func(df, func_list=func_list, pd_func_list=pd_func_list)


@pytest.fixture
def series():
    rng = np.random.default_rng(21)
    X = np.column_stack([rng.normal(size=60).cumsum(), rng.normal(size=60), rng.integers(0, 4, 60),
                         rng.normal(size=60) * 5])
    X[20:24, 1] = 3.0                          # ties
    return X


def whole_road(t, X, func_list, pd_func_list):
    """Every window laid out by ``transform`` and computed in one tile."""
    windows, targets = TimeTensorTransformer.transform(t, X)
    return _window_features._feature_matrix(t, windows, func_list, pd_func_list), targets


def assert_same(actual, expected):
    assert actual.dtype == expected.dtype and actual.shape == expected.shape
    np.testing.assert_array_equal(actual, expected)


CASES = [
    # (transformer, description)
    (lambda: SummaryStatistics(feature_columns=[2, 0, 3], lookback_win=6), "aggregations, columns reordered"),
    (lambda: FFTFeatures(feature_columns=[1, 0], lookback_win=5, pred_win=3), "values that depend on NaN"),
    (lambda: HigherOrderStatistics(feature_columns=[-1, 1], lookback_win=7, pred_win=0), "last column"),
    (lambda: WaveletFeatures(feature_columns=[0, 3], lookback_win=8), "wavelet bands"),
    (lambda: customTimeSeriesFeatures(["abs_energy", "augmented_dickey_fuller_teststat", "cumsum"], ["mean"],
                                      feature_columns=[0, 1], lookback_win=12, n_jobs=2), "library slots"),
    (lambda: TableRoad(["abs_energy", "count_above_mean"], ["sum", "max"], feature_columns=[1, 2],
                       lookback_win=4), "per-window tables"),
]


@pytest.mark.parametrize("tile", [1, 3, 7, None])
@pytest.mark.parametrize("make, what", CASES, ids=[c[1] for c in CASES])
def test_tiles_give_the_whole_matrix_and_targets(series, monkeypatch, make, what, tile):
    t = make()
    t.skip_observation = 2
    t.fit(series)
    lists = _window_features._feature_lists(t) if hasattr(t, "_FEATURE_TABLES") else (t.func_list, t.pd_func_list)
    monkeypatch.setattr(_window_features, "TILE_WINDOWS", WHOLE)
    expected, targets = whole_road(t, series, *lists)
    monkeypatch.setattr(_window_features, "TILE_WINDOWS", tile)
    features, target_matrix = _window_features._extract(t, series, *lists)
    assert_same(features, expected)
    assert_same(target_matrix, _window_features._target_matrix(t, targets))


@pytest.mark.parametrize("dtype", [float, int])
@pytest.mark.parametrize("pred_win", [1, 3])
def test_random_features_of_drawn_and_of_every_window_in_tiles(series, monkeypatch, dtype, pred_win):
    X = series.astype(dtype)
    t = RandomTimeSeriesFeatures(feature_columns=[0, -1], lookback_win=6, pred_win=pred_win, n_intervals=0.8,
                                 random_state=3)
    t.func_list, t.pd_func_list = ["abs_energy", "fft_coefficient_real"], ["median"]
    t.fit(X)
    for roads, method in ((TimeTensorTransformer.transform, t.predict_transform),
                          (RandomTimeTensorTransformer.transform, t.transform)):
        monkeypatch.setattr(_window_features, "TILE_WINDOWS", WHOLE)
        windows, targets = roads(t, X)
        expected = _window_features._feature_matrix(t, windows, t.func_list, t.pd_func_list)
        monkeypatch.setattr(_window_features, "TILE_WINDOWS", 4)
        features, target_matrix = method(X)
        assert_same(features, expected)
        assert_same(target_matrix, _window_features._target_matrix(t, targets))


@pytest.mark.parametrize("tile", [1, 2, 5])
@pytest.mark.parametrize("func_list, pd_func_list", [
    (["fft_coefficient_real", "abs_energy"], ["mean"]),                       # every window handed back
    (["abs_energy", "augmented_dickey_fuller_teststat", "approximate_entropy"], ["max"]),
])
def test_tiles_hand_back_the_same_windows(monkeypatch, tile, func_list, pd_func_list):
    """Windows with missing or infinite values, which the engine hands to the per-window road."""
    windows = np.random.default_rng(8).normal(size=(11, 16, 2)).cumsum(axis=1)
    windows[:, 3, 0] = np.nan
    windows[[1, 6], 5, 1] = np.inf
    t = customTimeSeriesFeatures(func_list, pd_func_list, lookback_win=16)
    monkeypatch.setattr(_window_features, "TILE_WINDOWS", WHOLE)
    expected = _window_features._feature_matrix(t, windows, func_list, pd_func_list)
    monkeypatch.setattr(_window_features, "TILE_WINDOWS", tile)
    assert_same(_window_features._feature_matrix(t, windows, func_list, pd_func_list), expected)


@pytest.mark.parametrize("dtype", [np.float64, np.int64, np.float32, object, bool])
@pytest.mark.parametrize("pred_win, skip", [(1, 0), (0, 3), (4, 1)])
def test_the_window_view_equals_the_laid_out_windows(dtype, pred_win, skip):
    X = (np.arange(84).reshape(21, 4) % 5).astype(dtype)
    t = TimeTensorTransformer(feature_columns=[3, 1, 1], target_columns=[0, 2], lookback_win=5, pred_win=pred_win,
                              skip_observation=skip).fit(X)
    view, targets = _tensor.window_view(t, X)
    windows, expected_targets = TimeTensorTransformer.transform(t, X)
    assert_same(view, windows)
    assert_same(targets, expected_targets)
    assert not view.flags.writeable


def test_roads_the_view_leaves_to_transform():
    X = np.arange(40.0).reshape(20, 2)
    assert _tensor.window_view(TimeTensorTransformer(look_ahead_columns=[1], lookback_win=3).fit(X), X) is None
    assert _tensor.window_view(TimeTensorTransformer(lookback_win=-1).fit(X), X) is None
    with pytest.raises(IndexError):
        _tensor.window_view(TimeTensorTransformer(feature_columns=[5], lookback_win=3).fit(X), X)


@pytest.mark.parametrize("tile", [1, 2, 4])
def test_rows_of_different_widths_are_refused_across_tiles(monkeypatch, tile):
    """Unequal rows in different tiles raise as unequal rows of one matrix, naming every width."""
    t = customTimeSeriesFeatures(["fft_coefficient_real"], ["mean"], lookback_win=4)
    windows = np.arange(40.0).reshape(5, 4, 2)
    windows[:, 1, :] = np.nan
    windows[4, 2:, 0] = np.nan                    # the last window alone gives fewer values
    windows[0, 2, 1] = np.nan
    monkeypatch.setattr(_window_features, "TILE_WINDOWS", WHOLE)
    with pytest.raises(ValueError, match="different lengths") as whole:
        _window_features._feature_matrix(t, windows, t.func_list, t.pd_func_list)
    monkeypatch.setattr(_window_features, "TILE_WINDOWS", tile)
    with pytest.raises(ValueError, match="different lengths") as tiled:
        _window_features._feature_matrix(t, windows, t.func_list, t.pd_func_list)
    assert str(tiled.value) == str(whole.value)


@pytest.mark.parametrize("tile", [1, 5, None])
@pytest.mark.parametrize("make", [
    lambda: SummaryStatistics(feature_columns=[0, 1, 3], lookback_win=6),
    lambda: FFTFeatures(feature_columns=[1], lookback_win=1),          # a single feature column
    lambda: FFTFeatures(feature_columns=[1, 3], lookback_win=9),       # NaN and infinite features
], ids=["several columns", "one column", "missing values"])
def test_fit_learns_the_means_of_the_whole_matrix(series, monkeypatch, make, tile):
    rng = np.random.default_rng(2)
    X = np.vstack([series, rng.normal(size=(300, 4)) * 10.0 ** rng.integers(-6, 6, size=(300, 4))])
    monkeypatch.setattr(_window_features, "TILE_WINDOWS", WHOLE)
    reference = make().fit(X)
    features, _ = reference._transform(X)
    with np.errstate(all="ignore"):
        expected = np.nanmean(features, axis=0)
    monkeypatch.setattr(_window_features, "TILE_WINDOWS", tile)
    t = make().fit(X)
    assert_same(t.learned_x_mean_, _window_features._column_means(features))
    np.testing.assert_array_equal(t.learned_x_mean_, expected)
    other = make()
    filled, _ = other.fit_transform(X)
    assert_same(other.learned_x_mean_, t.learned_x_mean_)
    assert_same(filled, t.transform(X)[0])


def test_memory_is_bounded_by_the_result_not_by_the_windows(monkeypatch):
    """20,000 windows of 64 rows and 3 columns take 31 MB laid out; their 21 features 3.4 MB; tiles
    of 1,000 windows 0.17 MB."""
    monkeypatch.setattr(_window_features, "TILE_WINDOWS", 1000)
    X = np.random.default_rng(0).normal(size=(20_063, 3)).cumsum(axis=0)
    t = SummaryStatistics(feature_columns=[0, 1, 2], lookback_win=64).fit(X[:100])
    result = 20_000 * 21 * 8
    t.transform(X[:200])                        # the first call's imports are not the transformer's
    tracemalloc.start()
    try:
        features, _ = t.transform(X)
        _, transform_peak = tracemalloc.get_traced_memory()
        del features
        tracemalloc.reset_peak()
        t.fit(X)
        _, fit_peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert transform_peak < 1.5 * result
    assert fit_peak < result / 2                # the series, its checks and one tile


def test_the_engine_writes_into_given_rows_and_refuses_unfit_ones():
    windows = np.random.default_rng(1).normal(size=(6, 8, 2))
    expected, irregular = native.window_features(windows, ["abs_energy"], ["mean"])
    matrix = np.full((10, 4), -1.0)
    result, _ = native.window_features(windows, ["abs_energy"], ["mean"], 0, matrix[2:8])
    assert result.base is matrix
    np.testing.assert_array_equal(matrix[2:8], expected)
    assert (matrix[:2] == -1).all() and (matrix[8:] == -1).all()
    bad = {"shape": np.empty((6, 3)), "dtype": np.empty((6, 4), dtype=np.float32),
           "layout": np.empty((4, 6)).T, "read-only": np.empty((6, 4))}
    bad["read-only"].flags.writeable = False
    for what, out in bad.items():
        with pytest.raises((ValueError, TypeError)):
            native.window_features(windows, ["abs_energy"], ["mean"], 0, out)
    block = np.zeros((6, 1, 1))
    with pytest.raises(ValueError, match="overlap"):
        native.window_features(block, [], ["mean"], 0, block[:, 0, :])
