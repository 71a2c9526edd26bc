"""The decomposition imputer: iterative low-rank reconstruction of the missing cells."""
import numpy as np
from sklearn.base import clone
from sklearn.decomposition import KernelPCA
from sklearn.impute import SimpleImputer

from divevi_ro_zera.drelm.imputers._windowed import BASE_MODULE, WindowedImputer, fill_leftovers

__all__ = ["DecompositionImputer"]

_SHARED_BASE_IMPUTER = SimpleImputer()


def _relative_change(old, new):
    scale = np.linalg.norm(old)
    return np.linalg.norm(new - old) / (scale if scale > 0 else np.finfo(np.float64).tiny)


class DecompositionImputer(WindowedImputer):
    """Imputer that reconstructs missing cells from a low-rank decomposition.

    A clone of ``base_imputer`` gives the first fill; with ``order`` above 1 the filled table
    is cut into windows of ``order`` rows. Each sweep fits a clone of ``decomposer`` (on the
    table scaled by a clone of ``scaler``, when given), reconstructs the table by
    ``transform`` and ``inverse_transform`` and overwrites the missing cells only, until their
    relative change is below ``tol`` or after ``max_iter`` sweeps. ``transform`` runs the same
    sweeps with the fitted decomposer; the windows are folded back and known cells kept.

    Parameters
    ----------
    time_column : int, default -1
        Index of the time column, -1 when there is none; imputed like any column.
    missing_values : number, default NaN
        Marker of a missing cell (NaN cells are missing too).
    enable_fillna : bool, default True
        Fill forward, backward, then with 0 what the base imputer or the reconstruction leaves.
    order : int, default -1
        Window length in rows; 1 or less imputes the table as it is.
    base_imputer : imputer, default a shared ``SimpleImputer``
        The first fill; fitted as a clone. A time-series imputer is refitted on the data it fills.
    scaler : transformer or None, default None
        Scaling applied before the decomposition and undone after it.
    decomposer : decomposition estimator
        Offers ``fit``, ``transform`` and ``inverse_transform``; fitted as a clone.
    max_iter : int, default 10
        Largest number of sweeps.
    tol : float, default 0.001
        Sweeps stop when the relative change of the missing cells falls below it.
    """

    def __init__(self, time_column=-1, missing_values=np.nan, enable_fillna=True, order=-1,
                 base_imputer=_SHARED_BASE_IMPUTER, scaler=None, decomposer=None, max_iter=10, tol=0.001):
        super().__init__(time_column=time_column, missing_values=missing_values, enable_fillna=enable_fillna)
        self.order = order
        self.base_imputer = base_imputer
        self.scaler = scaler
        self.decomposer = decomposer
        self.max_iter = max_iter
        self.tol = tol

    def _first_fill(self, X, refit):
        """The base imputer's fill of ``X`` as windows, and the windows' missing cells."""
        filled = self._base_fill(X, refit)
        if np.isnan(filled).any():
            if not self.enable_fillna:
                raise ValueError("the base imputer left missing cells; enable_fillna fills them")
            filled = fill_leftovers(filled)
        return self._windows(filled), np.isnan(self._windows(X))

    def _fit_models(self, table):
        if self.scaler_ is not None:
            table = self.scaler_.fit_transform(table)
        if self.center_ is not None:
            self.center_ = table.mean(axis=0)
            table = table - self.center_
        self.decomposer_.fit(table)

    def _reconstruction(self, table):
        scaled = self.scaler_.transform(table) if self.scaler_ is not None else table
        center = getattr(self, "center_", None)  # absent from imputers fitted by earlier releases
        if center is not None:
            scaled = scaled - center
        restored = self.decomposer_.inverse_transform(self.decomposer_.transform(scaled))
        if center is not None:
            restored = restored + center
        return self.scaler_.inverse_transform(restored) if self.scaler_ is not None else restored

    def _sweeps(self, windows, missing, refit):
        """Overwrites the missing cells of ``windows`` sweep by sweep; returns the sweeps run and
        whether the last one changed them by less than ``tol``."""
        sweeps = 0
        if not missing.any():
            return sweeps, False
        while sweeps < self.max_iter:
            sweeps += 1
            if refit:
                self._fit_models(windows)
            new = np.asarray(self._reconstruction(windows), dtype=np.float64)[missing]
            change = _relative_change(windows[missing], new)
            windows[missing] = new
            if change < self.tol:
                return sweeps, True
        return sweeps, False

    def _clone_parts(self):
        if self.decomposer is None:
            raise ValueError("DecompositionImputer needs a decomposer")
        self.base_imputer_ = clone(self.base_imputer)
        self.scaler_ = None if self.scaler is None else clone(self.scaler)
        self.decomposer_ = clone(self.decomposer)
        # Kernel PCA centres its kernel, but the inverse map it learns (a kernel ridge regression
        # without intercept) does not restore the mean: the table is centred for it here and the
        # column means added back to its reconstruction.
        self.center_ = np.zeros(0) if isinstance(self.decomposer_, KernelPCA) else None

    def _fit_prepared(self, X):
        windows, missing = self._first_fill(X, refit=True)
        self.n_iter_, converged = self._sweeps(windows, missing, refit=True)
        if not converged:
            # The decomposition of the imputed table serves transform. After a converged sweep
            # the one fitted in it is kept: its table differs from the imputed one by less than
            # tol in the imputed cells, and a further fit would cost as much as a sweep.
            self._fit_models(windows)

    def _imputed_windows(self, X):
        windows, missing = self._first_fill(X, refit=False)
        self._sweeps(windows, missing, refit=False)
        return windows


DecompositionImputer.__module__ = BASE_MODULE
