"""Recommended lookback windows for forecasting and anomaly pipelines.

``intelligent_lookback_window(X, feature_columns, target_columns, approach, max_lookback)``
recommends how many past rows a window of the target columns should hold,
or NaN when the approach finds none. With several target columns the largest
recommendation over them is returned.

Approaches:

- "aic", "bic": the order p in 1 .. ``max_lookback`` of the autoregressive
  model with a constant that minimises the information criterion, every order
  fitted on the same rows (the selection of ``statsmodels``'
  ``ar_select_order(maxlag=max_lookback, trend="c")``); NaN when the model
  without lags wins.
- "t-stat": the largest order whose newest lag is significant, that is whose
  coefficient's t statistic lies beyond the two-sided 5 % quantile of the t
  distribution.
- "multi-stat": the cut-off of the partial autocorrelation function: the last
  lag before it first stays within ±1.96/√n for three lags in a row.
- "cv": time-series cross-validation (3 folds, the newest rows tested) of a
  ridge regression on flattened windows of the feature columns, over a ladder
  of candidate windows; the window of the smallest mean absolute error.
- "model-cv": the same cross-validation of the library's windowed target
  regressor (``QuenloWindowTransformedTargetRegressor`` around a windowing
  step and a ridge regression), forecasting each test row from the rows before it.

The first four approaches run in one native pass per target column: the
lagged Gram matrix is built and factored once for all orders, and the partial
autocorrelations come from the Levinson-Durbin recursion.
"""
import numpy as np
from scipy import stats
from sklearn.impute import SimpleImputer
from sklearn.linear_model import Ridge
from sklearn.model_selection import TimeSeriesSplit
from sklearn.pipeline import Pipeline

from divevi_ro_zera import _native

__all__ = ["intelligent_lookback_window", "APPROACHES"]

APPROACHES = ("aic", "bic", "t-stat", "cv", "model-cv", "multi-stat")

#: Rows a cross-validation looks at: the newest ones.
CV_ROWS = 5000
#: Candidate windows of the cross-validated approaches (those up to ``max_lookback``).
CV_LADDER = (1, 2, 3, 4, 5, 6, 8, 10, 12, 16, 20, 24, 30, 36, 48, 50)
_PACF_RUN = 3


def _column_positions(columns, width, what):
    if columns is None:
        raise ValueError(f"{what} are required")
    positions = [int(c) for c in np.atleast_1d(columns)]
    if not positions:
        raise ValueError(f"{what} must name at least one column")
    for c in positions:
        if not -width <= c < width:
            raise ValueError(f"{what} hold a position {c} outside the {width} columns")
    return positions


def _usable_max_lag(rows, max_lookback):
    """The largest order the rows can fit (more rows than parameters of every model)."""
    return min(int(max_lookback), (rows - 2) // 2)


def order_paths(series, max_lag):
    """The native order paths of the columns of ``series`` (rows by series); see
    ``_native.forecast.lag_order_paths``."""
    return _native.forecast.lag_order_paths(np.ascontiguousarray(series, dtype=float), int(max_lag))


def _by_criterion(path, criterion):
    values = path[criterion]
    best = []
    for row in values:
        if np.all(np.isnan(row)):
            best.append(np.nan)
            continue
        order = int(np.nanargmin(row))  # the first minimum: the smaller order on a tie
        best.append(np.nan if order == 0 else order)
    return best


def _by_t_statistic(path):
    critical = stats.t.ppf(0.975, path["nobs"] - np.arange(path["tstat"].shape[1]) - 1)
    best = []
    for row in path["tstat"]:
        significant = np.flatnonzero(np.abs(np.nan_to_num(row)) > critical)
        best.append(float(significant[-1]) if significant.size else np.nan)
    return best


def _by_pacf_cutoff(path, rows):
    band = 1.96 / np.sqrt(rows)
    best = []
    for row in path["pacf"]:
        inside = np.abs(row[1:]) <= band
        cut = len(inside)
        for lag in range(len(inside) - _PACF_RUN + 1):
            if inside[lag:lag + _PACF_RUN].all():
                cut = lag
                break
        best.append(float(cut) if cut > 0 else np.nan)
    return best


def _ladder(max_lookback, rows):
    limit = min(int(max_lookback), rows // 4)
    return [w for w in CV_LADDER if w <= limit]


def _cv_error(make_model, fit_predict, X, feature_columns, target_columns, window):
    errors = []
    for train, test in TimeSeriesSplit(n_splits=3).split(X):
        if len(train) <= 2 * window + 1:
            return np.inf
        forecast, truth = fit_predict(make_model(window), X, train, test, feature_columns, target_columns, window)
        errors.append(np.mean(np.abs(forecast - truth)))
    return float(np.mean(errors))


def _windows(X, feature_columns, target_columns, window):
    """(flattened windows of the feature columns, the target columns of the row after each)."""
    lagged = np.lib.stride_tricks.sliding_window_view(X[:, feature_columns], window, axis=0)
    inputs = lagged[:-1].reshape(len(lagged) - 1, -1)
    return inputs, X[window:, target_columns]


def _ridge_fit_predict(model, X, train, test, feature_columns, target_columns, window):
    inputs, targets = _windows(X, feature_columns, target_columns, window)
    # Window i ends at row i + window - 1 and forecasts row i + window.
    ends = np.arange(len(inputs)) + window
    fit_rows = np.isin(ends, train)
    test_rows = np.isin(ends, test)
    model.fit(inputs[fit_rows], targets[fit_rows])
    return model.predict(inputs[test_rows]), targets[test_rows]


def _windowed_fit_predict(model, X, train, test, feature_columns, target_columns, window):
    model.fit(X[train], X[train][:, target_columns])
    # One-step forecasts of every test row from the rows before it.
    history = X[test[0] - window:test[-1]]
    forecast = np.asarray(model.predict_rowwise(history))
    forecast = forecast.reshape(len(forecast), -1)[window - 1:]
    return forecast, X[test][:, target_columns]


def _windowed_model(target_columns, width):
    from divevi_ro_zera.sklearn.raesveil import QuenloWindowTransformedTargetRegressor
    from divevi_ro_zera.sklearn.snekrem import SmallDataWindowTransformer

    def make(window):
        regressor = Pipeline([("window", SmallDataWindowTransformer(lookback_window=window)),
                              ("impute", SimpleImputer()), ("est", Ridge(alpha=1.0))])
        return QuenloWindowTransformedTargetRegressor(
            feature_columns=list(range(width)), target_columns=list(target_columns), regressor=regressor,
            lookback_window=window, prediction_horizon=1)
    return make


def _by_cross_validation(X, feature_columns, target_columns, max_lookback, approach):
    X = X[-CV_ROWS:]
    if approach == "cv":
        make, fit_predict = (lambda window: Ridge(alpha=1.0)), _ridge_fit_predict
    else:
        # The windowed regressor reads the feature table alone: the targets join the features.
        columns = list(dict.fromkeys(feature_columns + target_columns))
        X = X[:, columns]
        feature_columns = list(range(len(columns)))
        target_columns = [columns.index(t) for t in target_columns]
        make, fit_predict = _windowed_model(target_columns, len(columns)), _windowed_fit_predict
    best, best_error = np.nan, np.inf
    for window in _ladder(max_lookback, len(X)):
        error = _cv_error(make, fit_predict, X, feature_columns, target_columns, window)
        if error < best_error:
            best, best_error = window, error
    return best


def intelligent_lookback_window(X, feature_columns=None, target_columns=None, approach="aic", max_lookback=50):
    """Recommended lookback window of the target columns of ``X`` by ``approach``; NaN when the
    approach gives none.

    Parameters
    ----------
    X : two-dimensional array (rows by columns); the feature and target columns numeric
    feature_columns, target_columns : lists of column positions of X
    approach : "aic", "bic", "t-stat", "cv", "model-cv" or "multi-stat"
    max_lookback : int, the largest window considered (at least 1)
    """
    if approach not in APPROACHES:
        raise ValueError("approach must be one of {}, not {!r}".format(", ".join(APPROACHES), approach))
    if int(max_lookback) < 1:
        raise ValueError("max_lookback must be at least 1")
    X = np.asarray(X)
    if X.ndim != 2:
        raise ValueError("X must be a two-dimensional array")
    feature_columns = _column_positions(feature_columns, X.shape[1], "feature_columns")
    target_columns = _column_positions(target_columns, X.shape[1], "target_columns")
    # Only the named columns are read (others, a time column among them, may hold any values).
    used = list(dict.fromkeys(feature_columns + target_columns))
    X = X[:, used].astype(float)
    feature_columns = [used.index(c) for c in feature_columns]
    target_columns = [used.index(c) for c in target_columns]
    rows = X.shape[0]
    if approach in ("cv", "model-cv"):
        return _by_cross_validation(X, feature_columns, target_columns, max_lookback, approach)
    max_lag = _usable_max_lag(rows, max_lookback)
    if max_lag < 1:
        return np.nan
    path = order_paths(X[:, target_columns], max_lag)
    if approach in ("aic", "bic"):
        found = _by_criterion(path, approach)
    elif approach == "t-stat":
        found = _by_t_statistic(path)
    else:
        found = _by_pacf_cutoff(path, rows)
    found = np.asarray(found, dtype=float)
    return np.nan if np.all(np.isnan(found)) else float(np.nanmax(found))
