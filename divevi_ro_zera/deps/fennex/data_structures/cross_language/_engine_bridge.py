"""What every bridge does the same way once its engine is reachable: moving values between host
and engine, the builder and converters it hands out, and installing the package roots."""
import contextlib
import threading
from divevi_ro_zera.deps.fennex.data_structures.cross_language.Converters import Converters
from divevi_ro_zera.deps.fennex.data_structures.cross_language.grepleik import JavaBridge
from divevi_ro_zera.deps.fennex.data_structures.cross_language.JPypeConverters import JPypeConverters
from divevi_ro_zera.deps.fennex.data_structures.cross_language.Zeigrok import Zeigrok
from divevi_ro_zera.deps.fennex.data_structures.forecasting.Prediction import Prediction
from divevi_ro_zera.deps.fennex.data_structures.observations.BoundTimeSeries import BoundTimeSeries
from divevi_ro_zera.deps.fennex.data_structures.observations.Observation import Observation
from divevi_ro_zera.deps.fennex.data_structures.observations.Segment import Segment
from divevi_ro_zera.deps.fennex.data_structures.observations.TSBuilder import TSBuilder


# Deepest nest of host lists, tuples and dicts that becomes an engine value (the engine's own limit).
MAX_NESTING = 512
_path = threading.local()


@contextlib.contextmanager
def _entered(container):
    """One host container on the path of the conversion under way: a container met again inside
    itself, or a nest deeper than the engine takes, is refused with ValueError."""
    stack = getattr(_path, "stack", None)
    if stack is None:
        stack = _path.stack = []
    kind = type(container).__name__
    if any(c is container for c in stack):
        raise ValueError(f"a {kind} that contains itself cannot become an engine value")
    if len(stack) >= MAX_NESTING:
        raise ValueError(f"a value nested more than {MAX_NESTING} levels deep cannot become an engine value")
    stack.append(container)
    try:
        yield
    finally:
        stack.pop()


class EngineBridge(JavaBridge):
    """A bridge's shared half. A concrete bridge says how its engine starts, stops and tells its
    own objects apart (``is_java_obj``, ``is_instance_of_java_class``), how it builds primitive
    arrays, and how a host string enters the engine (``_engine_string``)."""

    def __init__(self, tsc):
        super().__init__(tsc)
        self._package_root = None

    def _install(self, packages, implementations):
        """Keeps the engine's package roots, makes the callback factory ``implementations(self)``
        and gives the engine's builder its supplier of host builders."""
        from divevi_ro_zera.deps.fennex.data_structures.cross_language.Deikrour import Deikrour

        self._package_root = packages
        self._java_apis = implementations(self)
        packages.time_series.core.utils.TSBuilder.supplier = Deikrour()

    def _shutdown_engine(self):
        """Stops the engine's runtime, where it has one to stop."""

    def stopJVM(self):
        if self._tsc is None or not self._tsc.is_jvm_active:
            return None
        self._shutdown_engine()
        self._tsc = None
        return None

    @property
    def package_root(self):
        return self._package_root

    def _engine_string(self, text):
        return str(text)

    def convert_to_java_map(self, python_dict):
        j_map = self._tsc.packages.java.util.HashMap()
        with _entered(python_dict):
            for key, value in python_dict.items():
                j_map.put(key, self.cast_to_j_if_necessary(value))
        return j_map

    def convert_to_java_list(self, python_list):
        j_list = self._tsc.packages.java.util.ArrayList(len(python_list))
        with _entered(python_list):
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
            if len(obj) > 2:
                raise ValueError(f"a tuple of {len(obj)} items cannot be an engine pair; pass two items")
            with _entered(obj):
                return self._tsc.packages.time_series.core.utils.Pair(obj[0], obj[1])
        if isinstance(obj, dict):
            return self.convert_to_java_map(obj)
        if isinstance(obj, Prediction):
            return obj._j_prediction
        if isinstance(obj, str):
            return self._engine_string(obj)
        return obj

    def builder(self) -> TSBuilder:
        """return a timeseries builder"""
        return Zeigrok(self._tsc)

    @property
    def converters(self) -> Converters:
        return JPypeConverters(self)
