"""Side-by-side timings of the window anomaly pipeline's label kernels. Prints reference time / our time.

- Progressive labels of 2,000 new scores behind 5,000 training scores, for every threshold family
  (without rows already labelled anomalous in later references): one native pass over the
  reference ranked once, against the row-by-row path that draws each threshold from its prefix
  with the threshold operations of ``AnomalyPipeline``. Both give the same labels.
- Reverse windowing of 10^5 scores with windows of 64 rows: native forward window means against
  the (n + 63) x 64 matrix of shifted copies and its NaN-ignoring row means.

Run: .venv/bin/python benchmarks/anomaly_window_bench.py
"""
import pathlib
import sys
import warnings

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from timing import fastest, report  # noqa: E402

from divevi_ro_zera.deps.drelm.time_series.pipeline.treisael import WindowAD  # noqa: E402


class RowByRow(WindowAD):
    """The same pipeline drawing every threshold on its own (its threshold operation is its own)."""

    def _get_threshold(self, anomaly_scores):
        return WindowAD._get_threshold(self, anomaly_scores)


def labelled(cls, method, threshold, training, new):
    pipeline = cls([("model", None)], scoring_method=method, scoring_threshold=threshold, lookback_win=8)
    pipeline.training_error_ = training
    pipeline.anomaly_score = lambda X, prediction_type="sliding": new
    return pipeline


def scores(rows, seed):
    rng = np.random.default_rng(seed)
    x = rng.gamma(2.0, size=(rows, 1))
    spikes = rng.choice(rows, rows // 50, replace=False)
    x[spikes] += rng.uniform(8, 20, size=(spikes.size, 1))
    return x


def matrix_reverse_windowing(column, window):
    n = len(column)
    mapped = np.full((window - 1 + n, window), np.nan)
    mapped[:n, 0] = column
    for w in range(1, window):
        mapped[:, w] = np.roll(mapped[:, 0], w)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        return np.nanmean(mapped, axis=1)[window - 1:]


def main():
    training, new = scores(5000, 0), scores(2000, 1)
    training[:7] = np.nan
    X = np.zeros((2000, 1))
    for method, threshold in (("std_label", 3), ("qfunction_label", 0.001), ("max_label", 0.9),
                              ("contamination_label", 0.02), ("adaptivecontamination_label", 0.05),
                              ("medianabsolutedev_label", 3), ("otsu_label", 0)):
        ours = labelled(WindowAD, method, threshold, training, new)
        reference = labelled(RowByRow, method, threshold, training, new)
        expected = reference._predict_anomaly_label(X, "sliding")
        assert np.array_equal(ours._predict_anomaly_label(X, "sliding"), expected), method
        report(f"progressive labels, {method} ({(expected == -1).sum()} flagged)",
               fastest(lambda: ours._predict_anomaly_label(X, "sliding"), repeat=5),
               fastest(lambda: reference._predict_anomaly_label(X, "sliding"), repeat=1),
               against="a threshold per row from its prefix", width=56)

    column = np.random.default_rng(2).normal(size=(100_000, 1))
    column[:63] = np.nan
    pipeline = WindowAD([("model", None)], lookback_win=64)
    np.testing.assert_allclose(pipeline._adjust_anomaly_score(column), matrix_reverse_windowing(column[:, 0], 64),
                               rtol=1e-12, atol=1e-12)
    report("reverse windowing, 10^5 scores, windows of 64", fastest(lambda: pipeline._adjust_anomaly_score(column)),
           fastest(lambda: matrix_reverse_windowing(column[:, 0], 64)), against="matrix of shifted copies", width=56)


if __name__ == "__main__":
    main()
