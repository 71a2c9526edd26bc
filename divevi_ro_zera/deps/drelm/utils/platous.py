"""Series analysis: stationarity and differencing, frequency and seasonal
periods, lookback recommendation, model-order look-ups, worker counts, sMAPE
and the window length of a window specification.

All functions are stateless and reach one another through this module's
global names at call time.
"""

import datetime
import math
from multiprocessing import cpu_count

import numpy as np
import pandas as pd
from joblib import Parallel, delayed
from scipy import signal
from sklearn.base import BaseEstimator  # noqa: F401  (part of the module's public namespace)
from sklearn.ensemble import RandomForestRegressor
from sklearn.feature_selection import f_regression, mutual_info_regression
from sklearn.model_selection import cross_val_score
from sklearn.utils.validation import column_or_1d
from statsmodels.tsa.stattools import adfuller, kpss

from divevi_ro_zera._native import series as _series_native


def get_optimized_n_jobs(n_jobs=-1, no_outputs=1):
    """return optimized n_jobs based on n_jobs and no_outputs"""
    if n_jobs == -1:
        n_jobs = cpu_count() - 1
    if n_jobs < 1:
        n_jobs = 1
    if n_jobs < no_outputs:
        return n_jobs
    return no_outputs


def kpss_stationarity_test(series, alpha):
    """True when the KPSS test rejects level stationarity at ``alpha``."""
    _, p_value, _, _ = kpss(series, regression="c")
    return p_value < alpha


def adf_stationarity_test(series, alpha):
    """True when the ADF p-value exceeds ``1 - alpha`` (a unit root is plain)."""
    p_value = adfuller(series, autolag="AIC")[1]
    return 1.0 - p_value < alpha


def stationarity_test(series, alpha, test_name="kpss"):
    """The flag of the test named ``test_name`` ("kpss" or "adf"); False otherwise."""
    if test_name == "kpss":
        return kpss_stationarity_test(series, alpha)
    if test_name == "adf":
        return adf_stationarity_test(series, alpha)
    return False


def is_constant(x):
    """True when every element equals the first one."""
    x = column_or_1d(x)
    return bool(np.all(x == x[0]))


def diff(x):
    """First differences: element i is x[i+1] - x[i]."""
    x = column_or_1d(x)
    return x[1:] - x[:-1]


def _autocorrelations(x, lags):
    """Autocorrelations of ``x`` at ``lags`` (host floats), as ``acf`` defines them."""
    values = np.asarray(x)
    n = values.shape[0] if values.ndim else 0
    if n == 0:
        # Both sums are empty: the quotient of two integer zeros.
        raise ZeroDivisionError("division by zero")
    for lag in lags:
        if lag < 0:
            raise IndexError("index {} is out of bounds for axis 0 with size {}".format(n - lag - 1, n))
    mean = np.mean(values)
    products, squares = _series_native.autocorrelation_sums(
        np.ascontiguousarray(values, dtype=np.float64), float(mean), [int(k) for k in lags])
    squares = np.float64(squares)
    return [float(np.float64(p) / squares) for p in products]


def seasonality_test(original_ts, ppy):
    """True when the series is seasonal at lag ``ppy`` (periods per year).

    The autocorrelation at ``ppy`` is compared with
    1.645 * sqrt((1 + 2 * s) / n), s being the lag-1 autocorrelation plus the
    squared autocorrelations of lags 2 .. ppy - 1. When 1 + 2 * s is negative
    (a strongly alternating series) the limit is 0.
    """
    n = len(original_ts)
    inner = list(range(2, ppy))
    values = _autocorrelations(original_ts, [1] + inner + [ppy])
    s = values[0]
    for r in values[1:-1]:
        s = s + r ** 2
    spread = (1 + 2 * s) / n
    limit = 1.645 * math.sqrt(spread) if spread > 0 or math.isnan(spread) else 0.0
    return abs(values[-1]) > limit


def acf(x, k):
    """Sample autocorrelation of ``x`` at lag ``k`` (full sum of squares below)."""
    return _autocorrelations(x, [k])[0]


def recommend_ndiffs(x, alpha=0.05, test_name="kpss", max_d=5):
    """Number of successive first differences after which the test asks for no more."""
    d = 0
    if is_constant(x):
        return 0
    flag = stationarity_test(x, alpha, test_name)
    while flag and d < max_d:
        d += 1
        x = diff(x)
        if is_constant(x):
            return d
        flag = stationarity_test(x, alpha, test_name)
    return d


def smape(A, F):
    """Symmetric mean absolute percentage error of ``F`` against ``A`` (0 to 200)."""
    if len(A) == 0:
        raise ZeroDivisionError("float division")
    scale = 100.0 / len(A)
    return scale * np.sum(2 * np.abs(F - A) / (np.abs(A) + np.abs(F)))


def update_best_score(best_score, score):
    """The better (larger) of a running best score and a new one; false values count as none."""
    if not score:
        return best_score
    if not best_score:
        return score
    if best_score < score:
        return score
    return best_score


def check_duplicate(rSet, p, d, q):
    """True when some entry's order (element 0) starts with (p, d, q)."""
    for entry in rSet:
        order = entry[0]
        if order[0] == p and order[1] == d and order[2] == q:
            return True
    return False


def check_duplicate_all(rSet, p, d, q, P, D, Q, s):
    """True when some entry's order (element 0) starts with (p, d, q, P, D, Q, s)."""
    for entry in rSet:
        order = entry[0]
        if (order[0] == p and order[1] == d and order[2] == q and order[3] == P
                and order[4] == D and order[5] == Q and order[6] == s):
            return True
    return False


def find(condition):
    """Positions of the true (non-zero) entries of ``condition``, flattened row-major."""
    (res,) = np.nonzero(np.ravel(condition))
    return res


def _at(ts, position):
    """Value at a position of a sequence (positional also for a pandas Series)."""
    if isinstance(ts, pd.Series):
        return ts.iloc[position]
    return ts[position]


def get_frequency(ts):
    """Frequency code of a time axis: pandas' inferred alias, else "A", "Q", "M", "W" or "D"."""
    freq = None
    try:
        values = list(ts)
        if not isinstance(values[0], datetime.date):
            values = list(pd.to_datetime(values))
        if len(values) > 10:
            freq = pd.infer_freq(values[:10])
        else:
            freq = pd.infer_freq(values)
    except Exception:  # the inference is best effort; the numeric rule follows
        freq = None
    if freq:
        return freq
    second = _at(ts, 1)
    if isinstance(second, (np.float64, np.int64)):
        step = _at(ts, 2) - second
        count = 1 if step == 0.0 else 1 / step
        count = round(count)
        if count == 1:
            return "A"
        if count == 4:
            return "Q"
        if count == 12:
            return "M"
        if count == 52:
            return "W"
        if count == 7:
            return "W"
        if count == 365:
            return "D"
        return "A"
    return "A"


def freq_zero_crossing(sig):
    """Mean distance, in samples, between successive upward zero crossings (NaN for fewer than two)."""
    sig = np.asarray(sig)
    sig = sig - np.mean(sig)
    indices = find((sig[1:] >= 0) & (sig[:-1] < 0))
    crossings = [i - sig[i] / (sig[i + 1] - sig[i]) for i in indices]
    delta_t = np.diff(crossings)
    period = np.mean(delta_t)
    return period


def frequency_spectrum(sig, fs):
    """Period of the second-strongest periodogram component; None for fewer than two bins."""
    sig = np.asarray(sig)
    sig = sig - np.mean(sig)
    f, P = signal.periodogram(sig, fs=fs, window="hann", scaling="spectrum")
    amp_arg = np.argsort(np.abs(P))[::-1]
    if len(amp_arg) < 2:
        return None
    position = amp_arg[1]
    freq = f[position]
    if freq == 0:
        freq = f[position + 1]
    return 1 / freq


def lookback_feature_importance(ts, lookback=1, step_ahead=1):
    """Linear, mutual-information and random-forest importance of ``lookback`` lags.

    Returns [largest F statistic, largest mutual information,
    mean negative MAE of a 5-fold random forest, step_ahead, lookback].
    """
    df = pd.DataFrame({"signal": np.asarray(ts)})
    X_col = ["signal"]
    for i in range(1, lookback):
        name = "signal_" + str(i)
        X_col.append(name)
        df[name] = df["signal"].shift(i)
    df["y"] = df["signal"].shift(-step_ahead)
    df = df.dropna()
    number_of_samples = 3000
    if df.shape[0] > number_of_samples:
        df = df.sample(n=number_of_samples, random_state=1)
    y = df["y"].values
    X = df[X_col].values
    try:
        f_stats, _ = f_regression(X, y)
        f_test = np.max(f_stats)
    except Exception:  # a failed score is recorded as NaN
        f_test = np.nan
    try:
        mi = np.max(mutual_info_regression(X, y, random_state=0))
    except Exception:  # a failed score is recorded as NaN
        mi = np.nan
    model = RandomForestRegressor(n_estimators=20, max_depth=4, random_state=0)
    ml_scores = np.mean(cross_val_score(model, X, y, cv=5, scoring="neg_mean_absolute_error"))
    return [f_test, mi, ml_scores, step_ahead, lookback]


def order_lookback(X, data_column, rec_lookback, n_jobs=-1):
    """Candidate lookbacks (at most 800) ranked by their mean importance rank, best first."""
    if n_jobs == -1:
        n_jobs = cpu_count() - 1
    if n_jobs <= 0:
        n_jobs = 1
    max_look_back = 800
    rec_lookback = [c for c in rec_lookback if c <= max_look_back]
    results = Parallel(n_jobs=n_jobs)(
        delayed(lookback_feature_importance)(X[:, data_column], lookback=c) for c in rec_lookback)
    if len(results) == 0:
        return rec_lookback
    table = pd.DataFrame(results)
    table = table.replace([np.inf, -np.inf], np.nan).dropna()
    if table.shape[0] == 0:
        return rec_lookback
    for column in (0, 1, 2):
        table[column] = table[column].rank()
    table["avg"] = table[[0, 1, 2]].mean(axis=1)
    # A stable sort keeps the candidates' given order among equal averages.
    table.sort_values("avg", inplace=True, ascending=False, kind="mergesort")
    return list(table[4].values)


def recommend_seasonal_period(ts):
    """Candidate seasonal periods of a time axis, largest first, kept where the axis is long enough."""
    quartely_values = [4, 1]
    month_values = [12, 1]
    week_values = [54, 4, 1]
    day_values = [365, 30, 7, 1]
    hour_values = [8766, 730, 168, 24, 1]
    min_values = [525960, 43800, 10080, 1440, 60, 1]
    sec_values = [31557600, 2628000, 604800, 86400, 3600, 60]
    size = len(ts)
    code = get_frequency(ts)[0]
    if code == "A":
        return [1]
    if code == "Q":
        return quartely_values if size > 15 else []
    if code == "M":
        return month_values if size > 59 else []
    periods = {"W": week_values, "D": day_values, "H": hour_values, "T": min_values,
               "S": sec_values}.get(code)
    if periods is None:
        return [1]
    return [p for p in periods if size >= 2 * p]


def recommend_lookback(X, value_column, time_column=None, user_lookback=-1, default_val=8,
                       opt_order=True, max_lookback=200, n_jobs=-1):
    """Recommended lookbacks for one value column, best (or smallest) first.

    When no candidate is left, or none of them can be ranked, the answer is
    [default_val] (or [1] when default_val is not positive).
    """
    if isinstance(X, pd.DataFrame):
        X = X.values
    if user_lookback > 0:
        return [user_lookback]
    if time_column is None:
        seasonal_periods = [365, 30, 7, 1]
    else:
        seasonal_periods = recommend_seasonal_period(X[:, time_column].flatten())
    values = X[:, value_column]
    candidates = []
    z = freq_zero_crossing(values)
    if not (math.isnan(z) or math.isinf(z)):
        candidates.append(int(round(z)))
    for p in seasonal_periods:
        s = frequency_spectrum(values, p)
        if not (math.isnan(s) or math.isinf(s)):
            candidates.append(int(round(s)))
        if p > 1.0:
            candidates.append(int(p))
    candidates = sorted(set(candidates))
    n_rows = X.shape[0]
    candidates = [c for c in candidates if c < n_rows]
    if len(candidates) > 1:
        candidates = [c for c in candidates if c not in (0, 1)]
    else:
        candidates = [1 if c == 0 else c for c in candidates]
    if candidates and max(candidates) > max_lookback and max_lookback > 0:
        candidates = [c for c in candidates if c <= max_lookback]
    if candidates:
        if opt_order:
            ordered = order_lookback(X, value_column, candidates, n_jobs)
            if len(ordered) > 0:
                return ordered
        else:
            return sorted(candidates)
    if default_val > 0:
        return [default_val]
    return [1]


def recommend_lookback_MTS(X, value_columns, time_col=None, user_lookback=-1, default_val=8,
                           opt_order=True, max_lookback=200, option=1, n_jobs=-1):
    """Recommended lookbacks for several value columns whose product with their count respects ``max_lookback``."""
    if isinstance(X, pd.DataFrame):
        X = X.values
    if len(value_columns) == 1:
        return recommend_lookback(X, value_columns[0], time_col, user_lookback, default_val, opt_order,
                                  max_lookback, n_jobs)
    n = len(value_columns)
    lwSet = []
    for i in range(n):
        lwSet.append(recommend_lookback(X, value_columns[i], time_col, user_lookback, default_val,
                                        opt_order, max_lookback, n_jobs)[0])
    lwSet.sort(reverse=True)

    def cap():
        return max(1, int(max_lookback * 1.0 / n))

    if option == 1:
        selectedLW = [cap() if v * n > max_lookback else v for v in lwSet]
    else:
        selectedLW = [v for v in lwSet if v * n <= max_lookback]
    if selectedLW:
        return selectedLW
    return [cap()]


def get_max_lookback(lookback_win):
    """function to return max window"""
    if not isinstance(lookback_win, list):
        return lookback_win
    result = -1
    for entry in lookback_win:
        candidate = max(entry) + 1 if isinstance(entry, list) else entry
        if result < candidate:
            result = candidate
    return result
