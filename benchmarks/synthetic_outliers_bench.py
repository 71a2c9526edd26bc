"""Side-by-side timings of the planting of synthetic anomalies: four kinds (level shift,
variance, trend, localized extreme) x 50 rounds on a holdout of 100,000 x 20, against
the same rounds planted in numpy: the localized extremes vectorised (every point's window
gathered at once, `np.nanstd`, one `np.add.at`), the span kinds by a loop over columns and
spans (one slice each); the loop over points is kept for the localized extremes, labelled.
Prints reference time / our time.

Run: .venv/bin/python benchmarks/synthetic_outliers_bench.py
"""
import pathlib
import sys

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from timing import report, timed  # noqa: E402

from divevi_ro_zera._native import series  # noqa: E402

ROUNDS = 50
KINDS = {"level shift": 0, "variance": 1, "trend": 2, "localized extreme": 3}


def numpy_round(kind, holdout, columns, positions, signs, sigma, length, factor, window=5):
    out = holdout.copy()
    labels = np.ones(len(holdout), dtype=np.int64)
    per = len(positions) // len(columns)
    ramp = np.arange(1, length + 1) / length
    for k, c in enumerate(columns):
        for q in range(per):
            p, s = positions[k * per + q], signs[k * per + q]
            seg = slice(p, p + length)
            if kind == 0:
                out[seg, c] += s * factor * sigma[k]
            elif kind == 1:
                m = np.mean(holdout[seg, c])
                out[seg, c] = m + factor * (out[seg, c] - m)
            elif kind == 2:
                out[seg, c] += s * factor * sigma[k] * ramp
            else:
                local = np.std(holdout[max(0, p - window):p + window + 1, c])
                out[p, c] += s * factor * (local if local > 0 else sigma[k])
            labels[seg] = -1
    return out, labels


def vectorised_extremes(holdout, columns, positions, signs, sigma, factor, window=5):
    out = holdout.copy()
    labels = np.ones(len(holdout), dtype=np.int64)
    per = len(positions) // len(columns)
    column = np.repeat(columns, per)
    rows = positions[:, None] + np.arange(-window, window + 1)
    inside = (rows >= 0) & (rows < len(holdout))
    values = np.where(inside, holdout[np.clip(rows, 0, len(holdout) - 1), column[:, None]], np.nan)
    local = np.nanstd(values, axis=1)
    scale = np.where(local > 0, local, np.repeat(sigma, per))
    np.add.at(out, (positions, column), signs * factor * scale)
    labels[positions] = -1
    return out, labels


def main():
    rs = np.random.RandomState(0)
    holdout = np.cumsum(rs.normal(size=(100_000, 20)), axis=0)
    columns = np.arange(20, dtype=np.int64)
    sigma = holdout.std(axis=0)
    total_ours = total_ref = 0.0
    for name, kind in KINDS.items():
        length, per = (1, 1000) if kind == 3 else (11_000, 1)
        draws = [(rs.randint(0, 100_000 - length + 1, size=20 * per).astype(np.int64),
                  rs.choice([-1.0, 1.0], size=20 * per)) for _ in range(ROUNDS)]

        def ours():
            return [series.plant(holdout, kind, columns, p, s, sigma, length, 2.0) for p, s in draws]

        def reference():
            return [numpy_round(kind, holdout, columns, p, s, sigma, length, 2.0) for p, s in draws]

        def vectorised():
            return [vectorised_extremes(holdout, columns, p, s, sigma, 2.0) for p, s in draws]

        t_ours, a = timed(ours, repeat=3)
        against = "numpy loop over spans"
        if kind == 3:
            t_loop, b = timed(reference, repeat=3)
            same = all(np.allclose(x[0], y[0], rtol=1e-12, atol=1e-9) and np.array_equal(x[1], y[1])
                       for x, y in zip(a, b))
            report(f"{name}, {ROUNDS} rounds of 100,000 x 20", t_ours, t_loop, against="numpy loop over points",
                   agreement="equal" if same else "DIFFER")
            reference, against = vectorised, "vectorised numpy"
        t_ref, b = timed(reference, repeat=3)
        same = all(np.allclose(x[0], y[0], rtol=1e-12, atol=1e-9) and np.array_equal(x[1], y[1]) for x, y in zip(a, b))
        report(f"{name}, {ROUNDS} rounds of 100,000 x 20", t_ours, t_ref, against=against,
               agreement="equal" if same else "DIFFER")
        total_ours += t_ours
        total_ref += t_ref
    report(f"all four kinds, {ROUNDS} rounds each", total_ours, total_ref, against="numpy (vectorised extremes)")


if __name__ == "__main__":
    main()
