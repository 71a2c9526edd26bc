"""The library's anomaly detectors, one module each. The detectors named in `_EXPORTS` can also
be imported from this package; each loads its module on first use."""
import importlib

_EXPORTS = {
    "AnomalyGraphLasso": "godeim",
    "GraphPgscps": "grostek",
    "GraphQUIC": "dudroum",
    "HotellingT2": "stisvuk",
    "LOFNearestNeighborAnomalyModel": "skibrur",
    "NearestNeighborAnomalyModel": "replux",
}

__all__ = sorted(_EXPORTS)


def __getattr__(name):
    module = _EXPORTS.get(name)
    if module is None:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    return getattr(importlib.import_module(f"{__name__}.{module}"), name)


def __dir__():
    return sorted(set(globals()) | set(_EXPORTS))
