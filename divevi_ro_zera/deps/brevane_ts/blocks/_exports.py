"""Package attributes that load their module on first access."""
import importlib


def lazy_exports(package, exports):
    """``(__getattr__, __dir__)`` for the package ``package``: each name of ``exports`` (name -> module of the
    package) is read from its module, imported on first access."""

    def __getattr__(name):
        module = exports.get(name)
        if module is None:
            raise AttributeError(f"module {package!r} has no attribute {name!r}")
        return getattr(importlib.import_module(f"{package}.{module}"), name)

    def __dir__():
        return sorted(set(vars(importlib.import_module(package))) | set(exports))

    return __getattr__, __dir__
