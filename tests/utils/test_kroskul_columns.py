import numpy as np
import pandas as pd
import pytest

from divevi_ro_zera.utils.kroskul import DataHelper

FC = "forecasting"
AP = "timeseries_anomaly_prediction"


@pytest.fixture
def helper():
    return DataHelper()


@pytest.fixture
def abc():
    return pd.DataFrame({"a": [1.0, 2.0], "b": [3.0, 4.0], "c": [5.0, 6.0]})


class TestValidateInputParams:
    def test_accepted(self, helper):
        assert helper.validate_input_params(FC, [], None, None, "XL") is None
        assert helper.validate_input_params(AP, None, 3, None, "S") is None

    @pytest.mark.parametrize("args, code, values", [
        (("timeseries_anomaly_detection", [0], [1], None, "S"), "DIVEVIROZERA0068E",
         ("forecasting  or timeseries_anomaly_prediction", "timeseries_anomaly_detection")),
        ((None, [0], [1], None, "S"), "DIVEVIROZERA0068E",
         ("forecasting  or timeseries_anomaly_prediction", "None")),
        ((FC, None, [1], None, "S"), "DIVEVIROZERA0092E", ("target", "target")),
        ((AP, [0], None, None, "S"), "DIVEVIROZERA0092E", ("feature", "feature")),
        ((AP, [0], [1], pd.DataFrame(), "s"), "DIVEVIROZERA0094E", ()),  # size is checked last
        ((FC, [0], [1], None, "s"), "DIVEVIROZERA0103E", ("s", "[S, M, L, XL]")),
        ((FC, [0], [1], None, None), "DIVEVIROZERA0103E", ("None", "[S, M, L, XL]")),
    ])
    def test_refused(self, helper, raises_message, args, code, values):
        with raises_message(code, *values) as info:
            helper.validate_input_params(*args)
        if args[0] is None or args[4] is None:
            assert "None" in str(info.value)


class TestGetColsIdx:
    ENTRIES = ["c", 0, 2.7, "z", 5, -1, None]

    @pytest.mark.parametrize("learning_type, expected", [(FC, [2, 0, 2]), (AP, [0, 2, 2])])
    def test_resolves_names_and_positions_with_warnings(self, helper, abc, message, learning_type, expected):
        warn_msg = []
        cols = list(self.ENTRIES)
        assert helper.get_cols_idx(abc, cols, "feature", learning_type, warn_msg) == expected
        assert warn_msg == [message("DIVEVIROZERA0016W", v) for v in ("z", "5", "-1")]
        assert cols == self.ENTRIES
        assert helper.get_cols_idx(abc, cols, "feature", learning_type) == expected

    def test_entry_kinds(self, helper, abc):
        result = helper.get_cols_idx(abc, [-0.5, True, np.int64(1), [0], "b"], "other", FC)
        assert result == [0, 1, 1] and result[1] is True

    def test_nan_entry_is_the_conversion_error(self, helper, abc):
        with pytest.raises(ValueError):
            helper.get_cols_idx(abc, [float("nan")], "feature", FC)
        with pytest.raises(TypeError):
            helper.get_cols_idx(abc, None, "feature", FC)

    def test_single_position_roles(self, helper, abc, raises_message):
        assert helper.get_cols_idx(abc, ["b", "a"], "timestamp", FC) == 1
        assert helper.get_cols_idx(abc, [2], "label", AP) == 2
        with raises_message("DIVEVIROZERA00104E", "timestamp", ["zz"]):
            helper.get_cols_idx(abc, ["zz"], "timestamp", AP)

    def test_empty_roles(self, helper, abc, raises_message, message):
        warn_msg = []
        with raises_message("DIVEVIROZERA0072E", "target", ["x", "7"]):
            helper.get_cols_idx(abc, ["x", 7], "target", FC, warn_msg)
        assert warn_msg == [message("DIVEVIROZERA0016W", "x"), message("DIVEVIROZERA0016W", "7")]
        with raises_message("DIVEVIROZERA0072E", "feature", ["x"]):
            helper.get_cols_idx(abc, ["x"], "feature", AP)
        assert helper.get_cols_idx(abc, ["x"], "feature", FC) == []
        assert helper.get_cols_idx(abc, [], "target", AP) == []
        assert helper.get_cols_idx(abc, ["c", "a"], "target", FC) == [2, 0]
        assert helper.get_cols_idx(abc, ["c", "a"], "target", AP) == [0, 2]


class TestColumnCount:
    @pytest.mark.parametrize("learning_type, size, targets, features, refused", [
        (FC, "S", 5, 0, None),
        (FC, "S", 6, 6, ("target", "5")),
        (FC, "S", 3, 6, ("target and supporting feature", "5")),
        (FC, "M", 10, 10, None),
        (FC, "XL", 21, 0, ("target", "20")),
        (AP, "L", 0, 100000, None),
        (AP, "L", 0, 100001, ("feature", "100000")),
        (FC, "ROWS", 50, 0, None),  # no limits for an unknown size class
    ])
    def test_limits(self, helper, raises_message, learning_type, size, targets, features, refused):
        args = (learning_type, size, list(range(targets)), list(range(features)))
        if refused is None:
            assert helper.validate_input_data_col_num(*args) is None
        else:
            with raises_message("DIVEVIROZERA0093E", *refused):
                helper.validate_input_data_col_num(*args)

    def test_missing_lists(self, helper):
        assert helper.validate_input_data_col_num(FC, "S", None, list(range(50))) is None
        assert helper.validate_input_data_col_num(AP, "S", list(range(50)), None) is None
        with pytest.raises(TypeError):
            helper.validate_input_data_col_num(FC, "S", [0], None)


def test_time_column_named_twice(helper, raises_message):
    with raises_message("DIVEVIROZERA0074E", "date", "feature"):
        helper.check_time_col_specified_twice(2, "date", [0, 2], "feature")
    assert helper.check_time_col_specified_twice(2, "date", [0, 1], "feature") is None
    with pytest.raises(TypeError):
        helper.check_time_col_specified_twice(2, "date", None, "feature")


def test_check_missing(helper, raises_message):
    df = pd.DataFrame({"x": [1.0, 0.0, 2.0], "y": [1.0, np.nan, 3.0]})
    with raises_message("DIVEVIROZERA0091E", "y"):
        helper.check_missing(df, [0, 1])
    with raises_message("DIVEVIROZERA0091E", "x"):
        helper.check_missing(df, [0, 1], missing_value=0)
    assert helper.check_missing(df, [0, 1], missing_value=float("nan")) is None
    assert helper.check_missing(df, [0]) is None
    with pytest.raises(TypeError):
        helper.check_missing(pd.DataFrame({"s": ["a"]}), [0])
