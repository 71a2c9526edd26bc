"""The nearest-neighbour anomaly model.

`NearestNeighborAnomalyModel` scores a row by the natural logarithm of the mean
Euclidean distance to its k nearest training rows (larger means more
anomalous) and labels it by the z-score of that score against the training
rows' own scores. In the "efficient" mode the other rows of the scored batch
serve as neighbours too.
"""
from sklearn.base import BaseEstimator, ClassifierMixin
from sklearn.neighbors import NearestNeighbors
import numpy as np
from sklearn.utils.validation import check_is_fitted


class NearestNeighborAnomalyModel(BaseEstimator, ClassifierMixin):
    """Nearest Neighbor based Algorithm"""

    def __init__(self, n_neighbors=10, anomaly_threshold=2.0, mode="default"):
        self.n_neighbors = n_neighbors
        self.anomaly_threshold = anomaly_threshold
        self.mode = mode

    def set_params(self, **kwarg):
        """Applies `n_neighbors` (with a new, unfitted neighbour index) and `anomaly_threshold`;
        other keywords, `mode` included, are ignored."""
        if "n_neighbors" in kwarg:
            self.n_neighbors = kwarg["n_neighbors"]
            self.model_ = NearestNeighbors(n_neighbors=self.n_neighbors)
        if "anomaly_threshold" in kwarg:
            self.anomaly_threshold = kwarg["anomaly_threshold"]
        return self

    def _pre_fit(self):
        self.model_ = NearestNeighbors(n_neighbors=self.n_neighbors)
        self.train_mean_ = None
        self.train_std_ = None
        self.train_score_ = None

    def fit(self, X, y=None):
        """Indexes the rows of X and records their scores (each row's distance to itself left
        out) with their mean and population standard deviation."""
        self._pre_fit()
        try:
            self.model_.fit(X)
            self.train_score_ = self.anomaly_score(X, call_from_training=True)
        except BaseException:
            # A failed fit leaves the model unfitted rather than fitted without statistics.
            del self.train_mean_, self.train_std_, self.train_score_
            raise
        self.train_mean_ = np.mean(self.train_score_)
        self.train_std_ = np.std(self.train_score_)
        return self

    def _check_is_fitted(self):
        check_is_fitted(self, ["train_mean_", "train_std_", "train_score_"])

    def predict(self, X, y=None):
        """1.0 for a row whose absolute z-score is below `anomaly_threshold` (or exactly 0),
        -1.0 otherwise; a z-score that is not a number stays NaN."""
        from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms._zscore import zscore_labels
        self._check_is_fitted()
        z = (self.anomaly_score(X) - self.train_mean_) / self.train_std_
        return zscore_labels(z, self.anomaly_threshold)

    def anomaly_score(self, X, call_from_training=False):
        """One score per row of X: the logarithm of the mean distance to its k nearest neighbours
        (0 where all k distances are 0)."""
        self._check_is_fitted()
        k = self.n_neighbors
        if call_from_training:
            distances = self.model_.kneighbors(X, n_neighbors=k + 1)[0][:, 1:]
        else:
            distances = self.model_.kneighbors(X)[0]
            if self.mode == "efficient" and len(X) > 1:
                m = len(X)
                tmp_n_neighbors = min(k, m)
                if tmp_n_neighbors == m:
                    tmp_n_neighbors -= 1
                tmp_model_ = NearestNeighbors(n_neighbors=tmp_n_neighbors).fit(X)
                batch = tmp_model_.kneighbors(X, n_neighbors=tmp_n_neighbors + 1)[0][:, 1:]
                distances = np.sort(np.hstack([distances, batch]), axis=1)[:, :k]
        with np.errstate(divide="ignore"):
            scores = np.log(np.mean(distances, axis=1))
        scores[np.isneginf(scores)] = 0
        return scores

    def decision_function(self, X):
        """The same as `anomaly_score(X)`."""
        return self.anomaly_score(X)

    def get_training_error(self):
        """The scores of the training rows (`train_score_` itself)."""
        return self.train_score_
