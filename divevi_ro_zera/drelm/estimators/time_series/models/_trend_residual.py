"""Native forms of the trend-residual forecaster's own component models.

The forecaster's recursions (point forecasts, intervals, multi-step passes along new
rows) call its trend and residual models once or twice per step. For the library's own
components, whose prediction is a fixed formula of their fitted coefficients, the native
core runs the whole recursion instead; any other component object keeps the general path
of calling its ``predict``. The native forms agree with the general path to rounding.
"""
import numbers

import numpy as np
from sklearn.linear_model import LinearRegression

from divevi_ro_zera._native import forecast as _native

_AFFINE, _POLYNOMIAL, _CONSTANT = 0, 1, 2
_LINEAR, _DIFFERENCE, _MEAN = 0, 1, 2


def _components():
    from divevi_ro_zera.drelm.estimators.time_series.models import Grebou as module

    return module


def _linear_regression(model):
    """(coef, intercept) of a fitted scikit-learn LinearRegression with one target, else None."""
    if type(model) is not LinearRegression:
        return None
    coef = getattr(model, "coef_", None)
    intercept = getattr(model, "intercept_", None)
    if not isinstance(coef, np.ndarray) or coef.ndim != 1 or coef.dtype.kind not in "fiu":
        return None
    if not isinstance(intercept, numbers.Real):
        return None
    return coef.astype(np.float64), float(intercept)


def trend_line(trend_model):
    """The native form of a fitted trend component of the library, or None."""
    module = _components()
    kind = type(trend_model)
    if kind is module.TrendEstimator:
        line = _linear_regression(trend_model.base_model)
        if line is None or len(line[0]) != 1:
            return None
        return _native.TrendLine(_AFFINE, line[0], line[1])
    if kind is module.PolyEstimator:
        poly = getattr(trend_model, "base_model", None)
        if type(poly) is not np.poly1d or poly.coeffs.dtype.kind not in "fiu":
            return None
        return _native.TrendLine(_POLYNOMIAL, poly.coeffs.astype(np.float64), 0.0)
    if kind is module.MeanEstimator:
        z = getattr(trend_model, "z", None)
        if not isinstance(z, numbers.Real):
            return None
        return _native.TrendLine(_CONSTANT, np.array([float(z)]), 0.0)
    return None


def residual_line(residual_model, width):
    """The native form of a fitted residual model of the library over rows of ``width``
    inputs, or None."""
    module = _components()
    kind = type(residual_model)
    if kind is LinearRegression:
        code, line, expected = _LINEAR, _linear_regression(residual_model), width
    elif kind is module.GeneralizedDifferenceRegressor:
        code, line, expected = _DIFFERENCE, _linear_regression(residual_model.model), width - 1
    elif kind is module.GeneralizedMeanRegressor:
        code, line, expected = _MEAN, _linear_regression(residual_model.model), width + 1
    else:
        return None
    if line is None or len(line[0]) != expected or expected < 1:
        return None
    return _native.ResidualLine(code, line[0], line[1], width)


def plan(forecaster, exogenous_count):
    """(trend, residual) native forms of a fitted forecaster whose residual rows hold its
    lags and ``exogenous_count`` exogenous values, or None."""
    trend = trend_line(getattr(forecaster, "trend_model", None))
    window = getattr(forecaster, "i_lookback_win", None)
    if trend is None or not isinstance(window, numbers.Integral):
        return None
    residual = residual_line(getattr(forecaster, "residual_model", None), int(window) + exogenous_count)
    if residual is None:
        return None
    return trend, residual


def float_array(values, shape=None):
    """``values`` as a float64 array (of ``shape`` when given), or None when it is not one."""
    try:
        array = np.asarray(values, dtype=np.float64)
    except (TypeError, ValueError):
        return None
    if shape is not None and array.shape != shape:
        return None
    return array


forecast = _native.trend_residual_forecast
passes = _native.trend_residual_passes
