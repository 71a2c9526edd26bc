"""Side-by-side timings of the approximate entropy (native template
matching) against the plain pairwise Python computation. Prints
reference time / our time.

Run: .venv/bin/python benchmarks/functions_spectral_bench.py
"""
import pathlib
import sys

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from timing import compare  # noqa: E402

from divevi_ro_zera.deps.drelm.feature_engineering.timeseries import functions as F  # noqa: E402


def approximate_entropy_reference(x, m, r):
    n = len(x)

    def maxdist(a, b):
        return max(abs(u - v) for u, v in zip(a, b))

    def phi(k):
        templates = [[x[j] for j in range(i, i + k)] for i in range(n - k + 1)]
        counts = [sum(1 for b in templates if maxdist(a, b) <= r) / (n - k + 1.0) for a in templates]
        return (n - k + 1.0) ** (-1) * sum(np.log(counts))

    return abs(phi(m + 1) - phi(m))


def main():
    rng = np.random.default_rng(0)
    for n, m in [(50, 1), (200, 2), (600, 2)]:
        x = np.cumsum(rng.normal(size=n)) * 0.1
        values = list(x)
        got = F.approximate_entropy(x, m, 0.2)
        want = approximate_entropy_reference(values, m, 0.2)
        assert abs(got - want) <= 1e-9 * max(1.0, abs(want)), (got, want)
        compare(f"approximate_entropy n={n} m={m}",
                lambda: F.approximate_entropy(x, m, 0.2),
                lambda: approximate_entropy_reference(values, m, 0.2),
                repeat=1 if n > 200 else 3)


if __name__ == "__main__":
    main()
