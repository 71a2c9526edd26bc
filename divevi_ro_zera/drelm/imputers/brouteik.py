"""Decomposition imputers with one scikit-learn decomposition each.

Every preset stores its decomposition's own parameters, builds the decomposer from them and
hands the common parameters with it to ``DecompositionImputer``, which fits and imputes. The
decomposer is built once, at construction; ``clone`` builds a new one from the current
parameters.
"""
from sklearn.impute import SimpleImputer
from divevi_ro_zera.drelm.imputers.base import DecompositionImputer
from sklearn.decomposition import KernelPCA, PCA, TruncatedSVD, IncrementalPCA, NMF
import numpy as np

__all__ = ["PCAImputer", "KernelPCAImputer", "TruncatedSVDImputer", "NMFImputer", "IncrementalPCAImputer"]

_COMMON = """
    time_column (int): index of the time column (-1: none)
    missing_values (number): the value that marks a missing entry to impute
    enable_fillna (boolean): fill the missing values that remain after interpolation, if any
    order (int): look-back order
    base_imputer (obj): the base imputer to use
    scaler (obj): the data scaler used for the decomposition
    max_iter (int): maximum number of iterations
    tol (float): tolerance
    n_components (int): number of components of the decomposition"""


def _doc(title, own):
    return title + "\n\n    Parameters:" + _COMMON + "".join("\n    " + line for line in own) + "\n    "


def _store(imputer, **own):
    """Sets the preset's own parameters on ``imputer``, in the order given."""
    for name, value in own.items():
        setattr(imputer, name, value)


def _base_arguments(time_column, missing_values, enable_fillna, order, base_imputer, scaler):
    return dict(time_column=time_column, missing_values=missing_values, enable_fillna=enable_fillna, order=order,
                base_imputer=base_imputer, scaler=scaler)


class PCAImputer(DecompositionImputer):
    __doc__ = _doc("Imputer using PCA", ["whiten (boolean): whether to whiten",
                                         "svd_solver (str): the solver", "random_state (int): the random state"])

    def __init__(self, time_column=-1, missing_values=np.nan, enable_fillna=True, order=-1,
                 base_imputer=SimpleImputer(), scaler=None, max_iter=10, tol=0.001, n_components=None,
                 whiten=False, svd_solver="auto", random_state=42):
        _store(self, n_components=n_components, whiten=whiten, svd_solver=svd_solver, random_state=random_state)
        arguments = _base_arguments(time_column, missing_values, enable_fillna, order, base_imputer, scaler)
        decomposer = PCA(n_components=n_components, whiten=whiten, svd_solver=svd_solver, random_state=random_state)
        super().__init__(**arguments, decomposer=decomposer, max_iter=max_iter, tol=tol)


class KernelPCAImputer(DecompositionImputer):
    __doc__ = _doc("Imputer using KernelPCA", ["kernel (str): the kernel to use",
                                               "random_state (int): the random state"])

    def __init__(self, time_column=-1, missing_values=np.nan, enable_fillna=True, order=-1,
                 base_imputer=SimpleImputer(), scaler=None, max_iter=10, tol=0.001, n_components=None,
                 kernel="linear", random_state=42):
        _store(self, n_components=n_components, kernel=kernel, random_state=random_state)
        arguments = _base_arguments(time_column, missing_values, enable_fillna, order, base_imputer, scaler)
        decomposer = KernelPCA(n_components=n_components, kernel=kernel, random_state=random_state,
                               fit_inverse_transform=True)
        super().__init__(**arguments, decomposer=decomposer, max_iter=max_iter, tol=tol)


class TruncatedSVDImputer(DecompositionImputer):
    __doc__ = _doc("Imputer using TruncatedSVD", ["algorithm (str): the algorithm to use"])

    def __init__(self, time_column=-1, missing_values=np.nan, enable_fillna=True, order=-1,
                 base_imputer=SimpleImputer(), scaler=None, max_iter=10, tol=0.001, n_components=None,
                 algorithm="randomized"):
        _store(self, n_components=n_components, algorithm=algorithm)
        arguments = _base_arguments(time_column, missing_values, enable_fillna, order, base_imputer, scaler)
        decomposer = TruncatedSVD(n_components=n_components, algorithm=algorithm)
        super().__init__(**arguments, decomposer=decomposer, max_iter=max_iter, tol=tol)


class NMFImputer(DecompositionImputer):
    __doc__ = _doc("Imputer using NMF", ["l1_ratio (float): the regularisation mixing parameter"])

    def __init__(self, time_column=-1, missing_values=np.nan, enable_fillna=True, order=-1,
                 base_imputer=SimpleImputer(), scaler=None, max_iter=10, tol=0.001, n_components=None,
                 l1_ratio=0.2):
        _store(self, n_components=n_components, l1_ratio=l1_ratio)
        arguments = _base_arguments(time_column, missing_values, enable_fillna, order, base_imputer, scaler)
        decomposer = NMF(n_components=n_components, l1_ratio=l1_ratio)
        super().__init__(**arguments, decomposer=decomposer, max_iter=max_iter, tol=tol)


class IncrementalPCAImputer(DecompositionImputer):
    __doc__ = _doc("Imputer using IncrementalPCA", ["whiten (boolean): whether to whiten",
                                                    "batch_size (int): the batch size"])

    def __init__(self, time_column=-1, missing_values=np.nan, enable_fillna=True, order=-1,
                 base_imputer=SimpleImputer(), scaler=None, max_iter=10, tol=0.001, n_components=None,
                 whiten=False, batch_size=None):
        _store(self, n_components=n_components, whiten=whiten, batch_size=batch_size)
        arguments = _base_arguments(time_column, missing_values, enable_fillna, order, base_imputer, scaler)
        decomposer = IncrementalPCA(n_components=n_components, whiten=whiten, batch_size=batch_size)
        super().__init__(**arguments, decomposer=decomposer, max_iter=max_iter, tol=tol)
