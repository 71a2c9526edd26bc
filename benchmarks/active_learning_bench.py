"""Side-by-side timings of the active learner's exploration kernels and the
variance-outlier spans against their references. Prints reference time / our time.

- the Gaussian kernel density (bandwidth 1) at every row of 50,000 x 10 reduced rows, against
  numpy over blocks of 1,000 rows (squared distances by one matrix product per block) and
  against scikit-learn's KDTree (leaf size 20, its `kernel_density` at its default tolerance);
- the radius-10 neighbourhoods of 20 drawn rows, against scikit-learn's KDTree `query_radius`;
- 1,000 spans amplified over a series of 10^6 values, against the array steps.

Run: .venv/bin/python benchmarks/active_learning_bench.py
"""
import pathlib
import sys

import numpy as np
from sklearn.neighbors import KDTree

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from timing import agreement, fastest, report, timed  # noqa: E402

from divevi_ro_zera._native import mining  # noqa: E402
from divevi_ro_zera.deps.drelm.time_series.augmentor.sarok import sarok  # noqa: E402


def reference_spans(x, spans, factor):
    for start, end in spans:
        d = np.diff(x[start - 1:end]) if start > 0 else np.insert(np.diff(x[start:end]), 0, 0)
        rows = list(range(start, end))
        v = x[rows]
        v += (factor - 1) * d
        x[rows] = v
    return np.asarray(x, dtype="float32")


def numpy_density(X, bandwidth=1.0, block=1000):
    """Gaussian kernel density at every row, normalised as a density, over row blocks."""
    norms = (X * X).sum(axis=1)
    out = np.empty(len(X))
    for start in range(0, len(X), block):
        rows = X[start:start + block]
        squared = np.maximum(norms[start:start + block, None] + norms[None, :] - 2.0 * (rows @ X.T), 0.0)
        out[start:start + block] = np.exp(squared / (-2.0 * bandwidth ** 2)).sum(axis=1)
    return out * (2.0 * np.pi * bandwidth ** 2) ** (-X.shape[1] / 2)


def main():
    rs = np.random.RandomState(0)
    Xp = rs.normal(size=(50_000, 10)) * np.linspace(3, 0.5, 10)

    ours, dens = timed(lambda: mining.gaussian_density(Xp, 1.0))

    def tree_density():
        return KDTree(Xp, leaf_size=20).kernel_density(Xp, h=1)

    blocks, block_dens = timed(lambda: numpy_density(Xp))
    report("kernel density, 50,000 x 10", ours, blocks, against="numpy row blocks",
           agreement=agreement(dens, block_dens, rtol=1e-8))
    ref, ref_dens = timed(tree_density)
    report("kernel density, 50,000 x 10", ours, ref, against="KDTree", agreement=agreement(dens, ref_dens, rtol=1e-8))

    rows = rs.choice(50_000, 20).astype(np.int64)
    tree = KDTree(Xp, leaf_size=20)

    def native_radius():
        mask = np.zeros(50_000, bool)
        mining.mark_within(Xp, rows, 10.0, mask)
        return mask

    def tree_radius():
        mask = np.zeros(50_000, bool)
        for nb in tree.query_radius(Xp[rows], r=10):
            mask[nb] = True
        return mask

    same = np.array_equal(native_radius(), tree_radius())
    report("radius-10 neighbourhoods of 20 rows", fastest(native_radius, repeat=5), fastest(tree_radius, repeat=5),
           against="KDTree.query_radius (tree built)", agreement="equal" if same else "DIFFER")

    x = np.cumsum(rs.normal(size=1_000_000))
    spans = [(s, s + 50) for s in rs.randint(0, 1_000_000 - 50, 1000)]
    same = np.array_equal(sarok(x.copy(), spans, 8, None), reference_spans(x.copy(), spans, 8))
    report("1,000 spans over 10^6 values", fastest(lambda: sarok(x.copy(), spans, 8, None), repeat=5),
           fastest(lambda: reference_spans(x.copy(), spans, 8), repeat=5), against="array steps",
           agreement="bit-equal" if same else "DIFFER")


if __name__ == "__main__":
    main()
