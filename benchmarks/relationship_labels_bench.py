"""Threshold labels of the relationship pipeline: one native pass against a threshold per row.

A "<family>_label" method labels every new row against a threshold drawn from the training scores
and the new scores up to that row. ``RelationshipAD`` computes all of them in one native pass over
the reference ranked once; the reference is the same pipeline with its own ``_get_threshold``,
which takes the per-row road (a new threshold, and a new ``AnomalyPipeline``, for every row).
Both must give identical labels.

Data: 10^4 training rows and 2 * 10^3 new rows of two columns (heavy-tailed, a few bursts), scored
by a two-column model (the absolute values of the columns), "sliding" prediction.

Run: .venv/bin/python benchmarks/relationship_labels_bench.py
"""
import numpy as np
from sklearn.base import BaseEstimator

from divevi_ro_zera.deps.drelm.time_series.pipeline.treiskouk import RelationshipAD

from timing import best_of, report, timed

TRAIN, NEW = 10_000, 2_000
FAMILIES = (("std", 3.0), ("qfunction", 0.001), ("max", 1.0), ("contamination", 0.01),
            ("medianabsolutedev", 4.0), ("otsu", None), ("adaptivecontamination", 0.01))


class TwoColumns(BaseEstimator):
    """Scores every row by the absolute values of its two columns."""

    def fit(self, X, y=None):
        return self

    def anomaly_score(self, X):
        return np.abs(X[:, :2])

    def predict(self, X):
        return self.anomaly_score(X).sum(axis=1)


class RowByRow(RelationshipAD):
    """The relationship pipeline on the per-row road."""

    def _get_threshold(self, anomaly_scores):
        return super()._get_threshold(anomaly_scores)


def data(seed=0):
    rng = np.random.default_rng(seed)
    X = rng.standard_t(5, size=(TRAIN + NEW, 2))
    for start in rng.choice(TRAIN + NEW - 20, 12, replace=False):
        X[start:start + 20] *= 3.0
    return X[:TRAIN], X[TRAIN:]


def main():
    training, new = data()
    for family, parameter in FAMILIES:
        settings = dict(lookback_win=0, scoring_method=family + "_label", scoring_threshold=parameter)
        ours = RelationshipAD([("model", TwoColumns())], **settings).fit(training)
        reference = RowByRow([("model", TwoColumns())], **settings).fit(training)
        expected_time, expected = timed(lambda: reference.predict(new, prediction_type="sliding"))
        labels = ours.predict(new, prediction_type="sliding")
        if not np.array_equal(labels, expected):
            raise AssertionError(f"{family}: the native labels differ from the per-row labels")
        ours_time = best_of(lambda: ours.predict(new, prediction_type="sliding"), repeat=3)
        report(f"{family}_label ({int((labels == -1).sum())} of {NEW} flagged)", ours_time, expected_time,
               against="a threshold per row")


if __name__ == "__main__":
    main()
