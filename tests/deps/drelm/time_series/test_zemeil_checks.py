"""The anomaly job's input checks, sampling check, split and lookback selection."""
import numpy as np
import pandas as pd
import pytest

from divevi_ro_zera.deps.drelm.time_series import zemeil
from divevi_ro_zera.deps.drelm.time_series.utils.types import AnomalyAlgorithmType, AnomalyExecutionModeType
from zemeil_data import hourly

COLUMNS = dict(feature_columns=["value", "other"], target_columns=["value"], time_column="time")


@pytest.fixture
def recorded(monkeypatch):
    """The window runner replaced by a double that keeps its arguments and scores nothing."""
    calls = []

    def runner(**kwargs):
        calls.append(kwargs)
        return {"predictions": [], "anomaly_score": [], "anomaly_threshold": [], "timestamps": [],
                "lookback_win": kwargs["lookback_win"], "model_summary": "[]", "num_pipelines_explored": 1,
                "num_pipelines_finished": 1}

    monkeypatch.setattr(zemeil, "run_timeseries_windowad", runner)
    return calls


def job(data, **kwargs):
    arguments = dict(COLUMNS, algorithm_type=AnomalyAlgorithmType.WINDOWAD, lookback_win=5)
    arguments.update(kwargs)
    return zemeil.zemeil_wrapper(data, **arguments)


def with_text_target(frame):
    frame["value"] = frame["value"].astype(str)
    return frame


def with_text_feature(frame):
    frame["other"] = frame["other"].astype(str)
    return frame


def with_odd_time_text(frame):
    frame.loc[7, "time"] = "2024-01-01T07:00:00"
    return frame


def with_duplicate_time(frame):
    frame.loc[5, "time"] = frame.loc[4, "time"]
    return frame


def with_infinite_feature(frame):
    frame.loc[3, "other"] = np.inf
    return frame


def with_constant_feature(frame):
    frame["other"] = 1.0
    return frame


def with_missing_feature(frame):
    frame["other"] = np.nan
    return frame


def with_many_gaps(frame):
    frame.loc[: len(frame) // 2, "value"] = np.nan
    return frame


@pytest.mark.parametrize("data, kwargs, message", [
    (None, {}, "Input data should not be None"),
    ([[1, 2]], {}, "Allowed input data structure is Pandas DataFrame where as given structure is <class 'list'>"),
    (hourly(49), {}, "Data size too small. Min data size accepted is 50 data points"),
    (hourly(120), {"time_column": "when"}, "Provided time column 'when' is not part of data schema "
                                           "['time', 'value', 'other']"),
    (hourly(120), {"feature_columns": ["value", "x"]}, "Some or all of provided feature columns ['value', 'x'] are "
                                                       "not part of input data schema ['time', 'value', 'other']"),
    (hourly(120), {"target_columns": ["y"]}, "Some or all of provided target columns ['y'] are not part of input "
                                             "data schema ['time', 'value', 'other']"),
    (hourly(120), {"time_column": None}, "Comparison of source type <class 'list'> with target type "
                                         "<class 'NoneType'> is not supported."),
    (hourly(120, fmt="%d.%m.%Y %H:%M"), {"time_format": "%Y-%m-%d %H:%M:%S"},
     "Provided time format '%Y-%m-%d %H:%M:%S' does not match the format of time column in data: "
     "'01.01.2024 00:00'. Supported formats are: 'None' for any of numpy.int, numpy.int8, numpy.int16, "
     "numpy.int32, numpy.int64 and String for Pandas time format.. e.g. '%Y-%m-%d %H:%M:%S'"),
    # Texts that pandas' ISO shortcut would read although the format does not fit them.
    (hourly(120, fmt="%Y/%m/%d %H:%M:%S"), {"time_format": "%Y-%m-%d %H:%M:%S"},
     "Provided time format '%Y-%m-%d %H:%M:%S' does not match the format of time column in data: "
     "'2024/01/01 00:00:00'. Supported formats are: 'None' for any of numpy.int, numpy.int8, numpy.int16, "
     "numpy.int32, numpy.int64 and String for Pandas time format.. e.g. '%Y-%m-%d %H:%M:%S'"),
    (with_odd_time_text(hourly(120)), {"time_format": "%Y-%m-%d %H:%M:%S"},
     "Provided time format '%Y-%m-%d %H:%M:%S' does not match the format of time column in data: "
     "'2024-01-01 00:00:00'. Supported formats are: 'None' for any of numpy.int, numpy.int8, numpy.int16, "
     "numpy.int32, numpy.int64 and String for Pandas time format.. e.g. '%Y-%m-%d %H:%M:%S'"),
    (hourly(120).assign(time="not a time"), {"time_format": None},
     "Time format of time column 'time' should either be one of numpy.int, numpy.int8, numpy.int16, numpy.int32, "
     "numpy.int64 or Pandas time format.. e.g. '%Y-%m-%d %H:%M:%S'"),
    (with_text_target(hourly(120)), {}, "Feature columns and target columns need to be numeric"),
    (with_text_feature(hourly(120)), {}, "Feature columns and target columns need to be numeric"),
    (with_duplicate_time(hourly(120)), {}, "Duplicate time values present in time column 'time'. Remove deplicate "
                                           "time values and try again."),
    (with_infinite_feature(hourly(120)), {}, "Infinite values are present in some of the feature columns. Remove "
                                             "infinite values and try again."),
    (with_constant_feature(hourly(120)), {}, "Some of the feature columns are constant. Drop constant features and "
                                             "try again."),
    (with_missing_feature(hourly(120)), {}, "Some of the feature columns are constant. Drop constant features and "
                                            "try again."),
    (with_many_gaps(hourly(120)), {}, "Data has too many missing values. Prepare data with missing values fewer "
                                      "than 10.0 percent of data or no missing values and try again."),
    (hourly(99), {"observation_window": 10}, "Provided observation window size is too large. Please keep the value "
                                             "to smaller than 10.0% of the data size and try again."),
    (hourly(120), {"lookback_win": 0}, "Provided lookback window 0 is not accepted. Set lookback window to any "
                                       "positive integer lower than size of input data and try again."),
    (hourly(120), {"lookback_win": -1}, "Provided lookback window -1 is not accepted. Set lookback window to any "
                                        "positive integer lower than size of input data and try again."),
    (hourly(120), {"lookback_win": 119}, "Lookback window value should be lower than size of data to be used for "
                                         "training. Set lookback window to any positive integer lower than size of "
                                         "input data and try again."),
])
def test_refusals_return_their_error_record(recorded, data, kwargs, message):
    assert job(data, **kwargs) == {"error": message}
    assert recorded == []


def test_row_and_column_limits(recorded):
    assert job(hourly(50_001)) == {"error": "Data size too large. Max data size accepted is 50000 data points"}
    wide = pd.concat([hourly(120)] + [pd.DataFrame({f"f{i}": np.arange(120.0) * (i + 1)}) for i in range(101)],
                     axis=1)
    names = [f"f{i}" for i in range(101)]
    assert job(wide, feature_columns=names, target_columns=["f0"]) == {
        "error": "Data has too many feature columns, enter fewer than 100 columns and try again"}
    assert "error" not in job(wide, feature_columns=names[:100], target_columns=["f0"])
    assert "error" not in job(hourly(100), observation_window=10)


def test_an_infinite_target_outside_the_features_passes(recorded):
    frame = hourly(120)
    frame["target"] = 1.0
    frame.loc[3, "target"] = np.inf
    assert "error" not in job(frame, feature_columns=["value"], target_columns=["target"])


def test_guard_prints_the_trace_and_gaps_are_filled_in_the_callers_frame(recorded, capsys):
    assert job(hourly(120), time_column=None)["error"].startswith("Comparison of source type")
    assert "Traceback" in capsys.readouterr().out
    frame = hourly(120)
    frame.loc[0, "value"] = np.nan
    frame.loc[10, "other"] = np.nan
    first, before = frame.loc[1, "value"], frame.loc[9, "other"]
    assert "error" not in job(frame)
    assert frame.loc[0, "value"] == first and frame.loc[10, "other"] == before
    assert frame["time"].dtype.kind == "M"  # parsed in place


def epoch(frame, unit="s", dtype=np.int64):
    """The frame with its time texts as epoch numbers in ``unit`` (the first: 2024-01-01 00:00:00)."""
    return frame.assign(time=(pd.to_datetime(frame["time"]).astype(np.int64) // pd.Timedelta(1, unit).value)
                        .astype(dtype))


def mixed_numbers(frame):
    frame["time"] = frame["time"].astype(object)
    frame.loc[3, "time"] = 1704078000
    return frame


FORMAT_REFUSED = ("Provided time format '%Y-%m-%d %H:%M:%S' does not match the format of time column in data: '{}'. "
                  "Supported formats are: 'None' for any of numpy.int, numpy.int8, numpy.int16, numpy.int32, "
                  "numpy.int64 and String for Pandas time format.. e.g. '%Y-%m-%d %H:%M:%S'")
NOT_A_TIME = ("Time format of time column 'time' should either be one of numpy.int, numpy.int8, numpy.int16, "
              "numpy.int32, numpy.int64 or Pandas time format.. e.g. '%Y-%m-%d %H:%M:%S'")


@pytest.mark.parametrize("frame, time_format, message", [
    # Numbers are no date texts: the data-frame library would read them as nanoseconds after 1970.
    (epoch(hourly(120)), "%Y-%m-%d %H:%M:%S", FORMAT_REFUSED.format(1704067200)),
    (epoch(hourly(120), "ms"), "%Y-%m-%d %H:%M:%S", FORMAT_REFUSED.format(1704067200000)),
    (epoch(hourly(120), dtype=float), "%Y-%m-%d %H:%M:%S", FORMAT_REFUSED.format(1704067200.0)),
    (mixed_numbers(hourly(120)), "%Y-%m-%d %H:%M:%S", FORMAT_REFUSED.format("2024-01-01 00:00:00")),
    # Without a format only signed integers are kept as they are.
    (epoch(hourly(120), dtype=float), None, NOT_A_TIME),
    (epoch(hourly(120), dtype=np.uint64), None, NOT_A_TIME),
    (mixed_numbers(hourly(120)), None, NOT_A_TIME),
])
def test_numbers_in_the_time_column_are_refused_unless_they_are_integers_read_without_a_format(
        recorded, frame, time_format, message):
    assert job(frame, time_format=time_format) == {"error": message} and recorded == []


@pytest.mark.parametrize("unit", ["s", "ms"])
def test_integer_epochs_without_a_format_are_kept_in_their_own_unit(recorded, unit):
    frame = epoch(hourly(120), unit)
    assert "error" not in job(frame, time_format=None)
    step = pd.Timedelta(1, "h") // pd.Timedelta(1, unit)
    np.testing.assert_array_equal(recorded[0]["train_data"]["time"], frame["time"][:119])
    assert (np.diff(recorded[0]["train_data"]["time"]) == step).all()


def test_an_integer_time_column_stays_and_shuffled_rows_are_sorted(recorded):
    frame = hourly(120).assign(time=np.arange(120, dtype=np.int64) * 7).sample(frac=1.0, random_state=0)
    assert "error" not in job(frame, time_format=None)
    train = recorded[0]["train_data"]
    assert train["time"].dtype == np.int64 and train["time"].is_monotonic_increasing


def with_gaps(frame, rows):
    return frame.drop(index=list(rows)).reset_index(drop=True)


@pytest.mark.parametrize("freq, seconds", [("H", 3600), ("D", 86400)])
def test_an_almost_regular_series_is_resampled_onto_its_step(recorded, freq, seconds):
    times = pd.date_range("2024-01-01", periods=1003, freq=freq)
    frame = pd.DataFrame({"time": times.strftime("%Y-%m-%d %H:%M:%S"), "value": np.arange(1003.0),
                          "other": np.sin(np.arange(1003.0))})
    frame = with_gaps(frame, [100, 500, 900])
    assert "error" not in job(frame, execution_mode=AnomalyExecutionModeType.BATCH)
    train = recorded[0]["train_data"]
    assert len(train) == 1003 and list(train.index[:3]) == [0, 1, 2]
    assert (np.diff(train["time"].to_numpy()) == np.timedelta64(seconds, "s")).all()
    assert train.loc[100, "value"] == 99.0  # the missing row filled from the one before


def test_sampling_check_passes_refuses_and_looks_at_the_first_rows_only(recorded):
    one_gap = with_gaps(hourly(300), [150])
    assert "error" not in job(one_gap, time_format=None)
    not_regular = "The initial check on data suggest that the time series is not regularly sampled. Correct the " \
                  "time sampling and try again."
    assert job(with_gaps(hourly(1003), [100, 500, 900]), time_format=None) == {"error": not_regular}
    alternating = hourly(120).assign(time=np.cumsum(np.tile([1, 2], 60)).astype(np.int64))
    assert job(alternating, time_format=None) == {"error": not_regular}
    late = with_gaps(hourly(2600), [2200, 2300, 2400, 2500])
    assert "error" not in job(late)
    assert len(recorded[-1]["train_data"]) + 1 == len(late)


def test_resampling_that_would_exceed_the_row_limit_is_refused(recorded):
    frame = hourly(1000)
    frame.loc[998, "time"] = "2040-01-01 00:00:00"  # two late gaps of sixteen years and more
    frame.loc[999, "time"] = "2041-01-01 00:00:00"
    assert job(frame) == {"error": "Data size too large. Max data size accepted is 50000 data points"}


@pytest.mark.parametrize("rows, ratio, train_rows", [(120, 1, 119), (101, 0.25, 75)])
def test_stream_split_keeps_the_trailing_rows_for_testing(recorded, rows, ratio, train_rows):
    assert "error" not in job(hourly(rows), train_test_split_ratio=ratio)
    call = recorded[0]
    assert len(call["train_data"]) == train_rows and len(call["test_data"]) == rows - train_rows
    assert call["train_data"]["time"].max() < call["test_data"]["time"].min()


def test_batch_split_gives_two_independent_copies(recorded):
    assert "error" not in job(hourly(120), execution_mode=AnomalyExecutionModeType.BATCH)
    train, test = recorded[0]["train_data"], recorded[0]["test_data"]
    assert train.equals(test)
    train.iloc[0, 1] = 99.0
    assert test.iloc[0, 1] != 99.0


class Mode:
    value = "stream"


def test_unknown_execution_modes_and_split_failures(recorded, capsys):
    assert job(hourly(120), execution_mode=Mode()) == {
        "error": "Provided execution mode stream is not accepted. Accepted values are 'Batch' or 'Stream'"}
    assert job(hourly(120), train_test_split_ratio="0.7")["error"].startswith("Error during training: ")
    assert "Traceback" in capsys.readouterr().out


@pytest.mark.parametrize("recommendations, expected", [((3, 7, np.nan, 5, 12, 4), 12), ((np.nan,) * 6, None)])
@pytest.mark.parametrize("lookback_win", ["auto", None])
def test_auto_lookback_is_the_largest_recommendation(monkeypatch, recorded, recommendations, expected, lookback_win):
    calls = []

    def recommend(X, feature_columns, target_columns, approach, max_lookback):
        calls.append((X.shape, feature_columns, target_columns, approach, max_lookback))
        return recommendations[len(calls) - 1]

    monkeypatch.setattr(zemeil, "intelligent_lookback_window", recommend)
    result = job(hourly(120), lookback_win=lookback_win)
    assert [c[3] for c in calls] == ["aic", "bic", "t-stat", "cv", "model-cv", "multi-stat"]
    assert calls[0] == ((119, 3), [1, 2], [1], "aic", 50)
    if expected is None:
        assert result == {"error": "Provided lookback window nan is not accepted. Set lookback window to any "
                                   "positive integer lower than size of input data and try again."}
    else:
        assert recorded[0]["lookback_win"] == expected and result["lookback_window"] == "12"


def test_a_recommendation_as_large_as_the_training_part_is_refused(monkeypatch, recorded):
    monkeypatch.setattr(zemeil, "intelligent_lookback_window", lambda X, **kwargs: 119)
    assert job(hourly(120), lookback_win="auto")["error"].startswith("Lookback window value should be lower")
