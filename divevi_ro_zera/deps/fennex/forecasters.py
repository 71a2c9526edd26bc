"""Factories of the engine's forecasting models, season selector and anomaly detectors.

Every factory takes keyword arguments only (the detector factories excepted) and
returns a new, untrained object of the native engine. ``docs/engine.md`` (section 5)
gives the meaning of every argument.
"""

import importlib
import importlib.util
import math
import sys
from dataclasses import dataclass

from divevi_ro_zera._native import forecast as _native

# Re-exported so that pickling finds the engine classes here.
ForecastModel = _native.ForecastModel
ExogenousModel = _native.ExogenousModel
SeasonSelector = _native.SeasonSelector
BoundedAnomalyDetector = _native.BoundedAnomalyDetector
WindowedKnnAnomalyDetector = _native.WindowedKnnAnomalyDetector
WindowedResidualAnomalyDetector = _native.WindowedResidualAnomalyDetector

DEFAULT_ERROR_HISTORY = 100
#: An order maximum (p_max, q_max) of this value is chosen from the training data.
ORDER_FROM_DATA = -1
#: Most AR terms, and most MA terms, an ARIMA fit takes, whatever the bounds (larger maximums are
#: searched up to this).
MAX_ORDER = _native.arima_max_order()
DEFAULT_AUTO_ERROR_WINDOW = 50

_HWS_KEYS = {"is_season_length", "number_of_samples", "algorithm_type", "samples_per_season",
             "initial_training_seasons", "compute_seasonality", "error_history_length",
             "use_full_error_history", "interpolator"}
_ARIMA_KEYS = {"error_horizon_length", "use_full_error_history", "force_model", "min_training_data",
               "p_min", "p_max", "d", "q_min", "q_max", "interpolator"}
_ARMA_KEYS = {"min_training_data", "p_min", "p_max", "q_min", "q_max", "interpolator"}
_BATS_KEYS = {"training_sample_size", "box_cox_transform", "interpolator"}
_AUTO_KEYS = {"min_training_data", "error_history_length", "interpolator"}
_ARIMAX_KEYS = {"disable_difference", "difference_all_data", "diff_eta"}


def _check_keys(factory, kw, allowed):
    unknown = sorted(set(kw) - allowed)
    if unknown:
        raise TypeError(f"{factory}() got unexpected keyword arguments: {', '.join(unknown)}")


def _count(name, value, default):
    """A whole count, or `default` when the value is absent or a fraction below 1."""
    if value is None:
        return default
    if isinstance(value, bool) or not (isinstance(value, (int, float)) or hasattr(value, "__index__")):
        raise TypeError(f"{name} must be a number, not {type(value).__name__}")
    value = float(value)
    if math.isnan(value):
        raise ValueError(f"{name} must be a number, not NaN")
    if value < 1:
        return default
    return int(value)


def _int(name, value, default):
    if value is None:
        return default
    if isinstance(value, bool) or not (isinstance(value, (int, float)) or hasattr(value, "__index__")):
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}")
    if isinstance(value, float) and not value.is_integer():
        raise ValueError(f"{name} must be a whole number, not {value}")
    return int(value)


def _error_history(kw, key):
    if kw.get("use_full_error_history"):
        return 0
    return _count(key, kw.get(key), DEFAULT_ERROR_HISTORY)


def _wrap(module_path, class_name, engine_object):
    """The host wrapper of an engine object when the wrapper module is installed, else the object."""
    installed = module_path in sys.modules
    if not installed:
        try:
            installed = importlib.util.find_spec(module_path) is not None
        except ModuleNotFoundError:  # a parent package is missing
            installed = False
    if not installed:
        return engine_object
    wrapper = getattr(importlib.import_module(module_path), class_name)
    from divevi_ro_zera.deps import fennex

    return wrapper(fennex._get_context(), engine_object)


# ------------------------------------------------------------------ forecasting models

def hws(**kw):
    """Holt-Winters model, additive or multiplicative by `algorithm_type`."""
    _check_keys("hws", kw, _HWS_KEYS)
    kind = kw.get("algorithm_type") or "additive"
    if not isinstance(kind, str) or kind.lower() not in ("additive", "multiplicative"):
        raise ValueError(f"algorithm_type must be 'additive' or 'multiplicative', not {kind!r}")
    multiplicative = kind.lower() == "multiplicative"
    compute = bool(kw.get("compute_seasonality"))
    if kw.get("number_of_samples") is not None:
        samples = max(_int("number_of_samples", kw["number_of_samples"], 0), 0)
        if kw.get("is_season_length"):
            season, training = samples, 2 * samples
        else:
            season, training = 0, samples
    else:
        season = _count("samples_per_season", kw.get("samples_per_season"), 0)
        if season < 2:
            season = 0
        seasons = _count("initial_training_seasons", kw.get("initial_training_seasons"), 2)
        training = max(season, 1) * seasons
    return _native.holt_winters(multiplicative, season, training, compute_seasonality=compute,
                                error_history_length=_error_history(kw, "error_history_length"))


def _order_bounds(factory, kw):
    p_min = _int("p_min", kw.get("p_min"), 0)
    p_max = _int("p_max", kw.get("p_max"), max(3, p_min))
    q_min = _int("q_min", kw.get("q_min"), 0)
    q_max = _int("q_max", kw.get("q_max"), max(3, q_min))
    def out_of_order(low, high):
        return high != ORDER_FROM_DATA and high < low

    if p_min < 0 or q_min < 0 or out_of_order(p_min, p_max) or out_of_order(q_min, q_max):
        raise ValueError(f"{factory}() needs 0 <= p_min <= p_max and 0 <= q_min <= q_max, a maximum of -1 "
                         f"being chosen from the data (got p {p_min}..{p_max}, q {q_min}..{q_max})")
    if p_min > MAX_ORDER or q_min > MAX_ORDER:
        raise ValueError(f"{factory}() fits at most {MAX_ORDER} AR and {MAX_ORDER} MA terms "
                         f"(got p_min {p_min}, q_min {q_min})")
    return p_min, p_max, q_min, q_max


def arima(**kw):
    """ARIMA model with its order chosen by BIC within the given bounds."""
    _check_keys("arima", kw, _ARIMA_KEYS)
    p_min, p_max, q_min, q_max = _order_bounds("arima", kw)
    d = _int("d", kw.get("d"), -1)
    return _native.arima(p_min, p_max, d, q_min, q_max,
                         _count("min_training_data", kw.get("min_training_data"), -1),
                         force_model=bool(kw.get("force_model")),
                         error_history_length=_error_history(kw, "error_horizon_length"))


def arma(**kw):
    """ARMA model (ARIMA without differencing), order chosen by BIC within the bounds."""
    _check_keys("arma", kw, _ARMA_KEYS)
    p_min, p_max, q_min, q_max = _order_bounds("arma", kw)
    return _native.arima(p_min, p_max, 0, q_min, q_max,
                         _count("min_training_data", kw.get("min_training_data"), -1),
                         error_history_length=DEFAULT_ERROR_HISTORY)


def bats(**kw):
    """BATS model: Box-Cox, damped trend, ARMA errors and the seasons found in the data."""
    _check_keys("bats", kw, _BATS_KEYS)
    box_cox = kw.get("box_cox_transform")
    return _native.bats(_count("training_sample_size", kw.get("training_sample_size"), 8),
                        True if box_cox is None else bool(box_cox))


def auto(**kw):
    """Runs Holt-Winters, ARIMA and BATS side by side and forecasts with the one of least recent error
    over the horizon, averaged with those whose errors are not significantly above its own."""
    _check_keys("auto", kw, _AUTO_KEYS)
    return _native.auto(max(_count("min_training_data", kw.get("min_training_data"), 8), 8),
                        _count("error_history_length", kw.get("error_history_length"),
                               DEFAULT_AUTO_ERROR_WINDOW))


def _exogenous(scheme, kw):
    _check_keys(scheme, kw, _ARIMAX_KEYS)
    model = ExogenousModel(scheme, disable_difference=bool(kw.get("disable_difference")),
                           difference_all_data=bool(kw.get("difference_all_data")),
                           diff_eta=bool(kw.get("diff_eta")))
    return _wrap("divevi_ro_zera.deps.fennex.data_structures.forecasting.Plastaem", "Plastaem", model)


def arimax(**kw):
    """Regression on the exogenous rows with ARIMA errors."""
    return _exogenous("arimax", kw)


def arimax_palr(**kw):
    """Regression on the exogenous rows and on lags of the target."""
    return _exogenous("arimax_palr", kw)


def arimax_rsar(**kw):
    """Regression on the exogenous rows with seasonal autoregressive errors."""
    return _exogenous("arimax_rsar", kw)


def arimax_rar(**kw):
    """Outlier-robust regression on the exogenous rows with autoregressive errors."""
    return _exogenous("arimax_rar", kw)


def arimax_dmlr(**kw):
    """Distributed-lag regression (current and previous exogenous row) with ARIMA errors."""
    return _exogenous("arimax_dmlr", kw)


# ------------------------------------------------------------------ season selection and detectors

def season_selector(sub_season_percent_delta=0.0):
    """Season selector; harmonics within `sub_season_percent_delta` percent (at least 2 %) are merged."""
    delta = 0.0 if sub_season_percent_delta is None else float(sub_season_percent_delta)
    if math.isnan(delta) or delta < 0:
        raise ValueError(f"sub_season_percent_delta must be a non-negative number, not {sub_season_percent_delta!r}")
    return _wrap("divevi_ro_zera.deps.fennex.data_structures.forecasting.Rekrous", "Rekrous",
                 SeasonSelector(delta))


def anomaly_detector(confidence):
    """Point-wise detector: `is_anomaly(model, timestamp, value)` is true outside the model's bounds."""
    return BoundedAnomalyDetector(float(confidence))


def windowed_knn_anomaly_detector(confidence_interval, k_nearest_windows, min_windows, regular_interval,
                                  window_size, history_length, interpolator=None):
    """k-nearest-window scorer of residual windows, handed to the windowed residual detector."""
    return WindowedKnnAnomalyDetector(
        0.95 if confidence_interval is None else float(confidence_interval),
        _int("k_nearest_windows", k_nearest_windows, 5),
        _int("min_windows", min_windows, 10),
        _int("regular_interval", regular_interval, 0),
        _int("window_size", window_size, 10),
        _int("history_length", history_length, 500))


def windowed_residual_anomaly_detector(regular_interval=None, window_size=None, interpolator=None, model=None,
                                       anomaly_detector=None):
    """Updatable detector that judges each point by its forecasting model's residuals."""
    if model is None:
        raise ValueError("windowed_residual_anomaly_detector needs a forecasting model")
    if anomaly_detector is None:
        anomaly_detector = windowed_knn_anomaly_detector(None, None, None, regular_interval, window_size, None)
    detector = WindowedResidualAnomalyDetector(_int("regular_interval", regular_interval, 0),
                                               _int("window_size", window_size, 10), model, anomaly_detector)
    return _wrap("divevi_ro_zera.deps.fennex.data_structures.forecasting.Stuplor", "Stuplor", detector)


# ------------------------------------------------------------------ interpolators

@dataclass(frozen=True)
class LinearInterpolator:
    """Online linear interpolation from `pre_cursors` points before and `post_cursors` after a gap."""

    pre_cursors: int = 1
    post_cursors: int = 1


class interpolators:  # noqa: N801 - reached as forecasters.interpolators.linear(...)
    """Online interpolators accepted by the forecasting factories."""

    @staticmethod
    def linear(pre_cursors=1, post_cursors=1):
        pre, post = int(pre_cursors), int(post_cursors)
        if pre < 1 or post < 1:
            raise ValueError("linear interpolation needs at least one point before and one after a gap")
        return LinearInterpolator(pre, post)
