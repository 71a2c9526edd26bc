"""The batch anomaly runner on an hourly series with five spikes (a step of ``make demo``).

Writes a CSV of 2,000 hourly rows (a daily wave with noise, five spikes in the
last 30 %), runs the command line on it twice and prints the flagged times:
the window detector in Stream mode (the last 30 % scored row by row, the
record written as JSON), then the ensemble of searched forecasting pipelines
(a 30-second search) scoring its training residuals.
"""
import json
import os
import subprocess
import sys
import tempfile
import time

import numpy as np
import pandas as pd

MODULE = "divevi_ro_zera.deps.drelm.time_series.zemeil"
SPIKES = (1450, 1580, 1700, 1820, 1940)


def hourly_csv(path, rows=2000, seed=7):
    rng = np.random.default_rng(seed)
    hours = np.arange(rows)
    value = 10 + 3 * np.sin(2 * np.pi * hours / 24) + 0.3 * rng.standard_normal(rows)
    value[list(SPIKES)] += 4.0
    times = pd.date_range("2025-01-01", periods=rows, freq="H").strftime("%Y-%m-%d %H:%M:%S")
    pd.DataFrame({"Time": times, "sensor_1": value}).to_csv(path, index=False)
    return times


def run(args, folder):
    start = time.perf_counter()
    done = subprocess.run([sys.executable, "-m", MODULE] + args, cwd=folder, capture_output=True, text=True,
                          env=dict(os.environ, PYTHONWARNINGS="ignore"))
    if done.returncode != 0:
        raise SystemExit(done.stdout[-2000:] + done.stderr[-2000:])
    return time.perf_counter() - start, done.stdout


def flagged(record, top=5):
    """How many hours were scored, and the times of the highest scores, in time order."""
    if "error" in record:
        return "error: " + str(record["error"])
    entries = record["result"]
    scored = [entry for entry in entries if np.isfinite(max(entry["value"]["anomaly_score"]))]
    best = sorted(sorted(scored, key=lambda entry: -max(entry["value"]["anomaly_score"]))[:top],
                  key=lambda entry: entry["timestamp"])
    return f"{len(entries)} hours scored; highest scores at " + ", ".join(entry["timestamp"] for entry in best)


def main():
    print("\n== Batch anomaly runner on 2,000 hourly rows with five spikes")
    with tempfile.TemporaryDirectory() as folder:
        times = hourly_csv(os.path.join(folder, "hourly.csv"))
        print("spikes at: " + ", ".join(times[i] for i in SPIKES))
        command = ["-df", "hourly.csv", "-em", "STREAM", "-sp", "0.3", "-al", "WINDOWAD", "-lb", "1", "-sc", "IID",
                   "-pt", "SLIDING", "-output_df", "windowad.json"]
        print("python -m " + MODULE + " " + " ".join(command))
        elapsed, _ = run(command, folder)
        with open(os.path.join(folder, "windowad.json")) as stream:
            print(f"  WINDOWAD ({elapsed:.1f} s): " + flagged(json.load(stream)))
        command = ["-df", "hourly.csv", "-al", "DEEPAD", "-te", "30", "-pt", "BATCH", "-dt", "BENCHMARK_ML",
                   "-lb", "24", "-sc", "IID", "-output_df", "deepad.json"]
        print("python -m " + MODULE + " " + " ".join(command))
        elapsed, _ = run(command, folder)
        with open(os.path.join(folder, "deepad.json")) as stream:
            record = json.load(stream)
        print(f"  DEEPAD ({elapsed:.1f} s, {record.get('num_pipelines_finished')} of "
              f"{record.get('num_pipelines_explored')} pipelines finished, lookback {record.get('lookback_window')}): "
              + flagged(record))


if __name__ == "__main__":
    main()
