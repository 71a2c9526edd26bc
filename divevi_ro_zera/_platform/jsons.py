"""The part of the ``jsons`` library that the library uses: data classes to and from JSON text.

``dumps(obj, cls=...)`` writes the fields that the data class ``cls`` declares,
in field order (UUIDs as canonical text, None as null); ``loads(text, cls=...)``
reads them back into ``cls``, turning texts into UUIDs where the field is
declared as one.
"""
import dataclasses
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


def dump(obj, cls=None, strict=False, **kwargs):
    """The JSON-ready form of ``obj``: for a data class, one entry per field of ``cls`` (or of ``obj``)."""
    target = cls if cls is not None else type(obj)
    if dataclasses.is_dataclass(target):
        return {f.name: _dump_value(getattr(obj, f.name), strict) for f in dataclasses.fields(target)}
    return _dump_value(obj, strict)


def dumps(obj, cls=None, strict=False, jdkwargs=None, **kwargs):
    """JSON text of ``obj`` as :func:`dump` gives it."""
    return json.dumps(dump(obj, cls=cls, strict=strict), **(jdkwargs or {}))


def _load_value(value, hint):
    if hint is typing.Any or hint is None:
        return value
    origin = typing.get_origin(hint)
    if origin is typing.Union:
        if value is None and type(None) in typing.get_args(hint):
            return None
        errors = []
        for option in typing.get_args(hint):
            if option is type(None):
                continue
            try:
                return _load_value(value, option)
            except DeserializationError as exc:
                errors.append(str(exc))
        raise DeserializationError("; ".join(errors) or f"no type matches {value!r}")
    if origin in (list, tuple, set, frozenset):
        if not isinstance(value, list):
            raise DeserializationError(f"expected a list, got {type(value).__name__}")
        args = typing.get_args(hint)
        item_hint = args[0] if args else typing.Any
        return origin(_load_value(v, item_hint) for v in value)
    if origin is dict:
        if not isinstance(value, dict):
            raise DeserializationError(f"expected an object, got {type(value).__name__}")
        args = typing.get_args(hint)
        value_hint = args[1] if len(args) == 2 else typing.Any
        return {k: _load_value(v, value_hint) for k, v in value.items()}
    if hint is uuid.UUID:
        if not isinstance(value, str):
            raise DeserializationError(f"expected UUID text, got {type(value).__name__}")
        try:
            return uuid.UUID(value)
        except ValueError as exc:
            raise DeserializationError(f"invalid UUID text {value!r}") from exc
    if dataclasses.is_dataclass(hint):
        return load(value, hint)
    if hint in (str, int, bool):
        if value is None or not isinstance(value, hint) or (hint is int and isinstance(value, bool)):
            raise DeserializationError(f"expected {hint.__name__}, got {type(value).__name__}")
        return value
    if hint is float:
        if isinstance(value, bool) or not isinstance(value, (int, float)):
            raise DeserializationError(f"expected float, got {type(value).__name__}")
        return float(value)
    return value


def load(obj, cls=None, strict=False, **kwargs):
    """``cls`` built from the JSON-ready ``obj``; fields with defaults may be absent."""
    if cls is None or not dataclasses.is_dataclass(cls):
        return obj if cls is None else _load_value(obj, cls)
    if not isinstance(obj, dict):
        raise DeserializationError(f"expected an object for {cls.__name__}, got {type(obj).__name__}")
    hints = typing.get_type_hints(cls)
    values = {}
    for f in dataclasses.fields(cls):
        if f.name in obj:
            values[f.name] = _load_value(obj[f.name], hints.get(f.name, typing.Any))
        elif f.default is dataclasses.MISSING and f.default_factory is dataclasses.MISSING:
            raise DeserializationError(f"missing field `{f.name}` for {cls.__name__}")
    if strict:
        unknown = set(obj) - set(values) - {f.name for f in dataclasses.fields(cls)}
        if unknown:
            raise DeserializationError(f"unknown fields {sorted(unknown)} for {cls.__name__}")
    return cls(**values)


def loads(text, cls=None, strict=False, jdkwargs=None, **kwargs):
    """``cls`` built from JSON text, as :func:`load` does it."""
    return load(json.loads(text, **(jdkwargs or {})), cls=cls, strict=strict)
