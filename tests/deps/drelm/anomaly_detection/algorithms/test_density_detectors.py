"""The mixture and kernel-density detectors: scores from scikit-learn's mixtures and a kernel
density written out in numpy, and the two threshold methods."""
import numpy as np
import pytest
from scipy.special import logsumexp
from sklearn.mixture import BayesianGaussianMixture, GaussianMixture

from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.bayesian_gmm_outlier import BayesianGMMOutlier
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.gmm_outlier import GMMOutlier
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.kde import KDE
from planted import TEST, TRAIN


@pytest.mark.parametrize("cls, mixture", [(GMMOutlier, GaussianMixture), (BayesianGMMOutlier, BayesianGaussianMixture)])
@pytest.mark.parametrize("covariance_type", ["full", "tied", "diag", "spherical"])
def test_mixture_scores_and_thresholds(cls, mixture, covariance_type):
    n_components = cls().n_components
    reference = mixture(n_components=n_components, covariance_type=covariance_type, random_state=42,
                        max_iter=cls().max_iter).fit(TRAIN)
    train_nll, test_nll = -reference.score_samples(TRAIN), -reference.score_samples(TEST)

    by_quantile = cls(covariance_type=covariance_type, random_state=42, method="quantile").fit(TRAIN)
    assert by_quantile.threshold_ == pytest.approx(np.quantile(train_nll, 0.9), rel=1e-9)
    np.testing.assert_allclose(by_quantile.decision_function(TEST), test_nll - by_quantile.threshold_, rtol=1e-9)
    assert (by_quantile.decision_function(TRAIN) > 0).mean() == pytest.approx(0.1, abs=0.01)

    by_spread = cls(covariance_type=covariance_type, random_state=42, method="stddev", n_std=2.0).fit(TRAIN)
    assert by_spread.threshold_ == pytest.approx(train_nll.mean() + 2.0 * train_nll.std(), rel=1e-9)
    np.testing.assert_array_equal(by_spread.predict(TEST), np.where(by_spread.decision_function(TEST) > 0, -1, 1))


def test_mixture_settings_are_checked():
    for params, message in [({"method": "iqr"}, "method"), ({"method": "stddev", "n_std": "3"}, "n_std"),
                            ({"contamination": 0.0}, "contamination")]:
        with pytest.raises(ValueError, match=message):
            GMMOutlier(**params).fit(TRAIN)


@pytest.mark.parametrize("bandwidth", [0.5, 1.0, 2.0])
def test_kernel_density_against_numpy(bandwidth):
    m = KDE(bandwidth=bandwidth).fit(TRAIN)
    normal = TEST[:100]
    squared = ((normal[:, None, :] - TRAIN[None, :, :]) ** 2).sum(axis=2)
    d = TRAIN.shape[1]
    log_density = (logsumexp(-squared / (2 * bandwidth ** 2), axis=1) - np.log(len(TRAIN))
                   - 0.5 * d * np.log(2 * np.pi * bandwidth ** 2))
    np.testing.assert_allclose(m.decision_function(normal), -log_density, rtol=1e-9)
    # Far from the data the tree's sums are bounds rather than exact, still far above the normal rows.
    assert m.decision_function(TEST[100:]).min() > m.decision_function(normal).max()


def test_kernel_density_takes_read_only_rows():
    """Searches hand large arrays over as read-only memory maps: fit and scores take them."""
    train, normal = TRAIN.copy(), TEST[:50].copy()
    train.setflags(write=False)
    normal.setflags(write=False)
    np.testing.assert_array_equal(KDE().fit(train).decision_function(normal),
                                  KDE().fit(TRAIN).decision_function(TEST[:50]))
