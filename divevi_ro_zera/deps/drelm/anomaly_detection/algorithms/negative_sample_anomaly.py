"""The negative-sample anomaly detector.

`NSA` turns anomaly detection into classification: it draws synthetic rows uniformly around the
normal training rows (`sample_ratio` of them per row, in the box of the data widened by
`sample_delta`), trains `base_model` to tell normal rows from synthetic ones, and scores a row by
the classifier's probability that it is synthetic.
"""
import numpy as np
from sklearn.base import clone
from sklearn.ensemble import RandomForestClassifier

from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms._detector import draw_seed
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms._negative_samples import NegativeSampling


class NSA(NegativeSampling):
    """Negative-sample anomaly detector.

    Parameters
    ----------
    base_model : classifier or None, default None
        The classifier; a clone of it is trained, so the given one stays unfitted. None means a
        `RandomForestClassifier` of 100 trees seeded from `random_state`.
    scale : bool, default True
        Standardise the columns by their training mean and standard deviation first.
    sample_ratio : float, default 1.0
        Synthetic rows per training row (rounded up; at least one row).
    sample_delta : float, default 0.05
        Widening of the sampling box on each side, as a share of each column's range.
    random_state : None, int or RandomState, default None
        Seeds the synthetic rows (and the default classifier).

    Attributes after `fit`: `model_` (the trained classifier), `mean_`, `scale_`, `n_features_in_`.
    """

    def __init__(self, base_model=None, scale=True, sample_ratio=1.0, sample_delta=0.05, random_state=None):
        self.base_model = base_model
        self.scale = scale
        self.sample_ratio = sample_ratio
        self.sample_delta = sample_delta
        self.random_state = random_state

    def _fit(self, X):
        rows, labels, rng = self._training_set(X)
        if self.base_model is None:
            model = RandomForestClassifier(n_estimators=100, random_state=draw_seed(rng) % (2 ** 32))
        else:
            model = clone(self.base_model)
        self.model_ = model.fit(rows, labels)
        return None

    def _outlyingness(self, X):
        Z = self._standard(X)
        if hasattr(self.model_, "predict_proba"):
            return self.model_.predict_proba(Z)[:, list(self.model_.classes_).index(1)]
        return np.asarray(self.model_.decision_function(Z), dtype=float)

    def anomaly_score(self, X):
        """One score per row of X: the classifier's probability that the row is synthetic (its
        decision function where it gives no probabilities); larger means more anomalous."""
        return self._scores(X)

    def decision_function(self, X):
        """The same as `anomaly_score(X)`."""
        return self.anomaly_score(X)

    def predict(self, X):
        """-1 for a row that the classifier takes for a synthetic one, 1 otherwise (integers)."""
        return np.where(self.model_.predict(self._standard(self._rows(X))) == 1, -1, 1)
