"""The time-series isolation forest.

`TSIsolationForest` is scikit-learn's isolation forest that trains on the data
it is asked to score. In the offline mode (the default) `fit` builds the
forest and every `decision_function` call grows `n_extra_estimators` further
trees on the rows to be scored (behind the kept training sample when
`sample_train` is set), scores them, and removes those trees again; in the
online mode every `decision_function` call fits the forest on those rows
first. Scores are `score_samples` minus `offset_`: lower means more anomalous.
"""
from sklearn.ensemble import IsolationForest
import numpy as np
import numbers
from scipy.sparse import issparse
from warnings import warn
from sklearn.utils import check_random_state

from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms._forest import isolation_depth


class TSIsolationForest(IsolationForest):
    """Isolation forest that grows temporary trees on the data it scores (offline mode) or
    refits on it (online mode), with an optional training sample of at most 2000 rows."""

    def __init__(self, n_estimators=100, max_samples="auto", contamination="auto", max_features=1.0,
                 bootstrap=False, n_jobs=None, random_state=None, verbose=0, warm_start=True,
                 n_extra_estimators=100, sample_train=False, fit_mode="offline"):
        super().__init__(n_estimators=n_estimators, max_samples=max_samples, contamination=contamination,
                         max_features=max_features, bootstrap=bootstrap, n_jobs=n_jobs,
                         random_state=random_state, verbose=verbose, warm_start=warm_start)
        self.n_extra_estimators = n_extra_estimators
        self.sample_train = sample_train
        self.fit_mode = fit_mode

    def adjusted_fit(self, X, y=None, sample_weight=None):
        """Fits the forest on X: resolves the rows per tree and the tree depth, grows the trees
        that bring the forest to `n_estimators` (all of them unless `warm_start` keeps earlier
        ones) and sets `offset_`. A random target is drawn when `y` is None."""
        X = self._validate_data(X, accept_sparse=["csc"])
        if issparse(X):
            X.sort_indices()
        n_samples = X.shape[0]
        if y is None:
            rnd = check_random_state(self.random_state)
            y = rnd.uniform(size=n_samples)
        if self.contamination != "auto":
            if not (0.0 < self.contamination <= 0.5):
                raise ValueError("contamination must be in (0, 0.5], got: %f" % self.contamination)
        if isinstance(self.max_samples, str):
            if self.max_samples == "auto":
                max_samples = min(256, n_samples)
            else:
                raise ValueError('max_samples (%s) is not supported.Valid choices are: "auto", int or'
                                 'float' % self.max_samples)
        elif isinstance(self.max_samples, numbers.Integral):
            if self.max_samples > n_samples:
                warn("max_samples (" + str(self.max_samples) + ") is greater than the total number of samples ("
                     + str(n_samples) + "). max_samples will be set to n_samples for estimation.")
                max_samples = n_samples
            else:
                max_samples = self.max_samples
        else:
            if not (0.0 < self.max_samples <= 1.0):
                raise ValueError("max_samples must be in (0, 1], got %r" % self.max_samples)
            max_samples = int(self.max_samples * X.shape[0])
        self.max_samples_ = max_samples
        max_depth = isolation_depth(max_samples)
        self._bagging_fit(X, y, max_samples, max_depth, sample_weight)
        if self.contamination == "auto":
            self.offset_ = -0.5
            return self
        self.offset_ = np.percentile(self.score_samples(X), 100.0 * self.contamination)
        return self

    def _bagging_fit(self, X, y, max_samples, max_depth, sample_weight):
        """The base's bagging fit. While scoring, a warm forest that already holds its
        `n_estimators` trees has nothing to grow, and is left as it is without the base's
        warning about it."""
        if getattr(self, "_refit_while_scoring", False) and self.warm_start \
                and len(getattr(self, "estimators_", ())) == self.n_estimators:
            return
        self._fit(X, y, max_samples, max_depth=max_depth, sample_weight=sample_weight)

    def fit(self, X, y=None):
        """Offline mode: fits the forest on X. Either mode: with `sample_train`, keeps up to 2000
        rows of X (drawn without replacement when X has more) as `X_sample_`."""
        if self.fit_mode == "offline":
            self.adjusted_fit(X, y)
        if self.sample_train:
            if len(X) > 2000:
                index = check_random_state(self.random_state).choice(X.shape[0], 2000, replace=False)
                self.X_sample_ = X[index, :]
            else:
                self.X_sample_ = X.copy()
        return self

    def _incremental_fit(self, X):
        if self.warm_start:
            self.fit(X)
        else:
            raise Exception("Error")

    def decision_function(self, X):
        """One score per row of X, `score_samples(X) - offset_`, after training on the rows (behind
        the training sample when `sample_train` is set) as `fit_mode` prescribes. The offline
        mode leaves the forest, `n_estimators` and `offset_` as they were."""
        if self.fit_mode not in ("offline", "online"):
            raise ValueError('fit_mode must be "offline" or "online", got %r' % (self.fit_mode,))
        self._refit_while_scoring = True
        try:
            if self.fit_mode == "online":
                self.adjusted_fit(self._scoring_data(X))
                return self.score_samples(X) - self.offset_
            return self._score_with_extra_trees(X)
        finally:
            del self._refit_while_scoring

    def _scoring_data(self, X):
        """The rows a scoring call trains on: the training sample followed by X, or a copy of X."""
        return np.concatenate([self.X_sample_, X]) if self.sample_train else X.copy()

    def _score_with_extra_trees(self, X):
        """Offline scoring: grows `n_extra_estimators` trees on the scoring data, scores X against
        the offset of that fit and removes the trees again. When a step fails, the forest,
        `n_estimators`, `offset_`, `max_samples_` and the training sample are restored before
        the error leaves."""
        offset_, n_estimators = self.offset_, self.n_estimators
        kept = {name: getattr(self, name) for name in ("max_samples_", "X_sample_") if hasattr(self, name)}
        n_trees = len(self.estimators_)
        self.n_estimators = self.n_estimators + self.n_extra_estimators
        try:
            self._incremental_fit(self._scoring_data(X))
            ans = self.score_samples(X) - self.offset_
        except BaseException:
            del self.estimators_[n_trees:], self.estimators_features_[n_trees:]
            self.__dict__.update(kept)
            raise
        finally:
            self.n_estimators = n_estimators
            self.offset_ = offset_
        for _ in range(self.n_extra_estimators):
            self.estimators_.pop(-1)
            self.estimators_features_.pop(-1)
        return ans
