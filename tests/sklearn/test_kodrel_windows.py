"""Multi-series lag windows against the per-series pandas shifts and scikit-learn's mean imputer."""
import pickle

import numpy as np
import pandas as pd
import pytest
from numpy.lib.stride_tricks import sliding_window_view
from sklearn.impute import SimpleImputer

from divevi_ro_zera.sklearn.kodrel import WindowTransformerMTS
from divevi_ro_zera.utils.messages.messages import Messages

nan = np.nan


def reference_blocks(X, L):
    """Each series' lag block from whole-column shifts, mean-imputed when it has gaps."""
    blocks = []
    for j in range(X.shape[1]):
        frame = pd.DataFrame(X[:, j])
        block = pd.DataFrame(pd.concat([frame.shift(i) for i in range(L - 1, 0, -1)] + [frame], axis=1).values)
        if block.isnull().values.any():
            block = pd.DataFrame(SimpleImputer().fit_transform(X=block.values))
        blocks.append(block.values.astype(np.float64))
    return np.concatenate(blocks, axis=1)


def reference_rows(X, Y, L, H=1):
    """Rows whose windows and next H targets are complete for every series."""
    n, m = X.shape
    feats, targs = [], []
    for r in range(L - 1, n - H):
        window = X[r - L + 1:r + 1]
        ahead = Y[r + 1:r + H + 1, :m]
        if np.isnan(window).any() or np.isnan(ahead).any():
            continue
        feats.append(window.T.reshape(-1))
        targs.append(ahead.T.reshape(-1))
    return np.array(feats).reshape(-1, m * L), np.array(targs).reshape(-1, m * H)


def test_worked_example():
    X = np.column_stack([[1.0, 2, 4, 8, 16], [3.0, 5, 7, 11, 13]])
    t = WindowTransformerMTS(lookback_window=3)
    feats, targets = t.transform(X)
    assert targets is None and feats.shape == (5, 6)
    a, b = X[:, 0], X[:, 1]
    np.testing.assert_allclose(feats[2], [1, 2, 4, 3, 5, 7])
    np.testing.assert_allclose(feats[1], [a[:3].mean(), 1, 2, b[:3].mean(), 3, 5])
    np.testing.assert_allclose(feats[0], [a[:3].mean(), a[:4].mean(), 1, b[:3].mean(), b[:4].mean(), 3])
    feats, targets = t.fit_transform(X, X)
    np.testing.assert_array_equal(feats, [[1, 2, 4, 3, 5, 7], [2, 4, 8, 5, 7, 11]])
    np.testing.assert_array_equal(targets, [[8, 11], [16, 13]])
    assert feats.dtype == targets.dtype == np.float64


@pytest.mark.parametrize("n, L", [(50, 1), (50, 4), (3, 5), (9000, 6), (20000, 3)])
def test_mean_fill_matches_the_imputer(n, L):
    rng = np.random.default_rng(n + L)
    X = rng.normal(size=(n, 3)) * 10 + 3
    X[rng.random(X.shape) < 0.05] = nan
    got, _ = WindowTransformerMTS(lookback_window=L).transform(X)
    np.testing.assert_array_equal(got, reference_blocks(X, L))


def test_rows_with_targets_match_sliding_windows():
    rng = np.random.default_rng(1)
    X = rng.normal(size=(400, 3))
    L = 7
    feats, targets = WindowTransformerMTS(lookback_window=L).transform(X, X)
    windows = sliding_window_view(X, L, axis=0)[:-1]  # (n - L, series, L)
    np.testing.assert_array_equal(feats, windows.reshape(len(windows), -1))
    np.testing.assert_array_equal(targets, X[L:])


def test_gaps_drop_the_same_time_steps_for_every_series():
    rng = np.random.default_rng(2)
    X = rng.normal(size=(60, 3))
    X[10, 0] = X[30, 2] = nan
    Y = X + 100
    Y[45, 1] = nan
    feats, targets = WindowTransformerMTS(lookback_window=4).transform(X, Y)
    want_f, want_t = reference_rows(X, Y, 4)
    np.testing.assert_array_equal(feats, want_f)
    np.testing.assert_array_equal(targets, want_t)
    assert len(feats) == 60 - 4 - 11  # the rows whose window or target touches a gap are gone
    # several steps ahead: the next H values of every series, series by series
    feats, targets = WindowTransformerMTS(lookback_window=4, prediction_horizon=3).transform(X, Y)
    want_f, want_t = reference_rows(X, Y, 4, 3)
    np.testing.assert_array_equal(feats, want_f)
    np.testing.assert_array_equal(targets, want_t)


def test_inputs_and_failures():
    X = np.arange(12.0).reshape(6, 2)
    assert WindowTransformerMTS().transform(np.zeros((4, 0))) == (None, None)
    t = WindowTransformerMTS()
    assert t.fit(X) is t
    for call in (lambda: t.transform(X), lambda: t.transform_feature_(X=X[:, 0])):
        with pytest.raises(ValueError) as info:
            call()
        assert str(info.value) == Messages.get_message(message_id="DIVEVIROZERA0008E")
    with pytest.raises(TypeError):
        WindowTransformerMTS(lookback_window=3.0).transform(X)
    with pytest.raises(IndexError):
        WindowTransformerMTS(lookback_window=2).transform(X, X[:, :1])
    with pytest.raises(IndexError):
        WindowTransformerMTS(lookback_window=2).transform(X[:, 0])
    with pytest.raises(ValueError):
        WindowTransformerMTS(lookback_window=2).transform(X, X[:4])
    with pytest.raises(ValueError):
        WindowTransformerMTS(lookback_window=2, prediction_horizon=0).transform(X, X)
    # an infinite value in a block the imputer must fill is refused as the imputer refuses it
    bad = X.copy()
    bad[3, 1] = np.inf
    with pytest.raises(ValueError, match="infinity"):
        WindowTransformerMTS(lookback_window=2).transform(bad)
    feats, _ = WindowTransformerMTS(lookback_window=1).transform(bad)  # nothing to fill
    assert np.isinf(feats[3, 1])
    feats, _ = WindowTransformerMTS(lookback_window=2).transform(bad, bad)
    assert np.isinf(feats).any()
    # integers, lists of rows and a window of one
    ints = np.arange(12).reshape(6, 2)
    feats, _ = WindowTransformerMTS(lookback_window=1).transform(ints)
    assert feats.dtype == np.float64
    np.testing.assert_array_equal(feats, ints)
    # fewer rows than the window: the lags without any value drop out of each block
    feats, _ = WindowTransformerMTS(lookback_window=5).transform(X[:3])
    assert feats.shape == (3, 6)


def test_lag_and_target_blocks_and_protocol():
    t = WindowTransformerMTS(lookback_window=3, prediction_horizon=2)
    series = np.arange(5.0)
    np.testing.assert_array_equal(t.transform_feature_(X=series)[2:], [[0, 1, 2], [1, 2, 3], [2, 3, 4]])
    np.testing.assert_array_equal(t.transform_target_(X=series)[:3], [[1, 2], [2, 3], [3, 4]])
    assert np.isnan(t.transform_target_(X=series)[3:, 1]).all()
    assert t.get_params() == {"lookback_window": 3, "prediction_horizon": 2}
    assert type(pickle.loads(pickle.dumps(t))).__module__ == "divevi_ro_zera.sklearn.kodrel"


def test_sizes_far_beyond_the_data_are_refused_or_bounded_by_it():
    from divevi_ro_zera._native import window as native
    from divevi_ro_zera.sklearn.kodrel import WindowStandardRowMeanCenterUTS

    X = np.arange(120.0).reshape(60, 2)
    huge = 2**63 - 1
    # a horizon near the 64-bit limit: no complete row (the sums of sizes stay in range), or refused
    for transformer in (WindowTransformerMTS(lookback_window=3, prediction_horizon=huge),
                        WindowStandardRowMeanCenterUTS(lookback_window=3, prediction_horizon=huge)):
        with pytest.raises(ValueError, match="too large"):
            transformer.transform(X, X[:, :1] if isinstance(transformer, WindowStandardRowMeanCenterUTS) else X)
    features, targets = native.lag_rows(X, 3, "time", X[:, :1], 2**40)
    assert features.shape == (0, 6) and targets.shape == (0, 2**40)
    with pytest.raises(ValueError, match="too large"):
        native.lag_rows(X, huge, "series", X, 1)
    # a lookback far beyond the rows: the lags that cannot appear are left out, as for a lookback of the rows
    filled, _ = native.lag_rows(X, 10**8, "time")
    np.testing.assert_array_equal(filled, native.lag_rows(X, 60, "time")[0])
    np.testing.assert_array_equal(WindowTransformerMTS(lookback_window=10**8).transform(X)[0],
                                  WindowTransformerMTS(lookback_window=60).transform(X)[0])
    features, targets = native.lag_rows(X, 10**8, "time", X, 1)
    assert features.shape == (0, 2 * 10**8) and targets.shape == (0, 2)
