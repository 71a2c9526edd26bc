"""Self-tuning local outlier factor on 20,000 x 10 with the default grids (neighbours 5, 10, 15;
contaminations 0.001, 0.01): `LOFCV().fit`, whose six grid points read their factors from one
native nearest-neighbour graph, against the same search fitting scikit-learn's local outlier
factor once per grid point. Both choose the same pair; the printed lines of the search are
kept out of the timing output."""
import contextlib
import io
import pathlib
import sys

import numpy as np
from sklearn.neighbors import LocalOutlierFactor

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from timing import report, timed  # noqa: E402

from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.geteix import LOFCV  # noqa: E402

ROWS, COLUMNS = 20_000, 10


class FittedEachTime(LocalOutlierFactor):
    """A subclass is not served by the native graph: the search fits it at every grid point."""


def tuned(base_estimator, X):
    with contextlib.redirect_stdout(io.StringIO()):
        m = LOFCV() if base_estimator is None else LOFCV(base_estimator=base_estimator)
        m.fit(X)
    return m.best_estimator_.n_neighbors, m.best_estimator_.contamination


def main():
    rng = np.random.default_rng(0)
    X = np.vstack([rng.normal(size=(ROWS - 200, COLUMNS)), rng.normal(0, 3, size=(200, COLUMNS))])
    ours, chosen = timed(lambda: tuned(None, X), repeat=3)
    reference, expected = timed(lambda: tuned(FittedEachTime(), X))
    assert chosen == expected, (chosen, expected)
    report(f"LOFCV fit {ROWS} x {COLUMNS}, 6 grid points", ours, reference, against="one scikit-learn fit per point")


if __name__ == "__main__":
    main()
