"""Consecutive-gap masking folds: 20 folds of ``TsIIDConsecutiveKFold`` (runs of 2 rows, a tenth
of the known cells) on 1,000,000 x 8 values with some NaN, against building the same folds cell by
cell in Python (the candidate list of (row, column) pairs, the run cells and the writes into the
masked copy), with the same draws.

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


def cell_by_cell(X, n_consecutive=2, impute_size=0.1):
    """The folds as (masked copy, data) pairs, built one cell at a time."""
    rng = random.Random(SEED)
    for _ in range(FOLDS):
        data = X.copy()
        length = data.shape[0]
        xy = np.where(~np.isnan(data) & (data != np.nan))
        init_idx = list(zip(xy[0], xy[1]))
        removed = [0] + [length - 1 - i for i in range(n_consecutive - 1)] + [length - n_consecutive]
        idx = [cell for cell in init_idx if cell[0] not in removed]
        starts = rng.sample(idx, int(math.ceil(impute_size * len(idx) / n_consecutive)))
        cells = list(starts)
        for i in range(1, n_consecutive):
            cells += [(r + i, c) for r, c in starts]
        cells = [cell for cell in cells if cell[0] < length - 1]
        masked = data.astype(float)
        for r, c in cells:
            masked[r, c] = np.nan
        yield masked, data


def main():
    rng = np.random.default_rng(0)
    X = rng.normal(size=(ROWS, COLUMNS))
    X[rng.random(X.shape) < 0.05] = np.nan
    splitter = TsIIDConsecutiveKFold(FOLDS, SEED)
    ours, ours_last = timed(lambda: [np.isnan(p).sum() for p, _ in splitter.split(X)])
    reference, reference_last = timed(lambda: [np.isnan(p).sum() for p, _ in cell_by_cell(X)])
    first_ours, first_reference = next(splitter.split(X))[0], next(cell_by_cell(X))[0]
    same = np.array_equal(first_ours, first_reference, equal_nan=True) and ours_last == reference_last
    report(f"TsIIDConsecutiveKFold {FOLDS} folds {ROWS} x {COLUMNS}", ours, reference,
           against="per-cell Python loop", agreement="same folds" if same else "FOLDS DIFFER")


if __name__ == "__main__":
    main()
