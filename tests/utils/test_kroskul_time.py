import datetime
from fractions import Fraction

import numpy as np
import pandas as pd
import pytest

from divevi_ro_zera.utils.constants import DataType
from divevi_ro_zera.utils import kroskul
from divevi_ro_zera.utils.kroskul import DataHelper

FC = "forecasting"


@pytest.fixture
def helper():
    return DataHelper()


def hourly(rows, start="2021-03-01", as_text=True, value_start=0):
    times = pd.date_range(start, periods=rows, freq="H")
    return pd.DataFrame({"t": times.astype(str) if as_text else times,
                         "v": np.arange(value_start, value_start + rows, dtype=float)})


class TestParseTimeCol:
    def test_numbers_stay(self, helper):
        df = pd.DataFrame({"t": [3, 1, 2]}, index=[7, 8, 9])
        before = df.copy()
        assert helper.parse_time_col(df, "t", DataType.INPUT) is None
        pd.testing.assert_frame_equal(df, before)

    def test_rows_without_time_are_removed_in_place(self, helper):
        df = pd.DataFrame({"t": [1.0, np.nan, 3.0, None, 5.0], "v": list("abcde")}, index=[4, 4, 2, 2, 0])
        helper.parse_time_col(df, "t", DataType.INPUT)
        assert df["v"].tolist() == ["a", "c", "e"]
        assert df.index.tolist() == [4, 2, 0]

    def test_quoted_texts_parse(self, helper):
        df = pd.DataFrame({"t": ['"2021-01-02 03:04:05"', '""2021-01-03""', "Jan 4 2021"]})
        helper.parse_time_col(df, "t", DataType.TRAINING)
        assert df["t"].tolist() == [pd.Timestamp("2021-01-02 03:04:05"), pd.Timestamp("2021-01-03"),
                                    pd.Timestamp("2021-01-04")]

    @pytest.mark.parametrize("time_format", [
        "%Y-%m-%d", "%Y-%m-%d %H:%M", "%Y-%m-%dT%H:%M", "%Y-%m-%d %H:%M:%S", "%Y-%m-%dT%H:%M:%S",
        "%Y-%m-%d %H:%M:%S.%f", "%Y-%m-%dT%H:%M:%S.%f"])
    def test_plain_iso_texts_read_as_the_general_parser_reads_them(self, helper, time_format):
        from dateutil.parser import parse
        rng = np.random.default_rng(5)
        stamps = pd.to_datetime(rng.integers(-2 * 10**18, 4 * 10**18, size=300))
        texts = ['"%s"' % s.strftime(time_format) if i % 7 == 0 else s.strftime(time_format)
                 for i, s in enumerate(stamps)]
        df = pd.DataFrame({"t": texts})
        helper.parse_time_col(df, "t", DataType.INPUT)
        expected = pd.Series([parse(t.strip('"'), fuzzy=False) for t in texts])
        assert df["t"].dtype == "datetime64[ns]"
        assert df["t"].tolist() == expected.tolist()

    @pytest.mark.parametrize("texts, expected", [
        (["1500-01-01", "1500-01-02"], [datetime.datetime(1500, 1, 1), datetime.datetime(1500, 1, 2)]),
        (["2021-01-01", "Jan 2 2021"], [pd.Timestamp("2021-01-01"), pd.Timestamp("2021-01-02")]),
        (["2021-01-01 10:00", "2021-01-02"], [pd.Timestamp("2021-01-01 10:00"), pd.Timestamp("2021-01-02")]),
    ])
    def test_texts_outside_the_plain_shapes(self, helper, texts, expected):
        df = pd.DataFrame({"t": texts})
        helper.parse_time_col(df, "t", DataType.INPUT)
        assert df["t"].tolist() == expected

    def test_impossible_plain_date_is_named(self, helper, raises_message):
        with raises_message("DIVEVIROZERA0076E", "t", "2021-02-30"):
            helper.parse_time_col(pd.DataFrame({"t": ["2021-02-28", "2021-02-30"]}), "t", DataType.INPUT)

    def test_iso_only_texts_use_the_iso_parser(self, helper):
        # Week dates are read by the ISO parser only.
        df = pd.DataFrame({"t": ["2021-W01-1", "2021-W01-2"]})
        helper.parse_time_col(df, "t", DataType.INPUT)
        assert df["t"].tolist() == [pd.Timestamp("2021-01-04"), pd.Timestamp("2021-01-05")]

    def test_texts_no_single_parser_takes_stay_texts(self, helper):
        df = pd.DataFrame({"t": ["Jan 4 2021", "2021-W01-2"]})
        helper.parse_time_col(df, "t", DataType.INPUT)
        assert df["t"].tolist() == ["Jan 4 2021", "2021-W01-2"]

    @pytest.mark.parametrize("bad", ["", "not a date"])
    def test_unreadable_text_is_named(self, helper, raises_message, bad):
        df = pd.DataFrame({"t": ["2021-01-01", bad, "also bad"]})
        with raises_message("DIVEVIROZERA0076E", "t", bad) as info:
            helper.parse_time_col(df, "t", DataType.INPUT)
        assert info.value.__context__ is not None
        assert df["t"].tolist()[1] == bad

    def test_naive_datetimes_become_utc(self, helper):
        df = hourly(3, as_text=False)
        helper.parse_time_col(df, "t", DataType.INPUT)
        assert str(df["t"].dt.tz) == "UTC"
        assert df["t"].iloc[1] == pd.Timestamp("2021-03-01 01:00", tz="UTC")

    def test_zoned_datetimes_are_brought_to_utc(self, helper):
        df = pd.DataFrame({"t": pd.date_range("2021-03-01", periods=3, freq="H", tz="Europe/Berlin")})
        helper.parse_time_col(df, "t", DataType.INPUT)
        assert str(df["t"].dt.tz) == "UTC"
        assert df["t"].iloc[0] == pd.Timestamp("2021-02-28 23:00", tz="UTC")
        helper.parse_time_col(df, "t", DataType.INPUT)  # a second validation of the same frame
        assert df["t"].iloc[0] == pd.Timestamp("2021-02-28 23:00", tz="UTC")

    def test_date_objects_are_converted(self, helper):
        df = pd.DataFrame({"t": [datetime.date(2021, 1, 1), datetime.date(2021, 1, 2)]})
        helper.parse_time_col(df, "t", DataType.INPUT)
        assert df["t"].tolist() == [pd.Timestamp("2021-01-01"), pd.Timestamp("2021-01-02")]

    def test_other_kinds_are_refused(self, helper, raises_message):
        df = pd.DataFrame({"t": pd.to_timedelta([1, 2], unit="s")})
        with raises_message("DIVEVIROZERA0077E", ": timedelta64[ns](timedelta64) in the holdout data") as info:
            helper.parse_time_col(df, "t", DataType.HOLDOUT)
        assert info.value.__context__ is None

    def test_argument_types(self, helper):
        df = hourly(3)
        with pytest.raises(TypeError, match=r"^Argument 'time_col' has incorrect type \(expected str, got int\)$"):
            helper.parse_time_col(df, 0, DataType.INPUT)
        with pytest.raises(KeyError):
            helper.parse_time_col(df, "missing", DataType.INPUT)


class TestStr2Float:
    def test_texts_become_numbers(self, helper):
        df = pd.DataFrame({"s": ["1.5", '"2"', "", '""', "nan", " 7 "], "n": [1, 2, 3, 4, 5, 6]})
        numbers = df["n"]
        assert helper.str2float(df, [0, 1], "target") is df
        assert df["s"].dtype == float
        np.testing.assert_array_equal(df["s"].to_numpy(), [1.5, 2.0, np.nan, np.nan, np.nan, 7.0])
        assert df["n"] is numbers or df["n"].equals(numbers)
        assert helper.str2float(df, [], "target") is df

    @pytest.mark.parametrize("values, bad", [(["1", "x"], "x"), (["1", None], "None")])
    def test_text_that_is_no_number(self, helper, raises_message, values, bad):
        df = pd.DataFrame({"ok": ["3", "4"], "col": pd.Series(values, dtype=object)})
        with raises_message("DIVEVIROZERA0073E", "feature", "col",
                            "could not convert string to float: '%s'" % bad) as info:
            helper.str2float(df, [0, 1], "feature")
        assert isinstance(info.value.__context__, ValueError)
        assert df["ok"].tolist() == [3.0, 4.0]
        assert df["col"].tolist() == ["1", bad]

    def test_position_errors_are_not_caught(self, helper):
        with pytest.raises(IndexError):
            helper.str2float(pd.DataFrame({"a": ["1"]}), [3], "target")
        with pytest.raises(TypeError):
            helper.str2float(pd.DataFrame({"a": ["1"]}), None, "target")


class TestTimeInterval:
    @pytest.mark.parametrize("seconds, warned", [
        ([0, 80, 180, 300], False),   # spread exactly 20 percent
        ([0, 79, 179, 300], True),    # spread 21 percent
        ([0, 3600, 7200, 10800], False),
    ])
    def test_spread(self, helper, message, seconds, warned):
        for column in (seconds, pd.to_datetime(seconds, unit="s", utc=True)):
            warn_msg = []
            df = pd.DataFrame({"t": column})
            assert helper.validate_time_interval(df, "t", warn_msg, DataType.INPUT) is None
            assert warn_msg == ([message("DIVEVIROZERA0004W", " in the input data")] if warned else [])

    def test_matches_the_relative_deviation_of_numpy(self, helper):
        rng = np.random.default_rng(3)
        for _ in range(20):
            times = np.cumsum(rng.uniform(0.5, 1.5, size=30))
            gaps = np.diff(times)
            expected = 100.0 * gaps.std(ddof=1) / gaps.mean() > 20.0
            warn_msg = []
            helper.validate_time_interval(pd.DataFrame({"t": times}), "t", warn_msg, DataType.INPUT)
            assert bool(warn_msg) == expected

    def test_whole_column_differences_match_value_by_value(self):
        rng = np.random.default_rng(11)
        nanoseconds = np.sort(rng.integers(-3 * 10**18, 3 * 10**18, size=2000))
        columns = [
            pd.Series(pd.to_datetime(nanoseconds)),
            pd.Series(pd.to_datetime(nanoseconds, utc=True).tz_convert("Asia/Kolkata")),
            pd.Series(pd.to_datetime(nanoseconds[::-1])),     # falling times
            pd.Series(rng.normal(size=2000) * 1e6),
            pd.Series(rng.integers(-2**62, 2**62, size=2000)),  # differences beyond 64 bits
            pd.Series(rng.integers(0, 2, size=50).astype(bool)),
            pd.Series([pd.Timestamp("2021-01-01"), pd.NaT, pd.Timestamp("2021-01-02")]),
            pd.Series([], dtype="datetime64[ns]"),
        ]
        for column in columns:
            fast = kroskul._time_deltas(column)
            reference = kroskul._time_deltas_by_value(column)
            assert len(fast) == len(reference)
            assert all(a == b or (a != a and b != b) for a, b in zip(fast, reference)), column.dtype
            assert [type(v) for v in fast] == [type(v) for v in reference]

    def test_timestamps_that_do_not_advance(self, helper, raises_message):
        df = pd.DataFrame({"t": pd.to_datetime(["2021-01-01"] * 3)})
        with raises_message("DIVEVIROZERA0071E", "t", " in the holdout data"):
            helper.validate_time_interval(df, "t", [], DataType.HOLDOUT)

    def test_short_frames_have_nothing_to_spread(self, helper, raises_message):
        for rows in ([], [5.0], [5.0, 7.0]):
            warn_msg = []
            assert helper.validate_time_interval(pd.DataFrame({"t": rows}), "t", warn_msg, DataType.INPUT) is None
            assert warn_msg == []
        with raises_message("DIVEVIROZERA0071E", "t", " in the holdout data"):
            helper.validate_time_interval(pd.DataFrame({"t": [5.0, 5.0]}), "t", [], DataType.HOLDOUT)


def test_holdout_must_follow_training(helper, raises_message):
    train = pd.DataFrame({"t": [1, 2, 3]})
    assert helper.check_user_holdout_newer(train, pd.DataFrame({"t": [3, 4]}), "t") is None
    with raises_message("DIVEVIROZERA0087E"):
        helper.check_user_holdout_newer(train, pd.DataFrame({"t": [2, 4]}), "t")


class TestUserHoldoutLength:
    @pytest.mark.parametrize("train_rows, holdout_rows, size, kept, new_size", [
        (200, 150, 150, 116, 116),
        (200, 100, 100, 100, 100),
        (200, 100, 0.5, 100, Fraction(1, 3)),
        (200, 100, 0.2, 100, 0.2),
        (200, 100, 1 / 3, 100, 1 / 3),   # the float nearest one third is below the limit
        (90, 60, 60, 50, 50),
    ])
    def test_cut(self, helper, message, train_rows, holdout_rows, size, kept, new_size):
        holdout = pd.DataFrame({"v": np.arange(holdout_rows)})
        warn_msg = []
        cut, result = helper.validate_user_holdout_len(pd.DataFrame({"v": np.arange(train_rows)}), holdout,
                                                       FC, size, warn_msg)
        assert cut["v"].tolist() == list(range(kept))
        assert result == new_size and type(result) is type(new_size)
        changed = new_size != size
        assert warn_msg == ([message("DIVEVIROZERA0006W", "one third")] if changed else [])

    def test_learning_type_without_limits(self, helper):
        holdout = pd.DataFrame({"v": np.arange(500)})
        assert helper.validate_user_holdout_len(holdout, holdout, "timeseries_anomaly_detection", 500, []) == (
            holdout, 500)


class TestProcessByTime:
    def test_without_time_column(self, helper, message):
        df, holdout = hourly(90), hourly(60)
        assert helper.process_data_by_time_col(df, None, None, FC, 0.2, []) == (df, None, 0.2)
        warn_msg = []
        joined, cut, size = helper.process_data_by_time_col(df, holdout, None, FC, 60, warn_msg)
        assert len(joined) == 140 and joined.index.tolist() == list(range(140))
        assert size == 50 and len(cut) == 50
        assert warn_msg == [message("DIVEVIROZERA0006W", "one third")]

    def test_orders_parses_and_joins(self, helper):
        df = hourly(40).iloc[::-1]
        holdout = hourly(10, start="2021-03-02 16:00").iloc[::-1]
        joined, cut, size = helper.process_data_by_time_col(df, holdout, "t", FC, 10, [])
        assert joined["t"].is_monotonic_increasing and len(joined) == 50
        assert joined.index.tolist() == list(range(50))
        assert cut.index.tolist() == list(range(10))
        assert size == 10 and isinstance(joined["t"].iloc[0], pd.Timestamp)

    def test_repeated_timestamps_refused_before_parsing(self, helper, raises_message):
        df = pd.DataFrame({"t": ["2021-01-01", "2021-01-02", "2021-01-01"]})
        with raises_message("DIVEVIROZERA0075E"):
            helper.process_data_by_time_col(df, None, "t", FC, 1, [])
        assert df["t"].dtype == object
        with raises_message("DIVEVIROZERA0075E"):
            helper.process_data_by_time_col(pd.DataFrame({"t": [1.0, np.nan, np.nan]}), None, "t", FC, 1, [])

    def test_holdout_earlier_than_training(self, helper, raises_message, message):
        df = pd.DataFrame({"t": [0, 1, 2, 10]})
        holdout = pd.DataFrame({"t": [9, 11, 12]})
        warn_msg = []
        with raises_message("DIVEVIROZERA0087E"):
            helper.process_data_by_time_col(df, holdout, "t", FC, 3, warn_msg)
        assert warn_msg == [message("DIVEVIROZERA0004W", " in the input data")]

    @pytest.mark.parametrize("train_text, holdout_zone", [(True, None), (False, "Europe/Berlin"), (True, "UTC")])
    def test_texts_beside_date_times_compare_in_utc(self, helper, raises_message, train_text, holdout_zone):
        """Texts without a zone stay naive date-times, date-time columns are brought to UTC: beside each
        other both are read in UTC, so the holdout is ordered, checked and joined."""
        df = hourly(40, as_text=train_text)
        times = pd.date_range("2021-03-02 16:00", periods=10, freq="H")
        if holdout_zone is not None:
            times = times.tz_localize("UTC").tz_convert(holdout_zone)
        holdout = pd.DataFrame({"t": times, "v": np.arange(10.0)})
        joined, cut, _ = helper.process_data_by_time_col(df, holdout.copy(), "t", FC, 10, [])
        assert str(joined["t"].dt.tz) == "UTC" and joined["t"].is_monotonic_increasing
        assert cut["t"].iloc[0] == pd.Timestamp("2021-03-02 16:00", tz="UTC")
        early = holdout.assign(t=holdout["t"] - pd.Timedelta(hours=5))
        with raises_message("DIVEVIROZERA0087E"):
            helper.process_data_by_time_col(hourly(40, as_text=train_text), early, "t", FC, 10, [])

    def test_argument_types(self, helper):
        with pytest.raises(TypeError, match="Argument 'time_col'"):
            helper.process_data_by_time_col(hourly(5), None, 0, FC, 1, [])
