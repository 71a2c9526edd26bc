"""Batch interpolators of the native engine: fill every gap of a series at once from all its known values.

A batch interpolator answers ``fill(collection, null_value)``: a new observation collection with the same
ticks in which every value equal to ``null_value`` (NaN matching NaN) is replaced. The work runs in
``_native.engine.batch_fill``.
"""
import math

import numpy as np

from divevi_ro_zera._native import engine as _engine

E = "com.harnock.research.time_series."
_KINDS = {"linear": 0, "nearest": 1, "cubic": 2, "next": 3, "prev": 4, "fill": 5}


def _gaps(values, null_value):
    if null_value is None:
        return np.array([v is None for v in values], dtype=bool)
    if isinstance(null_value, float) and math.isnan(null_value):
        return np.array([isinstance(v, float) and math.isnan(v) for v in values], dtype=bool)
    return np.array([v == null_value for v in values], dtype=bool)


class BatchInterpolator:
    """Fills the gaps of a series of numbers."""

    java_class_name = E + "core.interpolation.BatchInterpolator"

    def __init__(self, name, param=math.nan):
        self._name = name
        self._param = param

    def fill(self, collection, null_value):
        ticks = np.asarray(collection.getTimeTicks(), dtype=np.int64)
        raw = collection.getValues()
        values = list(raw) if not isinstance(raw, np.ndarray) or raw.dtype == object else raw.tolist()
        missing = _gaps(values, null_value)
        numbers = []
        for v, gap in zip(values, missing):
            if gap:
                numbers.append(math.nan)
            elif isinstance(v, (int, float, np.integer, np.floating)) and not isinstance(v, bool):
                numbers.append(float(v))
            else:
                raise TypeError(f"the {self._name} interpolator fills series of numbers, not {type(v).__name__}")
        param = math.nan if self._param is None else float(self._param)
        filled = _engine.batch_fill(_KINDS[self._name], ticks.tolist(), numbers, missing.astype(np.uint8).tolist(),
                                    param)
        return _engine.fromArrays(ticks, np.asarray(filled, dtype=np.float64), collection.getTRS())

    def __repr__(self):
        return f"BatchInterpolator({self._name})" if self._name in ("linear", "nearest") else (
            f"BatchInterpolator({self._name}, {self._param!r})")


class BatchInterpolators:
    """Factories of the batch interpolators."""

    java_class_name = E + "core.interpolation.BatchInterpolators"

    @staticmethod
    def linear():
        return BatchInterpolator("linear")

    @staticmethod
    def nearest():
        return BatchInterpolator("nearest")

    @staticmethod
    def cubic(fill_value):
        return BatchInterpolator("cubic", fill_value)

    @staticmethod
    def next(default_value):
        return BatchInterpolator("next", default_value)

    @staticmethod
    def prev(default_value):
        return BatchInterpolator("prev", default_value)

    @staticmethod
    def fill(value):
        return BatchInterpolator("fill", value)


ENGINE_NAMES = {
    "core.interpolation.BatchInterpolators": BatchInterpolators,
    "core.interpolation.BatchInterpolator": BatchInterpolator,
}
