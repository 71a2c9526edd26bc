"""The catalogue's kernel-PCA imputer beside its PCA imputer and beside its own estimator.

Weekly co2 (statsmodels' data set, 2,284 rows) with 10 % of the weeks hidden, both imputers
with the catalogue's defaults (windows of 5 weeks, 3 components, linear kernel):

- kernel_pca against pca: the same linear subspace, so the same imputed values (the agreement
  is printed); kernel PCA solves a system of one equation per window for its inverse map, so
  it is the slower of the two by the cost of that solve;
- kernel_pca against one fit of scikit-learn's KernelPCA (inverse map on) on the imputer's
  window table: what the estimator itself costs, so the ratio shows the imputer's own share
  (sweeps and the final model) of the time.

Run: .venv/bin/python benchmarks/decomposition_imputer_bench.py
"""
import pathlib
import sys

import numpy as np
from sklearn.decomposition import KernelPCA
from statsmodels.datasets import co2

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
from timing import agreement, report, timed  # noqa: E402

from divevi_ro_zera.transforms.imputers import kernel_pca, pca  # noqa: E402


def hidden_weeks():
    full = co2.load_pandas().data["co2"].interpolate().bfill().to_numpy()
    rng = np.random.default_rng(0)
    gaps = np.zeros(len(full), bool)
    gaps[rng.choice(np.arange(5, len(full) - 5), len(full) // 10, replace=False)] = True
    X = full.copy()
    X[gaps] = np.nan
    return full, X.reshape(-1, 1), gaps


def main():
    full, X, gaps = hidden_weeks()
    ours, by_kernel = timed(lambda: kernel_pca().fit_transform(X), repeat=2)
    theirs, by_pca = timed(lambda: pca().fit_transform(X), repeat=3)
    error = np.abs(by_kernel.ravel()[gaps] - full[gaps]).mean()
    report("kernel_pca imputer, weekly co2, 10 % hidden", ours, theirs, against="pca imputer",
           agreement=agreement(by_kernel, by_pca, rtol=0, atol=0.01) + f", MAE {error:.3f} ppm")

    imputer = kernel_pca()
    windows = imputer.get_X(np.ravel(pca().fit_transform(X)).reshape(-1, 1), imputer.order)
    windows = windows - windows.mean(axis=0)
    estimator = KernelPCA(n_components=3, kernel="linear", random_state=42, fit_inverse_transform=True)
    theirs, _ = timed(lambda: estimator.fit(windows), repeat=2)
    report("kernel_pca imputer, weekly co2, 10 % hidden", ours, theirs, against="one KernelPCA fit of its table")


if __name__ == "__main__":
    main()
