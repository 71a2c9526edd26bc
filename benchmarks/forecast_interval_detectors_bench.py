"""Forecast-interval detectors: the batch walk (one engine call per target) against the walk
that asks the engine point by point.

- point-wise `predict`, 20,000 rows x 3 targets: one judging call per target against a new
  engine detector per point and target;
- windowed training, 50,000 points: one feeding call against one `is_anomaly` per point.
Both walks give the same labels (and the same detector state); each line says so. The windowed
detector keeps 500 windows of history: its per-point engine work (the forecaster's update and the
nearest-window search) is most of the time of either walk, so the batch saves only the per-call
overhead there."""
import pathlib
import sys

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from timing import report, timed  # noqa: E402

from divevi_ro_zera.anomaly_detection.estimators.morlix import _forecast_interval as steps  # noqa: E402
from divevi_ro_zera.anomaly_detection.estimators.morlix.sougrouk import (  # noqa: E402
    PointwiseBoundedForecastingDetector)
from divevi_ro_zera.anomaly_detection.estimators.morlix.svesne import WindowedResidualAnomalyDetector  # noqa: E402

NATIVE = steps._native


def seasonal(n, targets, seed=0):
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    return np.column_stack([10 * (k + 1) * np.sin(2 * np.pi * t / 24 + k) + rng.normal(0, 1, n) + 50
                            for k in range(targets)])


def point_by_point(fn):
    steps._native = None
    try:
        return fn()
    finally:
        steps._native = NATIVE


def pointwise_predict():
    X = seasonal(22_000, 3)
    detector = PointwiseBoundedForecastingDetector(confidence_interval=0.99).fit(X[:2_000])
    rows = X[2_000:].copy()
    rows[::97] += 80
    ours, labels = timed(lambda: detector.predict(rows), repeat=3)
    reference, expected = timed(lambda: point_by_point(lambda: detector.predict(rows)), repeat=1)
    same = "same labels" if np.array_equal(labels, expected) else "LABELS DIFFER"
    report("point-wise predict, 20000 rows x 3 targets", ours, reference, against="point by point", agreement=same)


def windowed_training():
    y = seasonal(50_000, 1)

    def fit():
        return WindowedResidualAnomalyDetector(confidence_interval=0.99, history_length=500).fit(y)

    ours, fitted = timed(fit, repeat=2)
    reference, expected = timed(lambda: point_by_point(_without_batch_feed(fit)), repeat=1)
    same = str(fitted.anomaly_detector[0]) == str(expected.anomaly_detector[0]) and np.array_equal(
        fitted.predict(y[-500:] + 1), expected.predict(y[-500:] + 1))
    report("windowed training, 50000 points", ours, reference, against="point by point",
           agreement="same detector" if same else "DETECTORS DIFFER")


def _without_batch_feed(fit):
    def run():
        feed = steps.feed_history

        def one_by_one(detector, timestamps, values):
            for i in range(len(values)):
                detector.is_anomaly(timestamps[i], values[i])

        steps.feed_history = one_by_one
        try:
            return fit()
        finally:
            steps.feed_history = feed
    return run


if __name__ == "__main__":
    pointwise_predict()
    windowed_training()
