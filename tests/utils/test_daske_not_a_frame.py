"""The holdout split given its data set as something other than a data frame (an array, a single
series flat, a list) says what it takes, what it was given and the one line that converts it, as
a ``TypeError``; the line it names gives the split of the frame."""
import numpy as np
import pandas as pd
import pytest

from divevi_ro_zera.utils.daske import make_holdout_split

TABLE = np.random.default_rng(3).normal(size=(100, 2))
SPLITS = {
    "forecasting": dict(target_columns=[0], learning_type="forecasting", test_size=10),
    "anomaly prediction": dict(feature_columns=[0], learning_type="timeseries_anomaly_prediction"),
}
GIVEN = [
    ("table", TABLE, "an array of shape (100, 2)", "pd.DataFrame(dataset)"),
    ("one-dimensional array", TABLE[:, 0], "a one-dimensional array of shape (100,)", "pd.DataFrame(dataset)"),
    ("pandas Series", pd.Series(TABLE[:, 0]), "a pandas Series of 100 values", "dataset.to_frame()"),
    ("list of rows", TABLE.tolist(), "a list", "pd.DataFrame(dataset)"),
]


def same(got, expected):
    assert len(got) == len(expected)
    for a, b in zip(got, expected):
        np.testing.assert_array_equal(a, b)


@pytest.mark.parametrize("kind, dataset, given, line", GIVEN, ids=[row[0] for row in GIVEN])
@pytest.mark.parametrize("split", SPLITS)
def test_a_data_set_that_is_no_frame_is_refused_with_the_line_that_converts_it(split, kind, dataset, given, line):
    with pytest.raises(TypeError) as refused:
        make_holdout_split(dataset, **SPLITS[split])
    assert str(refused.value) == ("make_holdout_split takes dataset as a pandas DataFrame (one row per time step, "
                                  f"one column per series), not {given}: pass {line}.")
    # the line it names gives the split of the frame
    converted = eval(line, {"pd": pd, "dataset": dataset})
    columns = TABLE[:, :1] if np.ndim(dataset) == 1 else TABLE
    same(make_holdout_split(converted, **SPLITS[split]), make_holdout_split(pd.DataFrame(columns), **SPLITS[split]))


def test_a_holdout_set_that_is_no_frame_is_named_too():
    with pytest.raises(TypeError, match=r"takes test_dataset as a pandas DataFrame .*, not an array of shape "
                                        r"\(10, 2\): pass pd\.DataFrame\(test_dataset\)\.$"):
        make_holdout_split(pd.DataFrame(TABLE), target_columns=[0], test_dataset=TABLE[:10])
    result = make_holdout_split(pd.DataFrame(TABLE), target_columns=[0], test_dataset=pd.DataFrame(TABLE[:10]))
    assert result[3].shape == (10, 1)  # the holdout targets are the rows given


def test_the_messages_of_the_split_itself_are_kept():
    # no data, a holdout set for anomaly prediction and an unknown learning type answer as before
    with pytest.raises(Exception, match="^No data was given.$"):
        make_holdout_split(None, target_columns=[0])
    with pytest.raises(Exception, match="separate holdout data set can't be given for anomaly prediction"):
        make_holdout_split(pd.DataFrame(TABLE), feature_columns=[0], learning_type="timeseries_anomaly_prediction",
                           test_dataset=TABLE[:10])
    assert make_holdout_split(TABLE, target_columns=[0], learning_type="Forecasting") is None
