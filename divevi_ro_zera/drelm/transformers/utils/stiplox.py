"""Haar wavelet band features: the discrete Haar decomposition of a series,
each coefficient band described by twelve statistics."""

import numpy as np
from collections import Counter
import scipy.stats
from pywt import wavedec


def get_Haar_Wavelet(x):
    """
    Decomposes a series with the discrete Haar wavelet transform (symmetric
    extension, deepest useful level) and describes every band, the
    approximation of the deepest level first, then the details from the
    deepest level to level 1, by the twelve statistics of
    ``calculate_stiplox_for_band``.

    Parameters:
        x (sequence of numbers, required): the series.

    Return:
        list: twelve numbers per band, the bands in decomposition order.
    """
    list_coeff = wavedec(x, "haar")
    features = []
    for coeff in list_coeff:
        features += calculate_stiplox_for_band(coeff)
    return features


def calculate_stiplox_for_band(list_values):
    """
    Twelve statistics of one band of wavelet coefficients: the entropy (in
    nats) of the frequencies of its distinct values, the numbers of zero and
    mean crossings, the 5th, 25th, 75th and 95th percentiles, the median,
    mean, standard deviation, variance and root mean square. The statistics
    from the percentiles on leave NaN elements out.

    Parameters:
        list_values (numpy array, required): the band.

    Return:
        list: entropy, zero crossings, mean crossings, n5, n25, n75, n95,
        median, mean, std, var, rms.
    """
    counter_values = Counter(list_values).most_common()
    probabilities = [elem[1] / len(list_values) for elem in counter_values]
    entropy = scipy.stats.entropy(probabilities)

    n5 = np.nanpercentile(list_values, 5)
    n25 = np.nanpercentile(list_values, 25)
    n75 = np.nanpercentile(list_values, 75)
    n95 = np.nanpercentile(list_values, 95)
    median = np.nanpercentile(list_values, 50)
    mean = np.nanmean(list_values)
    std = np.nanstd(list_values)
    var = np.nanvar(list_values)
    rms = np.nanmean(np.sqrt(list_values ** 2))

    zero_crossing_indices = np.nonzero(np.diff(np.array(list_values) > 0))[0]
    no_zero_crossings = len(zero_crossing_indices)
    mean_crossing_indices = np.nonzero(np.diff(np.array(list_values) > np.nanmean(list_values)))[0]
    no_mean_crossings = len(mean_crossing_indices)

    return [entropy, no_zero_crossings, no_mean_crossings, n5, n25, n75, n95, median, mean, std, var, rms]
