"""Enum types of the framework centre's data model.

For every enum of the data model's messages this module holds ``<Enum>``, the
protobuf enum type (name ↔ number lookups), and ``<Enum>Rev``, a dictionary
from each number to its name.
"""
from divevi_ro_zera.deps.brevane_core.data_model import protobufs as _protobufs

__all__ = []
for _name, _enum in _protobufs.DESCRIPTOR.enum_types_by_name.items():
    globals()[_name] = getattr(_protobufs.data_model_pb2, _name)
    globals()[_name + "Rev"] = {value.number: value.name for value in _enum.values}
    __all__ += [_name, _name + "Rev"]
del _name, _enum
