"""Column lists of the column transformers and augmentors.

A column list is a list of column positions. Positions often come as other
sequences of integers (a numpy array from ``df.columns.get_indexer``, a
tuple, a range); joining such a sequence to a list with ``+`` would add the
two element by element (numpy) or fail, so the lists are read here, once,
as the plain lists they stand for.
"""

import numbers

import numpy as np

__all__ = ["column_list", "joined_columns"]


def column_list(columns):
    """``columns`` as a list of positions.

    A list is returned as it is. A one-dimensional numpy array of integers,
    a tuple or a range of integers gives the list of its integers. Anything
    else (a single position, None, a text, positions that are not integers)
    raises the ``TypeError`` that joining it to a list raises.
    """
    if isinstance(columns, list):
        return columns
    if isinstance(columns, np.ndarray):
        if columns.ndim == 1 and columns.dtype.kind in "iu":
            return [int(c) for c in columns]
    elif isinstance(columns, (tuple, range)):
        if all(isinstance(c, numbers.Integral) and not isinstance(c, bool) for c in columns):
            return [int(c) for c in columns]
    raise TypeError('can only concatenate list (not "{}") to list'.format(type(columns).__name__))


def joined_columns(first, second):
    """The positions of ``first`` followed by those of ``second``, repeats kept."""
    return column_list(first) + column_list(second)
