import datetime
import logging

import numpy as np
import pandas as pd
import pytest

from divevi_ro_zera.utils import liprae
from divevi_ro_zera.utils.liprae import DataProcessor


def dataset(rows, start="2020-01-01", zone=None, label=True):
    rng = np.random.default_rng(rows)
    frame = pd.DataFrame({
        "t": pd.date_range(start, periods=rows, freq="H", tz=zone),
        "a": rng.normal(size=rows),
        "b": rng.normal(size=rows),
        "c": rng.normal(size=rows),
    })
    if label:
        frame["lbl"] = rng.integers(0, 2, size=rows).astype(float)
    return frame


def test_constructor_defaults():
    first, second = DataProcessor(), DataProcessor()
    assert first.target_columns == [] and first.feature_columns == []
    assert first.target_columns is not second.target_columns
    assert first.target_columns is not first.feature_columns
    assert first.learning_type == "timeseries_anomaly_prediction"
    assert (first.random_state, first.return_timestamp_column, first.holdout_param) == (20, False, 0.2)
    assert (first.sep, first.engine, first.skiprows, first.tshirt_size) == ("[,|\t]", "python", 0, "L")
    for name in ("x", "y", "x_train", "y_train", "x_test", "y_test", "x_evaluation", "y_evaluation",
                 "train_size", "test_size", "evaluation_size", "original_time_values_on_holdout",
                 "actual_used_feature_names", "lookback_window", "timestamp_column", "anomaly_label_column"):
        assert getattr(first, name) is None, name
    assert first.get_x_y_train() == (None, None) and first.get_x_y_all() == (None, None)


class TestGetXY:
    def validated(self, return_time):
        processor = DataProcessor(return_timestamp_column=return_time)
        processor.target_columns, processor.feature_columns = [2, 1], [1, 3]
        processor.timestamp_column, processor.anomaly_label_column = 0, 4
        return processor

    def test_with_time_column(self):
        frame = pd.DataFrame(np.arange(15.0).reshape(3, 5), columns=list("tpqrs"))
        processor = self.validated(True)
        x, y = processor.get_X_Y(frame)
        assert x.columns.tolist() == ["t", "q", "p", "r"] and y.columns.tolist() == ["t", "s"]
        assert processor.actual_used_feature_names == ["t", "q", "p", "r"]
        assert (processor.timestamp_column, processor.target_columns, processor.feature_columns,
                processor.anomaly_label_column) == (0, [1, 2], [2, 3], 1)
        assert processor.orig_target_columns_idx == [2, 1] and processor.orig_data_columns_idx == [2, 1, 3]
        assert (processor.orig_timestamp_column_idx, processor.orig_anomaly_label_column_idx) == (0, 4)

    def test_without_time_column(self):
        frame = pd.DataFrame(np.arange(15.0).reshape(3, 5), columns=list("tpqrs"))
        processor = self.validated(False)
        x, y = processor.get_X_Y(frame)
        assert x.columns.tolist() == ["q", "p", "r"] and y.columns.tolist() == ["s"]
        assert (processor.timestamp_column, processor.target_columns, processor.feature_columns,
                processor.anomaly_label_column) == (-1, [0, 1], [1, 2], 0)

    def test_no_label_gives_a_nan_column(self):
        frame = pd.DataFrame(np.arange(15.0).reshape(3, 5), index=[7, 8, 9])
        processor = DataProcessor(return_timestamp_column=True)
        processor.target_columns, processor.feature_columns, processor.timestamp_column = [], [1, 2], -1
        x, y = processor.get_X_Y(frame)
        assert x.index.tolist() == [7, 8, 9] and x.columns.tolist() == [1, 2]
        assert y.index.tolist() == [0, 1, 2] and y.columns.tolist() == [0] and y[0].isna().all()
        assert processor.timestamp_column == -1 and processor.anomaly_label_column is None


class TestReformatDate:
    def test_against_datetime_timestamps(self):
        rng = np.random.default_rng(7)
        nanoseconds = rng.integers(-2 * 10**18, 4 * 10**18, size=500)
        for zone in ("UTC", "Asia/Kolkata"):
            stamps = pd.to_datetime(nanoseconds, utc=True).tz_convert(zone)
            frame = pd.DataFrame({"v": np.arange(500.0), "t": stamps})
            expected = [value.to_pydatetime(warn=False).timestamp() for value in stamps]
            assert DataProcessor._reformat_date(frame, 1) is frame
            assert frame["t"].tolist() == expected

    def test_naive_values_are_read_as_utc(self):
        frame = pd.DataFrame({"t": [pd.Timestamp("1970-01-02"), pd.NaT]})
        DataProcessor._reformat_date(frame, 0)
        assert frame["t"].iloc[0] == 86400.0 and np.isnan(frame["t"].iloc[1])
        aware = pd.DataFrame({"t": [pd.Timestamp("1970-01-02", tz="UTC")]})
        assert DataProcessor._reformat_date(aware, 0)["t"].iloc[0] == 86400.0

    def test_other_input_is_left_alone(self):
        numbers = pd.DataFrame({"t": [1.5, 2.5]})
        array = np.array([[1.0]])
        assert DataProcessor._reformat_date(numbers, 0)["t"].tolist() == [1.5, 2.5]
        assert DataProcessor._reformat_date(array, 0) is array


class TestHoldoutTimeValues:
    @pytest.mark.parametrize("rows, holdout, evaluation, first, last", [
        (1000, 200, 0, 800, 999),
        (1100, 220, 100, 780, 999),
        (1100, 300, None, 800, 1099),
        (1000, 0.25, 0, 750, 999),
        (1001, 200, 0.1, 700, 899),  # an evaluation share is rounded up to whole rows
    ])
    def test_positions(self, rows, holdout, evaluation, first, last):
        processor = DataProcessor(holdout_param=holdout, evaluation_param=evaluation)
        processor.timestamp_column = 1
        frame = pd.DataFrame({"v": np.zeros(rows), "t": np.arange(rows)}, index=np.arange(rows) + 5)
        values = processor._get_original_time_values_on_holdout(frame)
        assert values.tolist() == list(range(first, last + 1))
        assert values.index.tolist() == list(range(first + 5, last + 6))

    @pytest.mark.parametrize("time_column, holdout", [(-1, 200), (None, 200), (1, 0)])
    def test_none(self, time_column, holdout):
        processor = DataProcessor(holdout_param=holdout)
        processor.timestamp_column = time_column
        assert processor._get_original_time_values_on_holdout(pd.DataFrame({"t": range(10)})) is None


class TestPrepData:
    def test_evaluation_test_and_train_in_time_order(self):
        frame = dataset(1100)
        processor = DataProcessor(holdout_param=0.2, evaluation_param=100, feature_columns=["a", "b", "c"],
                                  timestamp_column="t", anomaly_label_column="lbl", return_timestamp_column=True)
        validated = processor.prep_data(frame, warn_msg=[])
        assert (processor.train_size, processor.test_size, processor.evaluation_size) == (780, 220, 100)
        seconds = (pd.date_range("2020-01-01", periods=1100, freq="H").view(np.int64) // 10**9).astype(float)
        parts = [processor.get_x_y_train(), processor.get_x_y_test(), processor.get_x_y_evaluation()]
        np.testing.assert_array_equal(np.concatenate([p[0][:, 0] for p in parts]), seconds)
        np.testing.assert_array_equal(np.concatenate([p[1][:, 0] for p in parts]), seconds)
        np.testing.assert_array_equal(processor.x[:, 1:], frame[["a", "b", "c"]].to_numpy())
        np.testing.assert_array_equal(processor.y[:, 1], frame["lbl"].to_numpy())
        assert processor.x_test.shape == (220, 4) and processor.y_evaluation.shape == (100, 2)
        assert processor.original_time_values_on_holdout.index.tolist() == list(range(780, 1000))
        assert len(validated) == 1100

    def test_count_holdout_without_evaluation(self):
        processor = DataProcessor(holdout_param=300, evaluation_param=0, feature_columns=[1, 2])
        processor.prep_data(dataset(1100, label=False))
        x_test, y_test = processor.get_x_y_test()
        np.testing.assert_array_equal(x_test, dataset(1100)[["a", "b"]].to_numpy()[800:])
        assert processor.get_x_y_evaluation() == (None, None) and processor.evaluation_size == 0
        assert y_test.shape == (300, 1) and np.isnan(y_test).all()
        train_part = processor.get_x_y_train_hold_data()
        assert [len(part) for part in train_part] == [640, 160, 640, 160]
        assert processor.train_size == 800

    def test_numeric_time_column_passes_through(self):
        frame = dataset(100, label=False)
        frame["t"] = np.arange(100) * 60.0 + 7
        processor = DataProcessor(holdout_param=20, feature_columns=["a"], timestamp_column=0,
                                  return_timestamp_column=True)
        processor.prep_data(frame)
        np.testing.assert_array_equal(processor.x_train[:, 0], np.arange(80) * 60.0 + 7)

    def test_text_times_do_not_depend_on_the_machine_zone(self):
        import os
        import time
        results = []
        original = os.environ.get("TZ")
        try:
            for zone in ("UTC", "America/New_York"):
                os.environ["TZ"] = zone
                time.tzset()
                frame = dataset(60, label=False)
                frame["t"] = frame["t"].astype(str)
                processor = DataProcessor(holdout_param=12, feature_columns=["a"], timestamp_column="t",
                                          return_timestamp_column=True)
                processor.prep_data(frame)
                results.append(processor.x[:, 0])
        finally:
            if original is None:
                os.environ.pop("TZ", None)
            else:
                os.environ["TZ"] = original
            time.tzset()
        np.testing.assert_array_equal(results[0], results[1])
        assert results[0][0] == datetime.datetime(2020, 1, 1, tzinfo=datetime.timezone.utc).timestamp()

    def test_forecasting_user_holdout(self):
        train, holdout = dataset(600), dataset(400, start="2020-01-26")
        processor = DataProcessor(holdout_param=0.2, target_columns=["a"], feature_columns=["b"],
                                  timestamp_column="t", holdout_df=holdout, learning_type="forecasting")
        warn_msg = []
        processor.prep_data(train, warn_msg)
        assert (processor.train_size, processor.test_size, processor.holdout_param) == (600, 333, 333)
        np.testing.assert_array_equal(processor.x_test[:, 0], holdout["a"].to_numpy()[:333])
        assert len(warn_msg) == 1 and "one third" in warn_msg[0]

    def test_warnings_without_a_list(self):
        # A holdout share above the allowed one draws a warning; without a list it is not recorded.
        processor = DataProcessor(holdout_param=0.5, feature_columns=["a"], timestamp_column="t")
        processor.prep_data(dataset(100))
        assert processor.test_size == 33

    def test_validation_errors_pass_through(self, raises_message):
        processor = DataProcessor(feature_columns=["a"], holdout_df=dataset(40))
        with raises_message("DIVEVIROZERA0094E"):
            processor.prep_data(dataset(100))
        assert processor.origin_feature_columns == ["a"] and processor.feature_columns == ["a"]
        with pytest.raises(TypeError, match="warn_msg"):
            processor.prep_data(dataset(100), warn_msg=("x",))

    def test_verbose_split_logs_six_lines_per_split(self, monkeypatch, caplog):
        processor = DataProcessor(holdout_param=200, evaluation_param=100, feature_columns=["a", "b", "c"])
        processor.prep_data(dataset(1100))
        with caplog.at_level(logging.DEBUG, logger="quenlo-ts-libs"):
            processor.split_test_train(pd.DataFrame(np.zeros((1000, 3))), pd.DataFrame(np.zeros((1000, 1))), 0.2)
        assert caplog.records == []
        monkeypatch.setattr(liprae, "VERBOSE", True)
        with caplog.at_level(logging.DEBUG, logger="quenlo-ts-libs"):
            processor.split_test_train(pd.DataFrame(np.zeros((1000, 3))), pd.DataFrame(np.zeros((1000, 1))), 0.2)
        frame_type = str(pd.DataFrame)
        assert [r.getMessage() for r in caplog.records] == [
            "*" * 20 + " SPLITTED X/y_train X/y_test: " + "*" * 20,
            "== Type of input x/y: " + frame_type + frame_type,
            "== input x/y.shape: (1000, 3)(1000, 1) test_size: 0.2",
            "== test_size: 0.2",
            "== shape of 4 dataframes X/y_train/test after splitting: (800, 3)(800, 1)(200, 3)(200, 1)",
            "*" * 70,
        ]
        assert all(r.name == "quenlo-ts-libs" and r.levelname == "INFO" for r in caplog.records)
        caplog.clear()
        with caplog.at_level(logging.DEBUG, logger="quenlo-ts-libs"):
            processor.prep_data(dataset(1100))
        assert len(caplog.records) == 12


class TestSplit:
    @pytest.mark.parametrize("size, train_rows", [(0.2, 8), (0.25, 7), (3, 7), (9, 1)])
    def test_last_rows_form_the_test_part(self, size, train_rows):
        x, y = np.arange(20).reshape(10, 2), np.arange(10)
        x_train, x_test, y_train, y_test = DataProcessor().split_test_train(x, y, size)
        np.testing.assert_array_equal(np.concatenate([x_train, x_test]), x)
        np.testing.assert_array_equal(y_test, np.arange(train_rows, 10))

    @pytest.mark.parametrize("size", [0, 11, 1.0, -1])
    def test_refused_sizes(self, size):
        with pytest.raises(ValueError, match=r"^\n Error in splitting x,y into Train/Test lists due to: ") as info:
            DataProcessor().split_test_train(np.zeros((10, 2)), np.zeros(10), size)
        assert isinstance(info.value.__context__, ValueError)

    def test_before_prep_data(self):
        with pytest.raises(ValueError, match="Error in splitting"):
            DataProcessor().get_x_y_train_hold_data()


def test_lookback_window_and_file_reading():
    processor = DataProcessor()
    assert processor.set_lookback_window(12) is None and processor.get_lookback_window() == 12
    for args in ((), ("/no/such/file.csv",)):
        with pytest.raises(NotImplementedError, match="^Not implemented$"):
            processor.read_X_Y_holdout_test(*args)
