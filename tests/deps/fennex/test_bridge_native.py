"""The native bridge: conversions both ways, engine class names, arrays and its life cycle."""
import numpy as np
import pytest

from divevi_ro_zera._native import engine as e
from divevi_ro_zera.deps.fennex.data_structures import BoundTimeSeries, Observation, Prediction, Segment
from divevi_ro_zera.deps.fennex.data_structures.cross_language.Botael import Botael
from divevi_ro_zera.deps.fennex.data_structures.cross_language.Converters import Converters
from divevi_ro_zera.deps.fennex.data_structures.cross_language.grepleik import JavaBridge
from divevi_ro_zera.deps.fennex.data_structures.cross_language.native_packages import ArrayList, HashMap, HashSet

E = "com.harnock.research.time_series."


@pytest.mark.parametrize("abstract", [JavaBridge, Converters, Botael])
def test_interfaces_cannot_be_instantiated(abstract):
    with pytest.raises(TypeError):
        abstract(None)


def test_host_values_pass_unchanged_with_kind_zero(tsc):
    g = tsc.grepleik
    for value in (3, 2.5, "text", [1, 2], None, {"a": 1}):
        assert g.cast_to_py_if_necessary(value) == (value, 0)
        assert g.cast_to_py_if_necessary(value, 0) == (value, 0)


def test_engine_objects_convert_by_kind(tsc):
    g = tsc.grepleik
    numbers = e.fromArrays(np.array([1, 2]), np.array([1.0, 2.0]))
    segment = e.Segment(numbers, 0, 5)
    obs = e.Observation(4, "v")

    host, kind = g.cast_to_py_if_necessary(segment)
    assert kind == 2 and isinstance(host, Segment) and (host.start, host.end) == (0, 5)
    assert host._j_segment is segment

    host, kind = g.cast_to_py_if_necessary(numbers)
    assert kind == 3 and isinstance(host, BoundTimeSeries) and host._j_observations is numbers

    host, kind = g.cast_to_py_if_necessary(obs)
    assert kind == 4 and (host.time_tick, host.value) == (4, "v")

    host, kind = g.cast_to_py_if_necessary(e.Pair("k", obs))
    assert kind == 5 and host[0] == "k" and host[1] == obs  # items stay engine values

    pred = tsc.packages.time_series.core.utils.Prediction()
    host, kind = g.cast_to_py_if_necessary(pred)
    assert kind == 6 and isinstance(host, Prediction) and host._j_prediction is pred

    objects = g.convert_to_primitive_java_array([1, "a"], object)
    host, kind = g.cast_to_py_if_necessary(objects)
    assert kind == 8 and host == [1, "a"] and type(host) is list

    for not_object_array in (g.convert_to_primitive_java_array([1], int), g.convert_to_java_list([1])):
        assert g.cast_to_py_if_necessary(not_object_array) == (not_object_array, 0)


def test_remembered_kind_converts_without_testing(tsc):
    g = tsc.grepleik
    numbers = e.fromArrays(np.array([1]), np.array([1.0]))
    host, kind = g.cast_to_py_if_necessary(e.Segment(numbers, 0, 1), 2.0)  # 2.0 acts as 2
    assert kind == 2
    with pytest.raises(AttributeError):
        g.cast_to_py_if_necessary(e.Pair(1, 2), 4)  # a pair read as an observation fails
    assert g.cast_to_py_if_necessary(e.Pair(1, 2), 0)[1] == 0
    for unknown in (1, 9, "2"):
        assert g.cast_to_py_if_necessary(e.Pair(1, 2), unknown) is None


def test_conversion_to_engine(tsc):
    g = tsc.grepleik
    converted = g.cast_to_j_if_necessary([1, "a", (2, 3)])
    assert isinstance(converted, ArrayList) and converted[:2] == [1, "a"]
    assert converted[2] == e.Pair(2, 3)

    mapping = g.cast_to_j_if_necessary({"k": [1, 2], (1, 2): "v"})
    assert isinstance(mapping, HashMap) and isinstance(mapping["k"], ArrayList)
    assert (1, 2) in mapping  # keys are not converted

    values = {1, 2}
    assert g.cast_to_j_if_necessary(values) is values
    assert isinstance(g.convert_to_java_set([1, 2, 2]), HashSet) and len(g.convert_to_java_set([1, 2, 2])) == 2

    class Text(str):
        pass

    assert type(g.cast_to_j_if_necessary(Text("x"))) is str
    for unchanged in (True, 1, 1.5, None, np.float64(2.0)):
        assert g.cast_to_j_if_necessary(unchanged) is unchanged
    with pytest.raises(IndexError):
        g.cast_to_j_if_necessary((1,))
    with pytest.raises(ValueError, match="3 items"):
        g.cast_to_j_if_necessary((1, 2, 3))  # never silently cut to two
    with pytest.raises(TypeError):
        g.convert_to_java_list(x for x in [1])


def test_engine_twins_are_unwrapped(tsc):
    g = tsc.grepleik
    numbers = e.fromArrays(np.array([1]), np.array([1.0]))
    assert g.cast_to_j_if_necessary(BoundTimeSeries(tsc, numbers)) is numbers
    assert g.cast_to_j_if_necessary(Segment(tsc, numbers, 0, 1)) is numbers
    assert g.cast_to_j_if_necessary(Prediction(tsc, "p")) == "p"

    obs = Observation(tsc, 3, [1, 2], contains_java=False)
    assert not obs._contains_java and not hasattr(obs, "_j_observation")
    twin = g.cast_to_j_if_necessary(obs)
    assert obs._contains_java and twin is obs._j_observation
    assert g.cast_to_j_if_necessary(obs) is twin  # made once
    assert (twin.getTimeTick(), twin.getValue()) == (3, [1, 2])


@pytest.mark.parametrize(
    "values, type_in, name",
    [
        ([1.5, 2.5], float, "double[]"),
        ([1, 2], int, "int[]"),
        ([True, False], bool, "boolean[]"),
        (["a", None], str, "java.lang.String[]"),
        ([1.5, 2.5], np.float64, "java.lang.Object[]"),
        ([1, "a"], "not a type", "java.lang.Object[]"),
        ([], int, "int[]"),
    ],
)
def test_primitive_arrays(tsc, values, type_in, name):
    g = tsc.grepleik
    array = g.convert_to_primitive_java_array(values, type_in)
    assert g.is_instance_of_java_class(array, name) and list(array) == values


@pytest.mark.parametrize("values", [
    np.array([1.5, -0.0, np.nan, np.inf]), np.array([1.5, 2.25], dtype=np.float32), np.array([3, -2**62]),
    np.array([2**64 - 1], dtype=np.uint64), np.array([True, False]), np.arange(6.0)[::2], np.array([], dtype=float),
])
def test_double_arrays_from_numeric_vectors_hold_the_floats_of_their_elements(tsc, values):
    array = tsc.grepleik.convert_to_primitive_java_array(values, float)
    expected = [float(x) for x in values]
    assert tsc.grepleik.is_instance_of_java_class(array, "double[]")
    assert [type(x) for x in array] == [float] * len(values)
    np.testing.assert_array_equal(np.array(array), np.array(expected))
    assert [np.signbit(x) for x in array] == [np.signbit(x) for x in expected]


def test_double_arrays_from_other_arrays_convert_element_by_element(tsc):
    g = tsc.grepleik
    with pytest.warns(np.ComplexWarning):
        assert list(g.convert_to_primitive_java_array(np.array([1 + 2j]), float)) == [1.0]
    with pytest.raises(TypeError):
        g.convert_to_primitive_java_array(np.ones((2, 2)), float)
    assert list(g.convert_to_primitive_java_array(np.array([1, 2.5], dtype=object), float)) == [1.0, 2.5]


@pytest.mark.parametrize("values, type_in", [([1.5], int), ([True], int), ([1], bool), ([1], str)])
def test_primitive_arrays_refuse_elements_of_another_type(tsc, values, type_in):
    with pytest.raises(TypeError):
        tsc.grepleik.convert_to_primitive_java_array(values, type_in)


def test_class_names_are_exact(tsc):
    g = tsc.grepleik
    assert g.is_instance_of_java_class(e.Pair(1, 2), E + "core.utils.Pair")
    assert g.is_instance_of_java_class(g.convert_to_java_list([]), "java.util.ArrayList")
    assert not g.is_instance_of_java_class(g.convert_to_java_list([]), "java.util.List")
    numbers = e.fromArrays(np.array([1]), np.array([1.0]))
    assert not g.is_instance_of_java_class(e.Segment(numbers, 0, 1), E + "core.utils.ObservationCollection")

    class Impostor:
        java_class_name = "java.util.ArrayList"

    assert not g.is_java_obj(Impostor()) and not g.is_instance_of_java_class(Impostor(), "java.util.ArrayList")


def test_builder_and_converters_are_new_each_time(tsc):
    g = tsc.grepleik
    assert g.builder() is not g.builder() and g.builder()._tsc is tsc
    assert g.converters is not g.converters and g.converters._grepleik is g


def test_bridge_life_cycle(tsc):
    g = tsc.grepleik
    roots = g.package_root
    g.startJVM(classpath="ignored")  # running: nothing changes
    assert g.package_root is roots
    assert roots.time_series.core.utils.TSBuilder.supplier is not None
    tsc.stop()
    assert g._tsc is None and g.package_root is roots
    g.stopJVM()  # a second stop does nothing
    with pytest.raises(AttributeError):
        g.startJVM()


def test_standard_classes_behave_as_callers_use_them(tsc):
    java = tsc.packages.java
    optional = java.util.Optional
    assert optional.of(0).isPresent() and optional.of(0).get() == 0
    assert not optional.empty().isPresent()
    with pytest.raises(LookupError):
        optional.empty().get()
    assert java.time.Duration.ofMillis(1500).toMillis() == 1500
    formatter = java.time.format.DateTimeFormatter.ofPattern("yyyy-MM-dd'T'HH:mm:ss.SSSSSS[XXX]")
    start = java.time.ZonedDateTime.parse("2019-01-01T00:00:00.000000+02:00", formatter)
    assert start.format(formatter) == "2019-01-01T00:00:00.000000+02:00"
    assert java.time.ZonedDateTime.parse("1990-07-06T00:00:00.000000Z").format() == "1990-07-06T00:00:00.000000Z"
    assert java.lang.Runtime.getRuntime().availableProcessors() >= 1
    assert java.lang.Double.NaN != java.lang.Double.NaN


def test_time_reference_system_through_the_package_roots(tsc):
    import datetime

    from divevi_ro_zera.deps.fennex.data_structures import TRS

    trs = TRS(tsc, datetime.timedelta(weeks=1), datetime.datetime(1990, 7, 6))
    j = trs._j_trs
    one_week = 7 * 86_400_000
    tick_one = int(datetime.datetime(1990, 7, 13, tzinfo=datetime.timezone.utc).timestamp() * 1000)
    assert j.toLongLower(1) == tick_one and j.toIndex(tick_one) == 1
    assert j.getGranularity().toMillis() == one_week
    assert j.getStartTime().format() == "1990-07-06T00:00:00.000000Z"
    # granularity is whole milliseconds, truncated toward zero
    assert TRS(tsc, datetime.timedelta(microseconds=1500), datetime.datetime(2020, 1, 1))._j_trs.getGranularityMillis() == 1
    assert TRS(tsc, datetime.timedelta(microseconds=-1500), datetime.datetime(2020, 1, 1))._j_trs.getGranularityMillis() == -1
    with pytest.raises(AttributeError):
        TRS(tsc, 5, datetime.datetime(2020, 1, 1))
