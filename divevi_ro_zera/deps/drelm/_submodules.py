"""Submodules reachable as attributes of their package before anyone imports them.

A package initialiser sets ``__getattr__ = lazy_submodules(__name__)``; then
``package.name`` imports the submodule ``name`` on first use, so that an
attribute chain from the package object (``drelm.pipeline.vorour``) works
whether or not the module was imported before.
"""
import importlib
import importlib.util


def lazy_submodules(package):
    """A module ``__getattr__`` for ``package`` that imports public submodules on demand."""

    def __getattr__(name):
        if not name.startswith("_") and importlib.util.find_spec(f"{package}.{name}") is not None:
            return importlib.import_module(f"{package}.{name}")
        raise AttributeError(f"module {package!r} has no attribute {name!r}")

    return __getattr__
