"""Dominant-period detection and the trend filters it removes a slow trend with.

``guess_period`` estimates the period of a series in samples: it takes a robust trend off
(a running median with straight Theil-Sen ends), looks for peaks in a Welch power
spectrum of what is left, removes a smoother spline trend, scores every integer period
around each peak by the leave-one-out error of predicting each value by the mean of its
phase, and accepts the best period when that error is at most 95 % of the residual
variance. It answers 0 when it finds no period.

The running median and the phase-mean scores run in the native core; Welch's spectrum,
the least-squares spline and the Theil-Sen slopes are scipy's.
"""
import numpy as np
from scipy import interpolate, signal, stats

from divevi_ro_zera._native import series as _native

__all__ = [
    "median_filter",
    "spline_filter",
    "aglet",
    "fit_median_trend",
    "generalized_cross_validation_error",
    "guess_period",
    "periodogram_peaks",
    "periodogram",
]

_REAL_KINDS = "biuf"


def median_filter(data, window):
    """A centred running median of width ``2 * (window // 2) + 1``.

    Every position whose window fits inside the series gets the median of the input
    values of its window (NaN when the window holds one); the ``window // 2`` positions
    at each end keep their input values. Returns a new array of the input's type.
    """
    filtered = np.array(data)
    if window < 1:
        raise ValueError("the median window must be at least 1, got %r" % (window,))
    half = window // 2
    n = len(filtered)
    if n <= 2 * half or half == 0:
        return filtered
    if filtered.ndim == 1 and filtered.dtype.kind in _REAL_KINDS:
        filtered[half:n - half] = _native.running_median(filtered.astype(np.float64, copy=False), half)
        return filtered
    source = np.array(data)
    for i in range(half, n - half):
        filtered[i] = np.median(source[i - half:i + half + 1])
    return filtered


def spline_filter(data, nsegs):
    """The least-squares cubic spline through the series with evenly placed knots.

    ``max(2, nsegs + 1) - 1`` interior knots lie at (n - 1) * j / (max(2, nsegs + 1) + 1);
    returns the spline's values at the positions 0 .. n - 1.
    """
    index = np.arange(len(data))
    nknots = max(2, nsegs + 1)
    knots = np.linspace(index[0], index[-1], nknots + 2)[1:-2]
    return interpolate.LSQUnivariateSpline(index, data, knots)(index)


def aglet(src, window, dst=None):
    """Replaces both ends of a filtered series by straight lines with Theil-Sen slopes.

    The ``window // 2`` first values of ``dst`` (a new copy of ``src`` when not given)
    lie on the line through ``src[window // 2]`` whose slope is the Theil-Sen slope of the
    first ``window`` values of ``src``; the last ones on the line through the last
    position a centred window covers, with the slope of the last ``window`` values.
    Returns ``dst``. A window below 2 replaces nothing.
    """
    if dst is None:
        dst = np.array(src)
    half = window // 2
    if half < 1:
        return dst
    n = len(src)
    leftslope = stats.theilslopes(src[:window])[0]
    rightslope = stats.theilslopes(src[-window:])[0]
    dst[:half] = (np.arange(half) - half) * leftslope + src[half]
    anchor = n - half - 1
    dst[anchor + 1:] = (np.arange(anchor + 1, n) - anchor) * rightslope + src[anchor]
    return dst


def fit_median_trend(data, period):
    """The running median of width 2 * ``period`` - 1 with Theil-Sen ends (see ``aglet``)."""
    window = (int(2 * period) // 2) * 2 - 1
    return aglet(median_filter(data, window), window)


def generalized_cross_validation_error(data, period):
    """(score, seasons) of the model that predicts each value by the mean of its phase.

    ``seasons[i]`` is the mean of the values at positions i, i + period, ...; the score is
    the mean over all values of the squared error of predicting each value by the mean
    of the other values of its phase (0.0 when it is close to zero, NaN when a phase
    holds fewer than two values).
    """
    values = np.asarray(data, dtype=np.float64)
    np.zeros(period)  # the array library's own errors for a period of the wrong type or sign
    if period == 0:
        if len(values) == 0:
            return np.float64(np.nan), np.zeros(0)
        raise ZeroDivisionError("integer division or modulo by zero")
    cv_mse, seasons = _native.phase_mean_fit(values, int(period))
    if np.isclose(cv_mse, 0.0):
        cv_mse = 0.0
    return np.float64(cv_mse), seasons


def _phase_scores(values, periods):
    """The scores of ``generalized_cross_validation_error`` for every period, in one call."""
    scores = _native.phase_mean_scores(values, np.asarray(periods, dtype=np.int64))
    scores[np.isclose(scores, 0.0)] = 0.0
    return scores


def guess_period(data, periodogram_thresh=0.5, max_period=512):
    """The dominant period of ``data`` in samples, or 0 when there is none.

    ``periodogram_thresh`` is the share of the strongest spectral peak that a further
    peak must reach to be a candidate; ``max_period`` bounds the width of the trend
    removed first, itself held to a third of the series. Series of fewer than six values
    (or a ``max_period`` below 2) leave no room for a trend window and answer 0.
    """
    n = len(data)
    adj_max_period = min(n // 3, max_period)
    if adj_max_period < 2:
        return 0
    trend_s = fit_median_trend(data, period=adj_max_period)
    peaks = periodogram_peaks(data - trend_s)
    if peaks is None:
        return 0
    periods = [entry[0] for entry in peaks]
    powers = [entry[1] for entry in peaks]
    period = int(round(np.average(periods, weights=powers)))
    window = (int(2 * period) // 2) * 2 - 1
    nsegs = n // (2 * window) + 1
    trend = aglet(spline_filter(data, nsegs), window)
    residual = data - trend
    var = np.var(residual)
    if np.isclose(var, 0.0):
        return 0
    peaks = periodogram_peaks(residual, thresh=periodogram_thresh)
    if peaks is None:
        return 0
    values = np.asarray(residual, dtype=np.float64)
    cv_mse, cv_period, period = np.inf, 0, 0
    for entry in sorted(peaks):
        period = max(period, entry[2])
        candidates = np.arange(period, entry[3] + 1)
        if len(candidates) == 0:
            continue
        scores = _phase_scores(values, candidates)
        for candidate, score in zip(candidates, scores):
            if score < cv_mse:
                cv_mse, cv_period = score, int(candidate)
        period = int(candidates[-1]) + 1
    if 0.05 <= 1 - cv_mse / var or np.isclose(cv_mse, 0.0):
        return cv_period
    return 0


def periodogram_peaks(data, min_period=4, max_period=None, thresh=0.90):
    """The peaks of the periodogram that reach ``thresh`` times the strongest one.

    Each peak is [period, power, next shorter period, next longer period] (a neighbour
    beyond either end is the peak's own period), strongest first; None when the spectrum
    is all (close to) zero or no peak qualifies. Each periodogram entry is taken at most
    once, so the scan ends for any ``thresh`` and for spectra that are not numbers.
    """
    periods, power = periodogram(data, min_period, max_period)
    if np.all(np.isclose(power, 0.0)):
        return None
    magnitude = np.abs(power)
    keep = np.max(magnitude) * thresh
    remaining = magnitude.astype(np.float64, copy=True)
    last = len(periods) - 1
    result = []
    for _ in range(len(periods)):
        peak_i = int(np.argmax(remaining))
        if remaining[peak_i] < keep:
            break
        result.append([int(periods[peak_i]), float(power[peak_i]),
                       int(periods[min(peak_i + 1, last)]), int(periods[max(peak_i - 1, 0)])])
        remaining[peak_i] = -np.inf
    return result if result else None


def periodogram(data, min_period=4, max_period=None, max_fft_period=512, min_fft_cycles=3.0):
    """(periods, power) of Welch's power spectrum of ``data``, by whole periods.

    Frequencies become periods rounded to whole samples; neighbouring bins of one period
    are merged into one entry holding the power of largest magnitude; the entry at the
    segment length has power 0; the entries from the shortest period at least
    ``max_period`` (default: a third of the series, at most ``max_fft_period``) down to
    ``min_period`` are kept, longest period first.
    """
    n = len(data)
    if max_period is None:
        max_period = int(min(n / min_fft_cycles, max_fft_period))
    nperseg = min(max_period * 2, n // 2)
    freqs, power = signal.welch(data, 1.0, scaling="spectrum", nperseg=nperseg)
    periods = np.rint(1.0 / freqs[1:]).astype(np.int64)
    power = power[1:]
    periods, power = _merge_equal_periods(periods, power)
    power[periods == nperseg] = 0
    min_i = max(int(np.sum(periods >= max_period)) - 1, 0)
    max_i = int(np.sum(periods < min_period))
    end = len(periods) - max_i
    return periods[min_i:end], power[min_i:end]


def _merge_equal_periods(periods, power):
    """One entry per run of equal neighbouring periods, holding the run's power of largest
    magnitude (the later one among equals)."""
    if len(periods) < 2:
        return periods, np.array(power)
    starts = np.flatnonzero(np.r_[True, periods[1:] != periods[:-1]])
    ends = np.r_[starts[1:], len(periods)]
    merged = np.empty(len(starts), dtype=power.dtype)
    for j, (a, b) in enumerate(zip(starts, ends)):
        run = power[a:b]
        if b - a == 1:
            merged[j] = run[0]
        else:
            magnitude = np.abs(run)
            merged[j] = run[b - a - 1 - int(np.argmax(magnitude[::-1]))]
    return periods[starts], merged
