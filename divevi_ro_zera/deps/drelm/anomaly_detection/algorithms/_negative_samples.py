"""Training sets of the negative-sampling detectors.

Normal rows are labelled 0 and joined by ceil(`sample_ratio` x rows) synthetic rows labelled 1,
drawn uniformly in the bounding box of the (standardised, with `scale`) training rows, widened on
each side by `sample_delta` times the column's range. A classifier that tells the two apart
learns where normal data lie: its probability of the synthetic class is high away from them.
Memory grows with `sample_ratio`: the synthetic rows are held at once.
"""
import math
import numbers

import numpy as np
from sklearn.utils import check_random_state

from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms._detector import RowDetector, scaling


def _finite(value, name, least):
    if isinstance(value, bool) or not isinstance(value, numbers.Real) or not math.isfinite(value) or value < least:
        raise ValueError(f"{name} must be a finite number of at least {least}, got {value!r}")
    return float(value)


class NegativeSampling(RowDetector):
    """Base of the negative-sampling detectors (parameters `scale`, `sample_ratio`,
    `sample_delta`, `random_state`). Their labels come from the classifier itself, so they keep
    no threshold."""

    def _set_threshold(self, X, train):
        pass

    def _training_set(self, X):
        """(rows, labels, generator): the standardised rows and the synthetic ones after them."""
        ratio = _finite(self.sample_ratio, "sample_ratio", 0.0)
        if ratio <= 0:
            raise ValueError(f"sample_ratio must be positive, got {self.sample_ratio!r}")
        delta = _finite(self.sample_delta, "sample_delta", 0.0)
        rng = check_random_state(self.random_state)
        self.mean_, self.scale_ = scaling(X, self.scale)
        Z = self._standard(X)
        lo, hi = Z.min(axis=0), Z.max(axis=0)
        widen = delta * (hi - lo)
        n_synthetic = max(1, math.ceil(ratio * Z.shape[0]))
        synthetic = rng.uniform(lo - widen, hi + widen, size=(n_synthetic, Z.shape[1]))
        rows = np.vstack([Z, synthetic])
        labels = np.concatenate([np.zeros(Z.shape[0], dtype=int), np.ones(n_synthetic, dtype=int)])
        return rows, labels, rng
