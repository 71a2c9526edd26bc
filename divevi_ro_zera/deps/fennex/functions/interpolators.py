"""Batch interpolators: each fills every gap of a series at once, for ``TimeSeries.fillna``."""
from divevi_ro_zera.deps.fennex import _get_context


def _factories():
    return _get_context().packages.time_series.core.interpolation.BatchInterpolators


def linear():
    """Linear interpolation between the known values around a gap; gaps before the first or after the
    last known value take that value."""
    return _factories().linear()


def nearest():
    """The known value at the nearest tick (the earlier one when two are equally near)."""
    return _factories().nearest()


def cubic(fill_value=float("nan")):
    """Cubic spline through the known values; ``fill_value`` outside the ticks of the known values."""
    return _factories().cubic(fill_value)


def next(default_value=float("nan")):
    """The value of the next known tick; ``default_value`` where there is none."""
    return _factories().next(default_value)


def prev(default_value=float("nan")):
    """The value of the previous known tick; ``default_value`` where there is none."""
    return _factories().prev(default_value)


def fill(value):
    """The given value."""
    return _factories().fill(value)
