"""Window features: the native batch engine against the per-window road (one pandas
table per window, every feature function called by name), side by side.

For 10^5 windows of 64 rows and 3 columns, prints for every fixed feature list the
engine's time, the per-window road's time and their ratio. The per-window road
costs milliseconds per window, so by default it is timed on a sample of windows
and scaled to the whole batch (its cost grows linearly with the number of
windows); ``--full`` times it on every window (hours).

It then times every registry feature alone, and all the natively computed ones
together, through the transformers' own extraction on 20,000 windows of 64 values
(one job) against the per-window road, and prints the lowest ratios.

It also times the magnitude-time periodogram (extirpolation and transforms in the
native core) against the same steps written with numpy: the extirpolation in
plain Python and numpy's inverse FFT.

It also measures the memory of the transformers' own roads on one long series (64-row windows
of 3 columns, 5*10^5 windows by default, ``--memory-windows N`` for others): ``transform`` and
``fit`` of ``SummaryStatistics``, which compute their feature rows tile by tile over a view of the
series, against the whole-tensor road (every window laid out at once, the engine run over all of
them, the means taken over the whole feature table). Each road runs in a fresh process, which
reports its time and its peak resident memory above the series it starts from; the lines print
both ratios and the peak over the size of the result.

Run: .venv/bin/python benchmarks/window_features_bench.py [--full] [--sample N] [--memory-windows N]
"""
import argparse
import json
import pathlib
import resource
import subprocess
import sys
import time

import numpy as np
import pandas as pd

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from timing import agreement, report, timed  # noqa: E402

from divevi_ro_zera._native import features as native  # noqa: E402
from divevi_ro_zera.deps.drelm.preprocessing import drazou  # noqa: E402
from divevi_ro_zera.drelm.transformers.feature_engineering.timeseries import gaelos  # noqa: E402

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


def numpy_periodogram_power(x, y, ofac, hifac, macc=4):
    """The periodogram's powers with a Python extirpolation and numpy's inverse FFT."""
    spread = getattr(gaelos, "__spread__")
    n = len(x)
    nout = int(0.5 * ofac * hifac * n)
    nfreqt = int(ofac * hifac * n * macc)
    nfreq = 64
    while nfreq < nfreqt:
        nfreq *= 2
    ndim = 2 * nfreq
    ave, var = y.mean(), ((y - y.mean()) ** 2).sum() / (n - 1)
    wk1 = np.zeros(ndim, dtype="complex")
    wk2 = np.zeros(ndim, dtype="complex")
    ck = np.mod((x - x.min()) * ndim / ((x.max() - x.min()) * ofac), ndim)
    ckk = np.mod(2.0 * ck, ndim)
    for j in range(n):
        spread(y[j] - ave, wk1, ndim, ck[j], macc)
        spread(1.0, wk2, ndim, ckk[j], macc)
    w1 = (np.fft.ifft(wk1) * ndim)[1:nout + 1]
    w2 = (np.fft.ifft(wk2) * ndim)[1:nout + 1]
    hypo2 = 2.0 * np.abs(w2)
    hc2wt, hs2wt = w2.real / hypo2, w2.imag / hypo2
    cwt, swt = np.sqrt(0.5 + hc2wt), np.sign(hs2wt) * np.sqrt(0.5 - hc2wt)
    den = 0.5 * n + hc2wt * w2.real + hs2wt * w2.imag
    return ((cwt * w1.real + swt * w1.imag) ** 2 / den + (cwt * w1.imag - swt * w1.real) ** 2 / (n - den)) / (2 * var)


def periodogram_comparison():
    fasper = getattr(gaelos, "__fasper__")
    rng = np.random.default_rng(3)
    for n in (100, 1000, 3000):
        t, v = np.sort(rng.uniform(0, 500, n)), rng.normal(size=n)
        t_ours, ours = timed(lambda: fasper(t, v, 6.0, 100.0)[1])
        t_reference, reference = timed(lambda: numpy_periodogram_power(t, v, 6.0, 100.0))
        assert np.allclose(ours, reference, rtol=1e-7, atol=1e-9)
        report(f"periodogram, {n:5d} samples", t_ours, t_reference, "numpy")


def registry_comparison(sample):
    """Any registry feature list: every feature alone and all of them together, through the
    transformer's own extraction (engine, statistics-library slots, handed-back windows)
    against the per-window road, 20,000 windows of 64 values, one job."""
    from divevi_ro_zera.deps.drelm.preprocessing import _window_features
    from divevi_ro_zera.deps.drelm.feature_engineering.timeseries.glitrun import MAPPING

    windows = np.random.default_rng(11).normal(size=(20_000, LENGTH, 1)).cumsum(axis=1)
    names = [n for n in MAPPING if callable(MAPPING[n]) and (n in _window_features._ENGINE_FUNCTIONS
                                                               or n in _window_features._LIBRARY_CALLS)]
    names.remove("partial_auto_correlation")      # its default lag is refused on both roads
    ratios = []
    for name in names:
        t = drazou.customTimeSeriesFeatures([name], None, lookback_win=LENGTH, n_jobs=1)
        part = windows[:sample]
        # Engine features: the best of three runs of each road, as other work on the machine
        # spreads single runs widely (the statistics-library calls take minutes: one run).
        repeat = 3 if name in _window_features._ENGINE_FUNCTIONS else 1
        ours, matrix = timed(lambda: _window_features._feature_matrix(t, windows, [name], None), repeat)
        reference, expected = timed(lambda: per_window(t, part, [name], None), repeat)
        reference *= len(windows) / sample
        assert np.allclose(matrix[:sample], expected, rtol=1e-8, atol=1e-10, equal_nan=True), name
        ratios.append((reference / ours, name, ours, reference))
    ratios.sort()
    for ratio, name, ours, reference in ratios:
        if ratio < 100 or name in ("approximate_entropy", "perm_entropy", "has_duplicate", "stiplox",
                                   "get_Haar_Wavelet", "svd_entropy", "unique_prop"):
            report(f"20000 windows: {name}", ours, reference, "per-window road")
    print(f"  every registry feature alone: ratios {ratios[0][0]:.0f}x .. {ratios[-1][0]:.0f}x, "
          f"median {ratios[len(ratios) // 2][0]:.0f}x over {len(ratios)} features")
    native = [n for n in names if n in _window_features._ENGINE_FUNCTIONS]
    t = drazou.customTimeSeriesFeatures(native, None, lookback_win=LENGTH, n_jobs=1)
    ours, matrix = timed(lambda: _window_features._feature_matrix(t, windows, native, None))
    reference, expected = timed(lambda: per_window(t, windows[:sample // 5], native, None))
    reference *= len(windows) / (sample // 5)
    report(f"20000 windows: all {len(native)} native features", ours, reference, "per-window road",
           agreement=agreement(matrix[:sample // 5], expected, 1e-8, 1e-10))


MEMORY_LENGTH, MEMORY_COLUMNS = 64, 3


def _peak_bytes():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


def memory_child(road, n_windows):
    """Runs one road in this (fresh) process and prints its time, peak memory above the starting
    series and result size as JSON."""
    from divevi_ro_zera.deps.drelm.preprocessing import _window_features

    rows = n_windows + MEMORY_LENGTH
    X = np.random.default_rng(5).normal(size=(rows, MEMORY_COLUMNS)).cumsum(axis=0)
    columns = list(range(MEMORY_COLUMNS))
    t = drazou.SummaryStatistics(feature_columns=columns, target_columns=[0], lookback_win=MEMORY_LENGTH)
    t.fit(X[:MEMORY_LENGTH + 10])
    start_peak = _peak_bytes()
    start = time.perf_counter()
    if road == "tiled-transform":
        result = t.transform(X)[0]
    elif road == "tiled-fit":
        t.fit(X)
        result = np.asarray(t.learned_x_mean_)
    else:
        # The whole-tensor road: every window laid out, the engine over all of them at once.
        windows, targets = drazou.TimeTensorTransformer.transform(t, X)
        result, _ = native.window_features(windows.astype(np.float64, copy=False), [], drazou.PD_FUNC_LIST_SS, 0)
        if road == "whole-fit":
            result = _window_features._column_means(result)
        else:
            _window_features._fill_missing(t, result)
    seconds = time.perf_counter() - start
    size = n_windows * MEMORY_COLUMNS * len(drazou.PD_FUNC_LIST_SS) * 8
    print(json.dumps({"seconds": seconds, "peak": max(0, _peak_bytes() - start_peak), "result": size,
                      "checksum": float(np.nansum(result))}))


def _run_child(road, n_windows):
    out = subprocess.run([sys.executable, __file__, "--memory-child", road, str(n_windows)], check=True,
                         capture_output=True, text=True).stdout
    return json.loads(out.strip().splitlines()[-1])


def _best_of_runs(roads, n_windows, repeat):
    """Each road's best run of `repeat`, the roads taking turns (so that other work on the machine
    weighs on both alike); the peak is the highest of the runs."""
    runs = {road: [] for road in roads}
    for _ in range(repeat):
        for road in roads:
            runs[road].append(_run_child(road, n_windows))
    best = []
    for road in roads:
        assert len({run["checksum"] for run in runs[road]}) == 1, road
        fastest_run = min(runs[road], key=lambda run: run["seconds"])
        best.append(dict(fastest_run, peak=max(run["peak"] for run in runs[road])))
    return best


def memory_comparison(n_windows, repeat=5):
    print(f"memory: {n_windows} windows x {MEMORY_LENGTH} rows x {MEMORY_COLUMNS} columns, SummaryStatistics, "
          f"each road in a fresh process, best time of {repeat} (peak resident memory above the series)")
    for step in ("transform", "fit"):
        tiled, whole = _best_of_runs((f"tiled-{step}", f"whole-{step}"), n_windows, repeat)
        assert tiled["checksum"] == whole["checksum"], step
        mb = 1 << 20
        report(f"{step}: tiled road against the whole tensor", tiled["seconds"], whole["seconds"],
               "whole-tensor road")
        print(f"  peak {tiled['peak'] / mb:8.1f} MB against {whole['peak'] / mb:8.1f} MB: "
              f"{whole['peak'] / max(tiled['peak'], 1):.2f}x less; result {tiled['result'] / mb:.1f} MB, "
              f"tiled peak {tiled['peak'] / tiled['result']:.2f}x the result")


def main(argv=()):
    parser = argparse.ArgumentParser()
    parser.add_argument("--full", action="store_true", help="time the per-window road on every window")
    parser.add_argument("--sample", type=int, default=500, help="windows timed on the per-window road")
    parser.add_argument("--memory-windows", type=int, default=500_000, help="windows of the memory comparison")
    parser.add_argument("--memory-repeat", type=int, default=5, help="runs of each road in the memory comparison")
    parser.add_argument("--memory-only", action="store_true", help="run the memory comparison alone")
    parser.add_argument("--memory-child", nargs=2, help=argparse.SUPPRESS)
    args = parser.parse_args(list(argv))
    if args.memory_child:
        memory_child(args.memory_child[0], int(args.memory_child[1]))
        return
    memory_comparison(args.memory_windows, args.memory_repeat)
    if args.memory_only:
        return

    rng = np.random.default_rng(7)
    windows = rng.normal(size=(WINDOWS, LENGTH, COLUMNS))
    transformer = drazou.TimeTensorTransformer()
    sample = WINDOWS if args.full else min(args.sample, WINDOWS)
    print(f"{WINDOWS} windows x {LENGTH} rows x {COLUMNS} columns; per-window road timed on {sample} windows"
          + ("" if sample == WINDOWS else " and scaled"))
    for label, (func_list, pd_func_list) in LISTS.items():
        t_engine, (matrix, _) = timed(lambda: native.window_features(windows, func_list or [], pd_func_list or [], 0))
        t_reference, reference = timed(lambda: per_window(transformer, windows[:sample], func_list, pd_func_list))
        t_reference *= WINDOWS / sample
        assert np.allclose(reference, matrix[:sample], rtol=1e-9, atol=1e-9, equal_nan=True), label
        report(label, t_engine, t_reference, "per-window road")
    periodogram_comparison()
    registry_comparison(args.sample // 5)


if __name__ == "__main__":
    main(sys.argv[1:])
