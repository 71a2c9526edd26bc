"""The principal-component detectors against an eigen-decomposition written out in numpy."""
import numpy as np
import pytest

from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.anomaly_pca import AnomalyPCA
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.pca_q import AnomalyPCA_Q
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.pca_t2 import AnomalyPCA_T2
from planted import TEST, TRAIN


def reference(train, test, k, scale):
    """(T-squared, Q, minor-component statistic) of the test rows with k components kept."""
    mean = train.mean(axis=0)
    std = train.std(axis=0) if scale else np.ones(train.shape[1])
    Z, Zt = (train - mean) / std, (test - mean) / std
    centre = Z.mean(axis=0)
    values, vectors = np.linalg.eigh(np.cov(Z, rowvar=False))
    values, vectors = values[::-1], vectors[:, ::-1]
    t = (Zt - centre) @ vectors
    t2 = np.sum(t[:, :k] ** 2 / values[:k], axis=1)
    q = np.sum((Zt - centre - t[:, :k] @ vectors[:, :k].T) ** 2, axis=1)
    minor = np.sum(t[:, k:] ** 2 / values[k:], axis=1)
    return t2, q, minor


@pytest.mark.parametrize("k, scale", [(1, True), (2, True), (3, False), (5, True)])
def test_statistics_against_numpy(k, scale):
    t2, q, minor = reference(TRAIN, TEST, k, scale)
    np.testing.assert_allclose(AnomalyPCA_T2(n_components=k, scale=scale).fit(TRAIN).anomaly_score(TEST), t2,
                               rtol=1e-8)
    np.testing.assert_allclose(AnomalyPCA_Q(n_components=k, scale=scale).fit(TRAIN).anomaly_score(TEST), q,
                               rtol=1e-8, atol=1e-10)
    np.testing.assert_allclose(AnomalyPCA(n_components=k, scale=scale).fit(TRAIN).decision_function(TEST), q,
                               rtol=1e-8, atol=1e-10)
    weighted = AnomalyPCA(n_components=k, scale=scale, anomaly_score_option="weighted").fit(TRAIN)
    np.testing.assert_allclose(weighted.decision_function(TEST), minor, rtol=1e-8, atol=1e-10)


def test_variance_share_and_errors():
    m = AnomalyPCA_T2().fit(TRAIN)  # 0.9 of the variance: the two directions the rows spread along
    ratios = np.cumsum(m.pca_.explained_variance_ratio_)
    assert m.n_components_ == 2 and ratios[0] < 0.9 < ratios[1]
    assert AnomalyPCA_Q(n_components=None).fit(TRAIN).n_components_ == 5
    for params, message in [({"n_components": 6}, "n_components"), ({"n_components": 1.0}, "n_components"),
                            ({"n_components": True}, "n_components"),
                            ({"anomaly_score_option": "t2"}, "anomaly_score_option")]:
        with pytest.raises(ValueError, match=message):
            AnomalyPCA(**params).fit(TRAIN)
    q = AnomalyPCA_Q(contamination=0.25).fit(TRAIN)
    assert (q.predict(TRAIN) == -1).mean() == pytest.approx(0.25, abs=0.01)
