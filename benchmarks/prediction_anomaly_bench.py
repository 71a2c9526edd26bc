"""Side-by-side timings of the prediction-residual anomaly pipeline's labels. Prints reference time / our time.

- Progressive labels ("<family>_label") of 2,000 new rows that continue 10,000 training rows
  ("sliding"): the pipeline draws every row's threshold (from the training residuals and the new
  ones up to the row) in one native pass over the reference ranked once; the reference is the
  same pipeline drawing each threshold from its prefix with the threshold operations of
  ``AnomalyPipeline``. Both give the same labels. The residuals come from a fitted linear
  autoregression and are held fixed, so only the labelling is timed; then ``predict`` as a whole
  (forecasts, residuals and labels) for "std_label".
- The time-series scorer against the forecaster's own ``score`` on the same rows (same work).

Run: .venv/bin/python benchmarks/prediction_anomaly_bench.py
"""
import pathlib
import sys

import numpy as np
from sklearn.linear_model import LinearRegression
from sklearn.metrics import mean_absolute_error

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from timing import fastest, report  # noqa: E402

from divevi_ro_zera.deps.drelm.preprocessing.drazou import Flatten  # noqa: E402
from divevi_ro_zera.deps.drelm.time_series.pipeline import PredAD  # noqa: E402
from divevi_ro_zera.deps.drelm.time_series.utils.scorer import make_ts_scorer  # noqa: E402

TRAIN, NEW, PERIOD = 10_000, 2_000, 24


class PerRow(PredAD):
    """The same pipeline drawing every threshold on its own (its threshold operation is its own)."""

    def _get_threshold(self, anomaly_scores):
        return PredAD._get_threshold(self, anomaly_scores)


def series(seed=0):
    rng = np.random.default_rng(seed)
    t = np.arange(TRAIN + NEW)
    x = np.sin(2 * np.pi * t / PERIOD) + 0.25 * rng.normal(size=t.size)
    spikes = TRAIN + rng.choice(NEW, 20, replace=False)
    x[spikes] += rng.choice([-1, 1], 20) * rng.uniform(2, 3, 20)
    return x.reshape(-1, 1)


def pipeline(cls, method="std_label", threshold=3):
    return cls([("flatten", Flatten()), ("model", LinearRegression())], feature_columns=[0], target_columns=[0],
               lookback_win=PERIOD, store_lookback_history=True, scoring_method=method, scoring_threshold=threshold)


def with_fixed_residuals(fitted, cls, method, threshold):
    """A pipeline of ``cls`` holding ``fitted``'s residuals, that scores new data by them."""
    new = fitted.prediction_error(X_NEW)
    held = pipeline(cls, method, threshold)
    held.training_error_ = fitted.training_error_
    held.prediction_error = lambda X, append_training_error=False: (
        np.concatenate((held.training_error_, new)) if append_training_error else new)
    return held


X = series()
X_TRAIN, X_NEW = X[:TRAIN], X[TRAIN:]


def main():
    fitted = pipeline(PredAD).fit(X_TRAIN)
    for method, threshold in (("std_label", 3), ("qfunction_label", 0.001), ("max_label", 0.9),
                              ("contamination_label", 0.01), ("adaptivecontamination_label", 0.01),
                              ("medianabsolutedev_label", 5), ("otsu_label", 0)):
        ours = with_fixed_residuals(fitted, PredAD, method, threshold)
        reference = with_fixed_residuals(fitted, PerRow, method, threshold)
        expected = reference._predict_anomaly_label(X_NEW, "sliding")
        assert np.array_equal(ours._predict_anomaly_label(X_NEW, "sliding"), expected), method
        report(f"progressive labels, {method} ({(expected == -1).sum()} flagged)",
               fastest(lambda: ours._predict_anomaly_label(X_NEW, "sliding"), repeat=5),
               fastest(lambda: reference._predict_anomaly_label(X_NEW, "sliding"), repeat=1),
               against="a threshold per row from its prefix", width=60)

    ours, reference = pipeline(PredAD).fit(X_TRAIN), pipeline(PerRow).fit(X_TRAIN)
    assert np.array_equal(ours.predict(X_NEW, "sliding"), reference.predict(X_NEW, "sliding"))
    report("predict, std_label (forecasts, residuals, labels)", fastest(lambda: ours.predict(X_NEW, "sliding")),
           fastest(lambda: reference.predict(X_NEW, "sliding"), repeat=1),
           against="a threshold per row from its prefix", width=60)

    scorer = make_ts_scorer(mean_absolute_error, greater_is_better=False)
    assert scorer(ours, X_NEW) == ours.score(X_NEW)
    report("scorer of the sliding forecasts", fastest(lambda: scorer(ours, X_NEW)),
           fastest(lambda: ours.score(X_NEW)), against="the forecaster's own score", width=60)


if __name__ == "__main__":
    main()
