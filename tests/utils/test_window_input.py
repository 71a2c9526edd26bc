"""Window transformers given what they cannot read say what they take and how to pass it,
and still read every form they read before."""
import numpy as np
import pandas as pd
import pytest

from divevi_ro_zera.deps.drelm.preprocessing.drazou import Flatten, SummaryStatistics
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


@pytest.mark.parametrize("name, X", [
    ("WindowTransformerMTS", FRAME), ("StandardRowMeanCenter", TABLE.tolist()), ("Flatten", FRAME),
    ("SummaryStatistics", FRAME),
])
def test_forms_read_before_are_read_alike(name, X):
    got, want = fit_transform(MAKERS[name](), X), fit_transform(MAKERS[name](), TABLE)
    for g, w in zip(got, want):
        np.testing.assert_array_equal(np.asarray(g), np.asarray(w))
