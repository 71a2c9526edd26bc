"""Window features: the native batch engine against the per-window road (one pandas
table per window, every feature function called by name), side by side.

For 10^5 windows of 64 rows and 3 columns, prints for every fixed feature list the
engine's time, the per-window road's time and their ratio. The per-window road
costs milliseconds per window, so by default it is timed on a sample of windows
and scaled to the whole batch (its cost grows linearly with the number of
windows); ``--full`` times it on every window (hours).

Run: .venv/bin/python benchmarks/window_features_bench.py [--full] [--sample N]
"""

import argparse
import time

import numpy as np
import pandas as pd

from divevi_ro_zera._native import features as native
from divevi_ro_zera.deps.drelm.preprocessing import drazou

WINDOWS, LENGTH, COLUMNS = 100_000, 64, 3

LISTS = {
    "SummaryStatistics": (None, drazou.PD_FUNC_LIST_SS),
    "AdvancedSummaryStatistics": (drazou.FUNC_LIST_ASS, None),
    "HigherOrderStatistics": (drazou.FUNC_LIST_HOF, drazou.PD_FUNC_LIST_HOF),
    "FFTFeatures": (drazou.FUNC_LIST_FFT, None),
    "WaveletFeatures": (drazou.FUNC_LIST_WT, None),
    "TimeSeriesFeatureUnion": (drazou.FUNC_LIST_UNION, drazou.PD_FUNC_LIST_UNION),
}


def per_window(transformer, windows, func_list, pd_func_list):
    rows = [transformer._apply_transformer_func(pd.DataFrame(np.array(w)), func_list=func_list,
                                                pd_func_list=pd_func_list) for w in windows]
    return np.array([row.values.flatten().tolist() for row in rows])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--full", action="store_true", help="time the per-window road on every window")
    parser.add_argument("--sample", type=int, default=500, help="windows timed on the per-window road")
    args = parser.parse_args()

    rng = np.random.default_rng(7)
    windows = rng.normal(size=(WINDOWS, LENGTH, COLUMNS))
    transformer = drazou.TimeTensorTransformer()
    sample = WINDOWS if args.full else min(args.sample, WINDOWS)
    print(f"{WINDOWS} windows x {LENGTH} rows x {COLUMNS} columns; per-window road timed on {sample} windows"
          + ("" if sample == WINDOWS else " and scaled"))
    for label, (func_list, pd_func_list) in LISTS.items():
        start = time.perf_counter()
        matrix, _ = native.window_features(windows, func_list or [], pd_func_list or [], 0)
        t_engine = time.perf_counter() - start

        start = time.perf_counter()
        reference = per_window(transformer, windows[:sample], func_list, pd_func_list)
        t_reference = (time.perf_counter() - start) * WINDOWS / sample
        assert np.allclose(reference, matrix[:sample], rtol=1e-9, atol=1e-9, equal_nan=True), label
        print(f"{label:<28} engine {t_engine:8.3f} s   per-window {t_reference:10.1f} s"
              f"   ratio {t_reference / t_engine:10.0f}x")


if __name__ == "__main__":
    main()
