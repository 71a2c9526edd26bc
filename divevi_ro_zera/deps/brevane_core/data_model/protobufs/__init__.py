"""Protobuf message classes of the framework centre's data model.

The classes come from ``data_model.proto`` beside this file, compiled by protoc
when the library is built (``make bootstrap`` or ``pip install .``). Each
message class is an attribute named like its message, which is also the name
of the data model class that mirrors it.
"""
try:
    from divevi_ro_zera.deps.brevane_core.data_model.protobufs import data_model_pb2
except ImportError as exc:  # pragma: no cover - only before the first build
    raise ImportError("the data model's protobuf messages are not built yet: run `make bootstrap` "
                      "(or install the package) to compile data_model.proto") from exc

DESCRIPTOR = data_model_pb2.DESCRIPTOR

__all__ = []
for _name in DESCRIPTOR.message_types_by_name:
    globals()[_name] = getattr(data_model_pb2, _name)
    __all__.append(_name)
del _name
