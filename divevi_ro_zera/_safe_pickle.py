"""Reading pickles that arrive from elsewhere without running their code.

A pickle can name any importable callable and have the loader call it. The
loaders here read a pickle with an unpickler that admits a fixed set of globals
and refuses everything else with ``pickle.UnpicklingError`` naming the global,
before anything runs. Three modes:

- plain data (the default): numbers, texts, bytes, lists, tuples, dicts, sets,
  booleans and None;
- ``numpy=True``: plain data and numpy arrays, scalars and dtypes of numeric,
  boolean, text, date and structured types (no object fields);
- ``library=True``: what saved models hold: the classes of this library,
  numpy, scipy, pandas, scikit-learn, statsmodels and xgboost, torch tensors,
  and the reconstructors these libraries pickle with. Callables that are not
  such a class or reconstructor (``builtins.eval``, ``getattr``, ``os``,
  ``subprocess``, ``importlib``, ``pickle``, ``functools.partial``,
  ``operator.attrgetter``, ...) are refused; ``allow`` names more globals for
  one call.

Whatever the mode, what the pickle builds is bounded by its length: arrays,
byte arrays and sets are rebuilt only from bytes and items the pickle holds,
and numpy dtypes are rebuilt by numpy from their type code and sizes, never
from flags or field offsets taken from the data.

Saved blocks read their pickled parts through ``load_block_pickle``: plainly
(the files are the user's own) unless the load runs inside
``outside_content()``, which the loads of models from a remote store enter.
"""
import _compat_pickle
import contextlib
import contextvars
import io
import pickle
import re
import struct
import sys

__all__ = ["restricted_loads", "restricted_load", "load_block_pickle", "outside_content"]

# --- bounded stand-ins for the few builtins that build data -----------------------------------------------------------


def _refuse(what):
    raise pickle.UnpicklingError(f"refusing to build {what}")


def _latin1(text, encoding):
    if type(text) is not str or encoding not in ("latin1", "latin-1"):
        _refuse("an encoded text other than a latin-1 text")
    return text.encode("latin-1")


def _binary(kind):
    def build(source=b"", encoding=None):
        if encoding is not None:
            return kind(_latin1(source, encoding))
        if type(source) not in (bytes, bytearray):
            _refuse(f"{kind.__name__} from {type(source).__name__} (only from bytes)")
        return kind(source)
    build.__name__ = kind.__name__
    return build


_ITEMS = (list, tuple, set, frozenset)


def _collection(kind):
    def build(items=()):
        if type(items) not in _ITEMS:
            _refuse(f"a {kind.__name__} from {type(items).__name__} (only from a list, tuple or set)")
        return kind(items)
    build.__name__ = kind.__name__
    return build


def _ordered_dict(items=()):
    import collections
    if type(items) not in (list, tuple, dict):
        _refuse(f"an OrderedDict from {type(items).__name__}")
    return collections.OrderedDict(items)


def _complex(real=0, imag=0):
    if type(real) not in (int, float, complex, str) or type(imag) not in (int, float, complex):
        _refuse("a complex from anything but numbers")
    return complex(real, imag)


def _range(*args):
    if not 1 <= len(args) <= 3 or any(type(a) is not int for a in args):
        _refuse("a range from anything but integers")
    return range(*args)


def _slice(*args):
    return slice(*args)


_PLAIN = {
    ("builtins", "set"): _collection(set),
    ("builtins", "frozenset"): _collection(frozenset),
    ("builtins", "bytearray"): _binary(bytearray),
    ("builtins", "bytes"): _binary(bytes),
    ("builtins", "complex"): _complex,
    ("builtins", "slice"): _slice,
    ("builtins", "range"): _range,
    ("collections", "OrderedDict"): _ordered_dict,
    ("_codecs", "encode"): _latin1,
    ("codecs", "encode"): _latin1,
}

# --- numpy: dtypes, arrays and scalars rebuilt through checks ---------------------------------------------------------

_CODE = re.compile(r"([?bBhHiIlLqQpPefdgFDGbiufcUSVMmO])(\d*)")
_PLAIN_KINDS = set("biufcUSVMm")
_TIME_UNITS = {b"Y", b"M", b"W", b"D", b"h", b"m", b"s", b"ms", b"us", b"ns", b"ps", b"fs", b"as", b"generic"}
_ALIGNED_STRUCT = 0x80


def _np():
    import numpy
    return numpy


def _is_int(value, low=0, high=sys.maxsize):
    return type(value) is int and low <= value <= high


def _dtype(code, align=False, copy=True):
    """The first step of a pickled dtype: a new dtype from its type code; its state is settled by ``_settle_dtype``."""
    if type(code) is not str or not _CODE.fullmatch(code):
        _refuse(f"a numpy dtype from {code!r}")
    try:
        return _np().dtype(code, bool(align), True)  # a copy: settling it never touches numpy's own dtypes
    except (TypeError, ValueError) as exc:
        raise pickle.UnpicklingError(f"refusing to build a numpy dtype from {code!r}: {exc}") from None


def _canonical_dtype(inst, state, objects):
    """The dtype ``state`` describes for the dtype ``inst`` (made from its type code), built by numpy itself."""
    np = _np()
    if type(state) is not tuple or len(state) not in (8, 9) or state[0] not in (3, 4):
        _refuse("a numpy dtype from a malformed state")
    byteorder, subarray, names, fields, elsize, alignment = state[1:7]
    kind = inst.kind
    if byteorder not in ("<", ">", "|", "="):
        _refuse(f"a numpy dtype of byte order {byteorder!r}")
    order = byteorder if byteorder in "<>" else ""
    if kind == "O":
        if not objects:
            _refuse("a numpy array of Python objects")
        return np.dtype("O")
    if kind not in _PLAIN_KINDS:
        _refuse(f"a numpy dtype of kind {kind!r}")
    if kind == "V" and subarray is not None:
        if type(subarray) is not tuple or len(subarray) != 2 or not isinstance(subarray[0], np.dtype):
            _refuse("a numpy sub-array dtype from a malformed state")
        base, shape = subarray
        if type(shape) is not tuple or not all(_is_int(n, 0, 1 << 31) for n in shape) or base.hasobject:
            _refuse(f"a numpy sub-array dtype of shape {shape!r}")
        canonical = np.dtype((base, shape))
    elif kind == "V" and (names is not None or fields is not None):
        canonical = _structured_dtype(names, fields, elsize, state[7])
    elif subarray is not None or names is not None or fields is not None:
        _refuse(f"a numpy dtype of kind {kind!r} with fields")
    elif kind in "USV":
        unit = 4 if kind == "U" else 1
        if not _is_int(elsize, 0, 1 << 40) or elsize % unit:
            _refuse(f"a numpy {kind} dtype of {elsize!r} bytes")
        canonical = np.dtype(f"{order}{kind}{elsize // unit}")
    elif kind in "Mm":
        canonical = np.dtype(f"{order}{kind}8{_time_unit(state)}")
    else:
        canonical = np.dtype(order + inst.str[1:])
    if elsize not in (-1, canonical.itemsize) or alignment not in (-1, canonical.alignment):
        _refuse(f"a numpy dtype {canonical} of {elsize!r} bytes")
    return canonical


def _time_unit(state):
    metadata = state[8] if len(state) == 9 else None
    if metadata is None:
        return ""
    if type(metadata) is not tuple or len(metadata) != 2 or type(metadata[1]) is not tuple \
            or len(metadata[1]) != 4:
        _refuse("a numpy date dtype from malformed metadata")
    unit, count = metadata[1][:2]
    if unit not in _TIME_UNITS or not _is_int(count, 1, 1 << 31):
        _refuse(f"a numpy date dtype of unit {unit!r}, {count!r}")
    return "" if unit == b"generic" else f"[{count}{unit.decode()}]"


def _structured_dtype(names, fields, elsize, flags):
    np = _np()
    if type(names) is not tuple or type(fields) is not dict or len(names) != len(fields) \
            or not _is_int(elsize, 0, 1 << 40) or type(flags) is not int:
        _refuse("a structured numpy dtype from a malformed state")
    formats, offsets, titles = [], [], []
    for name in names:
        field = fields.get(name) if type(name) is str else None
        if type(field) is not tuple or len(field) not in (2, 3) or not isinstance(field[0], np.dtype) \
                or not _is_int(field[1]):
            _refuse(f"a structured numpy dtype with field {name!r}")
        if field[0].hasobject:
            _refuse(f"a structured numpy dtype whose field {name!r} holds Python objects")
        if field[1] + field[0].itemsize > elsize:
            _refuse(f"a structured numpy dtype whose field {name!r} at offset {field[1]} lies beyond its "
                    f"{elsize} bytes")
        title = field[2] if len(field) == 3 else None
        if title is not None and type(title) is not str:
            _refuse(f"a structured numpy dtype with field title {title!r}")
        formats.append(field[0])
        offsets.append(field[1])
        titles.append(title)
    try:
        return np.dtype({"names": list(names), "formats": formats, "offsets": offsets, "titles": titles,
                         "itemsize": elsize}, align=bool(flags & _ALIGNED_STRUCT))
    except (TypeError, ValueError) as exc:
        raise pickle.UnpicklingError(f"refusing to build a structured numpy dtype: {exc}") from None


def _check_dtype(dtype, objects):
    np = _np()
    if not isinstance(dtype, np.dtype):
        _refuse(f"a numpy array of dtype {type(dtype).__name__}")
    if dtype.hasobject and not objects:
        _refuse("a numpy array of Python objects")
    return dtype


def _count(shape, limit):
    if type(shape) is int:
        shape = (shape,)
    if type(shape) is not tuple or not all(_is_int(n) for n in shape):
        _refuse(f"a numpy array of shape {shape!r}")
    count = 1
    for n in shape:
        count *= n
    if count > limit:
        _refuse(f"a numpy array of {count} items from a pickle of {limit} bytes")
    return shape, count


def _raw(data):
    if type(data) is str:  # protocol 0-2 pickles hold the bytes as a latin-1 text
        return data.encode("latin-1")
    if type(data) in (bytes, bytearray):
        return data
    if type(data) is pickle.PickleBuffer:
        return data.raw()
    _refuse(f"a numpy array from {type(data).__name__}")


def _check_text(array):
    """Refuse text items holding numbers that are no code point (numpy would fail reading them)."""
    dtype = array.dtype
    if dtype.names:
        for name in dtype.names:
            _check_text(array[name])
    elif dtype.kind == "U" and dtype.itemsize and array.size:
        codes = _np().ascontiguousarray(array).view(dtype.byteorder.replace("|", "=") + "u4")
        if codes.max() > 0x10FFFF:
            _refuse(f"a numpy {dtype} array whose items are no text")
    return array


class _Numpy:
    """The numpy reconstructors one load admits: each checks what it is given against the pickle's bytes."""

    def __init__(self, limit, objects):
        self.limit = limit  # no array has more items than the pickle has bytes
        self.objects = objects
        self.pending = {}  # id -> array made by ``reconstruct`` whose state is still to come

    def reconstruct(self, subtype, shape, code):
        np = _np()
        if subtype is not np.ndarray:
            _refuse(f"a numpy array of type {getattr(subtype, '__name__', subtype)!r}")
        array = np.ndarray((0,), np.uint8)  # the pickled shape and type code say nothing: the state does
        self.pending[id(array)] = array
        return array

    def settle_array(self, array, state):
        if self.pending.pop(id(array), None) is not array:
            _refuse("the state of a numpy array twice, or of one not made empty for it")
        if type(state) is not tuple or len(state) not in (4, 5):
            _refuse("a numpy array from a malformed state")
        if len(state) == 5:
            state = state[1:]
        shape, dtype, fortran, data = state
        dtype = _check_dtype(dtype, self.objects)
        shape, count = _count(shape, self.limit)
        if type(fortran) is not bool:
            _refuse(f"a numpy array of order {fortran!r}")
        if dtype.hasobject:
            if type(data) is not list or len(data) != count:
                _refuse("a numpy object array whose items do not match its shape")
        else:
            data = _raw(data)
            if len(data) != count * dtype.itemsize:
                _refuse(f"a numpy array of shape {shape} and dtype {dtype} from {len(data)} bytes")
            if dtype.itemsize == 0 and count > self.limit:
                _refuse(f"a numpy array of {count} empty items")
        array.__setstate__((1, shape, dtype, fortran, data))
        _check_text(array)

    def frombuffer(self, buffer, dtype, shape, order):
        np = _np()
        dtype = _check_dtype(dtype, False)
        shape, count = _count(shape, self.limit)
        data = _raw(buffer)
        if order not in ("C", "F") or len(data) != count * dtype.itemsize:
            _refuse(f"a numpy array of shape {shape}, order {order!r} and dtype {dtype} from {len(data)} bytes")
        if dtype.itemsize == 0:
            return np.zeros(shape, dtype, order=order)
        return _check_text(np.frombuffer(data, dtype).reshape(shape, order=order))

    def scalar(self, dtype, data=None):
        np = _np()
        dtype = _check_dtype(dtype, self.objects)
        if dtype.hasobject:
            return data
        data = _raw(data)
        if len(data) != dtype.itemsize:
            _refuse(f"a numpy {dtype} scalar from {len(data)} bytes")
        return _check_text(np.frombuffer(data, dtype))[0].copy() if dtype.itemsize else np.zeros((), dtype)[()]

    def globals(self):
        names = {}
        for core in ("numpy.core", "numpy._core"):
            names[(core + ".multiarray", "_reconstruct")] = self.reconstruct
            names[(core + ".multiarray", "scalar")] = self.scalar
            names[(core + ".numeric", "_frombuffer")] = self.frombuffer
        names[("numpy", "dtype")] = _dtype
        return names


def _settle_dtype(dtype, state, objects):
    canonical = _canonical_dtype(dtype, state, objects)
    dtype.__setstate__(canonical.__reduce__()[2])
    if dtype != canonical or dtype.itemsize != canonical.itemsize or dtype.flags != canonical.flags:
        _refuse(f"a numpy dtype {canonical} from its state")


# --- the library mode: classes and reconstructors of the libraries models are made of --------------------------------

# Packages whose classes a saved model may hold and rebuild.
_LIBRARY_PACKAGES = ("divevi_ro_zera", "scipy", "pandas", "sklearn", "statsmodels", "xgboost", "pytz", "dateutil.tz")
# Parts of them that read or write files, open connections or run tools: none of their classes is admitted.
_CLOSED_MODULES = (
    "divevi_ro_zera._safe_pickle", "divevi_ro_zera.deps.fennex.ml.causal_modeling.examples",
    "divevi_ro_zera.deps.brevane_core.beta", "divevi_ro_zera.deps.brevane_core.bosvex",
    "divevi_ro_zera.deps.brevane_core.toolkit", "divevi_ro_zera.deps.brevane_core.config",
    "divevi_ro_zera.deps.brevane_ts.toolkit.sparkconf", "divevi_ro_zera.deps.drelm.utils",
    "divevi_ro_zera.deps.fennex.data_structures.context",
    "pandas.io", "pandas.testing", "pandas._testing", "pandas.plotting", "pandas.util", "pandas.conftest",
    "scipy.io", "scipy.datasets", "scipy._lib._testutils", "scipy.misc",
    "sklearn.datasets", "sklearn.externals", "sklearn.utils._testing", "sklearn.utils._show_versions",
    "statsmodels.iolib", "statsmodels.datasets", "statsmodels.tools.web", "statsmodels.tools.testing",
    "xgboost.tracker", "xgboost.dask", "xgboost.spark", "xgboost.collective", "xgboost.federated",
    "xgboost.rabit", "xgboost.testing", "xgboost.callback",
    "numpy.ctypeslib", "numpy.lib.npyio", "numpy.lib._npyio_impl", "numpy.lib._datasource", "numpy.lib.format",
    "numpy.lib.utils", "numpy._pytesttester",
)
# Module names that are scripts, tests or tools wherever they lie: never imported while loading.
_CLOSED_PARTS = {"__main__", "tests", "testing", "_testing", "conftest", "setup", "f2py", "distutils"}
# Classes held as values only (never called while loading): numpy's array and scalar types.
_VALUE_PACKAGES = ("numpy",)
# Reconstructor functions these libraries pickle with, beyond Cython's own ``__pyx_unpickle_<Class>``.
_RECONSTRUCTORS = {
    ("numpy.random._pickle", "__randomstate_ctor"), ("numpy.random._pickle", "__generator_ctor"),
    ("numpy.random._pickle", "__bit_generator_ctor"),
    ("pandas.core.indexes.base", "_new_Index"), ("pandas.core.indexes.datetimes", "_new_DatetimeIndex"),
    ("pandas.core.indexes.period", "_new_PeriodIndex"), ("pandas.core.internals.blocks", "new_block"),
    ("pandas._libs.internals", "_unpickle_block"), ("pandas._libs.tslibs.timestamps", "_unpickle_timestamp"),
    ("pandas._libs.tslibs.timedeltas", "_timedelta_unpickle"), ("pandas._libs.tslibs.nattype", "__nat_unpickle"),
    ("pandas.core.arrays.sparse.array", "_make_sparse"), ("pandas._libs.sparse", "IntIndex"),
    ("pytz", "_p"), ("pytz", "_UTC"), ("pytz.tzinfo", "unpickler"),
    ("torch._utils", "_rebuild_tensor_v2"), ("torch._utils", "_rebuild_tensor"), ("torch._utils", "_rebuild_parameter"),
}
_PYX_UNPICKLE = re.compile(r"__pyx_unpickle_\w+")
# Standard-library types that a model may hold as values (a parameter ``dtype=float``, say), never called.
_BUILTIN_TYPES = {("builtins", name) for name in ("object", "list", "dict", "tuple", "int", "float", "str", "bool")}
# Standard-library types rebuilt by calling them on their own small state.
_DATA_TYPES = {
    ("datetime", name) for name in ("datetime", "date", "time", "timedelta", "timezone")
} | {("decimal", "Decimal"), ("fractions", "Fraction"), ("uuid", "UUID")}


def _in(module, packages):
    return any(module == p or module.startswith(p + ".") for p in packages)


def _load_tensor_bytes(data):
    import torch
    if type(data) is not bytes:
        _refuse("a torch storage from anything but bytes")
    return torch.load(io.BytesIO(data), weights_only=True)


def _reconstructor(cls, base, state):
    """The reconstructor of protocol 0-1 pickles, for classes built on ``object`` only."""
    if base is not object or not isinstance(cls, type):
        _refuse(f"an object of {getattr(cls, '__name__', cls)!r} on base {getattr(base, '__name__', base)!r}")
    if state is not None:
        _refuse(f"an object of {cls.__name__!r} from constructor state")
    return object.__new__(cls)


class _Policy:
    """What one load admits: a global is resolved to what it names, or refused."""

    def __init__(self, numpy, library, allow, hint, limit):
        self.numpy = numpy or library
        self.library = library
        self.allow = _allow_set(allow)
        self.hint = hint
        self.np = _Numpy(limit, objects=library) if self.numpy else None
        self.standins = dict(_PLAIN)
        if self.np is not None:
            self.standins.update(self.np.globals())
        if library:
            self.standins[("torch.storage", "_load_from_bytes")] = _load_tensor_bytes
            self.standins[("copyreg", "_reconstructor")] = _reconstructor

    def describe(self):
        if self.library:
            return "only the classes and reconstructors of known model libraries may be unpickled"
        return "only plain data" + (" and numpy arrays" if self.numpy else "") + " may be unpickled"

    def resolve(self, module, name):
        """(object, whether it may be called while loading) for an admitted global; None when refused."""
        key = (module, name)
        if key in self.standins:
            return self.standins[key], True
        if self.numpy and key == ("numpy", "ndarray"):
            return _np().ndarray, False  # named by pickled arrays, never called
        if key in self.allow:
            return _found(_lookup(module, name), True)
        if not self.library or _closed(module):
            return None
        if key in _BUILTIN_TYPES:
            return _found(_lookup(module, name), False)
        if key in _DATA_TYPES or key in _RECONSTRUCTORS:
            return _found(_lookup(module, name), True)
        if _in(module, _VALUE_PACKAGES) or module == "torch":
            return _value(_lookup(module, name))
        if not _in(module, _LIBRARY_PACKAGES):
            return None
        obj = _lookup(module, name)
        if _PYX_UNPICKLE.fullmatch(name) and callable(obj):
            return obj, True
        if isinstance(obj, type) and _in(obj.__module__, _LIBRARY_PACKAGES) and not _closed(obj.__module__):
            return obj, True
        return None


def _closed(module):
    return bool(_CLOSED_PARTS.intersection(module.split("."))) or _in(module, _CLOSED_MODULES)


def _found(obj, call):
    return None if obj is None else (obj, call)


def _value(obj):
    """Numpy's array and scalar types and torch's dtypes, devices and layouts, held by models as values."""
    np = _np()
    if isinstance(obj, type) and issubclass(obj, (np.generic, np.ndarray)) and not issubclass(obj, np.memmap) \
            or isinstance(obj, np.ufunc):
        return obj, False  # a memory map opens a file when a reconstructor builds one of the class it is given
    kind = type(obj)
    if kind.__module__ == "torch" and kind.__name__ in ("dtype", "device", "layout", "memory_format"):
        return obj, False
    if kind is type and obj.__module__ == "torch" and obj.__name__ == "Size":
        return obj, True
    return None


def _lookup(module, name):
    """The object ``module.name`` names, importing the module; None when there is none."""
    import importlib
    try:
        obj = importlib.import_module(module)
        for part in name.split("."):
            if part.startswith("__") and part.endswith("__") and part != name:
                return None
            obj = getattr(obj, part)
    except (ImportError, AttributeError, ValueError):
        return None
    return obj


def _allow_set(allow):
    names = set()
    for entry in allow or ():
        if isinstance(entry, str):
            module, _, name = entry.rpartition(".")
        else:
            module, name = entry
        if not module or not name:
            raise ValueError(f"an allowed global is 'module.name' or (module, name), not {entry!r}")
        names.add((module, name))
    return names


# --- the unpickler ------------------------------------------------------------------------------------------------


class _Unpickler(pickle._Unpickler):
    """The pure-Python unpickler, with every global, call and state checked.

    The pure-Python unpickler keeps its memo in a dict (the C one allocates an
    array as long as the largest memo index a pickle names), and lets a dtype's
    or an array's state be checked before it is set.
    """

    dispatch = dict(pickle._Unpickler.dispatch)

    def __init__(self, file, policy, source):
        super().__init__(file)
        self._policy = policy
        self._source = source
        self._callable = {}  # id -> object: what this load may call

    def find_class(self, module, name):
        if type(module) is not str or type(name) is not str:
            raise pickle.UnpicklingError("malformed global reference")
        if self.proto < 3:  # the Python 2 names older pickles use
            if (module, name) in _compat_pickle.NAME_MAPPING:
                module, name = _compat_pickle.NAME_MAPPING[(module, name)]
            module = _compat_pickle.IMPORT_MAPPING.get(module, module)
        resolved = self._policy.resolve(module, name)
        if resolved is None:
            where = f" in {self._source}" if self._source else ""
            hint = f"; {self._policy.hint}" if self._policy.hint else ""
            raise pickle.UnpicklingError(f"refusing to load {module}.{name}{where}: {self._policy.describe()}{hint}")
        obj, call = resolved
        if call:
            self._callable[id(obj)] = obj
        return obj

    def persistent_load(self, pid):
        raise pickle.UnpicklingError("refusing a persistent reference: the pickle must hold its data itself")

    def _check_call(self, func):
        if self._callable.get(id(func)) is not func:
            name = getattr(func, "__qualname__", type(func).__name__)
            raise pickle.UnpicklingError(f"refusing to call {name} while unpickling")

    def load_reduce(self):
        args = self.stack.pop()
        func = self.stack[-1]
        self._check_call(func)
        if type(args) is not tuple:
            raise pickle.UnpicklingError("malformed call: its arguments are no tuple")
        self.stack[-1] = func(*args)
    dispatch[pickle.REDUCE[0]] = load_reduce

    def load_newobj(self):
        args = self.stack.pop()
        cls = self.stack.pop()
        self._check_class(cls)
        self.append(cls.__new__(cls, *args))
    dispatch[pickle.NEWOBJ[0]] = load_newobj

    def load_newobj_ex(self):
        kwargs = self.stack.pop()
        args = self.stack.pop()
        cls = self.stack.pop()
        self._check_class(cls)
        self.append(cls.__new__(cls, *args, **kwargs))
    dispatch[pickle.NEWOBJ_EX[0]] = load_newobj_ex

    def _check_class(self, cls):
        if not isinstance(cls, type):
            raise pickle.UnpicklingError(f"refusing to create an instance of {type(cls).__name__}")
        self._check_call(cls)

    def _instantiate(self, klass, args):
        self._check_class(klass)
        super()._instantiate(klass, args)

    def load_build(self):
        state = self.stack[-1]
        inst = self.stack[-2]
        numpy = self._policy.np
        if numpy is not None:
            np = _np()
            if isinstance(inst, np.dtype):
                self.stack.pop()
                _settle_dtype(inst, state, numpy.objects)
                return
            if type(inst) is np.ndarray:
                self.stack.pop()
                numpy.settle_array(inst, state)
                return
        if not self._policy.library:
            _refuse(f"the state of a {type(inst).__name__}")
        super().load_build()
    dispatch[pickle.BUILD[0]] = load_build

    def load_additems(self):
        items = self.pop_mark()
        target = self.stack[-1]
        if not isinstance(target, set):
            _refuse(f"a set from a {type(target).__name__}")
        target.update(items)
    dispatch[pickle.ADDITEMS[0]] = load_additems

    def load_appends(self):
        items = self.pop_mark()
        target = self.stack[-1]
        if type(target) is list:
            target.extend(items)
            return
        if not self._policy.library:
            _refuse(f"a list from a {type(target).__name__}")
        for item in items:
            target.append(item)
    dispatch[pickle.APPENDS[0]] = load_appends

    def load_append(self):
        item = self.stack.pop()
        target = self.stack[-1]
        if type(target) is not list and not self._policy.library:
            _refuse(f"a list from a {type(target).__name__}")
        target.append(item)
    dispatch[pickle.APPEND[0]] = load_append

    def load_bytearray8(self):
        size, = struct.unpack("<Q", self.read(8))
        data = self.read(size)  # never more than the pickle holds
        if len(data) != size:
            raise pickle.UnpicklingError(f"a bytearray of {size} bytes where the pickle holds {len(data)}")
        self.append(bytearray(data))
    dispatch[pickle.BYTEARRAY8[0]] = load_bytearray8

    def load(self):
        try:
            return super().load()
        except pickle.UnpicklingError as exc:
            if self._source and self._source not in str(exc):
                raise pickle.UnpicklingError(f"{exc} (in {self._source})") from None
            raise
        except MemoryError:
            raise
        except RecursionError:
            raise pickle.UnpicklingError(f"{self._source or 'the pickle'} nests too deeply") from None
        except Exception as exc:
            where = self._source or "the data"
            raise pickle.UnpicklingError(f"{where} is not a readable pickle: {type(exc).__name__}: {exc}") from exc


def _load(file, numpy, library, allow, source, hint=None):
    data = file.read()
    if not isinstance(data, (bytes, bytearray)):
        raise TypeError(f"a pickle is read from a binary file, not {type(data).__name__}")
    policy = _Policy(numpy, library, allow, hint, limit=max(len(data), 1))
    return _Unpickler(io.BytesIO(data), policy, source).load()


def restricted_loads(data, *, numpy=False, library=False, allow=(), source=None):
    """Unpickle ``data`` (bytes-like) without running its code.

    Plain data only by default; with ``numpy`` numpy arrays, scalars and dtypes
    too; with ``library`` the classes and reconstructors of the libraries saved
    models are made of (object arrays included). ``allow`` names more globals
    the pickle may use and call, as "module.name" or (module, name). ``source``
    (a file name, say) is named in the refusal message.
    """
    return _load(io.BytesIO(bytes(data)), numpy, library, allow, source)


def restricted_load(file, *, numpy=False, library=False, allow=(), source=None):
    """Like ``restricted_loads`` for an open binary file (read to its end)."""
    return _load(file, numpy, library, allow, source)


# --- saved blocks: the user's own files, or content from outside ----------------------------------------------------

_OUTSIDE = contextvars.ContextVar("outside_content", default=None)
_OPT_IN = ("pass trusted=True to load it anyway if you trust where it came from, or name the global in "
           "allowed_globals=[...]")


@contextlib.contextmanager
def outside_content(allowed_globals=()):
    """Within this context, ``load_block_pickle`` reads with the library mode plus ``allowed_globals``."""
    token = _OUTSIDE.set(tuple(_allow_set(allowed_globals)))
    try:
        yield
    finally:
        _OUTSIDE.reset(token)


def load_block_pickle(file, source=None):
    """One pickled part of a saved block, from an open binary file.

    A block saved by the user loads as it was saved; inside ``outside_content()``
    (a model from a remote store) only what ``restricted_load(library=True)``
    admits, and the named allowed globals, may be unpickled.
    """
    allowed = _OUTSIDE.get()
    if allowed is None:
        return pickle.load(file)
    return _load(file, True, True, allowed, source, hint=_OPT_IN)
