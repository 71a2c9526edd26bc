"""Side-by-side timings of the vectorised core features and augmentors against
plain one-element-at-a-time references. Prints reference time / our time.

Run: .venv/bin/python benchmarks/functions_core_bench.py
"""
import itertools
import pathlib
import sys

import numpy as np
import pandas as pd

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from timing import compare  # noqa: E402

from divevi_ro_zera.deps.drelm.feature_engineering.timeseries import functions as F  # noqa: E402
from divevi_ro_zera.deps.drelm.time_series.augmentor.dugreir import _extreme_outlier  # noqa: E402

LEPS = 1e-20


def quantize_reference(x, quantiles):
    sig = pd.Series(x)
    m_curve = {i: sig.quantile(i / quantiles) for i in range(quantiles)}
    return np.array([min(m_curve, key=lambda i: abs(float(m_curve[i]) - z)) for z in sig])


def strike_reference(x):
    m = np.mean(x)
    return max((len(list(g)) for k, g in itertools.groupby(x >= m) if k), default=0)


def relative_reference(x):
    df1 = pd.Series(x).apply(lambda v: v if abs(v) > LEPS else LEPS)
    shifted = df1.shift(1)
    rate = (df1 - shifted) / shifted
    rate.iloc[0] = 0.0
    return rate.clip(-1.0e8, 1.0e8).values


def box_cox_reference(x, lam):
    logs = pd.Series(x).apply(lambda v: np.log(max(v, LEPS))).values
    return (np.exp(logs * lam) - 1) / lam


def extreme_reference(x, prob, factor, seed):
    out = []
    rs = np.random.RandomState(seed)
    n = len(x)
    for i in range(n):
        local = np.std(x[max(i - 10, 0):min(n, i + 10)])
        value = rs.choice([-1, 1]) * factor * local
        out.append(rs.choice([x[i], value], p=[1 - prob, prob]))
    return np.asarray(out)


def main():
    rng = np.random.default_rng(0)
    x = rng.normal(size=5000)
    compare("quantize (n=5000, 50 codes)", lambda: F.quantize(x),
            lambda: quantize_reference(x, 50), repeat=1)
    compare("longest_strike_above_mean (n=5000)", lambda: F.longest_strike_above_mean(x),
            lambda: strike_reference(x))
    compare("relative_differencing (n=5000)", lambda: F.relative_differencing(x),
            lambda: relative_reference(x))
    compare("box_cox (n=5000)", lambda: F.box_cox(x, 0.5), lambda: box_cox_reference(x, 0.5))
    compare("_extreme_outlier (n=5000)", lambda: _extreme_outlier(x, 0.3, 8, 1),
            lambda: extreme_reference(x, 0.3, 8, 1), repeat=1)


if __name__ == "__main__":
    main()
