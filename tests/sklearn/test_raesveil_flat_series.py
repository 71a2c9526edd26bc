"""The windowed transformed-target regressor given a single series flat, or as a data frame, says
what it takes, what it was given and the one line that makes it a two-dimensional array, as an
``IndexError`` (what reading its number of columns raised); the line it names works."""
import numpy as np
import pandas as pd
import pytest
from sklearn.impute import SimpleImputer
from sklearn.linear_model import Ridge
from sklearn.pipeline import Pipeline

from divevi_ro_zera.sklearn.raesveil import QuenloWindowTransformedTargetRegressor as Regressor
from divevi_ro_zera.sklearn.snekrem import SmallDataWindowTransformer
from divevi_ro_zera.utils._window_input import WindowInputError

VALUES = 10 + np.sin(2 * np.pi * np.arange(48) / 8)


def windowed():
    return Regressor(regressor=Pipeline([("window", SmallDataWindowTransformer(lookback_window=8)),
                                         ("impute", SimpleImputer()), ("est", Ridge())]),
                     lookback_window=8, prediction_horizon=3)


def centred():
    return Regressor(regressor=Pipeline([("est", Ridge())]), lookback_window=8, prediction_horizon=3,
                     row_mean_center=True)


@pytest.mark.parametrize("make", [windowed, centred], ids=["pipeline windows", "row mean centre"])
@pytest.mark.parametrize("X, given, line", [
    (VALUES, "not a one-dimensional array of shape (48,): reshape one series with ", "X.reshape(-1, 1)"),
    (pd.Series(VALUES), "not a pandas Series of 48 values: pass a single series as a column, ",
     "series.to_numpy(dtype=float).reshape(-1, 1)"),
    (pd.DataFrame({"sales": VALUES}), "not a pandas DataFrame: pass ", "frame.to_numpy(dtype=float)"),
    (list(VALUES), "not a list of 48 values: pass a single series as a column, ",
     "np.asarray(X, dtype=float).reshape(-1, 1)"),
], ids=["one-dimensional array", "pandas Series", "one-column frame", "flat list"])
def test_a_series_not_given_as_a_column_is_refused_with_the_line_that_makes_it_one(make, X, given, line):
    model = make()
    with pytest.raises(IndexError) as refused:
        model.fit(X, None)
    assert str(refused.value) == ("QuenloWindowTransformedTargetRegressor takes a two-dimensional numeric numpy "
                                  f"array (one row per time step, one column per series), {given}{line}.")
    assert isinstance(refused.value, WindowInputError) and isinstance(refused.value, ValueError)
    assert model.feature_columns is None and model.forecasts_ is None  # refused before anything changed
    # the line it names gives what fits, and the forecast is that of the column
    column = eval(line, {"np": np, "X": X, "series": X, "frame": X})
    assert column.shape == (48, 1)
    np.testing.assert_array_equal(make().fit(column, None).predict(), make().fit(VALUES.reshape(-1, 1), None).predict())


@pytest.mark.parametrize("make", [windowed, centred], ids=["pipeline windows", "row mean centre"])
def test_new_rows_given_flat_to_forecast_from_are_named_within_the_joining_failure(make):
    from divevi_ro_zera.utils.messages.messages import Messages
    model = make().fit(VALUES[:40].reshape(-1, 1), None)
    for rows in (VALUES[40:], pd.Series(VALUES[40:]), list(VALUES[40:])):
        with pytest.raises(Exception) as refused:
            model.predict(rows, prediction_type="forecast")
        # the joining failure keeps its kind and message, and its text is the refusal of the flat rows
        assert type(refused.value) is Exception
        reason = ("QuenloWindowTransformedTargetRegressor takes a two-dimensional numeric numpy array (one row per time "
                  "step, one column per series), not a one-dimensional array of shape (8,): reshape one series with "
                  "X.reshape(-1, 1).")
        assert refused.value.args == (Messages.get_message(reason, message_id="DIVEVIROZERA0055E"),)
    column = VALUES[40:].reshape(-1, 1)
    assert model.predict(column, prediction_type="forecast").shape == (3, 1)
