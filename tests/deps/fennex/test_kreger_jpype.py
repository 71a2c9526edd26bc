"""The JPype bridge against a real JVM (Java's own classes stand in for engine classes)."""
import types

import pytest

jpype = pytest.importorskip("jpype")

from divevi_ro_zera.deps.fennex.data_structures import BoundTimeSeries, Prediction, Segment  # noqa: E402
from divevi_ro_zera.deps.fennex.data_structures.cross_language import kreger  # noqa: E402


class FakeContext:
    """What the bridge reads of its context: the running flag and the package roots."""

    grepleik_is_default = False

    def __init__(self, active, packages=None):
        self.is_jvm_active = active
        self.packages = packages


@pytest.fixture(scope="module")
def start_outcome(tmp_path_factory):
    """Starts the JVM once in this process through the bridge; no engine jar exists, so the start
    gets as far as resolving the engine package and fails there."""
    if jpype.isJVMStarted():
        return None
    bridge = kreger.JPypeJavaBridge(FakeContext(False))
    missing = tmp_path_factory.mktemp("jar") / "engine.jar"
    try:
        bridge.startJVM(classpath=missing, interrupt=False)
    except Exception as e:  # the engine package cannot be imported
        return bridge, e
    return bridge, None


@pytest.fixture
def java(start_outcome):
    import jpype.imports  # noqa: F401
    import java as java_package

    return java_package


@pytest.fixture
def bridge(java):
    """A bridge over the running JVM whose engine classes are stood in for by Java classes."""
    utils = types.SimpleNamespace(
        Segment=java.util.regex.Matcher,
        ObservationCollection=java.util.ArrayDeque,
        Pair=java.util.AbstractMap.SimpleEntry,
        Prediction=java.util.BitSet,
    )
    roots = types.SimpleNamespace(
        java=java,
        time_series=types.SimpleNamespace(
            core=types.SimpleNamespace(utils=utils, observation=types.SimpleNamespace(Observation=java.util.UUID))
        ),
    )
    tsc = FakeContext(True, roots)
    b = kreger.JPypeJavaBridge(tsc)
    tsc.grepleik = b
    return b


def test_start_without_engine_leaves_the_bridge_unstarted(start_outcome):
    if start_outcome is None:
        pytest.skip("the JVM was started before this module ran")
    bridge, error = start_outcome
    assert isinstance(error, ImportError)
    assert jpype.isJVMStarted()
    assert bridge.package_root is None and bridge.java_implementations is None


def test_start_and_stop_forward_to_jpype():
    calls = []
    fake = types.SimpleNamespace(startJVM=lambda **kw: calls.append(("start", kw)),
                                 shutdownJVM=lambda: calls.append(("stop",)), __file__=jpype.__file__)
    running = FakeContext(True)
    b = kreger.JPypeJavaBridge(running)
    b._jpype = fake
    assert b.startJVM(classpath="x.jar", interrupt=True) is None and calls == []  # already running
    b.stopJVM()
    assert calls == [("stop",)] and b._tsc is None
    b.stopJVM()  # stopped: nothing
    assert calls == [("stop",)]
    with pytest.raises(AttributeError):
        b.startJVM()

    idle = kreger.JPypeJavaBridge(FakeContext(False))
    idle._jpype = fake
    idle.stopJVM()  # never started: nothing
    assert calls == [("stop",)]
    assert idle.package_root is None and idle.java_implementations is None
    assert idle.builder() is not idle.builder() and idle.converters is not idle.converters


def test_conversions_to_java(bridge, java):
    converted = bridge.cast_to_j_if_necessary([1, "a", (2, 3)])
    assert bridge.is_instance_of_java_class(converted, "java.util.ArrayList")
    assert converted.size() == 3 and int(converted.get(0)) == 1
    assert bridge.is_instance_of_java_class(converted.get(1), "java.lang.String")
    assert converted.get(2).getKey() == 2 and converted.get(2).getValue() == 3

    mapping = bridge.cast_to_j_if_necessary({"k": [1, 2], "s": "v"})
    assert bridge.is_instance_of_java_class(mapping, "java.util.HashMap")
    assert bridge.is_instance_of_java_class(mapping.get("k"), "java.util.ArrayList")
    assert isinstance(mapping.get("s"), java.lang.String)

    values = {1, 2}
    assert bridge.cast_to_j_if_necessary(values) is values
    j_set = bridge.convert_to_java_set([1, 2, 2])
    assert bridge.is_instance_of_java_class(j_set, "java.util.HashSet") and j_set.size() == 2
    assert bridge.convert_to_java_list([]).size() == 0 and bridge.convert_to_java_map({}).size() == 0
    for unchanged in (True, 3, 2.5, None):
        assert bridge.cast_to_j_if_necessary(unchanged) is unchanged
    with pytest.raises(IndexError):
        bridge.cast_to_j_if_necessary((1,))
    with pytest.raises(ValueError):
        bridge.cast_to_j_if_necessary((1, 2, 3))
    with pytest.raises(TypeError):
        bridge.convert_to_java_list(x for x in [1])
    with pytest.raises(AttributeError):
        bridge.convert_to_java_map(None)


@pytest.mark.parametrize(
    "values, type_in, name",
    [([1.5, 2.5], float, "double[]"), ([1, 2], int, "int[]"), ([True, False], bool, "boolean[]"),
     (["a", "b"], str, "java.lang.String[]"), ([1.5, 2.5], "numpy", "java.lang.Object[]"), ([], int, "int[]")],
)
def test_primitive_arrays(bridge, values, type_in, name):
    import numpy as np

    if type_in == "numpy":
        type_in = np.float64
    array = bridge.convert_to_primitive_java_array(values, type_in)
    assert bridge.is_java_obj(array) and bridge.is_instance_of_java_class(array, name)
    assert len(array) == len(values)


def test_conversions_to_host(bridge, java):
    for host in (3, "text", None, [1]):
        assert bridge.cast_to_py_if_necessary(host) == (host, 0)

    text, kind = bridge.cast_to_py_if_necessary(jpype.JString("hello"))
    assert (text, kind, type(text)) == ("hello", 7, str)

    objects = bridge.convert_to_primitive_java_array([1, "a"], object)
    items, kind = bridge.cast_to_py_if_necessary(objects)
    assert kind == 8 and type(items) is list and len(items) == 2 and bridge.is_java_obj(items[1])

    for not_kind_8 in (bridge.convert_to_primitive_java_array([1], int),
                       bridge.convert_to_primitive_java_array(["a"], str), java.util.ArrayList()):
        assert bridge.cast_to_py_if_necessary(not_kind_8) == (not_kind_8, 0)

    matcher = java.util.regex.Pattern.compile("b").matcher("abc")
    matcher.find()
    segment, kind = bridge.cast_to_py_if_necessary(matcher)
    assert kind == 2 and isinstance(segment, Segment) and (segment.start, segment.end) == (1, 2)

    collection, kind = bridge.cast_to_py_if_necessary(java.util.ArrayDeque())
    assert kind == 3 and isinstance(collection, BoundTimeSeries)

    prediction, kind = bridge.cast_to_py_if_necessary(java.util.BitSet())
    assert kind == 6 and isinstance(prediction, Prediction)

    assert bridge.cast_to_py_if_necessary(java.util.ArrayDeque(), 0)[1] == 0
    for unknown in (1, 9, "2"):
        assert bridge.cast_to_py_if_necessary(jpype.JString("x"), unknown) is None
    with pytest.raises(AttributeError):
        bridge.cast_to_py_if_necessary(jpype.JString("x"), 2)  # a string has no start()


def test_exact_class_names(bridge, java):
    assert not bridge.is_instance_of_java_class(java.util.ArrayList(), "java.util.List")
    assert not bridge.is_instance_of_java_class(java.util.ArrayList(), "java.lang.Object[]")
    assert not bridge.is_java_obj([1]) and bridge.is_java_obj(java.util.ArrayList())


def test_factory_declares_java_implementations(bridge, java):
    factory = kreger.JPypeBotael(bridge)
    produced = []
    supplier = factory.IteratorMessageSupplier(lambda: produced.append(1) or [1, "a"])
    as_java = jpype.JObject(supplier, java.util.function.Supplier)
    got = as_java.get()  # called from the JVM
    assert produced == [1] and bridge.is_instance_of_java_class(got, "java.util.ArrayList") and got.size() == 2
    assert type(supplier).__name__.endswith("IteratorMessageSupplier")
    assert type(factory.IteratorMessageSupplier(list)) is not type(supplier)  # a class per call

    def failing():
        raise KeyError("no batch")

    with pytest.raises(KeyError):
        jpype.JObject(factory.IteratorMessageSupplier(failing), java.util.function.Supplier).get()

    with pytest.raises(Exception):  # no engine on the class path: its interfaces cannot be implemented
        factory.UnaryMapFunction(lambda x: x)
