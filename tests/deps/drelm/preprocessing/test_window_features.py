"""Window feature transformers: layout of the feature rows, targets, learned means
and their fill, the union and custom lists, and the engine against the per-window road."""
import numpy as np
import pandas as pd
import pytest
from sklearn.base import clone
from sklearn.exceptions import NotFittedError

pytest.importorskip("pywt")
from divevi_ro_zera.deps.drelm.preprocessing import drazou  # noqa: E402
from divevi_ro_zera.deps.drelm.preprocessing import _window_features  # noqa: E402
from divevi_ro_zera.deps.drelm.preprocessing.drazou import (  # noqa: E402
    AdvancedSummaryStatistics,
    FFTFeatures,
    HigherOrderStatistics,
    SummaryStatistics,
    TimeSeriesFeatureUnion,
    TimeTensorTransformer,
    WaveletFeatures,
    customTimeSeriesFeatures,
)

FIXED = [WaveletFeatures, FFTFeatures, SummaryStatistics, AdvancedSummaryStatistics, HigherOrderStatistics]


@pytest.fixture
def table():
    rng = np.random.default_rng(3)
    return np.column_stack([rng.normal(size=30).cumsum(), rng.normal(size=30), rng.integers(0, 5, 30),
                            rng.normal(size=30) * 10])


def per_window_matrix(t, X, func_list, pd_func_list):
    """The per-window road computed by hand: one pandas table per window, the base's row builder."""
    windows, _ = TimeTensorTransformer.transform(t, X)
    rows = [t._apply_transformer_func(pd.DataFrame(np.array(w)), func_list=func_list, pd_func_list=pd_func_list)
            for w in windows]
    return np.array([r.values.flatten().tolist() for r in rows])


def test_tables_and_classes_live_in_the_public_module():
    assert drazou.FUNC_LIST_UNION == drazou.FUNC_LIST_ASS + drazou.FUNC_LIST_FFT + drazou.FUNC_LIST_HOF
    assert drazou.PD_FUNC_LIST_UNION == drazou.PD_FUNC_LIST_SS + drazou.PD_FUNC_LIST_HOF
    assert drazou.FUNC_LIST_UNION is not drazou.FUNC_LIST_ASS
    assert drazou.FUNC_LIST_WT == ["stiplox"]
    for cls in FIXED + [TimeSeriesFeatureUnion, customTimeSeriesFeatures]:
        assert cls.__module__ == "divevi_ro_zera.deps.drelm.preprocessing.drazou"
        assert cls.__bases__ == (TimeTensorTransformer,)


@pytest.mark.parametrize("cls", FIXED)
def test_fixed_list_defaults_and_clone(cls):
    t = cls()
    assert (t.feature_columns, t.target_columns, t.lookback_win, t.pred_win, t.n_jobs) == ([0], [0], 1, 1, None)
    assert t.apply_mean_imputation is True
    assert (t.look_ahead_columns, t.id_column, t.time_column, t.skip_observation, t.mode) == \
        ([], None, None, 0, "forecasting")
    assert not hasattr(t, "learned_x_mean_")
    assert clone(cls(lookback_win=4, n_jobs=2)).get_params()["lookback_win"] == 4


def test_summary_statistics_worked_row():
    X = np.array([[1.0], [2.0], [4.0], [9.0]])
    features, targets = SummaryStatistics(lookback_win=3).fit_transform(X)
    np.testing.assert_allclose(features, [[7 / 3, 4, 1, 2, 7, np.sqrt(7 / 3), 7 / 3]])
    np.testing.assert_array_equal(targets, [[9.0]])


@pytest.mark.parametrize("cls, lookback, columns, width", [
    (SummaryStatistics, 4, [0, 1], 14),
    (AdvancedSummaryStatistics, 4, [0], 13),
    (HigherOrderStatistics, 4, [0, 1], 12),
    (FFTFeatures, 4, [0], 3),
    (FFTFeatures, 5, [0, 2], 6),
    (WaveletFeatures, 8, [0], 48),          # 3 Haar levels: 4 bands of 12 statistics
    (TimeSeriesFeatureUnion, 4, [0, 1], 58),
    (TimeSeriesFeatureUnion, 5, [0], 29),
    (TimeSeriesFeatureUnion, 6, [0], 30),
])
def test_feature_widths_and_the_per_window_road(table, cls, lookback, columns, width):
    t = cls(feature_columns=columns, lookback_win=lookback)
    t.fit(table)
    features, targets = t.transform(table) if cls is TimeSeriesFeatureUnion else t._transform(table)
    n = table.shape[0] - lookback
    assert features.shape == (n, width) and targets.shape == (n, 1)
    lists = {SummaryStatistics: (None, "PD_FUNC_LIST_SS"), AdvancedSummaryStatistics: ("FUNC_LIST_ASS", None),
             HigherOrderStatistics: ("FUNC_LIST_HOF", "PD_FUNC_LIST_HOF"), FFTFeatures: ("FUNC_LIST_FFT", None),
             WaveletFeatures: ("FUNC_LIST_WT", None),
             TimeSeriesFeatureUnion: ("FUNC_LIST_UNION", "PD_FUNC_LIST_UNION")}[cls]
    func_list, pd_func_list = (getattr(drazou, name) if name else None for name in lists)
    np.testing.assert_allclose(features, per_window_matrix(t, table, func_list, pd_func_list),
                               rtol=1e-9, atol=1e-12, equal_nan=True)


def test_union_layout_blocks_per_column_and_duplicate_sum(table):
    t = TimeSeriesFeatureUnion(feature_columns=[3, 1], lookback_win=4).fit(table)
    features, _ = t.transform(table)
    first, second = features[:, :29], features[:, 29:]
    np.testing.assert_array_equal(first[:, 23], first[:, 26])           # the two sums
    windows, _ = TimeTensorTransformer.transform(t, table)
    np.testing.assert_allclose(first[:, 19], windows[:, :, 0].mean(axis=1))   # c0 is input column 3
    np.testing.assert_allclose(second[:, 19], windows[:, :, 1].mean(axis=1))
    assert np.isnan(TimeSeriesFeatureUnion(lookback_win=2).fit(table).transform(table)[0][:, -2:]).all()


@pytest.mark.parametrize("pred_win, targets, shape", [
    (1, [0], (6, 1)), (1, [0, 1], (6, 2)), (3, [0], (4, 3)), (3, [0, 1], (4, 6)),
])
def test_target_matrix(pred_win, targets, shape):
    X = np.column_stack([np.arange(10.0), 100 + np.arange(10.0)])
    t = HigherOrderStatistics(feature_columns=[0, 1], target_columns=targets, lookback_win=4, pred_win=pred_win)
    features, y = t.fit_transform(X)
    assert y.shape == shape and features.shape == (shape[0], 12)
    if shape == (4, 6):
        np.testing.assert_array_equal(y[0], [4, 104, 5, 105, 6, 106])


def test_frames_y_and_job_counts_do_not_change_the_result(table):
    reference = HigherOrderStatistics(feature_columns=[0, 3], lookback_win=5).fit_transform(table)
    for variant in (dict(n_jobs=1), dict(n_jobs=2), dict(n_jobs=-1)):
        t = HigherOrderStatistics(feature_columns=[0, 3], lookback_win=5, **variant)
        for X, y in ((table, None), (pd.DataFrame(table), table[:, 0])):
            got = t.fit_transform(X, y)
            np.testing.assert_array_equal(got[0], reference[0])
            np.testing.assert_array_equal(got[1], reference[1])


def test_the_per_window_road_serves_names_the_engine_does_not_compute(table, monkeypatch):
    t = customTimeSeriesFeatures(["quantile_25", "minimum", "fft_coefficient_abs"], ["mean", "sem"],
                                 feature_columns=[0, 1], lookback_win=4, n_jobs=2).fit(table)
    features, _ = t.transform(table)
    assert features.shape == (26, 2 * (5 + 2))
    np.testing.assert_allclose(features, per_window_matrix(t, table, t.func_list, t.pd_func_list))
    # A registry entry replaced by the caller is honoured: the engine steps aside.
    from divevi_ro_zera.deps.drelm.feature_engineering.timeseries import glitrun
    monkeypatch.setitem(glitrun.MAPPING, "quantile_25", lambda x: -1.0)
    features, _ = customTimeSeriesFeatures(["quantile_25"], None, lookback_win=4).fit(table).transform(table)
    assert (features == -1.0).all()


def test_custom_lists(table):
    t = customTimeSeriesFeatures(["quantile_25"], ["mean", "max"], feature_columns=[0, 1], lookback_win=3)
    features, _ = t.fit(table).transform(table)
    windows, _ = TimeTensorTransformer.transform(t, table)
    np.testing.assert_allclose(features[:, [1, 2, 4, 5]],
                               np.column_stack([windows[:, :, 0].mean(1), windows[:, :, 0].max(1),
                                                windows[:, :, 1].mean(1), windows[:, :, 1].max(1)]))
    assert customTimeSeriesFeatures(None, ["mean"], lookback_win=3).fit(table).transform(table)[0].shape == (27, 1)
    assert customTimeSeriesFeatures(["fft_coefficient_real"], None, lookback_win=4).fit(table) \
        .transform(table)[0].shape == (26, 3)
    t.set_params(pd_func_list=None)
    assert t.transform(table)[0].shape == (27, 2)
    with pytest.raises(TypeError):
        customTimeSeriesFeatures(["quantile_25"])


@pytest.mark.parametrize("func_list, pd_func_list, error", [
    (["no_such_feature"], None, KeyError),
    (None, None, ValueError),
    (["mean"], None, TypeError),      # an aggregation name among the feature functions
])
def test_custom_list_errors_come_at_transform(table, func_list, pd_func_list, error):
    t = customTimeSeriesFeatures(func_list, pd_func_list, lookback_win=3).fit(table)
    with pytest.raises(error):
        t.transform(table)


def test_window_source_errors(table):
    with pytest.raises(NotFittedError):
        TimeSeriesFeatureUnion().transform(table)
    with pytest.raises(NotFittedError):
        SummaryStatistics(apply_mean_imputation=False).transform(table)
    with pytest.raises(Exception, match="Not Supported"):
        SummaryStatistics(lookback_win=0).fit_transform(table)
    with pytest.raises(ValueError, match="cuts no windows"):
        customTimeSeriesFeatures(None, ["mean"], lookback_win=-1).fit(table).transform(table)


# --- learned means and their fill -------------------------------------------------------------------

def test_means_are_learned_by_fit_and_fill_only_nan_cells():
    X = np.array([[1.0], [2.0], [4.0], [8.0], [16.0]])
    t = SummaryStatistics(lookback_win=1)
    assert t.fit(X) is t
    assert len(t.learned_x_mean_) == 7
    assert np.isnan(t.learned_x_mean_[5:]).all()            # std and var of one value
    np.testing.assert_allclose(t.learned_x_mean_[:5], [3.75, 3.75, 3.75, 3.75, 3.75])
    features, _ = t.transform(X)
    assert np.isnan(features[:, 5:]).all()                   # a NaN mean fills nothing

    t = HigherOrderStatistics(lookback_win=3).fit(X)
    kurt = t._transform(X)[0][:, 5]
    assert np.isnan(kurt).all()
    t.learned_x_mean_ = np.arange(6.0)                       # the fill reads the learned means
    np.testing.assert_array_equal(t.transform(X)[0][:, 5], 5.0)
    t.apply_mean_imputation = False
    assert np.isnan(t.transform(X)[0][:, 5]).all()


def test_fit_transform_learns_means_even_without_the_fill():
    X = np.array([[1.0], [np.inf], [3.0], [4.0], [2.0]])
    t = SummaryStatistics(lookback_win=2, apply_mean_imputation=False)
    with pytest.raises(ValueError):     # the windowing refuses infinite values
        t.fit_transform(X)
    X = np.array([[1.0], [5.0], [3.0], [4.0], [2.0], [9.0]])
    t = HigherOrderStatistics(lookback_win=3, apply_mean_imputation=False)
    features, _ = t.fit_transform(X)
    assert np.isnan(features[:, 5]).all() and not np.isnan(features[:, :5]).any()
    np.testing.assert_allclose(t.learned_x_mean_[:5], features[:, :5].mean(axis=0))
    t.apply_mean_imputation = True
    assert np.isnan(t.transform(X)[0][:, 5]).all()


def test_second_fit_replaces_means_and_a_failed_fit_leaves_none(table):
    t = AdvancedSummaryStatistics(lookback_win=4).fit(table)
    t.fit(table[:10] * 2)
    np.testing.assert_allclose(t.learned_x_mean_, np.nanmean(t._transform(table[:10] * 2)[0], axis=0))
    t2 = SummaryStatistics(lookback_win=4).fit(table)
    t2._transform = lambda X, y=None: (_ for _ in ()).throw(RuntimeError("feature failed"))
    with pytest.raises(RuntimeError):
        t2.fit(table)
    assert not hasattr(t2, "learned_x_mean_")
    del t2._transform
    with pytest.raises(NotFittedError):
        t2.transform(table)


def test_wavelet_fit_learns_means_like_the_others(table):
    t = WaveletFeatures(lookback_win=8).fit(table)
    assert len(t.learned_x_mean_) == 48
    features, _ = t.transform(table)
    other = WaveletFeatures(lookback_win=8)
    np.testing.assert_array_equal(other.fit_transform(table)[0], features)
    np.testing.assert_array_equal(other.learned_x_mean_, t.learned_x_mean_)


def test_the_engine_and_the_per_window_road_agree_on_mixed_rows(table):
    """Irregular windows are recomputed by the per-window road; unequal rows are refused clearly."""
    t = customTimeSeriesFeatures(["fft_coefficient_real"], ["mean"], lookback_win=4).fit(table)
    windows = np.arange(40.0).reshape(5, 4, 2)
    windows[:, 1, :] = np.nan                                   # every window loses one value
    matrix = _window_features._feature_matrix(t, windows, t.func_list, t.pd_func_list)
    assert matrix.shape == (5, 2 * (2 + 1))
    np.testing.assert_allclose(matrix[0, :2], np.fft.rfft([0.0, 4.0, 6.0]).real)
    windows[0, 2:, 0] = np.nan                                  # one value left: one coefficient
    with pytest.raises(ValueError, match="different lengths"):
        _window_features._feature_matrix(t, windows, t.func_list, t.pd_func_list)


def test_fill_and_means_with_missing_and_infinite_features(monkeypatch):
    """Only NaN cells are filled, from the means of the fitting matrix; infinities count in the means."""
    fitted = np.array([[1.0, np.inf, np.nan, np.inf],
                       [3.0, 1.0, np.nan, -np.inf],
                       [np.nan, 2.0, np.nan, 0.0]])
    later = np.array([[np.nan, np.nan, np.nan, np.nan], [7.0, -np.inf, 5.0, 1.0]])
    t = FFTFeatures(lookback_win=2)
    X = np.arange(10.0).reshape(-1, 1)
    monkeypatch.setattr(t, "_transform", lambda X, y=None: (fitted.copy(), np.zeros((3, 1))))
    features, _ = t.fit_transform(X)
    np.testing.assert_array_equal(t.learned_x_mean_, [2.0, np.inf, np.nan, np.nan])
    np.testing.assert_array_equal(features[:, 0], [1.0, 3.0, 2.0])
    np.testing.assert_array_equal(features[:, 1:], fitted[:, 1:])
    monkeypatch.setattr(t, "_transform", lambda X, y=None: (later.copy(), np.zeros((2, 1))))
    features, _ = t.transform(X)
    np.testing.assert_array_equal(features, [[2.0, np.inf, np.nan, np.nan], [7.0, -np.inf, 5.0, 1.0]])


def window_rows(t, windows, func_list, pd_func_list):
    """The per-window road on given windows."""
    frames = [t._apply_transformer_func(pd.DataFrame(np.array(w)), func_list=func_list, pd_func_list=pd_func_list)
              for w in windows]
    return np.array([f.values.flatten().tolist() for f in frames])


@pytest.mark.parametrize("n_jobs", [None, 2])
def test_statistics_library_calls_fill_their_slots_between_engine_features(monkeypatch, n_jobs):
    """Stationarity tests run on every window column beside the engine's features; windows the
    engine hands back (here an infinite value) take the per-window road."""
    rng = np.random.default_rng(4)
    windows = rng.normal(size=(12, 24, 2)).cumsum(axis=1)
    windows[3, 5, 1] = np.inf
    func_list = ["abs_energy", "augmented_dickey_fuller_teststat", "cumsum", "augmented_dickey_fuller_used_lag",
                 "approximate_entropy"]
    t = customTimeSeriesFeatures(func_list, ["mean"], feature_columns=[0, 1], lookback_win=24, n_jobs=n_jobs)
    calls = []
    road = TimeTensorTransformer._apply_transformer_func
    monkeypatch.setattr(TimeTensorTransformer, "_apply_transformer_func",
                        lambda self, *a, **k: calls.append(1) or road(self, *a, **k))
    matrix = _window_features._feature_matrix(t, windows, func_list, ["mean"])
    assert len(calls) == 1                                      # window 3 only
    monkeypatch.setattr(TimeTensorTransformer, "_apply_transformer_func", road)
    np.testing.assert_allclose(matrix, window_rows(t, windows, func_list, ["mean"]), rtol=1e-9, atol=1e-12)


def test_a_failing_library_call_fails_as_on_the_per_window_road(table):
    t = customTimeSeriesFeatures(["abs_energy", "partial_auto_correlation"], None, lookback_win=6).fit(table)
    windows, _ = TimeTensorTransformer.transform(t, table)
    try:
        expected = window_rows(t, windows, t.func_list, None)
    except Exception as error:  # noqa: BLE001 - the same error must come from both roads
        with pytest.raises(type(error)):
            t.transform(table)
    else:
        np.testing.assert_allclose(t.transform(table)[0], expected, rtol=1e-9)


@pytest.mark.parametrize("cls", FIXED)
def test_fit_transform_computes_the_features_once(table, monkeypatch, cls):
    calls = []
    compute = _window_features._feature_matrix
    monkeypatch.setattr(_window_features, "_feature_matrix", lambda *a: calls.append(1) or compute(*a))
    t = cls(lookback_win=8)
    features, _ = t.fit_transform(table)
    assert len(calls) == 1
    np.testing.assert_array_equal(features, cls(lookback_win=8).fit(table).transform(table)[0])
