"""The window interface of the time-series imputers: cutting a series into lagged windows
and folding a window table back, against the documented per-row gather and staircase."""
import pickle

import numpy as np
import pytest
import scipy.sparse as sp
from sklearn.base import clone

import window_reference as ref
from divevi_ro_zera.drelm.imputers.base import TSImputer
from divevi_ro_zera.drelm.imputers.interpolators import LinearImputer, PreMLImputer


class Doubling(TSImputer):
    def transform(self, X):
        return np.nan_to_num(np.asarray(X, dtype=float) * 2.0, nan=-1.0)


def test_base_parameters_and_fit_transform():
    base = TSImputer()
    assert base.get_params() == {"time_column": -1, "missing_values": base.missing_values, "enable_fillna": True}
    assert base.fit(np.array([[np.nan]])) is base
    assert type(clone(TSImputer(time_column=0, enable_fillna=False))) is TSImputer
    with pytest.raises(NotImplementedError):
        base.fit_transform(np.zeros((2, 2)))
    np.testing.assert_array_equal(Doubling().fit_transform(np.array([[1.0, np.nan]])), [[2.0, -1.0]])


def test_worked_example():
    a, b = np.arange(5.0), 10 + np.arange(5.0)
    X = np.column_stack([a, b])
    imputer = PreMLImputer()
    windows = imputer.get_X(X, order=3)
    assert imputer.original_shape == (5, 2)
    np.testing.assert_array_equal(windows, [[0, 10, 1, 11, 2, 12], [1, 11, 2, 12, 3, 13], [2, 12, 3, 13, 4, 14]])
    assert ref.index_function(3, 5, 3, 2) == ([2, 1, 2, 1], [2, 4, 3, 5])
    np.testing.assert_array_equal(imputer.get_TS(windows), X)
    np.testing.assert_array_equal(imputer.get_TS_old(windows), X)
    # Differing copies: cell (2, 0) is the mean of window cells (2, 0), (1, 2) and (0, 4).
    changed = windows.astype(float)
    changed[2, 0], changed[1, 2], changed[0, 4] = 3.0, 6.0, 0.0
    assert imputer.get_TS(changed)[2, 0] == 3.0


@pytest.mark.parametrize("rows, columns, order, dtype", [
    (40, 3, 5, np.float64), (12, 1, 4, np.float64), (7, 2, 7, np.float32), (9, 4, 1, np.int64), (30, 2, 2, np.float64)])
def test_windows_against_the_strided_view(rows, columns, order, dtype):
    rng = np.random.default_rng(rows * 7 + order)
    X = (rng.normal(size=(rows, columns)) * 10).astype(dtype)
    imputer = LinearImputer()
    windows = imputer.get_X(X, order)
    view = np.lib.stride_tricks.sliding_window_view(X, order, axis=0)       # (W, C, order)
    expected = view.transpose(0, 2, 1).reshape(rows - order + 1, order * columns)
    np.testing.assert_array_equal(windows, expected)
    assert windows.dtype == X.dtype and imputer.original_shape == (rows, columns)
    assert not np.shares_memory(windows, X)
    folded = imputer.get_TS(windows)
    assert folded.dtype == np.float64
    np.testing.assert_allclose(folded, X, rtol=1e-14)


@pytest.mark.parametrize("rows, columns, order, nan_fraction", [
    (50, 3, 6, 0.0), (50, 3, 6, 0.05), (23, 1, 23, 0.1), (31, 2, 1, 0.1), (64, 5, 12, 0.02)])
def test_fold_backs_against_the_documented_forms(rows, columns, order, nan_fraction):
    rng = np.random.default_rng(rows + order)
    imputer = PreMLImputer()
    windows = imputer.get_X(rng.normal(size=(rows, columns)), order)
    noisy = windows + rng.normal(scale=0.1, size=windows.shape)      # copies that differ
    noisy[rng.random(noisy.shape) < nan_fraction] = np.nan
    np.testing.assert_allclose(imputer.get_TS(noisy), ref.get_ts(noisy, imputer.original_shape), rtol=1e-12)
    np.testing.assert_allclose(imputer.get_TS_old(noisy), ref.get_ts_old(noisy, imputer.original_shape), rtol=1e-12)


def test_nan_copies_per_fold_back():
    imputer = LinearImputer()
    windows = imputer.get_X(np.arange(12.0).reshape(6, 2), 3).astype(float)
    windows[1, 2] = np.nan                         # one copy of series cell (2, 0)
    assert np.isnan(imputer.get_TS(windows)[2, 0])
    assert imputer.get_TS_old(windows)[2, 0] == 4.0
    windows[:, 0::2] = np.nan
    assert np.isnan(imputer.get_TS_old(windows)[:, 0]).all()


def test_order_argument_is_ignored_and_extra_rows_too():
    imputer = LinearImputer()
    X = np.arange(20.0).reshape(10, 2)
    windows = imputer.get_X(X, 4)
    np.testing.assert_array_equal(imputer.get_TS(windows, order=99), X)
    np.testing.assert_array_equal(imputer.get_TS_old(windows, order=1), X)
    longer = np.vstack([windows, np.full((2, 8), 1e9)])              # rows beyond the series are not read
    np.testing.assert_array_equal(imputer.get_TS(longer), X)


def test_imputed_windows_use_the_chosen_candidate():
    rng = np.random.default_rng(5)
    X = np.cumsum(rng.normal(size=(60, 2)), axis=0)
    X[[3, 17, 40], [0, 1, 0]] = np.nan
    selector = PreMLImputer()
    with pytest.raises(AttributeError):
        selector.get_X(X, 5, is_imputed=True)       # nothing chosen yet
    filled = selector.transform(X)
    windows = selector.get_X(X, 5, is_imputed=True)
    assert selector.original_shape == (60, 2) and not np.isnan(windows).any()
    np.testing.assert_allclose(selector.get_TS(windows), filled)
    # Any other time-series imputer fills with itself.
    linear = LinearImputer()
    np.testing.assert_allclose(linear.get_TS(linear.get_X(X, 5, is_imputed=True)), LinearImputer().fit_transform(X))


def test_edges_and_errors():
    imputer = LinearImputer()
    X = np.arange(6.0).reshape(3, 2)
    np.testing.assert_array_equal(imputer.get_X(X, 3), [[0, 1, 2, 3, 4, 5]])
    empty = imputer.get_X(X, 4)
    assert empty.shape == (0,)
    with pytest.raises(IndexError):
        imputer.get_TS(empty)
    with pytest.raises(IndexError):
        imputer.get_TS_old(empty)
    np.testing.assert_array_equal(imputer.get_X(sp.csr_matrix(X), 2), [[0, 1, 2, 3], [2, 3, 4, 5]])
    with pytest.raises(ValueError):
        imputer.get_X(np.array([[1.0, np.inf]]), 1)
    with pytest.raises(ValueError):
        imputer.get_X(np.arange(3.0), 1)
    with pytest.raises(ValueError):
        imputer.get_X(X, 0)
    with pytest.raises(TypeError):
        imputer.get_X(X, 2.0)
    with pytest.raises(AttributeError):
        LinearImputer().get_TS(np.zeros((2, 2)))
    imputer.get_X(np.zeros((6, 2)), 3)
    with pytest.raises(IndexError):
        imputer.get_TS(np.zeros((3, 6)))               # the series needs four windows
    with pytest.raises(ValueError):
        imputer.get_TS_old(np.zeros((3, 5)))           # width not a multiple of the columns
    assert "original_shape" in pickle.loads(pickle.dumps(imputer)).__dict__
