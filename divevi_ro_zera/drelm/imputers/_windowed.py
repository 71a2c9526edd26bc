"""Shared steps of the lag-flattening imputers (decomposition, flatten and predictive).

* ``prepared_table``: the input as a two-dimensional float64 array (NaN and infinite
  values allowed) with cells equal to a numeric marker set to NaN, on a copy: the caller's
  array never receives NaN;
* ``too_short``: the rule for inputs with fewer rows than the window: refused with
  ``DIVEVIROZERA0057E`` when they hold a missing cell, else returned as they are;
* ``fill_leftovers``: what an imputation leaves missing, filled down each column forward,
  then backward, then with 0;
* ``WindowedImputer``: the base of the decomposition and flatten imputers, which cut the
  table into windows of ``order`` rows (``order`` of 1 or less: the table as it is), impute
  the window table and fold it back, keeping every known cell as it was.
"""
import copy
import numpy as np
import pandas as pd
from sklearn.utils.validation import check_array

from divevi_ro_zera.drelm.imputers.base import TSImputer
from divevi_ro_zera.utils.messages.messages import Messages

BASE_MODULE = "divevi_ro_zera.drelm.imputers.base"


def marker_is_nan(marker):
    return bool(np.isnan(marker))


def prepared_table(X, missing_values):
    """``X`` as a 2-D float64 array whose missing cells (NaN or equal to the marker) are NaN."""
    table = check_array(X, dtype=np.float64, force_all_finite=False)
    if not marker_is_nan(missing_values):
        marked = table == missing_values
        if marked.any():
            table = table.copy()
            table[marked] = np.nan
    return table


def too_short(X, order):
    """True when ``X`` has fewer rows than ``order``; refuses such an ``X`` holding a NaN cell."""
    if X.shape[0] >= order:
        return False
    if np.isnan(X).any():
        raise Exception(Messages.get_message(message_id="DIVEVIROZERA0057E"))
    return True


def fill_leftovers(table):
    """``table`` with its NaN cells filled down each column forward, backward, then with 0."""
    if not np.isnan(table).any():
        return table
    return pd.DataFrame(table).ffill().bfill().fillna(0.0).to_numpy(dtype=np.float64)


class WindowedImputer(TSImputer):
    """Base of the imputers that work on a table of lagged windows of the series.

    Subclasses store ``order`` and ``base_imputer``, make their fitted parts in
    ``_clone_parts``, fit them on the prepared table in ``_fit_prepared`` and impute the
    window table of a prepared table in ``_imputed_windows``; they supply the window cut
    (``_windows``) where it differs.
    """

    def fit(self, X, y=None, **fit_params):
        """Fits clones of the imputer's parts on ``X``; with ``skip_fit`` given true, does nothing."""
        if fit_params.get("skip_fit"):
            return self
        self._clone_parts()
        X = self._prepared(X)
        self._check_fit_rows(X)
        self._fit_prepared(X)
        return self

    def transform(self, X):
        """``X`` with its missing cells imputed by the fitted parts (None for None)."""
        if X is None:
            return None
        X = self._prepared(X)
        if self._is_windowed() and too_short(X, self.order):
            return X
        return self._finished(X, self._imputed_windows(X))

    def _base_fill(self, X, refit):
        """The fitted base imputer's fill of ``X``, as a float64 table of the shape of ``X``;
        a time-series base imputer is refitted on ``X`` (``refit`` refits any)."""
        if refit:
            filled = self.base_imputer_.fit_transform(X)
        elif isinstance(self.base_imputer_, TSImputer):
            # Refitted on a copy, so that transforming changes nothing of the fitted imputer.
            filled = copy.deepcopy(self.base_imputer_).fit_transform(X)
        else:
            filled = self.base_imputer_.transform(X)
        filled = np.array(filled, dtype=np.float64)
        if filled.shape != X.shape:
            raise ValueError("the base imputer returned a table of shape %s for one of shape %s"
                             % (filled.shape, X.shape))
        return filled

    def _is_windowed(self):
        return self.order > 1

    def _prepared(self, X):
        return prepared_table(X, self.missing_values)

    def _check_fit_rows(self, X):
        if self._is_windowed() and X.shape[0] < self.order:
            raise ValueError("%s needs at least order=%d rows to fit, got %d"
                             % (type(self).__name__, self.order, X.shape[0]))

    def _windows(self, X):
        """The window table of the series table ``X`` (the table itself without windows)."""
        return self.get_X(X, order=self.order) if self._is_windowed() else np.array(X, dtype=np.float64)

    def _series(self, windows):
        """The series table folded back from ``windows``."""
        return self.get_TS(windows, order=self.order) if self._is_windowed() else windows

    def _finished(self, X, windows):
        """The series of ``windows`` with the known cells of ``X`` restored and, with
        ``enable_fillna``, what is still missing filled."""
        series = np.array(self._series(windows), dtype=np.float64)
        known = ~np.isnan(X)
        series[known] = X[known]
        return fill_leftovers(series) if self.enable_fillna else series
