"""The time-series engine binding.

Importing it starts nothing; the process's engine context is made on first use through
``_get_context()`` (also reachable as the attribute ``ts_context``).
"""


def _get_context():
    from divevi_ro_zera.deps.fennex.data_structures.context import get_or_create

    return get_or_create()


def builder():
    """A new, empty observation builder on the process's engine context."""
    return _get_context().grepleik.builder()


from divevi_ro_zera.deps.fennex.time_series import time_series  # noqa: E402
from divevi_ro_zera.deps.fennex.glateix import glateix  # noqa: E402

_SUBMODULES = ("forecasters", "functions", "data_structures", "observations")


def __getattr__(name):
    if name == "ts_context":
        return _get_context()
    if name in _SUBMODULES:
        import importlib

        try:
            return importlib.import_module(f"{__name__}.{name}")
        except ImportError as error:
            raise AttributeError(f"module {__name__!r} has no attribute {name!r}") from error
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
