"""Exogenous flatten variants: inner transformers, aligned windows and joined rows."""
import numpy as np
import pytest
from sklearn.base import clone
from sklearn.exceptions import NotFittedError

pytest.importorskip("divevi_ro_zera.deps.drelm.feature_engineering.timeseries.glitrun")
from divevi_ro_zera.deps.drelm.feature_engineering.base import TargetTransformer  # noqa: E402
from divevi_ro_zera.deps.drelm.preprocessing.drazou import (  # noqa: E402
    DifferenceFlatten, DifferenceFlattenX, Flatten, LocalizedFlatten, LocalizedFlattenX, NormalizedFlatten,
    NormalizedFlattenX)

FAMILY = [(NormalizedFlattenX, NormalizedFlatten, "tmp_localized_flatten_"),
          (LocalizedFlattenX, LocalizedFlatten, "tmp_localized_flatten_"),
          (DifferenceFlattenX, DifferenceFlatten, "tmp_difference_flatten_")]


def table(rows, cols=4):
    return np.column_stack([np.arange(rows) * 1.0 + 10 * c for c in range(cols)])


@pytest.mark.parametrize("features, targets, ahead, lookback, diff_lw, flat_lw, flat_features, skips, windows", [
    ([0, 1], [0], [], 4, 4, 4, [1], (0, 0), 15),
    ([0, 1, 2], [0], [], [3, [1, 5], 2], [3], [[1, 5], 2], [1, 2], (3, 0), 13),
    ([2, 0, 1], [0, 1], [], [5, 3, 4], [3, 4], [5], [2], (1, 0), 14),
    ([0, 1], [0], [3], 4, 4, 4, [], (0, 0), 15),
    ([0], [0], [3], 2, 2, 2, [], (0, 0), 17),
])
@pytest.mark.parametrize("cls, inner_cls, inner", FAMILY)
def test_fit_builds_aligned_inner_transformers(cls, inner_cls, inner, features, targets, ahead, lookback, diff_lw,
                                               flat_lw, flat_features, skips, windows):
    X = table(20)
    f = cls(feature_columns=features, target_columns=targets, look_ahead_columns=ahead, lookback_win=lookback,
            pred_win=2)
    assert f.fit(X) is f
    assert f.diff_lookback_win_ == diff_lw and f.flatten_lookback_win_ == flat_lw
    assert f.flatten_features_ == flat_features
    target_part, exogenous = getattr(f, inner), f.tmp_flatten_
    assert type(target_part) is inner_cls and type(exogenous) is Flatten
    assert target_part.feature_columns == targets and target_part.target_columns == targets
    assert (target_part.skip_observation, exogenous.skip_observation) == skips
    assert exogenous.look_ahead_columns == ahead and exogenous.pred_win == 2
    x, y = f.transform(X)
    assert x.shape[0] == y.shape[0] == len(targets) * windows


@pytest.mark.parametrize("params, message", [
    (dict(feature_columns=None), "`feature_columns` is set to `None`. Set the value for `feature_columns`"),
    (dict(target_columns=None), "`target_columns` is set to `None`. Set the value for `target_columns`"),
    (dict(feature_columns=[0, 1], target_columns=[0, 5], lookback_win=[1]),
     "1 or more `target_columns` are not present in `feature_columns`"),
    (dict(feature_columns=[0, 1, 2], target_columns=[0], lookback_win=[3, 3]),
     "1 or more feature columns should have mapping lookback window"),
    (dict(feature_columns=[0, 1], target_columns=[0, 1]), "feature columns should be larger"),
])
@pytest.mark.parametrize("cls", [c for c, _, _ in FAMILY])
def test_fit_errors(cls, params, message):
    with pytest.raises(Exception) as info:
        cls(**params).fit(table(10))
    assert type(info.value) is Exception and str(info.value) == message


def test_failed_fit_keeps_the_earlier_inner_transformers():
    X = table(10)
    f = LocalizedFlattenX(feature_columns=[0, 1], target_columns=[0], lookback_win=2).fit(X)
    earlier = f.tmp_localized_flatten_
    f.set_params(target_columns=[0, 1])
    with pytest.raises(Exception, match="feature columns should be larger"):
        f.fit(X)
    assert f.flatten_features_ == [] and f.tmp_localized_flatten_ is earlier


def test_localized_worked_example():
    X = np.column_stack([np.arange(5.0), 100 + np.arange(5.0)])
    f = LocalizedFlattenX(feature_columns=[0, 1], target_columns=[0], lookback_win=2).fit(X)
    x, y = f.transform(X)
    np.testing.assert_array_equal(x, [[0, 1, 100, 101], [1, 2, 101, 102], [2, 3, 102, 103]])
    np.testing.assert_array_equal(y, [[2], [3], [4]])


def test_normalized_worked_example():
    X = np.column_stack([np.array([1.0, 3, 5, 7, 9]), 100 + np.arange(5.0)])
    f = NormalizedFlattenX(feature_columns=[0, 1], target_columns=[0], lookback_win=2).fit(X)
    x, y = f.transform(X)
    np.testing.assert_array_equal(x, [[-1, 1, 100, 101], [-1, 1, 101, 102], [-1, 1, 102, 103]])
    np.testing.assert_array_equal(y, [[3], [3], [3]])
    np.testing.assert_array_equal(f.inverse_transform(np.array([[3.0], [3], [3]])), [[5], [7], [9]])


def test_two_targets_repeat_the_exogenous_row_per_target():
    X = np.column_stack([np.arange(5.0), 10 + np.arange(5.0), 20 + np.arange(5.0)])
    f = DifferenceFlattenX(feature_columns=[0, 1, 2], target_columns=[0, 1], lookback_win=2).fit(X)
    x, y = f.transform(X)
    assert x.shape == (6, 3)
    np.testing.assert_array_equal(x[:, 1:], [[20, 21], [20, 21], [21, 22], [21, 22], [22, 23], [22, 23]])
    np.testing.assert_array_equal(y[:, 0], [1, 1, 1, 1, 1, 1])
    np.testing.assert_array_equal(f.inverse_transform(y), [[2], [12], [3], [13], [4], [14]])


def test_look_ahead_rows():
    X = np.column_stack([np.arange(6.0), 100 + np.arange(6.0)])
    f = LocalizedFlattenX(feature_columns=[0], target_columns=[0], look_ahead_columns=[1], lookback_win=2,
                          pred_win=2).fit(X)
    x, y = f.transform(X)
    np.testing.assert_array_equal(x, [[0, 1, 102, 103], [1, 2, 103, 104], [2, 3, 104, 105]])
    np.testing.assert_array_equal(y, [[2, 3], [3, 4], [4, 5]])


def test_look_ahead_with_a_longer_supporting_lookback_stays_aligned():
    # The widest lookback belongs to a supporting column: both parts start at row 4.
    X = table(12)
    f = LocalizedFlattenX(feature_columns=[0, 1], target_columns=[0], look_ahead_columns=[2],
                          lookback_win=[2, 4]).fit(X)
    x, y = f.transform(X)
    assert x.shape == (8, 3)
    np.testing.assert_array_equal(x[0], [2, 3, 24])
    np.testing.assert_array_equal(y[:, 0], np.arange(4.0, 12.0))


@pytest.mark.parametrize("cls", [c for c, _, _ in FAMILY])
def test_skip_observation_moves_both_parts(cls):
    X = table(12, cols=2)
    plain = cls(feature_columns=[0, 1], target_columns=[0], lookback_win=2).fit(X)
    skipped = cls(feature_columns=[0, 1], target_columns=[0], lookback_win=2, skip_observation=3).fit(X)
    x, y = plain.transform(X)
    xs, ys = skipped.transform(X)
    np.testing.assert_array_equal(xs, x[3:])
    np.testing.assert_array_equal(ys, y[3:])


def test_statistics_of_the_most_recent_transform_and_errors():
    f = DifferenceFlattenX(feature_columns=[0, 1], target_columns=[0], lookback_win=2)
    with pytest.raises(NotFittedError):
        f.transform(table(8, 2))
    with pytest.raises(NotFittedError):
        f.inverse_transform(np.zeros(3))
    f.fit(table(8, 2))
    with pytest.raises(AttributeError):
        f.inverse_transform(np.zeros(3))
    f.transform(table(8, 2))
    f.transform(table(8, 2) + 1000)
    assert f.inverse_transform(np.zeros(6))[0, 0] == 1001
    with pytest.raises(ValueError, match="Shape of input is different from what was seenin `fit`"):
        f.transform(table(8, 3))
    x, _ = f.transform(table(8, 2))
    np.testing.assert_array_equal(x, f.transform(table(8, 2), y=np.ones(8))[0])


@pytest.mark.parametrize("cls", [c for c, _, _ in FAMILY])
def test_protocol(cls):
    f = cls(feature_columns=[0, 1], target_columns=[0], look_ahead_columns=None, lookback_win=3)
    assert isinstance(f, TargetTransformer) and f.look_ahead_columns == []
    assert sorted(f.get_params()) == ["feature_columns", "look_ahead_columns", "lookback_win", "pred_win",
                                      "skip_observation", "target_columns"]
    assert clone(f).get_params() == f.get_params()
    assert cls.__module__ == "divevi_ro_zera.deps.drelm.preprocessing.drazou"
    x, y = f.fit_transform(table(9, 2))
    assert x.shape[0] == 6 and y.shape == (6, 1)
    np.testing.assert_array_equal(x[:, -3:], [[10, 11, 12], [11, 12, 13], [12, 13, 14], [13, 14, 15],
                                              [14, 15, 16], [15, 16, 17]])


@pytest.mark.parametrize("seed", range(5))
def test_joined_rows_agree_with_plain_loops(seed):
    rng = np.random.default_rng(seed)
    R, C = int(rng.integers(15, 30)), 5
    X = rng.normal(size=(R, C))
    F = [int(c) for c in rng.permutation(C)[: rng.integers(2, C + 1)]]
    T = F[: rng.integers(1, len(F))]
    L, P, S = int(rng.integers(1, 5)), int(rng.integers(1, 3)), int(rng.integers(0, 3))
    exo = [c for c in F if c not in T]
    expected_x, expected_y = [], []
    for i in range(L + S, R - P + 1):
        history = [X[r, c] for r in range(i - L, i) for c in exo]
        for t in T:
            expected_x.append([X[r, t] for r in range(i - L, i)] + history)
            expected_y.append([X[r, t] for r in range(i, i + P)])
    f = LocalizedFlattenX(feature_columns=F, target_columns=T, lookback_win=L, pred_win=P, skip_observation=S)
    x, y = f.fit(X).transform(X)
    np.testing.assert_array_equal(x, expected_x)
    np.testing.assert_array_equal(y, expected_y)
