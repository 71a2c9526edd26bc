"""Gaussian mixture outlier detector.

`GMMOutlier` fits scikit-learn's `GaussianMixture` to normal data and flags rows whose negative
log-likelihood under it exceeds a threshold learnt from the training rows, by a quantile or by
a number of standard deviations (`method`).
"""
from sklearn.mixture import GaussianMixture

from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms._mixture import MixtureOutlier


class GMMOutlier(MixtureOutlier):
    """Outliers by likelihood under a Gaussian mixture.

    Parameters
    ----------
    n_components : int, default 1
        Mixture components.
    covariance_type : {"full", "tied", "diag", "spherical"}, default "full"
        Covariance form of the components.
    method : {"quantile", "stddev"}, default "quantile"
        How the threshold is set from the training rows' negative log-likelihoods.
    contamination : float in (0, 0.5], default 0.1
        With "quantile": the share of training rows above the threshold.
    n_std : float, default 3.0
        With "stddev": standard deviations above the mean.
    max_iter : int, default 100
        EM iterations.
    n_init : int, default 1
        EM starts; the best is kept.
    random_state : None, int or RandomState, default None
        Seeds the mixture's initialisation.

    Attributes after `fit`: `mixture_` (the fitted `GaussianMixture`), `threshold_`,
    `n_features_in_`.
    """

    _MIXTURE = GaussianMixture
