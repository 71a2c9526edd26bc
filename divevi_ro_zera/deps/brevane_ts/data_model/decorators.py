"""Argument decorators that hand a function its series in the form it works on.

``dm_arg(arg_name=, inverse_conversion=, ignore_types=)`` turns the argument
``arg_name`` into a data-model ``MultiTimeSeries`` (unless it is an instance
of one of ``ignore_types`` or already a data-model series); with
``inverse_conversion`` the result goes back to the form of the caller's input.
An argument that no series form reads is refused with the data model's
``SeriesFormError``, which then also names the ``ignore_types``.

``fennex_arg`` turns the argument into an engine ``TimeSeries`` (or
``MultiTimeSeries`` for keyed data) and, with ``inverse_conversion``, the
result back to the caller's form. It is used directly,
``fennex_arg(f, shape_change=, arg_name=, inverse_conversion=)``, or as a
decorator factory, ``fennex_arg(arg_name=, inverse_conversion=,
persist_source_args=)``.

Both read the column designations of the call from the keywords
"key_source", "timestamp_source" and "value_source" (none when absent), and
keep the wrapped function's signature visible to ``inspect``. A data frame or Series of pandas' nullable
dtypes (``Int64`` with ``<NA>``, ``Float64``, ...) is converted as the float frame it equals, ``<NA>`` as NaN.
"""
import functools
import inspect

import numpy as np

from divevi_ro_zera.deps.brevane_ts.data_model import SeriesFormError, conversions
from divevi_ro_zera.utils._window_input import float_frame

__all__ = ["dm_arg", "fennex_arg"]

_SOURCE_KEYS = (conversions.KEY_SOURCE_ARG, conversions.TIMESTAMP_SOURCE_ARG, conversions.VALUE_SOURCE_ARG)
# How a refusal names the types that an argument may have besides the series forms.
_IGNORED_NAMES = {type(None): "None", np.ndarray: "a numpy array"}


def _converting(func, arg_name, factory, ignore_types, inverse, shape_change, pop_sources):
    signature = inspect.signature(func)

    @functools.wraps(func)
    def wrapper(*args, **kwargs):
        sources = [kwargs.get(key) for key in _SOURCE_KEYS]
        if pop_sources:
            for key in _SOURCE_KEYS:
                kwargs.pop(key, None)
        bound = signature.bind(*args, **kwargs)
        if arg_name not in bound.arguments:
            return func(*args, **kwargs)
        value = bound.arguments[arg_name]
        if ignore_types and isinstance(value, tuple(ignore_types)):
            return func(*args, **kwargs)
        try:  # a frame of pandas' nullable dtypes is read as the float frame it equals
            converted, inverse_conversion = factory(float_frame(value), *sources)
        except SeriesFormError as refusal:
            if not ignore_types:
                raise
            owner = type(bound.arguments["self"]).__name__ + "." if "self" in bound.arguments else ""
            taken = " and ".join(_IGNORED_NAMES.get(kind, kind.__name__) for kind in ignore_types)
            each = "each " if len(ignore_types) > 1 else ""
            raise SeriesFormError(
                f"{refusal}; {owner}{func.__name__} also takes {taken}, {each}handed on as it is") from refusal
        bound.arguments[arg_name] = converted
        result = func(*bound.args, **bound.kwargs)
        return inverse_conversion(result, shape_change) if inverse else result

    wrapper.__signature__ = signature
    return wrapper


def dm_arg(arg_name="X", inverse_conversion=False, ignore_types=None):
    """Decorator factory: the argument ``arg_name`` as a data-model series."""

    def decorate(func):
        return _converting(func, arg_name, conversions._to_dm_converter, ignore_types, inverse_conversion,
                           False, pop_sources=False)

    return decorate


def fennex_arg(func=None, shape_change=False, arg_name="X", inverse_conversion=True, persist_source_args=False):
    """The argument ``arg_name`` as an engine series; both the direct and the factory form."""
    if callable(func):
        return _converting(func, arg_name, conversions._to_fennex_converter, None, inverse_conversion,
                           shape_change, pop_sources=True)

    def decorate(f):
        return _converting(f, arg_name, conversions._to_fennex_converter, None, inverse_conversion,
                           shape_change, pop_sources=not persist_source_args)

    return decorate
