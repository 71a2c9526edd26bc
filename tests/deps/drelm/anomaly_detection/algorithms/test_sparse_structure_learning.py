"""Conditional negative log-likelihoods under the learnt precision against the conditional
Gaussians worked out from its covariance."""
import numpy as np
import pytest

from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.sparse_structure_learning import SparseStructureLearning
from planted import TEST, TRAIN


def conditional_nll(x, mean, covariance):
    total = 0.0
    for j in range(len(x)):
        rest = [k for k in range(len(x)) if k != j]
        gain = covariance[j, rest] @ np.linalg.inv(covariance[np.ix_(rest, rest)])
        m = mean[j] + gain @ (x[rest] - mean[rest])
        v = covariance[j, j] - gain @ covariance[rest, j]
        total += 0.5 * np.log(2 * np.pi * v) + 0.5 * (x[j] - m) ** 2 / v
    return total


@pytest.mark.parametrize("scale", [True, False])
def test_scores_are_conditional_likelihoods(scale):
    m = SparseStructureLearning(scale=scale).fit(TRAIN)
    covariance = np.linalg.inv(m.precision_)
    Z = (TEST - m.mean_) / m.scale_
    expected = [conditional_nll(z, m.location_, covariance) for z in Z]
    np.testing.assert_allclose(m.decision_function(TEST), expected, rtol=1e-8)
    assert m.precision_ is m.learner_.precision_


def test_sparsity_follows_the_penalty():
    rng = np.random.default_rng(0)
    independent = rng.normal(size=(300, 4))
    def links(precision):
        return int((np.abs(precision - np.diag(np.diag(precision))) > 1e-8).sum())

    assert links(SparseStructureLearning(regularize_param=0.3).fit(independent).precision_) == 0
    assert links(SparseStructureLearning(regularize_param=0.01).fit(TRAIN).precision_) > 0
