"""Online interpolators: fill a missing value of a series in motion from the observations around it."""
from divevi_ro_zera.deps.fennex import _get_context


def linear(pre_cursors=1, post_cursors=1):
    """Linear interpolator over ``pre_cursors`` observations before and ``post_cursors`` after."""
    tsc = _get_context()
    return tsc.packages.time_series.forecasting.transformation.interpolate.OnlineLinearInterpolator(
        pre_cursors, post_cursors)


def spline(pre_cursors=3, post_cursors=3):
    """Cubic spline interpolator over ``pre_cursors`` observations before and ``post_cursors`` after."""
    tsc = _get_context()
    return tsc.packages.time_series.forecasting.transformation.interpolate.OnlineSplineInterpolator(
        pre_cursors, post_cursors)


def average(pre_cursors, post_cursors):
    """Interpolator giving the mean of ``pre_cursors`` observations before and ``post_cursors`` after."""
    tsc = _get_context()
    return tsc.packages.time_series.forecasting.transformation.interpolate.OnlineAveragingInterpolator(
        pre_cursors, post_cursors)


def forecast(model):
    """Interpolator filling a value with the forecast of a forecasting model."""
    tsc = _get_context()
    return tsc.packages.time_series.forecasting.transformation.interpolate.OnlineForecastingInterpolator(model._j_fm)
