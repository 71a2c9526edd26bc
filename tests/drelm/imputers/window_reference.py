"""The documented fold-backs of a window table written out literally: the per-row gather of
``get_TS`` and the NaN-padded staircase of ``get_TS_old``. References of the tests and the
benchmark."""
import warnings

import numpy as np


def index_function(i, orig_length, order, num_cols):
    n = orig_length - order + 1
    windows = list(range(min(i, n - 1), max(0, i - order + 1) - 1, -1))
    starts = list(range(max(0, i - n + 1) * num_cols, min(i, order - 1) * num_cols + 1, num_cols))
    rows, cols = [], []
    for c in range(num_cols):
        rows += windows
        cols += [s + c for s in starts]
    return rows, cols


def get_ts(X, original_shape):
    C = original_shape[1] if len(original_shape) > 1 else 1
    R = original_shape[0]
    out = np.full((R, C), np.nan)
    p = X.shape[1] // C
    for i in range(R):
        rows, cols = index_function(i, R, p, C)
        values = X[rows, cols]
        out[i] = np.mean(values.reshape((-1, C), order="F"), axis=0)
    return out


def get_ts_old(X, original_shape):
    C = original_shape[1] if len(original_shape) > 1 else 1
    W, K = X.shape
    stairs = np.full((W, (W - 1) * C + K), np.nan)
    for j in range(W):
        stairs[j, j * C:j * C + K] = X[j]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        return np.nanmean(stairs, axis=0).reshape(-1, C)
