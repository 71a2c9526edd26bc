"""Local outlier factors of a whole neighbour grid from one nearest-neighbour graph.

A local outlier factor fitted on X depends only on X and the neighbour count, so
the factors of every point of a grid of neighbour counts (and contaminations)
come from one exact graph of the largest count, computed natively. This serves
detectors whose fit is exactly scikit-learn's local outlier factor with
Euclidean distances on dense data; for any other detector `GridFactors.of`
answers None and the caller fits the detector itself.
"""
import numbers
import warnings

import numpy as np
from scipy.sparse import issparse
from sklearn.neighbors import LocalOutlierFactor

from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.grouglak import ExtendedLocalOutlierFactor

_SERVED = (LocalOutlierFactor, ExtendedLocalOutlierFactor)


def _euclidean(detector):
    if detector.metric_params is not None or detector.novelty:
        return False
    if detector.metric in ("euclidean", "l2"):
        return True
    return detector.metric == "minkowski" and isinstance(detector.p, numbers.Real) and detector.p == 2


def _effective_neighbours(k, rows):
    """The neighbour count a fit on `rows` rows uses for a requested count k."""
    return max(1, min(k, rows - 1))


class GridFactors:
    """Negated local outlier factors of X for the detectors of one grid, computed once.

    `of(detector)` checks the detector's parameters and X as its fit would (raising the same
    errors and giving the same warning) and returns the `negative_outlier_factor_` the fit would
    set, or None when the detector is not one this serves."""

    def __init__(self, X, neighbours):
        self._X = X
        self._neighbours = neighbours
        self._data = None
        self._factors = {}

    def _validated(self, detector):
        if self._data is None:
            data = detector._validate_data(self._X, accept_sparse="csr", order="C")
            usable = not issparse(data) and (data.dtype == np.float64 or data.dtype.kind in "iub")
            self._data = np.ascontiguousarray(data, dtype=np.float64) if usable and len(data) >= 2 else False
        return self._data

    def of(self, detector):
        if type(detector) not in _SERVED or not _euclidean(detector):
            return None
        detector._validate_params()
        data = self._validated(detector)
        if data is False:
            return None
        rows = data.shape[0]
        if detector.n_neighbors > rows:
            warnings.warn("n_neighbors (%s) is greater than the total number of samples (%s). n_neighbors will be "
                          "set to (n_samples - 1) for estimation." % (detector.n_neighbors, rows))
        k = _effective_neighbours(detector.n_neighbors, rows)
        if k not in self._factors:
            from divevi_ro_zera._native import anomaly as native
            wanted = {k} | {_effective_neighbours(n, rows) for n in self._neighbours
                            if isinstance(n, numbers.Integral) and not isinstance(n, bool) and n >= 1}
            wanted = sorted(wanted - set(self._factors))
            self._factors.update(zip(wanted, native.lof_grid(data, wanted)))
        return self._factors[k]
