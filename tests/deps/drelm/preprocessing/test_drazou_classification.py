"""Classification windows, window feature functions and the module frame."""
import numpy as np
import pandas as pd
import pytest

glitrun = pytest.importorskip("divevi_ro_zera.deps.drelm.feature_engineering.timeseries.glitrun")
from divevi_ro_zera.deps.drelm.feature_engineering import base  # noqa: E402
from divevi_ro_zera.deps.drelm.preprocessing import drazou  # noqa: E402
from divevi_ro_zera.deps.drelm.preprocessing.drazou import TimeTensorTransformer  # noqa: E402


def classifier(**params):
    params.setdefault("mode", "classification")
    return TimeTensorTransformer(**params)


def naive_classification(X, y, features, id_col, time_col, L, c):
    windows, labels, context = [], [], []
    for _, g in X.groupby(id_col):
        for i in range(L, len(g) + 1):
            windows.append(g[features].iloc[i - L:i].values)
            labels.append(y.loc[g.index[i - 1], c])
            context.append([[g[id_col].iloc[i - 1], g[time_col].iloc[i - 1]]])
    return np.array(windows), np.array(labels), np.array(context)


def test_random_groups_match_naive_windows():
    rng = np.random.default_rng(0)
    n = 60
    ids = rng.integers(0, 5, n).astype(float)
    ids[rng.integers(0, n, 6)] = np.nan  # rows without an id belong to no group
    X = pd.DataFrame({"id": ids, "t": np.arange(n), "a": rng.normal(size=n),
                      "b": rng.normal(size=n)})
    y = pd.DataFrame({"id": X["id"], "t": X["t"], "e": rng.integers(0, 2, n)})
    t = classifier(feature_columns=["b", "a"], target_columns=["e"], id_column="id", time_column="t",
                   lookback_win=3, pred_win=0)
    windows, labels = t.transform(X, y)
    w, l, c = naive_classification(X, y, ["b", "a"], "id", "t", 3, "e")
    np.testing.assert_array_equal(windows, w)
    np.testing.assert_array_equal(labels, l)
    np.testing.assert_array_equal(t.context_, c)
    assert t.context_.shape == (len(w), 1, 2)


def test_short_groups_give_no_windows_and_numpy_input_uses_positions():
    X = np.array([[1, 0, 0.5]] * 5 + [[2, 5, 0.1]] * 2, dtype=float)
    X[:, 1] = np.arange(7)
    t = classifier(feature_columns=[2], target_columns=[0], id_column=0, time_column=1, lookback_win=3)
    windows, labels = t.transform(X)
    assert windows.shape == (3, 3, 1) and labels.shape == (0,)
    np.testing.assert_array_equal(t.context_[:, 0, 1], [2, 3, 4])


@pytest.mark.parametrize("events, pred_win, want", [
    ([0, 0, 0, 1, 0], 2, [0, 1, 1, 1, 0]),
    ([1, 0, 0, 0], -2, [1, 1, 1, 0]),
    ([0, 0, 2, 0, 1], 3, [0, 0, 2, 1, 1]),  # another non-zero label blocks the spreading
    ([0, 1, 0, 0], 0, [0, 1, 0, 0]),
])
def test_event_labels_spread_within_one_id(events, pred_win, want):
    n = len(events)
    X = pd.DataFrame({"id": [7] * n, "t": range(n), "v": np.arange(n, dtype=float)})
    y = pd.DataFrame({"id": [7] * n, "t": range(n), "e": events})
    _, labels = classifier(feature_columns=["v"], target_columns=["e"], id_column="id", time_column="t",
                           lookback_win=1, pred_win=pred_win).transform(X, y)
    np.testing.assert_array_equal(labels, want)


def test_events_do_not_cross_ids_and_inputs_stay_unchanged():
    X = pd.DataFrame({"id": [1, 1, 2, 2], "t": range(4), "v": np.arange(4.0)})
    y = pd.DataFrame({"id": [1, 1, 2, 2], "t": range(4), "e": [0, 1, 0, 0]})
    y_before = y.copy()
    params = dict(feature_columns=["v"], target_columns=["e"], id_column="id", time_column="t", lookback_win=1)
    _, labels = classifier(pred_win=-2, **params).transform(X, y)  # looking back from id 2 sees no event
    np.testing.assert_array_equal(labels, [0, 1, 0, 0])
    _, labels = classifier(pred_win=2, **params).transform(X, y.assign(e=[0, 0, 1, 0]))
    np.testing.assert_array_equal(labels, [0, 0, 1, 0])
    pd.testing.assert_frame_equal(y, y_before)
    assert "label" not in X.columns


@pytest.mark.parametrize("X, y, params, text", [
    (np.zeros((4, 4)), None, dict(id_column=5), "5 is not in X."),
    (np.zeros((4, 2)), np.zeros((3, 2)), dict(id_column=0), "X and y are not in same length."),
    (np.zeros((4, 2)), np.zeros((4, 1)), dict(id_column=1), "1 is not in y."),
    (np.zeros((4, 2)), np.zeros((4, 2)), dict(target_columns=[0, 1], id_column=0),
     "target_columns needs to be a list with a single value."),
])
def test_classification_errors(X, y, params, text):
    params.setdefault("feature_columns", [0])
    with pytest.raises(ValueError, match="^" + text + "$"):
        classifier(**params).transform(X, y)


def test_two_target_columns_are_accepted_without_labels_and_no_fit_is_needed():
    t = classifier(feature_columns=[1], target_columns=[0, 1], id_column=0, lookback_win=2)
    windows, labels = t.transform(np.column_stack([np.ones(6), np.arange(6.0)]))
    assert windows.shape == (5, 2, 1) and labels.size == 0


def test_no_lookback_gives_empty_lists():
    t = classifier(feature_columns=[0], id_column=0, lookback_win=[])
    assert t.transform(np.zeros((3, 1))) == ([], [])
    assert t.context_ == []


def test_feature_row_names_and_order(monkeypatch):
    registry = {"first": lambda v: float(np.asarray(v)[0]), "three": lambda v: np.array([1.0, 2.0, 3.0])}
    monkeypatch.setattr(drazou, "mapper", lambda name: registry[name])
    t = TimeTensorTransformer()
    df = pd.DataFrame({0: [1.0, 2.0, 4.0], 1: [3.0, 5.0, 7.0]})
    row = t._apply_transformer_func(df, ["first", "three"], ["mean", "max"])
    assert list(row.columns) == ["c0_first", "c0_three_0", "c0_three_1", "c0_three_2", "c0_mean", "c0_max",
                                 "c1_first", "c1_three_0", "c1_three_1", "c1_three_2", "c1_mean", "c1_max"]
    np.testing.assert_allclose(row.values[0], [1, 1, 2, 3, 7 / 3, 4, 3, 1, 2, 3, 5, 7])
    assert row.shape == (1, 12)
    assert t._apply_transformer_func(df) is None
    assert list(t._apply_transformer_func(df, [], ["sum", "sum"]).columns) == ["c0_sum", "c0_sum", "c1_sum",
                                                                             "c1_sum"]
    assert list(t._apply_custom_transformer_func(["first"], df[0]).columns) == ["first"]
    with pytest.raises(KeyError):
        t._apply_custom_transformer_func(["nope"], df[0])


def test_module_frame():
    assert drazou.FUNC_LIST_UNION == drazou.FUNC_LIST_ASS + ["fft_coefficient_real"] + drazou.FUNC_LIST_HOF
    assert len(drazou.FUNC_LIST_UNION) == 17
    assert drazou.PD_FUNC_LIST_UNION == ["mean", "max", "min", "median", "sum", "std", "var", "sum", "skew", "kurt"]
    assert drazou.mapper is glitrun.mapper and drazou.TargetTransformer is base.TargetTransformer
    names = ["TimeTensorTransformer", "Flatten", "WaveletFeatures", "FFTFeatures", "SummaryStatistics",
             "AdvancedSummaryStatistics", "HigherOrderStatistics", "TimeSeriesFeatureUnion",
             "customTimeSeriesFeatures", "RandomTimeTensorTransformer", "RandomTimeSeriesFeatures",
             "NormalizedFlatten", "DifferenceFlatten", "DifferenceFlattenX", "DifferenceNormalizedFlatten",
             "LocalizedFlatten", "TensorAggregateTransformer", "TensorFlattenTransformer", "DivisionFlatten",
             "DivisionFlattenX", "LocalizedFlattenX", "NormalizedFlattenX"]
    invertible = {"NormalizedFlatten", "DifferenceFlatten", "DifferenceFlattenX", "DifferenceNormalizedFlatten",
                  "LocalizedFlatten", "DivisionFlatten", "DivisionFlattenX", "LocalizedFlattenX",
                  "NormalizedFlattenX"}
    for name in names:
        cls = getattr(drazou, name)
        assert cls.__module__ == "divevi_ro_zera.deps.drelm.preprocessing.drazou" and cls.__qualname__ == name
        assert issubclass(cls, TimeTensorTransformer)
        assert issubclass(cls, base.TargetTransformer) == (name in invertible)
    with pytest.raises(TypeError):
        drazou.customTimeSeriesFeatures()
    assert drazou.customTimeSeriesFeatures(None, ["mean"]).get_params()["pd_func_list"] == ["mean"]
    assert drazou.RandomTimeSeriesFeatures().get_params()["n_intervals"] == "sqrt"


def test_clone_and_pickle_keep_parameters():
    import pickle

    from sklearn.base import clone
    f = drazou.Flatten(feature_columns=[0, 1], lookback_win=[2, [1, 3]], look_ahead_columns=[2])
    g = clone(f)
    assert g.get_params() == f.get_params()
    X = np.arange(30.0).reshape(10, 3)
    f.fit(X)
    h = pickle.loads(pickle.dumps(f))
    for a, b in zip(h.transform(X), f.transform(X)):
        np.testing.assert_array_equal(a, b)


def test_object_feature_block_is_windowed_unchanged():
    X = pd.DataFrame({"id": [1, 1, 1], "t": [0, 1, 2], "s": ["a", "b", "c"], "v": [1.0, 2.0, 3.0]})
    t = classifier(feature_columns=["s", "v"], id_column="id", time_column="t", lookback_win=2)
    windows, _ = t.transform(X)
    assert windows.dtype == object
    np.testing.assert_array_equal(windows, np.array([[["a", 1.0], ["b", 2.0]], [["b", 2.0], ["c", 3.0]]],
                                                    dtype=object))
