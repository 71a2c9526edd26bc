import logging
import pickle

import numpy as np
import pandas as pd
import pytest
from numpy.lib.stride_tricks import sliding_window_view

from divevi_ro_zera.sklearn import snekrem
from divevi_ro_zera.sklearn.snekrem import (SmallDataWindowExogenousTransformer,
                                             SmallDataWindowTargetTransformer,
                                             SmallDataWindowTransformer)

nan = np.nan


def shift_concat(X, shifts):
    """The whole-table pandas shifts joined side by side."""
    frame = pd.DataFrame(X)
    return pd.concat([frame.shift(s) if s else frame for s in shifts], axis=1).values


@pytest.fixture
def ab():
    """Two columns a = 0..4 and b = 10..14."""
    return np.column_stack([np.arange(5.0), np.arange(10.0, 15.0)])


def test_worked_example(ab):
    lags = SmallDataWindowTransformer(lookback_window=3).fit(ab).transform(ab)
    np.testing.assert_array_equal(lags[:3], [[nan, nan, nan, nan, 0, 10],
                                             [nan, nan, 0, 10, 1, 11],
                                             [0, 10, 1, 11, 2, 12]])
    exog = SmallDataWindowExogenousTransformer(lookback_window=3, lookahead_columns=[1]).fit(ab).transform(ab)
    np.testing.assert_array_equal(exog[:, -1], [11, 12, 13, 14, nan])
    assert exog.shape == (5, 7)
    np.testing.assert_array_equal(
        SmallDataWindowTargetTransformer(prediction_horizon=2).transform(ab[:, 0]),
        [[1, 2], [2, 3], [3, 4], [4, nan], [nan, nan]])


@pytest.mark.parametrize("dtype", [np.float64, np.float32, np.int64, np.int32, np.uint8, bool, object])
@pytest.mark.parametrize("lookback", [1, 2, 7])
def test_lags_match_pandas_shifts_in_values_and_type(dtype, lookback):
    rng = np.random.default_rng(lookback)
    X = (rng.normal(size=(12, 3)) * 5).astype(dtype)
    got = SmallDataWindowTransformer(lookback_window=lookback).fit(X).transform(X)
    want = shift_concat(X, list(range(lookback - 1, 0, -1)) + [0])
    assert got.shape == (12, 3 * lookback)
    assert got.dtype == want.dtype and pd.DataFrame(got).equals(pd.DataFrame(want))
    targets = SmallDataWindowTargetTransformer(prediction_horizon=lookback).transform(X)
    want = shift_concat(X, [-i for i in range(1, lookback + 1)])
    assert targets.dtype == want.dtype and pd.DataFrame(targets).equals(pd.DataFrame(want))


def test_lags_match_sliding_windows_on_long_tables():
    rng = np.random.default_rng(0)
    X = rng.normal(size=(3000, 4))
    X[rng.random(X.shape) < 0.01] = nan
    L = 9
    lags = SmallDataWindowTransformer(lookback_window=L).fit(X).transform(X)
    windows = sliding_window_view(X, L, axis=0)  # (n - L + 1, cols, L)
    np.testing.assert_array_equal(lags[L - 1:], windows.transpose(0, 2, 1).reshape(len(windows), -1))
    for r in range(L - 1):  # older blocks of the first rows are missing
        assert np.isnan(lags[r, :(L - 1 - r) * 4]).all()
        np.testing.assert_array_equal(lags[r, (L - 1 - r) * 4:], X[:r + 1].reshape(-1))


def test_window_chosen_at_fit_from_the_width():
    wide, narrow = np.zeros((4, 6)), np.zeros((4, 5))
    t = SmallDataWindowTransformer().fit(wide)
    assert t.get_params()["lookback_window"] == 20
    assert t.fit(narrow).lookback_window == 20
    assert SmallDataWindowTransformer().fit(narrow).lookback_window == 30
    exog = SmallDataWindowExogenousTransformer(lookahead_columns=0).fit(wide)
    assert exog.lookback_window is None and exog.window_transformer.lookback_window == 20
    assert exog.transform(wide).shape == (4, 121)


def test_cached_window_puts_history_in_front_of_new_data():
    X = np.arange(20.0).reshape(10, 2)
    t = SmallDataWindowTransformer(lookback_window=3, cache_last_window_trainset=True).fit(X)
    assert np.shares_memory(t.X_train_last_window_, X)
    np.testing.assert_array_equal(t.X_train_last_window_, X[-3:])
    # the training table again: nothing in front
    np.testing.assert_array_equal(t.transform(X), SmallDataWindowTransformer(lookback_window=3).fit(X).transform(X))
    # new rows (more and fewer than the window) continue the training rows
    full = SmallDataWindowTransformer(lookback_window=3).fit(X).transform(np.vstack([X, X + 100]))
    for new in (X + 100, X[:2] + 100):
        got = t.transform(new)
        assert got.shape == (len(new), 6)
        np.testing.assert_array_equal(got, full[10:10 + len(new)])
    # a last window equal to the cache but holding NaN is new data
    with_gap = X.copy()
    with_gap[-1, 0] = nan
    t.fit(with_gap)
    got = t.transform(with_gap)
    np.testing.assert_array_equal(got[0, :2], with_gap[-2])
    # no rows give no rows
    assert t.transform(X[:0]).shape == (0, 6)


def test_short_training_table_is_recognised_again():
    X = np.arange(6.0).reshape(3, 2)
    t = SmallDataWindowTransformer(lookback_window=5, cache_last_window_trainset=True).fit(X)
    assert t.X_train_last_window_ is X
    plain = SmallDataWindowTransformer(lookback_window=5).fit(X).transform(X)
    np.testing.assert_array_equal(t.transform(X), plain)
    got = t.transform(X[:1] + 100)  # one new row follows the three cached ones
    np.testing.assert_array_equal(got, [[nan, nan, 0, 1, 2, 3, 4, 5, 100, 101]])


def test_failures():
    X = np.zeros((4, 2))
    with pytest.raises(TypeError):
        SmallDataWindowTransformer().transform(X)
    with pytest.raises(ValueError):
        SmallDataWindowTransformer(lookback_window=2, cache_last_window_trainset=True).transform(X)
    t = SmallDataWindowTransformer(lookback_window=2, cache_last_window_trainset=True).fit(X)
    with pytest.raises(ValueError):
        t.transform(np.zeros((4, 3)))
    # without look-ahead columns the transformer says it needs them, whatever the input
    for table in (X, np.zeros((30, 1)), np.zeros((3, 6))):
        with pytest.raises(ValueError, match=r"^SmallDataWindowExogenousTransformer needs lookahead_columns, "
                                             r".*lookahead_columns=\[1\]\); for the lag windows alone use "
                                             r"SmallDataWindowTransformer\.$"):
            SmallDataWindowExogenousTransformer(lookback_window=2).fit(table).transform(table)
    with pytest.raises(IndexError):
        SmallDataWindowExogenousTransformer(lookback_window=2, lookahead_columns=[5]).fit(X).transform(X)
    with pytest.raises(TypeError):
        SmallDataWindowTargetTransformer()


@pytest.mark.parametrize("given_as", [lambda x: x, pd.Series, list], ids=["array", "Series", "list"])
@pytest.mark.parametrize("cache", [False, True])
def test_a_series_given_flat_is_one_column_with_the_default_window_too(given_as, cache):
    values = np.sin(np.arange(40) / 3.0)
    flat, column = given_as(values), values.reshape(-1, 1)
    fitted = SmallDataWindowTransformer(cache_last_window_trainset=cache).fit(flat)
    assert fitted.lookback_window == 30 == SmallDataWindowTransformer().fit(column).lookback_window
    reference = SmallDataWindowTransformer(cache_last_window_trainset=cache).fit(column)
    for new in (slice(None), slice(30, None)):
        np.testing.assert_array_equal(fitted.transform(given_as(values[new])), reference.transform(column[new]))
    if cache:
        np.testing.assert_array_equal(np.asarray(fitted.X_train_last_window_).ravel(), values[-30:])


def test_protocol_and_module_logger():
    assert snekrem.logger is logging.getLogger()
    t = SmallDataWindowTransformer(lookback_window=4, cache_last_window_trainset=True)
    assert t.get_params() == {"lookback_window": 4, "cache_last_window_trainset": True}
    exog = SmallDataWindowExogenousTransformer(3, [0, 1])
    assert exog.get_params() == {"lookback_window": 3, "lookahead_columns": [0, 1]}
    assert exog.lookahead_window == 1 and exog.window_transformer.cache_last_window_trainset is False
    assert SmallDataWindowTargetTransformer(2).get_params() == {"prediction_horizon": 2}
    assert not hasattr(SmallDataWindowTransformer, "fit_transform")
    restored = pickle.loads(pickle.dumps(exog.fit(np.ones((5, 2)))))
    assert type(restored).__module__ == "divevi_ro_zera.sklearn.snekrem"
    np.testing.assert_array_equal(restored.transform(np.ones((5, 2))), exog.transform(np.ones((5, 2))))
