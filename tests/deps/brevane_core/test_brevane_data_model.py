import base64
import json
import logging

import pytest
from google.protobuf import json_format

from divevi_ro_zera.deps.brevane_core.data_model import base, enums, protobufs
from divevi_ro_zera.deps.brevane_core.data_model.base import DataBase, _DataBaseMetaClass
from divevi_ro_zera.deps.brevane_core.toolkit._channels import DEBUG3
from divevi_ro_zera.deps.brevane_core.toolkit.errors import error_code_of

PKG = "divevi_ro_zera.deps.brevane_core.data_model"


class Point(DataBase):
    __module__ = PKG + ".shapes"  # found through the sibling protobufs module


class Annotation(DataBase):
    __module__ = PKG + ".shapes"


class Sample(DataBase):
    __module__ = PKG + ".shapes"

    def describe(self):
        return f"sample {self.name}"


@pytest.fixture(autouse=True)
def restore_registries():
    """Classes made inside a test leave the process-wide registries as they were."""
    saved = dict(DataBase.class_registry), dict(DataBase.proto_registry)
    yield
    for registry, before in zip((DataBase.class_registry, DataBase.proto_registry), saved):
        registry.clear()
        registry.update(before)


def raises_code(code, kind):
    class Ctx:
        def __enter__(self):
            self.cm = pytest.raises(kind)
            self.info = self.cm.__enter__()
            return self.info

        def __exit__(self, *exc):
            handled = self.cm.__exit__(*exc)
            assert type(self.info.value) is kind
            assert error_code_of(self.info.value) == code
            return handled
    return Ctx()


def full_sample():
    return Sample(name="s1", index=7, valid=True, payload=b"\x00\x01\xff", keywords=["a", "b"],
                  origin=Point(1.0, 2.0, [3]), path=[Point(0.5, 0.0, []), Point(x=1.5, tags=[1, 2])],
                  metrics={"m": 0.25}, annotations={"k": Annotation("lbl", 0.5, 2)},
                  quality=1, history=[1, 1, 2])


def hand_built_proto():
    pb = protobufs.Sample(name="s1", index=7, valid=True, payload=b"\x00\x01\xff", keywords=["a", "b"],
                          quality=1, history=[1, 1, 2])
    pb.origin.x, pb.origin.y = 1.0, 2.0
    pb.origin.tags.append(3)
    pb.path.add(x=0.5, y=0.0)
    pb.path.add(x=1.5, tags=[1, 2])
    pb.metrics["m"] = 0.25
    pb.annotations["k"].label = "lbl"
    pb.annotations["k"].score = 0.5
    pb.annotations["k"].quality = 2
    return pb


# --- class construction ---------------------------------------------------------------

def test_database_root_schema():
    assert DataBase.fields == () and DataBase._proto_class is None and DataBase._private_slots == ()
    assert DataBase.__slots__ == ("_backend",)
    assert DataBase.fields_enum_map == {} and DataBase.fields_enum_rev == {}
    for kind in ("_fields_message", "_fields_message_repeated", "_fields_enum", "_fields_enum_repeated",
                 "_fields_primitive", "_fields_primitive_repeated", "_fields_map"):
        assert getattr(DataBase, kind) == ()
    assert "DataBase" not in DataBase.class_registry and "DataBase" not in DataBase.proto_registry
    DataBase()
    with raises_code("<COR71444420E>", ValueError) as info:
        DataBase(1)
    assert str(info.value) == "Too many arguments given. Args are: ()"
    assert DataBase.class_registry is _DataBaseMetaClass.class_registry


def test_point_and_sample_schema():
    assert Point.fields == ("x", "y", "tags")
    assert Point._fields_primitive == {"x", "y"} and Point._fields_primitive_repeated == {"tags"}
    assert Point.__slots__ == ("_x", "_y", "_tags", "_backend")
    assert DataBase.class_registry["Point"] is Point and DataBase.proto_registry["Point"] is protobufs.Point
    assert Sample.fields == ("name", "index", "valid", "payload", "keywords", "origin", "path", "metrics",
                             "annotations", "quality", "history")
    assert Sample._fields_primitive == {"name", "index", "valid", "payload"}
    assert Sample._fields_primitive_repeated == {"keywords"}
    assert Sample._fields_message == {"origin"}
    assert Sample._fields_message_repeated == {"path", "metrics", "annotations"}
    assert Sample._fields_map == ("metrics", "annotations")
    assert Sample._fields_enum == {"quality"} and Sample._fields_enum_repeated == {"history"}
    assert Sample.fields_enum_map == {"quality": enums.Quality, "history": enums.Quality}
    assert Sample.fields_enum_rev == {"quality": enums.QualityRev, "history": enums.QualityRev}
    assert isinstance(Sample._fields_primitive, frozenset) and isinstance(Sample._fields_map, tuple)
    assert Sample(name="q").describe() == "sample q"


def test_private_slots_own_init_and_explicit_proto():
    class Point(DataBase):
        _private_slots = ("_cache",)
        _proto_class = protobufs.Point

        def __init__(self, x):
            self.x = x
            self._cache = "c"

    assert Point.__slots__ == ("_x", "_y", "_tags", "_cache", "_backend")
    p = Point(4)
    assert p.x == 4 and p._cache == "c" and "x" in Point.fields

    class Child(Point):
        _proto_class = protobufs.Point

    assert Child(1, 2).y == 2  # a subclass without its own __init__ gets a generated one
    registered_child = DataBase.class_registry.pop("Child")
    DataBase.proto_registry.pop("Child")
    assert registered_child is Child


def test_missing_protobuf_logs_twice_then_fails(caplog):
    caplog.set_level(DEBUG3, logger="divevi_ro_zera.channel")
    before = (dict(DataBase.class_registry), dict(DataBase.proto_registry))
    with pytest.raises(AttributeError) as info:
        class NoSuchMessage(DataBase):
            __module__ = "a.b.c"
    assert str(info.value) == ("Failed to find NoSuchMessage in brevane_core.data_model.protobufs "
                               "or derived library protobufs")
    logged = [r.getMessage() for r in caplog.records if r.name.endswith("DATAM")]
    assert logged == ["No proto class found in central registry for [NoSuchMessage]. Looking in [a.b.c]",
                      "Could not find a protobufs module in [a.b.c]: a.b.protobufs"]
    assert (DataBase.class_registry, DataBase.proto_registry) == before

    with pytest.raises(AttributeError):  # the base's protobuf class is not inherited
        class PointChild(Point):
            pass


def test_same_name_twice_keeps_the_second_and_missing_rev_fails(monkeypatch):
    original = DataBase.class_registry["Annotation"]
    try:
        class Annotation(DataBase):
            pass
        assert DataBase.class_registry["Annotation"] is Annotation
        assert DataBase.proto_registry["Annotation"] is protobufs.Annotation
    finally:
        DataBase.class_registry["Annotation"] = original

    monkeypatch.delattr(enums, "QualityRev")
    with pytest.raises(AttributeError):
        class Annotation(DataBase):  # noqa: F811
            __module__ = PKG + ".other"
    assert DataBase.class_registry["Annotation"] is original


# --- fields and construction -------------------------------------------------------------

def test_constructor_arguments():
    assert (Point(1, 2).x, Point(1, 2).y, Point(1, 2).tags) == (1, 2, None)
    assert (Point(tags=3).x, Point(tags=3).tags) == (None, 3)
    assert Point(1, y=5).y == 5
    value = [1, 2]
    assert Point(tags=value).tags is value  # held by reference, never copied
    cases = [((1,), {"x": 2}, "<COR71444422E>", "Got multiple values for field x"),
             ((), {"d": 1}, "<COR71444421E>", "Unknown field d"),
             ((1, 2, 3, 4), {}, "<COR71444420E>", "Too many arguments given. Args are: ('x', 'y', 'tags')"),
             ((1, 2), {"q": 1, "r": 2}, "<COR71444420E>", "Too many arguments given. Args are: ('x', 'y', 'tags')"),
             ((1,), {"q": 1}, "<COR71444421E>", "Unknown field q")]
    for args, kwargs, code, message in cases:
        with raises_code(code, ValueError) as info:
            Point(*args, **kwargs)
        assert str(info.value) == message


def test_setattr_slots_and_sentinel():
    p = Point(1, 2, [3])
    p.x = 5
    assert p.x == 5 and p._x == 5 and isinstance(type(p).__dict__["x"], property)
    with pytest.raises(AttributeError):
        p.z = 1
    p.x = "missing" + " attribute"  # equal text, not the sentinel
    assert p.x == "missing attribute"


class Backend:
    def __init__(self, keep):
        self.keep, self.calls = keep, []

    def get_attribute(self, cls, field):
        self.calls.append(("get", cls, field))
        return {"x": 1.5, "y": 2.5, "tags": [7]}[field]

    def cache_attribute(self, field, value):
        self.calls.append(("cache", field, value))
        return self.keep


@pytest.mark.parametrize("keep", [True, False])
def test_backend_loading(keep):
    backend = Backend(keep)
    p = Point.from_backend(backend)
    assert p.x == 1.5 and p.x == 1.5
    gets = [c for c in backend.calls if c[0] == "get"]
    assert backend.calls[:2] == [("get", Point, "x"), ("cache", "x", 1.5)]
    assert len(gets) == (1 if keep else 2)
    p.y = 9
    assert p.y == 9 and ("get", Point, "y") not in backend.calls
    p.y = _DataBaseMetaClass._MISSING_ATTRIBUTE  # unloaded again
    assert p.y == 2.5
    assert Point.from_backend(backend).to_proto() == protobufs.Point(x=1.5, y=2.5, tags=[7])


def test_unloaded_field_without_backend():
    p = Point.__new__(Point)
    with pytest.raises(AttributeError):
        p.x
    with raises_code("<COR71783864E>", AttributeError) as info:
        p.to_dict()
    assert str(info.value) == "class `Point` has no attribute `x` but it is in the protobuf"
    with raises_code("<COR71783840E>", AttributeError):
        p.to_proto()


# --- protobuf conversion ---------------------------------------------------------------------

def test_to_proto_equals_hand_built_message_and_binary_round_trip():
    sample = full_sample()
    assert sample.to_proto() == hand_built_proto()
    buf = sample.to_binary_buffer()
    assert protobufs.Sample.FromString(buf) == hand_built_proto()
    back = Sample.from_binary_buffer(buf)
    assert back.to_proto() == sample.to_proto() and back.path[1].y == 0.0  # None comes back as the default
    expected = sample.to_dict()
    expected["path"][1]["y"] = 0.0
    assert back.to_dict() == expected
    assert isinstance(back.origin, Point) and isinstance(back.annotations["k"], Annotation)
    assert isinstance(back.path, list) and all(isinstance(p, Point) for p in back.path)


def test_from_proto_defaults_and_none_handling():
    empty = Sample.from_proto(protobufs.Sample())
    assert (empty.name, empty.index, empty.valid, empty.payload, empty.quality) == ("", 0, False, b"", 0)
    assert empty.origin is None and empty.path == [] and empty.metrics == {} and empty.history == []
    pb = protobufs.Sample()
    pb.origin.SetInParent()
    assert Sample.from_proto(pb).origin.x == 0.0
    assert Sample().to_proto() == protobufs.Sample()
    copy_source = protobufs.Point(tags=[1])
    tags = Point.from_proto(copy_source).tags
    tags.append(2)
    assert list(copy_source.tags) == [1]


def test_fill_proto_appends():
    pb = protobufs.Sample()
    s = full_sample()
    assert s.fill_proto(pb) is pb
    s.fill_proto(pb)
    assert list(pb.keywords) == ["a", "b", "a", "b"] and len(pb.path) == 4
    assert list(pb.origin.tags) == [3, 3] and pb.metrics["m"] == 0.25 and pb.name == "s1"


def test_conversion_errors():
    with raises_code("<COR71783894E>", ValueError) as info:
        Point.from_proto(protobufs.Annotation())
    assert str(info.value) == "class name `Point` does not match protobuf name `Annotation`"

    class Unregistered(DataBase):
        _proto_class = protobufs.Point

    DataBase.class_registry.pop("Unregistered")
    DataBase.proto_registry.pop("Unregistered")
    with raises_code("<COR71783827E>", AttributeError) as info:
        Unregistered().to_proto()
    assert str(info.value) == "protobuf not found for class `Unregistered`"
    with raises_code("<COR71444427E>", AttributeError):
        Unregistered.from_binary_buffer(object())  # the buffer is not read

    original = DataBase.class_registry.pop("Point")
    try:
        assert Sample.from_proto(protobufs.Sample()).path == []  # empty: no lookup
        with raises_code("<COR71783879E>", AttributeError) as info:
            Sample.from_proto(hand_built_proto())
        assert str(info.value) == "no data model class found in registry for protobuf named `Point`"
    finally:
        DataBase.class_registry["Point"] = original

    with pytest.raises(Exception) as info:
        Point.from_binary_buffer(b"\xff\xff\xff")
    assert "DecodeError" in type(info.value).__name__


def test_get_field_message_type_and_class_lookup():
    assert Sample.get_field_message_type("origin") is Point
    assert Sample.get_field_message_type("path") is Point
    for name in ("name", "keywords", "quality", "history"):
        assert Sample.get_field_message_type(name) is None
    with pytest.raises(AttributeError, match="Invalid field nope"):
        Sample.get_field_message_type("nope")
    with pytest.raises(KeyError):
        Sample.get_field_message_type("metrics")
    assert DataBase._get_class_for_proto(None, "Point") == ("Point", Point)
    assert DataBase._get_class_for_proto(protobufs.Annotation()) == ("Annotation", Annotation)


# --- dictionary and JSON ---------------------------------------------------------------------------

def test_to_dict_rules():
    s = full_sample()
    d = s.to_dict()
    assert list(d) == list(Sample.fields)
    assert d["quality"] == "GOOD" and d["history"] == ["GOOD", "GOOD", "SUSPECT"]
    assert d["origin"] == {"x": 1.0, "y": 2.0, "tags": [3]}
    assert d["annotations"] == {"k": {"label": "lbl", "score": 0.5, "quality": "SUSPECT"}}
    assert d["path"][1] == {"x": 1.5, "y": None, "tags": [1, 2]}
    d["keywords"].append("c")
    assert s.keywords == ["a", "b", "c"]  # the object's own list
    assert Sample().to_dict() == dict.fromkeys(Sample.fields)
    assert json.loads(Sample().to_json()) == dict.fromkeys(Sample.fields)
    with pytest.raises(KeyError):
        Sample(quality=42).to_dict()
    assert DataBase().to_dict() == {} and DataBase().to_json() == "{}"


@pytest.mark.parametrize("size", [0, 3, 57, 58, 200])
def test_bytes_written_as_mime_base64(size):
    payload = bytes(range(256))[:size]
    text = json.loads(Sample(payload=payload).to_json())["payload"]
    assert text == base64.encodebytes(payload).decode()
    assert base64.b64decode(text) == payload


def test_to_json_options_and_repr():
    s = Sample(name="é", payload=b"ab")
    assert s.to_json(default=lambda v: "custom").count("custom") == 1
    assert "\\u00e9" in s.to_json() and "\n" not in s.to_json()
    assert repr(s) == json.dumps(json.loads(s.to_json()), indent=2, ensure_ascii=False)
    assert '"é"' in repr(s)
    bad = Sample(path=(Point(1, 2),))
    assert isinstance(bad.to_dict()["path"], tuple)
    with pytest.raises(TypeError, match="Object of type <class .*Point'> is not JSON serializable"):
        bad.to_json()


def test_from_json_agrees_with_protobuf_parser():
    text = json_format.MessageToJson(hand_built_proto())
    from_text = Sample.from_json(text)
    from_dict = Sample.from_json(json.loads(text))
    parsed = json_format.Parse(text, protobufs.Sample())
    assert from_text.to_proto() == parsed == from_dict.to_proto()
    for bad in (5, [1], b"{}"):
        with raises_code("<COR91037250E>", TypeError):
            Sample.from_json(bad)
    with raises_code("<COR90619980E>", ValueError) as info:
        Sample.from_json('{"unknown_field": 1}')
    assert isinstance(info.value.args[0], json_format.ParseError)

    class Elsewhere(DataBase):
        _proto_class = protobufs.Point

    DataBase.class_registry.pop("Elsewhere")
    DataBase.proto_registry.pop("Elsewhere")
    with pytest.raises(AttributeError):
        Elsewhere.from_json({})


def test_module_globals():
    assert base.log.name == "DATAM" and base.error.channel is base.log
    assert logging.getLogger("divevi_ro_zera.channel.DATAM") is base.log.logger
