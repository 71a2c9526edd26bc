"""The data-file entry and the command-line program."""
import gzip
import json
import logging
import os
import subprocess
import sys

import numpy as np
import pytest

from divevi_ro_zera.deps.drelm.time_series import zemeil
from divevi_ro_zera.deps.drelm.time_series.utils.types import AnomalyAlgorithmType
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
    ("broken.csv.gz", "provide valid data path: '{path}' could not be read: "),
    (None, "provide valid data path: None is neither a data frame nor a text naming a file"),
    (3, "provide valid data path: 3 is neither a data frame nor a text naming a file"),
])
def test_bad_sources_are_error_records_naming_the_source_and_write_nothing(tmp_path, canned, capsys, name,
                                                                            message):
    output = tmp_path / "out.json"
    source = str(tmp_path / name) if isinstance(name, str) else name
    if name == "broken.csv.gz":
        (tmp_path / name).write_bytes(b"not gzip")
    record = zemeil.zemeil(source, **COLUMNS, outputdataName=str(output))
    assert list(record) == ["error"] and record["error"].startswith(message.format(path=source))
    assert not output.exists() and canned == [] and capsys.readouterr().out == ""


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
TOO_MANY_COLUMNS = "Data file has too many columns. Max number of columns accepted is {}"


@pytest.mark.parametrize("name, content, bounds, message", [
    # One row of 8 MB, sent as a few KB of gzip, under the default bounds.
    ("line.csv.gz", long_line(8), {}, LINE_TOO_LONG.format(zemeil.MAX_LINE_BYTES)),
    ("line.csv", long_line(2), {}, LINE_TOO_LONG.format(zemeil.MAX_LINE_BYTES)),
    ("header.csv", [b"a" * 3000 + b",b\n1,2\n"], {"MAX_LINE_BYTES": 2000}, LINE_TOO_LONG.format(2000)),
    # Repeated column names cost the reader the square of their number: 32,000 took 10 s.
    ("wide.csv.gz", [b"a," * 32_000 + b"a\n", b"1," * 32_000 + b"1\n"], {},
     TOO_MANY_COLUMNS.format(zemeil.MAX_FILE_COLUMNS)),
    ("wide.csv", [b"time,value,x,y\n", b"1,2,3,4\n"], {"MAX_FILE_COLUMNS": 3}, TOO_MANY_COLUMNS.format(3)),
    ("wide.json", [b'{"time": {"0": 1}, "value": {"0": 2}, "x": {"0": 3}, "y": {"0": 4}}'], {"MAX_FILE_COLUMNS": 3},
     TOO_MANY_COLUMNS.format(3)),
    # Many short rows: the bound counts decompressed bytes.
    ("rows.csv.gz", [b"time,value\n"] + [b"2024-01-01 00:00:00,1.0\n"] * 5000, {"MAX_DATA_BYTES": 50_000},
     FILE_TOO_LARGE.format(50_000)),
    ("rows.json", [b'{"value": {' + b", ".join(b'"%d": 1.0' % i for i in range(5000)) + b"}}"],
     {"MAX_DATA_BYTES": 50_000}, FILE_TOO_LARGE.format(50_000)),
])
def test_data_files_past_a_byte_bound_are_refused_naming_it(tmp_path, canned, monkeypatch, name, content, bounds,
                                                             message):
    for bound, value in bounds.items():
        monkeypatch.setattr(zemeil, bound, value)
    path = tmp_path / name
    write(path, content)
    output = tmp_path / "out.json"
    assert zemeil.zemeil(str(path), **COLUMNS, outputdataName=str(output)) == {"error": message}
    assert canned == [] and not output.exists()


@pytest.mark.parametrize("suffix", [".csv", ".csv.gz", ".json"])
def test_data_files_at_the_byte_bound_are_read(tmp_path, canned, monkeypatch, suffix):
    path = tmp_path / ("data" + suffix)
    frame = hourly(60)
    frame.to_json(path) if suffix == ".json" else frame.to_csv(path, index=False)
    with (gzip.open if suffix.endswith(".gz") else open)(path, "rb") as stream:
        content = stream.read()
    monkeypatch.setattr(zemeil, "MAX_DATA_BYTES", len(content))
    monkeypatch.setattr(zemeil, "MAX_LINE_BYTES", max(len(line) for line in content.split(b"\n")))
    monkeypatch.setattr(zemeil, "MAX_FILE_COLUMNS", 3)
    zemeil.zemeil(str(path), **COLUMNS)
    assert len(canned) == 1 and len(canned[0][0]) == 60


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
