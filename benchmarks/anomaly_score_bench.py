"""Labelled evaluation of anomaly scores, 10^5 rows x 16 columns: `AnomalyScoreEvaluator.score`
with the native threshold sweep against the same evaluation taking one threshold at a time
through `compute_accuracy_for_threshold` (about 1000 thresholds per column, each a pass over
the rows). Both lines also time the ROC areas and average precisions, which scikit-learn
computes in either case; the second line compares the sweeps alone."""
import pathlib
import sys
import warnings

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from timing import report, timed  # noqa: E402

from divevi_ro_zera._native import anomaly as native  # noqa: E402
from divevi_ro_zera.deps.drelm.anomaly_detection import _evaluation  # noqa: E402
from divevi_ro_zera.deps.drelm.anomaly_detection.krebrouk import AnomalyScoreEvaluator  # noqa: E402

ROWS, COLUMNS = 100_000, 16


class OneThresholdAtATime(AnomalyScoreEvaluator):
    """Overriding the accuracy of one threshold sends every threshold through it."""

    def compute_accuracy_for_threshold(self, scores, test_data_label_col, threshold):
        return super().compute_accuracy_for_threshold(scores, test_data_label_col, threshold)


def data():
    rng = np.random.default_rng(0)
    labels = (rng.random(ROWS) < 0.05).astype(int)
    scores = rng.normal(size=(ROWS, COLUMNS)) + rng.uniform(0.5, 3.0, COLUMNS) * labels[:, None]
    scores[rng.random((ROWS, COLUMNS)) < 0.01] = np.nan
    return scores, labels


def main():
    scores, labels = data()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        ours, fast = timed(lambda: AnomalyScoreEvaluator().score(scores, labels), repeat=3)
        reference, slow = timed(lambda: OneThresholdAtATime().score(scores, labels))
    assert fast == slow
    report(f"score {ROWS} x {COLUMNS}", ours, reference, against="one threshold at a time")

    columns = [_evaluation.usable_rows(scores, labels, j, COLUMNS) for j in range(COLUMNS)]
    jobs = [(s, _evaluation.label_classes(y), _evaluation.threshold_list(s)) for s, y in columns]
    evaluator = AnomalyScoreEvaluator()
    sweep, _ = timed(lambda: native.threshold_sweep(jobs), repeat=5)
    loop, _ = timed(lambda: [_evaluation.threshold_loop(evaluator, s, y, t) for (s, y), (_, _, t) in
                             zip(columns, jobs)])
    report(f"threshold sweep {ROWS} x {COLUMNS}", sweep, loop, against="one threshold at a time")


if __name__ == "__main__":
    main()
