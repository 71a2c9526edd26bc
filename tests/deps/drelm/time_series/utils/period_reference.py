"""Plain numpy-and-loop forms of the period detection, value by value, as references for
the tests and the benchmark of ``kregou``.

Each function follows the documented algorithm step by step with Python loops; the
library's versions must give the same answers.
"""
import numpy as np
from scipy import interpolate, signal, stats


def median_filter(data, window):
    filtered = np.array(data)
    half = window // 2
    for i in range(half, len(data) - half):
        filtered[i] = np.median(data[max(0, i - half):i + half + 1])
    return filtered


def spline_filter(data, nsegs):
    index = np.arange(len(data))
    nknots = max(2, nsegs + 1)
    knots = np.linspace(index[0], index[-1], nknots + 2)[1:-2]
    return interpolate.LSQUnivariateSpline(index, data, knots)(index)


def aglet(src, window, dst=None):
    if dst is None:
        dst = np.array(src)
    half = window // 2
    leftslope = stats.theilslopes(src[:window])[0]
    rightslope = stats.theilslopes(src[-window:])[0]
    for k in range(half):
        dst[k] = (k - half) * leftslope + src[half]
    a = len(src) - half - 1
    for k in range(a + 1, len(src)):
        dst[k] = (k - a) * rightslope + src[a]
    return dst


def fit_median_trend(data, period):
    window = (int(2 * period) // 2) * 2 - 1
    return aglet(median_filter(data, window), window)


def generalized_cross_validation_error(data, period):
    cycles = np.zeros(period)
    sum_y2 = np.zeros(period)
    sum_y = np.zeros(period)
    idx = 0
    for y in data:
        sum_y[idx] += y
        sum_y2[idx] += y * y
        cycles[idx] += 1
        idx = (idx + 1) % period
    seasons = sum_y / cycles
    sse = sum_y2 - sum_y ** 2 / cycles
    cv_mse = np.sum((cycles / (cycles - 1.0)) ** 2 * sse) / len(data)
    if np.isclose(cv_mse, 0.0):
        cv_mse = 0.0
    return cv_mse, seasons


def periodogram(data, min_period=4, max_period=None, max_fft_period=512, min_fft_cycles=3.0):
    if max_period is None:
        max_period = int(min(len(data) / min_fft_cycles, max_fft_period))
    nperseg = min(max_period * 2, len(data) // 2)
    freqs, power = signal.welch(data, 1.0, scaling="spectrum", nperseg=nperseg)
    periods = np.array([int(round(1.0 / freq)) for freq in freqs[1:]])
    power = power[1:]
    idx = 1
    while idx < len(periods):
        if periods[idx] == periods[idx - 1]:
            if abs(power[idx - 1]) > abs(power[idx]):
                power[idx - 1] = power[idx - 1]
            else:
                power[idx - 1] = power[idx]
            periods = np.delete(periods, idx)
            power = np.delete(power, idx)
        else:
            idx += 1
    power[periods == nperseg] = 0
    min_i = len(periods[periods >= max_period]) - 1
    max_i = len(periods[periods < min_period])
    periods = periods[min_i:len(periods) - max_i]
    power = power[min_i:len(power) - max_i]
    return periods, power


def periodogram_peaks(data, min_period=4, max_period=None, thresh=0.90):
    periods, power = periodogram(data, min_period, max_period)
    if np.all(np.isclose(power, 0.0)):
        return None
    result = []
    keep = max(abs(power)) * thresh
    while True:
        peak_i = np.argmax(abs(power))
        if abs(power[peak_i]) < keep:
            break
        min_period = periods[min(peak_i + 1, len(periods) - 1)]
        max_period = periods[max(peak_i - 1, 0)]
        result.append([periods[peak_i], power[peak_i], min_period, max_period])
        power[peak_i] = 0
    return result if len(result) else None


def guess_period(data, periodogram_thresh=0.5, max_period=512):
    adj_max_period = min(len(data) // 3, max_period)
    trend_s = fit_median_trend(data, period=adj_max_period)
    peaks = periodogram_peaks(data - trend_s)
    if peaks is None:
        return 0
    periods, powers = zip(*[(p[0], p[1]) for p in peaks])
    period = int(round(np.average(periods, weights=powers)))
    window = (int(2 * period) // 2) * 2 - 1
    nsegs = len(data) // (2 * window) + 1
    trend = aglet(spline_filter(data, nsegs), window)
    data = data - trend
    var = np.var(data)
    if np.isclose(var, 0.0):
        return 0
    peaks = periodogram_peaks(data, thresh=periodogram_thresh)
    if peaks is None:
        return 0
    peaks.sort()
    cv_mse, cv_period, period = np.inf, 0, 0
    for peak in peaks:
        period = max(period, peak[2])
        while period <= peak[3]:
            _mse, _seasons = generalized_cross_validation_error(data, period)
            if _mse < cv_mse:
                cv_mse, cv_period = _mse, len(_seasons)
            period += 1
    if 0.05 <= 1 - cv_mse / var or np.isclose(cv_mse, 0):
        return cv_period
    return 0
