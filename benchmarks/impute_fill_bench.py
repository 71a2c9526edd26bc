"""Previous-value filling of chosen columns: ``impute_multi_array`` (one native pass over the
table) against filling the same columns one by one with ``impute_list`` (the engine
interpolator per column) and stacking them, on 100,000 x 20 values with a fifth missing.

Run: .venv/bin/python benchmarks/impute_fill_bench.py
"""
import pathlib
import sys

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from timing import best_of, report, timed  # noqa: E402

from divevi_ro_zera.utils.tikrir import impute_list, impute_multi_array  # noqa: E402


def column_by_column(X, defaults, chosen):
    columns, used = [], 0
    for i in range(X.shape[1]):
        column = X[:, i]
        if i in chosen:
            column = impute_list(column, default_value=defaults[used])
            used += 1
        columns.append(column)
    return np.atleast_2d(columns).T


def main():
    rng = np.random.default_rng(0)
    X = rng.normal(size=(100_000, 20))
    X[rng.random(X.shape) < 0.2] = np.nan
    chosen, defaults = list(range(20)), [float(i) for i in range(20)]
    ours = best_of(lambda: impute_multi_array(X, defaults, chosen), repeat=3)
    reference, expected = timed(lambda: column_by_column(X, defaults, chosen))
    assert np.array_equal(impute_multi_array(X, defaults, chosen), expected, equal_nan=True)
    report("impute_multi_array 100000 x 20", ours, reference, against="impute_list per column")


if __name__ == "__main__":
    main()
