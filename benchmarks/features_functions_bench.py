"""Distribution and dynamics features side by side with straightforward
references: the step-by-step Python forms the features replace. Prints, per
case, the time of each and the speed-up (reference time / library time).

    .venv/bin/python benchmarks/features_functions.py
"""
import itertools
import pathlib
import sys
from collections import Counter

import numpy as np
import pandas as pd
import pywt
import scipy.stats

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from timing import fastest, report  # noqa: E402

from divevi_ro_zera.deps.drelm.feature_engineering.timeseries import functions as F  # noqa: E402


def reverse_embed_loop(x, ts_len, order):
    y = np.zeros(ts_len)
    for i in range(ts_len):
        candidates = [x[i - j, j] for j in range(order) if 0 <= i - j < x.shape[0]]
        y[i] = np.mean(candidates) if candidates else np.nan
    return y


def perm_entropy_numpy(x, order=3, delay=1):
    windows = F._time_delay_embed(x, order, delay)
    codes = np.multiply(windows.argsort(kind="quicksort"), np.power(order, range(order))).sum(1)
    counts = np.unique(codes, return_counts=True)[1]
    p = counts / counts.sum()
    return -np.multiply(p, np.log2(p)).sum()


def band_record_counter(values):
    probabilities = [count / len(values) for _, count in Counter(values).most_common()]
    above = np.array(values) > 0
    mean = np.nanmean(values)
    above_mean = np.array(values) > mean
    return [
        scipy.stats.entropy(probabilities),
        len(np.nonzero(np.diff(above))[0]),
        len(np.nonzero(np.diff(above_mean))[0]),
        *(np.nanpercentile(values, p) for p in (5, 25, 75, 95, 50)),
        mean, np.nanstd(values), np.nanvar(values), np.nanmean(np.sqrt(values**2)),
    ]


def stiplox_reference(x):
    return np.array([v for band in pywt.wavedec(x, "haar") for v in band_record_counter(band)])


def outlier_segment_loop(x, consecutive=3):
    n = len(x)
    sd, mean = np.std(x), np.mean(x)
    count = 0
    for i in range(n - consecutive + 1):
        if all(x[i + j] > mean + 2 * sd or x[i + j] < mean - 2 * sd for j in range(consecutive)):
            count += 1
    return count * 1.0 / (n - consecutive + 1)


def mean_crossings_list(x):
    m = np.mean(x)
    ab = [bool(v <= m) for v in x]
    p1, p2 = np.array(ab[:-1]), np.array(ab[1:])
    return np.sum((p1 & ~p2) | (p2 & ~p1))


def flat_spots_groupby(x):
    cut = pd.cut(x, 10, include_lowest=True, labels=False)
    return max(sum(1 for _ in group) for _, group in itertools.groupby(cut))


def lumpiness_loop(x, width=2):
    n_segs = len(x) // width
    return np.var([np.var(x[k * width : (k + 1) * width], ddof=1) for k in range(n_segs)], ddof=1)


def main():
    rng = np.random.default_rng(0)
    series = rng.normal(size=2000)
    embedded = F._time_delay_embed(series, 5)
    cases = [
        ("reverse embedding (2000 x 5)", lambda: F._revese_time_delay_embed(embedded, 2000, 5),
         lambda: reverse_embed_loop(embedded, 2000, 5), 5),
        ("perm_entropy (2000, order 5)", lambda: F.perm_entropy(series, 5), lambda: perm_entropy_numpy(series, 5), 50),
        ("stiplox (2000)", lambda: F.stiplox(series), lambda: stiplox_reference(series), 10),
        ("outlier_segment_count (2000)", lambda: F.outlier_segment_count(series),
         lambda: outlier_segment_loop(series), 10),
        ("mean_crossing_points (2000)", lambda: F.mean_crossing_points(series), lambda: mean_crossings_list(series), 50),
        ("flat_spots (2000)", lambda: F.flat_spots(series), lambda: flat_spots_groupby(series), 50),
        ("lumpiness (2000)", lambda: F.lumpiness(series), lambda: lumpiness_loop(series), 10),
    ]
    for name, ours, reference, number in cases:
        np.testing.assert_allclose(np.asarray(ours(), dtype=float), np.asarray(reference(), dtype=float), rtol=1e-12)
        report(name, fastest(ours, repeat=5, number=number), fastest(reference, repeat=5, number=number))


if __name__ == "__main__":
    main()
