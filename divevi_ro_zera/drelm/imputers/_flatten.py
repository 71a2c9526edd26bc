"""The flatten imputer: a model imputer run on the table of lagged windows."""
import numpy as np
from sklearn.base import clone
from sklearn.impute import KNNImputer, SimpleImputer

from divevi_ro_zera.drelm.imputers.base import TSImputer
from divevi_ro_zera.drelm.imputers._windowed import BASE_MODULE, WindowedImputer

__all__ = ["FlattenImputer"]

_SHARED_BASE_IMPUTER = SimpleImputer()
_SHARED_MODEL_IMPUTER = KNNImputer()


class FlattenImputer(WindowedImputer):
    """Imputer that fills the table of lagged windows with a model imputer.

    The windows of ``order`` rows come from ``base_imputer.get_X`` when the base imputer is a
    time-series imputer (else from this imputer's own cut, the same layout); a clone of
    ``model_imputer`` (an iterative or nearest-neighbour imputer, say) is fitted on them and
    fills them; the windows are folded back and known cells kept. A window column with no
    known cell takes the base imputer's fill first, so the model imputer keeps every column.

    Parameters
    ----------
    time_column : int, default -1
        Index of the time column, -1 when there is none; imputed like any column.
    missing_values : number, default NaN
        Marker of a missing cell (NaN cells are missing too).
    enable_fillna : bool, default True
        Fill forward, backward, then with 0 what the model imputer leaves.
    order : int, default -1
        Window length in rows; 1 or less imputes the table as it is.
    base_imputer : imputer, default a shared ``SimpleImputer``
        Cuts the windows (a time-series imputer) and fills window columns with no known cell;
        fitted as a clone.
    model_imputer : imputer, default a shared ``KNNImputer``
        Fills the window table; fitted as a clone.
    """

    def __init__(self, time_column=-1, missing_values=np.nan, enable_fillna=True, order=-1,
                 base_imputer=_SHARED_BASE_IMPUTER, model_imputer=_SHARED_MODEL_IMPUTER):
        super().__init__(time_column=time_column, missing_values=missing_values, enable_fillna=enable_fillna)
        self.order = order
        self.base_imputer = base_imputer
        self.model_imputer = model_imputer

    def _windows(self, X):
        if self._is_windowed() and isinstance(self.base_imputer_, TSImputer):
            return np.array(self.base_imputer_.get_X(X, order=self.order), dtype=np.float64)
        return super()._windows(X)

    def _series(self, windows):
        if self._is_windowed() and isinstance(self.base_imputer_, TSImputer):
            return self.base_imputer_.get_TS(windows, order=self.order)
        return super()._series(windows)

    def _covered(self, X, windows, refit):
        """``windows`` with the columns that hold no known cell taken from the base imputer's fill."""
        empty = np.isnan(windows).all(axis=0)
        if not empty.any():
            return windows
        try:
            filled = self._base_fill(X, refit)
        except ValueError as error:
            raise ValueError("a column has no known value and the base imputer cannot fill it") from error
        windows[:, empty] = self._windows(filled)[:, empty]
        return windows

    def _clone_parts(self):
        self.base_imputer_ = clone(self.base_imputer)
        self.model_imputer_ = clone(self.model_imputer)

    def _fit_prepared(self, X):
        self.base_imputer_.fit(X)
        self.model_imputer_.fit(self._covered(X, self._windows(X), refit=True))

    def _imputed_windows(self, X):
        windows = self._covered(X, self._windows(X), refit=False)
        filled = np.array(self.model_imputer_.transform(windows), dtype=np.float64)
        if filled.shape != windows.shape:
            raise ValueError("the model imputer returned a table of shape %s for windows of shape %s"
                             % (filled.shape, windows.shape))
        return filled


FlattenImputer.__module__ = BASE_MODULE
