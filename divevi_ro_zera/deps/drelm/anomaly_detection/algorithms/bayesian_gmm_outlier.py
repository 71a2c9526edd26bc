"""Bayesian Gaussian mixture outlier detector.

`BayesianGMMOutlier` fits scikit-learn's `BayesianGaussianMixture` (a Dirichlet-process prior on
the weights, which switches off the components the data do not need) to normal data and flags
rows whose negative log-likelihood exceeds a threshold learnt from the training rows, by a
quantile or by a number of standard deviations (`method`).
"""
from sklearn.mixture import BayesianGaussianMixture

from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms._mixture import MixtureOutlier


class BayesianGMMOutlier(MixtureOutlier):
    """Outliers by likelihood under a variational Bayesian Gaussian mixture.

    Parameters as `GMMOutlier`, except:

    n_components : int, default 5
        Largest number of components; the prior leaves unneeded ones with weights near 0.
    max_iter : int, default 300
        Variational iterations (the variational fit needs more of them than plain EM).

    Attributes after `fit`: `mixture_` (the fitted `BayesianGaussianMixture`), `threshold_`,
    `n_features_in_`.
    """

    _MIXTURE = BayesianGaussianMixture

    def __init__(self, n_components=5, covariance_type="full", method="quantile", contamination=0.1, n_std=3.0,
                 max_iter=300, n_init=1, random_state=None):
        super().__init__(n_components, covariance_type, method, contamination, n_std, max_iter, n_init, random_state)
