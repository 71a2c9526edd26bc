"""Unary transforms and online interpolators of the native engine.

A transform is an engine object with ``apply(collection)``: it takes an engine observation collection
and returns a new one (the series' time reference system kept). Numeric transforms run in the
native kernels of ``_native.engine.transforms``; the duplicate transforms work on any values. An
online interpolator answers ``getHistorySize()``, ``getFutureSize()`` and
``interpolate(history, future, timestamp)``, the value at ``timestamp`` from the collections of
observations before and after it.
"""
import enum
import math
import os

import numpy as np

from divevi_ro_zera._native import engine as _engine

E = "com.harnock.research.time_series."
_k = _engine.transforms


def _seed():
    return int.from_bytes(os.urandom(8), "little")


def _numeric(collection, name):
    values = np.asarray(collection.getValues())
    if values.ndim != 1 or values.dtype.kind not in "fiub":
        raise TypeError(f"the {name} transform needs a series of numbers")
    return np.asarray(collection.getTimeTicks(), dtype=np.int64), values.astype(np.float64)


def _collection(ticks, values, trs):
    return _engine.fromArrays(ticks, values, trs)


class UnaryTransform:
    """An engine transform of one series into a new series."""

    java_class_name = E + "core.transform.UnaryTransform"

    def __init__(self, name, kernel, *args, elementwise=None):
        self._name = name
        self._kernel = kernel
        self._args = args
        # For a transform that maps each value on its own (ticks kept, whatever the order of the
        # observations): the map of an array of numbers to the array of new values; otherwise None.
        self.elementwise = elementwise
        # the kernel's form that reads an engine collection of numbers in place, if it has one
        self._in_place = getattr(_k, kernel.__name__ + "_of", None) if kernel is not None else None

    def apply(self, collection):
        args = [a() if callable(a) else a for a in self._args]
        if self._in_place is not None:
            result = self._in_place(collection, *args)
            if result is not None:
                return result
        ticks, values = _numeric(collection, self._name)
        new_ticks, new_values = self._kernel(ticks, values, *args)
        return _collection(new_ticks, new_values, collection.getTRS())

    def __repr__(self):
        return f"UnaryTransform({self._name})"


class _ValueTransform(UnaryTransform):
    """A transform over values of any kind."""

    def __init__(self, name, body):
        super().__init__(name, None)
        self._body = body

    def apply(self, collection):
        ticks = np.asarray(collection.getTimeTicks(), dtype=np.int64)
        values = collection.getValues()
        new_ticks, new_values = self._body(ticks, values)
        return _collection(new_ticks, new_values, collection.getTRS())


def _differs(values, i, j):
    a, b = values[i], values[j]
    if isinstance(a, float) and isinstance(b, float) and math.isnan(a) and math.isnan(b):
        return False
    result = a != b
    return bool(np.any(result)) if isinstance(result, np.ndarray) else bool(result)


def _remove_consecutive_duplicates(ticks, values):
    if len(ticks) == 0:
        return ticks, values
    if values.ndim == 1 and values.dtype.kind in "fiub":
        keep = np.ones(len(values), dtype=bool)
        same = values[1:] == values[:-1]
        if values.dtype.kind == "f":
            same |= np.isnan(values[1:]) & np.isnan(values[:-1])
        keep[1:] = ~same
    else:
        keep = np.array([True] + [_differs(values, i, i - 1) for i in range(1, len(values))])
    return ticks[keep], values[keep]


def _combine_duplicates(f):
    def body(ticks, values):
        if len(ticks) == 0:
            return ticks, values
        starts = np.flatnonzero(np.r_[True, ticks[1:] != ticks[:-1]])
        ends = np.r_[starts[1:], len(ticks)]
        combined = [_evaluate(f, list(values[s:e])) for s, e in zip(starts, ends)]
        out = np.empty(len(combined), dtype=object)
        out[:] = combined
        if all(isinstance(v, (float, int)) and not isinstance(v, bool) for v in combined):
            out = np.array(combined, dtype=np.float64)
        return ticks[starts], out

    return body


def _evaluate(f, values):
    values = [v.item() if isinstance(v, np.generic) else v for v in values]
    return f.evaluate(values) if hasattr(f, "evaluate") else f(values)


class Peaks(enum.Enum):
    """Which extremes the moving-average peak detector keeps: peaks (1), troughs (-1) or both (0)."""

    PEAK = 1
    TROUGH = -1
    PEAK_AND_TROUGH = 0


Peaks.java_class_name = E + "transforms.transformers.math.utils.Peaks"


def _given(x):
    return math.nan if x is None else float(x)


class MathTransformers:
    """Factories of the engine's numeric transforms: z-score, differencing, added and multiplied
    noise, piecewise aggregate approximation, SAX, exponential moving average, discrete cosine,
    regression fit, min-max scaling, peak and trough detection and forecast-interval anomaly
    detection. Each returns a transform whose ``apply(collection)`` gives a new collection."""

    java_class_name = E + "transforms.transformers.math.MathTransformers"

    @staticmethod
    def zscore(mean=None, sd=None):
        elementwise = None
        if mean is not None and sd is not None and not (math.isnan(float(mean)) or math.isnan(float(sd))):
            mean, sd = float(mean), float(sd)

            def elementwise(values):
                return _k.zscore_array(values, mean, sd)
        return UnaryTransform("zscore", _k.zscore, _given(mean), _given(sd), elementwise=elementwise)

    @staticmethod
    def zscoreWithAnnotation():
        return UnaryTransform("zscoreWithAnnotation", _k.zscore_annotated)

    @staticmethod
    def difference():
        return UnaryTransform("difference", _k.difference)

    @staticmethod
    def awgn(mean=None, sd=None):
        return UnaryTransform("awgn", _k.awgn, _given(mean), _given(sd), _seed)

    @staticmethod
    def mwgn(sd=None):
        return UnaryTransform("mwgn", _k.mwgn, _given(sd), _seed)

    @staticmethod
    def paa(m):
        return UnaryTransform("paa", _k.paa, int(m))

    @staticmethod
    def sax(min_value, max_value, num_bins):
        return UnaryTransform("sax", _k.sax, float(min_value), float(max_value), int(num_bins))

    @staticmethod
    def ema(smoothing_constant):
        return UnaryTransform("ema", _k.ema, float(smoothing_constant))

    @staticmethod
    def discreteCosine():
        return UnaryTransform("discreteCosine", _k.discrete_cosine)

    @staticmethod
    def fitRegression(periodicity):
        return UnaryTransform("fitRegression", _k.fit_regression, float(periodicity))

    @staticmethod
    def minMaxScaler(min_value, max_value):
        return UnaryTransform("minMaxScaler", _k.min_max_scale, float(min_value), float(max_value))

    @staticmethod
    def minMaxScalerWithAnnotation():
        return UnaryTransform("minMaxScalerWithAnnotation", _k.min_max_scale_annotated)

    @staticmethod
    def movingAvgPeakTrough(window, threshold, influence, peaks):
        return UnaryTransform("movingAvgPeakTrough", _k.moving_avg_peak_trough, int(window), float(threshold),
                              float(influence), Peaks(peaks).value)

    @staticmethod
    def detectAnomalies(fm, confidence, update_model):
        return _AnomalyTransform(fm, confidence, update_model, False)

    @staticmethod
    def detectAnomaliesWithInfo(fm, confidence, update_model):
        return _AnomalyTransform(fm, confidence, update_model, True)


class _AnomalyTransform(UnaryTransform):
    """Keeps the observations outside a forecasting model's interval at `confidence`.

    The model is asked before it sees each observation: ``isInitialized()``,
    ``boundsAt(tick, confidence)`` (a lower and an upper bound) and ``forecastAt(tick)``; with
    ``update_model`` it then absorbs the observation through ``updateModel(tick, value)``. With the
    information, each kept value is a vector (value, lower, upper, error, expected).
    """

    def __init__(self, fm, confidence, update_model, info):
        if not 0 < confidence < 1:
            raise ValueError(f"the confidence must lie strictly between 0 and 1, not {confidence}")
        super().__init__("detectAnomalies", None)
        self._fm, self._confidence, self._update, self._info = fm, confidence, bool(update_model), info

    def apply(self, collection):
        ticks, values = _numeric(collection, self._name)
        kept_ticks, rows = [], []
        for t, v in zip(ticks.tolist(), values.tolist()):
            if self._fm.isInitialized():
                lower, upper = self._fm.boundsAt(t, self._confidence)
                if not lower <= v <= upper:
                    kept_ticks.append(t)
                    expected = self._fm.forecastAt(t)
                    rows.append([v, lower, upper, v - expected, expected] if self._info else v)
            if self._update:
                self._fm.updateModel(t, v)
        shape = (len(rows), 5) if self._info else (len(rows),)
        return _collection(np.array(kept_ticks, dtype=np.int64), np.array(rows, dtype=np.float64).reshape(shape),
                           collection.getTRS())


class PythonMathTransformers:
    """Factory of the seasonal decomposition transform: ``decompose(samples_per_season,
    multiplicative)``."""

    java_class_name = E + "transforms.transformers.math.PythonMathTransformers"

    @staticmethod
    def decompose(samples_per_season, multiplicative):
        return UnaryTransform("decompose", _k.decompose, int(samples_per_season), bool(multiplicative))


class StatTransformers:
    """Factory of the windowed Ljung-Box test transform: ``ljungBox(window, step, num_lags, period)``."""

    java_class_name = E + "transforms.transformers.stats.StatTransformers"

    @staticmethod
    def ljungBox(window, step, num_lags, period):
        return UnaryTransform("ljungBox", _k.ljung_box, int(window), int(step), int(num_lags), int(period))


class DuplicateTransformers:
    """Factories of the transforms that drop repeated values in a row
    (``removeConsecutiveDuplicateValues()``) or merge the observations of one tick with a
    function of their values (``combineDuplicateTimeTicks(f)``)."""

    java_class_name = E + "core.core_transforms.duplicate.DuplicateTransformers"

    @staticmethod
    def removeConsecutiveDuplicateValues():
        return _ValueTransform("removeConsecutiveDuplicateValues", _remove_consecutive_duplicates)

    @staticmethod
    def combineDuplicateTimeTicks(f):
        if not (hasattr(f, "evaluate") or callable(f)):
            raise TypeError("combining duplicate time ticks needs a function of the values of one tick")
        return _ValueTransform("combineDuplicateTimeTicks", _combine_duplicates(f))


class _Segmentation(UnaryTransform):
    """A segmentation: ``apply(collection)`` gives the series of its segments, each at its first tick."""

    def __init__(self, name, body, *args):
        super().__init__(name, None)
        self._body = body
        self._args = args

    def apply(self, collection):
        return self._body(collection, *self._args)


class Segmenters:
    """Factory of the regression segmenter: ``regression(max_error, skip, use_relative)`` cuts a
    series into pieces that a least-squares line fits within ``max_error``."""

    java_class_name = E + "transforms.segmentation.Segmenters"

    @staticmethod
    def regression(max_error, skip, use_relative):
        """Pieces that a least-squares line fits within ``max_error``, grown ``skip`` observations at a time."""
        return _Segmentation("regression", _engine.segmentByRegression, float(max_error), int(skip),
                             bool(use_relative))


class Reducer:
    """An engine reducer: ``reduce(collection)`` gives one value of a series (or segment).
    The engine's streams reduce collections of numbers natively with the reducers of
    ``Reducers`` (named by ``_native``), to the same values."""

    java_class_name = E + "transforms.reducers.Reducer"

    def __init__(self, name, body, native=None):
        self._name = name
        self._body = body
        self._native = native

    def reduce(self, collection):
        ticks, values = _numeric(collection, self._name)
        return self._body(values)

    def __repr__(self):
        return f"Reducer({self._name})"


def _sample_sd(values):
    return float(np.std(values, ddof=1)) if len(values) > 1 else math.nan


class Reducers:
    """Factories of the engine's reducers: ``average()`` and ``standardDeviation()`` (sample
    deviation) of a collection's values."""

    java_class_name = E + "transforms.reducers.Reducers"

    @staticmethod
    def average():
        return Reducer("average", lambda v: float(np.mean(v)) if len(v) else math.nan, "average")

    @staticmethod
    def standardDeviation():
        return Reducer("standardDeviation", _sample_sd, "standardDeviation")


# ---- online interpolators ----------------------------------------------------------------------


class _OnlineInterpolator:
    def __init__(self, pre_cursors, post_cursors):
        pre, post = int(pre_cursors), int(post_cursors)
        if pre < 0 or post < 0:
            raise ValueError(f"an interpolator needs counts of 0 or more, not {pre_cursors} and {post_cursors}")
        self._pre, self._post = pre, post

    def getHistorySize(self):
        return self._pre

    def getFutureSize(self):
        return self._post

    def _points(self, history, future):
        def arrays(c):
            if c is None or len(c) == 0:
                return np.empty(0, np.int64), np.empty(0)
            return np.asarray(c.getTimeTicks(), dtype=np.int64), np.asarray(c.getValues(), dtype=np.float64)

        ht, hv = arrays(history)
        ft, fv = arrays(future)
        ht, hv = ht[len(ht) - self._pre:] if self._pre else ht[:0], hv[len(hv) - self._pre:] if self._pre else hv[:0]
        return np.concatenate([ht, ft[: self._post]]), np.concatenate([hv, fv[: self._post]])

    def interpolate(self, history, future, timestamp):
        ticks, values = self._points(history, future)
        if len(ticks) == 0:
            return None
        return self._kernel(ticks, values, int(timestamp))

    def __repr__(self):
        return f"{type(self).__name__}({self._pre}, {self._post})"


class OnlineLinearInterpolator(_OnlineInterpolator):
    """Online interpolator: the piecewise linear value at a tick, from the last ``pre_cursors``
    observations before it and the first ``post_cursors`` after it. Built as
    ``OnlineLinearInterpolator(pre_cursors, post_cursors)``; ``interpolate(history, future, timestamp)``
    gives None when there are no observations."""

    java_class_name = E + "forecasting.transformation.interpolate.OnlineLinearInterpolator"
    _kernel = staticmethod(_engine.interpolate_linear)


class OnlineSplineInterpolator(_OnlineInterpolator):
    """Online interpolator: the natural cubic spline value at a tick, from the last ``pre_cursors``
    observations before it and the first ``post_cursors`` after it. Built as
    ``OnlineSplineInterpolator(pre_cursors, post_cursors)``; ``interpolate(history, future, timestamp)``
    gives None when there are no observations."""

    java_class_name = E + "forecasting.transformation.interpolate.OnlineSplineInterpolator"
    _kernel = staticmethod(_engine.interpolate_spline)


class OnlineAveragingInterpolator(_OnlineInterpolator):
    """Online interpolator: the value at a tick is the mean of the last ``pre_cursors``
    observations before it and the first ``post_cursors`` after it. Built as
    ``OnlineAveragingInterpolator(pre_cursors, post_cursors)``; ``interpolate(history, future, timestamp)``
    gives None when there are no observations."""

    java_class_name = E + "forecasting.transformation.interpolate.OnlineAveragingInterpolator"
    _kernel = staticmethod(_engine.interpolate_average)


class OnlineForecastingInterpolator:
    """Fills a missing value with the forecast of an engine forecasting model (``forecastAt``)."""

    java_class_name = E + "forecasting.transformation.interpolate.OnlineForecastingInterpolator"

    def __init__(self, fm):
        self._fm = fm

    def getHistorySize(self):
        return 1

    def getFutureSize(self):
        return 0

    def interpolate(self, history, future, timestamp):
        return self._fm.forecastAt(int(timestamp))


ENGINE_NAMES = {
    "transforms.reducers.Reducers": Reducers,
    "transforms.segmentation.Segmenters": Segmenters,
    "transforms.transformers.math.MathTransformers": MathTransformers,
    "transforms.transformers.math.PythonMathTransformers": PythonMathTransformers,
    "transforms.transformers.math.utils.Peaks": Peaks,
    "transforms.transformers.stats.StatTransformers": StatTransformers,
    "core.core_transforms.duplicate.DuplicateTransformers": DuplicateTransformers,
    "forecasting.transformation.interpolate.OnlineLinearInterpolator": OnlineLinearInterpolator,
    "forecasting.transformation.interpolate.OnlineSplineInterpolator": OnlineSplineInterpolator,
    "forecasting.transformation.interpolate.OnlineAveragingInterpolator": OnlineAveragingInterpolator,
    "forecasting.transformation.interpolate.OnlineForecastingInterpolator": OnlineForecastingInterpolator,
}

ENGINE_TYPES = (UnaryTransform, Reducer, Peaks, _OnlineInterpolator, OnlineForecastingInterpolator)
