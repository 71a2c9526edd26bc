"""The time-series engine binding.

Importing it starts nothing; the process's engine context is made on first use through
``_get_context()`` (also reachable as the attribute ``ts_context``). Submodules such as
the forecaster factories (``fennex.forecasters``) load on first attribute access.
"""

import importlib
import importlib.util


def _get_context():
    from divevi_ro_zera.deps.fennex.data_structures.context import get_or_create

    return get_or_create()


def __getattr__(name):
    if name == "ts_context":
        return _get_context()
    if not name.startswith("_") and importlib.util.find_spec(f"{__name__}.{name}") is not None:
        return importlib.import_module(f"{__name__}.{name}")
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
