"""A planted anomaly set shared by the detector tests: rows near a two-dimensional subspace of
five columns, and anomalies that leave it in every column."""
import numpy as np

_rng = np.random.default_rng(5)
_W = _rng.normal(size=(2, 5))


def normal_rows(n, rng=_rng):
    return rng.normal(size=(n, 2)) @ _W + 0.2 * rng.normal(size=(n, 5))


def anomalous_rows(n, rng=_rng):
    return normal_rows(n, rng) + rng.choice([-1.0, 1.0], size=(n, 5)) * rng.uniform(4, 6, size=(n, 5))


TRAIN = normal_rows(200)
# Normal rows first, anomalies last (the order a change detector sees them in).
TEST = np.vstack([normal_rows(100), anomalous_rows(10)])
LABELS = np.r_[np.zeros(100), np.ones(10)]
