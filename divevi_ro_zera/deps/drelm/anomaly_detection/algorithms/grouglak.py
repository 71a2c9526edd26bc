"""The local outlier factor with a fit-and-score operation.

`ExtendedLocalOutlierFactor` is scikit-learn's `LocalOutlierFactor` with
`fit_predict_score`: fit on a data set and return the negated local outlier
factor of each of its rows (larger means more normal), optionally passed
through the logistic function `sig`.
"""
from sklearn.neighbors import LocalOutlierFactor
import numpy as np


def sig(x):
    """The logistic function 1 / (1 + e^(-x)), element-wise for arrays."""
    return 1 / (1 + np.exp(-x))


class ExtendedLocalOutlierFactor(LocalOutlierFactor):
    """Local outlier factor whose `fit_predict_score` fits on the data and returns the negated
    factor of each row, through the logistic function when `normalize_score` is true."""

    def __init__(self, n_neighbors=20, *, algorithm="auto", leaf_size=30, metric="minkowski", p=2,
                 metric_params=None, contamination="auto", novelty=False, n_jobs=None, normalize_score=False):
        super().__init__(n_neighbors=n_neighbors, algorithm=algorithm, leaf_size=leaf_size, metric=metric, p=p,
                         metric_params=metric_params, contamination=contamination, novelty=novelty,
                         n_jobs=n_jobs)
        self.normalize_score = normalize_score

    def fit_predict_score(self, X):
        """Fits on X and returns `negative_outlier_factor_` (the fitted array itself), or its
        logistic transform when `normalize_score` is true."""
        self.fit(X)
        if self.normalize_score:
            return sig(self.negative_outlier_factor_)
        return self.negative_outlier_factor_
