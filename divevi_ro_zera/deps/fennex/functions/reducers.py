"""Reducers: one value of a series, of each series of a keyed series, or of each segment."""
from divevi_ro_zera.deps.fennex import _get_context


def average():
    """The mean of the values."""
    return _get_context().packages.time_series.transforms.reducers.Reducers.average()


def standard_deviation():
    """The sample standard deviation of the values (divided by n - 1)."""
    return _get_context().packages.time_series.transforms.reducers.Reducers.standardDeviation()
