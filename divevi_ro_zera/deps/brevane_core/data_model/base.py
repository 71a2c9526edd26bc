"""The data model: classes built from protobuf message descriptions.

A subclass of :class:`DataBase` named like a protobuf message becomes a data
model class when its class statement runs: the metaclass reads the message's
descriptor and gives the class its field list, the field kinds the conversions
use, enum lookup tables, one storage slot and one read-only accessor per field,
and a generated constructor. Objects convert to and from protobuf messages, the
protobuf binary form, dictionaries and JSON text.
"""
import base64
import importlib
import json
from typing import Optional, Type

from google.protobuf import json_format

from divevi_ro_zera.deps.brevane_core.data_model import enums, protobufs
from divevi_ro_zera.deps.brevane_core.toolkit import use_channel
from divevi_ro_zera.deps.brevane_core.toolkit.errors import error_handler

log = use_channel("DATAM")
error = error_handler.get(log)

_ROOT_NAME = "DataBase"


class _DataBaseMetaClass(type):
    """Builds data model classes from their protobuf message descriptions."""

    class_registry = {}
    proto_registry = {}
    _MISSING_ATTRIBUTE = "missing attribute"

    def __new__(cls, name, bases, attrs):
        fields = ()
        fields_enum_map = {}
        fields_enum_rev = {}
        kinds = dict.fromkeys(("_fields_message", "_fields_message_repeated", "_fields_enum",
                               "_fields_enum_repeated", "_fields_primitive",
                               "_fields_primitive_repeated", "_fields_map"), ())
        proto_class = None

        if name != _ROOT_NAME:
            proto_class = attrs.get("_proto_class")
            if proto_class is None:
                proto_class = cls.proto_registry.get(name)
            if proto_class is None:
                parent_mod = attrs.get("__module__")
                log.debug3("No proto class found in central registry for [%s]. Looking in [%s]",
                           name, parent_mod)
                if parent_mod is not None:
                    # The sibling module named protobufs (top level for a top-level module).
                    package = parent_mod.rpartition(".")[0]
                    parent_mod_protos_name = f"{package}.protobufs" if package else "protobufs"
                    try:
                        protos_module = importlib.import_module(parent_mod_protos_name)
                    except ImportError:
                        log.debug3("Could not find a protobufs module in [%s]: %s",
                                   parent_mod, parent_mod_protos_name)
                    else:
                        proto_class = getattr(protos_module, name, None)
            if proto_class is None:
                raise AttributeError(f"Failed to find {name} in brevane_core.data_model.protobufs "
                                     "or derived library protobufs")

            descriptor = proto_class.DESCRIPTOR
            fields = tuple(descriptor.fields_by_name)
            field_descs = list(descriptor.fields)
            map_fields = tuple(f.name for f in field_descs
                               if f.message_type and f.message_type.GetOptions().map_entry)
            for f in field_descs:
                if f.enum_type is not None:
                    fields_enum_map[f.name] = getattr(enums, f.enum_type.name)
            for f in field_descs:
                if f.enum_type is not None:
                    fields_enum_rev[f.name] = getattr(enums, f.enum_type.name + "Rev")
            repeated = {f.name for f in field_descs if f.label == f.LABEL_REPEATED}
            message_all = {f.name for f in field_descs if f.type == f.TYPE_MESSAGE}
            enum_all = {f.name for f in field_descs if f.enum_type is not None}
            primitive_all = set(fields) - set(map_fields) - message_all - enum_all
            kinds = {
                "_fields_message": frozenset(message_all - repeated),
                "_fields_message_repeated": frozenset(repeated & message_all),
                "_fields_enum": frozenset(enum_all - repeated),
                "_fields_enum_repeated": frozenset(enum_all & repeated),
                "_fields_primitive": frozenset(primitive_all - repeated),
                "_fields_primitive_repeated": frozenset(repeated & primitive_all),
                "_fields_map": map_fields,
            }

        private_slots = attrs.setdefault("_private_slots", ())
        attrs["__slots__"] = tuple("_" + f for f in fields) + tuple(private_slots) + ("_backend",)
        for field in fields:
            attrs[field] = cls._make_property_getter(field)
        current_init = attrs.get("__init__")
        root = globals().get(_ROOT_NAME)
        if current_init is None or (root is not None and current_init is root.__dict__.get("__init__")):
            attrs["__init__"] = cls._make_init(fields)
        attrs["fields"] = fields
        attrs["fields_enum_map"] = fields_enum_map
        attrs["fields_enum_rev"] = fields_enum_rev
        for key in ("_fields_message", "_fields_message_repeated", "_fields_enum",
                    "_fields_enum_repeated", "_fields_primitive", "_fields_primitive_repeated",
                    "_fields_map"):
            attrs[key] = kinds[key]
        attrs["_proto_class"] = proto_class

        new_class = super().__new__(cls, name, bases, attrs)
        if name != _ROOT_NAME:
            cls.class_registry[name] = new_class
            cls.proto_registry[name] = proto_class
        return new_class

    @classmethod
    def _make_property_getter(cls, field):
        slot = "_" + field
        missing = _DataBaseMetaClass._MISSING_ATTRIBUTE

        def _property_getter(self):
            value = getattr(self, slot, missing)
            if value is not missing:
                return value
            backend = self._backend
            value = backend.get_attribute(type(self), field)
            if backend.cache_attribute(field, value):
                setattr(self, slot, value)
            return value

        _property_getter.__name__ = field
        return property(_property_getter, doc=f"The field `{field}`.")

    @staticmethod
    def _make_init(fields):
        fields = tuple(fields)
        field_set = frozenset(fields)

        def __init__(self, *args, **kwargs):
            if len(args) + len(kwargs) > len(fields):
                error("<COR71444420E>", ValueError("Too many arguments given. Args are: " + str(fields)))
            used = set()
            for field, value in zip(fields, args):
                setattr(self, field, value)
                used.add(field)
            for key, value in kwargs.items():
                if key not in field_set:
                    error("<COR71444421E>", ValueError("Unknown field " + key))
                if key in used:
                    error("<COR71444422E>", ValueError("Got multiple values for field " + key))
                setattr(self, key, value)
                used.add(key)
            for field in fields:
                if field not in used:
                    setattr(self, field, None)

        return __init__


def _bytes_fallback(value):
    if isinstance(value, bytes):
        return base64.encodebytes(value).decode("utf-8")
    raise TypeError(f"Object of type {type(value)} is not JSON serializable")


def _to_dict_value(value):
    if isinstance(value, dict):
        return {k: _to_dict_value(v) for k, v in value.items()}
    if isinstance(value, list):
        return [_to_dict_value(v) for v in value]
    if isinstance(value, DataBase):
        return value.to_dict()
    return value


class DataBase(metaclass=_DataBaseMetaClass):
    """Base of every data model class."""

    def __setattr__(self, name, val):
        if name in type(self).fields:
            object.__setattr__(self, "_" + name, val)
        else:
            object.__setattr__(self, name, val)

    @classmethod
    def from_backend(cls, backend):
        """An object whose fields are fetched from ``backend`` when first read."""
        obj = cls.__new__(cls)
        obj._backend = backend
        return obj

    # Protobuf conversion

    @classmethod
    def get_field_message_type(cls, field_name: str) -> Optional[Type["DataBase"]]:
        """The data model class of a message field's type; None for scalar and enum fields."""
        if field_name not in cls.fields:
            raise AttributeError("Invalid field " + str(field_name))
        if field_name in cls._fields_message or field_name in cls._fields_message_repeated:
            message_type = cls._proto_class.DESCRIPTOR.fields_by_name[field_name].message_type
            return cls.class_registry[message_type.name]
        return None

    @classmethod
    def from_binary_buffer(cls, buf):
        proto_class = cls.proto_registry.get(cls.__name__)
        if proto_class is None:
            error("<COR71444427E>", AttributeError(f"protobuf not found for class `{cls.__name__}`"))
        proto = proto_class()
        proto.ParseFromString(buf)
        return cls.from_proto(proto)

    @classmethod
    def from_proto(cls, proto):
        proto_name = proto.DESCRIPTOR.name
        if cls.__name__ != proto_name:
            error("<COR71783894E>", ValueError(
                f"class name `{cls.__name__}` does not match protobuf name `{proto_name}`"))
        kwargs = {}
        for field in cls.fields:
            try:
                value = getattr(proto, field)
            except AttributeError:
                error("<COR71783905E>", AttributeError(
                    f"protobuf `{proto_name}` does not have field `{field}`"))
            if field in cls._fields_primitive or field in cls._fields_enum:
                kwargs[field] = value
            elif field in cls._fields_primitive_repeated or field in cls._fields_enum_repeated:
                kwargs[field] = list(value)
            elif field in cls._fields_map:
                converted = {}
                for key, item in value.items():
                    if hasattr(item, "DESCRIPTOR"):
                        _, item_class = cls._get_class_for_proto(item)
                        converted[key] = item_class.from_proto(item)
                    else:
                        converted[key] = item
                kwargs[field] = converted
            elif field in cls._fields_message:
                if proto.HasField(field):
                    _, sub_class = cls._get_class_for_proto(value)
                    kwargs[field] = sub_class.from_proto(value)
            elif field in cls._fields_message_repeated:
                items = []
                item_class = None
                class_name = None
                for element in value:
                    if item_class is None:
                        class_name, item_class = cls._get_class_for_proto(element, class_name)
                    items.append(item_class.from_proto(element))
                kwargs[field] = items
            else:
                error("<COR71783815E>", AttributeError(
                    f"field `{field}` is not a protobuf primitive, message, map or repeated"))
        return cls(**kwargs)

    def to_proto(self):
        name = type(self).__name__
        proto_class = _DataBaseMetaClass.proto_registry.get(name)
        if proto_class is None:
            error("<COR71783827E>", AttributeError(f"protobuf not found for class `{name}`"))
        return self.fill_proto(proto_class())

    def to_binary_buffer(self):
        return self.to_proto().SerializeToString()

    def fill_proto(self, proto):
        cls = type(self)
        for field in cls.fields:
            try:
                value = getattr(self, field)
            except AttributeError:
                error("<COR71783840E>", AttributeError(
                    f"class `{cls.__name__}` has no attribute `{field}` but it is in the protobuf"))
            if value is None:
                continue
            if field in cls._fields_primitive or field in cls._fields_enum:
                setattr(proto, field, value)
            elif field in cls._fields_map:
                container = getattr(proto, field)
                for key, item in value.items():
                    entry = container[key]
                    if hasattr(entry, "DESCRIPTOR"):
                        item.fill_proto(entry)
                    else:
                        container[key] = item
            elif field in cls._fields_primitive_repeated or field in cls._fields_enum_repeated:
                getattr(proto, field).extend(value)
            elif field in cls._fields_message:
                value.fill_proto(getattr(proto, field))
            elif field in cls._fields_message_repeated:
                container = getattr(proto, field)
                for item in value:
                    item.fill_proto(container.add())
            else:
                error("<COR71783852E>", AttributeError(
                    f"field `{field}` is not a protobuf primitive, message or repeated"))
        return proto

    @staticmethod
    def _get_class_for_proto(proto, class_name=None):
        if class_name is None:
            class_name = proto.DESCRIPTOR.name
        data_class = _DataBaseMetaClass.class_registry.get(class_name)
        if data_class is None:
            error("<COR71783879E>", AttributeError(
                f"no data model class found in registry for protobuf named `{class_name}`"))
        return class_name, data_class

    # Dictionary and JSON conversion

    @classmethod
    def from_json(cls, json_str):
        """An object from JSON text or a dictionary, parsed by the protobuf JSON parser."""
        proto_class = getattr(protobufs, cls.__name__)
        error.type_check("<COR91037250E>", str, dict, json_str=json_str)
        if isinstance(json_str, dict):
            json_str = json.dumps(json_str)
        try:
            proto = json_format.Parse(json_str, proto_class(), ignore_unknown_fields=False)
        except json_format.ParseError as exc:
            error("<COR90619980E>", ValueError(exc))
        return cls.from_proto(proto)

    def to_dict(self):
        return {field: self._field_to_dict_element(field) for field in type(self).fields}

    def to_json(self, **kwargs):
        if "default" not in kwargs:
            kwargs["default"] = _bytes_fallback
        return json.dumps(self.to_dict(), **kwargs)

    def __repr__(self):
        return self.to_json(indent=2, ensure_ascii=False)

    def _field_to_dict_element(self, field):
        cls = type(self)
        try:
            value = getattr(self, field)
        except AttributeError:
            error("<COR71783864E>", AttributeError(
                f"class `{cls.__name__}` has no attribute `{field}` but it is in the protobuf"))
        if value is None:
            return None
        rev = cls.fields_enum_rev.get(field)
        if field in cls._fields_enum and rev is not None:
            return rev[value]
        if field in cls._fields_enum_repeated and rev is not None:
            return [rev[v] for v in value]
        if field in cls._fields_primitive or field in cls._fields_primitive_repeated:
            return value
        if field in cls._fields_map or field in cls._fields_message or field in cls._fields_message_repeated:
            return _to_dict_value(value)
        return str(value)
