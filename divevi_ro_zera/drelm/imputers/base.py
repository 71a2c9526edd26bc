"""Base of the time-series imputers and their window interface.

``TSImputer`` keeps the parameters every time-series imputer shares (``time_column``,
``missing_values``, ``enable_fillna``), fits without checking, and gives ``fit_transform``
as a fit followed by ``transform``. Subclasses bring ``transform``.

Its window interface turns a series table into a table of lagged windows and back, so
that any time-series imputer can serve as the base imputer of the lag-flattened imputers:

* ``get_X(X, order)`` cuts one row per window of ``order`` consecutive rows, the rows laid
  end to end (cell ``(w, k * C + c)`` is series cell ``(w + k, c)``), and records the
  series shape in ``original_shape``; with ``is_imputed`` the table is filled first by the
  imputer that ``_window_imputer`` names (the imputer itself here).
* ``get_TS(X)`` folds such a table back into the recorded shape, each cell the mean of
  its copies (a NaN copy gives NaN); ``get_TS_old(X)`` folds every row of the table back,
  ignoring NaN copies.

The fold-backs run in the native core in one pass over the result.

Two imputers built on that interface live in private siblings and are offered here:
``DecompositionImputer`` (iterative low-rank reconstruction of the missing cells) and
``FlattenImputer`` (a model imputer run on the window table).
"""
import importlib

import numpy as np
from sklearn.base import BaseEstimator, TransformerMixin
from sklearn.utils.validation import check_array

from divevi_ro_zera._native import window as _native

__all__ = ["TSImputer", "DecompositionImputer", "FlattenImputer"]


class TSImputer(BaseEstimator, TransformerMixin):
    """Base of the time-series imputers.

    Parameters
    ----------
    time_column : int, default -1
        Index of the time column, -1 when there is none.
    missing_values : number, default NaN
        Marker of a missing cell.
    enable_fillna : bool, default True
        Fill what the imputation leaves missing.
    """

    def __init__(self, time_column=-1, missing_values=np.nan, enable_fillna=True):
        self.time_column = time_column
        self.missing_values = missing_values
        self.enable_fillna = enable_fillna

    def fit(self, X, y=None, **fit_params):
        """Accepts any table, missing cells included; learns nothing here."""
        return self

    def fit_transform(self, X, y=None, **fit_params):
        """Fits on ``X`` and returns ``transform(X)``."""
        self.fit(X, y, **fit_params)
        return self.transform(X)

    def transform(self, X):
        raise NotImplementedError(type(self).__name__ + " does not define transform")

    # --- window interface ---------------------------------------------------------

    def _window_imputer(self):
        """The imputer that fills a series table before ``get_X(..., is_imputed=True)`` cuts it."""
        return self

    def get_X(self, X, order, is_imputed=False):
        """The table of lagged windows of ``order`` consecutive rows of the series ``X``.

        Row w holds series rows w .. w + order - 1, oldest first, each with all its columns.
        The series shape is recorded in ``original_shape`` for the fold-back. With fewer
        rows than ``order`` there is no window and the result is an empty array of shape (0,).
        """
        if isinstance(order, (bool, np.bool_)) or not isinstance(order, (int, np.integer)):
            raise TypeError("order must be an integer number of rows, got %r" % (order,))
        if order < 1:
            raise ValueError("order must be at least 1, got %d" % order)
        X = check_array(X, accept_sparse=True, force_all_finite="allow-nan")
        if hasattr(X, "toarray"):
            X = X.toarray()
        self.original_shape = X.shape
        if is_imputed:
            X = np.asarray(self._window_imputer().fit_transform(X))
        rows, columns = X.shape
        if rows < order:
            return np.array([])
        # The windows as a strided view of the series, written out by one copy (the table
        # never shares memory with the series).
        view = np.lib.stride_tricks.sliding_window_view(X, (order, columns))[:, 0]
        table = np.empty((rows - order + 1, order * columns), dtype=X.dtype)
        table.reshape(view.shape)[...] = view
        return table

    def _series_columns(self):
        shape = self.original_shape
        return shape[1] if len(shape) > 1 else 1

    def get_TS(self, X, order=None):
        """The series table of ``original_shape`` folded back from the window table ``X``:
        each cell the mean of its copies. The window length is the width of ``X`` over the
        series columns; ``order`` is accepted and not used."""
        columns = self._series_columns()
        rows = self.original_shape[0]
        X = np.asarray(X)
        if X.ndim != 2:
            raise IndexError("expected a two-dimensional window table, got %d dimension(s)" % X.ndim)
        return _native.fold_mean(X, rows, columns, X.shape[1] // columns)

    def get_TS_old(self, X, order=None):
        """The series table folded back from every row of the window table ``X``, each cell
        the mean of its copies that are not NaN (NaN when all are). ``order`` is not used."""
        X = np.asarray(X)
        if X.ndim != 2:
            raise IndexError("expected a two-dimensional window table, got %d dimension(s)" % X.ndim)
        return _native.fold_mean_present(X, self._series_columns())


# The two imputers below are defined in siblings that build on TSImputer; they are loaded on
# first access so that either module may be imported first.
_SIBLINGS = {"DecompositionImputer": "_decomposition", "FlattenImputer": "_flatten"}


def __getattr__(name):
    if name in _SIBLINGS:
        return getattr(importlib.import_module(__package__ + "." + _SIBLINGS[name]), name)
    raise AttributeError("module %r has no attribute %r" % (__name__, name))
