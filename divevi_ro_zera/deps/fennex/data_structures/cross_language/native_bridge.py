"""The bridge to the native engine: the library's default bridge."""
from divevi_ro_zera.deps.fennex.data_structures.cross_language import _proxies
from divevi_ro_zera.deps.fennex.data_structures.cross_language.Botael import Botael
from divevi_ro_zera.deps.fennex.data_structures.cross_language._engine_bridge import EngineBridge


class NativeJavaBridge(EngineBridge):
    """A bridge over the native engine of ``divevi_ro_zera._native.engine``.

    Starting it makes the package roots and the implementation factory; there is no separate
    runtime to launch or shut down. Engine strings are host strings; engine lists and maps reach
    the host as lists and dicts.
    """

    def startJVM(self, **kwargs):
        if self._tsc.is_jvm_active:
            return None
        from divevi_ro_zera.deps.fennex.data_structures.cross_language.native_packages import NativePackages

        self._install(NativePackages(), NativeBotael)
        return None

    def is_instance_of_java_class(self, obj, fully_qualified_class):
        return getattr(obj, "java_class_name", None) == fully_qualified_class and self.is_java_obj(obj)

    def is_java_obj(self, obj):
        from divevi_ro_zera.deps.fennex.data_structures.cross_language.native_packages import ENGINE_TYPES

        return isinstance(obj, ENGINE_TYPES)

    def convert_to_primitive_java_array(self, values, type_in):
        from divevi_ro_zera.deps.fennex.data_structures.cross_language.native_packages import JavaArray

        table = ((str, "java.lang.String[]"), (int, "int[]"), (float, "double[]"), (bool, "boolean[]"))
        name = next((n for t, n in table if t is type_in), "java.lang.Object[]")
        if name == "double[]" and _is_float64_vector(values):
            return JavaArray(name, values.tolist())  # the same floats as float() of each entry, in one call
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


def _is_float64_vector(values):
    import numpy as np

    return type(values) is np.ndarray and values.dtype == np.float64 and values.ndim == 1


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
