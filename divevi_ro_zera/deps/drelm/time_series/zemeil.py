"""The batch anomaly job: one anomaly-detection run over a table of observations.

``zemeil_wrapper(data, ...)`` checks a data frame against the module limits,
prepares it (time parsing, gap filling, sorting, regularisation of an almost
regular time step), splits it into a training and a test part (Stream mode:
the trailing rows are tested; Batch mode: the whole data is both), settles a
lookback window (given, or the largest of six recommendations) and runs one
family of anomaly pipelines:

- ``run_timeseries_deepad``: prediction-based (a searched forecasting pipeline
  wrapped as ``PredAD``, or several as a ``DeepAD`` ensemble);
- ``run_timeseries_windowad``: window-based (``WindowAD``);
- ``run_timeseries_relationshipAD``: relationship-based (``RelationshipAD``);
- ``run_timeseries_reconstructAD``: reconstruction-based (``ReconstructAD``).

The job returns a record: per-point scores, labels and thresholds with their
timestamps, or {"error": message}. ``zemeil(dataName, ...)`` loads a ".csv",
".csv.gz" or ".json" file (of a file too wide to be read whole, the columns the
job names) or takes a frame, runs the job and optionally writes the record as
one line of JSON (a real that is not finite as the word NaN, Infinity or
-Infinity), replacing an output file only once the record is complete; a data
source that cannot be read leaves no output file (one there is removed). An integer
time column is read with no time format (``None``, on the command line the word
None) and kept as its integers, whatever their unit; a date format refuses it. Run
as a program, the module is the batch anomaly runner::

    python -m divevi_ro_zera.deps.drelm.time_series.zemeil -df data.csv -em STREAM -al WINDOWAD \\
        -fc value -tc value -tmc time -output_df result.json
"""
import argparse
import contextlib
import copy
import errno
import functools
import inspect
import io
import json
import logging
import numbers
import os
import re
import stat
import sys
import time
import traceback
from collections import Counter

import numpy as np
import pandas as pd
from pandas.api.types import is_numeric_dtype
from sklearn.model_selection import train_test_split

from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.Keipraes import Keipraes
from divevi_ro_zera.deps.drelm.pipeline.execution_types._search import path_ends
from divevi_ro_zera.deps.drelm.preprocessing.transformer import DataStationarizer
from divevi_ro_zera.deps.drelm.time_series.pipeline import PredAD, DeepAD
from divevi_ro_zera.deps.drelm.time_series.utils.lookback import intelligent_lookback_window
from divevi_ro_zera.deps.drelm.time_series.utils.reconstructad_pipeline_collection import (
    get_reconstructad_anomaly_estimator)
from divevi_ro_zera.deps.drelm.time_series.utils.relationshipad_pipeline_collection import (
    get_relationshipad_anomaly_estimator)
from divevi_ro_zera.deps.drelm.time_series.utils.tsp_pipeline_collection import generate_tsp_models, worker_threads
from divevi_ro_zera.deps.drelm.time_series.utils.types import (
    TSPDAGType, AnomalyAlgorithmType, AnomalyScoringPredictionType, AnomalyScoringAlgorithmType, lookback_win_type,
    AnomalyAlgoAction, DagAction, AnomalyScoringAlgoAction, PredTypeAction, WindowADAlgorithmType,
    AnomalyEstimatorAction, AnomalyExecutionModeType, AnomalyExecutionModeAction, RelationshipADAlgorithmType,
    ReconstructADAlgorithmType, NotAllowedError)
from divevi_ro_zera.utils._files import completed
from divevi_ro_zera.utils._window_input import described_input
from divevi_ro_zera.deps.drelm.time_series.utils.keskein import get_windowad_anomaly_estimator
from divevi_ro_zera.deps.drelm.utils.taestuk import is_present

MAX_DATA_SIZE = 50000
MAX_COLUMN_SIZE = 100
# Bounds of a data file, counted while it is read (after decompression for ".csv.gz"): the row
# limit alone does not bound what one row, or a column-layout JSON document, may hold. A file of
# at most MAX_WHOLE_FILE_COLUMNS columns is read whole; of a wider one (or a JSON table past
# MAX_JSON_ITEMS values) the job is handed the columns it names, so a file may hold any number of
# others.
MAX_DATA_BYTES = 128 * 1024 ** 2
MAX_LINE_BYTES = 1024 ** 2
MAX_WHOLE_FILE_COLUMNS = 1000
# A JSON document is read a row (or a column) at a time, the JSON reader spending some fifty times
# a tiny value's bytes on it: a row or column holds at most as many values as a data line holds
# fields, and the document at most twice as many arrays and objects.
MAX_JSON_ROW_ITEMS = MAX_LINE_BYTES // 2 + 1
MAX_JSON_CONTAINERS = 2 * MAX_JSON_ROW_ITEMS
# The values of a JSON document read whole: the cells of the largest table the job takes, a row past
# the row limit, with one column more than the feature limit for the time column, and one object per
# row.
MAX_JSON_ITEMS = (MAX_DATA_SIZE + 1) * (MAX_COLUMN_SIZE + 2)
MAX_MISSING_VALUES_RATIO = 0.1
MIN_DATA_SIZE = 50
OBSERVATION_WINDOW_SIZE = 0.1
UNIFORM_SAMPLING_THRESHOLD = 0.9
DEFAULT_TIME_FORMAT = "%Y-%m-%d %H:%M:%S"

_SAMPLING_CHECK_ROWS = 2000
_LOOKBACK_APPROACHES = ["aic", "bic", "t-stat", "cv", "model-cv", "multi-stat"]
_INTEGER_DTYPES = ("int8", "int16", "int32", "int64")
_NOT_REGULAR = ("The initial check on data suggest that the time series is not regularly sampled. Correct the time "
                "sampling and try again.")
_TOO_LARGE = "Data size too large. Max data size accepted is {} data points"
_FILE_TOO_LARGE = "Data file too large. Max data file size accepted is {} bytes"
_LINE_TOO_LONG = "Data file line too long. Max line length accepted is {} bytes"
_TOO_MANY_ITEMS = "Data file has too many values. Max number of values accepted is {}"
_ROW_TOO_LARGE = ("Data file has a row or column of too many values. Max number of values accepted in one row or "
                  "column is {}")
_TOO_MANY_CONTAINERS = "Data file has too many arrays and objects. Max number of arrays and objects accepted is {}"
_BLANKS_AFTER_CR = ("Data file cannot be read as the CSV reader reads it: it has more than {} columns, and a line that "
                    "starts with blanks follows a line ended by a lone carriage return (\"\\r\"), which the reader "
                    "reads again from before it. End its lines with \"\\n\" or \"\\r\\n\", or remove the blanks "
                    "that start its lines, and try again.")
_BAD_WINDOW = ("Provided lookback window {} is not accepted. Set lookback window to any positive integer lower than "
               "size of input data and try again.")


def _print_trace():
    traceback.print_exc(file=sys.stdout)


def _check_and_prepare(data, feature_columns, target_columns, time_column, time_format, observation_window):
    """The input checks and preparation up to the sort by time: (sorted frame, None) or (None, refusal)."""
    try:
        if data is None:
            return None, {"error": "Input data should not be None"}
        if not isinstance(data, pd.DataFrame):
            return None, {"error": "Allowed input data structure is Pandas DataFrame where as given structure is {}"
                          .format(type(data))}
        if data.shape[0] > MAX_DATA_SIZE:
            return None, {"error": _TOO_LARGE.format(MAX_DATA_SIZE)}
        if data.shape[0] < MIN_DATA_SIZE:
            return None, {"error": "Data size too small. Min data size accepted is {} data points"
                          .format(MIN_DATA_SIZE)}
        names = list(data.columns)
        if not is_present(names, time_column):
            return None, {"error": "Provided time column '{}' is not part of data schema {}".format(time_column, names)}
        if not is_present(names, feature_columns):
            return None, {"error": "Some or all of provided feature columns {} are not part of input data schema {}"
                          .format(feature_columns, names)}
        if not is_present(names, target_columns):
            return None, {"error": "Some or all of provided target columns {} are not part of input data schema {}"
                          .format(target_columns, names)}
    except Exception as error:
        _print_trace()
        return None, {"error": str(error)}

    try:
        if time_format is not None:
            column = data[time_column]
            if _holds_numbers(column):
                # The data-frame library reads numbers as nanoseconds whatever the format: a date format
                # does not fit them.
                raise ValueError("numbers do not match the date format {!r}".format(time_format))
            parsed = pd.to_datetime(column, format=time_format, exact=True)
            # pandas reads ISO-like formats by a shortcut that takes other separators and shorter texts
            # too: every distinct text must also read with exactly the format.
            for text in pd.unique(column[column.map(lambda value: isinstance(value, str))]):
                time.strptime(text, time_format)
            data[time_column] = parsed
        elif str(data[time_column].dtype) not in _INTEGER_DTYPES:
            try:
                if _holds_numbers(data[time_column]):
                    # Other numbers (reals, unsigned integers) would be read as nanoseconds.
                    raise ValueError("numbers that are not signed integers")
                data[time_column] = pd.to_datetime(data[time_column])
            except Exception:
                return None, {"error": "Time format of time column '{}' should either be one of numpy.int, "
                                       "numpy.int8, numpy.int16, numpy.int32, numpy.int64 or Pandas time format.. "
                                       "e.g. '{}'".format(time_column, DEFAULT_TIME_FORMAT)}
    except Exception:
        return None, {"error": "Provided time format '{}' does not match the format of time column in data: '{}'. "
                               "Supported formats are: 'None' for any of numpy.int, numpy.int8, numpy.int16, "
                               "numpy.int32, numpy.int64 and String for Pandas time format.. e.g. '{}'"
                      .format(time_format, data[time_column].iloc[0], DEFAULT_TIME_FORMAT)}
    return data, None


def _holds_numbers(column):
    """Whether the time column ``column`` holds numbers (of a numeric element type, or among the
    values of a column of objects; missing values aside): they are no date texts."""
    if is_numeric_dtype(column.dtype):
        return True
    if column.dtype != object:
        return False
    return any(isinstance(value, numbers.Number) and not isinstance(value, bool) and value == value
               for value in column)


def _validate_prepared(data, feature_columns, target_columns, time_column, observation_window):
    """Steps from the numeric check to the sort (under the job's error handler)."""
    for column in list(feature_columns) + list(target_columns):
        if not is_numeric_dtype(data[column]):
            return None, {"error": "Feature columns and target columns need to be numeric"}
    if data[time_column].duplicated().any():
        return None, {"error": "Duplicate time values present in time column '{}'. Remove deplicate time values and "
                               "try again.".format(time_column)}
    features = data[feature_columns]
    if np.isinf(features.to_numpy(dtype=float)).any():
        return None, {"error": "Infinite values are present in some of the feature columns. Remove infinite values "
                               "and try again."}
    if (features.nunique(dropna=True) < 2).any():
        return None, {"error": "Some of the feature columns are constant. Drop constant features and try again."}
    # The share of missing cells among all cells of the frame.
    missing = data.isnull().sum().sum() / float(data.shape[0] * data.shape[1])
    if missing > MAX_MISSING_VALUES_RATIO:
        return None, {"error": "Data has too many missing values. Prepare data with missing values fewer than {} "
                               "percent of data or no missing values and try again."
                      .format(MAX_MISSING_VALUES_RATIO * 100)}
    data.ffill(inplace=True)
    data.bfill(inplace=True)
    if len(feature_columns) > MAX_COLUMN_SIZE:
        return None, {"error": "Data has too many feature columns, enter fewer than {} columns and try again"
                      .format(MAX_COLUMN_SIZE)}
    if observation_window > int(data.shape[0] * OBSERVATION_WINDOW_SIZE):
        return None, {"error": "Provided observation window size is too large. Please keep the value to smaller "
                               "than " + str(OBSERVATION_WINDOW_SIZE * 100) + "%" + " of the data size and try again."}
    return data.sort_values(by=time_column), None


def _regularise(data, time_column, time_format):
    """The sampling check: (frame, None) with the frame unchanged or resampled, or (None, refusal)."""
    n = min(data.shape[0], _SAMPLING_CHECK_ROWS)
    times = data[time_column]
    intervals = []
    for i in range(1, n):
        step = times.iloc[i] - times.iloc[i - 1]
        if time_format is not None:
            step = int(step.total_seconds())
        intervals.append(step)
    cnt = Counter(intervals)
    df_cnt = pd.DataFrame(list(cnt.items()), columns=["Interval", "Counts"])
    df_cnt = df_cnt.sort_values(by="Counts", ascending=False, kind="stable")
    max_interval_count = df_cnt["Counts"].iloc[0]
    if max_interval_count >= len(intervals) - 1:
        return data, None
    if max_interval_count / float(len(intervals)) >= UNIFORM_SAMPLING_THRESHOLD and time_format is not None:
        max_interval = int(df_cnt["Interval"].iloc[0])
        # The resampled frame holds one row per bin: refuse a span that would exceed the row limit.
        span = (times.max() - times.min()).total_seconds()
        if max_interval <= 0 or span // max_interval + 1 > MAX_DATA_SIZE:
            return None, {"error": _TOO_LARGE.format(MAX_DATA_SIZE)}
        resampled = data.resample(str(max_interval) + "S", on=time_column).mean()
        resampled.insert(0, time_column, resampled.index)
        resampled.reset_index(drop=True, inplace=True)
        resampled.ffill(inplace=True)
        return resampled, None
    return None, {"error": _NOT_REGULAR}


def _split_and_lookback(data, execution_mode, train_test_split_ratio, feature_columns, target_columns, lookback_win):
    """(train_data, test_data, lookback window, None) or (..., refusal)."""
    if execution_mode.value == "Stream":
        train_data, test_data = train_test_split(data, test_size=train_test_split_ratio, shuffle=False)
    elif execution_mode.value == "Batch":
        train_data, test_data = data.copy(), data.copy()
    else:
        return None, None, None, {"error": "Provided execution mode {} is not accepted. Accepted values are 'Batch' "
                                           "or 'Stream'".format(execution_mode.value)}
    if lookback_win is None or (isinstance(lookback_win, str) and lookback_win == "auto"):
        names = list(train_data.columns)
        feature_column_indices = [names.index(c) for c in feature_columns]
        target_column_indices = [names.index(c) for c in target_columns]
        values = train_data.values
        lookbacks = {}
        for approach in _LOOKBACK_APPROACHES:
            lookbacks[approach] = intelligent_lookback_window(values, feature_columns=feature_column_indices,
                                                              target_columns=target_column_indices,
                                                              approach=approach, max_lookback=50)
        recommendations = np.asarray(list(lookbacks.values()), dtype=float)
        # With every approach silent there is no window to use: refused below like a bad window.
        lookback_win = np.nan if np.isnan(recommendations).all() else np.nanmax(recommendations)
        if np.isfinite(lookback_win) and float(lookback_win).is_integer():
            lookback_win = int(lookback_win)  # a row count: the pipelines slice by it
    if isinstance(lookback_win, float) and np.isnan(lookback_win):
        return None, None, None, {"error": _BAD_WINDOW.format(lookback_win)}
    if lookback_win <= 0:
        return None, None, None, {"error": _BAD_WINDOW.format(lookback_win)}
    if lookback_win >= train_data.shape[0]:
        return None, None, None, {"error": "Lookback window value should be lower than size of data to be used for "
                                           "training. Set lookback window to any positive integer lower than size "
                                           "of input data and try again."}
    return train_data, test_data, lookback_win, None


def _as_list(entry):
    if isinstance(entry, np.float64):
        return [entry]
    return list(entry)


def _record(results, start_time, scoring_method, from_service):
    """The job's record from the runner's dictionary."""
    end_time = time.time()
    if "error" in results:
        return {"run_time": "na", "lookback_window": "na", "model_summary": "na", "num_pipelines_explored": "na",
                "num_pipelines_finished": "na", "result": "na", "error": results["error"]}
    struct_results = []
    for i in range(len(results["predictions"])):
        anomaly_score = _as_list(results["anomaly_score"][i])
        predictions = _as_list(results["predictions"][i])
        anomaly_threshold = _as_list(results["anomaly_threshold"][i])
        if scoring_method == AnomalyScoringAlgorithmType.IID:
            value = {"anomaly_score": anomaly_score}
        elif from_service:
            value = {"anomaly_score": anomaly_score, "anomaly_label": predictions}
        else:
            value = {"anomaly_score": anomaly_score, "anomaly_label": predictions,
                     "anomaly_threshold": anomaly_threshold}
        struct_results.append({"timestamp": str(results["timestamps"][i]), "value": value})
    return {"run_time": str(end_time - start_time), "lookback_window": str(results["lookback_win"]),
            "model_summary": str(results["model_summary"]),
            "num_pipelines_explored": results["num_pipelines_explored"],
            "num_pipelines_finished": results["num_pipelines_finished"], "result": struct_results}


def zemeil_wrapper(data, execution_mode=AnomalyExecutionModeType.STREAM, train_test_split_ratio=1,
                   feature_columns=None, target_columns=None, time_column=None, time_format=DEFAULT_TIME_FORMAT,
                   algorithm_type=AnomalyAlgorithmType.DEEPAD, num_estimators=1, dag_type=TSPDAGType.BENCHMARK_ML,
                   total_execution_time=240, execution_time_per_pipeline=-1,
                   execution_type="single_node_random_search", lookback_win="auto", observation_window=10,
                   scoring_method=AnomalyScoringAlgorithmType.CHISQUARE, scoring_threshold=10,
                   prediction_type=AnomalyScoringPredictionType.RECENT,
                   anomaly_estimator=WindowADAlgorithmType.ISOLATION_FOREST, n_jobs=4, from_service=False):
    """Runs one anomaly job on the data frame ``data``; returns its result record, or
    {"error": message} for a refusal or a failure (which is never raised)."""
    results = {}
    start_time = time.time()
    data, refusal = _check_and_prepare(data, feature_columns, target_columns, time_column, time_format,
                                       observation_window)
    if refusal is not None:
        return refusal
    try:
        data, refusal = _validate_prepared(data, feature_columns, target_columns, time_column, observation_window)
        if refusal is not None:
            return refusal
        data, refusal = _regularise(data, time_column, time_format)
        if refusal is not None:
            return refusal
        train_data, test_data, lookback_win, refusal = _split_and_lookback(
            data, execution_mode, train_test_split_ratio, feature_columns, target_columns, lookback_win)
        if refusal is not None:
            return refusal
        common = dict(train_data=train_data, test_data=test_data)
        if algorithm_type in (AnomalyAlgorithmType.DEEPAD, AnomalyAlgorithmType.PREDAD):
            results = run_timeseries_deepad(
                **common, feature_columns=feature_columns, target_columns=target_columns, time_column=time_column,
                lookback_win=lookback_win, total_execution_time=total_execution_time,
                execution_time_per_pipeline=execution_time_per_pipeline, execution_type=execution_type,
                dag_type=dag_type, num_estimators=1 if algorithm_type == AnomalyAlgorithmType.PREDAD else 5,
                observation_window=observation_window, scoring_method=scoring_method,
                scoring_threshold=scoring_threshold, anomaly_prediction_type=prediction_type, n_jobs=n_jobs)
        else:
            runners = {AnomalyAlgorithmType.WINDOWAD: run_timeseries_windowad,
                       AnomalyAlgorithmType.RELATIONSHIPAD: run_timeseries_relationshipAD,
                       AnomalyAlgorithmType.RECONSTRUCTAD: run_timeseries_reconstructAD}
            runner = next((run for member, run in runners.items() if algorithm_type == member), None)
            if runner is None:
                return {"error": "Provided algorithm type {} is not accepted. Accepted values are {}".format(
                    algorithm_type, [member.name for member in AnomalyAlgorithmType])}
            results = runner(**common, time_column=time_column, feature_columns=feature_columns,
                             target_columns=target_columns, lookback_win=lookback_win,
                             observation_window=observation_window, scoring_method=scoring_method,
                             scoring_threshold=scoring_threshold, prediction_type=prediction_type,
                             return_threshold=True, anomaly_estimator=anomaly_estimator)
    except Exception as error:
        _print_trace()
        return {"error": "Error during training: {}.".format(error)}
    return _record(results, start_time, scoring_method, from_service)


class _InputTooLarge(Exception):
    """A data file past one of its bounds; its message is the error record's text."""


class _NotReadAlike(Exception):
    """A data file that cannot be read as the data-frame reader reads it; its message is the error
    record's text."""


_BOM = b"\xef\xbb\xbf"
_BLANK = b" \t\r\n"
_FIELD_REST = re.compile(rb"[^,\r\n]*+")  # the rest of an unquoted field (a quote inside it is text)
_QUOTED_REST = re.compile(rb'[^"]*+(?:""[^"]*+)*+')  # a quoted field up to its closing quote ("" is a quote)
_JSON_STRING = re.compile(r'"(?:[^"\\]++|\\.)*+(?:"|\\?\Z)', re.S)  # to its closing quote or the end
# A stretch of JSON text without brackets outside its strings (the strings whole, a broken one not taken).
_JSON_FLAT = re.compile(r'(?:[^"\[\]{}]++|"(?:[^"\\]++|\\.)*+")*+', re.S)
_JSON_BLANK = re.compile(r"[ \t\n\r]*")


class _CsvHeader:
    """Finds the record a CSV reader with default settings takes as its header in the bytes of
    ``buffer`` as they come (``feed``, then ``finish``), as the reader's tokenizer does: a UTF-8
    byte-order mark at the very start is skipped, and so are empty lines (any of "\\r", "\\n" and
    "\\r\\n" ends a line, and a comma right after a "\\r" goes with it) and lines of spaces and tabs
    only; a line that starts with spaces or tabs and goes on is read from the start of its line
    (after the last "\\n"). The record runs to the first line end outside quotes: a field that
    starts with a quote runs to its closing quote, line ends included ("" inside it is a quote).
    ``begin`` and ``end`` are the offsets of the header's first byte and of the line end after it
    (``end`` is the length of the data when the data ends the header); a header longer than
    ``MAX_LINE_BYTES`` is refused as a line."""

    _RECORD, _BLANKS, _FIELD_START, _FIELD, _QUOTED, _QUOTE_IN_QUOTED, _DONE = range(7)
    _EMPTY_LINES = re.compile(rb"(?:\n|\r[\n,]?)*+")
    _SPACES = re.compile(rb"[ \t]*+")
    _UNQUOTED_FIELDS = re.compile(rb'(?:(?:[^"\r\n,][^,\r\n]*+)?,)*+')  # whole fields without quotes

    def __init__(self):
        self.buffer = bytearray()
        self.begin = self.end = None
        self._state = None  # not started: a byte-order mark is looked for first
        self._pos = 0
        self._data_start = 0  # after the byte-order mark

    @property
    def done(self):
        return self._state == self._DONE

    def feed(self, chunk):
        """Takes the next bytes of the data."""
        self.buffer += chunk
        self._scan(final=False)

    def finish(self):
        """The data has ended: a header under way ends with it (a quoted field left open is an error)."""
        self._scan(final=True)
        if self._state == self._QUOTED:
            raise ValueError("the data file ends inside the quoted header field that starts at byte {}".format(
                self.begin))
        if self.begin is not None and self.end is None:
            self.end = len(self.buffer)
            self._state = self._DONE

    def _scan(self, final):
        buffer, pos, size = self.buffer, self._pos, len(self.buffer)
        if self._state is None:
            if size < len(_BOM) and not final:
                return
            if buffer.startswith(_BOM):
                pos = self._data_start = len(_BOM)
            self._state = self._RECORD
        while pos < size and self._state != self._DONE:
            state = self._state
            if state == self._RECORD:
                pos = self._EMPTY_LINES.match(buffer, pos).end()
                if pos == size:
                    if buffer[pos - 1] == 0x0d and not final:
                        pos -= 1  # what goes with a "\r" is seen in the next bytes
                    break
                if buffer[pos] in b" \t":
                    self._state = self._BLANKS
                else:
                    self._state, self.begin = self._FIELD_START, pos
            elif state == self._BLANKS:
                pos = self._SPACES.match(buffer, pos).end()
                if pos == size:
                    break
                if buffer[pos] in b"\r\n":
                    self._state = self._RECORD  # a blank line: the empty lines' pattern takes its end
                else:
                    line = buffer.rfind(b"\n", self._data_start, pos)
                    pos = self.begin = line + 1 if line >= 0 else self._data_start
                    self._state = self._FIELD_START
            elif state == self._FIELD_START:
                pos = self._UNQUOTED_FIELDS.match(buffer, pos).end()
                if pos == size:
                    break
                if buffer[pos] == 0x22:  # '"'
                    self._state = self._QUOTED
                    pos += 1
                else:
                    self._state = self._FIELD
            elif state == self._FIELD:
                pos = _FIELD_REST.match(buffer, pos).end()
                if pos < size:
                    pos = self._end_field(pos)
            elif state == self._QUOTED:
                pos = _QUOTED_REST.match(buffer, pos).end()
                if pos < size:  # a lone quote: the field's end, unless a quote follows
                    self._state = self._QUOTE_IN_QUOTED
                    pos += 1
            else:  # after a quote inside a quoted field
                byte = buffer[pos]
                if byte == 0x22:
                    self._state = self._QUOTED
                    pos += 1
                elif byte in b",\r\n":
                    pos = self._end_field(pos)
                else:
                    self._state = self._FIELD  # text after the closing quote belongs to the field
            if self.begin is not None and pos - self.begin > MAX_LINE_BYTES:
                raise _InputTooLarge(_LINE_TOO_LONG.format(MAX_LINE_BYTES))
        self._pos = pos

    def _end_field(self, pos):
        """At the byte that ends a field (a comma or a line end): where the scan goes on."""
        if self.buffer[pos] == 0x2c:  # ','
            self._state = self._FIELD_START
            return pos + 1
        self._state, self.end = self._DONE, pos
        return pos


def _csv_fields(record):
    """The field texts of a CSV header record (the bytes between its start and its line end) as the
    reader takes them: quotes around a field removed, "" inside them a quote, text after the closing
    quote kept, a field cut at a NUL character (the whole field is decoded first)."""
    if b'"' not in record:
        fields = record.split(b",")
    else:
        fields, pos = [], 0
        while True:
            if record.startswith(b'"', pos):
                quoted = _QUOTED_REST.match(record, pos + 1)
                rest = _FIELD_REST.match(record, quoted.end() + 1)
                fields.append(quoted.group().replace(b'""', b'"') + rest.group())
            else:
                rest = _FIELD_REST.match(record, pos)
                fields.append(rest.group())
            pos = rest.end() + 1
            if pos > len(record):
                break
    return [field.decode("utf-8").split("\0", 1)[0] for field in fields]


def _column_names(fields):
    """The column names the reader makes of header ``fields``: "Unnamed: i" for an empty field, and
    repeated names told apart by ".1", ".2", ... (the named columns first, then the unnamed ones,
    each suffix skipping names the header already holds)."""
    names = [name if name else "Unnamed: {}".format(i) for i, name in enumerate(fields)]
    if len(set(names)) == len(names):
        return names
    held = Counter(names)  # the names the header holds as they are replaced
    counts = {}
    # A name held once keeps it, and no other name's suffix is looked up in ``counts`` while it is held.
    repeated = [i for i, name in enumerate(names) if held[name] > 1]
    for i in [i for i in repeated if fields[i]] + [i for i in repeated if not fields[i]]:
        col = old = names[i]
        count = counts.get(col, 0)
        while count > 0:
            counts[old] = count + 1
            col = "{}.{}".format(old, count)
            count = count + 1 if held[col] > 0 else counts.get(col, 0)
        held[old] -= 1
        held[col] += 1
        names[i] = col
        counts[col] = count + 1
    return names


def _wanted_columns(time_column, feature_columns, target_columns):
    """The names of the columns the job reads, in order, or None when an argument names no columns
    (the job refuses it)."""
    if not isinstance(time_column, str):
        return None
    wanted = [time_column]
    for names in (feature_columns, target_columns):
        if not isinstance(names, (list, np.ndarray)) or not all(isinstance(name, str) for name in names):
            return None
        wanted.extend(names)
    return list(dict.fromkeys(wanted))


def _kept_positions(names, wanted):
    """The positions of ``names`` (a file's columns) that the job is given. None: every column, for a
    file of at most ``MAX_WHOLE_FILE_COLUMNS`` columns, which is read whole (the job's checks then
    see the same frame as for the file's data given as a frame). Of a wider file, the columns the
    job names that it has (its first column when it has none, so that the job still sees the row
    count)."""
    if len(names) <= MAX_WHOLE_FILE_COLUMNS:
        return None
    present = [names.index(name) for name in set(wanted or ()).intersection(names)]
    return sorted(present) or [0]


class _Prefixed(io.RawIOBase):
    """The bytes ``prefix`` and then those of the stream ``raw``."""

    def __init__(self, prefix, raw):
        super().__init__()
        self._prefix = memoryview(prefix)
        self._raw = raw

    def readable(self):
        return True

    def readinto(self, buffer):
        if self._prefix:
            count = min(len(buffer), len(self._prefix))
            buffer[:count] = self._prefix[:count]
            self._prefix = self._prefix[count:]
            return count
        return self._raw.readinto(buffer)


class _BoundedReader(io.RawIOBase):
    """The bytes of ``raw``, refused with ``_InputTooLarge`` as soon as more than ``MAX_DATA_BYTES``
    have been read, or (with ``lines``) a line holds more than ``MAX_LINE_BYTES`` (any of "\\r",
    "\\n" and "\\r\\n" ends a line).

    With ``lines`` it also notes (``blanks_after_cr``) a line that starts with blanks and goes on
    after a line ended by a lone "\\r": the reader takes such a line up again from the last "\\n"
    (or the start of the bytes it holds), across the lines before it. Once ``refusal`` is set, such
    a line raises ``_NotReadAlike`` with that text."""

    _CR_THEN_BLANKS = re.compile(rb"\r(?!\n)[ \t]++[^ \t\r\n]")
    _OPEN_END = re.compile(rb"\r[ \t]*+\Z")  # what the next bytes may make such a line of

    def __init__(self, raw, lines):
        super().__init__()
        self._raw = raw
        self._lines = lines
        self._total = 0
        self._line = 0  # bytes of the line under way
        self._open = b""  # the end of the bytes so far that may begin such a line
        self.blanks_after_cr = False
        self.refusal = None

    def readable(self):
        return True

    def readinto(self, buffer):
        count = self._raw.readinto(buffer)
        if not count:
            return count
        self._total += count
        if self._total > MAX_DATA_BYTES:
            raise _InputTooLarge(_FILE_TOO_LARGE.format(MAX_DATA_BYTES))
        if self._lines:
            chunk = bytes(memoryview(buffer)[:count])
            self._count_lines(chunk)
            self._watch_blanks_after_cr(chunk)
        return count

    def _watch_blanks_after_cr(self, chunk):
        if not self.blanks_after_cr:
            text = self._open + chunk
            self.blanks_after_cr = self._CR_THEN_BLANKS.search(text) is not None
            end = self._OPEN_END.search(text)
            self._open = b"" if end is None else text[end.start():]  # a line at most: the line bound holds
        if self.blanks_after_cr and self.refusal is not None:
            raise _NotReadAlike(self.refusal)

    def _count_lines(self, chunk):
        pieces = chunk.replace(b"\r", b"\n").split(b"\n")
        longest = self._line + len(pieces[0])
        if len(pieces) > 1:
            longest = max(longest, max(map(len, pieces[1:])))
            self._line = len(pieces[-1])
        else:
            self._line = longest
        if longest > MAX_LINE_BYTES:
            raise _InputTooLarge(_LINE_TOO_LONG.format(MAX_LINE_BYTES))


def _read_csv_limited(source, wanted=None):
    """A comma-separated file (a binary stream), at most one row past the row limit (so the limit
    still refuses) and within the byte bounds, with the columns ``_kept_positions`` picks among its
    names (``wanted``: those the job reads, or None).

    A file of at most ``MAX_WHOLE_FILE_COLUMNS`` columns is handed to the reader as it is. Of a
    wider one the reader is handed the columns to read, by name, and a header whose names would
    cost it the square of their number (``_costly_names``) is replaced by the positions of the
    columns as names, its own names being worked out here. The reader then reads the rows as it
    would the whole file, unless a line that starts with blanks follows a line ended by a lone
    "\\r" (see ``_BoundedReader``): the reader takes such a line up again from before it, so what
    it reads depends on what it was given before; such a wide file is refused."""
    reader = _BoundedReader(source, lines=True)
    header = _CsvHeader()
    while not header.done:
        chunk = reader.read(1 << 16)
        if not chunk:
            header.finish()
            break
        header.feed(chunk)
    taken = bytes(header.buffer)
    if not header.done:  # no header at all (an empty or blank file): the reader says so
        return pd.read_csv(io.BytesIO(taken), nrows=MAX_DATA_SIZE + 1)
    fields = _csv_fields(taken[header.begin:header.end])
    names = _column_names(fields)
    keep = _kept_positions(names, wanted)
    costly = _costly_names(fields)
    if keep is None or (len(keep) == len(names) and not costly):
        return pd.read_csv(io.BufferedReader(_Prefixed(taken, reader)), nrows=MAX_DATA_SIZE + 1)
    reader.refusal = _BLANKS_AFTER_CR.format(MAX_WHOLE_FILE_COLUMNS)
    if reader.blanks_after_cr:
        raise _NotReadAlike(reader.refusal)
    # Every column named reads as the whole file (the reader makes an index of the extra first fields
    # of rows longer than the header when some columns only are read, or all of them without a list).
    whole = len(keep) == len(names)
    if not costly:
        return pd.read_csv(io.BufferedReader(_Prefixed(taken, reader)), nrows=MAX_DATA_SIZE + 1,
                           usecols=[names[i] for i in keep])  # by position, rows longer than the header read otherwise
    stand_in = ",".join(map(str, range(len(names)))).encode()
    rest = _Prefixed(stand_in + taken[header.end:], reader)
    frame = pd.read_csv(io.BufferedReader(rest), nrows=MAX_DATA_SIZE + 1,
                        usecols=None if whole else [str(i) for i in keep])
    frame.columns = [names[int(label)] for label in frame.columns]
    return frame


def _costly_names(fields):
    """Whether the reader would spend the square of the number of header ``fields`` naming its
    columns: more than ``MAX_WHOLE_FILE_COLUMNS`` of them, some empty or alike."""
    return len(fields) > MAX_WHOLE_FILE_COLUMNS and ("" in fields or len(set(fields)) < len(fields))


def _json_items(content, bound):
    """At least the number of values of the JSON text ``content`` (a member or an element is one,
    and so is each object or array): its commas and opening brackets outside strings, plus one.
    Strings are looked at only when the count of all commas and brackets is past ``bound``."""
    def structure(text):
        return text.count(",") + text.count("[") + text.count("{") + 1

    count = structure(content)
    return structure(_JSON_STRING.sub("", content)) if count > bound else count


class _JsonSelection:
    """A JSON data document read one row (an element of a top-level array) or one column (a member
    of a top-level object) at a time, keeping of each only the columns the job reads and the first
    one: what the reader is then given holds no other column, and no row or column is parsed that
    holds more than ``MAX_JSON_ROW_ITEMS`` values (nor the document more than
    ``MAX_JSON_CONTAINERS`` arrays and objects). An array's elements past one row more than the
    row limit are not read (the limit still refuses)."""

    def __init__(self, text, wanted):
        self.text = text
        self.keep = set(wanted)
        self.columns = {}  # the names of the columns seen, in order
        self.first = None  # the document's first column, kept too
        self.document = None  # what is kept, in the document's layout
        self._containers = 0
        self._width = 0  # the longest array row so far
        self._decoder = json.JSONDecoder()

    def _blank(self, pos):
        return _JSON_BLANK.match(self.text, pos).end()

    def _fail(self, message, pos):
        raise json.JSONDecodeError(message, self.text, pos)

    def _value(self, pos):
        """(the value at ``pos``, the position after it), within the bounds."""
        text = self.text
        if text.startswith(("[", "{"), pos):
            end, depth, nested = pos, 0, 0
            while True:
                if end >= len(text):
                    self._fail("Unterminated array or object", pos)
                bracket = text[end]
                if bracket in "[{":
                    depth += 1
                    nested += 1
                    if nested > MAX_JSON_ROW_ITEMS:
                        raise _InputTooLarge(_ROW_TOO_LARGE.format(MAX_JSON_ROW_ITEMS))
                elif bracket in "]}":
                    depth -= 1
                    if depth == 0:
                        break
                else:
                    self._fail("Unterminated string", end)
                end = _JSON_FLAT.match(text, end + 1).end()
            self._containers += nested
            if self._containers > MAX_JSON_CONTAINERS:
                raise _InputTooLarge(_TOO_MANY_CONTAINERS.format(MAX_JSON_CONTAINERS))
            if _json_items(text[pos:end + 1], MAX_JSON_ROW_ITEMS) > MAX_JSON_ROW_ITEMS:
                raise _InputTooLarge(_ROW_TOO_LARGE.format(MAX_JSON_ROW_ITEMS))
        return self._decoder.raw_decode(text, pos)

    def read(self):
        text = self.text
        pos = self._blank(0)
        if not text.startswith(("[", "{"), pos):
            return False  # not a table: the reader is given the document as it is
        closing = "]" if text[pos] == "[" else "}"
        self._containers = 1
        pos = self._blank(pos + 1)
        count = 0
        self.document = [] if closing == "]" else {}
        if text.startswith(closing, pos):
            pos += 1
        else:
            while True:
                if closing == "]":
                    if count > MAX_DATA_SIZE:
                        return True  # a row past the row limit is read: the rest is not
                    value, pos = self._value(pos)
                    self._row(value)
                else:
                    if not text.startswith('"', pos):
                        self._fail("Expecting property name enclosed in double quotes", pos)
                    if count >= MAX_JSON_ROW_ITEMS:
                        raise _InputTooLarge(_ROW_TOO_LARGE.format(MAX_JSON_ROW_ITEMS))
                    name, pos = json.decoder.scanstring(text, pos + 1)
                    pos = self._blank(pos)
                    if not text.startswith(":", pos):
                        self._fail("Expecting ':' delimiter", pos)
                    value, pos = self._value(self._blank(pos + 1))
                    self._member(name, value)
                count += 1
                pos = self._blank(pos)
                if text.startswith(",", pos):
                    pos = self._blank(pos + 1)
                elif text.startswith(closing, pos):
                    pos += 1
                    break
                else:
                    self._fail("Expecting ',' delimiter", pos)
        if self._blank(pos) != len(text):
            self._fail("Extra data", self._blank(pos))
        return True

    def _member(self, name, value):
        if self.first is None:
            self.first = name
        self.columns[name] = None
        if name in self.keep or name == self.first:
            self.document[name] = value

    def _row(self, row):
        if isinstance(row, dict):
            if self.first is None and row:
                self.first = next(iter(row))
            self.columns.update(dict.fromkeys(row))
            row = {name: value for name, value in row.items() if name in self.keep or name == self.first}
        elif isinstance(row, list):
            # Columns by position: named by integers, which the job's column names never are.
            if self.first is None:
                self.first = 0
            if len(row) > self._width:
                self.columns.update(dict.fromkeys(range(self._width, len(row))))
                self._width = len(row)
            row = row[:1]
        else:
            self.columns.setdefault(0)
        self.document.append(row)

    def drop_first(self):
        """Leaves out the first column unless the job reads it."""
        if self.first is None or self.first in self.keep:
            return
        if isinstance(self.document, dict):
            self.document.pop(self.first, None)
        else:
            for row in self.document:
                if isinstance(row, dict):
                    row.pop(self.first, None)


def _read_json_limited(source, wanted=None):
    """A JSON document (a binary stream) within the byte bound. A document of at most
    ``MAX_WHOLE_FILE_COLUMNS`` columns and ``MAX_JSON_ITEMS`` values is read whole, as the reader
    reads it. A table past one of these bounds gives the columns the job reads (``wanted``: their
    names, or None) when it has them all, else the named columns it has and its first one (see
    ``_JsonSelection``); any other document past the value bound is refused."""
    content = _BoundedReader(source, lines=False).readall()
    text = content.decode("utf-8")
    selection = _JsonSelection(text, wanted or ())
    if selection.read():
        if (len(selection.columns) > MAX_WHOLE_FILE_COLUMNS
                or _json_items(text, MAX_JSON_ITEMS) > MAX_JSON_ITEMS):
            if wanted is not None and all(name in selection.columns for name in wanted):
                selection.drop_first()
            return _json_frame(selection.document)
    elif _json_items(text, MAX_JSON_ITEMS) > MAX_JSON_ITEMS:
        raise _InputTooLarge(_TOO_MANY_ITEMS.format(MAX_JSON_ITEMS))
    return pd.read_json(io.BytesIO(content))


def _json_frame(document):
    """The frame the reader makes of ``document`` (the kept part of a table), its columns named by
    the document's keys as they stand: the reader turns names that all look like numbers into
    numbers ("0" and "1" into 0 and 1), which the job's column names, texts, would then miss."""
    frame = pd.read_json(io.StringIO(json.dumps(document)))
    if isinstance(document, dict):
        keys = list(document)
    elif all(isinstance(row, dict) for row in document):
        keys = list(dict.fromkeys(name for row in document for name in row))
    else:
        return frame  # rows by position: their columns are positions, no names
    if len(keys) == frame.shape[1]:  # the reader keeps the keys' order (of first appearance)
        frame.columns = pd.Index(keys, dtype=object)
    return frame


def _cause(error):
    """The first line of an error's text, after its type name."""
    lines = str(error).strip().splitlines()
    return type(error).__name__ + (": " + lines[0] if lines else "")


def zemeil(dataName, execution_mode=AnomalyExecutionModeType.STREAM, train_test_split_ratio=1, feature_columns=None,
           target_columns=None, time_column=None, time_format=DEFAULT_TIME_FORMAT,
           algorithm_type=AnomalyAlgorithmType.DEEPAD, num_estimators=1, dag_type=TSPDAGType.BENCHMARK_ML,
           total_execution_time=240, execution_time_per_pipeline=-1, execution_type="single_node_random_search",
           lookback_win=None, observation_window=10, scoring_method=AnomalyScoringAlgorithmType.CHISQUARE,
           scoring_threshold=10, prediction_type=AnomalyScoringPredictionType.RECENT,
           anomaly_estimator=WindowADAlgorithmType.ISOLATION_FOREST, outputdataName="", n_jobs=4):
    """Loads ``dataName`` (a data frame, or a ".csv", ".json" or ".csv.gz" path), runs the anomaly
    job on it and returns its record; with ``outputdataName``, also writes the record there as JSON.
    A data source that cannot be read writes nothing, and removes an output file an earlier run
    left at ``outputdataName``, so that no output is taken for this run's (``_remove_output``). A
    file is read whole, unless it is too wide for that: then the job is given the columns it names
    (``_kept_positions``, ``_read_json_limited``)."""
    data, refusal = _load(dataName, _wanted_columns(time_column, feature_columns, target_columns))
    if refusal is not None:
        if isinstance(outputdataName, str) and len(outputdataName) > 0:
            _remove_output(outputdataName)
        return refusal
    try:
        results = zemeil_wrapper(
            data, execution_mode=execution_mode, train_test_split_ratio=train_test_split_ratio,
            feature_columns=feature_columns, target_columns=target_columns, time_column=time_column,
            time_format=time_format, algorithm_type=algorithm_type, num_estimators=num_estimators,
            dag_type=dag_type, total_execution_time=total_execution_time,
            execution_time_per_pipeline=execution_time_per_pipeline, execution_type=execution_type,
            lookback_win=lookback_win, observation_window=observation_window, scoring_method=scoring_method,
            scoring_threshold=scoring_threshold, prediction_type=prediction_type,
            anomaly_estimator=anomaly_estimator, n_jobs=n_jobs)
        if len(outputdataName) > 0:
            _write_record(results, outputdataName)
        return results
    except Exception as error:
        _print_trace()
        if len(outputdataName) > 0:
            _write_record({"error": str(error)}, outputdataName)
        return {"error": str(error)}


def _load(dataName, wanted):
    """(the data of ``dataName``, None), or (None, the refusal record) when it cannot be read."""
    import gzip

    if not isinstance(dataName, (pd.DataFrame, str)):
        return None, {"error": "provide valid data path: " + _not_a_source(dataName)}
    try:
        if isinstance(dataName, pd.DataFrame):
            return dataName, None
        if dataName.endswith(".csv"):
            with open(dataName, "rb") as stream:
                return _read_csv_limited(stream, wanted), None
        if dataName.endswith(".json"):
            with open(dataName, "rb") as stream:
                return _read_json_limited(stream, wanted), None
        if dataName.endswith(".csv.gz"):
            with gzip.open(dataName, "rb") as stream:
                return _read_csv_limited(stream, wanted), None
        return None, {"error": "provide a csv or a json file path"}
    except (_InputTooLarge, _NotReadAlike) as refusal:
        return None, {"error": str(refusal)}
    except Exception as error:
        where = "" if os.path.isabs(dataName) else " (" + os.path.abspath(dataName) + ")"
        return None, {"error": "provide valid data path: {!r}{} could not be read: {}".format(
            dataName, where, _cause(error))}


def _not_a_source(value):
    """Why ``value``, neither a data frame nor a text, is no data source: what the job takes and what it was
    given, named by its type and shape or length (a short number as itself), never by its values."""
    if value is None or (isinstance(value, numbers.Number) and len(repr(value)) <= 32):
        given, hint = repr(value), ""
    elif isinstance(value, numbers.Number):
        given, hint = f"a number of type {type(value).__name__}", ""
    else:
        given, hint = described_input(value, "dataName")[0], ""
        if isinstance(value, (np.ndarray, pd.Series, list, tuple)):
            hint = ("; put the values in a pandas DataFrame whose columns carry the names given as time_column, "
                    "feature_columns and target_columns")
    return f"zemeil takes a data frame or the path of a .csv, .json or .csv.gz file as text, not {given}{hint}"


# Errors creating the temporary file beside the output that writing the output itself may escape:
# a folder without write permission, on a read-only file system, or a name too long for the suffix.
_NO_TEMPORARY_FILE = (errno.EACCES, errno.EPERM, errno.EROFS, errno.ENAMETOOLONG)


def _write_record(record, path):
    """Writes ``record`` to ``path`` as one JSON document. A regular file, or a path where nothing
    is, gets the record under a hidden temporary name in the same folder that is renamed over
    ``path`` once complete: a reader, or a run stopped while it writes, finds the earlier file or
    the whole record, never a part. An existing file keeps its permission bits; a link is followed,
    so that the file it names is replaced. Anything else (a device such as /dev/null, a named pipe,
    an open descriptor such as /dev/stdout) is written to directly, and so is a file whose folder
    takes no temporary file (no write permission, a read-only file system, a name too long)."""
    try:
        mode = os.stat(path).st_mode
    except FileNotFoundError:
        mode = None
    if (mode is not None and not stat.S_ISREG(mode)) or _names_a_descriptor(path):
        _write_directly(record, path)
        return
    output = None
    with completed(os.path.realpath(path)) as partial:
        try:
            output = open(partial, "x")
        except OSError as error:
            if error.errno not in _NO_TEMPORARY_FILE:
                raise
        if output is not None:
            with output:
                _dump(record, output)
            if mode is not None:
                with contextlib.suppress(OSError):
                    os.chmod(partial, stat.S_IMODE(mode))
    if output is None:
        _write_directly(record, path)


def _write_directly(record, path):
    with open(path, "w") as output:
        _dump(record, output)


def _dump(record, output):
    """``record`` as one JSON document, as the standard writer writes it with its defaults: a real
    that is not finite is the bare word NaN, Infinity or -Infinity (Python's and pandas' readers
    read them back as reals)."""
    json.dump(record, output)


def _remove_output(path):
    """Removes the output file at ``path`` that an earlier run may have left, after a data source
    that could not be read: no output file then stands for this run. A link is followed as the
    writer follows it (the file it names is removed); a device, a named pipe or an open descriptor
    is left alone, and so is a path where nothing is. A file that cannot be removed ends the call
    with the system's error, as a file the writer cannot write does."""
    try:
        mode = os.stat(path).st_mode
    except (FileNotFoundError, NotADirectoryError):
        return
    if not stat.S_ISREG(mode) or _names_a_descriptor(path):
        return
    with contextlib.suppress(FileNotFoundError):
        os.unlink(os.path.realpath(path))


def _names_a_descriptor(path):
    """Whether ``path`` reaches, through links, a process's open descriptor (/dev/stdout,
    /dev/fd/1, /proc/self/fd/1), whatever the descriptor is open on: renaming a file over it would
    replace the file, not write to the descriptor."""
    current = os.path.abspath(path)
    for _ in range(40):  # as many links as the system follows
        folder = os.path.realpath(os.path.dirname(current))
        if folder == "/proc" or folder.startswith("/proc/"):
            return True
        current = os.path.join(folder, os.path.basename(current))
        try:
            current = os.path.join(folder, os.readlink(current))
        except OSError:
            return False
    return False


def _timestamps(train_times, test_times, scored_is_training, n, contextual):
    """The time texts of the last ``n`` scored rows (the training rows followed by the test rows
    under ``contextual``)."""
    if scored_is_training:
        times = train_times
    elif contextual:
        times = np.concatenate([train_times, test_times])
    else:
        times = test_times
    m = min(n, len(times))
    return times[len(times) - m:] if m > 0 else times[:0]


def _is_contextual(prediction_type, scoring_method, X):
    return (prediction_type.name in ("SLIDING", "RECENT") and scoring_method.name == "CONTEXTUAL_ANOMALY"
            and X is not None)


def _positions_within(names, within):
    return [within.index(name) for name in names]


def _accepts_ends(function):
    try:
        parameters = inspect.signature(function).parameters.values()
    except (TypeError, ValueError):
        return False
    return any(parameter.kind == parameter.VAR_KEYWORD or (
        parameter.name == "ends" and parameter.kind in (parameter.KEYWORD_ONLY, parameter.POSITIONAL_OR_KEYWORD))
        for parameter in parameters)


_cached_accepts_ends = functools.lru_cache(maxsize=16)(_accepts_ends)


def _takes_ends(function):
    """Whether the search function ``function`` accepts the keyword ``ends`` (by name, or through
    ``**kwargs``); its signature is looked at once."""
    try:
        return _cached_accepts_ends(function)
    except TypeError:  # not hashable
        return _accepts_ends(function)


def run_timeseries_deepad(train_data, test_data, feature_columns, target_columns, time_column, lookback_win=None,
                          num_estimators=4, total_execution_time=240, execution_time_per_pipeline=-1,
                          execution_type="single_node_random_search", dag_type=TSPDAGType.BENCHMARK_ML,
                          observation_window=10, scoring_method=AnomalyScoringAlgorithmType.CHISQUARE,
                          scoring_threshold=10, anomaly_prediction_type=AnomalyScoringPredictionType.RECENT,
                          n_jobs=4):
    """Prediction-based runner: a searched forecasting pipeline as one ``PredAD`` (``num_estimators``
    1) or the best few as a ``DeepAD``; fitted on the training part, scoring the test part (or,
    with the batch prediction type, the training part)."""
    results = {}
    start = time.time()
    backup_timestamps = copy.deepcopy(train_data[time_column].astype(str).values)
    backup_test_timestamps = copy.deepcopy(test_data[time_column].astype(str).values)
    train_data[time_column] = train_data[time_column].astype(np.int64).astype(float)
    test_data[time_column] = test_data[time_column].astype(np.int64).astype(float)
    names = list(train_data.columns)
    time_column = names.index(time_column)
    feature_columns = _positions_within(feature_columns, names)
    target_columns = _positions_within(target_columns, names)
    if isinstance(train_data, pd.DataFrame):
        train_data = train_data.values
    if isinstance(test_data, pd.DataFrame):
        test_data = test_data.values
    search = dict(X=train_data, feature_columns=feature_columns, target_columns=target_columns,
                  lookback_win=lookback_win, pred_win=1, dag_type=dag_type, total_execution_time=total_execution_time,
                  execution_type=execution_type, store_lookback_history=True, num_estimators=num_estimators,
                  n_jobs=n_jobs)
    if _takes_ends(generate_tsp_models):
        ends = Counter()
        best_models_scores, all_models_scores = generate_tsp_models(**search, ends=ends)
    else:
        # A search function without the keyword: the ends of the searches it runs on this thread are counted here.
        with path_ends() as ends:
            best_models_scores, all_models_scores = generate_tsp_models(**search)
    if not best_models_scores:
        raise NoPipelineFinished(len(all_models_scores), total_execution_time, ends)
    best_models = [model for model, _ in best_models_scores]
    all_models = [model for model, _ in all_models_scores]
    all_scores = [score for _, score in all_models_scores]
    finished_pipelines = [model for model, score in zip(all_models, all_scores) if not np.isnan(score)]
    common = dict(lookback_win=lookback_win, feature_columns=feature_columns, target_columns=target_columns,
                  time_column=None, store_lookback_history=True, pred_win=1, observation_window=observation_window,
                  scoring_method=scoring_method.value, scoring_threshold=scoring_threshold)
    if num_estimators == 1:
        pipeline = PredAD(steps=best_models[0].steps, **common)
    else:
        num_models_to_use = len(best_models) if len(best_models) < num_estimators else num_estimators
        predad_estimators = [PredAD(steps=best_models[i].steps, **common) for i in range(num_models_to_use)]
        pipeline = DeepAD(steps=predad_estimators, observation_window=observation_window,
                          scoring_method=scoring_method.value, scoring_threshold=scoring_threshold)
    X = None if anomaly_prediction_type == AnomalyScoringPredictionType.BATCH else test_data
    value = anomaly_prediction_type.value
    with worker_threads(n_jobs):
        pipeline.fit(train_data)
        predictions = pipeline.predict(X, prediction_type=value)
        anomaly_scores, thresholds = pipeline.anomaly_score(X=X, prediction_type=value, return_threshold=True)
    results["timestamps"] = _timestamps(backup_timestamps, backup_test_timestamps, X is None, len(anomaly_scores),
                                        _is_contextual(anomaly_prediction_type, scoring_method, X))
    results["model_summary"] = get_sklearn_str_repr(pipeline if num_estimators == 1 else pipeline.steps[0])
    results["run_time"] = time.time() - start
    results["anomaly_score"] = anomaly_scores
    results["anomaly_threshold"] = thresholds
    results["predictions"] = predictions
    results["lookback_win"] = lookback_win
    results["num_pipelines_explored"] = len(all_models)
    results["num_pipelines_finished"] = len(finished_pipelines)
    return results


class NoPipelineFinished(RuntimeError):
    """The pipeline search of the prediction-based runner ended without a finished pipeline: its
    text says whether the time budget stopped some (and how to give more), every pipeline failed or
    none was started. ``ends`` counts how the search's paths ended ("finished", "stopped", "failed")."""

    def __init__(self, explored, budget, ends):
        budgeted = budget is not None and budget > 0
        if not explored:
            text = "no pipeline was started: the search ended without trying one"
            if budgeted:
                text += " (search budget {:g} s)".format(budget)
        # Without a count of how the paths ended, a search under a budget is taken to have run out of it.
        elif budgeted and (ends.get("stopped", 0) or not ends):
            text = "no pipeline finished within the {:g} s search budget ({} explored); give a larger -te".format(
                budget, explored)
        else:
            text = "no pipeline finished: all {} explored failed (their errors are logged as warnings)".format(
                explored)
        super().__init__(text)


def _positions(train_data, test_data, time_column, feature_columns, target_columns):
    """(training time texts, test time texts, time position among the training columns, target
    positions and feature positions within the feature columns)."""
    train_times = train_data[time_column].astype(str).values.copy()
    test_times = test_data[time_column].astype(str).values.copy()
    time_position = list(train_data.columns).index(time_column)
    return (train_times, test_times, time_position, _positions_within(target_columns, list(feature_columns)),
            _positions_within(feature_columns, list(feature_columns)))


def run_timeseries_windowad(train_data, test_data, time_column, feature_columns, target_columns, lookback_win=None,
                            observation_window=10, scoring_method=AnomalyScoringAlgorithmType.CHISQUARE,
                            scoring_threshold=10, prediction_type=AnomalyScoringPredictionType.RECENT,
                            return_threshold=True, anomaly_estimator=WindowADAlgorithmType.ISOLATION_FOREST,
                            data_stationarizer=True):
    """Window-based runner: one ``WindowAD`` of ``anomaly_estimator``, optionally on stationarised
    data (with the batch prediction type only)."""
    results = {}
    start = time.time()
    backup_timestamps, backup_test_timestamps, time_column, target_columns, feature_columns_ind = _positions(
        train_data, test_data, time_column, feature_columns, target_columns)
    pipeline = get_windowad_anomaly_estimator(
        anomaly_estimator=anomaly_estimator.value, lookback_win=lookback_win, target_columns=target_columns,
        time_column=time_column, scoring_method=scoring_method.value, observation_window=observation_window,
        scoring_threshold=scoring_threshold)
    train_data = train_data[list(feature_columns)].to_numpy()
    test_data = test_data[list(feature_columns)].to_numpy()
    if data_stationarizer and prediction_type == AnomalyScoringPredictionType.BATCH:
        ds_transformer = DataStationarizer(feature_columns=feature_columns_ind, target_columns=target_columns)
        train_data_transformed = ds_transformer.fit_transform(train_data, y=None)
        if train_data.shape[0] != train_data_transformed.shape[0]:
            train_data = np.insert(train_data_transformed, 0, train_data_transformed[0], axis=0)
        test_data_transformed = ds_transformer.transform(test_data)
        if test_data.shape[0] != test_data_transformed.shape[0]:
            test_data = np.insert(test_data_transformed, 0, test_data_transformed[0], axis=0)
    pipeline.fit(train_data)
    X = None if prediction_type == AnomalyScoringPredictionType.BATCH else test_data
    return _score_and_report(results, start, pipeline, X, prediction_type, scoring_method, scoring_threshold,
                             return_threshold, lookback_win, backup_timestamps, backup_test_timestamps)


def _score_and_report(results, start, pipeline, X, prediction_type, scoring_method, scoring_threshold,
                      return_threshold, lookback_win, train_times, test_times, before_summary=None,
                      contextual_times=True):
    """The shared end of the window, relationship and reconstruction runners: predict, set the
    scoring settings, score, and fill the runner's dictionary in its key order. Without
    ``contextual_times`` the scored part alone gives the timestamps."""
    predictions = pipeline.predict(X, prediction_type=prediction_type.value)
    pipeline.set_anomaly_scoring_params(scoring_method=scoring_method.value, scoring_threshold=scoring_threshold)
    anomalies = pipeline.anomaly_score(X, return_threshold=return_threshold, prediction_type=prediction_type.value)
    results["run_time"] = time.time() - start
    if return_threshold:
        results["anomaly_score"] = anomalies[0]
        results["anomaly_threshold"] = anomalies[1]
    else:
        results["anomaly_score"] = anomalies
    results["predictions"] = predictions
    results["lookback_win"] = lookback_win
    results["timestamps"] = _timestamps(train_times, test_times, X is None, len(results["anomaly_score"]),
                                        contextual_times and _is_contextual(prediction_type, scoring_method, X))
    if before_summary is not None:
        before_summary(pipeline)
    results["model_summary"] = get_sklearn_str_repr(pipeline)
    results["num_pipelines_explored"] = 1
    results["num_pipelines_finished"] = 1
    return results


def run_timeseries_relationshipAD(train_data, test_data, feature_columns, target_columns, time_column=None,
                                  lookback_win=None, observation_window=10,
                                  scoring_method=AnomalyScoringAlgorithmType.IID, scoring_threshold=10,
                                  prediction_type=AnomalyScoringPredictionType.RECENT, return_threshold=True,
                                  anomaly_estimator=RelationshipADAlgorithmType.GMM_L1):
    """Relationship-based runner: one ``RelationshipAD`` of ``anomaly_estimator``; only the iid
    scoring method is accepted."""
    if scoring_method != AnomalyScoringAlgorithmType.IID:
        return {"error": "RelationshipAD requires Anomaly Scoring Method to be IID"}
    results = {}
    start = time.time()
    backup_timestamps, backup_test_timestamps, time_column, target_columns, feature_columns_ind = _positions(
        train_data, test_data, time_column, feature_columns, target_columns)
    pipeline = get_relationshipad_anomaly_estimator(
        feature_columns=feature_columns, anomaly_estimator=anomaly_estimator.value, lookback_win=lookback_win,
        target_columns=target_columns, time_column=time_column, scoring_method=scoring_method.value,
        observation_window=observation_window, scoring_threshold=scoring_threshold)
    pipeline.lookback_win = lookback_win
    if lookback_win is None:
        # No window to keep: the relationship model scores rows, so nothing is put in front of new data.
        pipeline.store_lookback_history = False
    if len(target_columns) > 1 or len(feature_columns) > 1:
        train_data = train_data[list(feature_columns)].to_numpy()
        test_data = test_data[list(feature_columns)].to_numpy()
    else:
        train_data = train_data[feature_columns[0]].to_numpy().reshape(-1, 1)
        test_data = test_data[feature_columns[0]].to_numpy().reshape(-1, 1)
    pipeline.steps[0][1].feature_columns = feature_columns_ind
    pipeline.feature_columns = feature_columns_ind
    pipeline.fit(train_data)
    X = None if prediction_type == AnomalyScoringPredictionType.BATCH else test_data
    # Relationship scores are never contextual: the scored part alone gives the times.
    return _score_and_report(results, start, pipeline, X, prediction_type, scoring_method, scoring_threshold,
                             return_threshold, lookback_win, backup_timestamps, backup_test_timestamps,
                             contextual_times=False)


def run_timeseries_reconstructAD(train_data, test_data, feature_columns, target_columns, time_column=None,
                                 lookback_win=None, observation_window=10,
                                 scoring_method=AnomalyScoringAlgorithmType.CHISQUARE, scoring_threshold=10,
                                 prediction_type=AnomalyScoringPredictionType.RECENT, return_threshold=True,
                                 anomaly_estimator=ReconstructADAlgorithmType.DNN_AE):
    """Reconstruction-based runner: one ``ReconstructAD`` around the auto-encoder of
    ``anomaly_estimator``."""
    results = {}
    start = time.time()
    backup_timestamps, backup_test_timestamps, time_column, target_columns, feature_columns_ind = _positions(
        train_data, test_data, time_column, feature_columns, target_columns)
    pipeline = get_reconstructad_anomaly_estimator(
        feature_columns=feature_columns_ind, anomaly_estimator=anomaly_estimator.value, lookback_win=lookback_win,
        target_columns=target_columns, time_column=time_column, scoring_method=scoring_method.value,
        observation_window=observation_window, scoring_threshold=scoring_threshold, store_lookback_history=True)
    pipeline.lookback_win = lookback_win
    train_data = train_data[list(feature_columns)].to_numpy()
    test_data = test_data[list(feature_columns)].to_numpy()
    if isinstance(pipeline.steps[-1][1], Keipraes):
        pipeline.steps[0][1].feature_columns = feature_columns_ind
        pipeline.feature_columns = feature_columns_ind
    if anomaly_estimator == ReconstructADAlgorithmType.CNN:
        try:
            pipeline.fit(train_data)
        except BaseException:
            raise Exception("Lookback window not compatible with input dim of CNN")
    else:
        pipeline.fit(train_data)
    X = None if prediction_type == AnomalyScoringPredictionType.BATCH else test_data

    def second_step_as_text(fitted):
        name, estimator = fitted.steps[1]
        fitted.steps[1] = (name, str(estimator))

    return _score_and_report(results, start, pipeline, X, prediction_type, scoring_method, scoring_threshold,
                             return_threshold, lookback_win, backup_timestamps, backup_test_timestamps,
                             before_summary=second_step_as_text)


def get_sklearn_str_repr(sk_pipeline):
    """One line without blanks listing the named steps of ``sk_pipeline``: "[(step),(step),]"."""
    text = "["
    for step in sk_pipeline.steps:
        text += str(step) + ","
    text += "]"
    return text.replace("\n", "").replace("\t", "").replace(" ", "")


_SPLIT_TAKES = ("the size of the test part (the trailing rows that are scored) is a ratio below 1 (0.3: the last "
                "30 % of the rows) or a whole row count (30: the last 30 rows), not {!r}")


def _split_ratio(text):
    """The test size of the Stream split from the typed text: a whole row count of 1 or more, or a
    fraction strictly between 0 and 1. Any other value is a usage error saying what the option takes
    (the split would refuse it)."""
    try:
        count = int(text)
    except ValueError:
        count = None
    if count is not None:
        if count >= 1:
            return count
        raise argparse.ArgumentTypeError(_SPLIT_TAKES.format(text))
    try:
        ratio = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(_SPLIT_TAKES.format(text)) from None
    if 0 < ratio < 1:
        return ratio
    raise argparse.ArgumentTypeError(_SPLIT_TAKES.format(text))


def _time_format(text):
    """The time format typed: the word None gives no format (an integer time column is kept as its
    integers, any other is read by inference), as the job's refusals name it."""
    return None if text == "None" else text


def _show_progress():
    """The library's progress lines (a search's start, its finished paths, its end) on standard
    error, as the program runs; the results stay on standard output."""
    logger = logging.getLogger("divevi_ro_zera")
    if logger.level == logging.NOTSET or logger.level > logging.INFO:
        logger.setLevel(logging.INFO)
    handler = logging.StreamHandler(sys.stderr)
    handler.setFormatter(logging.Formatter("%(asctime)s %(message)s", "%H:%M:%S"))
    logger.addHandler(handler)


def main():
    """The batch anomaly runner's command line."""
    import multiprocessing

    parser = argparse.ArgumentParser()
    parser.add_argument("-df", "--dataName", default="./price.csv", help="Name or full path of time series datafile")
    parser.add_argument("-output_df", "--outputdataName", default="", help="Name or full path of output place")
    parser.add_argument("-em", "--execution_mode", action=AnomalyExecutionModeAction, choices=["STREAM", "BATCH"],
                        default=AnomalyExecutionModeType.BATCH, help="Run in 'BATCH','STREAM' or '...' mode")
    parser.add_argument("-sp", "--train_test_split_ratio", type=_split_ratio, default="0.7",
                        help="Ratio of train-test split")
    parser.add_argument("-fc", "--feature_columns", nargs="+", default=["sensor_1"],
                        help="List of names of the feature columns")
    parser.add_argument("-tc", "--target_columns", nargs="+", default=["sensor_1"],
                        help="List of names of the feature columns")
    parser.add_argument("-tmc", "--time_column", default="Time", help="Name of the time column")
    parser.add_argument("-tf", "--time_format", type=_time_format, default="%Y-%m-%d %H:%M:%S",
                        help="Format of the time column")
    parser.add_argument("-al", "--algorithm_type", action=AnomalyAlgoAction, choices=["DEEPAD", "WINDOWAD"],
                        default=AnomalyAlgorithmType.DEEPAD, help="Type of algorithm to use among [DEEPAD, WINDOWAD]")
    parser.add_argument("-n", "--num_estimators", type=int, default=4, help="Number of models/estimators to use")
    parser.add_argument("-dt", "--dag_type", action=DagAction, choices=["EXT_ML", "STATS", "BENCHMARK_ML"],
                        default=TSPDAGType.EXT_ML, help="Type of algorithm to use among [EXT_ML, STATS, BENCHMARK_ML]")
    parser.add_argument("-te", "--total_execution_time", type=int, default=240,
                        help="Total execution time allowed to explore models/estimators")
    parser.add_argument("-et", "--execution_type", choices=["single_node_random_search"],
                        default="single_node_random_search",
                        help="Execution type to use to explore models/estimators among [single_node_random_search]")
    parser.add_argument("-lb", "--lookback_win", type=lookback_win_type, default="auto",
                        help="Lookback window or steps of previous indices to consider")
    parser.add_argument("-ob", "--observation_window", type=int, default=10,
                        help="Observation window to use during anomaly detection")
    parser.add_argument("-sc", "--scoring_method", action=AnomalyScoringAlgoAction,
                        choices=["CHISQUARE", "IID", "QSCORE", "SLIDING_WINDOW", "ADAPTIVE_SLIDING_WINDOW",
                                 "CONTEXTUAL_ANOMALY"],
                        default=AnomalyScoringAlgorithmType.CHISQUARE,
                        help='Scoring method to use among ["CHISQUARE", "IID", "QSCORE", "SLIDING_WINDOW", '
                             '"ADAPTIVE_SLIDING_WINDOW", "CONTEXTUAL_ANOMALY",]')
    parser.add_argument("-st", "--scoring_threshold", type=float, default=10,
                        help="Threshold to use for scoring anomalies")
    parser.add_argument("-pt", "--prediction_type", action=PredTypeAction,
                        choices=["TRAINING", "RECENT", "BATCH", "SLIDING"],
                        default=AnomalyScoringPredictionType.RECENT,
                        help='Prediction type to use among ["TRAINING", "RECENT", "BATCH", "SLIDING"]')
    parser.add_argument("-ae", "--anomaly_estimator", action=AnomalyEstimatorAction,
                        choices=["ISOLATION_FOREST", "REPLUX", "ELLIPTIC_ENVELOPE", "MIN_COV_DET", "ROVEI"],
                        default=WindowADAlgorithmType.ISOLATION_FOREST,
                        help="Anomaly model estimator to perform windowAD, among "
                             "['ISOLATION_FOREST','REPLUX','ELLIPTIC_ENVELOPE','MIN_COV_DET','ROVEI']")
    try:
        args = vars(parser.parse_args())
    except NotAllowedError as refusal:
        parser.exit(2, refusal.explained() + "\n")
    _show_progress()
    print("run parameters are: " + str(args))
    results = zemeil(**args)
    print("results: {}".format(results))
    print("num cpus: " + str(multiprocessing.cpu_count()))


if __name__ == "__main__":
    start_time = time.time()
    main()
    print("\n\n== DONE with TOTAL TIME: %d seconds" % (time.time() - start_time))
    sys.exit(0)
