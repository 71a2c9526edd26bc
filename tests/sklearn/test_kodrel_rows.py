"""Row standardisation of window rows: one table, per series block, and windowed series."""
import numpy as np
import pytest
from scipy.stats import zscore
from sklearn.base import clone

from divevi_ro_zera.sklearn.kodrel import (StandardRowMeanCenter, StandardRowMeanCenterMTS,
                                           WindowStandardRowMeanCenterMTS, WindowStandardRowMeanCenterUTS)
from divevi_ro_zera.utils.messages.messages import Messages

nan = np.nan
r15 = np.sqrt(1.5)


def catalogue(code):
    return Messages.get_message(message_id=code)


class TestStandardRowMeanCenter:
    def test_worked_example(self):
        X, y = np.array([[1.0, 2, 3], [5, 5, 5]]), np.array([[4.0], [6]])
        t = StandardRowMeanCenter(add_noise=False)
        assert t.fit(X) is t
        np.testing.assert_array_equal(t.X_mu, [[2], [5]])
        np.testing.assert_allclose(t.X_std, [[0.816496580927726], [1.0]])
        np.testing.assert_array_equal(t.zero_std_idx, [1])
        Xt, yt = t.transform(X, y)
        np.testing.assert_allclose(Xt, [[-1.224744871391589, 0, 1.224744871391589], [0, 0, 0]])
        np.testing.assert_allclose(yt, [[2.449489742783178], [1]])
        np.testing.assert_allclose(t.inverse_transform(yt), y)

    def test_rows_match_scipy_zscore(self):
        X = np.random.default_rng(0).normal(size=(30, 8)) * 5 + 2
        Xt, none = StandardRowMeanCenter().fit_transform(X)
        assert none is None
        np.testing.assert_allclose(Xt, zscore(X, axis=1), rtol=1e-12, atol=1e-12)

    def test_constant_rows_become_seeded_noise(self):
        X = np.array([[5.0, 5, 5], [1, 2, 4], [0.1, 0.1, 0.1], [7, 7, 7]])
        y = np.array([[6.0], [3], [1], [9]])
        t = StandardRowMeanCenter(random_state=7)
        Xt, yt = t.fit_transform(X, y)
        draws = np.random.default_rng(7).normal(0, 1e-05, size=(2, 3))
        np.testing.assert_array_equal(Xt[[0, 3]], draws)
        assert 2 not in t.zero_std_idx  # 0.1 three times has a rounding deviation
        np.testing.assert_array_equal(yt[[0, 3]], [[1.0], [2.0]])  # targets minus the row value, no noise
        np.testing.assert_allclose(t.inverse_transform(yt), y)
        again, _ = t.transform(X)
        assert not np.array_equal(again[0], Xt[0])  # the stream moves on
        np.testing.assert_array_equal(StandardRowMeanCenter(random_state=7).fit_transform(X)[0], Xt)
        # a clone starts the stream again; set_params does not
        t.set_params(random_state=7)
        assert not np.array_equal(t.fit_transform(X)[0], Xt)
        np.testing.assert_array_equal(clone(t).fit_transform(X)[0], Xt)

    def test_one_fitted_row_scales_every_prediction(self):
        t = StandardRowMeanCenter().fit(np.array([[1.0, 2, 3]]))
        got = t.inverse_transform(np.array([1.0, -1.0, 0.0]))
        assert got.shape == (3, 1)
        np.testing.assert_allclose(got[:, 0], 2 + np.array([1, -1, 0]) * np.sqrt(2 / 3))

    def test_failures(self):
        with pytest.raises(AttributeError):
            StandardRowMeanCenter().transform(np.ones((2, 2)))
        t = StandardRowMeanCenter().fit(np.arange(6.0).reshape(3, 2))
        with pytest.raises(ValueError):
            t.transform(np.ones((2, 2)))
        with pytest.raises(ValueError):
            t.inverse_transform(np.ones(2))
        with pytest.raises(ValueError):
            StandardRowMeanCenter(noise_var=-1.0).fit_transform(np.ones((2, 2)))
        assert StandardRowMeanCenter().get_params() == {"add_noise": True, "noise_var": 1e-05, "random_state": 42}


class TestStandardRowMeanCenterMTS:
    def test_blocks_seeds_and_round_trip(self):
        rng = np.random.default_rng(1)
        X = rng.normal(size=(6, 25))
        X[2, 12:24] = 3.0  # a constant block row
        y = rng.normal(size=(6, 4))
        t = StandardRowMeanCenterMTS(lookback_window=12, random_state=5)
        Xt, yt = t.fit_transform(X, y)
        assert Xt.shape == (6, 24) and yt.shape == (6, 2)
        seeds = np.random.default_rng(5)
        assert [b.random_state for b in t.transformers] == [seeds.integers(1e6) for _ in range(2)]
        for i in range(2):
            want, want_y = StandardRowMeanCenter(random_state=t.transformers[i].random_state).fit_transform(
                X[:, 12 * i:12 * (i + 1)], y[:, i:i + 1])
            np.testing.assert_array_equal(Xt[:, 12 * i:12 * (i + 1)], want)
            np.testing.assert_array_equal(yt[:, i:i + 1], want_y)
        np.testing.assert_allclose(t.inverse_transform(yt), y[:, :2])
        np.testing.assert_allclose(t.inverse_transform(yt[:, 0]), y[:, :1])
        assert t.inverse_transform(yt[:, :0]) is None
        same = StandardRowMeanCenterMTS(lookback_window=12, random_state=5).fit_transform(X, y)
        np.testing.assert_array_equal(same[0], Xt)

    def test_later_transforms_and_fits(self):
        X1, X2 = np.arange(12.0).reshape(2, 6), np.arange(12.0).reshape(2, 6) ** 2
        t = StandardRowMeanCenterMTS(lookback_window=3).fit(X1)
        first = list(t.transformers)
        t.transform(X1)
        t.transform(X2)
        np.testing.assert_allclose(t.inverse_transform(np.zeros((2, 2))), [[X2[0, :3].mean(), X2[0, 3:].mean()],
                                                                           [X2[1, :3].mean(), X2[1, 3:].mean()]])
        t.fit(X1)
        assert len(t.transformers) == 4 and t.transformers[:2] == first
        assert t.transform(np.ones((2, 2))) == (None, None)
        assert StandardRowMeanCenterMTS(lookback_window=3).fit(np.ones((2, 2))).transformers == []

    def test_failures(self):
        with pytest.raises(ValueError) as info:
            StandardRowMeanCenterMTS()
        assert str(info.value) == catalogue("DIVEVIROZERA0008E")
        t = StandardRowMeanCenterMTS(lookback_window=2)
        with pytest.raises(ValueError) as info:
            t.inverse_transform(None)
        assert str(info.value) == catalogue("DIVEVIROZERA0010E")
        t.transformers = None
        with pytest.raises(ValueError) as info:
            t.inverse_transform(np.ones(2))
        assert str(info.value) == catalogue("DIVEVIROZERA0009E")
        with pytest.raises(IndexError):
            StandardRowMeanCenterMTS(lookback_window=2).transform(np.ones((3, 4)))
        with pytest.raises(ZeroDivisionError):
            StandardRowMeanCenterMTS(lookback_window=0).fit(np.ones((3, 4)))


class TestWindowStandardRowMeanCenterUTS:
    def test_worked_examples(self):
        x = np.arange(1.0, 6.0)
        t = WindowStandardRowMeanCenterUTS(lookback_window=3)
        Xt, yt = t.fit_transform(x, x)
        np.testing.assert_allclose(Xt, [[-r15, 0, r15]] * 2)
        np.testing.assert_allclose(yt, [[np.sqrt(6)]] * 2)
        np.testing.assert_allclose(t.inverse_transform(np.array([np.sqrt(6)] * 2)), [[4], [5]])
        Xt, none = t.transform(x)
        assert none is None and Xt.shape == (5, 3)
        np.testing.assert_allclose(Xt[0], zscore([2, 2.5, 1]))
        np.testing.assert_allclose(Xt[1], zscore([2, 1, 2]))
        np.testing.assert_allclose(Xt[2:], [[-r15, 0, r15]] * 3)

    def test_constant_windows(self):
        x = np.array([1.0, 4, 2, 8])
        Xt, yt = WindowStandardRowMeanCenterUTS(lookback_window=1).transform(x, x)
        np.testing.assert_allclose(np.abs(Xt), 0, atol=1e-3)
        np.testing.assert_array_equal(yt[:, 0], np.diff(x))
        Xt, yt = WindowStandardRowMeanCenterUTS(lookback_window=3).transform(np.full(6, 5.0), np.full(6, 5.0))
        np.testing.assert_array_equal(yt, 0)
        assert 0 < np.abs(Xt).max() < 1e-3

    def test_gaps_short_series_and_several_columns(self):
        x = np.array([1.0, 2, 3, nan, 5, 6, 7, 8])
        Xt, yt = WindowStandardRowMeanCenterUTS(lookback_window=2).transform(x, x)
        assert len(Xt) == 3  # windows ending at 1, 5 and 6
        assert WindowStandardRowMeanCenterUTS(lookback_window=5).transform(x[:5], x[:5])[0].shape == (0, 5)
        narrow, _ = WindowStandardRowMeanCenterUTS(lookback_window=5).transform(x[:3])
        assert narrow.shape == (3, 3)
        # several columns: one block of all columns per lag, statistics over the whole row
        X = np.column_stack([np.arange(6.0), np.arange(6.0) ** 2])
        Xt, yt = WindowStandardRowMeanCenterUTS(lookback_window=2).transform(X, X[:, 1])
        row = np.array([0.0, 0, 1, 1])
        np.testing.assert_allclose(Xt[0], zscore(row))
        np.testing.assert_allclose(yt[0, 0], (4 - row.mean()) / row.std())

    def test_several_steps_ahead(self):
        x = np.arange(1.0, 9.0) ** 1.5
        t = WindowStandardRowMeanCenterUTS(lookback_window=3, prediction_horizon=2)
        Xt, yt = t.transform(x, x)
        assert Xt.shape == (4, 3) and yt.shape == (4, 2)
        np.testing.assert_allclose(t.inverse_transform(yt), np.column_stack([x[3:7], x[4:8]]))

    def test_noise_stream_runs_on(self):
        t = WindowStandardRowMeanCenterUTS(lookback_window=2)
        first, _ = t.transform(np.ones(4))
        second, _ = t.transform(np.ones(4))
        assert not np.array_equal(first, second)
        np.testing.assert_array_equal(clone(t).transform(np.ones(4))[0], first)
        assert t.get_params() == {"lookback_window": 2, "prediction_horizon": 1, "random_state": 42}


class TestWindowStandardRowMeanCenterMTS:
    def test_layout_seeds_and_inverse(self):
        rng = np.random.default_rng(4)
        X = rng.normal(size=(12, 2)).cumsum(axis=0)
        t = WindowStandardRowMeanCenterMTS(random_state=3).fit(X)
        Xt, yt = t.transform(X, X)
        assert Xt.shape == (2, 20) and yt.shape == (2, 2)
        seeds = np.random.default_rng(3)
        for i, series in enumerate(t.row_transformers):
            assert series.random_state == seeds.integers(1e6)
            want = WindowStandardRowMeanCenterUTS(random_state=series.random_state).transform(X[:, i], X[:, i])
            np.testing.assert_array_equal(Xt[:, 10 * i:10 * (i + 1)], want[0])
            np.testing.assert_array_equal(yt[:, i:i + 1], want[1])
        np.testing.assert_allclose(t.inverse_transform(yt), X[10:])
        np.testing.assert_allclose(t.inverse_transform(yt[:, 0]), X[10:, :1])
        again = WindowStandardRowMeanCenterMTS(random_state=3).fit_transform(X, X)
        np.testing.assert_array_equal(again[0], Xt)
        old = [s.random_state for s in t.row_transformers]
        assert [s.random_state for s in t.fit(X).row_transformers] != old
        Xt, none = t.transform(X)
        assert none is None and Xt.shape == (12, 20)

    def test_gaps_keep_the_same_time_steps_for_every_series(self):
        rng = np.random.default_rng(5)
        X = rng.normal(size=(40, 2)).cumsum(axis=0)
        X[8, 0] = X[20, 1] = nan
        t = WindowStandardRowMeanCenterMTS(lookback_window=3).fit(X)
        Xt, yt = t.transform(X, X)
        kept = [r for r in range(2, 39) if not np.isnan(X[r - 2:r + 2]).any()]
        assert len(Xt) == len(kept)
        # the inverse gives back each series' next value at the same time steps
        np.testing.assert_allclose(t.inverse_transform(yt), X[np.array(kept) + 1])

    def test_unfitted_and_empty(self, capsys):
        t = WindowStandardRowMeanCenterMTS()
        X, y = np.ones((4, 2)), np.zeros((4, 2))
        got = t.transform(X, y)
        assert got[0] is X and got[1] is y
        assert t.inverse_transform(y) is y
        assert capsys.readouterr().out == "ERROR: row_transformers is None\n" * 2
        t.fit(X)
        assert t.inverse_transform(None) is None
        assert capsys.readouterr().out == "ERROR: y is None\n"
        assert WindowStandardRowMeanCenterMTS().fit(np.ones((4, 0))).transform(np.ones((4, 0))) == (None, None)
        with pytest.raises(IndexError):
            t.transform(np.ones((4, 3)))
        with pytest.raises(IndexError):
            WindowStandardRowMeanCenterMTS().fit(np.ones(4))
