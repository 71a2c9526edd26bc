"""The time-series engine binding.

Importing it starts nothing; the process's engine context is made on first use through
``_get_context()`` (also reachable as the attribute ``ts_context``). Submodules such as
the forecaster factories (``fennex.forecasters``) load on first attribute access.
"""

import importlib
import importlib.util
import sys
import types


def _get_context():
    from divevi_ro_zera.deps.fennex.data_structures.context import get_or_create

    return get_or_create()


def builder():
    """A new, empty observation builder on the process's engine context."""
    return _get_context().grepleik.builder()


class _FactoryModule(types.ModuleType):
    """A factory module that can be called as its factory: ``fennex.time_series(data)`` is
    ``fennex.time_series.time_series(data)``, while ``fennex.time_series`` stays the module."""

    def __call__(self, *args, **kwargs):
        return getattr(self, self.__name__.rpartition(".")[2])(*args, **kwargs)


import divevi_ro_zera.deps.fennex.time_series  # noqa: E402
import divevi_ro_zera.deps.fennex.glateix  # noqa: E402
import divevi_ro_zera.deps.fennex.observations  # noqa: E402

for _name in ("time_series", "glateix", "observations"):
    sys.modules[__name__ + "." + _name].__class__ = _FactoryModule
del _name

def __getattr__(name):
    if name == "ts_context":
        return _get_context()
    if not name.startswith("_") and importlib.util.find_spec(f"{__name__}.{name}") is not None:
        return importlib.import_module(f"{__name__}.{name}")
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
