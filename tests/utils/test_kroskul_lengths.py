from fractions import Fraction

import numpy as np
import pandas as pd
import pytest

from divevi_ro_zera.utils.kroskul import DataHelper

FC = "forecasting"
AP = "timeseries_anomaly_prediction"
THIRD = Fraction(1, 3)


def frame(rows, columns=("a", "b", "c")):
    return pd.DataFrame(np.arange(rows * len(columns), dtype=float).reshape(rows, len(columns)),
                        columns=list(columns))


@pytest.fixture
def helper():
    return DataHelper()


@pytest.mark.parametrize("learning_type, rows, size, expected", [
    (FC, 100, 33, 33),
    (FC, 100, 20.0, 20),
    (FC, 100, 0.25, 25),
    (FC, 100, 1.0, 1),
    (FC, 100, np.float64(0.3), 30),
    (FC, 300, 100, 100),
    (FC, 1000, 333, 333),
    (AP, 100, 0.2, 20),
    (AP, 100, 33, 33),
    (AP, 100, 10, 10),
    ("timeseries_anomaly_detection", 100, 0.25, 25),
    (None, 100, 7.9, 7),
])
def test_holdout_size_settled_without_warning(helper, learning_type, rows, size, expected):
    warn_msg = []
    result = helper.validate_input_data(frame(rows), learning_type, size, warn_msg)
    assert result == expected and type(result) is int
    assert warn_msg == []


@pytest.mark.parametrize("learning_type, rows, size, code, values", [
    (FC, 100, 34, "DIVEVIROZERA0101E", (34, 33, THIRD)),
    (FC, 2, 0.2, "DIVEVIROZERA0101E", (0.2, 0, THIRD)),
    (FC, 100, 0.4, "DIVEVIROZERA0102E", (0.4, THIRD)),
    (FC, 100, 0, "DIVEVIROZERA0095E", (0,)),
    (FC, 100, -3, "DIVEVIROZERA0095E", (-3,)),
    (AP, 100, -0.5, "DIVEVIROZERA0095E", (-0.5,)),
    (AP, 50, 0.1, "DIVEVIROZERA0098E", (0.1, 0.2)),
    # no rows: no share gives a holdout, and there is no smallest share to name
    (AP, 0, 0.2, "DIVEVIROZERA0096E", ("30",)),
    (AP, 100, 5, "DIVEVIROZERA0097E", (5, 10)),
    # A holdout of one row is a row count below the minimum too.
    (AP, 100, 1, "DIVEVIROZERA0097E", (1, 10)),
    (AP, 100, 1.0, "DIVEVIROZERA0097E", (1.0, 10)),
])
def test_holdout_size_refused(helper, raises_message, learning_type, rows, size, code, values):
    warn_msg = []
    with raises_message(code, *values):
        helper.validate_input_data(frame(rows), learning_type, size, warn_msg)
    assert warn_msg == []


@pytest.mark.parametrize("rows, size, expected, code, values", [
    (100, 0.5, 33, "DIVEVIROZERA0013W", (0.5, 0.33, 0.33)),
    (3000, 800, 500, "DIVEVIROZERA0012W", (800, 500, 500)),
    (3000, 0.2, 500, "DIVEVIROZERA0013W", (0.2, 0.167, 0.167)),
    (90, 31, 30, "DIVEVIROZERA0012W", (31, 30, 30)),
])
def test_anomaly_holdout_shrunk_with_one_warning(helper, message, rows, size, expected, code, values):
    warn_msg = ["earlier"]
    assert helper.validate_input_data(frame(rows), AP, size, warn_msg) == expected
    assert warn_msg == ["earlier", message(code, *values)]


def test_user_holdout_frame_sets_the_size(helper, raises_message):
    train = frame(60)
    for requested in (0.2, 0, -5, None):
        assert helper.validate_input_data(train, FC, requested, [], frame(40)) == 40
    with raises_message("DIVEVIROZERA0070E", 0, 60):
        helper.validate_input_data(train, FC, 0.2, [], frame(0))
    with raises_message("DIVEVIROZERA0081E", 2, 3):
        helper.validate_input_data(train, FC, 0.2, [], frame(0, ("a", "b")))
    with raises_message("DIVEVIROZERA0069E"):
        helper.validate_input_data(None, FC, 0.2, [], frame(40))


def test_holdout_metadata(helper, raises_message):
    with raises_message("DIVEVIROZERA0081E", 2, 3):
        helper.check_user_holdout_metadata(frame(5), frame(5, ("a", "b")))
    with raises_message("DIVEVIROZERA0082E", ["b", "a"], ["a", "b"]):
        helper.check_user_holdout_metadata(frame(5, ("a", "b")), frame(5, ("b", "a")))
    other_types = pd.DataFrame({"a": ["x"], "b": [1], "c": [True]})
    assert helper.check_user_holdout_metadata(frame(5), other_types) is None


@pytest.mark.parametrize("learning_type, rows, code, value", [
    (FC, 7, "DIVEVIROZERA0084E", "8"),
    (AP, 29, "DIVEVIROZERA0096E", "30"),
])
def test_data_too_short(helper, raises_message, learning_type, rows, code, value):
    warn_msg = []
    with raises_message(code, value):
        helper.validate_data_len(frame(rows), learning_type, "S", warn_msg)
    assert warn_msg == []


@pytest.mark.parametrize("learning_type, rows, warned", [
    (FC, 8, True), (FC, 36, True), (FC, 37, False), (AP, 30, False),
    ("timeseries_anomaly_detection", 3, False),
])
def test_short_forecasting_data_warning(helper, message, learning_type, rows, warned):
    warn_msg = []
    df = frame(rows)
    assert helper.validate_data_len(df, learning_type, "S", warn_msg) is df
    assert warn_msg == ([message("DIVEVIROZERA0007W")] if warned else [])


def test_long_data_keeps_its_last_rows(helper, message):
    df = frame(25000)
    warn_msg = []
    kept = helper.validate_data_len(df, FC, "S", warn_msg)
    pd.testing.assert_frame_equal(kept, df.tail(20000))
    assert warn_msg == [message("DIVEVIROZERA0005W", "20000")]
    assert len(df) == 25000
    for size in ("M", None):
        warn_msg = []
        assert helper.validate_data_len(df, FC, size, warn_msg) is df and warn_msg == []
    with pytest.raises(KeyError):
        helper.validate_data_len(df, FC, "ROW", [])


def test_warning_without_a_list_is_the_missing_append(helper):
    with pytest.raises(AttributeError):
        helper.validate_data_len(frame(10), FC, "S", None)
