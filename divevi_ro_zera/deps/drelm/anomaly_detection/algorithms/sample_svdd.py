"""Support vector data description by sampling.

`SampleSVDD` learns the description of normal data from small random samples instead of the
whole training set: it fits a one-class support vector machine (with the Gaussian kernel the
same boundary as a support vector data description) on a sample, keeps its support vectors as
the master set, and then repeatedly fits the machine on a fresh sample joined to the master set,
which becomes the new support vectors. It stops once the machine's offset changes by less than
`tol` (relative) for `n_consecutive` iterations in a row, or after `max_iter` iterations. Each
fit sees only a few rows, so the cost grows with the number of support vectors, not with the
training set.
"""
import numpy as np
from sklearn.svm import OneClassSVM
from sklearn.utils import check_random_state

from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms._detector import RowDetector, check_count, check_share


class SampleSVDD(RowDetector):
    """Sampling support vector data description.

    Parameters
    ----------
    sample_size : int or None, default None
        Rows per sample; None means max(10, columns + 1).
    nu : float in (0, 1], default 0.1
        Bound on the share of training rows outside the description.
    gamma : "scale" or float, default "scale"
        Gaussian kernel coefficient; "scale" is 1 / (columns x variance of all training values),
        worked out once on the whole training set.
    max_iter : int, default 200
        Most sampling iterations.
    tol : float, default 0.001
        Relative change of the offset below which an iteration counts as settled.
    n_consecutive : int, default 5
        Settled iterations in a row that end the sampling.
    random_state : None, int or RandomState, default None
        Seeds the samples.

    Attributes after `fit`: `model_` (the final `OneClassSVM`), `support_vectors_`, `gamma_`,
    `n_iter_`, `threshold_` (the boundary on the negated decision function), `n_features_in_`.
    """

    def __init__(self, sample_size=None, nu=0.1, gamma="scale", max_iter=200, tol=0.001, n_consecutive=5,
                 random_state=None):
        self.sample_size = sample_size
        self.nu = nu
        self.gamma = gamma
        self.max_iter = max_iter
        self.tol = tol
        self.n_consecutive = n_consecutive
        self.random_state = random_state

    def _fit(self, X):
        n, d = X.shape
        size = max(10, d + 1) if self.sample_size is None else check_count(self.sample_size, "sample_size")
        size = min(size, n)
        nu = check_share(self.nu, "nu", upper=1.0)
        max_iter = check_count(self.max_iter, "max_iter")
        settled_needed = check_count(self.n_consecutive, "n_consecutive")
        if isinstance(self.gamma, str):
            if self.gamma != "scale":
                raise ValueError(f'gamma must be "scale" or a positive number, got {self.gamma!r}')
            variance = X.var()
            self.gamma_ = 1.0 / (d * variance) if variance > 0 else 1.0
        else:
            self.gamma_ = float(self.gamma)
            if not self.gamma_ > 0:
                raise ValueError(f'gamma must be "scale" or a positive number, got {self.gamma!r}')
        rng = check_random_state(self.random_state)

        def describe(rows):
            return OneClassSVM(kernel="rbf", gamma=self.gamma_, nu=nu).fit(rows)

        model = describe(X[rng.choice(n, size, replace=False)])
        master = model.support_vectors_
        offset, settled, iteration = float(model.offset_[0]), 0, 0
        for iteration in range(1, max_iter + 1):
            sample = X[rng.choice(n, size, replace=False)]
            model = describe(np.unique(np.vstack([master, sample]), axis=0))
            master = model.support_vectors_
            new_offset = float(model.offset_[0])
            settled = settled + 1 if abs(new_offset - offset) <= self.tol * max(abs(offset), 1e-12) else 0
            offset = new_offset
            if settled >= settled_needed:
                break
        self.model_, self.support_vectors_, self.n_iter_ = model, master, iteration
        return None

    def _outlyingness(self, X):
        return -self.model_.decision_function(X)

    def _outside_share(self):
        # The machines see only samples: the boundary is placed on the whole training set, so
        # that a share nu of its rows lies outside, as nu promises.
        return check_share(self.nu, "nu", upper=1.0)

    def anomaly_score(self, X):
        """One score per row of X: the description's decision function, positive inside it
        (larger means more normal)."""
        X = self._rows(X)
        return self.model_.decision_function(X)

    def decision_function(self, X):
        """The same as `anomaly_score(X)`."""
        return self.anomaly_score(X)

    def predict(self, X):
        """-1 for a row outside the description, 1 inside (integers). The description's boundary is
        placed so that a share `nu` of the training rows lies outside it."""
        return super().predict(X)
