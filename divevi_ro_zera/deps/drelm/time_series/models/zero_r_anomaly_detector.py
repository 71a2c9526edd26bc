"""The baseline anomaly detector that finds nothing.

`ZeroRAnomalyDetector` predicts the majority class, "normal", for every row: the reference that
any detector must beat. Its scores are all zero.
"""
import numpy as np
from sklearn.base import BaseEstimator
from sklearn.exceptions import NotFittedError
from sklearn.utils import check_array


class ZeroRAnomalyDetector(BaseEstimator):
    """Labels every row normal (1) and scores it 0. Takes no parameter."""

    def fit(self, X, y=None):
        """Records the column count of X; `y` is ignored. Returns the detector."""
        self.n_features_in_ = check_array(X, dtype=np.float64, force_all_finite="allow-nan").shape[1]
        return self

    def _rows(self, X):
        if not hasattr(self, "n_features_in_"):
            raise NotFittedError(f"This {type(self).__name__} instance is not fitted yet. Call 'fit' with "
                                 "appropriate arguments before using this estimator.")
        X = check_array(X, dtype=np.float64, force_all_finite="allow-nan")
        if X.shape[1] != self.n_features_in_:
            raise ValueError(f"X has {X.shape[1]} features, but {type(self).__name__} is expecting "
                             f"{self.n_features_in_} features as input.")
        return X

    def predict(self, X):
        """1 (normal) for every row of X."""
        return np.ones(self._rows(X).shape[0], dtype=int)

    def decision_function(self, X):
        """0 for every row of X."""
        return np.zeros(self._rows(X).shape[0])

    anomaly_score = decision_function
