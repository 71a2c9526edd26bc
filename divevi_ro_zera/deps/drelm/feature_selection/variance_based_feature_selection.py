"""Elimination of (near) constant features.

``LowVarianceFeatureElimination`` keeps the columns whose variance exceeds a
small fraction of their scale, so that columns constant up to rounding go,
whatever their units.
"""
import warnings

import numpy as np
from scipy import sparse
from sklearn.base import BaseEstimator
from sklearn.feature_selection import SelectorMixin
from sklearn.utils.sparsefuncs import mean_variance_axis
from sklearn.utils.validation import check_is_fitted

__all__ = ["LowVarianceFeatureElimination"]

_NOTHING_LEFT = "No feature in X has a variance above the relative threshold {}."


class LowVarianceFeatureElimination(SelectorMixin, BaseEstimator):
    """Drop the columns whose variance is (near) zero.

    A column is kept when its variance exceeds
    ``relative_threshold * max(mean ** 2, 1)``: a constant column, or one whose
    spread is rounding noise next to its level, is dropped. Missing values are
    left out of a column's statistics.

    Attributes
    ----------
    variances_ : variance of every input column.
    """

    def __init__(self, relative_threshold=1e-8):
        self.relative_threshold = relative_threshold

    def fit(self, X, y=None):
        X = self._validate_data(X, accept_sparse=("csr", "csc"), dtype=np.float64, force_all_finite="allow-nan")
        if sparse.issparse(X):
            means, variances = mean_variance_axis(X, axis=0)
        else:
            with warnings.catch_warnings():  # an all-missing column is dropped, not reported
                warnings.simplefilter("ignore", RuntimeWarning)
                means, variances = np.nanmean(X, axis=0), np.nanvar(X, axis=0)
        self.variances_ = np.asarray(variances, dtype=float)
        bound = self.relative_threshold * np.maximum(np.square(np.asarray(means, dtype=float)), 1.0)
        self._keep = np.nan_to_num(self.variances_, nan=0.0) > bound
        if not self._keep.any():
            raise ValueError(_NOTHING_LEFT.format(self.relative_threshold))
        return self

    def _get_support_mask(self):
        check_is_fitted(self, "variances_")
        return self._keep

    def _more_tags(self):
        return {"allow_nan": True}
