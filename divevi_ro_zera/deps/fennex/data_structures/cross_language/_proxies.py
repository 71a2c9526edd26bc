"""Bodies of the callback implementations that the implementation factories hand to an engine.

Each class here is the behaviour of one factory method: the engine calls its engine-facing methods
(listed in ``OVERRIDES``) and it calls the host object behind it. The native factory returns
instances of these classes as they are; the JPype factory declares, per call, a class of the same
name and body that implements the engine interface named in ``INTERFACES``.
"""

E = "com.harnock.research.time_series."


def _bounded(tsc, j_collection):
    from divevi_ro_zera.deps.fennex.data_structures.observations.BoundTimeSeries import BoundTimeSeries

    return BoundTimeSeries(tsc, j_collection)


def _series(tsc, j_time_series):
    from divevi_ro_zera.deps.fennex.data_structures.time_series.TimeSeries import TimeSeries

    return TimeSeries(tsc, j_time_series)


# ---- functions --------------------------------------------------------------------------------


class UnaryMapFunction(object):
    def __init__(self, grepleik, f):
        self._grepleik = grepleik
        self._f = f
        self._obj_type = None

    def evaluate(self, obj_in):
        py_obj, self._obj_type = self._grepleik.cast_to_py_if_necessary(obj_in, self._obj_type)
        return self._grepleik.cast_to_j_if_necessary(self._f(py_obj))


class FilterFunction(object):
    def __init__(self, grepleik, f):
        self._grepleik = grepleik
        self._f = f
        self._obj_type = None

    def evaluate(self, obj):
        py_obj, self._obj_type = self._grepleik.cast_to_py_if_necessary(obj, self._obj_type)
        return self._f(py_obj)


class BinaryMapFunction(object):
    def __init__(self, grepleik, f):
        self._grepleik = grepleik
        self._f = f
        self._obj_type1 = None
        self._obj_type2 = None

    def evaluate(self, obj_1, obj_2):
        py_obj_1, obj_type1 = self._grepleik.cast_to_py_if_necessary(obj_1, self._obj_type1)
        py_obj_2, obj_type2 = self._grepleik.cast_to_py_if_necessary(obj_2, self._obj_type2)
        self._obj_type1 = obj_type1
        self._obj_type2 = obj_type2
        return self._grepleik.cast_to_j_if_necessary(self._f(py_obj_1, py_obj_2))


class NaryMapFunction(object):
    def __init__(self, grepleik, func):
        self._grepleik = grepleik
        self._func = func
        self._obj_type = None

    def evaluate(self, obj):
        py_obj, self._obj_type = self._grepleik.cast_to_py_if_necessary(obj, self._obj_type)
        return self._grepleik.cast_to_j_if_necessary(self._func(py_obj))


class UnaryMapFunctionResultingInOptional(object):
    def __init__(self, grepleik, func):
        self._grepleik = grepleik
        self._func = func
        self._obj_type = None

    def evaluate(self, obj):
        py_obj, self._obj_type = self._grepleik.cast_to_py_if_necessary(obj, self._obj_type)
        result = self._func(py_obj)
        optional = self._grepleik.package_root.java.util.Optional
        if result is None:
            return optional.empty()
        return optional.of(self._grepleik.cast_to_j_if_necessary(result))


class UnaryMapFunctionTupleResultingInOptional(object):
    def __init__(self, grepleik, func):
        self._grepleik = grepleik
        self._func = func
        self._obj_type = None

    def evaluate(self, obj):
        py_obj, self._obj_type = self._grepleik.cast_to_py_if_necessary(obj, self._obj_type)
        result = self._func(py_obj)
        roots = self._grepleik.package_root
        if result is None:
            return roots.java.util.Optional.empty()
        left = self._grepleik.cast_to_j_if_necessary(result[0])
        right = self._grepleik.cast_to_j_if_necessary(result[1])
        return roots.java.util.Optional.of(roots.time_series.core.utils.Pair(left, right))


# ---- distances --------------------------------------------------------------------------------


class IObjectDistanceCalculator(object):
    def __init__(self, func):
        self._func = func

    def distance(self, o_1, o_2):
        return self._func(o_1, o_2)


class IMatcher(object):
    def __init__(self, func):
        self._func = func

    def match(self, obj_1, obj_2):
        return self._func(obj_1, obj_2)

    def getInsertCost(self, l):
        return 1.0

    def getDeleteCost(self, l):
        return 1.0

    def getSubstituteCost(self, l):
        return 1.0

    def getTransposeCost(self, l):
        return 1.0


# ---- interpolator and transforms --------------------------------------------------------------


class Interpolator(object):
    def __init__(self, grepleik, interpolator_f):
        self._grepleik = grepleik
        self._interpolator_f = interpolator_f

    def interpolate(self, history, future, timestamp):
        tsc = self._grepleik._tsc
        py_history = _bounded(tsc, history)
        py_future = _bounded(tsc, future)
        return self._interpolator_f(py_history, py_future, timestamp)

    def getHistorySize(self):
        return 1

    def getFutureSize(self):
        return 1


class JavaToPythonUnaryTransformFunction(object):
    def __init__(self, grepleik, py_func):
        self._grepleik = grepleik
        self._py_func = py_func

    def call(self, j_time_series, start, end, inclusive_bounds):
        evaluate = self._py_func.evaluate
        series = _series(self._grepleik._tsc, j_time_series)
        return evaluate(series, start, end, inclusive_bounds)._j_observations


class JavaToPythonBraraxFunction(object):
    def __init__(self, grepleik, py_func):
        self._grepleik = grepleik
        self._py_func = py_func

    def call(self, j_time_series_l, j_time_series_r, start, end, inclusive_bounds):
        evaluate = self._py_func.evaluate
        tsc = self._grepleik._tsc
        left = _series(tsc, j_time_series_l)
        right = _series(tsc, j_time_series_r)
        return evaluate(left, right, start, end, inclusive_bounds)._j_observations


# ---- series readers ---------------------------------------------------------------------------


class TimeSeriesReader(object):
    def __init__(self, grepleik, py_reader):
        self._grepleik = grepleik
        self._py_reader = py_reader

    def read(self, start, end, inclusive_bounds):
        observations = [o for o in self._py_reader.read(start, end, inclusive_bounds)]
        return self._grepleik.convert_to_java_list(observations).iterator()

    def close(self):
        return self._py_reader.close()

    def start(self):
        return self._py_reader.start()

    def end(self):
        return self._py_reader.end()


class JavaTimeSeriesReader(object):
    def __init__(self, grepleik, py_reader):
        self._grepleik = grepleik
        self._py_reader = py_reader

    def read(self, start, end, inclusive_bounds):
        observations = [o._j_observation for o in self._py_reader.read(start, end, inclusive_bounds)]
        return self._grepleik.convert_to_java_list(observations)

    def close(self):
        return self._py_reader.close()

    def start(self):
        return self._py_reader.start()

    def end(self):
        return self._py_reader.end()


# ---- stream readers and supplier --------------------------------------------------------------


class _StreamReader(object):
    def __init__(self, py_reader):
        self._py_reader = py_reader

    def parse(self, message):
        return self._py_reader._parse(message)

    def read(self):
        return self._py_reader._read()

    def isFinite(self):
        return False

    def isFinished(self):
        return False


class JavaPullTouvoumReader(_StreamReader):
    pass


class JavaPushTouvoumReader(_StreamReader):
    pass


class JavaPullSnolaelReader(_StreamReader):
    pass


class JavaPushSnolaelReader(_StreamReader):
    pass


class IteratorMessageSupplier(object):
    def __init__(self, grepleik, py_supplier):
        self._grepleik = grepleik
        self._py_supplier = py_supplier

    def get(self):
        convert = self._grepleik.convert_to_java_list
        return convert(self._py_supplier())


# ---- write formats ----------------------------------------------------------------------------


def _encoder(proxy, f):
    def encode(x):
        return proxy._grepleik.cast_to_py_if_necessary(f.evaluate(x))[0]

    return encode


class JavaTimeSeriesWriteFormat(object):
    def __init__(self, grepleik, python_time_series_writer):
        self._grepleik = grepleik
        self._python_time_series_writer = python_time_series_writer

    def write(self, observations, encode_value, options):
        write = self._python_time_series_writer.write
        series = _bounded(self._grepleik._tsc, observations)
        value_encoder = _encoder(self, encode_value)
        options_copy = {}
        for key, value in options.items():
            options_copy[key] = value
        write(series, value_encoder, options_copy)


class JavaMultiTimeSeriesWriteFormat(object):
    def __init__(self, grepleik, python_time_series_writer):
        self._grepleik = grepleik
        self._python_time_series_writer = python_time_series_writer

    def write(self, observations_dict, encode_key, encode_value, options):
        write = self._python_time_series_writer.write
        series_by_key = {}
        for key, collection in observations_dict.items():
            series_by_key[key] = _bounded(self._grepleik._tsc, collection)
        key_encoder = _encoder(self, encode_key)
        value_encoder = _encoder(self, encode_value)
        options_copy = {}
        for key, value in options.items():
            options_copy[key] = value
        write(series_by_key, key_encoder, value_encoder, options_copy)


# ---- sinks ------------------------------------------------------------------------------------


class JavaGlanael(object):
    def __init__(self, grepleik, python_data_sink):
        self._grepleik = grepleik
        self._python_data_sink = python_data_sink

    def dump(self, observations):
        dump = self._python_data_sink.dump
        dump(_bounded(self._grepleik._tsc, observations))


class JavaMultiGlanael(object):
    def __init__(self, grepleik, python_multi_data_sink):
        self._grepleik = grepleik
        self._python_multi_data_sink = python_multi_data_sink

    def dump(self, observations_map):
        dump = self._python_multi_data_sink.dump
        series_by_key = {}
        for key, collection in observations_map.items():
            series_by_key[key] = _bounded(self._grepleik._tsc, collection)
        dump(series_by_key)


# ---- what each factory method builds ----------------------------------------------------------

# factory method -> (body class, engine interface, engine-facing methods, takes the bridge)
FACTORIES = {
    "JavaTimeSeriesReader": (JavaTimeSeriesReader, E + "core.io.TimeSeriesReader", ("read", "close", "start", "end"), True),
    "JavaToPythonUnaryTransformFunction": (
        JavaToPythonUnaryTransformFunction, E + "core.transform.python.PythonUnaryTransformFunction", ("call",), True),
    "JavaToPythonBraraxFunction": (
        JavaToPythonBraraxFunction, E + "core.transform.python.PythonBraraxFunction", ("call",), True),
    "Interpolator": (
        Interpolator, E + "core.functions.Interpolator", ("interpolate", "getHistorySize", "getFutureSize"), True),
    "FilterFunction": (FilterFunction, E + "core.functions.FilterFunction", ("evaluate",), True),
    "UnaryMapFunction": (UnaryMapFunction, E + "core.functions.UnaryMapFunction", ("evaluate",), True),
    "BinaryMapFunction": (BinaryMapFunction, E + "core.functions.BinaryMapFunction", ("evaluate",), True),
    "NaryMapFunction": (NaryMapFunction, E + "core.functions.NaryMapFunction", ("evaluate",), True),
    "IObjectDistanceCalculator": (
        IObjectDistanceCalculator, E + "transforms.reducers.distance.dtw.algorithm.IObjectDistanceCalculator",
        ("distance",), False),
    "IMatcher": (
        IMatcher, E + "transforms.reducers.distance.dl.algorithm.IMatcher",
        ("match", "getInsertCost", "getDeleteCost", "getSubstituteCost", "getTransposeCost"), False),
    "JavaGlanael": (JavaGlanael, E + "streaming.functions.Glanael", ("dump",), True),
    "JavaMultiGlanael": (JavaMultiGlanael, E + "streaming.functions.MultiGlanael", ("dump",), True),
    "JavaTimeSeriesWriteFormat": (JavaTimeSeriesWriteFormat, E + "core.io.TimeSeriesWriteFormat", ("write",), True),
    "JavaMultiTimeSeriesWriteFormat": (
        JavaMultiTimeSeriesWriteFormat, E + "core.io.MultiTimeSeriesWriteFormat", ("write",), True),
    "TimeSeriesReader": (TimeSeriesReader, E + "core.io.TimeSeriesReader", ("read", "close", "start", "end"), True),
    "UnaryMapFunctionTupleResultingInOptional": (
        UnaryMapFunctionTupleResultingInOptional, E + "core.functions.UnaryMapFunction", ("evaluate",), True),
    "UnaryMapFunctionResultingInOptional": (
        UnaryMapFunctionResultingInOptional, E + "core.functions.UnaryMapFunction", ("evaluate",), True),
    "IteratorMessageSupplier": (IteratorMessageSupplier, "java.util.function.Supplier", ("get",), True),
    "JavaPullTouvoumReader": (
        JavaPullTouvoumReader, E + "streaming.io.TouvoumReader", ("parse", "read", "isFinite", "isFinished"), False),
    "JavaPushTouvoumReader": (
        JavaPushTouvoumReader, E + "streaming.io.TouvoumReader", ("parse", "read", "isFinite", "isFinished"), False),
    "JavaPullSnolaelReader": (
        JavaPullSnolaelReader, E + "streaming.io.SnolaelReader", ("parse", "read", "isFinite", "isFinished"), False),
    "JavaPushSnolaelReader": (
        JavaPushSnolaelReader, E + "streaming.io.SnolaelReader", ("parse", "read", "isFinite", "isFinished"), False),
}


def declare(implements, override, name, grepleik, host_object):
    """A new class named ``name`` with the body of that factory method, declared with
    ``implements`` (JPype's ``JImplements``) as an implementation of its engine interface, its
    engine-facing methods marked with ``override`` (``JOverride``); returns its one instance."""
    body, interface, methods, with_bridge = FACTORIES[name]
    namespace = {"__init__": body.__init__, "__module__": body.__module__, "__qualname__": name}
    for method in methods:
        namespace[method] = override(getattr(body, method))
    cls = implements(interface)(type(name, (object,), namespace))
    return cls(grepleik, host_object) if with_bridge else cls(host_object)
