"""A small series table for the per-target forecaster's tests: three seasonal targets with
trends (columns 0, 1, 3) and two exogenous columns (2, 4)."""
import numpy as np


def table(rows=96, seed=0):
    rng = np.random.default_rng(seed)
    t = np.arange(rows)
    columns = [
        0.05 * t + np.sin(2 * np.pi * t / 8) + 0.1 * rng.normal(size=rows),
        -0.02 * t + 2 * np.cos(2 * np.pi * t / 6) + 0.1 * rng.normal(size=rows),
        rng.normal(size=rows),
        3 + np.sin(2 * np.pi * t / 12) + 0.1 * rng.normal(size=rows),
        np.cos(t / 7.0),
    ]
    return np.column_stack(columns)
