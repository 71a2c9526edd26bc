"""The accuracy of overlapping forecasts and the product pipeline given a single series flat (a
one-dimensional array, a pandas Series, a flat list) say what they take, what they were given and
the one line that makes it a column; the line they name works."""
import warnings

import numpy as np
import pandas as pd
import pytest

from divevi_ro_zera.deps.drelm.time_series.models.sarima import SARIMAModel
from divevi_ro_zera.utils._window_input import WindowInputError
from divevi_ro_zera.utils.mabein import compute_prediction_accuracy
from divevi_ro_zera.utils.nufroul import InputShapeError, TSPipeline

# --- accuracy of overlapping forecasts ------------------------------------------------------------

# one series of six steps and its four forecasts of three steps, laid end to end
TRUTH = np.arange(1.0, 7.0)
FORECASTS = np.array([1.1, 2.1, 3.1, 2.2, 3.2, 4.2, 3.3, 4.3, 5.3, 4.4, 5.4, 6.4])
SCORES = (0.25, 89 / 1200)  # mean absolute and mean squared error of the averaged forecasts


@pytest.mark.parametrize("ppy", ["average", "original"])
@pytest.mark.parametrize("flat, given, line", [
    ("y", "not a one-dimensional array of shape (6,): reshape one series with ", "y.reshape(-1, 1)"),
    ("y_pred", "not a one-dimensional array of shape (12,): reshape one series with ", "y_pred.reshape(-1, 1)"),
    ("y as a Series", "not a pandas Series of 6 values: pass a single series as a column, ",
     "series.to_numpy(dtype=float).reshape(-1, 1)"),
    ("y_pred as a Series", "not a pandas Series of 12 values: pass a single series as a column, ",
     "series.to_numpy(dtype=float).reshape(-1, 1)"),
])
def test_a_flat_series_is_refused_with_the_line_that_makes_it_a_column(flat, given, line, ppy):
    name = flat.split()[0]
    values = {"y": TRUTH, "y_pred": FORECASTS}
    columns = {key: value.reshape(-1, 1) for key, value in values.items()}
    given_values = dict(columns, **{name: pd.Series(values[name]) if "Series" in flat else values[name]})
    with pytest.raises(IndexError) as refused:
        compute_prediction_accuracy(given_values["y"], given_values["y_pred"], 3, ppy=ppy)
    assert str(refused.value) == (
        "compute_prediction_accuracy takes a two-dimensional numeric numpy array (one row per time step, one column "
        f"per series), a data frame or a list of one array per series, {given}{line}.")
    assert isinstance(refused.value, WindowInputError) and isinstance(refused.value, ValueError)
    # the line it names gives the column, and the scores are those of the columns
    converted = dict(given_values, **{name: eval(line, {name: given_values[name], "series": given_values[name]})})
    expected = compute_prediction_accuracy(columns["y"], columns["y_pred"], 3, ppy=ppy)
    got = compute_prediction_accuracy(converted["y"], converted["y_pred"], 3, ppy=ppy)
    assert got[:4] == pytest.approx(expected[:4])
    np.testing.assert_array_equal(got[4], expected[4])
    if ppy == "average":
        assert got[:2] == pytest.approx(SCORES)


def test_frames_are_read_as_their_columns_and_the_summary_keeps_the_truth_given():
    truth = np.column_stack([TRUTH[:4], 10 * TRUTH[:4]])
    forecasts = np.array([[1.1, 10.1], [2.2, 20.2], [3.1, 30.1], [2.1, 20.1], [3.1, 30.1], [4.0, 40.0]])
    frame = pd.DataFrame(truth, columns=["a", "b"])
    got = compute_prediction_accuracy(frame, pd.DataFrame(forecasts), 3)
    expected = compute_prediction_accuracy(truth, forecasts, 3)
    assert got[0] == pytest.approx(expected[0]) and got[0] == pytest.approx([0.0875, 0.0875])
    np.testing.assert_array_equal(got[4], expected[4])
    assert got[5]["y_truth"] is frame
    one = compute_prediction_accuracy(pd.DataFrame({"a": TRUTH}), pd.DataFrame({"a": FORECASTS}), 3)
    assert one[:2] == pytest.approx(SCORES)
    # in list layout every series is an array of its own, flat ones included
    assert compute_prediction_accuracy([TRUTH], [FORECASTS], 3)[:2] == pytest.approx(SCORES)


# --- the product pipeline -------------------------------------------------------------------------

SERIES = pd.Series(10 + np.sin(2 * np.pi * np.arange(40) / 8))
COLUMN = SERIES.to_numpy().reshape(-1, 1)


def pipeline():
    return TSPipeline([("model", SARIMAModel(pred_win=2, p=1, q=0))], [0], [0], 2)


def fitted(X):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # statsmodels' convergence notes
        return pipeline().fit(X)


@pytest.fixture(scope="module")
def trained():
    return fitted(COLUMN[:30])


@pytest.mark.parametrize("X, given, line", [
    (SERIES, "a pandas Series of 40 values: pass a single series as a column, ",
     "series.to_numpy(dtype=float).reshape(-1, 1)"),
    (list(SERIES), "a list of 40 values: pass a single series as a column, ",
     "np.asarray(X, dtype=float).reshape(-1, 1)"),
], ids=["pandas Series", "flat list"])
def test_fit_says_how_to_give_a_single_series(X, given, line, message):
    with pytest.raises(ValueError) as refused:
        pipeline().fit(X)
    # the catalogue text alone is the error's argument; a note names what was given
    assert type(refused.value) is ValueError and refused.value.args == (message("DIVEVIROZERA0019E"),)
    assert "series.to_numpy().reshape(-1, 1) for a pandas Series" in message("DIVEVIROZERA0019E")
    assert refused.value.__notes__ == [f"X is {given}{line}."]
    column = eval(line, {"np": np, "X": X, "series": X})
    np.testing.assert_array_equal(fitted(column).predict(), fitted(COLUMN).predict())


def test_fit_of_a_flat_array_names_the_reshape(message):
    with pytest.raises(IndexError) as refused:
        pipeline().fit(SERIES.to_numpy())
    assert type(refused.value) is InputShapeError and refused.value.args == (message("DIVEVIROZERA0110E", 1),)
    assert str(refused.value).endswith("give a single series as a column, X.reshape(-1, 1).")


@pytest.mark.parametrize("method", ["predict", "score"])
@pytest.mark.parametrize("X, given, line", [
    (SERIES[30:32], "a pandas Series of 2 values", "series.to_numpy(dtype=float).reshape(-1, 1)"),
    (list(SERIES[30:32]), "a list of 2 values", "np.asarray(X, dtype=float).reshape(-1, 1)"),
], ids=["pandas Series", "flat list"])
def test_predict_and_score_say_how_to_give_a_single_series(trained, method, X, given, line, message):
    with pytest.raises(ValueError) as refused:
        getattr(trained, method)(X)
    assert type(refused.value) is ValueError
    assert refused.value.args == (message("DIVEVIROZERA0114E", given, "pass a single series as a column, " + line),)
    column = eval(line, {"np": np, "X": X, "series": X})
    np.testing.assert_array_equal(getattr(trained, method)(column), getattr(trained, method)(COLUMN[30:32]))
