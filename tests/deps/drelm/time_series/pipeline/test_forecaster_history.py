"""Lookback history and look-ahead rows of the Forecaster."""
import numpy as np
import pytest

from divevi_ro_zera.deps.drelm.time_series.pipeline import Forecaster

from pipeline_steps import Final

TABLE = np.arange(30.0).reshape(10, 3)


def forecaster(**settings):
    settings.setdefault("store_lookback_history", True)
    return Forecaster([("model", Final())], **settings)


@pytest.mark.parametrize("lookback_win, rows", [(3, [7, 8, 9]), ([3, [1, 5]], [4, 5, 6, 7, 8, 9]),
                                                (20, list(range(10)))])
def test_stored_rows(lookback_win, rows):
    f = forecaster(lookback_win=lookback_win)
    table = TABLE.copy()
    f._store_lookback_history_X(table)
    np.testing.assert_array_equal(f.lookback_data_X, TABLE[rows])
    table[:] = -1
    np.testing.assert_array_equal(f.lookback_data_X, TABLE[rows])


def test_no_positive_lookback_stores_none_and_keeps_the_means():
    f = forecaster(lookback_win=2, pred_win=1, look_ahead_columns=[1])
    f._store_lookback_history_X(TABLE)
    means = f.look_ahead_mean
    for lookback in (0, []):
        f.lookback_win = lookback
        f._store_lookback_history_X(TABLE)
        assert f.lookback_data_X is None and f.look_ahead_mean is means
    x = TABLE[:5]
    assert f._add_lookback_history_to_X(x) is x and f._add_lookback_history_to_X(None) is None


def test_look_ahead_means():
    history = np.array([[1.0, 2.0, 0.0], [np.nan, 2.0, 0.0], [3.0, 2.0, np.nan]], dtype=object)
    f = forecaster(lookback_win=3, pred_win=4, look_ahead_columns=[0, 1])
    f._store_lookback_history_X(history)
    np.testing.assert_array_equal(f.look_ahead_mean, np.full((4, 2), 2.0))
    f = forecaster(lookback_win=3, pred_win=2, look_ahead_columns=[2, 0])
    with pytest.warns(RuntimeWarning):
        f._store_lookback_history_X(np.array([[1.0, 0, np.nan], [3.0, 0, np.nan]]))
    assert np.isnan(f.look_ahead_mean[:, 0]).all() and (f.look_ahead_mean[:, 1] == 2.0).all()


def test_history_in_front_of_new_rows():
    f = forecaster(lookback_win=3)
    f._store_lookback_history_X(TABLE)
    new = np.arange(15.0).reshape(5, 3)
    joined = f._add_lookback_history_to_X(new)
    np.testing.assert_array_equal(joined, np.vstack((TABLE[7:], new)))
    alone = f._add_lookback_history_to_X(None)
    np.testing.assert_array_equal(alone, TABLE[7:])
    assert alone is not f.lookback_data_X


def test_history_switched_off_or_missing():
    f = forecaster(lookback_win=3, store_lookback_history=False)
    for call in (f._store_lookback_history_X, f._add_lookback_history_to_X):
        with pytest.raises(Exception, match="^Lookback information is not stored inside model$"):
            call(TABLE)
    f = forecaster(lookback_win=3)
    with pytest.raises(Exception, match="fit the Forecaster first"):
        f._add_lookback_history_to_X(TABLE)
    f.lookback_win = 0
    f._store_lookback_history_X(TABLE)
    f.lookback_win = 3
    with pytest.raises(Exception, match="does not cover lookback_win"):
        f._add_lookback_history_to_X(None)


def test_look_ahead_rows():
    f = forecaster(pred_win=2, look_ahead_columns=[2])
    x = np.zeros((6, 4))
    out = f._add_exogenous_to_X(x, np.array([7.0, 8.0]))
    assert out.shape == (8, 4)
    np.testing.assert_array_equal(out[6:], [[np.nan, np.nan, 7, np.nan], [np.nan, np.nan, 8, np.nan]])
    two = forecaster(pred_win=2, look_ahead_columns=[3, 0])._add_exogenous_to_X(x, np.array([[1.0, 2], [3, 4]]))
    np.testing.assert_array_equal(two[6:], [[2, np.nan, np.nan, 1], [4, np.nan, np.nan, 3]])
    with pytest.raises(AssertionError, match=r"^number of rows in exogenous cols should match with pred win\.$"):
        f._add_exogenous_to_X(x, np.array([7.0, 8.0, 9.0]))
    with pytest.raises(AssertionError, match=r"^exogenous cols not in proper format\.$"):
        f._add_exogenous_to_X(x, np.ones((2, 2)))


def test_look_ahead_checks_hold_with_assertions_disabled():
    import subprocess
    import sys
    code = ("import numpy as np\n"
            "from divevi_ro_zera.deps.drelm.time_series.pipeline import Forecaster\n"
            "f = Forecaster([('m', None)], pred_win=2, look_ahead_columns=[0])\n"
            "try:\n"
            "    f._add_exogenous_to_X(np.zeros((3, 2)), np.ones(3))\n"
            "except AssertionError as error:\n"
            "    print(error)\n")
    out = subprocess.run([sys.executable, "-O", "-c", code], capture_output=True, text=True, check=True).stdout
    assert out.strip() == "number of rows in exogenous cols should match with pred win."
