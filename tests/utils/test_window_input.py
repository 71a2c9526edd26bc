"""Window transformers given what they cannot read say what they take and how to pass it,
and still read every form they read before."""
import numpy as np
import pandas as pd
import pytest

from divevi_ro_zera.deps.drelm.preprocessing.drazou import Flatten, RandomTimeSeriesFeatures, SummaryStatistics
from divevi_ro_zera.sklearn.kodrel import (StandardRowMeanCenter, StandardRowMeanCenterMTS,
                                          WindowStandardRowMeanCenterMTS, WindowTransformerMTS)
from divevi_ro_zera.sklearn.snekrem import SmallDataWindowExogenousTransformer
from divevi_ro_zera.utils._window_input import WindowInputError

TABLE = np.arange(40.0).reshape(20, 2) ** 1.5
FRAME = pd.DataFrame(TABLE, columns=["a", "b"])
TEXT = np.array([["1", "2"]] * 20)

MAKERS = {
    "WindowTransformerMTS": lambda: WindowTransformerMTS(lookback_window=3),
    "StandardRowMeanCenter": StandardRowMeanCenter,
    "StandardRowMeanCenterMTS": lambda: StandardRowMeanCenterMTS(lookback_window=2),
    "WindowStandardRowMeanCenterMTS": lambda: WindowStandardRowMeanCenterMTS(lookback_window=3),
    "SmallDataWindowExogenousTransformer": lambda: SmallDataWindowExogenousTransformer(3, lookahead_columns=[1]),
    "Flatten": lambda: Flatten(feature_columns=[0, 1], target_columns=[1], lookback_win=3, pred_win=1),
    "SummaryStatistics": lambda: SummaryStatistics(feature_columns=[0, 1], target_columns=[1], lookback_win=3),
}


def fit_transform(model, X):
    return model.fit_transform(X) if hasattr(model, "fit_transform") else model.fit(X).transform(X)


@pytest.mark.parametrize("name, X, given, fix", [
    ("WindowTransformerMTS", TABLE.tolist(), "not a list", "convert it with np.asarray(X, dtype=float)."),
    ("WindowTransformerMTS", TABLE[:, 0], "not a one-dimensional array of shape (20,)",
     "reshape one series with X.reshape(-1, 1)."),
    ("WindowTransformerMTS", TEXT, "not an array of <U1 values", "convert its columns to numbers first."),
    ("StandardRowMeanCenter", FRAME, "not a pandas DataFrame", "pass frame.to_numpy(dtype=float)."),
    ("StandardRowMeanCenter", TABLE[:, 0], "not a one-dimensional array", "X.reshape(-1, 1)."),
    ("StandardRowMeanCenterMTS", TABLE.tolist(), "not a list", "np.asarray(X, dtype=float)."),
    ("StandardRowMeanCenterMTS", FRAME, "not a pandas DataFrame", "frame.to_numpy(dtype=float)."),
    ("WindowStandardRowMeanCenterMTS", TABLE.tolist(), "not a list", "np.asarray(X, dtype=float)."),
    ("WindowStandardRowMeanCenterMTS", FRAME, "not a pandas DataFrame", "frame.to_numpy(dtype=float)."),
    ("WindowStandardRowMeanCenterMTS", TABLE[:, 0], "not a one-dimensional array", "X.reshape(-1, 1)."),
    ("SmallDataWindowExogenousTransformer", FRAME, "not a pandas DataFrame", "frame.to_numpy(dtype=float)."),
    ("SmallDataWindowExogenousTransformer", TABLE.tolist(), "not a list", "np.asarray(X, dtype=float)."),
    ("Flatten", TABLE.tolist(), "not a list", "np.asarray(X, dtype=float)."),
    ("Flatten", TABLE[:, 0], "not a one-dimensional array", "X.reshape(-1, 1)."),
    ("SummaryStatistics", [[1.0, 2.0], [3.0]], "not a list", "np.asarray(X, dtype=float)."),
])
def test_unreadable_inputs_are_refused_with_what_to_pass(name, X, given, fix):
    with pytest.raises(WindowInputError) as info:
        fit_transform(MAKERS[name](), X)
    text = str(info.value)
    assert text.startswith(name + " takes a two-dimensional numeric numpy array (one row per time step, one "
                                  "column per series)")
    assert given in text and text.endswith(fix), text
    # callers that caught what the array code raised on such inputs still catch it
    assert isinstance(info.value, ValueError) and isinstance(info.value, (TypeError, IndexError))


@pytest.mark.parametrize("make", [
    lambda: Flatten(feature_columns=[0, 1], target_columns=[1], lookback_win=3, pred_win=1),
    lambda: SummaryStatistics(feature_columns=[0, 1], target_columns=[1], lookback_win=3),
    lambda: RandomTimeSeriesFeatures(feature_columns=[0, 1], target_columns=[1], lookback_win=3, random_state=0),
], ids=["Flatten", "SummaryStatistics", "RandomTimeSeriesFeatures"])
@pytest.mark.parametrize("X, given", [(TABLE.tolist(), "not a list: "), (TABLE[:, 0].tolist(), "not a list of 20 "),
                                      (TABLE[:, 0], "not a one-dimensional array")], ids=["rows", "values", "flat"])
def test_a_fitted_window_transformer_refuses_what_its_fit_refuses(make, X, given):
    fitted = make().fit(TABLE)
    for call in (lambda: fitted.transform(X), lambda: make().fit(X)):
        with pytest.raises(WindowInputError, match=f"^{type(fitted).__name__} takes a two-dimensional") as info:
            call()
        assert given in str(info.value)
        # a list has no shape: the error is also what reading it raised
        assert isinstance(info.value, AttributeError) == isinstance(X, list)


@pytest.mark.parametrize("name, X", [
    ("WindowTransformerMTS", FRAME), ("StandardRowMeanCenter", TABLE.tolist()), ("Flatten", FRAME),
    ("SummaryStatistics", FRAME),
])
def test_forms_read_before_are_read_alike(name, X):
    got, want = fit_transform(MAKERS[name](), X), fit_transform(MAKERS[name](), TABLE)
    for g, w in zip(got, want):
        np.testing.assert_array_equal(np.asarray(g), np.asarray(w))


# --- data frames with columns that are not numbers ------------------------------------------------

ROWS = 20
WHEN = pd.date_range("2024-01-01", periods=ROWS, freq="h")


def frame_with(column):
    """FRAME with column "b" replaced."""
    return FRAME.assign(b=column)


FRAME_READERS = ["WindowTransformerMTS", "Flatten", "SummaryStatistics"]


@pytest.mark.parametrize("name", FRAME_READERS)
@pytest.mark.parametrize("column, holds", [
    (WHEN, "holds date-times (datetime64[ns])"),
    (WHEN.tz_localize("UTC"), "holds date-times (datetime64[ns, UTC])"),
    (WHEN - WHEN[0], "holds time spans (timedelta64[ns])"),
    (["x%d" % i for i in range(ROWS)], "holds text ('x0' at row 0; dtype object)"),
    (pd.Series([1.0] * 5 + ["n/a"] + [1.0] * 14, dtype=object), "holds text ('n/a' at row 5; dtype object)"),
    (pd.Series([pd.Timestamp("2024-01-01")] * ROWS, dtype=object),
     "holds Timestamp values (Timestamp('2024-01-01 00:00:00') at row 0; dtype object)"),
    (pd.Categorical(["lo", "hi"] * (ROWS // 2)), "holds text ('lo' at row 0; dtype category)"),
])
def test_a_frame_column_that_is_not_numbers_is_named(name, column, holds):
    with pytest.raises(WindowInputError) as info:
        fit_transform(MAKERS[name](), frame_with(column))
    assert str(info.value) == (
        f"{name} takes a two-dimensional numeric numpy array (one row per time step, one column per series) or a "
        f"data frame of numeric columns, but column 'b' (position 1) {holds}: drop it or convert it to numbers first.")
    # callers that caught numpy's conversion error (a ValueError or a TypeError) still catch it
    assert isinstance(info.value, ValueError) and isinstance(info.value, TypeError)


@pytest.mark.parametrize("name", FRAME_READERS)
@pytest.mark.parametrize("column", [
    pd.Series(list(TABLE[:, 1]), dtype=object),           # numbers held as objects: read, as lists of numbers are
    pd.Series([str(v) for v in TABLE[:, 1]], dtype=object),  # text of numbers: numpy reads it, as before
    pd.Categorical(TABLE[:, 1]),                          # categories that are numbers
    pd.array(TABLE[:, 1], dtype="Float64"),               # a nullable float column without gaps
    TABLE[:, 1].astype(np.float32).astype(np.float64),
], ids=["object numbers", "numeric text", "numeric categories", "nullable floats", "floats"])
def test_frame_columns_that_read_as_numbers_give_the_windows_of_the_numbers(name, column):
    got, want = fit_transform(MAKERS[name](), frame_with(column)), fit_transform(MAKERS[name](), TABLE)
    for g, w in zip(got, want):
        np.testing.assert_allclose(np.asarray(g, dtype=float), np.asarray(w, dtype=float), rtol=1e-6)


def _outcome(call):
    try:
        return [np.asarray(part, dtype=float) for part in call()]
    except Exception as error:  # noqa: BLE001 - the same refusal is the same outcome
        return type(error), str(error)


@pytest.mark.parametrize("name", FRAME_READERS)
@pytest.mark.parametrize("dtype", ["Int64", "UInt16", "Float32", "boolean"])
def test_a_column_of_pandas_nullable_dtypes_reads_as_the_floats_it_equals(name, dtype):
    # <NA> is read as NaN: the reader does what it does with the float frame, windows or its refusal of NaN
    values = (TABLE[:, 1] > 20) if dtype == "boolean" else np.round(TABLE[:, 1])
    column = pd.array(values, dtype=dtype)
    column[3] = pd.NA
    floats = values.astype(float)
    floats[3] = np.nan
    got = _outcome(lambda: fit_transform(MAKERS[name](), frame_with(column)))
    want = _outcome(lambda: fit_transform(MAKERS[name](), frame_with(floats)))
    if isinstance(want, tuple):
        assert got == want
    else:
        for g, w in zip(got, want):
            np.testing.assert_array_equal(g, w)


def test_a_column_the_windows_do_not_read_may_hold_anything():
    frame = FRAME.assign(when=WHEN, label=["x"] * ROWS)
    for name in ("Flatten", "SummaryStatistics"):  # they read their feature and target columns only
        got, want = fit_transform(MAKERS[name](), frame), fit_transform(MAKERS[name](), TABLE)
        for g, w in zip(got, want):
            np.testing.assert_array_equal(np.asarray(g, dtype=float), np.asarray(w, dtype=float))
    with pytest.raises(WindowInputError, match="column 'when' \\(position 2\\) holds date-times"):
        fit_transform(MAKERS["WindowTransformerMTS"](), frame)  # it reads every column
