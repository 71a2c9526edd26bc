import pickle

import numpy as np
import pytest
from scipy.spatial.distance import cdist
from sklearn.covariance import MinCovDet as ReferenceMCD
from sklearn.metrics import roc_auc_score

from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms import CovarianceAnomaly, MinCovDet, Mssa
from divevi_ro_zera.deps.drelm.time_series.models.zero_r_anomaly_detector import ZeroRAnomalyDetector

from planted import LABELS, TEST, TRAIN


@pytest.mark.parametrize("detector", [CovarianceAnomaly(), MinCovDet(random_state=0), Mssa(window=5, rank=2)],
                         ids=lambda d: type(d).__name__)
def test_planted_outliers_score_high_and_survive_pickling(detector):
    detector.fit(TRAIN)
    scores = detector.decision_function(TEST)
    assert roc_auc_score(LABELS, scores) >= 0.9
    labels = detector.predict(TEST)
    assert set(np.unique(labels)) <= {-1, 1}
    np.testing.assert_array_equal(pickle.loads(pickle.dumps(detector)).decision_function(TEST), scores)


def test_covariance_scores_equal_scipy_mahalanobis():
    detector = CovarianceAnomaly().fit(TRAIN)
    inverse = np.linalg.inv(np.cov(TRAIN, rowvar=False, bias=True))
    expected = cdist(TEST, TRAIN.mean(axis=0)[None], "mahalanobis", VI=inverse)[:, 0] ** 2
    np.testing.assert_allclose(detector.decision_function(TEST), expected, rtol=1e-10)


def test_min_cov_det_matches_scikit_learn_within_five_percent():
    contaminated = np.vstack([TRAIN, TEST[-10:]])
    ours = MinCovDet(random_state=0).fit(contaminated)
    reference = ReferenceMCD(random_state=0).fit(contaminated)
    assert np.linalg.norm(ours.covariance_ - reference.covariance_) <= 0.05 * np.linalg.norm(reference.covariance_)
    ours_d, reference_d = ours.decision_function(TEST), reference.mahalanobis(TEST)
    assert np.linalg.norm(ours_d - reference_d) <= 0.05 * np.linalg.norm(reference_d)
    assert abs(int(ours.support_.sum()) - int(reference.support_.sum())) <= 0.02 * len(contaminated)


@pytest.mark.parametrize("kwargs, message", [(dict(support_fraction=1.5), "support_fraction"),
                                             (dict(support_fraction=0.01), "support of 2 rows")])
def test_min_cov_det_refuses_supports_it_cannot_use(kwargs, message):
    with pytest.raises(ValueError, match=message):
        MinCovDet(**kwargs).fit(TRAIN)


def test_min_cov_det_ignores_a_planted_cluster_and_repeats_with_a_seed():
    rng = np.random.default_rng(1)
    clean = rng.normal(size=(300, 3))
    cluster = rng.normal(loc=8.0, scale=0.1, size=(60, 3))
    fitted = MinCovDet(random_state=3).fit(np.vstack([clean, cluster]))
    assert not fitted.support_[300:].any()
    np.testing.assert_allclose(fitted.location_, 0.0, atol=0.2)
    again = MinCovDet(random_state=3).fit(np.vstack([clean, cluster]))
    np.testing.assert_array_equal(again.covariance_, fitted.covariance_)


def page_matrix(X, window):
    """The page matrix, built segment by segment: column j's segment s is column (j, s)."""
    n, p = X.shape
    segments = -(-n // window)
    padded = np.vstack([X, np.repeat(X[-1:], segments * window - n, axis=0)])
    return np.column_stack([padded[s * window:(s + 1) * window, j] for j in range(p) for s in range(segments)])


@pytest.mark.parametrize("rows, window, rank", [(200, 5, 2), (23, 5, 5), (7, 10, 3), (1, 1, 1)])
def test_mssa_subspace_and_residuals_match_numpy_svd(rows, window, rank):
    X = TRAIN[:rows]
    detector = Mssa(window=window, rank=rank).fit(X)
    centred = X - X.mean(axis=0)
    matrix = page_matrix(centred, window)
    u, _, _ = np.linalg.svd(matrix, full_matrices=False)
    u = u[:, :rank]
    np.testing.assert_allclose(detector.basis_ @ detector.basis_.T, u @ u.T, atol=1e-8)
    signal = u @ (u.T @ matrix)
    segments = matrix.shape[1] // X.shape[1]
    expected = np.zeros_like(X)
    for j in range(X.shape[1]):
        for s in range(segments):
            block = (matrix - signal)[:, j * segments + s]
            stop = min(rows, (s + 1) * window)
            expected[s * window:stop, j] = block[:stop - s * window]
    np.testing.assert_allclose(detector._residual(X), expected, atol=1e-8)


@pytest.mark.parametrize("kwargs, message", [(dict(rank=3, window=2), "rank must not exceed"),
                                             (dict(window=0), "window must be")])
def test_mssa_refuses_bad_settings(kwargs, message):
    with pytest.raises(ValueError, match=message):
        Mssa(**kwargs).fit(TRAIN)


def test_zero_r_finds_nothing_and_checks_its_input():
    detector = ZeroRAnomalyDetector().fit(TRAIN)
    np.testing.assert_array_equal(detector.predict(TEST), np.ones(len(TEST)))
    np.testing.assert_array_equal(detector.decision_function(TEST), np.zeros(len(TEST)))
    with pytest.raises(ValueError, match="features"):
        detector.predict(TEST[:, :2])
    with pytest.raises(Exception, match="not fitted"):
        ZeroRAnomalyDetector().predict(TEST)
