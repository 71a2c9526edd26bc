"""The factory of host implementations of the engine's callback interfaces."""
from abc import ABCMeta, abstractmethod


class Botael(metaclass=ABCMeta):
    """Factory of engine callbacks over host objects, reached as a bridge's ``java_implementations``.

    Each factory method takes a host object (a function, reader, interpolator, ...) and returns an
    object that the engine calls through one of its interfaces. Abstract: each bridge has its own
    implementation, built with the bridge (``grepleik``) it serves."""

    def __init__(self, grepleik):
        self._grepleik = grepleik

    @abstractmethod
    def JavaTimeSeriesReader(self, py_reader_in):
        pass

    @abstractmethod
    def JavaToPythonUnaryTransformFunction(self, py_func_in):
        pass

    @abstractmethod
    def JavaToPythonBraraxFunction(self, py_func_in):
        pass

    @abstractmethod
    def Interpolator(self, interpolator_f_in):
        pass

    @abstractmethod
    def FilterFunction(self, f_in):
        pass

    @abstractmethod
    def UnaryMapFunction(self, f_in):
        pass

    @abstractmethod
    def BinaryMapFunction(self, f_in):
        pass

    @abstractmethod
    def NaryMapFunction(self, f_in):
        pass

    @abstractmethod
    def IObjectDistanceCalculator(self, func_in):
        pass

    @abstractmethod
    def IMatcher(self, func_in):
        pass

    @abstractmethod
    def JavaGlanael(self, python_data_sink_in):
        pass

    @abstractmethod
    def JavaMultiGlanael(self, python_multi_data_sink_in):
        pass

    @abstractmethod
    def JavaTimeSeriesWriteFormat(self, python_time_series_writer_in):
        pass

    @abstractmethod
    def JavaMultiTimeSeriesWriteFormat(self, python_glateix_writer_in):
        pass

    @abstractmethod
    def UnaryMapFunctionTupleResultingInOptional(self, func_in):
        pass

    @abstractmethod
    def UnaryMapFunctionResultingInOptional(self, func_in):
        pass

    @abstractmethod
    def IteratorMessageSupplier(self, py_supplier_in):
        pass

    @abstractmethod
    def JavaPullTouvoumReader(self, py_reader_in):
        pass

    @abstractmethod
    def JavaPushTouvoumReader(self, py_reader_in):
        pass

    @abstractmethod
    def JavaPullSnolaelReader(self, py_reader_in):
        pass

    @abstractmethod
    def JavaPushSnolaelReader(self, py_reader_in):
        pass
