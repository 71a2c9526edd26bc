"""The native random partition forest behind `ExtendedIsolationForest` and `RandomPartitionForest`.

Both grow `n_estimators` trees, each on its own subsample of rows drawn without replacement,
in the native core (trees and rows in parallel), and score a row by 2^(-E[h] / c(psi)): h is
the row's path length in a tree (its depth plus c(s) for the s training rows left in its leaf),
psi the subsample size and c(n) the average path length of an unsuccessful search in a binary
search tree of n keys. Scores lie in (0, 1); larger means easier to isolate, more anomalous.
The fitted forest pickles as its native byte form.
"""
import math
import numbers

from divevi_ro_zera._native import anomaly as native
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms._detector import (RowDetector, check_count,
                                                                              check_share, draw_seed)


def isolation_depth(sample_size):
    """ceil(log2(sample_size)), the depth at which isolation trees stop."""
    return int(math.ceil(math.log2(max(sample_size, 2))))


def resolve_sample_size(max_samples, rows):
    """Rows per tree: "auto" is min(256, rows), an integer is capped at rows, a float in (0, 1]
    is that share of the rows (at least one)."""
    if isinstance(max_samples, str):
        if max_samples != "auto":
            raise ValueError(f'max_samples must be "auto", an integer or a float in (0, 1], got {max_samples!r}')
        return min(256, rows)
    if isinstance(max_samples, numbers.Integral) and not isinstance(max_samples, bool):
        return min(check_count(max_samples, "max_samples"), rows)
    return max(1, int(check_share(max_samples, "max_samples", upper=1.0) * rows))


class PartitionForestDetector(RowDetector):
    """Shared fitting, scoring and labelling; subclasses say how their trees split."""

    _RULE = None

    def _split(self, X, sample_size):
        """(extension level, depth limit) of the trees grown on X."""
        raise NotImplementedError

    def _fit(self, X):
        check_count(self.n_estimators, "n_estimators")
        sample_size = resolve_sample_size(self.max_samples, X.shape[0])
        level, depth = self._split(X, sample_size)
        self.max_samples_ = sample_size
        self.forest_ = native.PartitionForest.grow(X, self._RULE, self.n_estimators, sample_size, level, depth,
                                                   draw_seed(self.random_state))
        return None

    def _set_threshold(self, X, train):
        if isinstance(self.contamination, str) and self.contamination == "auto":
            self.threshold_ = 0.5  # the training rows need not be scored
        else:
            super()._set_threshold(X, train)

    def _outlyingness(self, X):
        return self.forest_.scores(X)

    def anomaly_score(self, X):
        """One score per row of X in (0, 1): larger means more anomalous; about 0.5 and below for
        rows inside the bulk of the training data."""
        return self._scores(X)

    def decision_function(self, X):
        """The same as `anomaly_score(X)`."""
        return self.anomaly_score(X)

    def predict(self, X):
        """-1 for a row whose score lies above the threshold (0.5 with contamination "auto", else
        the training scores' (1 - contamination) quantile), 1 otherwise."""
        return super().predict(X)

