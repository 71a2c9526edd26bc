import inspect

import numpy as np
import pandas as pd
import pytest

from divevi_ro_zera.utils.kroskul import DataHelper

FC = "forecasting"
AP = "timeseries_anomaly_prediction"


def data(rows=60, start="2021-03-01"):
    times = pd.date_range(start, periods=rows, freq="H")
    return pd.DataFrame({
        "t": times.astype(str),
        "y": np.arange(rows, dtype=float).astype(str),
        "f": np.linspace(0.0, 1.0, rows),
        "g": np.arange(rows, dtype=float),
        "lbl": ["1"] * rows,
    })


def run(df, **kwargs):
    settings = dict(df=df, learning_type=FC, target_columns=["y"], feature_columns=["f"], timestamp_column="t",
                    anomaly_label_column=None, holdout_size=0.2, user_holdout_df=None, tshirt_size="S",
                    warn_msg=[])
    settings.update(kwargs)
    return DataHelper.process_data(**settings)


class TestArgumentTest:
    def test_frame_has_fifteen_methods_with_declared_defaults(self):
        names = [n for n, v in vars(DataHelper).items() if not n.startswith("__")]
        assert names == ["process_data", "validate_input_data_col_num", "parse_time_col", "validate_time_interval",
                         "check_user_holdout_newer", "validate_data_len", "validate_user_holdout_len",
                         "check_user_holdout_metadata", "check_missing", "validate_input_params",
                         "validate_input_data", "get_cols_idx", "check_time_col_specified_twice", "str2float",
                         "process_data_by_time_col"]
        assert isinstance(vars(DataHelper)["process_data"], staticmethod)
        assert all(p.default is inspect.Parameter.empty
                   for p in inspect.signature(DataHelper.process_data).parameters.values())
        assert inspect.signature(DataHelper.check_missing).parameters["missing_value"].default is np.nan
        with pytest.raises(TypeError):
            DataHelper(1)

    class TextList(list):
        pass

    @pytest.mark.parametrize("call, name, expected, got", [
        (lambda h: h.validate_input_params(5, [0], [1], None, "S"), "learning_type", "str", "int"),
        (lambda h: h.validate_data_len(pd.DataFrame(), FC, "S", ()), "warn_msg", "list", "tuple"),
        (lambda h: h.get_cols_idx(pd.DataFrame(), TestArgumentTest.TextList(), "target", FC), "cols", "list",
         "TextList"),
        (lambda h: h.str2float(pd.DataFrame(), [], 1), "col_role", "str", "int"),
        (lambda h: h.check_time_col_specified_twice(0, 0, [1], "target"), "time_col_name", "str", "int"),
        (lambda h: DataHelper.process_data(pd.DataFrame(), FC, [0], [1], 0, None, 0.2, None, "S", ("w",)),
         "warn_msg", "list", "tuple"),
    ])
    def test_refused_before_the_body(self, call, name, expected, got):
        with pytest.raises(TypeError) as info:
            call(DataHelper())
        assert str(info.value) == "Argument '%s' has incorrect type (expected %s, got %s)" % (name, expected, got)

    def test_call_errors_are_the_interpreters(self):
        with pytest.raises(TypeError, match="missing 1 required positional argument: 'col_role'"):
            DataHelper().str2float(pd.DataFrame(), [])
        with pytest.raises(TypeError, match="unexpected keyword argument 'nope'"):
            DataHelper().str2float(pd.DataFrame(), [], "target", nope=1)


class TestDriver:
    def test_forecasting_road(self):
        df = data()
        warn_msg = []
        out, holdout, size, targets, features, time_idx, label = run(df, warn_msg=warn_msg, holdout_size=0.25)
        assert (holdout, size, targets, features, time_idx, label) == (None, 15, [1], [2], 0, None)
        assert df["y"].dtype == float  # converted in the caller's frame
        assert out["t"].tolist() == list(pd.date_range("2021-03-01", periods=60, freq="H"))
        assert len(warn_msg) == 0

    @pytest.mark.parametrize("targets, features, expected_targets, expected_features", [
        ("y", 2, [1], [2]),
        (1, -1, [1], []),
        ([1.0, "y"], ["y", "g"], [1, 1], [1, 3]),
        (["y"], None, [1], []),
    ])
    def test_column_argument_forms(self, targets, features, expected_targets, expected_features):
        result = run(data(), target_columns=targets, feature_columns=features)
        assert result[3:5] == (expected_targets, expected_features)

    def test_list_arguments_are_left_alone(self):
        targets, features = ["y"], ["f", "nope"]
        warn_msg = []
        run(data(), target_columns=targets, feature_columns=features, warn_msg=warn_msg)
        assert targets == ["y"] and features == ["f", "nope"]
        assert len(warn_msg) == 1 and "nope" in warn_msg[0]

    def test_none_targets_are_refused_for_forecasting(self, raises_message):
        with raises_message("DIVEVIROZERA0092E", "target", "target"):
            run(data(), target_columns=None)

    @pytest.mark.parametrize("time_column", [None, -1])
    def test_without_time_column(self, time_column):
        df = data()
        out, _, size, _, _, time_idx, _ = run(df, timestamp_column=time_column)
        assert time_idx == -1 and size == 12 and out is df and out["t"].dtype == object

    def test_time_column_named_twice(self, raises_message):
        with raises_message("DIVEVIROZERA0074E", "t", "feature"):
            run(data(), feature_columns=["f", 0])

    def test_integer_column_names_fail_the_time_name_test(self):
        df = data()
        df.columns = range(5)
        with pytest.raises(TypeError, match="time_col_name"):
            run(df, target_columns=[1], feature_columns=[2], timestamp_column=0)

    def test_anomaly_prediction_road(self, raises_message):
        df = data(60)
        out, _, size, targets, features, time_idx, label = run(
            df, learning_type=AP, target_columns=-1, feature_columns=["g", "f", "y"],
            anomaly_label_column=-1.0 + 5, tshirt_size="L")
        assert (size, targets, features, time_idx, label) == (12, [], [1, 2, 3], 0, 4)
        assert df["lbl"].dtype == float and df["y"].dtype == float
        df = data(60)
        df.loc[3, "y"] = ""
        with raises_message("DIVEVIROZERA0091E", "y"):
            run(df, learning_type=AP, target_columns=["y"], feature_columns=["f"])

    def test_label_minus_one_is_a_column_entry_for_anomaly_prediction(self, raises_message):
        with raises_message("DIVEVIROZERA00104E", "label", ["-1"]):
            run(data(), learning_type=AP, feature_columns=["f"], anomaly_label_column=-1)

    def test_label_argument_under_forecasting_is_returned_unchanged_and_converted(self, raises_message):
        for label in ("lbl", 4, 4.0):
            df = data()
            assert run(df, anomaly_label_column=label)[6] == label
            assert df["lbl"].dtype == float
        with raises_message("DIVEVIROZERA00104E", "label", ["nope"]):
            run(data(), anomaly_label_column="nope")

    def test_anomaly_prediction_refuses_a_user_holdout(self, raises_message):
        with raises_message("DIVEVIROZERA0094E"):
            run(data(), learning_type=AP, user_holdout_df=data(10))

    def test_user_holdout_is_cut_and_joined(self, message):
        train, holdout = data(600), data(400, start="2021-03-26")
        warn_msg = []
        out, cut, size, *_ = run(train, user_holdout_df=holdout, tshirt_size="L", warn_msg=warn_msg)
        assert size == 333 and len(cut) == 333 and len(out) == 933
        assert holdout["y"].dtype == object  # the holdout's columns are not converted
        assert warn_msg == [message("DIVEVIROZERA0006W", "one third")]

    def test_warnings_arrive_in_step_order_and_stay_on_failure(self, message, raises_message):
        df = data(30)
        df = df.drop(index=[5, 6, 7, 8]).reset_index(drop=True)  # one long gap
        warn_msg = []
        with raises_message("DIVEVIROZERA0096E", "30"):
            run(df, learning_type=AP, feature_columns=["f", "zz"], target_columns=["y"], holdout_size=10,
                warn_msg=warn_msg)
        assert warn_msg == [message("DIVEVIROZERA0012W", 10, 8, 8), message("DIVEVIROZERA0016W", "zz"),
                            message("DIVEVIROZERA0004W", " in the input data")]
        assert df["y"].dtype == float

    def test_two_rows_report_too_few_rows(self, raises_message):
        # Two rows give one interval: no spread to measure, so the length check speaks.
        with raises_message("DIVEVIROZERA0084E", "8"):
            run(data(2), user_holdout_df=data(1, start="2021-03-02"))
        with raises_message("DIVEVIROZERA0096E", "30"):
            run(data(2), learning_type=AP, holdout_size=10)
