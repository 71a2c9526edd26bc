"""Segmenters: segmentation transforms for ``TimeSeries.to_segments`` (and ``transform``)."""
import numbers

from divevi_ro_zera.deps.fennex import _get_context


def regression(max_error, skip=1, use_relative=False, **more):
    """Piecewise-linear segmentation of a series of numbers.

    From the first observation on, a segment starts with two observations and grows by ``skip``
    observations at a time while the least-squares line through it (value against tick) fits within
    ``max_error``: the root mean squared residual, or, with ``use_relative``, that divided by the range
    of the segment's values. The next segment starts after the last observation kept. Each segment
    stands at its first tick, bounded by its first and last tick.

    ``max_error`` is a finite number of 0 or more and ``skip`` an integer of 1 or more (``ValueError``
    otherwise, ``TypeError`` for values of other kinds). Further keywords are accepted and not used,
    so a caller may pass on every parameter it holds (a segmenter block does).
    """
    if isinstance(max_error, bool) or not isinstance(max_error, numbers.Real):
        raise TypeError("max_error must be a number, not {}".format(type(max_error).__name__))
    if isinstance(skip, bool) or not isinstance(skip, numbers.Integral):
        raise TypeError("skip must be an integer, not {}".format(type(skip).__name__))
    segmenters = _get_context().packages.time_series.transforms.segmentation.Segmenters
    return segmenters.regression(max_error, skip, bool(use_relative))
