"""Anomaly detectors against their references, side by side:

- the extended isolation forest (axis-parallel cuts, and full hyperplane cuts) and the random
  partition forest, fit and score on 100,000 x 8 rows with 100 trees of 256 rows, against
  scikit-learn's `IsolationForest` with the same settings (all cores for both);
- robust PCA (principal component pursuit) of a 2,000 x 100 rank-3 matrix with 5 % gross errors,
  against the method written out in numpy with full singular value decompositions; both reach
  the same parts to 1e-6.
"""
import pathlib
import sys

import numpy as np
from sklearn.ensemble import IsolationForest

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "tests" / "deps" / "drelm" / "anomaly_detection" / "algorithms"))
from timing import report, timed  # noqa: E402
from robust_pca_reference import pcp, planted  # noqa: E402

from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.anomaly_robust_pca import robust_pca  # noqa: E402
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.extended_isolation_forest import ExtendedIsolationForest  # noqa: E402,E501
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.random_partition_forest import RandomPartitionForest  # noqa: E402,E501

ROWS, COLUMNS = 100_000, 8


def forests():
    rng = np.random.default_rng(0)
    X = np.vstack([rng.normal(size=(ROWS - 1000, COLUMNS)), rng.normal(0, 4, size=(1000, COLUMNS))])
    reference, _ = timed(lambda: IsolationForest(random_state=0, n_jobs=-1).fit(X).score_samples(X), repeat=3)
    for label, make in [("extended isolation forest, level 0", lambda: ExtendedIsolationForest(extension_level=0,
                                                                                                random_state=0)),
                        ("extended isolation forest, full extension", lambda: ExtendedIsolationForest(random_state=0)),
                        ("random partition forest", lambda: RandomPartitionForest(random_state=0))]:
        ours, _ = timed(lambda: make().fit(X).anomaly_score(X), repeat=3)
        report(f"{label}: fit + score {ROWS} x {COLUMNS}", ours, reference, against="scikit-learn IsolationForest",
               width=64)


def robust():
    D, _, _ = planted(2000, 100)
    ours, (L, S, _, _) = timed(lambda: robust_pca(D), repeat=3)
    reference, (ref_L, ref_S, _) = timed(lambda: pcp(D), repeat=3)
    assert np.abs(L - ref_L).max() < 1e-6 and np.abs(S - ref_S).max() < 1e-6
    report("robust PCA 2000 x 100, rank 3, 5 % errors", ours, reference, against="numpy full SVDs", width=64)


def main():
    forests()
    robust()


if __name__ == "__main__":
    main()
