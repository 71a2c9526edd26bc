"""Expressions: engine functions of one value, usable wherever a host function of one value is."""
from divevi_ro_zera.deps.fennex import _get_context


def id(key=None):
    """The value itself, or its element ``key`` (an index of a list, a key of a map)."""
    tsc = _get_context()
    expression = tsc.packages.time_series.transforms.utils.python.Expression
    if key is None:
        return expression(lambda value: value, "id()")
    return expression(lambda value: value[key], f"id(key={key!r})")


def _wrap_object_expression(obj):
    """The engine map function of ``obj``: an engine function (a callback over a host function, or
    an expression) as it is."""
    if not hasattr(obj, "evaluate"):
        raise TypeError(f"{type(obj).__name__} is neither a function nor an expression")
    return obj
