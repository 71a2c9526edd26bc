"""Matrix profile of n = 100 000 values, m = 100: the native exact profile against numpy's MASS,
one FFT distance profile per subsequence (the reference is timed on a sample of rows and scaled
to all of them, since running it on every row takes many minutes)."""
import pathlib
import sys

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from timing import report, timed  # noqa: E402

from divevi_ro_zera._native import profile as native  # noqa: E402


class Mass:
    """Distance profile of one subsequence by FFT convolution (the classic per-row algorithm)."""

    def __init__(self, t, m):
        self.t, self.m = t, m
        n = len(t)
        self.nfft = 1 << int(np.ceil(np.log2(n + m)))
        self.tf = np.fft.rfft(t, self.nfft)
        csum = np.concatenate([[0.0], np.cumsum(t)])
        csum2 = np.concatenate([[0.0], np.cumsum(t * t)])
        self.mu = (csum[m:] - csum[:-m]) / m
        self.sd = np.sqrt(np.maximum((csum2[m:] - csum2[:-m]) / m - self.mu ** 2, 0))

    def row(self, i):
        m = self.m
        q = self.t[i:i + m]
        qt = np.fft.irfft(np.fft.rfft(q[::-1], self.nfft) * self.tf, self.nfft)[m - 1:m - 1 + len(self.mu)]
        r = (qt - m * self.mu[i] * self.mu) / (m * self.sd[i] * self.sd)
        d = np.sqrt(np.maximum(2 * m * (1 - r), 0))
        excl = (m + 3) // 4
        d[max(0, i - excl):i + excl + 1] = np.inf
        return d


def main():
    n, m = 100_000, 100
    t = np.cumsum(np.random.default_rng(0).normal(size=n))
    l = n - m + 1

    ours, (mp, index) = timed(lambda: native.stomp(t, m))

    mass = Mass(t, m)
    rows = np.random.default_rng(1).choice(l, 200, replace=False)
    reference, reference_rows = timed(lambda: [mass.row(i) for i in rows])
    reference *= l / len(rows)
    worst = max(abs(d.min() - mp[i]) for i, d in zip(rows, reference_rows))
    assert worst < 1e-6, worst
    report(f"exact profile n={n} m={m} (all cores)", ours, reference, "numpy MASS per row")

    single, _ = timed(lambda: native.stomp(t, m, 1))
    report(f"exact profile n={n} m={m} (one core)", single, reference, "numpy MASS per row")

    sampled, _ = timed(lambda: native.stamp(t, m, 0.05))
    report(f"sampled profile 5% n={n} m={m}", sampled, reference * 0.05, "numpy MASS per row")


if __name__ == "__main__":
    main()
