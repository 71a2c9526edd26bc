"""The column transformers given a single series flat (a one-dimensional array, a pandas Series or a
list of values) where they read columns say what they take, what they were given and the one line
that makes it a column, as an ``IndexError`` (what selecting a column of such an input raised) and,
for a list, also the ``TypeError`` and ``AttributeError`` that its selection or shape raised; the
line they name gives the result of the column itself. The inverses that read predictions flat still
do."""
import warnings

import numpy as np
import pandas as pd
import pytest

from divevi_ro_zera.deps.drelm.preprocessing.transformer import (
    Anscombe, DataStationarizer, Fisher, Log, MeanDivision, MeanDivisionLog, MeanSubtraction, MeanSubtractionLog,
    Reciprocal, SoftPlus, Sqrt, TargetColumnsSelector, TSMinMaxScaler, TSStandardScaler)
from divevi_ro_zera.utils._window_input import WindowInputError

ROWS = 60
STEPS = np.arange(ROWS)
VALUES = 0.5 + 0.3 * np.sin(2 * np.pi * STEPS / 12) + 0.004 * STEPS
COLUMN = VALUES.reshape(-1, 1)

ELEMENTWISE = [Log, Sqrt, Reciprocal, Anscombe, Fisher]
LEARNING = [MeanDivision, MeanSubtraction, MeanDivisionLog, MeanSubtractionLog, TSMinMaxScaler, TSStandardScaler,
            DataStationarizer]


def fit(cls, X):
    return cls().fit(X)


def transform_after_fit_on_the_column(cls, X):
    return cls().fit(COLUMN.copy()).transform(X)


def fit_transform(cls, X):
    return cls().fit_transform(X)


def transform(cls, X):
    return cls().transform(X)


def inverse_transform(cls, X):
    return cls().inverse_transform(X)


# (transformer, what a user does with the series)
CASES = ([(cls, step) for cls in ELEMENTWISE for step in (transform, fit_transform)]
         + [(cls, step) for cls in LEARNING for step in (fit, fit_transform, transform_after_fit_on_the_column)]
         + [(SoftPlus, step) for step in (transform, fit_transform, inverse_transform)]
         + [(TargetColumnsSelector, step) for step in (transform, transform_after_fit_on_the_column)])
FLAT = [
    ("one-dimensional array", VALUES, "not a one-dimensional array of shape (60,)", "X.reshape(-1, 1)"),
    ("pandas Series", pd.Series(VALUES), "not a pandas Series of 60 values",
     "series.to_numpy(dtype=float).reshape(-1, 1)"),
    ("list", VALUES.tolist(), "not a list of 60 values", "np.asarray(X, dtype=float).reshape(-1, 1)"),
]


def outcome(result):
    """What to compare of a step's result: the table, or the learned attributes of a fit."""
    if isinstance(result, np.ndarray):
        return result
    return {key: value for key, value in vars(result).items() if key.endswith("_") and key != "scaler_"}


def run(cls, step, X):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # the stationarity tests' interpolation notes
        return outcome(step(cls, X))


@pytest.mark.parametrize("kind, X, given, line", FLAT, ids=[row[0] for row in FLAT])
@pytest.mark.parametrize("cls, step", CASES, ids=[f"{cls.__name__}.{step.__name__}" for cls, step in CASES])
def test_a_flat_series_is_refused_with_the_line_that_makes_it_a_column(cls, step, kind, X, given, line):
    with pytest.raises(IndexError) as refused:
        run(cls, step, X)
    text = str(refused.value)
    assert text.startswith(f"{cls.__name__} takes a two-dimensional numeric numpy array (one row per time step, "
                           "one column per series), "), text
    assert given in text and text.endswith(f"{line}."), text
    assert isinstance(refused.value, WindowInputError) and isinstance(refused.value, ValueError)
    if isinstance(X, list):
        assert isinstance(refused.value, (TypeError, AttributeError))
    if isinstance(X, pd.Series):  # also the indexing error of a Series, reading as its message
        assert isinstance(refused.value, KeyError) and str(refused.value) == refused.value.args[0]
    # the line it names gives the column, and the step gives what it gives for the column
    column = eval(line, {"X": X, "series": X, "np": np})
    expected = run(cls, step, COLUMN.copy())
    got = run(cls, step, column)
    if isinstance(expected, dict):
        assert expected.keys() == got.keys()
        for key in expected:
            np.testing.assert_array_equal(got[key], expected[key])
    else:
        np.testing.assert_array_equal(got, expected)


@pytest.mark.parametrize("cls", [MeanSubtraction, TSStandardScaler, Log])
def test_a_data_frame_is_named_with_its_conversion(cls):
    frame = pd.DataFrame({"sales": VALUES})
    with pytest.raises(IndexError, match=r"not a pandas DataFrame: pass frame\.to_numpy\(dtype=float\)\.$") as refused:
        cls().fit_transform(frame)
    assert isinstance(refused.value, pd.errors.InvalidIndexError)  # also the indexing error of a frame
    np.testing.assert_array_equal(cls().fit_transform(frame.to_numpy(dtype=float)), cls().fit_transform(COLUMN))


def test_a_missing_value_in_a_flat_series_is_still_reported_as_missing():
    # the validation of values comes before the check of the shape
    flat = pd.Series(np.r_[VALUES[:-1], np.nan])
    with pytest.raises(ValueError, match="NaN") as refused:
        TSMinMaxScaler().fit(flat)
    assert not isinstance(refused.value, WindowInputError)


def test_a_fit_that_refuses_a_flat_series_keeps_no_new_statistics_but_the_columns():
    scaler = TSMinMaxScaler(feature_columns=[1], target_columns=[1]).fit(np.column_stack([VALUES, 2 * VALUES]))
    extremes = scaler.max_clm_.copy()
    scaler.set_params(feature_columns=[0], target_columns=[0])
    with pytest.raises(IndexError):
        scaler.fit(VALUES)
    assert scaler.clm_index_ == [0]
    np.testing.assert_array_equal(scaler.max_clm_, extremes)


def test_predictions_given_flat_are_still_mapped_back():
    predictions = VALUES[:6]
    for cls in ELEMENTWISE + [MeanDivision, MeanSubtractionLog]:
        fitted = cls().fit(COLUMN)
        flat = fitted.inverse_transform(predictions)
        assert flat.shape == (6,)
        np.testing.assert_allclose(flat, fitted.inverse_transform(predictions.reshape(-1, 1)).ravel())
        np.testing.assert_allclose(np.asarray(fitted.inverse_transform(pd.Series(predictions))), flat)
    # the scalers read a flat prediction as one row; the standard scaler gives it back in the shape it came in,
    # as the inverses above do, the min-max scaler as that row
    for cls, shape in ((TSMinMaxScaler, (1, 6)), (TSStandardScaler, (6,))):
        fitted = cls().fit(COLUMN)
        flat = fitted.inverse_transform(predictions)
        assert flat.shape == shape
        np.testing.assert_allclose(flat.ravel(), fitted.inverse_transform(predictions.reshape(1, -1)).ravel())
        np.testing.assert_allclose(fitted.inverse_transform(predictions.reshape(-1, 1)).ravel(),
                                   fitted.inverse_transform(predictions).ravel())


def test_a_list_of_rows_is_refused_with_its_conversion_and_the_errors_of_its_type():
    # a list has no shape: SoftPlus met that first, the others the column selection
    rows = COLUMN.tolist()
    for call, kind in ((lambda: SoftPlus().inverse_transform(rows), AttributeError),
                       (lambda: Log().transform(rows), TypeError), (lambda: TSMinMaxScaler().fit(rows), AttributeError),
                       (lambda: TargetColumnsSelector().transform(rows), TypeError)):
        with pytest.raises(kind, match=r"not a list: convert it with np\.asarray\(X, dtype=float\)\.$") as refused:
            call()
        assert isinstance(refused.value, WindowInputError)
    np.testing.assert_array_equal(Log().transform(np.asarray(rows, dtype=float)), Log().transform(COLUMN))
    # the inverses that read predictions as they are still take a list of them
    fitted = MeanDivision().fit(COLUMN)
    np.testing.assert_allclose(fitted.inverse_transform(VALUES[:6].tolist()), fitted.inverse_transform(VALUES[:6]))
