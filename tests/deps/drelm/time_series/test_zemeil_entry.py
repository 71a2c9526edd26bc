"""The data-file entry and the command-line program."""
import gzip
import io
import json
import logging
import os
import pathlib
import random
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import textwrap
import threading
import warnings

import numpy as np
import pandas as pd
import pytest

from divevi_ro_zera.deps.drelm.time_series import zemeil
from zemeil_data import hourly

COLUMNS = dict(feature_columns=["value", "other"], target_columns=["value"], time_column="time")
MODULE = "divevi_ro_zera.deps.drelm.time_series.zemeil"


@pytest.fixture
def canned(monkeypatch):
    """The job replaced by a double returning a fixed record."""
    calls = []

    def wrapper(data, **kwargs):
        calls.append((data, kwargs))
        return {"run_time": "0.5", "result": [{"timestamp": "t", "value": {"anomaly_score": [1.5]}}]}

    monkeypatch.setattr(zemeil, "zemeil_wrapper", wrapper)
    return calls


@pytest.mark.parametrize("suffix", [".csv", ".csv.gz", ".json"])
def test_data_files_are_read_and_the_record_written(tmp_path, canned, suffix):
    frame = hourly(60)
    path = str(tmp_path / ("data" + suffix))
    if suffix == ".csv":
        frame.to_csv(path, index=False)
    elif suffix == ".csv.gz":
        with gzip.open(path, "wt") as stream:
            frame.to_csv(stream, index=False)
    else:
        frame.to_json(path)
    output = tmp_path / "out.json"
    output.write_text("old content that is longer than the record" * 10)
    record = zemeil.zemeil(path, **COLUMNS, outputdataName=str(output))
    data, kwargs = canned[0]
    assert list(data.columns) == ["time", "value", "other"] and len(data) == 60
    assert "from_service" not in kwargs and kwargs["lookback_win"] is None and kwargs["n_jobs"] == 4
    assert output.read_text() == json.dumps(record) and "\n" not in output.read_text()


def test_a_frame_is_handed_on_itself_and_no_file_is_written(tmp_path, canned):
    frame = hourly(60)
    record = zemeil.zemeil(frame, **COLUMNS)
    assert canned[0][0] is frame and record == {"run_time": "0.5", "result": [
        {"timestamp": "t", "value": {"anomaly_score": [1.5]}}]}
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("name, message", [
    ("data.CSV", "provide a csv or a json file path"), ("data.gz", "provide a csv or a json file path"),
    ("missing.csv", "provide valid data path: '{path}' could not be read: FileNotFoundError: "),
    ("lines.json", "provide valid data path: '{path}' could not be read: "),  # one document per line
    ("broken.csv.gz", "provide valid data path: '{path}' could not be read: "),
    (None, "provide valid data path: zemeil takes a data frame or the path of a .csv, .json or .csv.gz file as text, "
           "not None"),
    (3, "provide valid data path: zemeil takes a data frame or the path of a .csv, .json or .csv.gz file as text, "
        "not 3"),
])
def test_bad_sources_are_error_records_naming_the_source_and_leave_no_output_file(tmp_path, canned, capsys, name,
                                                                                  message):
    output = tmp_path / "out.json"
    source = str(tmp_path / name) if isinstance(name, str) else name
    if name == "broken.csv.gz":
        (tmp_path / name).write_bytes(b"not gzip")
    if name == "lines.json":
        hourly(60).to_json(tmp_path / name, orient="records", lines=True)
    for earlier in ("the record of an earlier run", None):
        if earlier is not None:
            output.write_text(earlier)
        record = zemeil.zemeil(source, **COLUMNS, outputdataName=str(output))
        assert list(record) == ["error"] and record["error"].startswith(message.format(path=source))
        # Nothing is written, and an earlier run's record is not left to be read as this run's.
        assert not output.exists() and canned == [] and capsys.readouterr().out == ""
    assert zemeil.zemeil(source, **COLUMNS) == record


@pytest.mark.parametrize("source, given", [
    (np.linspace(1000.0, 2000.0, 6000), "a one-dimensional array of shape (6000,)"),
    (np.full((4394, 2), 1234.5678), "an array of shape (4394, 2)"),
    (pd.Series(np.linspace(1000.0, 2000.0, 5000)), "a pandas Series of 5000 values"),
    ([1234.5678] * 5000, "a list of 5000 values"),
    ({"v": [1234.5678] * 100}, "a dict"),
    (10 ** 400, "a number of type int"),
])
def test_data_given_as_values_is_refused_by_its_type_and_shape_never_by_its_values(canned, source, given):
    record = zemeil.zemeil(source, **COLUMNS)
    assert list(record) == ["error"] and canned == []
    text = record["error"]
    assert text.startswith("provide valid data path: zemeil takes a data frame or the path of a .csv, .json or "
                           f".csv.gz file as text, not {given}")
    assert len(text) < 300 and "1234" not in text and "1000." not in text
    if not isinstance(source, (dict, int)):
        assert "pandas DataFrame" in text.split(given)[1]


def test_a_relative_data_path_is_named_with_the_folder_it_was_looked_for_in(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    record = zemeil.zemeil("hourly.csv", **COLUMNS)
    assert record["error"].startswith(f"provide valid data path: 'hourly.csv' ({tmp_path / 'hourly.csv'}) could not "
                                      "be read: FileNotFoundError: ")


def test_data_files_are_read_up_to_one_row_past_the_limit(tmp_path):
    path = tmp_path / "big.csv.gz"
    with gzip.open(path, "wt") as stream:
        hourly(50_100).to_csv(stream, index=False)
    assert zemeil.zemeil(str(path), **COLUMNS) == {
        "error": "Data size too large. Max data size accepted is 50000 data points"}


def write(path, lines):
    opener = gzip.open if str(path).endswith(".gz") else open
    with opener(path, "wb") as stream:
        for line in lines:
            stream.write(line)


def long_line(megabytes):
    """A header and one row of ``megabytes`` MB: a few KB once compressed."""
    yield b"time,value\n"
    for _ in range(megabytes):
        yield b"1," * (1 << 19)
    yield b"1\n"


LINE_TOO_LONG = "Data file line too long. Max line length accepted is {} bytes"
FILE_TOO_LARGE = "Data file too large. Max data file size accepted is {} bytes"
TOO_MANY_VALUES = "Data file has too many values. Max number of values accepted is {}"
ROW_TOO_LARGE = ("Data file has a row or column of too many values. Max number of values accepted in one row or "
                 "column is {}")
TOO_MANY_CONTAINERS = "Data file has too many arrays and objects. Max number of arrays and objects accepted is {}"


def json_bytes(document):
    return [json.dumps(document).encode()]


@pytest.mark.parametrize("name, content, bounds, message", [
    # One row of 8 MB, sent as a few KB of gzip, under the default bounds.
    ("line.csv.gz", long_line(8), {}, LINE_TOO_LONG.format(zemeil.MAX_LINE_BYTES)),
    ("line.csv", long_line(2), {}, LINE_TOO_LONG.format(zemeil.MAX_LINE_BYTES)),
    ("header.csv", [b"a" * 3000 + b",b\n1,2\n"], {"MAX_LINE_BYTES": 2000}, LINE_TOO_LONG.format(2000)),
    # A quoted header of short lines is one record: bounded as a line.
    ("quoted.csv", [b'"' + b"a\n" * 1500 + b'",b\n1,2\n'], {"MAX_LINE_BYTES": 2000}, LINE_TOO_LONG.format(2000)),
    # Many short rows: the bound counts decompressed bytes.
    ("rows.csv.gz", [b"time,value\n"] + [b"2024-01-01 00:00:00,1.0\n"] * 5000, {"MAX_DATA_BYTES": 50_000},
     FILE_TOO_LARGE.format(50_000)),
    ("rows.json", [b'{"value": {' + b", ".join(b'"%d": 1.0' % i for i in range(5000)) + b"}}"],
     {"MAX_DATA_BYTES": 50_000}, FILE_TOO_LARGE.format(50_000)),
    # A row, a column, the columns of the top level or the arrays of one row past the bound of one row.
    ("row.json", json_bytes([{"time": 1, "value": 2}, {f"c{i}": i for i in range(10)}]), {"MAX_JSON_ROW_ITEMS": 10},
     ROW_TOO_LARGE.format(10)),
    ("column.json", json_bytes({"time": {str(i): i for i in range(10)}}), {"MAX_JSON_ROW_ITEMS": 10},
     ROW_TOO_LARGE.format(10)),
    ("members.json", json_bytes({f"c{i}": [i] for i in range(11)}), {"MAX_JSON_ROW_ITEMS": 10},
     ROW_TOO_LARGE.format(10)),
    ("nested.json", [b"[[" + b"[]," * 10 + b"[]]]"], {"MAX_JSON_ROW_ITEMS": 10}, ROW_TOO_LARGE.format(10)),
    ("deep.json", [b"[" * 12 + b"]" * 12], {"MAX_JSON_ROW_ITEMS": 10}, ROW_TOO_LARGE.format(10)),
    # Arrays and objects of the whole document, and the values of one that is no table.
    ("objects.json", json_bytes([{"time": [1]}, {"time": [2]}, {"time": [3]}]), {"MAX_JSON_CONTAINERS": 5},
     TOO_MANY_CONTAINERS.format(5)),
    ("mark.json", [b"\xef\xbb\xbf[" + b"[]," * 20 + b"[]]"], {"MAX_JSON_ITEMS": 20}, TOO_MANY_VALUES.format(20)),
])
def test_data_files_past_a_bound_are_refused_naming_it(tmp_path, canned, monkeypatch, name, content, bounds,
                                                       message):
    for bound, value in bounds.items():
        monkeypatch.setattr(zemeil, bound, value)
    path = tmp_path / name
    write(path, content)
    output = tmp_path / "out.json"
    output.write_text("the record of an earlier run")
    assert zemeil.zemeil(str(path), **COLUMNS, outputdataName=str(output)) == {"error": message}
    assert canned == [] and not output.exists()


@pytest.mark.parametrize("suffix", [".csv", ".csv.gz", ".json"])
def test_data_files_at_the_bounds_are_read(tmp_path, canned, monkeypatch, suffix):
    path = tmp_path / ("data" + suffix)
    frame = hourly(60)
    frame.to_json(path) if suffix == ".json" else frame.to_csv(path, index=False)
    with (gzip.open if suffix.endswith(".gz") else open)(path, "rb") as stream:
        content = stream.read()
    monkeypatch.setattr(zemeil, "MAX_DATA_BYTES", len(content))
    monkeypatch.setattr(zemeil, "MAX_LINE_BYTES", max(len(line) for line in content.split(b"\n")))
    monkeypatch.setattr(zemeil, "MAX_JSON_ROW_ITEMS", 61)  # a column: its 60 entries and the object
    monkeypatch.setattr(zemeil, "MAX_JSON_CONTAINERS", 4)  # the document and its three columns
    zemeil.zemeil(str(path), **COLUMNS)
    assert len(canned) == 1 and len(canned[0][0]) == 60


def wide_frame(rows, unused, seed=0):
    """A time column "t", the used column "x" and ``unused`` small integer columns."""
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame(rng.integers(0, 9, size=(rows, unused)), columns=[f"c{i}" for i in range(unused)])
    frame.insert(0, "x", rng.normal(size=rows))
    frame.insert(0, "t", pd.date_range("2021-01-01", periods=rows, freq="min").astype(str))
    return frame


USED = dict(feature_columns=["x"], target_columns=["x"], time_column="t")


def test_the_job_is_given_the_columns_it_names_of_a_wide_csv_file(tmp_path, canned):
    """1,201 columns of which the job names two: the file is taken, as the same frame given itself is."""
    path = tmp_path / "wide.csv"
    wide_frame(200, 1199).to_csv(path, index=False)
    zemeil.zemeil(str(path), **USED)
    pd.testing.assert_frame_equal(canned[0][0], pd.read_csv(path)[["t", "x"]])


@pytest.mark.parametrize("orient", ["records", "columns"])
def test_the_job_is_given_the_columns_it_names_of_a_json_table_as_large_as_it_takes(tmp_path, canned, orient):
    """50,000 rows (the row limit) of 105 columns, 43 MB: over five million values."""
    frame = wide_frame(50_000, 103)
    path = tmp_path / "wide.json"
    frame.to_json(path, orient=orient)
    zemeil.zemeil(str(path), **USED)
    read = canned[0][0]
    assert read.shape == (50_000, 2)
    expected = pd.read_json(io.StringIO(frame[["t", "x"]].to_json(orient=orient)))
    pd.testing.assert_frame_equal(read, expected)


FEATURE_MISSING = "Some or all of provided feature columns {} are not part of input data schema {}"


@pytest.mark.parametrize("suffix", [".csv", ".json"])
@pytest.mark.parametrize("widest, columns, message", [
    # a file of few columns is read whole: the refusal lists them all
    (1000, dict(COLUMNS, feature_columns=["valu"]), FEATURE_MISSING.format(["valu"], ["time", "value", "other"])),
    # a wider one gives the job the named columns it has, or its first one
    (2, dict(feature_columns=["valu", "other"], target_columns=["other"], time_column="time"),
     FEATURE_MISSING.format(["valu", "other"], ["time", "other"])),
    (2, dict(feature_columns=["valu"], target_columns=["valu"], time_column="tim"),
     "Provided time column 'tim' is not part of data schema ['time']"),
])
def test_a_file_that_lacks_a_named_column_is_refused_by_the_job_listing_what_it_was_given(
        tmp_path, monkeypatch, suffix, widest, columns, message):
    monkeypatch.setattr(zemeil, "MAX_WHOLE_FILE_COLUMNS", widest)
    path = tmp_path / ("data" + suffix)
    frame = hourly(60)
    frame.to_json(path) if suffix == ".json" else frame.to_csv(path, index=False)
    assert zemeil.zemeil(str(path), **columns) == {"error": message}


def test_an_unusable_column_argument_reads_the_file_as_before_for_the_jobs_refusal(tmp_path, canned):
    path = tmp_path / "data.csv"
    hourly(60).to_csv(path, index=False)
    zemeil.zemeil(str(path), feature_columns=None, target_columns=["value"], time_column="time")
    pd.testing.assert_frame_equal(canned[0][0], pd.read_csv(path))


def test_reals_that_are_not_finite_are_written_as_the_standard_writer_writes_them(tmp_path, monkeypatch):
    value = {"anomaly_score": [np.float64(np.inf)], "anomaly_label": (1.0, float("nan")),
             "anomaly_threshold": [-np.inf, np.float64(2.5)]}
    record = {"run_time": "0.1", "result": [{"timestamp": "1704067200", "value": value}]}
    monkeypatch.setattr(zemeil, "zemeil_wrapper", lambda data, **kwargs: record)
    output = tmp_path / "out.json"
    assert zemeil.zemeil(hourly(60), **COLUMNS, outputdataName=str(output)) is record
    text = output.read_text()
    assert text == json.dumps(record) and '"anomaly_score": [Infinity]' in text
    assert '"anomaly_label": [1.0, NaN]' in text and '"anomaly_threshold": [-Infinity, 2.5]' in text
    # Read back, they are the reals they were, for Python's reader and pandas' alike.
    read = json.loads(text)["result"][0]["value"]
    assert read["anomaly_score"] == [np.inf] and np.isnan(read["anomaly_label"][1])
    assert read["anomaly_threshold"] == [-np.inf, 2.5]
    assert np.isinf(pd.read_json(io.StringIO(text), typ="series")["result"][0]["value"]["anomaly_score"][0])


def test_failures_of_the_job_or_the_writer_replace_the_file_with_the_error(tmp_path, monkeypatch, capsys):
    output = tmp_path / "out.json"
    monkeypatch.setattr(zemeil, "zemeil_wrapper", lambda data, **kwargs: {"result": object()})
    record = zemeil.zemeil(hourly(60), **COLUMNS, outputdataName=str(output))
    assert record == {"error": "Object of type object is not JSON serializable"}
    assert json.loads(output.read_text()) == record
    assert "TypeError" in capsys.readouterr().out

    def failing(data, **kwargs):
        raise RuntimeError("broken")
    monkeypatch.setattr(zemeil, "zemeil_wrapper", failing)
    assert zemeil.zemeil(hourly(60), **COLUMNS, outputdataName=str(output)) == {"error": "broken"}
    assert json.loads(output.read_text()) == {"error": "broken"}
    assert list(tmp_path.iterdir()) == [output]  # no temporary file is left
    with pytest.raises(TypeError):
        zemeil.zemeil(hourly(60), **COLUMNS, outputdataName=None)


def run(args, cwd):
    return subprocess.run([sys.executable, "-m", MODULE] + args, cwd=cwd, capture_output=True, text=True,
                          timeout=300, env=dict(os.environ, PYTHONWARNINGS="ignore"))


def test_command_line_defaults_and_a_missing_data_file(tmp_path):
    done = run([], tmp_path)
    assert done.returncode == 0
    out = done.stdout
    # The stage table's estimators print over several lines inside the mapping.
    assert out.startswith(
        "run parameters are: {'dataName': './price.csv', 'outputdataName': '', 'execution_mode': "
        "<AnomalyExecutionModeType.BATCH: 'Batch'>, 'train_test_split_ratio': 0.7, 'feature_columns': ['sensor_1'], "
        "'target_columns': ['sensor_1'], 'time_column': 'Time', 'time_format': '%Y-%m-%d %H:%M:%S', "
        "'algorithm_type': <AnomalyAlgorithmType.DEEPAD: 'DeepAD'>, 'num_estimators': 4, 'dag_type': "
        "<TSPDAGType.EXT_ML: [[('SkipTransformer'")
    assert (">, 'total_execution_time': 240, 'execution_type': 'single_node_random_search', 'lookback_win': 'auto', "
            "'observation_window': 10, 'scoring_method': <AnomalyScoringAlgorithmType.CHISQUARE: 'Chi-Square'>, "
            "'scoring_threshold': 10, 'prediction_type': <AnomalyScoringPredictionType.RECENT: 'recent'>, "
            "'anomaly_estimator': <WindowADAlgorithmType.ISOLATION_FOREST: 'IsolationForest'>}\n") in out
    lines = out.splitlines()
    missing = "results: {'error': \"provide valid data path: './price.csv' (%s) could not be read: " \
              "FileNotFoundError: " % (tmp_path / "price.csv")
    lines = lines[[line.startswith(missing) for line in lines].index(True) - 1:]
    assert lines[2] == "num cpus: {}".format(os.cpu_count())
    assert lines[3:5] == ["", ""] and lines[5].startswith("== DONE with TOTAL TIME: ")


@pytest.mark.parametrize("args, message", [
    (["-em", "stream"], "invalid choice"), (["-lb", "2.5"], "Lookback window should either be 'auto' or an integer."),
    (["-fc", "-tc", "a"], "expected at least one argument"), (["-ae", "NSA"], "invalid choice"),
    (["-et", "other"], "invalid choice"), (["-n", "x"], "invalid int value"),
])
def test_usage_errors_end_with_status_2(tmp_path, args, message):
    done = run(args, tmp_path)
    assert done.returncode == 2 and message in done.stderr and done.stdout == ""


@pytest.mark.parametrize("args, explained", [
    (["-pt", "TRAINING"], "The option -pt/--prediction_type takes one of: RECENT, BATCH, SLIDING."),
    (["-ae", "ELLIPTIC_ENVELOPE"],
     "The option -ae/--anomaly_estimator takes one of: ISOLATION_FOREST, REPLUX, MIN_COV_DET, ROVEI."),
])
def test_words_that_pass_the_choices_but_name_no_member_end_the_program(tmp_path, args, explained):
    """The refusal and the words the option takes, as a usage error: no traceback, status 2."""
    done = run(args, tmp_path)
    assert done.returncode == 2
    assert done.stderr.splitlines()[-1] == "{} is not allowed. {}".format(args[1], explained)
    assert "Traceback" not in done.stderr
    assert "DONE" not in done.stdout and "run parameters" not in done.stdout


@pytest.mark.parametrize("typed, time_format", [(["-tf", "None"], None), (["-tf", "%d.%m.%Y"], "%d.%m.%Y"),
                                                (["--time_format=None"], None), ([], "%Y-%m-%d %H:%M:%S")])
def test_the_word_none_as_time_format_is_no_format(monkeypatch, typed, time_format):
    assert job_of(monkeypatch, typed)["time_format"] == time_format


def job_of(monkeypatch, typed):
    """The job the command line ``typed`` gives the runner (which is not run)."""
    given = []
    monkeypatch.setattr(zemeil, "zemeil", lambda **kwargs: given.append(kwargs) or {"error": "none"})
    monkeypatch.setattr(zemeil, "_show_progress", lambda: None)
    monkeypatch.setattr(sys, "argv", ["zemeil"] + typed)
    zemeil.main()
    return given[0]


SPLIT_TAKES = ("argument -sp/--train_test_split_ratio: the size of the test part (the trailing rows that are scored) "
               "is a ratio below 1 (0.3: the last 30 % of the rows) or a whole row count (30: the last 30 rows), "
               "not {!r}")


@pytest.mark.parametrize("typed, given", [(["-sp", "30"], 30), (["-sp", "0.3"], 0.3), (["-sp", "1"], 1),
                                          (["--train_test_split_ratio=0.05"], 0.05), ([], 0.7)])
def test_the_split_takes_a_ratio_below_1_or_a_row_count(monkeypatch, typed, given):
    ratio = job_of(monkeypatch, typed)["train_test_split_ratio"]
    assert ratio == given and type(ratio) is type(given)


@pytest.mark.parametrize("typed", ["0", "-3", "1.5", "30.0", "1.0", "0.0", "nan", "inf", "30%", "abc"])
def test_a_split_that_is_no_ratio_below_1_nor_a_row_count_is_a_usage_error(monkeypatch, capsys, typed):
    job = []
    monkeypatch.setattr(zemeil, "zemeil", lambda **kwargs: job.append(kwargs) or {"error": "none"})
    monkeypatch.setattr(sys, "argv", ["zemeil", "-sp", typed])
    with pytest.raises(SystemExit) as ended:
        zemeil.main()
    assert ended.value.code == 2 and job == []
    assert capsys.readouterr().err.splitlines()[-1] == "zemeil: error: " + SPLIT_TAKES.format(typed)


def test_a_stream_window_job_from_the_command_line(tmp_path):
    hourly(300, spikes=(290,)).to_csv(tmp_path / "data.csv", index=False)
    done = run(["-df", "data.csv", "-em", "STREAM", "-sp", "20", "-al", "WINDOWAD", "-fc", "value", "other",
                "-tc", "value", "-tmc", "time", "-lb", "6", "-pt", "SLIDING", "-output_df", "out.json"], tmp_path)
    assert done.returncode == 0, done.stdout
    record = json.loads((tmp_path / "out.json").read_text())
    assert len(record["result"]) == 20 and record["lookback_window"] == "6"
    labels = [entry["value"]["anomaly_label"][0] for entry in record["result"]]
    assert labels[10] == -1.0  # the spike


def test_the_program_shows_the_librarys_progress_on_standard_error(monkeypatch, tmp_path, capsys):
    library = logging.getLogger("divevi_ro_zera")
    monkeypatch.setattr(library, "handlers", [])
    monkeypatch.setattr(library, "level", logging.NOTSET)
    monkeypatch.setattr(sys, "argv", ["zemeil", "-df", str(tmp_path / "none.csv")])
    zemeil.main()
    logging.getLogger("divevi_ro_zera.deps.drelm.pipeline.execution_types._search").info("search: started")
    logging.getLogger("divevi_ro_zera.deps.drelm.pipeline.execution_types._search").debug("hidden")
    captured = capsys.readouterr()
    assert captured.err.endswith(" search: started\n") and "hidden" not in captured.err
    assert "search: started" not in captured.out


def read_by(monkeypatch, tmp_path, canned, name, content, columns=COLUMNS, **bounds):
    """The record of ``zemeil`` on a file of ``content`` under ``bounds``, and the frame it handed on."""
    for bound, value in bounds.items():
        monkeypatch.setattr(zemeil, bound, value)
    path = tmp_path / name
    write(path, [content])
    record = zemeil.zemeil(str(path), **columns)
    return record, (canned[-1][0] if canned else None)


@pytest.mark.parametrize("content", [
    b"\na,b,c,d\n1,2,3,4\n",  # the reader skips the blank line: the second line is the header
    b"\r\n \t\r\n\r\n\ra,b,c,d\r1,2,3,4\r",
    b"\r,\r\na,b,c,d\n1,2,3,4\n",  # the reader drops a comma right after a blank line's "\r"
    b'"a\nb",c,d,e\n1,2,3,4\n',  # a quoted name holds a line end
    b'\xef\xbb\xbf"a\r",b,c,d\r1,2,3,4\r',
    b'"a""\n""",b,c,d\r\n1,2,3,4\r\n',
    b"\t\n  a, b,c,d\n1,2,3,4\n",  # blanks that start the header's line are part of its first name
    b"a,a,,a.1\n1,2,3,4\n",  # repeated and empty names, as the reader tells them apart
    b"0,1,2,3\n1,2,3,4\n",
])
@pytest.mark.parametrize("suffix", [".csv", ".csv.gz"])
def test_the_named_columns_are_those_of_the_record_the_reader_takes_as_header(tmp_path, canned, monkeypatch,
                                                                             content, suffix):
    names = list(pd.read_csv(io.BytesIO(content)).columns)
    named = dict(time_column=names[3], feature_columns=[names[1], names[3]], target_columns=[names[1]])
    record, frame = read_by(monkeypatch, tmp_path, canned, "wide" + suffix, content, columns=named,
                            MAX_WHOLE_FILE_COLUMNS=3)
    pd.testing.assert_frame_equal(frame, pd.read_csv(io.BytesIO(content))[[names[1], names[3]]])


@pytest.mark.parametrize("content", [
    b"\n\n a,b,c\n1,2,3\n", b'"a,b",c\n1,2\n', b'\xef\xbb\xbf\r\n"a\nb",c,d\r1,2,3\r', b"a\"b,c,d\n1,2,3\n",
    b"\r,\ra,b,c\r1,2,3\r", b" ,\na,b\n1,2\n", b"a,b\n0,1,2\n3,4,5\n",
])
def test_a_file_that_lacks_the_named_columns_is_read_whole_as_the_reader_reads_it(tmp_path, canned, monkeypatch,
                                                                                 content):
    record, frame = read_by(monkeypatch, tmp_path, canned, "data.csv", content)
    pd.testing.assert_frame_equal(frame, pd.read_csv(io.BytesIO(content)))


def test_headers_are_found_and_named_as_the_reader_does_however_the_bytes_arrive(monkeypatch):
    """Random short heads before two rows, against the data-frame reader: the header record found is
    the same fed whole or in pieces, and the file reads as the reader reads it, whole or (wider than
    the whole-file bound) two columns."""
    rng = random.Random(7)
    pieces = [b"a", b"a,a", b",", b",,", b'"', b'""', b"\r", b"\n", b"\r\n", b"\r,", b" ", b"\t", b"\xef\xbb\xbf",
              b"\xef", b"Unnamed: 1", b"a.1", b'"x,y"', b"\x00"]
    compared = 0
    for _ in range(3000):
        text = b"".join(rng.choice(pieces) for _ in range(rng.randint(0, 12))) + b"\n1,2,3,4,5,6,7\n3,4,5,6,7,8,9\n"
        spans = set()
        for parts in (1, 2, 4):
            header = zemeil._CsvHeader()
            cuts = [0] + sorted(rng.randint(0, len(text)) for _ in range(parts - 1)) + [len(text)]
            try:
                for start, stop in zip(cuts, cuts[1:]):
                    header.feed(text[start:stop])
                header.finish()
                spans.add((header.begin, header.end))
            except ValueError:  # the data ends inside a quoted name
                spans.add("open")
        assert len(spans) == 1, text
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                expected = pd.read_csv(io.BytesIO(text))
        except (pd.errors.ParserError, pd.errors.EmptyDataError, UnicodeDecodeError):
            continue  # the reader refuses it (a few of these, with "\r" line ends, read here)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            pd.testing.assert_frame_equal(zemeil._read_csv_limited(io.BytesIO(text)), expected)
            first, last = expected.columns[0], expected.columns[-1]
            with monkeypatch.context() as narrow:
                narrow.setattr(zemeil, "MAX_WHOLE_FILE_COLUMNS", 0)
                try:
                    pd.testing.assert_frame_equal(zemeil._read_csv_limited(io.BytesIO(text), [last, first]),
                                                  expected[list(dict.fromkeys([first, last]))])
                except zemeil._NotReadAlike:  # a line led by blanks after a lone "\r" (see below)
                    assert re.search(rb"\r(?!\n)[ \t]+[^ \t\r\n]", text), text
        compared += 1
    assert compared > 1000


def test_files_of_cr_line_ends_and_lines_led_by_blanks_read_as_the_reader_reads_them_or_are_refused(monkeypatch):
    """Random heads and rows with "\\r", "\\n" or "\\r\\n" line ends, rows led by blanks, against the
    data-frame reader. The reader takes a line led by blanks after a lone "\\r" up again from before it
    (the last "\\n" or the start of its buffer), so it reads the header and rows before it twice, or
    again and again: within the whole-file bound the file gives what the reader gives, read whole or
    by named columns. Past the bound, where the reader is given some columns to read (or another
    header), such a file is refused when it has that shape (only then) and otherwise gives the
    reader's columns."""
    rng = random.Random(11)
    pieces = [b"a", b"a,a", b",", b'"', b'""', b"\r", b"\n", b"\r\n", b"\r,", b" ", b"\t", b"\xef\xbb\xbf", b"b",
              b"a.1", b'"x,y"', b"\r ", b"\r\t", b" 1"]
    refusal = zemeil._BLANKS_AFTER_CR.format(0)
    outcomes = {"read": 0, "refused": 0}
    # Some of these the reader takes up again and again: a few bytes give it a million rows.
    monkeypatch.setattr(zemeil, "MAX_DATA_SIZE", 100)
    for _ in range(3000):
        head = b"".join(rng.choice(pieces) for _ in range(rng.randint(0, 8)))
        rows = [rng.choice([b"", b" ", b"\t", b"  "]) + b",".join(b"%d" % rng.randint(0, 9) for _ in range(3))
                for _ in range(rng.randint(1, 4))]
        text = head + b"".join(row + rng.choice([b"\r", b"\n", b"\r\n"]) for row in [b""] + rows)
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                expected = pd.read_csv(io.BytesIO(text), nrows=101)  # as the job reads: a row past the limit
        except (pd.errors.ParserError, pd.errors.EmptyDataError, UnicodeDecodeError):
            continue  # the reader refuses it
        first, last = expected.columns[0], expected.columns[-1]
        picked = expected[list(dict.fromkeys([first, last]))]
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            pd.testing.assert_frame_equal(zemeil._read_csv_limited(io.BytesIO(text)), expected)
            pd.testing.assert_frame_equal(zemeil._read_csv_limited(io.BytesIO(text), [last, first]), expected)
            with monkeypatch.context() as narrow:  # as for a header of more columns than the bound
                narrow.setattr(zemeil, "MAX_WHOLE_FILE_COLUMNS", 0)
                try:
                    got = zemeil._read_csv_limited(io.BytesIO(text), [last, first])
                except zemeil._NotReadAlike as refused:
                    assert str(refused) == refusal and re.search(rb"\r(?!\n)[ \t]+[^ \t\r\n]", text), text
                    outcomes["refused"] += 1
                    continue
                pd.testing.assert_frame_equal(got, picked)
        outcomes["read"] += 1
    assert outcomes["read"] > 1000 and outcomes["refused"] > 20, outcomes


@pytest.mark.parametrize("content, read", [
    (b"\r a", {"Unnamed: 0": [np.nan, " a"]}),  # the empty first line is taken up again, as the header and a row
    (b"\r 1\r2\r3\r", {"Unnamed: 0": [np.nan, 1.0, 2.0, 3.0]}),
    (b"time,value\r1,2\r 3,4\r5,6\r", {"time": [1, 3, 5], "value": [2, 4, 6]}),
])
def test_a_line_led_by_blanks_after_a_lone_cr_reads_as_the_reader_reads_it(tmp_path, canned, content, read):
    path = tmp_path / "data.csv"
    path.write_bytes(content)
    zemeil.zemeil(str(path), **COLUMNS)
    pd.testing.assert_frame_equal(canned[0][0], pd.DataFrame(read))
    pd.testing.assert_frame_equal(canned[0][0], pd.read_csv(path))


@pytest.mark.parametrize("others", [b"x," * 1200 + b"x", b",".join(b"x%d" % i for i in range(1201))],
                         ids=["names alike", "names apart"])
def test_a_wide_file_with_a_line_led_by_blanks_after_a_lone_cr_is_refused(tmp_path, canned, others):
    path = tmp_path / "wide.csv"
    path.write_bytes(b"time,value," + others + b"\r1,2" + b",0" * 1201 + b"\r 3,4" + b",0" * 1201 + b"\r")
    output = tmp_path / "out.json"
    message = zemeil._BLANKS_AFTER_CR.format(1000)
    assert zemeil.zemeil(str(path), **dict(COLUMNS, feature_columns=["value"]), outputdataName=str(output)) == {
        "error": message}
    assert message.startswith("Data file cannot be read as the CSV reader reads it: it has more than 1000 columns")
    assert canned == [] and not output.exists()
    path.write_bytes(path.read_bytes().replace(b"\r", b"\n"))
    zemeil.zemeil(str(path), **dict(COLUMNS, feature_columns=["value"]))
    pd.testing.assert_frame_equal(canned[0][0], pd.DataFrame({"time": [1, 3], "value": [2, 4]}))


@pytest.mark.parametrize("terminator", ["\r", "\r\n"])
@pytest.mark.parametrize("suffix", [".csv", ".csv.gz"])
def test_files_with_cr_or_crlf_line_ends_read_as_with_lf(tmp_path, canned, monkeypatch, terminator, suffix):
    """5,000 rows: their commas are far past the longest line, were they one line."""
    frame = hourly(5000)
    path = tmp_path / ("data" + suffix)
    with (gzip.open if suffix.endswith(".gz") else open)(path, "wb") as stream:
        frame.to_csv(stream, index=False, lineterminator=terminator)
    zemeil.zemeil(str(path), **COLUMNS)
    lines = frame.to_csv(index=False).splitlines()
    monkeypatch.setattr(zemeil, "MAX_LINE_BYTES", max(map(len, lines)))  # the longest line, and no more
    zemeil.zemeil(str(path), **COLUMNS)
    assert len(canned) == 2
    lf = tmp_path / "lf.csv"
    frame.to_csv(lf, index=False)
    for read, _ in canned:
        pd.testing.assert_frame_equal(read, pd.read_csv(lf))


def test_a_long_line_ended_by_cr_is_refused(tmp_path, canned):
    path = tmp_path / "line.csv"
    write(path, [b"time,value\r"] + [b"1," * (1 << 19)] * 2 + [b"1\r2,3\r"])
    assert zemeil.zemeil(str(path), **COLUMNS) == {"error": LINE_TOO_LONG.format(zemeil.MAX_LINE_BYTES)}


@pytest.mark.parametrize("content", [
    # Commas and brackets inside names and texts, escaped quotes too, are no values.
    json.dumps({"a,[{": {"0": "x,,,[[{{", "1": 'q",[,'}, "b": {"0": 1, "1": 2}}).encode(),
    json.dumps([{"a\\\",[": "]],,{{,,", "b": 1}, {"a\\\",[": ",,,,", "b": 2}]).encode(),
    json.dumps({"v": {str(i): i for i in range(9)}}).encode(),  # 9 members, 2 objects: 11 of 11 values
])
def test_json_documents_that_lack_the_named_columns_are_read_whole_within_the_value_bound(
        tmp_path, canned, monkeypatch, content):
    record, frame = read_by(monkeypatch, tmp_path, canned, "data.json", content, MAX_JSON_ITEMS=11)
    pd.testing.assert_frame_equal(frame, pd.read_json(io.BytesIO(content)))


def test_a_json_document_past_the_value_bound_that_lacks_a_named_column_gives_its_named_and_first_ones(
        tmp_path, canned, monkeypatch):
    document = {name: {str(i): i for i in range(20)} for name in ("a", "time", "b")}
    record, frame = read_by(monkeypatch, tmp_path, canned, "data.json", json.dumps(document).encode(),
                            MAX_JSON_ITEMS=62)
    pd.testing.assert_frame_equal(frame, pd.read_json(io.StringIO(json.dumps(document)))[["a", "time"]])


@pytest.mark.parametrize("orient, widest", [
    ("columns", 1000), ("records", 1000), ("index", 1000), ("values", 1000), ("columns", 3), ("records", 3)])
def test_json_documents_of_each_layout_are_read_as_the_reader_reads_them(tmp_path, canned, monkeypatch, orient,
                                                                         widest):
    """Read whole within the whole-file bound; past it, the named columns of a table that has them."""
    monkeypatch.setattr(zemeil, "MAX_WHOLE_FILE_COLUMNS", widest)
    frame = hourly(60)
    frame["note"] = ['{"[,' + str(i) for i in range(60)]  # a column the job does not name
    path = tmp_path / "data.json"
    frame.to_json(path, orient=orient)
    zemeil.zemeil(str(path), **COLUMNS)
    expected = pd.read_json(path)
    named = ["time", "value", "other"]
    if set(named) <= set(expected.columns) and widest == 3:
        expected = expected[named]
    pd.testing.assert_frame_equal(canned[0][0], expected)
    if orient in ("columns", "records"):
        assert list(canned[0][0].columns) == (named if widest == 3 else named + ["note"])
        assert len(canned[0][0]) == 60


def test_a_json_array_too_wide_to_read_whole_is_read_up_to_one_row_past_the_limit(tmp_path, canned,
                                                                                  monkeypatch):
    monkeypatch.setattr(zemeil, "MAX_WHOLE_FILE_COLUMNS", 2)
    path = tmp_path / "rows.json"
    hourly(60_000).to_json(path, orient="records")
    zemeil.zemeil(str(path), **COLUMNS)
    assert canned[0][0].shape == (zemeil.MAX_DATA_SIZE + 1, 3)


def test_a_million_rows_of_four_columns_are_within_the_value_bound():
    frame = pd.DataFrame(np.arange(4_000_000, dtype=float).reshape(-1, 4), columns=list("tabc"))
    for orient in ("columns", "records"):
        assert zemeil._json_items(frame.to_json(orient=orient), zemeil.MAX_JSON_ITEMS) <= zemeil.MAX_JSON_ITEMS


ROWS = 'b"".join(b"2021-01-01 %02d:00:00,%d" % (i % 24, i) + b"," * {commas} + b"\\n" for i in range(20))'


@pytest.mark.parametrize("name, writer, expected", [
    # A blank first line before a header of 120,000 columns and 20 rows of as many: the reader took minutes.
    ("wide.csv",
     'f.write(b"\\n" + b",".join(b"c%d" % i for i in range(120000)) + b"\\n" + (b"," * 119999 + b"\\n") * 20)',
     {"shape": [20, 1], "columns": ["c0"]}),
    # A million columns without names, and 500,000 of one name (the reader's cost grows with the square of
    # their number), the two named among them, and 20 rows of as many.
    ("unnamed.csv", 'f.write(b"t,v" + b"," * 999_998 + b"\\n" + ' + ROWS.format(commas=999_998) + ")",
     {"shape": [20, 2], "columns": ["t", "v"]}),
    ("repeated.csv", 'f.write(b"t,v," + b"a," * 499_997 + b"a\\n" + ' + ROWS.format(commas=499_998) + ")",
     {"shape": [20, 2], "columns": ["t", "v"]}),
    # 40 MB of empty lists (some fifty times their bytes once parsed): one row past the limit is read.
    ("lists.json", 'f.write(b"[" + b"[]," * ((40 << 20) // 3) + b"[]]")', {"shape": [50_001, 0], "columns": []}),
    # A row of 600,000 values and one of a million empty lists.
    ("row.json", 'f.write(b"[{" + b", ".join(b\'"c%d": 1\' % i for i in range(600_000)) + b"}]")',
     {"error": ROW_TOO_LARGE.format(zemeil.MAX_JSON_ROW_ITEMS)}),
    ("nested.json", 'f.write(b"[[" + b"[]," * 1_000_000 + b"[]]]")',
     {"error": ROW_TOO_LARGE.format(zemeil.MAX_JSON_ROW_ITEMS)}),
    # Escaped quotes and commas in a string never closed: looked through once, not from every quote.
    ("open.json", 'f.write(b\'["\' + b\'\\\\",\' * (6 << 20))', "provide valid data path: "),
])
def test_received_files_are_read_or_refused_at_once_in_a_child_under_a_memory_cap(tmp_path, name, writer, expected):
    path = tmp_path / name
    script = textwrap.dedent(f"""
        import json, resource
        from divevi_ro_zera.deps.drelm.time_series import zemeil
        zemeil.zemeil_wrapper = lambda data, **kwargs: {{"shape": list(data.shape),
                                                        "columns": [str(name) for name in data.columns]}}
        with open({str(path)!r}, "wb") as f:
            {writer}
        with open("/proc/self/status") as status:
            size = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize:"))
        limit = size + (768 << 20)
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        print(json.dumps(zemeil.zemeil({str(path)!r}, feature_columns=["v"], target_columns=["v"],
                                       time_column="t")))
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=180,
                          env=dict(os.environ, PYTHONWARNINGS="ignore"))
    assert done.returncode == 0, done.stderr[-2000:]
    record = json.loads(done.stdout.splitlines()[-1])
    if isinstance(expected, str):
        assert list(record) == ["error"] and record["error"].startswith(expected), record
    else:
        assert record == expected


KILLED_WHILE_WRITING = """
import json, sys, time
import pandas as pd
from divevi_ro_zera.deps.drelm.time_series import zemeil

def job(data, **kwargs):
    if {failing!r}:
        raise RuntimeError("the job broke")
    return {{"result": list(range(10_000))}}

def slow_dump(record, stream, **kwargs):
    stream.write(json.dumps(record)[:5])
    stream.flush()
    print("writing", flush=True)
    time.sleep(120)

zemeil.zemeil_wrapper = job
json.dump = slow_dump
zemeil.zemeil(pd.DataFrame({{"t": [1]}}), feature_columns=["t"], target_columns=["t"], time_column="t",
              outputdataName={output!r})
"""


@pytest.mark.parametrize("failing", [False, True], ids=["record", "error record"])
def test_a_run_stopped_while_it_writes_leaves_the_earlier_record_whole(tmp_path, failing):
    output = tmp_path / "out.json"
    earlier = json.dumps({"note": "the record of an earlier run"})
    output.write_text(earlier)
    child = subprocess.Popen([sys.executable, "-c", KILLED_WHILE_WRITING.format(failing=failing, output=str(output))],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                             env=dict(os.environ, PYTHONWARNINGS="ignore"))
    try:
        lines = iter(child.stdout.readline, "")
        assert any(line.strip() == "writing" for line in lines), child.stderr.read()[-2000:]
    finally:
        child.kill()
        child.communicate(timeout=60)
    assert output.read_text() == earlier
    # What the stopped run wrote is a hidden file beside it, never the record itself.
    assert all(path.name.startswith(".out.json.") for path in tmp_path.iterdir() if path != output)


def test_the_record_replaces_the_file_a_link_names_keeping_its_permissions(tmp_path, canned):
    target = tmp_path / "records" / "out.json"
    target.parent.mkdir()
    target.write_text("an earlier record")
    os.chmod(target, 0o640)
    link = tmp_path / "latest.json"
    link.symlink_to(target)
    record = zemeil.zemeil(hourly(60), **COLUMNS, outputdataName=str(link))
    assert link.is_symlink() and json.loads(target.read_text()) == record
    assert stat.S_IMODE(os.stat(target).st_mode) == 0o640
    assert [path.name for path in target.parent.iterdir()] == ["out.json"]


def spare_columns(missing_in):
    """100 minutes of "value" and four complete spare columns, 25 cells missing in "value" (25 of 600
    cells of the frame, within the missing-value bound; 25 of the named 200, past it), or 40 in each
    spare column (160 of 600, past the bound; none in the named columns)."""
    rng = np.random.default_rng(0)
    frame = pd.DataFrame({"time": pd.date_range("2020-01-01", periods=100, freq="min").strftime("%Y-%m-%d %H:%M:%S"),
                          "value": rng.normal(size=100)})
    for k in range(4):
        frame[f"other{k}"] = rng.normal(size=100)
    for column in (["value"] if missing_in == "value" else [f"other{k}" for k in range(4)]):
        frame.loc[rng.choice(100, 25 if missing_in == "value" else 40, replace=False), column] = np.nan
    return frame


SPARE = dict(feature_columns=["value"], target_columns=["value"], time_column="time", lookback_win=5,
             execution_mode=zemeil.AnomalyExecutionModeType.BATCH, algorithm_type=zemeil.AnomalyAlgorithmType.WINDOWAD,
             n_jobs=1)
TOO_MANY_MISSING = ("Data has too many missing values. Prepare data with missing values fewer than 10.0 percent of "
                    "data or no missing values and try again.")


@pytest.mark.parametrize("suffix", [".csv", ".json"])
@pytest.mark.parametrize("missing_in", ["value", "spare"])
def test_a_file_within_the_whole_file_bound_gives_the_answer_of_its_frame(tmp_path, suffix, missing_in):
    """The missing-value share counts every column of a file read whole, as of the frame itself."""
    frame = spare_columns(missing_in)
    path = tmp_path / ("data" + suffix)
    frame.to_json(path, orient="records") if suffix == ".json" else frame.to_csv(path, index=False)
    from_file = zemeil.zemeil(str(path), **SPARE)
    from_frame = zemeil.zemeil(frame, **SPARE)
    if missing_in == "spare":
        assert from_file == from_frame == {"error": TOO_MANY_MISSING}
    else:
        assert "error" not in from_file and "error" not in from_frame, from_file
        assert [entry["timestamp"] for entry in from_file["result"]] == [
            entry["timestamp"] for entry in from_frame["result"]] != []


@pytest.mark.parametrize("orient", ["records", "columns"])
@pytest.mark.parametrize("bounds", [{"MAX_WHOLE_FILE_COLUMNS": 2}, {"MAX_JSON_ITEMS": 50}],
                         ids=["too wide", "too many values"])
def test_json_columns_kept_of_a_large_document_keep_names_that_look_like_numbers(tmp_path, canned, monkeypatch,
                                                                                 orient, bounds):
    rng = np.random.default_rng(0)
    frame = pd.DataFrame({"0": np.arange(60), "1": rng.normal(size=60), "note": ["x"] * 60, "01": np.ones(60)})
    path = tmp_path / "num.json"
    frame.to_json(path, orient=orient)
    whole = pd.read_json(path)  # the names stay texts here: "note" is no number
    assert list(whole.columns) == ["0", "1", "note", "01"]
    for bound, value in bounds.items():
        monkeypatch.setattr(zemeil, bound, value)
    zemeil.zemeil(str(path), feature_columns=["1", "01"], target_columns=["1"], time_column="0")
    pd.testing.assert_frame_equal(canned[0][0], whole[["0", "1", "01"]])


def test_a_job_naming_numeric_json_columns_of_a_wide_document_runs(tmp_path, monkeypatch):
    monkeypatch.setattr(zemeil, "MAX_WHOLE_FILE_COLUMNS", 2)
    rng = np.random.default_rng(0)
    path = tmp_path / "num.json"
    path.write_text(json.dumps([{"0": i, "1": float(rng.normal()), "note": "x"} for i in range(100)]))
    record = zemeil.zemeil(str(path), **dict(SPARE, feature_columns=["1"], target_columns=["1"], time_column="0"),
                           time_format=None)
    assert "error" not in record and record["result"][-1]["timestamp"] == "99", record


def test_a_named_pipe_receives_the_record_and_stays_a_pipe(tmp_path, canned):
    fifo = tmp_path / "out.fifo"
    os.mkfifo(fifo)
    received = []
    reader = threading.Thread(target=lambda: received.append(open(fifo).read()), daemon=True)
    reader.start()
    record = zemeil.zemeil(hourly(60), **COLUMNS, outputdataName=str(fifo))
    reader.join(60)
    assert received == [json.dumps(record)]
    assert stat.S_ISFIFO(os.lstat(fifo).st_mode) and list(tmp_path.iterdir()) == [fifo]


def test_the_record_goes_to_standard_output_when_it_is_a_pipe(tmp_path):
    script = textwrap.dedent("""
        import pandas as pd
        from divevi_ro_zera.deps.drelm.time_series import zemeil
        zemeil.zemeil_wrapper = lambda data, **kwargs: {"result": [1, 2]}
        zemeil.zemeil(pd.DataFrame({"t": [1]}), feature_columns=["t"], target_columns=["t"], time_column="t",
                      outputdataName="/dev/stdout")
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120, cwd=tmp_path,
                          env=dict(os.environ, PYTHONWARNINGS="ignore"))
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.splitlines()[-1] == json.dumps({"result": [1, 2]})


def test_a_name_too_long_for_a_temporary_name_beside_it_is_written_directly(tmp_path, canned):
    output = tmp_path / ("r" * 240 + ".json")
    output.write_text("an earlier record that is longer than the new one" * 10)
    os.chmod(output, 0o640)
    inode = os.stat(output).st_ino
    record = zemeil.zemeil(hourly(60), **COLUMNS, outputdataName=str(output))
    assert output.read_text() == json.dumps(record)
    assert os.stat(output).st_ino == inode and stat.S_IMODE(os.stat(output).st_mode) == 0o640
    assert list(tmp_path.iterdir()) == [output]


@pytest.fixture
def open_folder():
    """A folder under the system's temporary folder that any user may enter (the test's own folder
    is inside one that only its owner may)."""
    folder = tempfile.mkdtemp()
    os.chmod(folder, 0o755)
    yield pathlib.Path(folder)
    shutil.rmtree(folder)


def run_unprivileged_on_an_earlier_record(open_folder, call, output_writable):
    """Run ``call`` (code that uses ``zemeil`` and ``output``, the path of an earlier record in a folder without
    write permission) in a child that, when run as root, becomes an unprivileged user (root may write to and
    remove from any folder). Returns the finished child and the output's path."""
    folder = open_folder / "records"
    folder.mkdir()
    output = folder / "out.json"
    output.write_text("an earlier record")
    nobody = 65534
    if os.geteuid() == 0:
        os.chown(folder, nobody, nobody)
        os.chown(output, nobody, nobody)
    if output_writable:
        os.chmod(output, 0o644)
    os.chmod(folder, 0o555)
    script = textwrap.dedent(f"""
        import os
        if os.geteuid() == 0:
            os.setgid({nobody})
            os.setuid({nobody})
        from divevi_ro_zera.deps.drelm.time_series import zemeil
        output = {str(output)!r}
    """) + textwrap.dedent(call)
    try:
        done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120,
                              env=dict(os.environ, PYTHONWARNINGS="ignore"))
    finally:
        os.chmod(folder, 0o755)
    return done, output


def test_a_writable_file_in_a_folder_without_write_permission_is_written_directly(open_folder):
    done, output = run_unprivileged_on_an_earlier_record(
        open_folder, 'zemeil._write_record({"result": [1, 2]}, output)', output_writable=True)
    assert done.returncode == 0, done.stderr[-2000:]
    assert json.loads(output.read_text()) == {"result": [1, 2]} and os.listdir(output.parent) == ["out.json"]


def test_a_refused_load_removes_the_output_a_refusal_of_the_job_writes_it(tmp_path, capsys):
    """One output path, three runs: a JSON-lines file (not loaded), a file the job refuses (a named
    column it lacks), the JSON-lines file again."""
    lines, table = tmp_path / "lines.json", tmp_path / "table.csv"
    hourly(60).to_json(lines, orient="records", lines=True)
    hourly(60).to_csv(table, index=False)
    output = tmp_path / "out.json"
    output.write_text(json.dumps({"result": [], "note": "an earlier run"}))
    refused = zemeil.zemeil(str(lines), **COLUMNS, outputdataName=str(output))
    assert refused["error"].startswith("provide valid data path: ") and not output.exists()
    job = zemeil.zemeil(str(table), **dict(COLUMNS, feature_columns=["valu"]), outputdataName=str(output))
    assert job == {"error": FEATURE_MISSING.format(["valu"], ["time", "value", "other"])}
    assert output.read_text() == json.dumps(job)
    assert zemeil.zemeil(str(lines), **COLUMNS, outputdataName=str(output)) == refused and not output.exists()
    assert capsys.readouterr().out == ""


def test_a_refused_load_removes_the_file_a_link_names_and_leaves_what_is_no_file(tmp_path, canned):
    missing = str(tmp_path / "missing.csv")
    target = tmp_path / "records" / "out.json"
    target.parent.mkdir()
    target.write_text("an earlier record")
    link = tmp_path / "latest.json"
    link.symlink_to(target)
    zemeil.zemeil(missing, **COLUMNS, outputdataName=str(link))
    assert not target.exists() and link.is_symlink()  # the path reads as no file, as the writer would replace it
    fifo, folder = tmp_path / "out.fifo", tmp_path / "folder.json"
    os.mkfifo(fifo)
    folder.mkdir()
    for output in (fifo, folder, tmp_path / "nothing" / "out.json"):
        assert zemeil.zemeil(missing, **COLUMNS, outputdataName=str(output))["error"].startswith(
            "provide valid data path")
    assert stat.S_ISFIFO(os.lstat(fifo).st_mode) and folder.is_dir() and canned == []


def test_an_earlier_output_that_cannot_be_removed_ends_the_call(open_folder):
    """The earlier record stays, so the call does not end as if no output were there."""
    done, output = run_unprivileged_on_an_earlier_record(open_folder, """
        zemeil.zemeil("/nonexistent/data.csv", feature_columns=["v"], target_columns=["v"], time_column="t",
                      outputdataName=output)
    """, output_writable=False)
    assert done.returncode != 0 and "PermissionError" in done.stderr, done.stderr[-2000:]
    assert output.read_text() == "an earlier record"


def test_the_program_after_a_refused_load_ends_with_status_0_and_no_output_file(tmp_path):
    hourly(60).to_json(tmp_path / "lines.json", orient="records", lines=True)
    (tmp_path / "out.json").write_text("the record of an earlier run")
    done = run(["-df", "lines.json", "-fc", "value", "-tc", "value", "-tmc", "time", "-output_df", "out.json"],
               tmp_path)
    assert done.returncode == 0 and "results: {'error': \"provide valid data path: 'lines.json'" in done.stdout
    assert "== DONE with TOTAL TIME: " in done.stdout and not (tmp_path / "out.json").exists()
