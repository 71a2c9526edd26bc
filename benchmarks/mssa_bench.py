"""Page-matrix SSA detector and Mahalanobis scores against numpy.

- `Mssa` fit and scoring on 50,000 x 8 rows (window 10, rank 3): the native page basis and
  residuals against building the page matrix, numpy's SVD and the projection in numpy;
- squared Mahalanobis distances of 50,000 x 8 rows, native against one matrix product in numpy
  (and numpy's einsum);
- the robust covariance detector's fit on 50,000 x 8 rows against scikit-learn's `MinCovDet`.

Run: .venv/bin/python benchmarks/mssa_bench.py
"""
import pathlib
import sys

import numpy as np
from sklearn.covariance import MinCovDet as ReferenceMCD

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from timing import agreement, fastest, report  # noqa: E402

from divevi_ro_zera._native import anomaly  # noqa: E402
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms import MinCovDet, Mssa  # noqa: E402

ROWS, COLUMNS, WINDOW, RANK = 50_000, 8, 10, 3


def numpy_mssa(X, window, rank):
    """Fit and residual scores the numpy way: page matrix, SVD, projection, unpage."""
    n, p = X.shape
    mean = X.mean(axis=0)
    segments = -(-n // window)
    centred = X - mean
    padded = np.vstack([centred, np.repeat(centred[-1:], segments * window - n, axis=0)])
    matrix = padded.reshape(segments, window, p).transpose(1, 2, 0).reshape(window, p * segments)
    u, _, _ = np.linalg.svd(matrix, full_matrices=False)
    basis = u[:, :rank]
    residual = matrix - basis @ (basis.T @ matrix)
    residual = residual.reshape(window, p, segments).transpose(2, 0, 1).reshape(segments * window, p)[:n]
    scale = residual.std(axis=0)
    return ((residual / scale) ** 2).sum(axis=1)


def main():
    rng = np.random.default_rng(0)
    t = np.arange(ROWS)[:, None]
    X = np.sin(t / 7.0 + np.arange(COLUMNS)) + 0.1 * rng.normal(size=(ROWS, COLUMNS))

    def ours():
        return Mssa(window=WINDOW, rank=RANK).fit(X).decision_function(X)

    ours_scores, reference_scores = ours(), numpy_mssa(X, WINDOW, RANK)
    report(f"mSSA fit + scores {ROWS} x {COLUMNS}", fastest(ours, repeat=5), fastest(lambda: numpy_mssa(X, WINDOW, RANK),
                                                                                      repeat=5),
           against="numpy SVD", agreement=agreement(ours_scores, reference_scores, rtol=1e-6, atol=1e-8))

    location = X.mean(axis=0)
    precision = np.linalg.inv(np.cov(X, rowvar=False))

    def matrix_product():
        centred = X - location
        return ((centred @ precision) * centred).sum(axis=1)

    def einsum():
        centred = X - location
        return np.einsum("ij,jk,ik->i", centred, precision, centred)

    ours = fastest(lambda: anomaly.mahalanobis_sq(X, location, precision), repeat=5)
    for name, reference in (("numpy matrix product", matrix_product), ("numpy einsum", einsum)):
        report(f"Mahalanobis {ROWS} x {COLUMNS}", ours, fastest(reference, repeat=5), against=name,
               agreement=agreement(anomaly.mahalanobis_sq(X, location, precision), reference(), rtol=1e-10))

    ours_mcd = MinCovDet(random_state=0).fit(X)
    reference_mcd = ReferenceMCD(random_state=0).fit(X)
    relative = np.linalg.norm(ours_mcd.covariance_ - reference_mcd.covariance_) / np.linalg.norm(reference_mcd.covariance_)
    report(f"MCD fit {ROWS} x {COLUMNS}", fastest(lambda: MinCovDet(random_state=0).fit(X), repeat=3),
           fastest(lambda: ReferenceMCD(random_state=0).fit(X), repeat=3), against="scikit-learn MinCovDet",
           agreement=f"covariance rel diff {relative:.1e}")


if __name__ == "__main__":
    main()
