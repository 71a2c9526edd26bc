"""The predictive imputer: every column regressed on the others over repeated sweeps."""
import numpy as np
from sklearn.impute import SimpleImputer
from sklearn.impute._base import _BaseImputer
from sklearn.base import clone
from sklearn.ensemble import RandomForestRegressor

from divevi_ro_zera.drelm.imputers.base import TSImputer
from divevi_ro_zera.drelm.imputers._windowed import prepared_table, too_short
from divevi_ro_zera.utils.messages.messages import Messages  # noqa: F401

__all__ = ["PredictiveImputer"]

_EPS = 0.000001
_ONE_COLUMN = ("PredictiveImputer predicts each column from the others, so it takes two or more columns, not {}: "
               "fill a single series with LinearImputer() (or another imputer of "
               "divevi_ro_zera.drelm.imputers.interpolators), or use PredictiveImputer(base_imputer=PreMLImputer(), "
               "order=5) (PreMLImputer of the same module), whose windows of 5 rows give each value its neighbours "
               "in time to be predicted from.")


class PredictiveImputer(_BaseImputer):
    """Imputer that fills each column by a regression on all other columns.

    A clone of ``base_imputer`` gives the first fill. With a time-series base imputer the
    working matrix is its table of lagged windows of ``order`` rows (``get_X``), so every
    model also sees the neighbouring time steps, and the result is folded back (``get_TS``).
    ``fit`` refuses a working matrix of one column (a single series with a plain base imputer),
    which leaves a model no column to predict from. It trains one clone of ``base_model`` per
    working column on the rows where that column is known, column with the most missing cells
    first, and refines the missing cells sweep by sweep until the change of the convergence
    measure between two sweeps is below ``tol`` (at most ``max_iter`` sweeps). ``transform``
    makes one prediction pass in column order with the fitted models.

    Parameters
    ----------
    time_column : int, default -1
        Index of the time column; kept, not used.
    missing_values : number, default NaN
        Marker of a missing cell (NaN cells are missing too).
    enable_fillna : bool, default True
        Kept, not used.
    order : int, default -1
        Window length of a time-series base imputer; ``transform`` refuses shorter inputs that
        hold a missing cell.
    max_iter : int, default 10
        Largest number of sweeps of ``fit``.
    tol : float, default 0.001
        Convergence threshold of ``fit``.
    base_imputer : imputer, default a shared ``SimpleImputer``
        The first fill; fitted as a clone.
    base_model : regressor, default a shared ``RandomForestRegressor(n_estimators=10, n_jobs=-1, random_state=33)``
        Template of the per-column models; cloned.
    """

    def __init__(self, time_column=-1, missing_values=np.nan, enable_fillna=True, order=-1, max_iter=10, tol=0.001,
                 base_imputer=SimpleImputer(), base_model=RandomForestRegressor(n_estimators=10, n_jobs=-1,
                                                                               random_state=33)):
        self.time_column = time_column
        self.missing_values = missing_values
        self.enable_fillna = enable_fillna
        self.order = order
        self.max_iter = max_iter
        self.tol = tol
        self.base_imputer = base_imputer
        self.base_model = base_model

    def _is_windowed(self):
        return isinstance(self._base_imputer, TSImputer)

    def _missing_mask(self, X):
        if self._is_windowed():
            return np.isnan(self._base_imputer.get_X(X, order=self.order))
        return np.isnan(X)

    def fit(self, X, y=None, **fit_params):
        """Fits the per-column models over the sweeps; with ``skip_fit`` given true, does nothing."""
        if fit_params.get("skip_fit"):
            return self
        self._base_imputer = clone(self.base_imputer)
        self._base_model = clone(self.base_model)
        X = prepared_table(X, self.missing_values)
        X_nan = self._missing_mask(X)
        self.most_by_nan = np.argsort(X_nan.sum(axis=0))[::-1]
        imputed = self._base_imputer.fit_transform(X)
        if self._is_windowed():
            imputed = self._base_imputer.get_X(imputed, order=self.order)
        imputed = np.asarray(imputed, dtype=np.float64)
        if imputed.ndim == 2 and imputed.shape[1] < 2:
            # a column predicted from the others has none to be predicted from
            raise ValueError(_ONE_COLUMN.format(imputed.shape[1]))
        new_imputed = imputed.copy()
        gamma_ = []
        self.estimators_ = [clone(self._base_model) for _ in range(new_imputed.shape[1])]
        missing_cells = X_nan.sum()
        for _ in range(self.max_iter):
            for i in self.most_by_nan:
                X_s = np.delete(new_imputed, i, axis=1)
                y_nan = X_nan[:, i]
                model = self.estimators_[i]
                model.fit(X_s[~y_nan], new_imputed[~y_nan, i])
                if y_nan.any():
                    new_imputed[y_nan, i] = model.predict(X_s[y_nan])
            spread = _EPS + new_imputed.var(axis=0)
            gamma = (((new_imputed - imputed) ** 2) / spread).sum() / (_EPS + missing_cells)
            gamma_.append(gamma)
            if len(gamma_) >= 2 and abs(gamma_[-1] - gamma_[-2]) < self.tol:
                break
        return self

    def transform(self, X):
        """The imputed table as a float64 array (None for None)."""
        if X is None:
            return None
        X = prepared_table(X, self.missing_values)
        if self._is_windowed():
            if too_short(X, self.order):
                return X
            X_nan = self._missing_mask(X)
            W = self._base_imputer.get_X(self._base_imputer.fit_transform(X), order=self.order)
        else:
            X_nan = np.isnan(X)
            W = self._base_imputer.transform(X)
        W = np.array(W, dtype=np.float64)
        for i, model in enumerate(self.estimators_):
            y_nan = X_nan[:, i]
            if y_nan.any():
                W[y_nan, i] = model.predict(np.delete(W[y_nan], i, axis=1))
        if self._is_windowed():
            W = self._base_imputer.get_TS(W, order=self.order)
        return W

    def __setstate__(self, state):
        super().__setstate__(state)
        if not hasattr(self, "_base_imputer"):
            self._base_imputer = self.base_imputer
            self._base_model = self.base_model
