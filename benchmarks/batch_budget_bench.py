"""The batch anomaly job's time budget as the data grow: the prediction-based job (one
forecasting pipeline searched over the extended machine-learning stage table) on a noisy
two-season series of 10,000 and 50,000 rows, with a stated budget in seconds (30 and 240 by
default). Prints, per run, the job's wall time beside the budget and their ratio, the workers'
start-up (the budget's clock starts once a worker is ready), the wall time less that start-up over
the budget, and how many of the pipelines tried finished, were stopped by the budget or failed.

``--busy N`` keeps N processes spinning for the length of the runs, as a machine busy with other
work (the search's workers then start slowly): cheap pipelines must still finish.

Run: .venv/bin/python benchmarks/batch_budget_bench.py [--busy N] [--rows R ...] [budget seconds ...]
"""
import argparse
import logging
import multiprocessing
import re
import time

import numpy as np
import pandas as pd

from divevi_ro_zera.deps.drelm.pipeline.execution_types._search import path_ends
from divevi_ro_zera.deps.drelm.time_series.utils.types import AnomalyAlgorithmType, AnomalyExecutionModeType, TSPDAGType
from divevi_ro_zera.deps.drelm.time_series.zemeil import zemeil_wrapper

ROWS = (10_000, 50_000)
BUDGETS = (30, 240)


def frame(rows, seed=0):
    rng = np.random.default_rng(seed)
    t = np.arange(rows)
    values = np.sin(2 * np.pi * t / 24) + 0.5 * np.sin(2 * np.pi * t / 168) + 0.3 * rng.normal(size=rows)
    times = pd.date_range("2020-01-01", periods=rows, freq="min").strftime("%Y-%m-%d %H:%M:%S")
    return pd.DataFrame({"Time": times, "sensor_1": values})


class _StartUp(logging.Handler):
    """The workers' start-up that the search logs."""

    def __init__(self):
        super().__init__(logging.INFO)
        self.seconds = None

    def emit(self, record):
        found = re.match(r"Workers (?:ready|still starting) after ([0-9.]+) s", record.getMessage())
        if found:
            self.seconds = float(found.group(1))


def run(rows, budget):
    data = frame(rows)
    search_logger = logging.getLogger("divevi_ro_zera.deps.drelm.pipeline.execution_types._search")
    startup = _StartUp()
    search_logger.addHandler(startup)
    level = search_logger.level
    search_logger.setLevel(logging.INFO)
    start = time.perf_counter()
    try:
        with path_ends() as ends:
            record = zemeil_wrapper(data, execution_mode=AnomalyExecutionModeType.BATCH, train_test_split_ratio=0.7,
                                    feature_columns=["sensor_1"], target_columns=["sensor_1"], time_column="Time",
                                    algorithm_type=AnomalyAlgorithmType.PREDAD, dag_type=TSPDAGType.EXT_ML,
                                    total_execution_time=budget, lookback_win=24, n_jobs=4)
    finally:
        search_logger.removeHandler(startup)
        search_logger.setLevel(level)
    wall = time.perf_counter() - start
    ready = startup.seconds or 0.0
    head = (f"{rows:>7} rows  budget {budget:>4} s  wall {wall:7.1f} s  ratio {wall / budget:5.2f}  "
            f"start-up {ready:5.1f} s  (wall - start-up) / budget {(wall - ready) / budget:5.2f}  ")
    counts = f"finished {ends['finished']}, stopped {ends['stopped']}, failed {ends['failed']}"
    if "error" in record:
        print(head + f"{counts}  error: {record['error']}", flush=True)
        return
    print(head + f"pipelines finished {record.get('num_pipelines_finished')} of "
          f"{record.get('num_pipelines_explored')} ({counts})", flush=True)


def _spin(seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        pass


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("budgets", nargs="*", type=int, default=list(BUDGETS))
    parser.add_argument("--rows", nargs="+", type=int, default=list(ROWS))
    parser.add_argument("--busy", type=int, default=0, help="processes kept spinning during the runs")
    args = parser.parse_args()
    spinners = []
    if args.busy:
        longest = sum(args.budgets) * len(args.rows) * 3 + 600
        spinners = [multiprocessing.Process(target=_spin, args=(longest,), daemon=True) for _ in range(args.busy)]
        for spinner in spinners:
            spinner.start()
        print(f"{args.busy} busy processes spinning beside the runs", flush=True)
    try:
        for rows in args.rows:
            for budget in args.budgets:
                run(rows, budget)
    finally:
        for spinner in spinners:
            spinner.terminate()
            spinner.join()


if __name__ == "__main__":
    main()
