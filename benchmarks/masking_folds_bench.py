"""Consecutive-gap masking folds: 20 folds of ``TsIIDConsecutiveKFold`` (runs of 2 rows, a tenth
of the known cells) on 1,000,000 x 8 values with some NaN, against the same folds built
with numpy (known cells by ``np.flatnonzero``, the same ``random.sample`` draws, shifted flat
positions and one fancy-indexed write into the masked copy).

Run: .venv/bin/python benchmarks/masking_folds_bench.py
"""
import math
import pathlib
import random
import sys

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from timing import report, timed  # noqa: E402

from divevi_ro_zera.deps.drelm.imputation.krulis import TsIIDConsecutiveKFold  # noqa: E402

FOLDS, ROWS, COLUMNS, SEED = 20, 1_000_000, 8, 3


def numpy_folds(X, n_consecutive=2, impute_size=0.1):
    """The folds as (masked copy, data) pairs, built with numpy from the same draws."""
    rng = random.Random(SEED)
    length, columns = X.shape
    for _ in range(FOLDS):
        data = X.copy()
        known = ~np.isnan(data)
        known[[0, length - n_consecutive, length - 1]] = False
        candidates = np.flatnonzero(known)
        picks = rng.sample(range(len(candidates)), int(math.ceil(impute_size * len(candidates) / n_consecutive)))
        starts = candidates[np.asarray(picks, dtype=np.int64)]
        cells = np.concatenate([starts + i * columns for i in range(n_consecutive)])
        cells = cells[cells < (length - 1) * columns]
        masked = data.astype(float)
        masked.flat[cells] = np.nan
        yield masked, data


def main():
    rng = np.random.default_rng(0)
    X = rng.normal(size=(ROWS, COLUMNS))
    X[rng.random(X.shape) < 0.05] = np.nan
    splitter = TsIIDConsecutiveKFold(FOLDS, SEED)
    ours, ours_last = timed(lambda: [np.isnan(p).sum() for p, _ in splitter.split(X)])
    reference, reference_last = timed(lambda: [np.isnan(p).sum() for p, _ in numpy_folds(X)])
    first_ours, first_reference = next(splitter.split(X))[0], next(numpy_folds(X))[0]
    same = np.array_equal(first_ours, first_reference, equal_nan=True) and ours_last == reference_last
    report(f"TsIIDConsecutiveKFold {FOLDS} folds {ROWS} x {COLUMNS}", ours, reference,
           against="numpy, same draws", agreement="same folds" if same else "FOLDS DIFFER")


if __name__ == "__main__":
    main()
