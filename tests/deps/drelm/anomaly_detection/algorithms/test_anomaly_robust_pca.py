"""Robust PCA: the native principal component pursuit against the numpy transcription and the
planted parts, and the detector's residual scores."""
import warnings

import numpy as np
import pytest
from sklearn.exceptions import ConvergenceWarning

from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.anomaly_robust_pca import AnomalyRobustPCA, robust_pca
from robust_pca_reference import pcp, planted


@pytest.mark.parametrize("rows, columns", [(300, 60), (100, 240)], ids=["tall", "wide"])
def test_recovers_planted_parts_as_the_numpy_transcription_does(rows, columns):
    D, low, sparse = planted(rows, columns)
    L, S, n_iter, converged = robust_pca(D)
    assert converged
    ref_L, ref_S, ref_iter = pcp(D)
    assert n_iter == ref_iter
    np.testing.assert_allclose(L, ref_L, atol=1e-6)
    np.testing.assert_allclose(S, ref_S, atol=1e-6)
    assert np.linalg.norm(L - low) / np.linalg.norm(low) < 1e-5
    assert np.linalg.matrix_rank(L, tol=1e-6 * np.linalg.norm(L, 2)) == 3
    assert ((np.abs(S) > 1e-3) == (sparse != 0)).mean() > 0.999


def test_detector_scores_residuals_off_the_subspace():
    D, _, _ = planted(300, 20, seed=1)
    m = AnomalyRobustPCA().fit(D)
    L, _, _, _ = robust_pca(D)
    assert m.rank_ == 3 and m.components_.shape == (3, 20)
    np.testing.assert_allclose(m.components_ @ m.components_.T, np.eye(3), atol=1e-10)
    # The components span the row space of L.
    np.testing.assert_allclose(L @ m.components_.T @ m.components_, L, atol=1e-6)
    rng = np.random.default_rng(2)
    inside = rng.normal(size=(5, 3)) @ m.components_
    outside = inside + rng.normal(size=(5, 20))
    np.testing.assert_allclose(m.anomaly_score(inside), 0, atol=1e-10)
    expected = np.linalg.norm(outside - outside @ m.components_.T @ m.components_, axis=1)
    np.testing.assert_allclose(m.anomaly_score(outside), expected, rtol=1e-12)
    np.testing.assert_array_equal(m.decision_function(outside), m.anomaly_score(outside))


def test_settings_and_edge_cases():
    D, _, _ = planted(60, 10, seed=3)
    with pytest.warns(ConvergenceWarning, match="max_iter=2"):
        m = AnomalyRobustPCA(max_iter=2).fit(D)
    assert m.n_iter_ == 2
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        zero = AnomalyRobustPCA().fit(np.zeros((5, 3)))
    assert zero.rank_ == 0 and zero.n_iter_ == 0
    np.testing.assert_allclose(zero.anomaly_score([[3.0, 4.0, 0.0]]), [5.0])
    # A larger lam leaves more to the low-rank part.
    assert AnomalyRobustPCA(lam=1.0).fit(D).rank_ > AnomalyRobustPCA().fit(D).rank_
    for params, message in [({"lam": 0}, "lam"), ({"mu": -1.0}, "mu"), ({"rho": 1.0}, "rho"), ({"tol": 0.0}, "tol"),
                            ({"max_iter": 0}, "max_iter")]:
        with pytest.raises(ValueError, match=message):
            AnomalyRobustPCA(**params).fit(D)
