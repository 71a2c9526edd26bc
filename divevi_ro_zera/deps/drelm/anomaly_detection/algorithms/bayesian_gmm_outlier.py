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

    Parameters
    ----------
    n_components : int, default 5
        Largest number of components; the prior leaves unneeded ones with weights near 0.
    covariance_type : {"full", "tied", "diag", "spherical"}, default "full"
        Covariance form of the components.
    method : {"quantile", "stddev"}, default "quantile"
        How the threshold is set from the training rows' negative log-likelihoods.
    contamination : float in (0, 0.5], default 0.1
        With "quantile": the share of training rows above the threshold.
    n_std : float, default 3.0
        With "stddev": standard deviations above the mean.
    max_iter : int, default 300
        Variational iterations (the variational fit needs more of them than plain EM).
    n_init : int, default 1
        Starts; the best is kept.
    random_state : None, int or RandomState, default None
        Seeds the mixture's initialisation.

    Attributes after `fit`: `mixture_` (the fitted `BayesianGaussianMixture`), `threshold_`,
    `n_features_in_`.
    """

    def __init__(self, n_components=5, covariance_type="full", method="quantile", contamination=0.1, n_std=3.0,
                 max_iter=300, n_init=1, random_state=None):
        self.n_components = n_components
        self.covariance_type = covariance_type
        self.method = method
        self.contamination = contamination
        self.n_std = n_std
        self.max_iter = max_iter
        self.n_init = n_init
        self.random_state = random_state

    def _mixture(self):
        return BayesianGaussianMixture(n_components=self.n_components, covariance_type=self.covariance_type,
                                       max_iter=self.max_iter, n_init=self.n_init, random_state=self.random_state)
