"""Two-sided cumulative sums as an anomaly detector.

`CUSUM` learns every column's mean and standard deviation from normal data. Scoring runs
through the given rows in order, column by column, and accumulates the standardised deviations
beyond an allowance `drift` upwards and downwards:

    P_i = max(0, P_{i-1} + z_i - drift),   N_i = max(0, N_{i-1} - z_i - drift),   P_0 = N_0 = 0.

A row's score is the largest of these sums over the columns: it stays near 0 while the data
behave as in training and grows with every row of a lasting shift. The sums run natively,
columns in parallel.
"""
import numbers

import numpy as np

from divevi_ro_zera._native import anomaly as native
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms._detector import RowDetector, standardiser


class CUSUM(RowDetector):
    """Two-sided cumulative sum detector; its `predict` gives the scores.

    Parameters
    ----------
    drift : float, default 0.5
        Allowance per row, in standard deviations, below which deviations do not accumulate.

    Attributes after `fit`: `mean_`, `scale_` (the columns' standard deviations; 1 for a
    column without spread), `n_features_in_`.
    """

    def __init__(self, drift=0.5):
        self.drift = drift

    def fit(self, X, y=None):
        """Learns the columns' means and standard deviations from X; `y` is ignored."""
        if isinstance(self.drift, bool) or not isinstance(self.drift, numbers.Real) or not np.isfinite(self.drift):
            raise ValueError(f"drift must be a finite number, got {self.drift!r}")
        X = self._rows(X, reset=True)
        self.mean_, self.scale_ = standardiser(X)
        return self

    def _outlyingness(self, X):
        return native.cusum_scores(X, self.mean_, self.scale_, float(self.drift))

    def predict(self, X):
        """One score per row of X, in row order: the largest upper or lower cumulative sum over
        the columns at that row (larger means further from the training behaviour)."""
        return self._scores(X)

    def anomaly_score(self, X):
        """The same as `predict(X)`."""
        return self.predict(X)

    def decision_function(self, X):
        """The same as `predict(X)`."""
        return self.predict(X)
