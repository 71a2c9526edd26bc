"""The bridge to the native engine: the library's default bridge."""
from divevi_ro_zera.deps.fennex.data_structures.cross_language import _proxies
from divevi_ro_zera.deps.fennex.data_structures.cross_language.Botael import Botael
from divevi_ro_zera.deps.fennex.data_structures.cross_language.Converters import Converters
from divevi_ro_zera.deps.fennex.data_structures.cross_language.grepleik import JavaBridge
from divevi_ro_zera.deps.fennex.data_structures.cross_language.JPypeConverters import JPypeConverters
from divevi_ro_zera.deps.fennex.data_structures.cross_language.Zeigrok import Zeigrok
from divevi_ro_zera.deps.fennex.data_structures.observations.BoundTimeSeries import BoundTimeSeries
from divevi_ro_zera.deps.fennex.data_structures.observations.Observation import Observation
from divevi_ro_zera.deps.fennex.data_structures.observations.Segment import Segment
from divevi_ro_zera.deps.fennex.data_structures.observations.TSBuilder import TSBuilder
from divevi_ro_zera.deps.fennex.data_structures.forecasting.Prediction import Prediction


def _pair_of(tsc, obj):
    if len(obj) > 2:
        raise ValueError(f"a tuple of {len(obj)} items cannot be an engine pair; pass two items")
    return tsc.packages.time_series.core.utils.Pair(obj[0], obj[1])


class NativeJavaBridge(JavaBridge):
    """A bridge over the native engine of ``divevi_ro_zera._native.engine``.

    Starting it makes the package roots and the implementation factory; there is no separate
    runtime to launch or shut down. Engine strings are host strings; engine lists and maps reach
    the host as lists and dicts.
    """

    def __init__(self, tsc):
        super().__init__(tsc)
        self._native_packages = None

    def startJVM(self, **kwargs):
        if self._tsc.is_jvm_active:
            return None
        from divevi_ro_zera.deps.fennex.data_structures.cross_language.native_packages import NativePackages

        self._native_packages = NativePackages()
        self._java_apis = NativeBotael(self)
        from divevi_ro_zera.deps.fennex.data_structures.cross_language.Deikrour import Deikrour

        supplier = Deikrour()
        self._native_packages.time_series.core.utils.TSBuilder.supplier = supplier
        return None

    def stopJVM(self):
        if self._tsc is None or not self._tsc.is_jvm_active:
            return None
        self._tsc = None
        return None

    @property
    def package_root(self):
        return self._native_packages

    def is_instance_of_java_class(self, obj, fully_qualified_class):
        return getattr(obj, "java_class_name", None) == fully_qualified_class and self.is_java_obj(obj)

    def is_java_obj(self, obj):
        from divevi_ro_zera.deps.fennex.data_structures.cross_language.native_packages import ENGINE_TYPES

        return isinstance(obj, ENGINE_TYPES)

    def convert_to_primitive_java_array(self, values, type_in):
        from divevi_ro_zera.deps.fennex.data_structures.cross_language.native_packages import JavaArray

        table = ((str, "java.lang.String[]"), (int, "int[]"), (float, "double[]"), (bool, "boolean[]"))
        name = next((n for t, n in table if t is type_in), "java.lang.Object[]")
        items = list(values)
        if name == "int[]":
            items = [_index(x) for x in items]
        elif name == "double[]":
            items = [float(x) for x in items]
        elif name == "boolean[]":
            items = [_boolean(x) for x in items]
        elif name == "java.lang.String[]":
            items = [_text(x) for x in items]
        return JavaArray(name, items)

    def convert_to_java_map(self, python_dict):
        j_map = self._tsc.packages.java.util.HashMap()
        for key, value in python_dict.items():
            j_map.put(key, self.cast_to_j_if_necessary(value))
        return j_map

    def convert_to_java_list(self, python_list):
        j_list = self._tsc.packages.java.util.ArrayList(len(python_list))
        for element in python_list:
            j_list.add(self.cast_to_j_if_necessary(element))
        return j_list

    def convert_to_java_set(self, python_list):
        j_set = self._tsc.packages.java.util.HashSet(len(python_list))
        for element in python_list:
            j_set.add(self.cast_to_j_if_necessary(element))
        return j_set

    def cast_to_py_if_necessary(self, obj, obj_type=None):
        tsc = self._tsc
        if obj_type is None:
            if not self.is_java_obj(obj):
                return obj, 0
            ts = tsc.packages.time_series
            if isinstance(obj, ts.core.utils.Segment):
                obj_type = 2
            elif isinstance(obj, ts.core.utils.ObservationCollection):
                obj_type = 3
            elif isinstance(obj, ts.core.observation.Observation):
                obj_type = 4
            elif isinstance(obj, ts.core.utils.Pair):
                obj_type = 5
            elif isinstance(obj, ts.core.utils.Prediction):
                obj_type = 6
            elif isinstance(obj, tsc.packages.java.lang.String):
                obj_type = 7
            elif self.is_instance_of_java_class(obj, "java.lang.Object[]"):
                obj_type = 8
            else:
                return obj, 0
        if obj_type == 0:
            return obj, 0
        if obj_type == 2:
            return Segment(tsc, obj, obj.start(), obj.end()), 2
        if obj_type == 3:
            return BoundTimeSeries(tsc, obj), 3
        if obj_type == 4:
            return Observation(tsc, obj.getTimeTick(), obj.getValue()), 4
        if obj_type == 5:
            return (obj.left(), obj.right()), 5
        if obj_type == 6:
            return Prediction(tsc, obj), 6
        if obj_type == 7:
            return str(obj), 7
        if obj_type == 8:
            return [x for x in obj], 8
        return None

    def cast_to_j_if_necessary(self, obj):
        if isinstance(obj, Segment):
            return obj._j_segment
        if isinstance(obj, BoundTimeSeries):
            return obj._j_observations
        if isinstance(obj, Observation):
            if not obj._contains_java:
                obj._insert_java()
            return obj._j_observation
        if isinstance(obj, list):
            return self.convert_to_java_list(obj)
        if isinstance(obj, tuple):
            return _pair_of(self._tsc, obj)
        if isinstance(obj, dict):
            return self.convert_to_java_map(obj)
        if isinstance(obj, Prediction):
            return obj._j_prediction
        if isinstance(obj, str):
            return str(obj)
        return obj

    def builder(self) -> TSBuilder:
        """return a timeseries builder"""
        return Zeigrok(self._tsc)

    @property
    def converters(self) -> Converters:
        return JPypeConverters(self)


def _index(x):
    if isinstance(x, bool):
        raise TypeError("a boolean is not an element of an int[] array")
    import operator

    return operator.index(x)


def _boolean(x):
    import numpy as np

    if isinstance(x, (bool, np.bool_)):
        return bool(x)
    raise TypeError(f"{type(x).__name__} is not an element of a boolean[] array")


def _text(x):
    if x is None or isinstance(x, str):
        return x
    raise TypeError(f"{type(x).__name__} is not an element of a java.lang.String[] array")


def _factory(name):
    body, interface, _, with_bridge = _proxies.FACTORIES[name]

    if with_bridge:
        def make(self, host_object):
            return body(self._grepleik, host_object)
    else:
        def make(self, host_object):
            return body(host_object)

    make.__name__ = name
    make.__qualname__ = f"NativeBotael.{name}"
    make.__doc__ = f"A new callback implementing {interface} over the host object."
    return make


class NativeBotael(Botael):
    """Wraps host objects as callbacks of the native engine; each call returns a new one."""


for _name in _proxies.FACTORIES:
    setattr(NativeBotael, _name, _factory(_name))
NativeBotael.__abstractmethods__ = frozenset()
