"""The native forecasting-window gather against a numpy reference."""
import numpy as np
import pytest
from numpy.lib.stride_tricks import sliding_window_view

from divevi_ro_zera._native import window as native


def reference(X, features, targets, ahead, L, P, S):
    """Windows, targets and look-ahead rows built from numpy views."""
    n = X.shape[0]
    W = n - P + 1 - (L + S)
    if W <= 0:
        empty = np.array([])
        return empty, empty, (empty if ahead else None)
    ends = np.arange(L + S, L + S + W)
    # sliding_window_view puts the window axis last: (n-L+1, cols, L) -> (.., L, cols)
    views = np.moveaxis(sliding_window_view(X, L, axis=0), -1, 1)
    windows = views[ends - L][:, :, features]
    if P > 1:
        t = np.moveaxis(sliding_window_view(X, P, axis=0), -1, 1)[ends][:, :, targets]
    else:
        t = X[ends + P - 1][:, targets]
    a = None
    if ahead:
        a = np.moveaxis(sliding_window_view(X, P, axis=0), -1, 1)[ends][:, :, ahead]
    return windows, t, a


def check(X, features, targets, ahead, L, P, S):
    got = native.forecasting_windows(X, features, targets, ahead, L, P, S)
    want = reference(X, features, targets, ahead, L, P, S)
    for g, w in zip(got, want):
        if w is None:
            assert g is None
            continue
        assert g.dtype == w.dtype
        assert g.shape == w.shape
        assert g.flags.c_contiguous
        np.testing.assert_array_equal(g, w)


def test_worked_example():
    X = np.column_stack([np.arange(10, 16), np.arange(1, 7), np.arange(100, 106)]).astype(float)
    windows, targets, ahead = native.forecasting_windows(X, [0, 1], [0], [2], 2, 1, 0)
    assert windows.shape == (4, 2, 2) and targets.shape == (4, 1) and ahead.shape == (4, 1, 1)
    np.testing.assert_array_equal(windows[0], [[10, 1], [11, 2]])
    np.testing.assert_array_equal(targets.ravel(), [12, 13, 14, 15])
    np.testing.assert_array_equal(ahead.ravel(), [102, 103, 104, 105])
    windows, targets, ahead = native.forecasting_windows(X, [0, 1], [0], [2], 2, 2, 0)
    assert (windows.shape, targets.shape, ahead.shape) == ((3, 2, 2), (3, 2, 1), (3, 2, 1))
    np.testing.assert_array_equal(targets[0].ravel(), [12, 13])
    np.testing.assert_array_equal(ahead[0].ravel(), [102, 103])


@pytest.mark.parametrize("dtype", [np.float64, np.float32, np.int64, np.int32, np.bool_, np.complex128])
def test_random_shapes_match_numpy(dtype):
    rng = np.random.default_rng(7)
    for _ in range(40):
        n, cols = int(rng.integers(1, 60)), int(rng.integers(1, 6))
        X = (rng.normal(size=(n, cols)) * 100).astype(dtype)
        L = int(rng.integers(1, n + 1))
        P = int(rng.integers(0, 4))
        S = int(rng.integers(0, 3))
        pick = lambda k: [int(c) for c in rng.integers(-cols, cols, size=k)]
        check(X, pick(int(rng.integers(1, 4))), pick(int(rng.integers(1, 3))),
              pick(int(rng.integers(0, 3))), L, P, S)


@pytest.mark.parametrize("layout", ["fortran", "every_other_row", "reversed_columns", "column_slice"])
def test_non_contiguous_input_is_read_in_place(layout):
    base = np.arange(400.0).reshape(40, 10)
    X = {
        "fortran": np.asfortranarray(base),
        "every_other_row": base[::2],
        "reversed_columns": base[:, ::-1],
        "column_slice": base[:, 2:10],
    }[layout]
    check(X, [0, 1, 2], [3], [4, 5], 5, 3, 2)
    check(X, list(range(X.shape[1])), [0, 0], [], 7, 1, 0)


@pytest.mark.parametrize("n,L,P,S", [(1, 1, 1, 0), (5, 5, 1, 0), (6, 3, 2, 1), (4, 2, 3, 0), (1, 1, 0, 0),
                                     (5, 5, 0, 0), (6, 3, 0, 2)])
def test_edge_sizes(n, L, P, S):
    X = np.arange(n * 3, dtype=np.int64).reshape(n, 3)
    check(X, [0, 2], [1], [2], L, P, S)


def test_prediction_window_zero_pairs_each_window_with_its_own_last_row():
    X = np.arange(18.0).reshape(6, 3)
    windows, targets, ahead = native.forecasting_windows(X, [0], [1, 2], [2], 2, 0, 1)
    assert (windows.shape, targets.shape, ahead.shape) == ((4, 2, 1), (4, 2), (4, 0, 1))
    for k in range(4):  # window k covers rows k+1, k+2
        np.testing.assert_array_equal(windows[k].ravel(), X[k + 1:k + 3, 0])
        np.testing.assert_array_equal(targets[k], X[k + 2, 1:])
    huge = np.iinfo(np.int64).max
    for L, P, S in [(huge, 0, 0), (1, huge, 0), (1, 0, huge)]:
        assert native.forecasting_windows(X, [0], [0], [], L, P, S)[0].shape == (0,)


def test_too_few_rows_give_empty_float_arrays():
    X = np.arange(10, dtype=np.int64).reshape(5, 2)
    windows, targets, ahead = native.forecasting_windows(X, [0], [1], [1], 4, 2, 0)
    for part in (windows, targets, ahead):
        assert part.shape == (0,) and part.dtype == np.float64


def test_large_input_parallel_path():
    rng = np.random.default_rng(1)
    X = rng.normal(size=(50_000, 4))
    check(X, [0, 1, 2, 3], [1, 3], [2], 24, 6, 3)


def test_errors():
    X = np.zeros((10, 3))
    with pytest.raises(IndexError, match="index 3 is out of bounds for axis 1 with size 3"):
        native.forecasting_windows(X, [3], [0], [], 2, 1, 0)
    with pytest.raises(IndexError):
        native.forecasting_windows(X, [0], [-4], [], 2, 1, 0)
    for L, P, S in [(0, 1, 0), (2, -1, 0), (2, 1, -1)]:
        with pytest.raises(ValueError):
            native.forecasting_windows(X, [0], [0], [], L, P, S)
    with pytest.raises(ValueError):
        native.forecasting_windows(np.zeros(5), [0], [0], [], 1, 1, 0)
    with pytest.raises(TypeError):
        native.forecasting_windows(np.zeros((5, 2), dtype=object), [0], [0], [], 1, 1, 0)


def test_input_is_not_modified_and_outputs_are_copies():
    X = np.arange(30.0).reshape(10, 3)
    before = X.copy()
    windows, targets, _ = native.forecasting_windows(X, [0], [0], [], 2, 1, 0)
    windows[:] = -1
    targets[:] = -1
    np.testing.assert_array_equal(X, before)
