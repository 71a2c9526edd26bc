"""The histogram detectors against their published formulas written as loops, and what the
principal-component columns of the extended detector add."""
import math

import numpy as np
import pytest

from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.extended_spad import ExtendedSPAD
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.hbos import HBOS
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.spad import SPAD

rng = np.random.default_rng(8)
TRAIN = np.column_stack([rng.normal(size=300), rng.exponential(size=300), rng.integers(0, 4, 300).astype(float)])
# Inside, on the edges, just outside (within half a bin), far outside.
TEST = np.vstack([TRAIN[:20], TRAIN.min(axis=0), TRAIN.max(axis=0), TRAIN.min(axis=0) - 0.01,
                  TRAIN.max(axis=0) + 100.0])


def bin_of(edges, v):
    """The bin holding v (left edges closed, the last bin closed on both sides), or None outside."""
    for b in range(len(edges) - 1):
        if edges[b] <= v < edges[b + 1] or (b == len(edges) - 2 and v == edges[-1]):
            return b
    return None


def hbos_loop(train, x, n_bins=10, alpha=0.1, tol=0.5):
    total = 0.0
    for j in range(train.shape[1]):
        counts, edges = np.histogram(train[:, j], bins=n_bins)
        heights = counts / counts.max()
        width = edges[1] - edges[0]
        b = bin_of(edges, x[j])
        if b is not None:
            h = heights[b]
        elif x[j] < edges[0]:
            h = heights[0] if (edges[0] - x[j]) / width <= tol else 0.0
        else:
            h = heights[-1] if (x[j] - edges[-1]) / width <= tol else 0.0
        total += math.log(1.0 / (h + alpha))
    return total


def spad_loop(train, x):
    n = len(train)
    bins = math.floor(math.log2(n)) + 1
    total = 0.0
    for j in range(train.shape[1]):
        counts, edges = np.histogram(train[:, j], bins=bins)
        b = bin_of(edges, x[j])
        total += math.log(((counts[b] if b is not None else 0) + 1) / (n + bins))
    return total


@pytest.mark.parametrize("params", [{}, {"n_bins": 4, "alpha": 0.5, "tol": 0.0}, {"n_bins": 25, "tol": 2.0}])
def test_hbos_against_the_formula(params):
    m = HBOS(**params).fit(TRAIN)
    expected = [hbos_loop(TRAIN, x, **params) for x in TEST]
    np.testing.assert_allclose(m.decision_function(TEST), expected, rtol=1e-12)


def test_spad_against_the_formula():
    m = SPAD().fit(TRAIN)
    np.testing.assert_allclose(m.decision_function(TEST), [spad_loop(TRAIN, x) for x in TEST], rtol=1e-12)
    assert (m.predict(TEST[-1:]) == -1).all()


def test_histogram_settings_are_checked():
    for params, message in [({"n_bins": 0}, "n_bins"), ({"alpha": 0.0}, "alpha"), ({"tol": -1.0}, "tol")]:
        with pytest.raises(ValueError, match=message):
            HBOS(**params).fit(TRAIN)


def test_principal_components_reveal_broken_correlations():
    x = rng.normal(size=500)
    train = np.column_stack([x, x + 0.05 * rng.normal(size=500)])
    broken = np.array([[1.0, -1.0]])  # each value common, the pair impossible
    typical = np.array([[0.1, 0.1]])
    spad, extended = SPAD().fit(train), ExtendedSPAD().fit(train)
    assert spad.predict(broken)[0] == 1
    assert extended.decision_function(broken)[0] < extended.decision_function(typical)[0] - 3
    assert extended.predict(broken)[0] == -1 and extended.pca_.n_components_ == 2
