"""Input helpers of the magnitude-time feature functions: a check that a
value is a numpy array of at most one dimension, and filters that drop the
missing or the zero elements of an array."""

import numpy as np
import pandas as pd

from divevi_ro_zera.utils.messages.messages import Messages


def check_single_dimensional_array(x):
    """
    Checks that the input is a numpy array of at most one dimension.

    Parameters:
        x (numpy array or pandas Series, required): array of numbers. A
            pandas object is replaced by its array, unchanged in type.

    Return:
        numpy array: the very array given, or the array of the pandas object.

    Raises:
        ValueError: the input is no numpy array, or has more than one dimension.
    """
    if isinstance(x, (pd.DataFrame, pd.Series)):
        x = x.to_numpy()
    if not isinstance(x, np.ndarray):
        raise ValueError(Messages.get_message(message_id="DIVEVIROZERA0019E"))
    if x.ndim > 1:
        raise ValueError(Messages.get_message(message_id="DIVEVIROZERA0020E"))
    return x


def remove_nan_single_dimensional_array(x):
    """
    Removes the NaN elements of a numeric array; infinities stay.

    Parameters:
        x (numpy array, required): array of numbers.

    Return:
        numpy array: a new array of the other elements, in their order.
    """
    return x[~np.isnan(x)]


def remove_zero_single_dimensional_array(x):
    """
    Removes the elements equal to zero (0, 0.0 and -0.0); NaN stays.

    Parameters:
        x (numpy array, required): array of numbers.

    Return:
        numpy array: a new array of the other elements, in their order.
    """
    return x[x != 0]
