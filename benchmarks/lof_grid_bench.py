"""Local outlier factors over a grid of neighbour counts (5, 10, 20) at growing sizes: the
native grid (one exact nearest-neighbour graph, a k-d tree in up to 15 columns) against
scikit-learn's local outlier factor fitted once per count (its own choice of index: a k-d
tree in low dimensions). The factors agree to 1e-12.

Run: .venv/bin/python benchmarks/lof_grid_bench.py [--large]   (--large adds 10^6 rows)
"""
import argparse
import pathlib
import sys

import numpy as np
from sklearn.neighbors import LocalOutlierFactor

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from timing import report, timed  # noqa: E402

from divevi_ro_zera._native import anomaly as native  # noqa: E402

KS = [5, 10, 20]


def per_k(X):
    return [LocalOutlierFactor(n_neighbors=k, n_jobs=-1).fit(X).negative_outlier_factor_ for k in KS]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--large", action="store_true")
    args, _ = parser.parse_known_args()
    sizes = [(3_000, 8), (100_000, 3), (100_000, 8)] + ([(1_000_000, 3)] if args.large else [])
    rng = np.random.default_rng(0)
    for rows, columns in sizes:
        X = rng.normal(size=(rows, columns))
        ours, got = timed(lambda: native.lof_grid(X, KS), repeat=3)
        reference, want = timed(lambda: per_k(X))
        error = max(float(np.max(np.abs(g - w))) for g, w in zip(got, want))
        assert error <= 1e-12 * max(1.0, float(np.max(np.abs(np.concatenate(want))))), error
        report(f"lof grid {rows} x {columns}, k {KS}", ours, reference,
               against="scikit-learn, one fit per k", agreement=f"max difference {error:.1e}")


if __name__ == "__main__":
    main()
