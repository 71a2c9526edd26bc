"""The JPype bridge: reaches a JVM engine through JPype."""
from jpype import JImplements, JOverride, JObject, JString, JArray, JDouble, JInt, JBoolean
from divevi_ro_zera.deps.fennex.data_structures.cross_language import _proxies
from divevi_ro_zera.deps.fennex.data_structures.cross_language._engine_bridge import EngineBridge
from divevi_ro_zera.deps.fennex.data_structures.cross_language.Packages import Packages
from divevi_ro_zera.deps.fennex.data_structures.cross_language.Botael import Botael


class JPypeJavaBridge(EngineBridge):
    """a JavaBridge using JPype"""

    def __init__(self, tsc):
        super().__init__(tsc)
        import jpype
        import jpype.imports

        self._jpype = jpype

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
        self._install(JPypePackages(), JPypeBotael)
        return None

    def _shutdown_engine(self):
        self._jpype.shutdownJVM()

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

    def _engine_string(self, text):
        return JString(text)


class JPypeBotael(Botael):
    def __init__(self, grepleik):
        super().__init__(grepleik)

    def JavaTimeSeriesReader(self, py_reader_in):
        return _proxies.declare(JImplements, JOverride, "JavaTimeSeriesReader", self._grepleik, py_reader_in)

    def JavaToPythonUnaryTransformFunction(self, py_func_in):
        return _proxies.declare(JImplements, JOverride, "JavaToPythonUnaryTransformFunction", self._grepleik, py_func_in)

    def JavaToPythonBraraxFunction(self, py_func_in):
        return _proxies.declare(JImplements, JOverride, "JavaToPythonBraraxFunction", self._grepleik, py_func_in)

    def Interpolator(self, interpolator_f_in):
        return _proxies.declare(JImplements, JOverride, "Interpolator", self._grepleik, interpolator_f_in)

    def FilterFunction(self, f_in):
        return _proxies.declare(JImplements, JOverride, "FilterFunction", self._grepleik, f_in)

    def UnaryMapFunction(self, f_in):
        return _proxies.declare(JImplements, JOverride, "UnaryMapFunction", self._grepleik, f_in)

    def BinaryMapFunction(self, f_in):
        return _proxies.declare(JImplements, JOverride, "BinaryMapFunction", self._grepleik, f_in)

    def NaryMapFunction(self, f_in):
        return _proxies.declare(JImplements, JOverride, "NaryMapFunction", self._grepleik, f_in)

    def IObjectDistanceCalculator(self, func_in):
        return _proxies.declare(JImplements, JOverride, "IObjectDistanceCalculator", self._grepleik, func_in)

    def IMatcher(self, func_in):
        return _proxies.declare(JImplements, JOverride, "IMatcher", self._grepleik, func_in)

    def JavaGlanael(self, python_data_sink_in):
        return _proxies.declare(JImplements, JOverride, "JavaGlanael", self._grepleik, python_data_sink_in)

    def JavaMultiGlanael(self, python_multi_data_sink_in):
        return _proxies.declare(JImplements, JOverride, "JavaMultiGlanael", self._grepleik, python_multi_data_sink_in)

    def JavaTimeSeriesWriteFormat(self, python_time_series_writer_in):
        return _proxies.declare(JImplements, JOverride, "JavaTimeSeriesWriteFormat", self._grepleik, python_time_series_writer_in)

    def JavaMultiTimeSeriesWriteFormat(self, python_glateix_writer_in):
        return _proxies.declare(JImplements, JOverride, "JavaMultiTimeSeriesWriteFormat", self._grepleik, python_glateix_writer_in)

    def TimeSeriesReader(self, py_reader_in):
        return _proxies.declare(JImplements, JOverride, "TimeSeriesReader", self._grepleik, py_reader_in)

    def UnaryMapFunctionTupleResultingInOptional(self, func_in):
        return _proxies.declare(JImplements, JOverride, "UnaryMapFunctionTupleResultingInOptional", self._grepleik, func_in)

    def UnaryMapFunctionResultingInOptional(self, func_in):
        return _proxies.declare(JImplements, JOverride, "UnaryMapFunctionResultingInOptional", self._grepleik, func_in)

    def IteratorMessageSupplier(self, py_supplier_in):
        return _proxies.declare(JImplements, JOverride, "IteratorMessageSupplier", self._grepleik, py_supplier_in)

    def JavaPullTouvoumReader(self, py_reader_in):
        return _proxies.declare(JImplements, JOverride, "JavaPullTouvoumReader", self._grepleik, py_reader_in)

    def JavaPushTouvoumReader(self, py_reader_in):
        return _proxies.declare(JImplements, JOverride, "JavaPushTouvoumReader", self._grepleik, py_reader_in)

    def JavaPullSnolaelReader(self, py_reader_in):
        return _proxies.declare(JImplements, JOverride, "JavaPullSnolaelReader", self._grepleik, py_reader_in)

    def JavaPushSnolaelReader(self, py_reader_in):
        return _proxies.declare(JImplements, JOverride, "JavaPushSnolaelReader", self._grepleik, py_reader_in)


class JPypePackages(Packages):
    def __init__(self):
        import java
        from com.harnock.research import time_series

        self._java = java
        self._time_series = time_series
