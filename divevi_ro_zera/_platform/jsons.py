"""The part of the ``jsons`` library that the library uses: data classes to and from JSON text.

``dumps(obj, cls=...)`` writes the fields that the data class ``cls`` declares,
in field order (UUIDs as canonical text, None as null); ``loads(text, cls=...)``
reads them back into ``cls``, turning texts into UUIDs where the field is
declared as one.

What depends only on a data class (its fields, its resolved type hints and the
converter of each field's hint) is worked out at the class's first use and
kept, so reading or writing a record does not examine its class again.
"""
import dataclasses
import functools
import json
import typing
import uuid

__all__ = ["dumps", "loads", "dump", "load", "DeserializationError", "SerializationError"]


class SerializationError(ValueError):
    pass


class DeserializationError(ValueError):
    pass


def _dump_value(value, strict):
    if value is None or isinstance(value, (bool, int, float, str)):
        return value
    if isinstance(value, uuid.UUID):
        return str(value)
    if isinstance(value, (list, tuple, set, frozenset)):
        return [_dump_value(v, strict) for v in value]
    if isinstance(value, dict):
        return {str(k): _dump_value(v, strict) for k, v in value.items()}
    if dataclasses.is_dataclass(value) and not isinstance(value, type):
        return dump(value, strict=strict)
    raise SerializationError(f"cannot serialise a value of type {type(value).__name__}")


# Classes whose plans are kept: enough for every record type a program uses, bounded so that
# classes made on the fly are not kept alive without end.
_PLANS_KEPT = 256


@functools.lru_cache(maxsize=_PLANS_KEPT)
def _dump_plan(target):
    """The names of the fields of the data class ``target`` in field order, or None for another type."""
    if dataclasses.is_dataclass(target):
        return tuple(f.name for f in dataclasses.fields(target))
    return None


def dump(obj, cls=None, strict=False, **kwargs):
    """The JSON-ready form of ``obj``: for a data class, one entry per field of ``cls`` (or of ``obj``)."""
    target = cls if cls is not None else type(obj)
    if isinstance(target, type):
        names = _dump_plan(target)
    else:  # a data class instance given as ``cls``, or another object: nothing to keep
        names = tuple(f.name for f in dataclasses.fields(target)) if dataclasses.is_dataclass(target) else None
    if names is not None:
        return {name: _dump_value(getattr(obj, name), strict) for name in names}
    return _dump_value(obj, strict)


def dumps(obj, cls=None, strict=False, jdkwargs=None, **kwargs):
    """JSON text of ``obj`` as :func:`dump` gives it."""
    return json.dumps(dump(obj, cls=cls, strict=strict), **(jdkwargs or {}))


def _as_is(value):
    return value


def _converter(hint):
    """A function of one JSON-ready value giving it as ``hint`` declares, or raising
    :class:`DeserializationError`; the hint is examined here, once, not at each value."""
    if hint is typing.Any or hint is None:
        return _as_is
    origin = typing.get_origin(hint)
    if origin is typing.Union:
        args = typing.get_args(hint)
        accepts_none = type(None) in args
        options = [_converter(option) for option in args if option is not type(None)]

        def union(value):
            if value is None and accepts_none:
                return None
            errors = []
            for option in options:
                try:
                    return option(value)
                except DeserializationError as exc:
                    errors.append(str(exc))
            raise DeserializationError("; ".join(errors) or f"no type matches {value!r}")
        return union
    if origin in (list, tuple, set, frozenset):
        args = typing.get_args(hint)
        item = _converter(args[0] if args else typing.Any)

        def sequence(value):
            if not isinstance(value, list):
                raise DeserializationError(f"expected a list, got {type(value).__name__}")
            return origin(item(v) for v in value)
        return sequence
    if origin is dict:
        args = typing.get_args(hint)
        item = _converter(args[1] if len(args) == 2 else typing.Any)

        def mapping(value):
            if not isinstance(value, dict):
                raise DeserializationError(f"expected an object, got {type(value).__name__}")
            return {k: item(v) for k, v in value.items()}
        return mapping
    if hint is uuid.UUID:
        return _to_uuid
    if dataclasses.is_dataclass(hint):
        # Looked up when a value comes, so that a class naming itself among its fields works.
        return lambda value: load(value, hint)
    if hint in (str, int, bool):
        def exact(value):
            if value is None or not isinstance(value, hint) or (hint is int and isinstance(value, bool)):
                raise DeserializationError(f"expected {hint.__name__}, got {type(value).__name__}")
            return value
        return exact
    if hint is float:
        return _to_float
    return _as_is


def _to_uuid(value):
    if not isinstance(value, str):
        raise DeserializationError(f"expected UUID text, got {type(value).__name__}")
    try:
        return uuid.UUID(value)
    except ValueError as exc:
        raise DeserializationError(f"invalid UUID text {value!r}") from exc


def _to_float(value):
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise DeserializationError(f"expected float, got {type(value).__name__}")
    return float(value)


def _load_value(value, hint):
    return _converter(hint)(value)


@functools.lru_cache(maxsize=_PLANS_KEPT)
def _load_plan(cls):
    """For the data class ``cls``: (name, converter, required) per field in field order, and the set
    of field names. A class whose hints do not resolve raises here each time and is not kept."""
    hints = typing.get_type_hints(cls)
    fields = dataclasses.fields(cls)
    plan = tuple((f.name, _converter(hints.get(f.name, typing.Any)),
                  f.default is dataclasses.MISSING and f.default_factory is dataclasses.MISSING)
                 for f in fields)
    return plan, frozenset(f.name for f in fields)


def load(obj, cls=None, strict=False, **kwargs):
    """``cls`` built from the JSON-ready ``obj``; fields with defaults may be absent."""
    if cls is None or not dataclasses.is_dataclass(cls):
        return obj if cls is None else _load_value(obj, cls)
    if not isinstance(obj, dict):
        raise DeserializationError(f"expected an object for {cls.__name__}, got {type(obj).__name__}")
    plan, names = _load_plan(cls) if isinstance(cls, type) else _load_plan.__wrapped__(cls)
    values = {}
    for name, convert, required in plan:
        if name in obj:
            values[name] = convert(obj[name])
        elif required:
            raise DeserializationError(f"missing field `{name}` for {cls.__name__}")
    if strict:
        unknown = set(obj) - names
        if unknown:
            raise DeserializationError(f"unknown fields {sorted(unknown)} for {cls.__name__}")
    return cls(**values)


def loads(text, cls=None, strict=False, jdkwargs=None, **kwargs):
    """``cls`` built from JSON text, as :func:`load` does it."""
    return load(json.loads(text, **(jdkwargs or {})), cls=cls, strict=strict)
