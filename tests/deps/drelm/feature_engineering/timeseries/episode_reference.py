"""The episode feature calculators written plainly with numpy, pandas, scipy and
statsmodels: one call per episode and calculator setting.

``reference(name, x, setting)`` gives the value of calculator ``name`` with the
parameter dict ``setting`` (None for none) on the episode ``x`` (a float array
without missing values, at least one value). It is the reference of the
extractor's tests and the per-episode road of its benchmark.
"""
import itertools
import warnings

import numpy as np
import pandas as pd
import scipy.signal
import scipy.stats
from statsmodels.tsa.ar_model import AutoReg
from statsmodels.tsa.stattools import acf, adfuller, pacf

_REDUCE = {"mean": np.mean, "median": np.median, "var": np.var, "std": np.std, "max": np.max, "min": np.min}


def _longest_run(mask):
    return max((len(list(g)) for v, g in itertools.groupby(mask) if v), default=0)


def _line(y):
    return scipy.stats.linregress(np.arange(len(y)), y)


def _repeated(x):
    values, counts = np.unique(x, return_counts=True)
    return values, counts


def _sample_entropy(x):
    tolerance = 0.2 * np.std(x)

    def matches(m):
        templates = np.array([x[i:i + m] for i in range(len(x) - m + 1)]).reshape(-1, m)
        return sum(np.sum(np.max(np.abs(t - templates), axis=1) <= tolerance) - 1 for t in templates)

    b, a = matches(2), matches(3)
    return np.nan if b == 0 else -np.log(a / b)


def _approximate_entropy(x, m, r):
    n = len(x)
    r = r * np.std(x)
    if n <= m + 1:
        return 0.0

    def phi(k):
        t = np.array([x[i:i + k] for i in range(n - k + 1)])
        within = np.max(np.abs(t[:, None] - t[None, :]), axis=2) <= r
        return np.sum(np.log(np.sum(within, axis=0) / (n - k + 1))) / (n - k + 1)

    return abs(phi(m) - phi(m + 1))


def _lempel_ziv(x, bins):
    edges = np.linspace(np.min(x), np.max(x), bins + 1)[1:]
    sequence = np.searchsorted(edges, x, side="left")
    seen, start, length = set(), 0, 1
    while start + length <= len(sequence):
        phrase = tuple(sequence[start:start + length])
        if phrase in seen:
            length += 1
        else:
            seen.add(phrase)
            start, length = start + length, 1
    return len(seen) / len(x)


def _change_quantiles(x, ql, qh, isabs, f_agg):
    if ql >= qh:
        return 0.0
    low, high = np.quantile(x, [ql, qh])
    inside = (x >= low) & (x <= high)
    changes = np.diff(x)
    if isabs:
        changes = np.abs(changes)
    both = inside[:-1] & inside[1:]
    return _REDUCE[f_agg](changes[both]) if both.any() else 0.0


def _friedrich(x, m, r):
    frame = pd.DataFrame({"level": x[:-1], "change": np.diff(x)})
    try:
        frame["bin"] = pd.qcut(frame.level, r)
    except (ValueError, IndexError):
        return np.full(m + 1, np.nan)
    means = frame.groupby("bin").mean().dropna()
    return np.polyfit(means.level, means.change, deg=m)


def _langevin(x, r, m):
    coefficients = _friedrich(x, m, r)
    if np.isnan(coefficients).any():
        return np.nan
    return np.max(np.real(np.roots(coefficients)))


def _ar_coefficient(x, coeff, k):
    try:
        params = AutoReg(list(x), lags=k, trend="c").fit().params
    except (ValueError, ZeroDivisionError, np.linalg.LinAlgError):
        return 0.0 if coeff == k else np.nan
    return params[coeff] if coeff <= k else np.nan


def _autocorrelation(x, lag):
    n = len(x)
    if n < lag:
        return np.nan
    products = (x[:n - lag] - np.mean(x)) * (x[lag:] - np.mean(x))
    v = np.var(x)
    return np.nan if np.isclose(v, 0) else np.sum(products) / ((n - lag) * v)


def _agg_autocorrelation(x, f_agg, maxlag):
    if abs(np.var(x)) < 1e-10 or len(x) == 1:
        values = np.zeros(len(x))
    else:
        values = acf(x, adjusted=True, fft=False, nlags=maxlag)[1:]
    return _REDUCE[f_agg](values[:maxlag])


def _number_peaks(x, n):
    if n == 0 or len(x) <= 2 * n:
        return 0.0
    core = x[n:len(x) - n]
    peak = np.ones(len(core), dtype=bool)
    for shift in range(1, n + 1):
        peak &= core > x[n - shift:len(x) - n - shift]
        peak &= core > x[n + shift:len(x) - n + shift]
    return float(peak.sum())


def _spectral(x, aggtype):
    y = np.abs(np.fft.rfft(x))
    k = np.arange(len(y), dtype=float)
    c = y @ k / y.sum()
    m2 = y @ k ** 2 / y.sum()
    variance = m2 - c ** 2
    if aggtype == "centroid":
        return c
    if aggtype == "variance":
        return variance
    if variance < 0.5:
        return np.nan
    m3 = y @ k ** 3 / y.sum()
    if aggtype == "skew":
        return (m3 - 3 * c * variance - c ** 3) / variance ** 1.5
    m4 = y @ k ** 4 / y.sum()
    return (m4 - 4 * c * m3 + 6 * m2 * c ** 2 - 3 * c ** 4) / variance ** 2


def _fft_coefficient(x, coeff, attr):
    z = np.fft.rfft(x)
    if coeff >= len(z):
        return np.nan
    z = z[coeff]
    return {"real": z.real, "imag": z.imag, "abs": abs(z), "angle": np.angle(z, deg=True)}[attr]


def _chunk_line(x, attr, chunk_len, f_agg):
    if chunk_len >= len(x):
        return np.nan
    reductions = [_REDUCE[f_agg](x[i:i + chunk_len]) for i in range(0, len(x), chunk_len)]
    return getattr(_line(reductions), attr)


def _energy_ratio(x, num_segments, segment_focus):
    total = np.sum(x ** 2)
    if total == 0:
        return np.nan
    return np.sum(np.array_split(x, num_segments)[segment_focus] ** 2) / total


def _index_mass_quantile(x, q):
    mass = np.abs(x)
    if mass.sum() == 0:
        return np.nan
    return (np.argmax(np.cumsum(mass) / mass.sum() >= q) + 1) / len(x)


def _binned_entropy(x, max_bins):
    counts, _ = np.histogram(x, bins=max_bins)
    p = counts[counts > 0] / len(x)
    return -np.sum(p * np.log(p))


def _cid_ce(x, normalize):
    if normalize:
        s = np.std(x)
        if s == 0:
            return 0.0
        x = (x - np.mean(x)) / s
    d = np.diff(x)
    return np.sqrt(d @ d)


def _lagged(x, lag, c3):
    n = len(x)
    if 2 * lag >= n:
        return 0.0
    a, b, c = x[2 * lag:], x[lag:n - lag], x[:n - 2 * lag]
    return np.mean(a * b * c) if c3 else np.mean(a * a * b - b * c * c)


def _pacf(x, lag):
    top = min(max(lag, 1), len(x) // 2 - 1)
    if top < 1 or lag > top:
        return np.nan
    with np.errstate(all="ignore"), warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        return pacf(x, method="ld", nlags=top)[lag]


def _adf(x, attr, autolag):
    try:
        with np.errstate(all="ignore"), warnings.catch_warnings():
            warnings.simplefilter("ignore", RuntimeWarning)
            result = adfuller(x, autolag=autolag)
    except (ValueError, np.linalg.LinAlgError):
        return np.nan
    return result[{"teststat": 0, "pvalue": 1, "usedlag": 2}[attr]]


def _welch(x, coeff):
    _, density = scipy.signal.welch(x, nperseg=min(len(x), 256))
    return density[coeff] if coeff < len(density) else np.nan


def _cwt(x, widths, coeff, w):
    transform = scipy.signal.cwt(x, scipy.signal.ricker, widths)
    return transform[list(widths).index(w), coeff] if coeff < len(x) else np.nan


CALCULATORS = {
    "variance_larger_than_standard_deviation": lambda x: float(np.var(x) > np.std(x)),
    "has_duplicate_max": lambda x: float(np.sum(x == np.max(x)) >= 2),
    "has_duplicate_min": lambda x: float(np.sum(x == np.min(x)) >= 2),
    "has_duplicate": lambda x: float(len(np.unique(x)) != len(x)),
    "sum_values": np.sum,
    "abs_energy": lambda x: x @ x,
    "mean_abs_change": lambda x: np.mean(np.abs(np.diff(x))) if len(x) > 1 else np.nan,
    "mean_change": lambda x: (x[-1] - x[0]) / (len(x) - 1) if len(x) > 1 else np.nan,
    "mean_second_derivative_central": lambda x: (
        (x[-1] - x[-2] - x[1] + x[0]) / (2 * (len(x) - 2)) if len(x) > 2 else np.nan),
    "median": np.median,
    "mean": np.mean,
    "length": len,
    "standard_deviation": np.std,
    "variance": np.var,
    "skewness": lambda x: pd.Series(x).skew(),
    "kurtosis": lambda x: pd.Series(x).kurt(),
    "absolute_sum_of_changes": lambda x: np.sum(np.abs(np.diff(x))),
    "longest_strike_below_mean": lambda x: float(_longest_run(x < np.mean(x))),
    "longest_strike_above_mean": lambda x: float(_longest_run(x > np.mean(x))),
    "count_above_mean": lambda x: float(np.sum(x > np.mean(x))),
    "count_below_mean": lambda x: float(np.sum(x < np.mean(x))),
    "last_location_of_maximum": lambda x: 1.0 - np.argmax(x[::-1]) / len(x),
    "first_location_of_maximum": lambda x: np.argmax(x) / len(x),
    "last_location_of_minimum": lambda x: 1.0 - np.argmin(x[::-1]) / len(x),
    "first_location_of_minimum": lambda x: np.argmin(x) / len(x),
    "percentage_of_reoccurring_values_to_all_values": lambda x: np.mean(_repeated(x)[1] > 1),
    "percentage_of_reoccurring_datapoints_to_all_datapoints": lambda x: (
        np.sum(_repeated(x)[1][_repeated(x)[1] > 1]) / len(x)),
    "sum_of_reoccurring_values": lambda x: np.sum(_repeated(x)[0][_repeated(x)[1] > 1]),
    "sum_of_reoccurring_data_points": lambda x: np.sum((_repeated(x)[0] * _repeated(x)[1])[_repeated(x)[1] > 1]),
    "ratio_value_number_to_time_series_length": lambda x: len(np.unique(x)) / len(x),
    "sample_entropy": _sample_entropy,
    "maximum": np.max,
    "minimum": np.min,
    "time_reversal_asymmetry_statistic": lambda x, lag: _lagged(x, lag, False),
    "c3": lambda x, lag: _lagged(x, lag, True),
    "cid_ce": _cid_ce,
    "symmetry_looking": lambda x, r: float(abs(np.mean(x) - np.median(x)) < r * (np.max(x) - np.min(x))),
    "large_standard_deviation": lambda x, r: float(np.std(x) > r * (np.max(x) - np.min(x))),
    "quantile": lambda x, q: np.quantile(x, q),
    "autocorrelation": _autocorrelation,
    "agg_autocorrelation": _agg_autocorrelation,
    "partial_autocorrelation": _pacf,
    "number_cwt_peaks": lambda x, n: float(len(scipy.signal.find_peaks_cwt(x, np.arange(1, n + 1),
                                                                           scipy.signal.ricker))),
    "number_peaks": _number_peaks,
    "binned_entropy": _binned_entropy,
    "index_mass_quantile": _index_mass_quantile,
    "cwt_coefficients": _cwt,
    "spkt_welch_density": _welch,
    "ar_coefficient": _ar_coefficient,
    "change_quantiles": _change_quantiles,
    "fft_coefficient": _fft_coefficient,
    "fft_aggregated": _spectral,
    "value_count": lambda x, value: float(np.sum(x == value)),
    "range_count": lambda x, min, max: float(np.sum((x >= min) & (x < max))),
    "approximate_entropy": _approximate_entropy,
    "friedrich_coefficients": lambda x, coeff, m, r: _friedrich(x, m, r)[coeff] if coeff <= m else np.nan,
    "max_langevin_fixed_point": _langevin,
    "linear_trend": lambda x, attr: getattr(_line(x), attr),
    "agg_linear_trend": _chunk_line,
    "augmented_dickey_fuller": _adf,
    "number_crossing_m": lambda x, m: float(np.count_nonzero(np.diff(x > m))),
    "energy_ratio_by_chunks": _energy_ratio,
    "ratio_beyond_r_sigma": lambda x, r: np.mean(np.abs(x - np.mean(x)) > r * np.std(x)),
    "lempel_ziv_complexity": _lempel_ziv,
}


def reference(name, x, setting=None):
    """Calculator ``name`` with the parameters ``setting`` on the episode ``x``."""
    return float(CALCULATORS[name](np.asarray(x, dtype=float), **(setting or {})))
