"""Side-by-side timings of the anomaly pipeline's adaptive-contamination threshold. Prints
reference time / our time.

- 10^5 scores with 5 % shifted outliers and the default share 0.05 (up to 5,000 Grubbs
  removals): the native removal loop against the loop that recomputes mean, deviation and the
  Student t critical value over the whole remaining series at every removal;
- the same on 10^4 scores, and on 10^5 clean scores (no removal: the cost of the sort).

Run: .venv/bin/python benchmarks/anomaly_threshold_bench.py
"""
import pathlib
import sys

import numpy as np
from scipy import stats

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from timing import fastest, report  # noqa: E402

from divevi_ro_zera.deps.drelm.pipeline.siskaek import AnomalyPipeline  # noqa: E402


def loop_threshold(x, confidence_score=0.05, alpha=0.05):
    """Grubbs removal with one pass over the remaining series per removal."""
    series = x[~np.isnan(x)]
    for _ in range(int(len(series) * confidence_score)):
        n = len(series)
        t = stats.t.ppf(1 - alpha / (2 * n), n - 2)
        critical = (n - 1) * np.sqrt(np.square(t)) / (np.sqrt(n) * np.sqrt(n - 2 + np.square(t)))
        deviations = np.abs(series - np.mean(series))
        if not np.max(deviations) / np.std(series) > critical:
            break
        series = np.delete(series, np.argmax(deviations))
    return max(series)


def scores(n, outliers, seed=0):
    rng = np.random.default_rng(seed)
    x = rng.gamma(2.0, size=n)
    spikes = rng.choice(n, int(n * outliers), replace=False)
    x[spikes] += rng.uniform(15, 60, spikes.size)
    return x


def main():
    pipeline = AnomalyPipeline()
    for label, x, repeat in (("10^5 scores, 5 % outliers", scores(100_000, 0.05), 1),
                             ("10^4 scores, 5 % outliers", scores(10_000, 0.05), 3),
                             ("10^5 clean scores", scores(100_000, 0.0), 3)):
        ours = pipeline._adaptive_contamination_threshold(x)
        assert ours == loop_threshold(x), label
        report(f"adaptive contamination, {label}", fastest(lambda: pipeline._adaptive_contamination_threshold(x)),
               fastest(lambda: loop_threshold(x), repeat=repeat), against="loop over the remaining series")


if __name__ == "__main__":
    main()
