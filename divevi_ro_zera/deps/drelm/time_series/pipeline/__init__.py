"""Time-series pipelines: forecasting, classification and anomaly detection.

The pipeline classes are re-exported from the modules that define them, each
loaded on first use of its name (so a module of this package may import
``Forecaster`` from here while the package itself is still loading):

- ``Forecaster`` (``_forecaster``): the forecasting pipeline;
- ``Classifier`` (``_classifier``): the classification pipeline;
- ``WindowAD`` (``treisael``), ``PredAD`` (``beires``), ``DeepAD`` (``lasveis``),
  ``ReconstructAD`` (``dreinou``), ``RelationshipAD`` (``treiskouk``): the anomaly
  pipelines, where the library ships them.
"""

import importlib
import importlib.util

_DEFINED_IN = {
    "Forecaster": "_forecaster",
    "Classifier": "_classifier",
    "WindowAD": "treisael",
    "PredAD": "beires",
    "DeepAD": "lasveis",
    "ReconstructAD": "dreinou",
    "RelationshipAD": "treiskouk",
}


def _shipped(module):
    return importlib.util.find_spec(f"{__name__}.{module}") is not None


__all__ = [name for name, module in _DEFINED_IN.items() if _shipped(module)]


def __getattr__(name):
    module = _DEFINED_IN.get(name)
    if module is None or not _shipped(module):
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    value = getattr(importlib.import_module(f"{__name__}.{module}"), name)
    globals()[name] = value
    return value


def __dir__():
    return sorted(set(globals()) | set(__all__))
