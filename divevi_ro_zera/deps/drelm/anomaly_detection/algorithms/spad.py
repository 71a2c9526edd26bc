"""The simple probabilistic anomaly detector.

`SPAD` discretises every column into floor(log2(n)) + 1 equal-width bins over its training
range (n training rows) and estimates each bin's probability with Laplace smoothing,
(count + 1) / (n + bins); a value outside the training range counts as an empty bin. A row's
score is the sum over the columns of the log-probabilities of its bins: the log-likelihood of
the row under independent columns, larger for more normal rows.
"""
import numpy as np

from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms._detector import RowDetector
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms._histograms import ColumnHistograms


class SPAD(RowDetector):
    """Simple probabilistic anomaly detector.

    Parameters
    ----------
    contamination : float in (0, 0.5], default 0.1
        Share of training rows that `predict` labels anomalous.

    Attributes after `fit`: `histograms_`, `log_probabilities_` (per column, one value per bin),
    `log_empty_` (the log-probability of an empty bin), `threshold_`, `n_features_in_`.
    """

    def __init__(self, contamination=0.1):
        self.contamination = contamination

    def _features(self, X, fit=False):
        """The columns that are discretised."""
        return X

    def _fit(self, X):
        F = self._features(X, fit=True)
        n = F.shape[0]
        n_bins = int(np.floor(np.log2(n))) + 1
        self.histograms_ = ColumnHistograms(F, n_bins)
        self.log_probabilities_ = [np.log((counts + 1.0) / (n + n_bins)) for counts in self.histograms_.counts]
        self.log_empty_ = float(np.log(1.0 / (n + n_bins)))
        return None

    def _log_likelihood(self, X):
        F = self._features(X)
        total = np.zeros(F.shape[0])
        for j, log_p in enumerate(self.log_probabilities_):
            bins, inside, _ = self.histograms_.locate(j, F[:, j])
            total += np.where(inside, log_p[bins], self.log_empty_)
        return total

    def _outlyingness(self, X):
        return -self._log_likelihood(X)

    def decision_function(self, X):
        """One score per row of X: the sum of the log-probabilities of its bins (larger means
        more normal)."""
        return self._log_likelihood(self._rows(X))
