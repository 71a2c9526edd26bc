"""Variance-outlier augmentor: spans of chosen columns whose steps are
amplified by a factor."""

import numbers

import numpy as np

from divevi_ro_zera._native import series as _native
from ._base import BaseAugmentor, apply_columnwise
from divevi_ro_zera.deps.drelm.utils._columns import joined_columns
from divevi_ro_zera.deps.drelm.utils._random import stdlib_generator

__all__ = ["VarianceOutlier", "sarok"]

# Length of a random span, and the margin taken off the series length when
# its start is drawn.
_RANDOM_SPAN = 10


def _amplify_with_arrays(x, spans, outlier_factor):
    """The spans applied one after the other by array operations, for the
    element types and spans that the native kernel does not take."""
    for start, end in spans:
        if start > 0:
            diffs = np.diff(x[start - 1:end])
        else:
            diffs = np.insert(np.diff(x[start:end]), 0, 0)
        rows = list(range(start, end))
        values = x[rows]
        values += (outlier_factor - 1) * diffs
        x[rows] = values


def sarok(x, timestamps, outlier_factor, random_state):
    """Amplify the steps of the column ``x`` over spans, in place, and return
    it as 32-bit floats.

    Every row i of a span (start, end), end exclusive, becomes
    x[i] + (outlier_factor - 1) * (x[i] - x[i-1]), the values as the earlier
    spans left them; a span starting at row 0 keeps that row. With
    ``timestamps`` equal to the empty list, one span of ten rows starts at a
    random row 0 ... n - 11, drawn with ``random_state``: a seed (the same
    span every time), a ``random.Random``, or None for the process-wide
    generator of the ``random`` module.

    The result is ``np.asarray(x, dtype=np.float32)``: ``x`` itself when it
    holds 32-bit floats, otherwise a converted copy (``x`` is still changed).
    """
    if timestamps == []:
        start = stdlib_generator(random_state).choice(range(len(x) - _RANDOM_SPAN))
        spans = [(start, start + _RANDOM_SPAN)]
    else:
        spans = [(start, end) for start, end in timestamps]
    n = len(x)
    native = (
        isinstance(x, np.ndarray)
        and x.ndim == 1
        and x.dtype in (np.float32, np.float64)
        and x.flags.writeable
        and isinstance(outlier_factor, numbers.Real)
        and all(
            isinstance(s, numbers.Integral) and isinstance(e, numbers.Integral) and (e <= s or (0 <= s and e <= n))
            for s, e in spans
        )
    )
    if native:
        starts = np.array([s for s, _ in spans], dtype=np.int64)
        ends = np.array([e for _, e in spans], dtype=np.int64)
        work = x if x.flags.c_contiguous else np.ascontiguousarray(x)
        _native.amplify_spans(work, starts, ends, float(outlier_factor))
        if work is not x:
            x[...] = work
    else:
        _amplify_with_arrays(x, spans, outlier_factor)
    return np.asarray(x, dtype="float32")


class VarianceOutlier(BaseAugmentor):
    """Injects variance outliers: over spans of rows of the feature and
    target columns, every point moves to ``outlier_factor`` times its step
    from its predecessor; the series resumes its own values after a span.

    Parameters:
        feature_columns (list of int): column positions to perturb.
        target_columns (list of int): further column positions to perturb.
        timestamps (list of (start, end)): row spans, end exclusive, applied
            in order; the empty list asks for one random span of ten rows
            per column.
        outlier_factor (number): multiplier of the steps inside a span.
        random_state (int, random.Random or None): seed of the random span
            (every column then gets the same span, on every call), a
            generator of the caller's, or None for the process-wide
            generator of the ``random`` module.

    The selected columns come back rounded to 32-bit floats.
    """

    def __init__(
        self,
        feature_columns=[0],
        target_columns=[0],
        timestamps=[],
        outlier_factor=8,
        random_state=1,
    ):
        self.feature_columns = feature_columns
        self.target_columns = target_columns
        self.timestamps = timestamps
        self.outlier_factor = outlier_factor
        self.random_state = random_state
        BaseAugmentor.__init__(self)

    def transform(self, X):
        """Return a copy of ``X`` with variance outliers in the selected columns."""
        return apply_columnwise(
            X,
            joined_columns(self.feature_columns, self.target_columns),
            sarok,
            self.timestamps,
            self.outlier_factor,
            self.random_state,
            owner=type(self).__name__,
        )
