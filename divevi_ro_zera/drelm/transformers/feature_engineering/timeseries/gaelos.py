"""
:synopsis: Functions for feature extraction.

Features of an irregularly sampled series given as two parallel arrays: the
magnitudes ``x`` and the observation times ``y`` (any spacing, any order). Every
public function checks ``x`` and then ``y`` with
``check_single_dimensional_array`` and returns one float; missing values and
zeros are not removed. The periodogram's extirpolation and transforms run in
the native core (``divevi_ro_zera._native.features.lomb_scargle``).
"""

import numpy as np
from numpy import corrcoef, cov
from scipy.interpolate import interp1d
from scipy.optimize import curve_fit
from scipy.stats import linregress

from divevi_ro_zera._native import features as _native_features
from divevi_ro_zera.drelm.transformers.utils.baegran import check_single_dimensional_array
from divevi_ro_zera.utils.messages.messages import Messages

#: Largest periodogram grid (points); a larger grid is refused before any memory is taken.
MAX_PERIODOGRAM_GRID = _native_features.LOMB_SCARGLE_MAX_GRID


def covariance(x, y):
    """
    Computes covariance.

    Parameters:
        x (numpy array, required): array of numbers.
        y (numpy array, required): array of numbers.

    Return:
        float.
    """
    x = check_single_dimensional_array(x)
    y = check_single_dimensional_array(y)
    return cov(x, y)[0][1]


def correlation(x, y):
    """
    Computes correlation.

    Parameters:
        x (numpy array, required): array of numbers.
        y (numpy array, required): array of numbers.

    Return:
        float.
    """
    x = check_single_dimensional_array(x)
    y = check_single_dimensional_array(y)
    return corrcoef(x, y)[0][1]


def max_slope(x, y):
    """
    Computes max slope of x and y.

    Parameters:
        x (numpy array, required): magnitude array.
        y (numpy array, required): time array.

    Return:
        float.
    """
    x = check_single_dimensional_array(x)
    y = check_single_dimensional_array(y)
    slope = np.abs(x[1:] - x[:-1]) / (y[1:] - y[:-1])
    return np.max(slope)


def linear_trend(x, y):
    """
    Computes linear trend of x and y.

    Parameters:
        x (numpy array, required): magnitude array.
        y (numpy array, required): time array.

    Return:
        float.
    """
    x = check_single_dimensional_array(x)
    y = check_single_dimensional_array(y)
    regression_slope = linregress(y, x)[0]
    return regression_slope


def eta_e(x, y):
    """
    Computes eta_e.

    Parameters:
        x (numpy array, required): magnitude array.
        y (numpy array, required): time array.

    Return:
        float.
    """
    x = check_single_dimensional_array(x)
    y = check_single_dimensional_array(y)
    w = 1.0 / np.power(y[1:] - y[:-1], 2)
    w_mean = np.mean(w) if len(w) else np.float64(np.nan)
    n = len(y)
    sigma2 = np.var(x)
    # Running sums, element after element in index order, from 0.
    s1 = np.cumsum(w * np.power(x[1:] - x[:-1], 2))[-1] if len(w) else 0.0
    s2 = np.cumsum(w)[-1] if len(w) else 0.0
    eta_e = (w_mean * np.power(y[n - 1] - y[0], 2) * s1) / (sigma2 * s2 * n ** 2)
    return eta_e


def _periodogram(x, y, ofac):
    """Validated arrays, then the periodogram of the times ``y`` and magnitudes ``x``."""
    x = check_single_dimensional_array(x)
    y = check_single_dimensional_array(y)
    return x, y, __fasper__(y, x, ofac, 100.0)


def period_ls(x, y, ofac=6.0):
    """
    Computes period ls.

    Parameters:
        x (numpy array, required): magnitude array.
        y (numpy array, required): time array.
        ofac(float): float. Default 6.0.

    Return:
        float.
    """
    x, y, (fx, fy, nout, jmax, prob) = _periodogram(x, y, ofac)
    period = fx[jmax]
    t = np.float64(1.0) / period
    return t


def period_prob(x, y, ofac=6.0):
    """
    Computes period probablitiy.

    Parameters:
        x (numpy array, required): magnitude array.
        y (numpy array, required): time array.
        ofac(float): float. Default 6.0.

    Return:
        float.
    """
    x, y, (fx, fy, nout, jmax, prob) = _periodogram(x, y, ofac)
    return prob


def _folded(x, y, ofac):
    """The magnitudes in the order of their phase at twice the best period."""
    x, y, (fx, fy, nout, jmax, prob) = _periodogram(x, y, ofac)
    period = fx[jmax]
    t = np.float64(1.0) / period
    new_time = np.mod(y, 2 * t) / (2 * t)
    return x[np.argsort(new_time)]


def psi_cs(x, y, ofac=6.0):
    """
    Computes psi cs.

    Parameters:
        x (numpy array, required): magnitude array.
        y (numpy array, required): time array.
        ofac(float): float. Default 6.0.

    Return:
        float.
    """
    folded_data = _folded(x, y, ofac)
    sigma = np.std(folded_data)
    n = len(folded_data)
    m = np.mean(folded_data)
    s = np.cumsum(folded_data - m) * 1.0 / (n * sigma)
    r = np.max(s) - np.min(s)
    return r


def psi_eta(x, y, ofac=6.0):
    """
    Computes psi eta.

    Parameters:
        x (numpy array, required): magnitude array.
        y (numpy array, required): time array.
        ofac(float): float. Default 6.0.

    Return:
        float.
    """
    folded_data = _folded(x, y, ofac)
    n = len(folded_data)
    sigma2 = np.var(folded_data)
    psi_eta = (np.float64(1.0) / ((n - 1) * sigma2)) * np.sum(np.power(folded_data[1:] - folded_data[:-1], 2))
    return psi_eta


def __cal_freq_harmonics_amplitude__(x, y):
    def model(x, a, b, c, freq):
        return a * np.sin(2 * np.pi * freq * x) + b * np.cos(2 * np.pi * freq * x) + c

    def yfunc(freq):
        def func(x, a, b, c):
            return a * np.sin(2 * np.pi * freq * x) + b * np.cos(2 * np.pi * freq * x) + c

        return func

    time = y - np.min(y)
    magnitude = x
    a1 = []
    ph = []
    scaled_ph = []
    for _ in range(3):
        wk1, wk2, nout, jmax, prob = __fasper__(time, magnitude, 6.0, 100.0)
        fundamental_freq = wk1[jmax]
        amplitudes = []
        phases = []
        popts = []
        for harmonic in range(1, 5):
            popt, _ = curve_fit(yfunc(harmonic * fundamental_freq), time, magnitude)
            amplitudes.append(np.sqrt(popt[0] ** 2 + popt[1] ** 2))
            with np.errstate(divide="ignore", invalid="ignore"):
                phases.append(np.arctan(popt[1] / popt[0]))
            popts.append(popt)
        a1.append(amplitudes)
        ph.append(phases)
        for harmonic, popt in enumerate(popts, start=1):
            magnitude = np.array(magnitude) - model(time, popt[0], popt[1], popt[2], harmonic * fundamental_freq)
    for phases in ph:
        scaled_ph.append(np.array(phases) - phases[0])
    return a1, ph, scaled_ph


def _harmonic_feature(frequency, harmonic, part):
    """One public feature of the harmonic fit: amplitude or relative phase (N, K)."""
    kind = "amplitude" if part == 0 else "rel_phase"
    name = "freq{}_harmonics_{}_{}".format(frequency, kind, harmonic)

    def feature(x, y):
        x = check_single_dimensional_array(x)
        y = check_single_dimensional_array(y)
        a, ph, scaled_ph = __cal_freq_harmonics_amplitude__(x, y)
        return (a, ph, scaled_ph)[part][frequency - 1][harmonic]

    feature.__name__ = feature.__qualname__ = name
    feature.__doc__ = """
    Computes {}.

    Parameters:
        x (numpy array, required): magnitude array.
        y (numpy array, required): time array.

    Return:
        float.
    """.format(name)
    return feature


for _part in (0, 2):
    for _frequency in (1, 2, 3):
        for _harmonic in range(4):
            _f = _harmonic_feature(_frequency, _harmonic, _part)
            globals()[_f.__name__] = _f
del _part, _frequency, _harmonic, _f


def __structure_function__(x, y):
    NSF = 100
    NP = 100
    sf1 = np.zeros(NSF)
    sf2 = np.zeros(NSF)
    sf3 = np.zeros(NSF)
    f = interp1d(y, x)
    time_int = np.linspace(np.min(y), np.max(y), NP)
    mag_int = f(time_int)
    for tau in np.arange(1, NSF):
        differences = np.abs(mag_int[0:NP - tau] - mag_int[tau:NP])
        sf1[tau - 1] = np.mean(np.power(differences, 1.0))
        sf2[tau - 1] = np.mean(np.power(differences, 2.0))
        sf3[tau - 1] = np.mean(np.power(differences, 3.0))
    with np.errstate(divide="ignore"):
        sf1_log = np.log10(np.trim_zeros(sf1))
        sf2_log = np.log10(np.trim_zeros(sf2))
        sf3_log = np.log10(np.trim_zeros(sf3))
    m_21, b_21 = np.polyfit(sf1_log, sf2_log, 1)
    m_31, b_31 = np.polyfit(sf1_log, sf3_log, 1)
    m_32, b_32 = np.polyfit(sf2_log, sf3_log, 1)
    return m_21, m_31, m_32


def structure_function_index_21(x, y):
    """
    Computes structure_function_index_21.

    Parameters:
        x (numpy array, required): magnitude array.
        y (numpy array, required): time array.

    Return:
        float.
    """
    x = check_single_dimensional_array(x)
    y = check_single_dimensional_array(y)
    m_21, m_31, m_32 = __structure_function__(x, y)
    return m_21


def structure_function_index_31(x, y):
    """
    Computes structure_function_index_31.

    Parameters:
        x (numpy array, required): magnitude array.
        y (numpy array, required): time array.

    Return:
        float.
    """
    x = check_single_dimensional_array(x)
    y = check_single_dimensional_array(y)
    m_21, m_31, m_32 = __structure_function__(x, y)
    return m_31


def structure_function_index_32(x, y):
    """
    Computes structure_function_index_32.

    Parameters:
        x (numpy array, required): magnitude array.
        y (numpy array, required): time array.

    Return:
        float.
    """
    x = check_single_dimensional_array(x)
    y = check_single_dimensional_array(y)
    m_21, m_31, m_32 = __structure_function__(x, y)
    return m_32


def __fasper__(x, y, ofac, hifac, macc=4):
    n = len(x)
    if n != len(y):
        raise ValueError(Messages.get_message(message_id="DIVEVIROZERA0024E"))
    nout = int(0.5 * ofac * hifac * n)
    nfreqt = int(ofac * hifac * n * macc)
    nfreq = 64
    while nfreq < nfreqt:
        nfreq = 2 * nfreq
    ndim = 2 * nfreq
    ave = np.mean(y) if len(y) else np.float64(np.nan)
    var = np.sum((y - ave) ** 2) / (len(y) - 1) if len(y) > 1 else np.float64(np.nan)
    xmin = np.min(x)
    xmax = np.max(x)
    xdif = xmax - xmin
    if macc > 10.0:
        raise ValueError(Messages.get_message(message_id="DIVEVIROZERA0025E"))
    if int(macc) != macc or macc < 1:
        raise ValueError("the number of extirpolation points (macc) must be an integer from 1 to 10, "
                         "got {}".format(macc))
    if ndim > MAX_PERIODOGRAM_GRID:
        raise ValueError("the periodogram grid of {} points exceeds the limit of {} points: use fewer "
                         "samples or a smaller ofac or hifac".format(ndim, MAX_PERIODOGRAM_GRID))
    if nout < 1:
        raise ValueError("the periodogram has no frequency: ofac x hifac x number of samples must be at "
                         "least 2")
    with np.errstate(divide="ignore", invalid="ignore"):
        fac = ndim / (xdif * ofac)
        ck = np.mod((x - xmin) * fac, ndim)
        ckk = np.mod(2.0 * ck, ndim)
    if not (np.isfinite(ck).all() and np.isfinite(ckk).all()):
        raise ValueError("the times must hold two distinct values and no missing or infinite value")
    df = 1.0 / (xdif * ofac)
    power, jmax, prob = _native_features.lomb_scargle(ck, ckk, y - ave, ndim, nout, int(macc), var, ofac)
    wk1 = df * np.arange(1, nout + 1, dtype="float")
    return wk1, power, nout, jmax, prob


def __spread__(y, yy, n, x, m):
    nfac = [0, 1, 1, 2, 6, 24, 120, 720, 5040, 40320, 362880]
    if m > 10.0:
        raise ValueError(Messages.get_message(message_id="DIVEVIROZERA0025E"))
    ix = int(x)
    if x == float(ix):
        yy[ix] = yy[ix] + y
    else:
        ilo = int(x - 0.5 * float(m) + 1.0)
        ilo = min(max(ilo, 0), n - m)
        ihi = ilo + m - 1
        nden = nfac[m]
        fac = x - ilo
        for j in range(ilo + 1, ihi + 1):
            fac = fac * (x - j)
        yy[ihi] = yy[ihi] + y * fac / (nden * (x - ihi))
        for j in range(ihi - 1, ilo - 1, -1):
            nden = (nden / (j + 1 - ilo)) * (j - ihi)
            yy[j] = yy[j] + y * fac / (nden * (x - j))
