"""The batch runner as a user runs it: an hourly CSV of epoch seconds with planted spikes, through the
command line, read back refusing the words NaN, Infinity and -Infinity: every tested row has a finite
score."""
import json
import os
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest
from sklearn.tree import DecisionTreeRegressor

from divevi_ro_zera.deps.drelm.preprocessing.drazou import Flatten
from divevi_ro_zera.deps.drelm.time_series import zemeil

MODULE = "divevi_ro_zera.deps.drelm.time_series.zemeil"
ROWS, TESTED, WINDOW = 600, 180, 10
SPIKES = (470, 530, 575)  # rows of the tested part (its last 180 rows)
TIMES = pd.date_range("2023-02-28 08:00", periods=ROWS, freq="h")
ARGUMENTS = ["-tmc", "Time", "-tf", "None", "-fc", "sensor_1", "-tc", "sensor_1", "-em", "STREAM", "-sp", "0.3",
             "-pt", "SLIDING", "-lb", "24", "-ob", str(WINDOW)]


@pytest.fixture
def epoch_csv(tmp_path):
    rng = np.random.default_rng(3)
    value = 10 + 3 * np.sin(2 * np.pi * np.arange(ROWS) / 24) + rng.normal(0, 0.3, ROWS)
    value[list(SPIKES)] += 6
    path = tmp_path / "hourly.csv"
    pd.DataFrame({"Time": TIMES.astype(np.int64) // 10 ** 9, "sensor_1": value}).to_csv(path, index=False)
    return path


def strict_json(text):
    """The record ``text``, refusing a real that is not finite (the writer writes it as a word)."""
    def refuse(word):
        raise ValueError("not JSON: " + word)
    return json.loads(text, parse_constant=refuse)


def check_record(record):
    """The tested rows with their epoch seconds, the spikes flagged and few rows besides the observation
    windows that follow them."""
    rows = record["result"]
    assert [int(row["timestamp"]) for row in rows] == list(TIMES[-TESTED:].astype(np.int64) // 10 ** 9)
    assert pd.to_datetime(int(rows[0]["timestamp"]), unit="s") == pd.Timestamp("2023-03-17 20:00")  # row 420
    flagged = {ROWS - TESTED + i for i, row in enumerate(rows) if row["value"]["anomaly_label"] == [-1.0]}
    assert flagged >= set(SPIKES)
    after_spikes = {spike + k for spike in SPIKES for k in range(WINDOW)}
    assert len(flagged - after_spikes) <= 0.05 * TESTED, sorted(flagged)


@pytest.mark.budget  # the search of five seconds must find pipelines
def test_a_deepad_run_from_the_command_line(epoch_csv, tmp_path):
    output = tmp_path / "record.json"
    done = subprocess.run([sys.executable, "-m", MODULE, "-df", str(epoch_csv), *ARGUMENTS, "-dt", "BENCHMARK_ML",
                           "-te", "5", "-output_df", str(output)], capture_output=True, text=True, timeout=300,
                          cwd=tmp_path, env=dict(os.environ, PYTHONWARNINGS="ignore"))
    assert done.returncode == 0, done.stdout[-2000:]
    check_record(strict_json(output.read_text()))


class Found:
    """A searched forecasting pipeline: its steps."""

    def __init__(self, steps):
        self.steps = steps


def test_a_run_whose_search_found_a_regressor_that_reproduces_its_training_rows(epoch_csv, tmp_path, monkeypatch):
    """The tree the search may pick on such a series: every training residual 0."""
    def search(X, **kwargs):
        found = Found([("Flatten", Flatten()), ("DecisionTreeRegressor", DecisionTreeRegressor(random_state=42))])
        return [(found, -0.3)], [(found, -0.3)]

    monkeypatch.setattr(zemeil, "generate_tsp_models", search)
    monkeypatch.setattr(sys, "argv", ["zemeil", "-df", str(epoch_csv), *ARGUMENTS, "-output_df",
                                      str(tmp_path / "record.json")])
    with pytest.warns(UserWarning, match="DecisionTreeRegressor of PredAD reproduces its training rows"):
        zemeil.main()
    record = strict_json((tmp_path / "record.json").read_text())
    assert "DecisionTreeRegressor" in record["model_summary"]
    check_record(record)
    # Every row is scored (behind residuals of training rows the regressor did not see), none infinitely:
    # strict_json refused no word.
    assert all(np.isfinite(row["value"]["anomaly_score"][0]) for row in record["result"])
