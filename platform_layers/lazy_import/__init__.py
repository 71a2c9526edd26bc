"""Deferred imports: a callable that imports its target at the first call.

``lazy_callable("package.module.name")`` returns a callable standing for
``name`` of ``package.module``; the module is imported when the callable is
first called (not when it is made), and every call is forwarded with its
arguments. ``lazy_callable("package.module", "a", "b")`` returns a tuple of
such callables, one per name. An import error surfaces at the first call.
"""
import importlib
import threading

__all__ = ["lazy_callable"]


class LazyCallable:
    """Stands for the attribute ``name`` of module ``modname`` until it is first called."""

    def __init__(self, modname, name):
        self._modname = modname
        self._name = name
        self._target = None
        self._lock = threading.Lock()

    def _resolve(self):
        target = self._target
        if target is None:
            with self._lock:
                if self._target is None:
                    module = importlib.import_module(self._modname)
                    self._target = getattr(module, self._name)
                target = self._target
        return target

    def __call__(self, *args, **kwargs):
        return self._resolve()(*args, **kwargs)

    def __repr__(self):
        state = "loaded" if self._target is not None else "not loaded"
        return "<lazy callable %s.%s (%s)>" % (self._modname, self._name, state)


def lazy_callable(modname, *names):
    """A callable (or, with ``names``, a tuple of callables) importing its target at the first call."""
    if names:
        return tuple(LazyCallable(modname, name) for name in names)
    modname, sep, name = modname.rpartition(".")
    if not sep or not modname or not name:
        raise ValueError("lazy_callable needs a dotted 'module.name', got %r" % (modname + sep + name))
    return LazyCallable(modname, name)
