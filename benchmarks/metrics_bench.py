"""Detection scores on 10^6 steps with 10^4 events and a tolerance of 50 steps, against the same
scores computed over explicit index sets; per-feature divergences of 2,000 window models of 40
features in one call per window, against one call per window and feature."""
import pathlib
import sys

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from timing import report, timed  # noqa: E402

from divevi_ro_zera.deps.drelm.utils import _detection_scores as sets  # noqa: E402
from divevi_ro_zera.deps.drelm.utils import frazom, prakil  # noqa: E402


def flags(rng, length, events):
    out = np.zeros(length)
    out[rng.choice(length, events, replace=False)] = 1
    return out


def set_f1(p, g, w):
    precision, recall = sets.plain_precision(p, g, w), sets.plain_recall(p, g, w)
    return 2.0 * (precision * recall) / (precision + recall)


def set_anomaly_score(p, g, w):
    return np.nansum(sets.plain_change_point_weights(p, g, w)) - len(sets.plain_missed_failures(p, g, w)) * 0.1


def same(a, b):
    return a == b or (a != a and b != b)


def detection_scores():
    rng = np.random.default_rng(0)
    length, events, window = 10 ** 6, 10 ** 4, 50
    p, g = flags(rng, length, events), flags(rng, length, events)
    cases = [
        ("accuracy", prakil.get_window_accuracy, sets.plain_accuracy),
        ("precision", prakil.get_window_precision, sets.plain_precision),
        ("recall", prakil.get_window_recall, sets.plain_recall),
        ("F1", prakil.get_window_f1_score, set_f1),
        ("anomaly_score", prakil.anomaly_score, set_anomaly_score),
    ]
    for label, ours, reference in cases:
        ours_time, ours_value = timed(lambda: ours(p, g, window), repeat=5)
        reference_time, reference_value = timed(lambda: reference(p, g, window))
        assert abs(ours_value - reference_value) < 1e-9, (label, ours_value, reference_value)
        report(f"{label} n=1e6 events=1e4 w=50 (arrays)", ours_time, reference_time, "index sets")
    p_list, g_list = p.astype(int).tolist(), g.astype(int).tolist()
    ours_time, _ = timed(lambda: prakil.anomaly_score(p_list, g_list, window), repeat=3)
    reference_time, _ = timed(lambda: set_anomaly_score(p_list, g_list, window))
    report("anomaly_score n=1e6 events=1e4 w=50 (lists)", ours_time, reference_time, "index sets")


def random_spd(rng, n):
    a = rng.normal(size=(n, 2 * n))
    return a @ a.T / (2 * n) + 0.1 * np.eye(n)


def divergences():
    rng = np.random.default_rng(1)
    windows, features = 2000, 40
    train = random_spd(rng, features)
    train = (train, np.linalg.inv(train))
    models = []
    for _ in range(50):  # window models, used in turn
        cov = random_spd(rng, features)
        models.append((cov, np.linalg.inv(cov)))

    def ours():
        return [frazom._compute_KL_divergence_all_features(*train, *models[w % 50]) for w in range(windows)]

    def reference():
        return [[frazom.compute_KL_divergence(*train, *models[w % 50], f) for f in range(features)]
                for w in range(windows)]

    ours_time, ours_rows = timed(ours, repeat=3)
    reference_time, reference_rows = timed(reference)
    assert np.allclose(ours_rows, reference_rows, rtol=1e-12, atol=1e-12)
    report(f"per-feature KL {windows} windows x {features} features", ours_time, reference_time,
           "one call per feature")


def main():
    detection_scores()
    divergences()


if __name__ == "__main__":
    main()
