"""The bridge interface: how host code reaches the time-series engine."""
import abc

from divevi_ro_zera.deps.fennex.data_structures.cross_language.Converters import Converters
from divevi_ro_zera.deps.fennex.data_structures.cross_language.Botael import Botael
from divevi_ro_zera.deps.fennex.data_structures.cross_language.Packages import Packages
from divevi_ro_zera.deps.fennex.data_structures.observations.TSBuilder import TSBuilder


class JavaBridge(metaclass=abc.ABCMeta):
    """Starts and stops the engine, converts values both ways and hands out the builder, the
    converters, the factory of callback implementations and the engine's package roots."""

    def __init__(self, tsc):
        self._tsc = tsc
        self._java_apis = None

    @abc.abstractmethod
    def startJVM(self, **kwargs):
        pass

    @abc.abstractmethod
    def stopJVM(self):
        pass

    @abc.abstractmethod
    def is_instance_of_java_class(self, obj, fully_qualified_class) -> bool:
        pass

    @abc.abstractmethod
    def is_java_obj(self, obj) -> bool:
        pass

    @abc.abstractmethod
    def convert_to_primitive_java_array(self, values, type_in):
        pass

    @abc.abstractmethod
    def convert_to_java_map(self, python_dict):
        pass

    @abc.abstractmethod
    def convert_to_java_list(self, python_list):
        pass

    @abc.abstractmethod
    def convert_to_java_set(self, python_list):
        pass

    @abc.abstractmethod
    def cast_to_py_if_necessary(self, obj, obj_type=None):
        pass

    @abc.abstractmethod
    def cast_to_j_if_necessary(self, obj):
        pass

    @abc.abstractmethod
    def builder(self) -> TSBuilder:
        pass

    @property
    @abc.abstractmethod
    def converters(self) -> Converters:
        pass

    @property
    def java_implementations(self) -> Botael:
        return self._java_apis

    @property
    @abc.abstractmethod
    def package_root(self) -> Packages:
        pass
