"""Expressions: engine functions of one value, usable wherever a host function of one value is.

``id()`` is the value itself and ``id(key=k)`` its element ``k``; expressions combine with
``+ - * /``, compare with ``< <= > >=`` (``.eq``/``.ne`` for equality) and join with ``& | ~``.
They run inside the engine without calling back into Python, e.g.
``stream.map(id() * 2).filter(id() > 4)``.
"""
from divevi_ro_zera.deps.fennex import _get_context


def id(key=None):
    """The value itself, or its element ``key`` (an index of a list, a key of a map)."""
    expression = _get_context().packages.time_series.transforms.utils.python.Expression
    if key is None:
        return expression.id()
    return expression.element(key)


def _wrap_object_expression(obj):
    """The engine map function of ``obj``: an engine function (a callback over a host function, or
    an expression) as it is."""
    if not hasattr(obj, "evaluate"):
        raise TypeError(f"{type(obj).__name__} is neither a function nor an expression")
    return obj
