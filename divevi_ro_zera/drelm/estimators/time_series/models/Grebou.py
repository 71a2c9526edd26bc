"""The trend-residual forecaster ``Grebou`` and its component estimators.

``Grebou`` forecasts one target series as a trend over an artificial time axis (the row
positions 0, 1, ...) plus a residual model that predicts the next trend residual from the
latest ``i_lookback_win`` residuals and, optionally, the next row's exogenous values. It
gives point forecasts, normal-quantile prediction intervals and sliding-window
predictions, and takes new observations without refitting.

Components: the trend estimators ``TrendEstimator`` (a regressor on the time values,
by default a straight line), ``PolyEstimator`` (a least-squares polynomial) and
``MeanEstimator`` (a constant); the residual regressors ``GeneralizedMeanRegressor``
(inputs plus their row mean) and ``GeneralizedDifferenceRegressor`` (changes between
adjacent inputs); and ``FourierTermEstimator``, sine and cosine terms of a period, which
the forecaster itself does not use.

The step-by-step recursions run in the native core when the components are the
library's own (see ``_trend_residual``); other component objects are called through
their ``predict``.
"""
import numbers

import pandas as pd
import numpy as np
import scipy.stats as st
from sklearn.linear_model import LinearRegression
from sklearn.base import BaseEstimator

from divevi_ro_zera.drelm.estimators.time_series.models.base import DrelmTimeSeriesForecaster
from divevi_ro_zera.utils.messages.messages import Messages
from divevi_ro_zera.drelm.estimators.time_series.models import _trend_residual
from divevi_ro_zera.utils._window_input import check_table, check_window_input, refuse_gaps

__all__ = [
    "MeanEstimator",
    "PolyEstimator",
    "TrendEstimator",
    "FourierTermEstimator",
    "GeneralizedDifferenceRegressor",
    "GeneralizedMeanRegressor",
    "Grebou",
]

# The default regressor shown in the signatures; each instance built without a regressor
# gets a new one of its own.
_DEFAULT_REGRESSOR = LinearRegression()

_ZERO_GUARD = 1e-10


def _columns(value):
    """A column parameter as stored: None becomes a new list [0]."""
    return [0] if value is None else value


def _own_regressor(model):
    return LinearRegression() if model is _DEFAULT_REGRESSOR else model


class MeanEstimator(BaseEstimator):
    """This class is to preserve the mean of signal.

    ``fit(x, y)`` keeps the mean of the signal ``y`` as ``z`` (the mean of ``x`` when no
    ``y`` is given); ``predict(x)`` returns ``z`` once per row of ``x``.
    """

    def __init__(self, time_column=None, feature_columns=None, target_columns=None):
        self.time_column = _columns(time_column)
        self.feature_columns = _columns(feature_columns)
        self.target_columns = _columns(target_columns)

    def fit(self, x, y=None):
        self.z = np.mean(np.asarray(x if y is None else y))
        return self

    def predict(self, x):
        return np.zeros(len(x), dtype=np.float64) + self.z


class PolyEstimator(BaseEstimator):
    """Poly line estimators.

    Parameters
    ----------
    degree : int, default 2
        Degree of polynomial.
    """

    def __init__(self, time_column=None, feature_columns=None, target_columns=None, degree=2):
        self.time_column = _columns(time_column)
        self.feature_columns = _columns(feature_columns)
        self.target_columns = _columns(target_columns)
        self.degree = degree

    def fit(self, x, y):
        x = _flattened(x, self)
        # numpy's least squares does not converge on a gap, and says so as a SystemError
        refuse_gaps(x, type(self).__name__, what="x")
        refuse_gaps(y, type(self).__name__, what="y")
        self.base_model = np.poly1d(np.polyfit(x.tolist(), y, self.degree))
        return self

    def predict(self, x):
        return self.base_model(_flattened(x, self).tolist())


def _flattened(x, owner):
    """``x`` flattened in row-major order; a list, a pandas Series or a data frame, which cannot be
    flattened, is refused as flattening it was (an ``AttributeError``) with the line that converts it."""
    if not hasattr(x, "flatten"):
        check_window_input(x, type(owner).__name__, one_dimensional=True, numeric=False, needs="flatten",
                           also="a one-dimensional one of time values")
    return x.flatten()


class TrendEstimator(BaseEstimator):
    """Trend line Estimator.

    Parameters
    ----------
    base_model : estimator, default LinearRegression
        Instance of base model to be used.
    """

    def __init__(self, time_column=None, feature_columns=None, target_columns=None,
                 base_model=_DEFAULT_REGRESSOR):
        self.time_column = _columns(time_column)
        self.feature_columns = _columns(feature_columns)
        self.target_columns = _columns(target_columns)
        self.base_model = _own_regressor(base_model)

    def fit(self, x, y):
        self.base_model.fit(x, y)
        return self

    def predict(self, x):
        return self.base_model.predict(x)


class FourierTermEstimator(BaseEstimator):
    """Sine and cosine terms of a period.

    For each harmonic k = 1 .. ``terms`` (at most ``period``), ``predict(t)`` gives the
    sine and the cosine of 2 pi k t / ``period`` as two columns named ``Four_S<period>-<k-1>``
    and ``Four_C<period>-<k-1>``.
    """

    def __init__(self, period, time_column=None, feature_columns=None, target_columns=None, terms=3):
        self.period = period
        self.time_column = _columns(time_column)
        self.feature_columns = _columns(feature_columns)
        self.target_columns = _columns(target_columns)
        self.terms = terms

    def fit(self, x=None, y=None):
        if self.terms > self.period:
            self.terms = self.period
        self.p_ = (np.arange(self.terms) + 1) / self.period
        self.p_ = self.p_.astype(np.float64)
        self.total_dims_ = 2 * len(self.p_)
        self.feature_names_ = self._get_feature_names()
        return self

    def predict(self, x):
        if isinstance(x, (list, tuple)):
            x = np.asarray(x)  # time values given as a list: the array they stand for
        columns = []
        for p in self.p_:
            columns.append(np.sin(np.pi * 2 * p * x))
            columns.append(np.cos(np.pi * 2 * p * x))
        return np.asarray(columns).T

    def _get_feature_names(self):
        return ["Four_" + ("S" if i % 2 == 0 else "C") + str(self.period) + "-" + str(i // 2)
                for i in range(self.total_dims_)]


def _with_row_mean(x):
    return np.hstack((x, np.asarray(np.mean(x, axis=1)).reshape(-1, 1)))


def _adjacent_differences(x):
    """Column k becomes column k minus column k + 1; the last column stays. On a copy."""
    d = np.array(x)
    d[:, :-1] = d[:, :-1] - d[:, 1:]
    return d


class GeneralizedDifferenceRegressor(BaseEstimator):
    """Regresses the change from the most recent input (column 0) to the target on the
    changes between adjacent inputs; a prediction is the most recent input plus the
    predicted change. The caller's arrays are left unchanged."""

    def __init__(self, time_column=None, feature_columns=None, target_columns=None,
                 model=_DEFAULT_REGRESSOR):
        self.time_column = _columns(time_column)
        self.feature_columns = _columns(feature_columns)
        self.target_columns = _columns(target_columns)
        self.model = _own_regressor(model)

    def fit(self, x, y):
        check_table(x, type(self).__name__)
        target = y - x[:, 0]
        d = _adjacent_differences(x)
        self.model.fit(d[:, :-1], target)
        return self

    def predict(self, x):
        check_table(x, type(self).__name__)
        d = _adjacent_differences(x)
        return self.model.predict(d[:, :-1]) + x[:, 0]


class GeneralizedMeanRegressor(BaseEstimator):
    """Regresses the target on the inputs followed by their row mean."""

    def __init__(self, time_column=None, feature_columns=None, target_columns=None,
                 model=_DEFAULT_REGRESSOR):
        self.time_column = _columns(time_column)
        self.feature_columns = _columns(feature_columns)
        self.target_columns = _columns(target_columns)
        self.model = _own_regressor(model)

    def fit(self, x, y):
        self.model.fit(_with_row_mean(check_table(x, type(self).__name__, frames=True, lists=True)), y)
        return self

    def predict(self, x):
        return self.model.predict(_with_row_mean(check_table(x, type(self).__name__, frames=True, lists=True)))


def _lag_name(k):
    return "Trend_Res_" + str(k)


def _shifted(values, k):
    """``values`` moved down by k rows (k < 0: up), as floats, the vacated rows NaN."""
    out = np.full(len(values), np.nan)
    if abs(k) >= len(values):
        return out
    if k >= 0:
        out[k:] = values[:len(values) - k]
    else:
        out[:k] = values[-k:]
    return out


def _spread(values, count):
    """sqrt(sum of squares / (count - 2)); NaN when fewer than three values leave no spread."""
    if count <= 2:
        return np.float64(np.nan)
    return np.sqrt((1 / (count - 2)) * np.sum(np.square(values)))


class Grebou(BaseEstimator, DrelmTimeSeriesForecaster):
    """Trend-residual forecaster of one target series.

    Parameters
    ----------
    time_column : int, default -1
        Index of a timestamp column; kept for reference only, the forecaster numbers its
        rows itself.
    feature_columns : list of int, default [0]
        Columns of the input used; those that are not target columns are exogenous
        inputs of the residual model. None: the whole input is the target signal.
    target_columns : list of int, default [0]
        The one target column.
    trend : {"Linear", "Poly", "Mean"}, default "Linear"
        Trend model over the row positions.
    residual : {"Linear", "Difference", "GeneralizedMean"}, default "Linear"
        Model of the next trend residual.
    lookback_win : int or "auto", default "auto"
        Number of lagged residuals the residual model sees; "auto" detects the dominant
        period of the signal at every fit (5 when there is none).
    prediction_win : int, default 12
        Default number of future rows of ``predict`` and ``predict_interval``.
    """

    def __init__(self, time_column=-1, feature_columns=None, target_columns=None, trend="Linear",
                 residual="Linear", lookback_win="auto", prediction_win=12):
        self.time_column = time_column
        self.feature_columns = _columns(feature_columns)
        self.target_columns = _columns(target_columns)
        self.trend = trend
        self.residual = residual
        self.lookback_win = lookback_win
        self.prediction_win = prediction_win
        self.i_lookback_win = "auto" if lookback_win == "auto" else lookback_win

    def __setstate__(self, state):
        super().__setstate__(state)
        if not hasattr(self, "feature_columns"):
            self.feature_columns = None
        if not hasattr(self, "target_columns"):
            self.target_columns = None
        if not hasattr(self, "time_column"):
            self.time_column = -1

    # --- configuration ------------------------------------------------------------

    def _pre_fit_initialize(self):
        self.i_lookback_win_ = self.lookback_win
        if self.trend == "Linear":
            self.trend_model = TrendEstimator(base_model=LinearRegression())
        elif self.trend == "Poly":
            self.trend_model = PolyEstimator(degree=2)
        elif self.trend == "Mean":
            self.trend_model = MeanEstimator()
        else:
            raise Exception(Messages.get_message(message_id="DIVEVIROZERA0038E"))
        if self.residual == "Linear":
            self.residual_model = LinearRegression()
        elif self.residual == "Difference":
            self.residual_model = GeneralizedDifferenceRegressor()
        elif self.residual == "GeneralizedMean":
            self.residual_model = GeneralizedMeanRegressor()
        else:
            raise Exception(Messages.get_message(message_id="DIVEVIROZERA0039E"))

    def _is_exogenous(self):
        return self.feature_columns != None  # noqa: E711  (a value comparison, as for lists)

    def _signal_frame(self, X, is_exo):
        """The target signal of the input rows ``X`` as a frame with the one column "Singal"."""
        return pd.DataFrame(X[:, self.target_columns] if is_exo else X, columns=["Singal"])

    def _signal_values(self, X, is_exo):
        """The target signal of the input rows ``X`` as a one-dimensional array (what cannot
        be one column fails as it does when framed)."""
        values = X[:, self.target_columns] if is_exo else X
        if isinstance(values, np.ndarray) and (values.ndim == 1 or (values.ndim == 2 and values.shape[1] == 1)):
            return values.reshape(-1)
        return self._signal_frame(X, is_exo)["Singal"].to_numpy()

    def _joined_signal(self, newX, is_exo):
        """The stored signal followed by the target signal of ``newX``, and the count of new rows."""
        new = self._signal_values(newX, is_exo)
        return np.concatenate((self.X["Singal"].to_numpy(), new)), len(new)

    def _add_artifical_time_column(self):
        rows = np.arange(0, self.X.shape[0])
        columns = {name: self.X[name] for name in self.X.columns}
        columns.update(row_number=rows, time=rows.copy())
        self.X = pd.DataFrame(columns, index=self.X.index)
        self.maxT = self.X["time"].max()
        self.minT = self.X["time"].min()
        self.deltaT = 1

    # --- fitting ------------------------------------------------------------------

    def fit(self, X, y=None):
        self._pre_fit_initialize()
        is_exo = self._is_exogenous()
        if is_exo:  # the signal and the exogenous values are columns of a table
            from divevi_ro_zera.utils._window_input import check_window_input

            X = check_window_input(X, type(self).__name__, numeric=False)
        # a gap in the signal has no trend or lag to learn from (the exogenous columns may hold some)
        refuse_gaps(X, type(self).__name__, self.target_columns if is_exo else None)
        self._settle_window(X, is_exo)
        L = self.i_lookback_win
        if is_exo:
            exo_cols = self._exogenous_columns()
            self.exo_cols = exo_cols
            if len(exo_cols) > 0:
                self._store_exogenous_mean(X, exogenous_cols=exo_cols)
        self.X = pd.DataFrame({"Singal": self._signal_values(X, is_exo)})
        self.data_shape = self.X.shape
        self._add_artifical_time_column()
        n = self.data_shape[0]
        signal = self.X["Singal"]
        time = self.X["time"].to_numpy()
        self.trend_model.fit(time.reshape(-1, 1), signal)
        trend = self.trend_model.predict(time.reshape(-1, 1))
        residuals = np.asarray(signal.to_numpy() - trend, dtype=np.float64)
        self.trend_res_stdev = _spread(residuals, n)

        # The residual model's inputs: the residual and its L - 1 predecessors (newest
        # first), then the next row's exogenous values; its target: the next residual.
        self.X_col = ["Trend_Res"] + [_lag_name(j) for j in range(1, L)]
        columns = {"Singal": signal.to_numpy(), "row_number": self.X["row_number"].to_numpy(),
                   "time": time, "Trend": trend, "Trend_Res": residuals}
        for j in range(1, L):
            columns[_lag_name(j)] = _shifted(residuals, j)
        columns["Trend_Res_y"] = _shifted(residuals, -1)
        inputs = [columns[name] for name in self.X_col]
        if is_exo:
            self.eX_idx_ = self._exogenous_columns()
            self.eX_name_ = ["e_" + str(i) for i in self.eX_idx_]
            values = X[:, self.eX_idx_]
            exogenous = {name: values[:, j] for j, name in enumerate(self.eX_name_)}
            following = {name + "_xy": _shifted(np.asarray(values[:, j], dtype=np.float64), -1)
                         for j, name in enumerate(self.eX_name_)}
            self.mdl_eX_name_ = list(following)
            inputs += list(following.values())
            self.eX_ = pd.DataFrame({**exogenous, **following}, index=self.X.index)
            self.jointX_eX = pd.DataFrame({**columns, **exogenous, **following}, index=self.X.index)
        table = np.column_stack(inputs + [columns["Trend_Res_y"]])
        rows = np.flatnonzero(~np.isnan(table).any(axis=1))
        table = self._guard_zeros(table[rows])

        self.residual_model.fit(table[:, :-1].copy(), pd.Series(table[:, -1], index=rows, name="Trend_Res_y"))
        ypred = self.residual_model.predict(table[:, :-1].copy())
        self.res_res_stdev = _spread(table[:, -1] - ypred, len(table))
        self.predict_lookup = [float(column[-1]) for column in inputs[:L]]
        self.X = pd.DataFrame({"Singal": columns["Singal"]}, index=self.X.index)
        return self

    def _settle_window(self, X, is_exo):
        """The effective window: ``lookback_win``, or the detected period when "auto"."""
        self.i_lookback_win = self.lookback_win
        if self.i_lookback_win == "auto":
            from divevi_ro_zera.drelm.estimators.time_series.models.kregou import guess_period

            values = (X[:, self.target_columns] if is_exo else X).flatten()
            self.i_lookback_win = guess_period(values)
            if self.i_lookback_win == 0:
                self.i_lookback_win = 5
        window = self.i_lookback_win
        if isinstance(window, numbers.Integral) and not isinstance(window, bool) and window < 1:
            raise ValueError("lookback_win must be a positive number of rows or 'auto', got %r"
                             % (self.lookback_win,))
        rows = len(X)
        if isinstance(window, numbers.Integral) and not isinstance(window, bool) and window >= rows:
            # A training row needs the window before it and the row after it; a longer window
            # leaves no row to learn from (and would build one column per lag in vain).
            raise ValueError("lookback_win %r is too long for %d training rows: it can be at most %d"
                             % (window, rows, rows - 1))

    def _exogenous_columns(self):
        columns = set(self.feature_columns)
        for target in self.target_columns:
            columns.discard(target)
        return list(columns)

    @staticmethod
    def _guard_zeros(values):
        """Keeps the residual model off an all-zero or all-negligible table (in place)."""
        if values.sum(axis=0).sum() == 0.0:
            values[values == 0.0] = _ZERO_GUARD
        small = np.abs(values) < _ZERO_GUARD
        if small.sum() == values.size:
            values[small] = _ZERO_GUARD
        return values

    def _store_exogenous_mean(self, X, exogenous_cols):
        window = X[-self.i_lookback_win:]
        means = np.nanmean(window[:, exogenous_cols], axis=0).reshape(1, -1)
        self.exo_mean = np.repeat(means, self.prediction_win, axis=0)

    # --- point prediction and intervals --------------------------------------------

    def predict(self, X=None, supporting_features=None, prediction_win=None, prediction_type="forecast"):
        is_exo = self._is_exogenous()
        if is_exo and X is not None:  # new rows of the table, refused as at fit where they are none
            X = check_window_input(X, type(self).__name__, numeric=False)
        if prediction_win is None:
            prediction_win = self.prediction_win
        if is_exo and prediction_type == "sliding":
            return self.update_multiple_observations(X, pred_horizon=prediction_win)
        t_last, lags = self._start_state(X)
        exo = self._step_exogenous(is_exo, supporting_features, prediction_win)
        native = self._native_forecast(lags, t_last, prediction_win, exo)
        if native is not None:
            residuals, trends = native
            return residuals + trends
        values = []
        for ans, trend in self._steps(lags, t_last, prediction_win, exo):
            values.append(list(ans + trend)[0])
        return np.array(values)

    def predict_interval(self, X=None, prediction_win=None, percentile=95):
        if prediction_win is None:
            prediction_win = self.prediction_win
        zval = st.norm.ppf(1 - ((100 - percentile) * 0.01) / 2)
        ans_interval = zval * self.res_res_stdev
        ans_1_interval = zval * self.trend_res_stdev
        t_last, start_v = self._start_state(X)
        exo = self._step_exogenous(self._is_exogenous(), None, prediction_win)
        native = self._native_forecast(start_v, t_last, prediction_win, exo)
        if native is not None:
            ans, ans_1 = native
            if len(ans) == 0:
                return np.array([])
            return np.column_stack(((ans - ans_interval) + (ans_1 - ans_1_interval),
                                    (ans + ans_interval) + (ans_1 + ans_1_interval)))
        rows = []
        for ans, ans_1 in self._steps(start_v, t_last, prediction_win, exo):
            lower = list((ans - ans_interval) + (ans_1 - ans_1_interval))[0]
            upper = list((ans + ans_interval) + (ans_1 + ans_1_interval))[0]
            rows.append([lower, upper])
        return np.array(rows)

    def _start_state(self, X):
        """(time of the last observation, lag vector newest first) at the end of the stored
        history, or of the stored history followed by ``X``."""
        if X is None:
            return self.maxT, list(self.predict_lookup)
        return self._prepare_predict_X(X)

    def _step_exogenous(self, is_exo, supporting_features, horizon):
        """The exogenous rows of the forecast steps (None when the residual model has no
        exogenous input). Without ``supporting_features`` every step takes the stored
        means of the exogenous columns."""
        if not is_exo or len(self.exo_cols) == 0:
            return None
        if supporting_features is not None:
            return supporting_features
        means = self.exo_mean
        try:
            short = len(means) < horizon and len(means) > 0
        except TypeError:
            short = False
        if short:
            means = np.concatenate([means, np.repeat(means[-1:], horizon - len(means), axis=0)])
        return means

    def _steps(self, lags, t_last, horizon, exo):
        """Yields (residual prediction, trend prediction) of every step, feeding each
        predicted residual back as the newest lag (the general path)."""
        for k in range(horizon):
            if exo is not None:
                row = list(lags) + list(exo[k])
            else:
                row = lags
            ans = self.residual_model.predict(np.array(row).reshape(1, -1))
            trend = self.trend_model.predict(np.array([[t_last + k + 1]]))
            if isinstance(trend, list):
                trend = trend[0]
            yield ans, trend
            lags.pop()
            lags.insert(0, ans[0])

    def _native_forecast(self, lags, t_last, horizon, exo):
        """(residuals, trends) of the forecast steps from the native core, or None when the
        components or the arguments call for the general path."""
        if not isinstance(horizon, numbers.Integral) or isinstance(horizon, bool) or horizon < 0:
            return None
        exo_count = 0 if exo is None else len(self.exo_cols)
        plan = _trend_residual.plan(self, exo_count)
        if plan is None or not isinstance(t_last, numbers.Integral):
            return None
        lag_values = _trend_residual.float_array(lags, (int(self.i_lookback_win),))
        if lag_values is None:
            return None
        table = np.empty((0, 0))
        if exo is not None:
            if not isinstance(exo, np.ndarray) or exo.ndim != 2 or len(exo) < horizon:
                return None
            table = _trend_residual.float_array(exo[:horizon], (horizon, exo_count))
            if table is None:
                return None
        return _trend_residual.forecast(plan[0], plan[1], lag_values, float(t_last), int(horizon), table)

    def _prepare_predict_X(self, newX):
        # A one-dimensional array holds the target signal alone, whatever the columns.
        signal, _ = self._joined_signal(newX, self._is_exogenous() and np.ndim(newX) != 1)
        L = self.i_lookback_win
        times = np.arange(0, len(signal))
        last = signal[-1 * L:]
        trend = self._trend_values(times[-1 * L:])
        residuals = (last - trend).tolist()
        residuals.reverse()
        return int(times[-1]), residuals

    def _trend_values(self, times):
        """The trend model's values at the integer ``times``."""
        line = _trend_residual.trend_line(self.trend_model)
        if line is not None:
            return line.values(times.astype(np.float64))
        return self.trend_model.predict(times.reshape(-1, 1))

    # --- sliding windows and updates -----------------------------------------------

    def predict_sliding_window(self, X):
        return self.update_multiple_observations(X, pred_horizon=1)

    def predict_multi_step_sliding_window(self, X, prediction_win):
        return self.update_multiple_observations(X, pred_horizon=prediction_win)

    def update_single_observation(self, newX):
        if np.ndim(newX) == 2 and np.shape(newX)[1] != self.data_shape[1]:
            raise Exception(Messages.get_message(message_id="DIVEVIROZERA0040E"))
        row = pd.DataFrame(newX, columns=["Singal"])
        if row.shape[0] != 1:
            raise Exception(Messages.get_message(message_id="DIVEVIROZERA0041E"))
        self._complete_working_frame()
        L = self.i_lookback_win
        n = self.X.shape[0]
        last = self.X.index[-1]
        row["row_number"] = n
        row["time"] = row["row_number"]
        row["Trend"] = self.trend_model.predict(row["time"].values.reshape(-1, 1))
        row["Trend_Res"] = row["Singal"] - row["Trend"]
        self.X.loc[last, "Trend_Res_y"] = row["Trend_Res"].iloc[0]
        row[_lag_name(1)] = self.X.loc[last, "Trend_Res"]
        for k in range(2, L):
            row[_lag_name(k)] = self.X.loc[last, _lag_name(k - 1)]
        row["Trend_Res_y"] = np.nan
        self.X = pd.concat([self.X, row])
        self.X.reset_index(drop=True, inplace=True)
        self.maxT = self.X["time"].max()
        # Forecasts now start after the new observation: its lags become the start vector.
        self.predict_lookup = self.X.loc[self.X.index[-1], self.X_col].tolist()

    def _complete_working_frame(self):
        """Gives the rows of the stored signal the time, trend, residual, lag and next-residual
        columns that the single-observation update extends (a fitted forecaster stores the
        signal alone)."""
        needed = ["row_number", "time", "Trend", "Trend_Res", "Trend_Res_y"] + \
            [_lag_name(k) for k in range(1, max(self.i_lookback_win, 2))]
        if all(name in self.X.columns for name in needed):
            return
        frame = self.X[["Singal"]].copy()
        frame["row_number"] = np.arange(0, frame.shape[0])
        frame["time"] = frame["row_number"]
        frame["Trend"] = self.trend_model.predict(frame["time"].values.reshape(-1, 1))
        frame["Trend_Res"] = frame["Singal"] - frame["Trend"]
        residuals = frame["Trend_Res"].to_numpy(dtype=np.float64)
        for k in range(1, max(self.i_lookback_win, 2)):
            frame[_lag_name(k)] = _shifted(residuals, k)
        frame["Trend_Res_y"] = _shifted(residuals, -1)
        self.X = frame

    def update_multiple_observations(self, newX, pred_horizon=1):
        is_exo = self._is_exogenous()
        plan = _trend_residual.plan(self, len(self.eX_idx_) if is_exo else 0)
        result = self._multiple(newX, pred_horizon, is_exo, plan)
        if result is None:   # an input the native form does not take: the general path reports it
            result = self._multiple(newX, pred_horizon, is_exo, None)
        return result

    def _multiple(self, newX, pred_horizon, is_exo, plan):
        """The prediction table of ``update_multiple_observations`` over the stored signal
        followed by ``newX``; None when the native form meets an input it does not take."""
        L = self.i_lookback_win
        signal, m = self._joined_signal(newX, is_exo)
        time = np.arange(0, len(signal))
        if plan is not None:
            trend = plan[0].values(time.astype(np.float64))
        else:
            trend = np.asarray(self.trend_model.predict(time.reshape(-1, 1)))
        residual = np.asarray(signal - trend, dtype=np.float64)
        lags = np.column_stack([_shifted(residual, k) for k in range(1, L)]) if L > 1 \
            else np.empty((len(signal), 0))
        if is_exo:
            # Rows added one by one after fitting came without exogenous values: missing.
            stored = len(self.X)
            exo = np.empty((len(signal), len(self.eX_name_)))
            for j, name in enumerate(self.eX_name_):
                known = self.eX_[name].to_numpy(dtype=np.float64)[:stored]
                following = np.concatenate((known, np.full(stored - len(known), np.nan),
                                            np.asarray(newX[:, self.eX_idx_[j]], dtype=np.float64)))
                exo[:, j] = _shifted(following, -1)
            checked = [residual.reshape(-1, 1), lags, exo, np.asarray(trend, np.float64).reshape(-1, 1)]
        else:
            exo = np.empty((len(signal), 0))
            checked = [np.asarray(signal, np.float64).reshape(-1, 1), np.asarray(trend, np.float64).reshape(-1, 1),
                       residual.reshape(-1, 1), lags]
        keep = ~np.isnan(np.hstack(checked)).any(axis=1)
        inputs = np.hstack((residual.reshape(-1, 1), lags, exo))[keep]
        trend, time, lags, exo = np.asarray(trend)[keep], time[keep], lags[keep], exo[keep]

        if plan is not None and len(inputs):
            pred_residual = plan[1].values(inputs)
            if pred_residual is None:
                return None
        else:
            pred_residual = np.asarray(self.residual_model.predict(inputs))
        pred_residual_1 = _shifted(np.asarray(pred_residual, dtype=np.float64), 1)
        predicted_y = pred_residual_1 + trend
        keep = ~(np.isnan(pred_residual) | np.isnan(pred_residual_1) | np.isnan(predicted_y))
        predicted_y, trend, time, lags, exo = predicted_y[keep], trend[keep], time[keep], lags[keep], exo[keep]

        steps = range(1, pred_horizon)
        if plan is not None and len(predicted_y) and len(steps):
            table = _trend_residual.passes(plan[0], plan[1], predicted_y, np.asarray(trend, np.float64),
                                           time.astype(np.float64), lags, exo, pred_horizon)
            if table is None:
                return None
        else:
            table = self._passes(predicted_y, trend, time, lags, exo, steps)
        t = table.shape[0]
        start = max(t - m, 0)
        if pred_horizon == 1:
            return table[start:, 0]
        return table[start:-(pred_horizon - 1)]

    def _passes(self, predicted_y, trend, time, lags, exo, steps):
        """The horizon columns of the prediction table (the general path): each pass feeds
        the previous prediction back as the newest residual."""
        columns = [predicted_y]
        singal, lags = predicted_y, lags.copy()
        for _ in steps:
            time = time + 1
            trend_res = singal - trend
            pred_residual = self.residual_model.predict(np.column_stack((trend_res, lags, exo)))
            trend = self.trend_model.predict(time.reshape(-1, 1))
            singal = pred_residual + trend
            columns.append(singal)
            if lags.shape[1]:
                lags[:, 1:] = lags[:, :-1].copy()
                lags[:, 0] = trend_res
        return np.column_stack(columns) if len(columns) > 1 else np.asarray(predicted_y).reshape(-1, 1)
