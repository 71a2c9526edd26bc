"""The batch anomaly runner on an hourly series with five spikes (a step of ``make demo``).

Writes ``build/demo/hourly.csv`` in the work tree: 2,000 hourly rows, a daily
wave with noise and five spikes in the last 30 %, four of them near a trough of
the wave, where a spike stays inside the range of normal values. Then it runs
the command line on the file twice, prints the hours each run flags and how
many of the spikes it finds, and draws both runs over the series in
``build/demo/anomalies.png``:

- the window detector in Stream mode: the last 30 % scored hour by hour, each
  hour by the window of the day up to it (a nearest-neighbour detector), an
  hour flagged when its window's score lies 6 deviations above the scores of
  the day before (the command of the README);
- the ensemble of searched forecasting pipelines (a 30-second search) scoring
  the residuals of its forecasts; its five highest scores are its flags.
"""
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile
import time

import numpy as np
import pandas as pd

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FOLDER = os.path.join("build", "demo")
DATA = os.path.join(FOLDER, "hourly.csv")
PICTURE = os.path.join(FOLDER, "anomalies.png")
MODULE = "divevi_ro_zera.deps.drelm.time_series.zemeil"
SPIKES = (1450, 1580, 1700, 1820, 1940)
COLUMNS = ["-tmc", "Time", "-fc", "sensor_1", "-tc", "sensor_1"]
WINDOW_RUN = ["-df", DATA] + COLUMNS + ["-em", "STREAM", "-sp", "0.3", "-al", "WINDOWAD", "-lb", "24", "-ae", "REPLUX",
                                        "-sc", "SLIDING_WINDOW", "-ob", "24", "-st", "6", "-pt", "SLIDING",
                                        "-output_df", os.path.join(FOLDER, "windowad.json")]
FORECAST_RUN = ["-df", DATA] + COLUMNS + ["-al", "DEEPAD", "-te", "30", "-pt", "BATCH", "-dt", "BENCHMARK_ML",
                                          "-lb", "24", "-sc", "IID", "-output_df", os.path.join(FOLDER, "deepad.json")]
_PROGRESS = re.compile(r"^\d\d:\d\d:\d\d search of ")


def hourly_csv(path, rows=2000, seed=7):
    """Writes the series to ``path``; returns its time texts."""
    rng = np.random.default_rng(seed)
    hours = np.arange(rows)
    value = 10 + 3 * np.sin(2 * np.pi * hours / 24) + 0.3 * rng.standard_normal(rows)
    value[list(SPIKES)] += 4.0
    times = pd.date_range("2025-01-01", periods=rows, freq="H").strftime("%Y-%m-%d %H:%M:%S")
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    pd.DataFrame({"Time": times, "sensor_1": value}).to_csv(path, index=False)
    return times


def command(args):
    """The command line as a reader types it in the work tree."""
    return ".venv/bin/python -m " + MODULE + " " + " ".join(shlex.quote(arg) for arg in args)


def run(args, folder=ROOT, show_progress=False):
    """Runs the command line in ``folder``: (seconds, the record it wrote). With ``show_progress``
    the search's progress lines are shown as they come."""
    start = time.perf_counter()
    with tempfile.TemporaryFile("w+") as out:  # the printed record is large: not through a pipe read later
        child = subprocess.Popen([sys.executable, "-m", MODULE] + args, cwd=folder, stdout=out,
                                 stderr=subprocess.PIPE, text=True, env=dict(os.environ, PYTHONWARNINGS="ignore"))
        err = []
        for line in child.stderr:
            err.append(line)
            if show_progress and _PROGRESS.match(line):
                print("    " + line.rstrip(), flush=True)
        if child.wait() != 0:
            out.seek(0)
            raise SystemExit(out.read()[-2000:] + "".join(err)[-2000:])
    with open(os.path.join(folder, args[args.index("-output_df") + 1])) as stream:
        record = json.load(stream)
    if "error" in record:
        raise SystemExit("the runner refused: " + str(record["error"]))
    return time.perf_counter() - start, record


def highest(values):
    """The highest of an hour's values in a record, NaN when it has none: the hours without a
    score (before the first whole window of a batch run) hold NaN, which Python's reader reads
    back as a real, or None where a writer put null."""
    present = [value for value in values or () if value is not None and not np.isnan(value)]
    return max(present) if present else float("nan")


def flags(record, top=None):
    """The flagged hours of a record, in time order: those labelled -1, or with ``top`` the
    ``top`` highest-scored hours (a record of iid scores has no labels); hours without a score
    are never among them."""
    entries = record["result"]
    if top is None:
        return [entry["timestamp"] for entry in entries if -1 in (entry["value"].get("anomaly_label") or ())]
    scored = [(highest(entry["value"]["anomaly_score"]), entry["timestamp"]) for entry in entries]
    best = sorted((item for item in scored if not np.isnan(item[0])), key=lambda item: -item[0])[:top]
    return sorted(timestamp for _, timestamp in best)


def found(flagged, spikes):
    """(spikes flagged, flags elsewhere)."""
    hits = set(flagged) & set(spikes)
    return len(hits), len(flagged) - len(hits)


def _report(name, elapsed, record, flagged, spikes, what):
    hits, others = found(flagged, spikes)
    print(f"  {name} ({elapsed:.1f} s, {len(record['result'])} hours scored): {what} "
          + ", ".join(flagged))
    print(f"  {name} finds {hits} of {len(spikes)} planted spikes"
          + (f" and flags {others} other hours" if others else ""))


def draw(times, flagged_window, flagged_forecast, window_record, path):
    """The series' last 30 % with the planted spikes and both runs' flags, and the window run's
    statistic against its threshold, as a PNG."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    values = pd.read_csv(os.path.join(ROOT, DATA))["sensor_1"].to_numpy()
    stamps = pd.to_datetime(pd.Series(times))
    shown = slice(len(times) - 650, len(times))
    position = {text: index for index, text in enumerate(times)}
    figure, (top, bottom) = plt.subplots(2, 1, figsize=(12, 6.5), sharex=True, height_ratios=[3, 2])
    top.plot(stamps[shown], values[shown], color="0.45", linewidth=0.8, label="sensor_1")
    spikes = list(SPIKES)
    top.scatter(stamps[spikes], values[spikes], s=140, facecolors="none", edgecolors="red", linewidths=1.6,
                label="planted spikes", zorder=3)
    for flagged, marker, colour, label, lift in (
            (flagged_window, "v", "tab:blue", "window run: flagged hours", 0.9),
            (flagged_forecast, "x", "tab:green", "forecast run: five highest scores", 1.6)):
        rows = [position[text] for text in flagged]
        top.scatter(stamps[rows], values[rows] + lift, marker=marker, s=60, color=colour, label=label, zorder=4)
    top.axvline(stamps[int(len(times) * 0.7)], color="0.6", linestyle="--", linewidth=0.8)
    top.set_ylabel("value")
    top.set_title("Hourly series with five planted spikes (the dashed line starts the scored 30 %)")
    top.set_ylim(values[shown].min() - 0.5, values[shown].max() + 4.0)
    top.legend(loc="upper right", fontsize=8, ncol=4)
    entries = window_record["result"]
    rows = [position[entry["timestamp"]] for entry in entries]
    statistic = [highest(entry["value"]["anomaly_score"]) for entry in entries]
    threshold = [highest(entry["value"]["anomaly_threshold"]) for entry in entries]
    bottom.plot(stamps[rows], statistic, color="tab:blue", linewidth=0.8, label="window run: score in deviations")
    bottom.plot(stamps[rows], threshold, color="tab:red", linewidth=0.8, linestyle=":", label="threshold")
    shown_scores = np.asarray(statistic)[np.isfinite(statistic)]
    # The dips after a spike leaves the day are cut off.
    bottom.set_ylim(-5, (shown_scores.max() if shown_scores.size else 10.0) * 1.15)
    bottom.set_ylabel("deviations")
    bottom.legend(loc="upper left", fontsize=8)
    figure.tight_layout()
    figure.savefig(path, dpi=110)
    plt.close(figure)


def main():
    print("\n== Batch anomaly runner on 2,000 hourly rows with five spikes")
    times = hourly_csv(os.path.join(ROOT, DATA))
    spikes = [times[i] for i in SPIKES]
    print(f"wrote {DATA}; spikes at: " + ", ".join(spikes))

    print(command(WINDOW_RUN))
    elapsed, window_record = run(WINDOW_RUN)
    flagged_window = flags(window_record)
    _report("WINDOWAD", elapsed, window_record, flagged_window, spikes, "flagged")

    print(command(FORECAST_RUN) + "   (a 30-second search; its progress:)")
    elapsed, forecast_record = run(FORECAST_RUN, show_progress=True)
    flagged_forecast = flags(forecast_record, top=5)
    print(f"  {forecast_record.get('num_pipelines_finished')} of {forecast_record.get('num_pipelines_explored')} "
          f"pipelines finished, lookback {forecast_record.get('lookback_window')}")
    _report("DEEPAD", elapsed, forecast_record, flagged_forecast, spikes, "highest scores at")

    draw(times, flagged_window, flagged_forecast, window_record, os.path.join(ROOT, PICTURE))
    print(f"the series, the spikes and both runs' flags: {PICTURE}")


if __name__ == "__main__":
    main()
