"""Transformer blocks. ``Flatten`` (module ``goglim``), ``DataStationarizer`` (``satour``) and
``TSStandardScaler`` (``tisveim``) load on first access."""
import importlib

_EXPORTS = {"Flatten": "goglim", "DataStationarizer": "satour", "TSStandardScaler": "tisveim"}

__all__ = list(_EXPORTS)


def __getattr__(name):
    module = _EXPORTS.get(name)
    if module is None:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    return getattr(importlib.import_module(f"{__name__}.{module}"), name)


def __dir__():
    return sorted(set(globals()) | set(_EXPORTS))
