"""The batch anomaly job's time budget as the data grow: the prediction-based job (one
forecasting pipeline searched over the extended machine-learning stage table) on a noisy
two-season series of 5,000 and 50,000 rows, with a stated budget in seconds. Prints the
job's wall time beside the budget (their ratio: at most 1.1 is kept) and how many of the
pipelines tried finished.

Run: .venv/bin/python benchmarks/batch_budget_bench.py [budget seconds ...]
"""
import sys
import time

import numpy as np
import pandas as pd

from divevi_ro_zera.deps.drelm.time_series.utils.types import AnomalyAlgorithmType, AnomalyExecutionModeType, TSPDAGType
from divevi_ro_zera.deps.drelm.time_series.zemeil import zemeil_wrapper

ROWS = (5_000, 50_000)
BUDGETS = (30, 240)


def frame(rows, seed=0):
    rng = np.random.default_rng(seed)
    t = np.arange(rows)
    values = np.sin(2 * np.pi * t / 24) + 0.5 * np.sin(2 * np.pi * t / 168) + 0.3 * rng.normal(size=rows)
    times = pd.date_range("2020-01-01", periods=rows, freq="min").strftime("%Y-%m-%d %H:%M:%S")
    return pd.DataFrame({"Time": times, "sensor_1": values})


def run(rows, budget):
    data = frame(rows)
    start = time.perf_counter()
    record = zemeil_wrapper(data, execution_mode=AnomalyExecutionModeType.BATCH, train_test_split_ratio=0.7,
                            feature_columns=["sensor_1"], target_columns=["sensor_1"], time_column="Time",
                            algorithm_type=AnomalyAlgorithmType.PREDAD, dag_type=TSPDAGType.EXT_ML,
                            total_execution_time=budget, lookback_win=24, n_jobs=4)
    wall = time.perf_counter() - start
    if "error" in record:
        print(f"{rows:>7} rows  budget {budget:>4} s  wall {wall:7.1f} s  ratio {wall / budget:5.2f}  "
              f"error: {record['error']}")
        return
    print(f"{rows:>7} rows  budget {budget:>4} s  wall {wall:7.1f} s  ratio {wall / budget:5.2f}  "
          f"pipelines finished {record.get('num_pipelines_finished')} of {record.get('num_pipelines_explored')}",
          flush=True)


def main():
    budgets = [int(word) for word in sys.argv[1:]] or list(BUDGETS)
    for rows in ROWS:
        for budget in budgets:
            run(rows, budget)


if __name__ == "__main__":
    main()
