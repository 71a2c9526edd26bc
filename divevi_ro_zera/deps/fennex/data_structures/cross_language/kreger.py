"""The JPype bridge: reaches a JVM engine through JPype."""
import datetime
import numpy as np
import pandas as pd
from jpype import JImplements, JOverride, JObject, JString, JArray, JDouble, JInt, JBoolean
from divevi_ro_zera.deps.fennex.data_structures import TRS
from divevi_ro_zera.deps.fennex.data_structures.cross_language.Converters import Converters
from divevi_ro_zera.deps.fennex.data_structures.cross_language.JPypeConverters import JPypeConverters
from divevi_ro_zera.deps.fennex.data_structures.cross_language.Draebrour import Draebrour
from divevi_ro_zera.deps.fennex.data_structures.cross_language.Zeigrok import Zeigrok
from divevi_ro_zera.deps.fennex.data_structures.observations.TSBuilder import TSBuilder
from divevi_ro_zera.deps.fennex.data_structures.cross_language.Packages import Packages
from divevi_ro_zera.deps.fennex.data_structures.cross_language.grepleik import JavaBridge
from divevi_ro_zera.deps.fennex.data_structures.observations.Segment import Segment
from divevi_ro_zera.deps.fennex.data_structures.observations.BoundTimeSeries import BoundTimeSeries
from divevi_ro_zera.deps.fennex.data_structures.observations.Observation import Observation
from divevi_ro_zera.deps.fennex.data_structures.forecasting.Prediction import Prediction
from divevi_ro_zera.deps.fennex.data_structures.time_series.TimeSeries import TimeSeries
from divevi_ro_zera.deps.fennex.data_structures.cross_language.Botael import Botael


class JPypeJavaBridge(JavaBridge):
    """a JavaBridge using JPype"""

    def __init__(self, tsc):
        super().__init__(tsc)
        import jpype
        import jpype.imports

        self._jpype = jpype
        self._jpype_packages = None

    def startJVM(self, **kwargs):
        if self._tsc.is_jvm_active:
            return None
        options = dict(kwargs)
        if options.get("classpath") is not None:
            # JPype takes class paths as text, and some installations keep JPype's own support jar
            # outside its module directory, where JPype would not find it: name it on the class path.
            import os

            classpath = options["classpath"]
            if isinstance(classpath, (str, os.PathLike)):
                paths = [os.fspath(classpath)]
            else:
                paths = [os.fspath(p) for p in classpath]
            beside = os.path.join(os.path.dirname(os.path.dirname(self._jpype.__file__)), "org.jpype.jar")
            support = "/usr/share/java/org.jpype.jar"
            if not os.path.exists(beside) and os.path.exists(support) and support not in paths:
                paths.append(support)
            options["classpath"] = paths
        self._jpype.startJVM(**options)
        self._jpype_packages = JPypePackages()
        self._java_apis = JPypeBotael(self)
        from divevi_ro_zera.deps.fennex.data_structures.cross_language.Deikrour import Deikrour

        supplier = Deikrour()
        self._jpype_packages.time_series.core.utils.TSBuilder.supplier = supplier
        return None

    def stopJVM(self):
        if self._tsc is None:
            return None
        if not self._tsc.is_jvm_active:
            return None
        self._jpype.shutdownJVM()
        self._tsc = None
        return None

    @property
    def package_root(self):
        return self._jpype_packages

    def is_instance_of_java_class(self, obj, fully_qualified_class):
        return type(obj).__name__ == fully_qualified_class

    def is_java_obj(self, obj):
        return isinstance(obj, JObject)

    def convert_to_primitive_java_array(self, values, type_in):
        table = {str: JArray(JString), int: JArray(JInt), float: JArray(JDouble), bool: JArray(JBoolean)}
        array_class = JArray(JObject)
        for key, candidate in table.items():
            if key is type_in:
                array_class = candidate
        return array_class(values)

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
            if not isinstance(obj, JObject):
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
            return self._tsc.packages.time_series.core.utils.Pair(obj[0], obj[1])
        if isinstance(obj, dict):
            return self.convert_to_java_map(obj)
        if isinstance(obj, Prediction):
            return obj._j_prediction
        if isinstance(obj, str):
            return JString(obj)
        return obj

    def builder(self) -> TSBuilder:
        """return a timeseries builder"""
        return Zeigrok(self._tsc)

    @property
    def converters(self) -> Converters:
        return JPypeConverters(self)


class JPypeBotael(Botael):
    def __init__(self, grepleik):
        super().__init__(grepleik)

    def JavaTimeSeriesReader(self, py_reader_in):
        from divevi_ro_zera.deps.fennex.data_structures.cross_language._proxies import declare

        return declare(JImplements, JOverride, "JavaTimeSeriesReader", self._grepleik, py_reader_in)

    def JavaToPythonUnaryTransformFunction(self, py_func_in):
        from divevi_ro_zera.deps.fennex.data_structures.cross_language._proxies import declare

        return declare(JImplements, JOverride, "JavaToPythonUnaryTransformFunction", self._grepleik, py_func_in)

    def JavaToPythonBraraxFunction(self, py_func_in):
        from divevi_ro_zera.deps.fennex.data_structures.cross_language._proxies import declare

        return declare(JImplements, JOverride, "JavaToPythonBraraxFunction", self._grepleik, py_func_in)

    def Interpolator(self, interpolator_f_in):
        from divevi_ro_zera.deps.fennex.data_structures.cross_language._proxies import declare

        return declare(JImplements, JOverride, "Interpolator", self._grepleik, interpolator_f_in)

    def FilterFunction(self, f_in):
        from divevi_ro_zera.deps.fennex.data_structures.cross_language._proxies import declare

        return declare(JImplements, JOverride, "FilterFunction", self._grepleik, f_in)

    def UnaryMapFunction(self, f_in):
        from divevi_ro_zera.deps.fennex.data_structures.cross_language._proxies import declare

        return declare(JImplements, JOverride, "UnaryMapFunction", self._grepleik, f_in)

    def BinaryMapFunction(self, f_in):
        from divevi_ro_zera.deps.fennex.data_structures.cross_language._proxies import declare

        return declare(JImplements, JOverride, "BinaryMapFunction", self._grepleik, f_in)

    def NaryMapFunction(self, f_in):
        from divevi_ro_zera.deps.fennex.data_structures.cross_language._proxies import declare

        return declare(JImplements, JOverride, "NaryMapFunction", self._grepleik, f_in)

    def IObjectDistanceCalculator(self, func_in):
        from divevi_ro_zera.deps.fennex.data_structures.cross_language._proxies import declare

        return declare(JImplements, JOverride, "IObjectDistanceCalculator", self._grepleik, func_in)

    def IMatcher(self, func_in):
        from divevi_ro_zera.deps.fennex.data_structures.cross_language._proxies import declare

        return declare(JImplements, JOverride, "IMatcher", self._grepleik, func_in)

    def JavaGlanael(self, python_data_sink_in):
        from divevi_ro_zera.deps.fennex.data_structures.cross_language._proxies import declare

        return declare(JImplements, JOverride, "JavaGlanael", self._grepleik, python_data_sink_in)

    def JavaMultiGlanael(self, python_multi_data_sink_in):
        from divevi_ro_zera.deps.fennex.data_structures.cross_language._proxies import declare

        return declare(JImplements, JOverride, "JavaMultiGlanael", self._grepleik, python_multi_data_sink_in)

    def JavaTimeSeriesWriteFormat(self, python_time_series_writer_in):
        from divevi_ro_zera.deps.fennex.data_structures.cross_language._proxies import declare

        return declare(JImplements, JOverride, "JavaTimeSeriesWriteFormat", self._grepleik, python_time_series_writer_in)

    def JavaMultiTimeSeriesWriteFormat(self, python_glateix_writer_in):
        from divevi_ro_zera.deps.fennex.data_structures.cross_language._proxies import declare

        return declare(JImplements, JOverride, "JavaMultiTimeSeriesWriteFormat", self._grepleik, python_glateix_writer_in)

    def TimeSeriesReader(self, py_reader_in):
        from divevi_ro_zera.deps.fennex.data_structures.cross_language._proxies import declare

        return declare(JImplements, JOverride, "TimeSeriesReader", self._grepleik, py_reader_in)

    def UnaryMapFunctionTupleResultingInOptional(self, func_in):
        from divevi_ro_zera.deps.fennex.data_structures.cross_language._proxies import declare

        return declare(JImplements, JOverride, "UnaryMapFunctionTupleResultingInOptional", self._grepleik, func_in)

    def UnaryMapFunctionResultingInOptional(self, func_in):
        from divevi_ro_zera.deps.fennex.data_structures.cross_language._proxies import declare

        return declare(JImplements, JOverride, "UnaryMapFunctionResultingInOptional", self._grepleik, func_in)

    def IteratorMessageSupplier(self, py_supplier_in):
        from divevi_ro_zera.deps.fennex.data_structures.cross_language._proxies import declare

        return declare(JImplements, JOverride, "IteratorMessageSupplier", self._grepleik, py_supplier_in)

    def JavaPullTouvoumReader(self, py_reader_in):
        from divevi_ro_zera.deps.fennex.data_structures.cross_language._proxies import declare

        return declare(JImplements, JOverride, "JavaPullTouvoumReader", self._grepleik, py_reader_in)

    def JavaPushTouvoumReader(self, py_reader_in):
        from divevi_ro_zera.deps.fennex.data_structures.cross_language._proxies import declare

        return declare(JImplements, JOverride, "JavaPushTouvoumReader", self._grepleik, py_reader_in)

    def JavaPullSnolaelReader(self, py_reader_in):
        from divevi_ro_zera.deps.fennex.data_structures.cross_language._proxies import declare

        return declare(JImplements, JOverride, "JavaPullSnolaelReader", self._grepleik, py_reader_in)

    def JavaPushSnolaelReader(self, py_reader_in):
        from divevi_ro_zera.deps.fennex.data_structures.cross_language._proxies import declare

        return declare(JImplements, JOverride, "JavaPushSnolaelReader", self._grepleik, py_reader_in)


class JPypePackages(Packages):
    def __init__(self):
        import java
        from com.harnock.research import time_series

        self._java = java
        self._time_series = time_series
