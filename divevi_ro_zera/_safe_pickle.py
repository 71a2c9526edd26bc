"""Reading pickles that arrive from elsewhere without running their code.

A pickle can name any importable callable and have the loader call it. The
loaders here read a pickle with an unpickler that admits a fixed set of globals
and refuses everything else with ``pickle.UnpicklingError`` naming the global,
before anything runs. Three modes:

- plain data (the default): numbers, texts, bytes, lists, tuples, dicts, sets,
  booleans and None;
- ``numpy=True``: plain data and numpy arrays, scalars and dtypes of numeric,
  boolean, text, date and structured types (no object fields);
- ``library=True``: the strict mode for models from elsewhere: only the
  globals named in ``divevi_ro_zera._pickle_globals.STRICT_GLOBALS``, each
  used only in the ways it is listed for ("new": made with ``cls.__new__``
  and given its state; "call": called; "value": only named), plus this
  module's numpy and builtin stand-ins and the globals ``allow`` names for
  one call. A global's module is checked against the list before it is
  imported; callables that evaluate text, touch paths, import, start
  processes or parse unbounded input are refused whatever the list says.

In the library mode a state (BUILD) is set only on an object this load made
and nothing else holds, as its instance state; items go only into
containers the load made. A native (pybind11) object is made only when its
state arrives, from that state: one used, handed on or left before it is
refused. States that native code trusts (scikit-learn's tree node tables,
KD and ball trees, the trees of ensembles against their features, pandas'
blocks against their axes) are checked; xgboost boosters are refused.
Pickles nested in a pickled object are read with ``load_nested_pickle``,
under the policy of the load that reads the object.

Whatever the mode, what the pickle builds is bounded by its length: arrays,
byte arrays and sets are rebuilt only from bytes and items the pickle holds,
numpy dtypes are rebuilt by numpy from their type code and sizes, never
from flags or field offsets taken from the data, and an index or array a
call makes has at most ``_GROWTH`` items per byte of the pickle.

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

__all__ = ["restricted_loads", "restricted_load", "load_block_pickle", "outside_content", "load_nested_pickle"]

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


# --- the library mode: named globals, each admitted only in the ways its kinds say -----------------------------------

NEW, CALL, VALUE = "new", "call", "value"
_CALLABLE = frozenset((CALL,))
_VALUE_ONLY = frozenset((VALUE,))
_ANY_WAY = frozenset((NEW, CALL, VALUE))

# Standard-library types that a model may hold as values (a parameter ``dtype=float``, say), never called.
_BUILTIN_VALUES = {("builtins", name) for name in ("object", "list", "dict", "tuple", "int", "float", "str", "bool")}
# Whatever the list of globals says, these are refused: they evaluate text, open, write or remove paths, import,
# start processes or threads, or parse input of any size.
_NEVER = {
    ("fractions", "Fraction"), ("scipy._lib._util", "MapWrapper"), ("scipy._lib._util", "_FunctionWrapper"),
    ("dateutil.tz.tz", "tzfile"), ("dateutil.tz", "tzfile"), ("dateutil.zoneinfo", "ZoneInfoFile"),
    ("xgboost.core", "DMatrix"), ("xgboost.core", "_deprecate_positional_args"),
}
# Modules that evaluate text, run code, reach files, processes or the network, or are scripts, tests and tools
# of the libraries: nothing of them is admitted, whatever the list of globals says.
_CLOSED_MODULES = (
    "builtins", "copyreg", "os", "posix", "nt", "sys", "io", "subprocess", "shutil", "socket", "importlib", "pickle",
    "_pickle", "marshal", "runpy", "code", "codeop", "ctypes", "multiprocessing", "threading", "_thread",
    "concurrent", "asyncio", "tempfile", "pathlib", "glob", "webbrowser", "http", "urllib", "functools", "operator",
    "inspect", "pandas.core.computation", "pandas.io", "pandas.plotting", "scipy.odr", "scipy.io", "xgboost.tracker",
    "xgboost.dask", "xgboost.spark", "xgboost.collective", "xgboost.callback",
    "divevi_ro_zera.deps.fennex.data_structures.cross_language", "divevi_ro_zera._safe_pickle",
    "divevi_ro_zera.deps.fennex.ml.causal_modeling.examples", "divevi_ro_zera.deps.brevane_core.beta",
    "divevi_ro_zera.deps.brevane_core.bosvex", "divevi_ro_zera.deps.brevane_core.toolkit",
    "divevi_ro_zera.deps.brevane_core.config", "divevi_ro_zera.deps.brevane_ts.toolkit.sparkconf",
    "divevi_ro_zera.deps.drelm.utils.logger", "divevi_ro_zera.deps.drelm.utils.visualization",
    "divevi_ro_zera.deps.fennex.data_structures.context", "pandas.testing", "pandas._testing", "pandas.util",
    "pandas.conftest", "scipy.datasets", "scipy._lib._testutils", "scipy.misc", "sklearn.datasets",
    "sklearn.externals", "sklearn.utils._testing", "sklearn.utils._show_versions", "statsmodels.iolib",
    "statsmodels.datasets", "statsmodels.tools.web", "statsmodels.tools.testing", "xgboost.federated",
    "xgboost.rabit", "xgboost.testing", "numpy.ctypeslib", "numpy.lib.npyio", "numpy.lib._npyio_impl",
    "numpy.lib._datasource", "numpy.lib.format", "numpy.lib.utils", "numpy._pytesttester",
)
# Module names that are scripts, tests or tools wherever they lie: never imported while loading.
_CLOSED_PARTS = {"__main__", "tests", "testing", "_testing", "conftest", "setup", "f2py", "distutils", "sandbox",
                 "examples"}
# Readers that trust the bytes they are given: loaded only from a signed model or a trusted source.
_KEY_ONLY = {("xgboost.core", "Booster"): "an xgboost booster (its model reader trusts the bytes it is given)"}
_KEY_OPT_IN = ("set DIVEVI_STORE_KEY to the key the model was saved with (a signed model loads as saved), or pass "
               "trusted=True if you trust where it came from")
# Reconstructors that make an instance of the class they are given, without its constructor: the class must be
# admitted as "new", and the reconstructor is replaced by the load's own ``_new_instance``.
_NEW_RECONSTRUCTORS = {("copyreg", "__newobj__"), ("copyreg", "__newobj_ex__")}
_NEW_RECONSTRUCTOR_NAMES = {"newObj"}  # scikit-learn's binary trees and distance metrics
# Reconstructors that call the class they are given: the class must derive from the one named.
_CLASS_ARGUMENT = {
    ("pandas.core.indexes.base", "_new_Index"): ("pandas.core.indexes.base", "Index"),
    ("pandas.core.indexes.datetimes", "_new_DatetimeIndex"): ("pandas.core.indexes.datetimes", "DatetimeIndex"),
    ("pandas.core.indexes.period", "_new_PeriodIndex"): ("pandas.core.indexes.period", "PeriodIndex"),
}
# What a load makes is bounded by this many items per byte of the pickle (lazy ranges, indexes).
_GROWTH = 64


def _strict_globals():
    """The named globals, and those of them whose arguments or state a reader here must check."""
    from divevi_ro_zera import _pickle_globals
    return _pickle_globals.STRICT_GLOBALS, getattr(_pickle_globals, "STATE_CHECKED", {})


def _in(module, packages):
    return any(module == p or module.startswith(p + ".") for p in packages)


def _load_tensor_bytes(data):
    import torch
    if type(data) is not bytes:
        _refuse("a torch storage from anything but bytes")
    return torch.load(io.BytesIO(data), weights_only=True)


def _rebuild_tensor(storage, offset, size, stride, requires_grad, hooks, metadata=None):
    """A torch tensor on a storage this load read with ``weights_only``: no hooks, sizes within the storage."""
    import torch
    from torch._utils import _rebuild_tensor_v2
    if not isinstance(storage, torch.storage.TypedStorage) or not _is_int(offset) \
            or type(size) not in (tuple, torch.Size) or type(stride) is not tuple or len(size) != len(stride) \
            or not all(_is_int(n) for n in size + stride) or type(requires_grad) is not bool \
            or hooks is not None and len(hooks) or metadata is not None:
        _refuse("a torch tensor from malformed arguments")
    return _rebuild_tensor_v2(storage, offset, size, stride, requires_grad, hooks)


def _is_native(cls):
    """Whether ``cls`` is a class of the native core (or any pybind11 class): made only with its state."""
    meta = type(cls)
    return (getattr(cls, "__module__", "") or "").startswith("divevi_ro_zera._native") \
        or meta.__name__ == "pybind11_type" or (getattr(meta, "__module__", "") or "").startswith("pybind11")


class _Unbuilt:
    """What NEWOBJ of a native class gives until its state arrives: the real object is made then, from the state.

    Using it before (hashing it, comparing it, reading from it) is refused, and so is a load that
    hands it on (into a container or a call) or ends with it unbuilt.
    """

    __slots__ = ("cls", "memo_keys")

    def __init__(self, cls):
        self.cls = cls
        self.memo_keys = []

    def _used(self, *args, **kwargs):
        raise pickle.UnpicklingError(f"refusing to use a native {self.cls.__qualname__} before its state is loaded")

    __hash__ = __eq__ = __ne__ = __lt__ = __le__ = __gt__ = __ge__ = __len__ = __iter__ = __bool__ = _used
    __getitem__ = __setitem__ = __contains__ = __call__ = __index__ = __int__ = __float__ = _used

    def __getattr__(self, name):
        self._used()

    def __repr__(self):
        return f"<native {self.cls.__qualname__} before its state>"


class _Memo(dict):
    """The unpickler's memo, noting where it keeps a native object still waiting for its state."""

    def __setitem__(self, key, value):
        if type(value) is _Unbuilt:
            value.memo_keys.append(key)
        dict.__setitem__(self, key, value)


class _Policy:
    """What one load admits: a global is resolved to what it names and the ways it may be used, or refused."""

    def __init__(self, numpy, library, allow, hint, limit):
        self.numpy = numpy or library
        self.library = library
        self.allow = _allow_set(allow)
        self.hint = hint
        self.limit = limit
        self.np = _Numpy(limit, objects=library) if self.numpy else None
        self.standins = dict(_PLAIN)
        if self.np is not None:
            self.standins.update(self.np.globals())
        if library:
            self.standins[("torch.storage", "_load_from_bytes")] = _load_tensor_bytes
            self.standins[("torch._utils", "_rebuild_tensor_v2")] = _rebuild_tensor
        self.listed, self.state_checked = _strict_globals() if library else ({}, {})

    def describe(self):
        if self.library:
            return "it is not among the named globals a model from elsewhere may use"
        return "only plain data" + (" and numpy arrays" if self.numpy else "") + " may be unpickled"

    def refusal(self, module, name):
        """Why ``module.name`` is refused, or None when it may be looked up."""
        key = (module, name)
        if key in self.standins or key in self.allow or self.numpy and key == ("numpy", "ndarray"):
            return None
        if not self.library:
            return self.describe()
        if key in _KEY_ONLY:
            return f"{_KEY_ONLY[key]} loads only from a signed model or a trusted source; {_KEY_OPT_IN}"
        if key in _BUILTIN_VALUES or key in _NEW_RECONSTRUCTORS or key == ("copyreg", "_reconstructor"):
            return None
        if key in _NEVER or _closed(module) or key not in self.listed:
            return self.describe()
        if key in self.state_checked and not _covered(key, _lookup(module, name)):
            return "its arguments or state must be checked, and no check of them is known here"
        return None

    def resolve(self, module, name):
        """(object, the ways it may be used) for a global that ``refusal`` let through; None when there is none."""
        key = (module, name)
        if key in self.standins:
            return self.standins[key], _CALLABLE
        if self.numpy and key == ("numpy", "ndarray"):
            return _np().ndarray, _VALUE_ONLY  # named by pickled arrays, never called
        if key in self.allow:
            return _found(_lookup(module, name), _ANY_WAY)
        if key in _BUILTIN_VALUES:
            return _found(_lookup(module, name), _VALUE_ONLY)
        if key in _NEW_RECONSTRUCTORS or key == ("copyreg", "_reconstructor"):
            return _Maker(key), _CALLABLE  # the unpickler puts its own in
        kinds = frozenset(self.listed[key]) & _ANY_WAY
        if name in _NEW_RECONSTRUCTOR_NAMES and CALL in kinds:
            return _Maker(("newObj", module)), _CALLABLE
        return _found(_lookup(module, name), kinds)


class _Maker:
    """Stands for a reconstructor that makes an instance of the class it is given: each load puts in its own."""

    def __init__(self, which):
        self.which = which


def _closed(module):
    return bool(_CLOSED_PARTS.intersection(module.split("."))) or _in(module, _CLOSED_MODULES)


def _found(obj, kinds):
    return None if obj is None else (obj, kinds)


def _lookup(module, name):
    """The object ``module.name`` names, importing the module (one the caller admitted); None when there is none."""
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


# --- states that their classes trust: checked before they are set ---------------------------------------------------


def _field(array, name):
    np = _np()
    if not isinstance(array, np.ndarray) or array.ndim != 1 or array.dtype.names is None \
            or name not in array.dtype.names:
        _refuse(f"a node table without {name!r}")
    return np.asarray(array[name])


def _depths(left, right, internal):
    """The depth of each node of a table whose children come after their parents."""
    np = _np()
    depth = np.zeros(len(left), np.int64)
    order = np.flatnonzero(internal)
    for i in order:  # children after their parent: one pass in index order settles every depth
        depth[left[i]] = depth[right[i]] = depth[i] + 1
    return depth


def _check_tree_args(args, limit):
    """The constructor of a scikit-learn tree: ``(n_features, n_classes, n_outputs)``, read as its C code does."""
    np = _np()
    if type(args) is not tuple or len(args) != 3:
        _refuse("a decision tree from malformed arguments")
    n_features, n_classes, n_outputs = args
    if not _is_int(int(n_features) if isinstance(n_features, (int, np.integer)) else None, 0, limit) \
            or not _is_int(int(n_outputs) if isinstance(n_outputs, (int, np.integer)) else None, 1, limit):
        _refuse(f"a decision tree of {n_features!r} features and {n_outputs!r} outputs")
    if not isinstance(n_classes, np.ndarray) or n_classes.ndim != 1 or n_classes.dtype.kind not in "iu" \
            or len(n_classes) != int(n_outputs) or (n_classes < 1).any() \
            or int(n_classes.max()) * int(n_outputs) > limit * _GROWTH:
        _refuse("a decision tree whose class counts do not match its outputs")


def _check_tree_state(tree, state, limit):
    """A scikit-learn tree's node table: every path from the root ends at a leaf, within the table and features."""
    np = _np()
    if type(state) is not dict or not all(k in state for k in ("max_depth", "node_count", "nodes", "values")):
        _refuse("a decision tree from a malformed state")
    count, nodes, values, max_depth = state["node_count"], state["nodes"], state["values"], state["max_depth"]
    if not _is_int(count, 1, limit) or not isinstance(nodes, np.ndarray) or nodes.shape != (count,):
        _refuse(f"a decision tree of {count!r} nodes from a table of another size")
    left, right = _field(nodes, "left_child"), _field(nodes, "right_child")
    feature, threshold = _field(nodes, "feature"), _field(nodes, "threshold")
    leaf = left == -1
    index = np.arange(count)
    internal = ~leaf
    if (leaf != (right == -1)).any() or (internal & ((left <= index) | (right <= index) | (left >= count)
                                                     | (right >= count))).any():
        _refuse("a decision tree whose children are not nodes after their parent")
    if (internal & ((feature < 0) | (feature >= tree.n_features))).any():
        _refuse(f"a decision tree that splits on a feature beyond its {tree.n_features}")
    if not np.isfinite(threshold[internal]).all():
        _refuse("a decision tree with a threshold that is no number")
    shape = (count, tree.n_outputs, tree.max_n_classes)
    if not isinstance(values, np.ndarray) or values.shape != shape:
        _refuse(f"a decision tree whose values are not of shape {shape}")
    depth = int(_depths(left, right, internal).max())
    if not _is_int(max_depth, depth, count):
        _refuse(f"a decision tree of depth {depth} that says {max_depth!r}")


_SIMPLE_METRICS = {"EuclideanDistance", "EuclideanDistance64", "ManhattanDistance", "ManhattanDistance64",
                   "ChebyshevDistance", "ChebyshevDistance64", "MinkowskiDistance", "MinkowskiDistance64"}


def _check_metric_state(metric, state, limit):
    """A scikit-learn distance metric: only the metrics whose state is a power (and Minkowski's weights)."""
    np = _np()
    if type(metric).__name__ not in _SIMPLE_METRICS:
        _refuse(f"a distance metric {type(metric).__name__} from a model from elsewhere")
    if type(state) is not tuple or len(state) < 3 or not isinstance(state[0], (float, int)) \
            or not (state[0] >= 1) or not all(isinstance(a, np.ndarray) and a.dtype == np.float64 for a in state[1:3]) \
            or state[1].ndim != 1 or state[2].ndim != 2:
        _refuse("a distance metric from a malformed state")


def _check_binary_tree_state(tree, state, limit):
    """A scikit-learn KD or ball tree: indexes within the data, children of inner nodes within the node table."""
    np = _np()
    if type(state) is not tuple or len(state) < 11:
        _refuse("a neighbours tree from a malformed state")
    data, idx, nodes, bounds, n_levels, metric = state[0], state[1], state[2], state[3], state[5], state[-2]
    weights = state[-1]
    if not isinstance(data, np.ndarray) or data.ndim != 2 or data.shape[0] < 1 or data.dtype != np.float64:
        _refuse("a neighbours tree without data")
    n_samples, n_features = data.shape
    if not isinstance(idx, np.ndarray) or idx.shape != (n_samples,) or idx.dtype.kind not in "iu" \
            or (idx < 0).any() or (idx >= n_samples).any():
        _refuse("a neighbours tree whose indexes lie beyond its data")
    start, end, is_leaf = _field(nodes, "idx_start"), _field(nodes, "idx_end"), _field(nodes, "is_leaf")
    n_nodes = len(nodes)
    if not _is_int(n_levels, 1, 62) or n_nodes != 2 ** n_levels - 1:
        _refuse(f"a neighbours tree of {n_nodes} nodes on {n_levels!r} levels")
    inner = np.flatnonzero(is_leaf == 0)
    if (start < 0).any() or (end < start).any() or (end > n_samples).any() or (2 * inner + 2 >= n_nodes).any():
        _refuse("a neighbours tree whose nodes lie beyond its data or its node table")
    if not isinstance(bounds, np.ndarray) or bounds.ndim != 3 or bounds.shape[1:] != (n_nodes, n_features) \
            or bounds.shape[0] not in (1, 2) or bounds.dtype != np.float64:
        _refuse("a neighbours tree whose node bounds do not match its nodes")
    if weights is not None and (not isinstance(weights, np.ndarray) or weights.shape != (n_samples,)):
        _refuse("a neighbours tree whose sample weights do not match its data")
    if type(metric).__name__ not in _SIMPLE_METRICS:
        _refuse(f"a neighbours tree measuring with {type(metric).__name__}")
    weighted = getattr(metric, "__getstate__", lambda: (0, np.zeros(1)))()[1]
    if "Minkowski" in type(metric).__name__ and len(weighted) not in (1, n_features):
        _refuse("a neighbours tree whose metric weights do not match its features")


def _check_like_new(inst, state, limit):
    """A state whose arrays the native code writes into as it made them: each of the shape and type the new
    object has (a Kalman filter's or smoother's work arrays), and its time step within its observations."""
    np = _np()
    if type(state) is not dict:
        _refuse(f"a {type(inst).__name__} from a malformed state")
    for key, value in dict.items(state):
        if type(key) is not str or key.startswith("__"):
            _refuse(f"a {type(inst).__name__} from a malformed state")
        import inspect
        if inspect.getattr_static(type(inst), key, None) is None:
            states = getattr(inst, "k_states", None)  # an initialization's private work arrays: states by states
            if not (type(inst).__name__.endswith("Initialization") and _is_int(states) and isinstance(
                    value, np.ndarray) and value.dtype.kind in "fc" and all(n == states for n in value.shape)):
                _refuse(f"a {type(inst).__name__} with the unknown state {key!r}")
            continue
        try:
            current = getattr(inst, key)
        except Exception:
            current = None  # a work array the new object has not made yet
        scalar = (int, float, complex, str)
        if isinstance(value, np.ndarray) or current is not None and not isinstance(current, scalar):
            try:
                shape, dtype = np.asarray(current).shape, np.asarray(current).dtype
            except Exception:
                shape = dtype = None
            if not isinstance(value, np.ndarray) or value.shape != shape or value.dtype != dtype:
                _refuse(f"a {type(inst).__name__} whose {key!r} is not of the shape it was made with")
        elif key == "t":
            nobs = getattr(getattr(inst, "model", None), "nobs", None)
            nobs = nobs if _is_int(nobs) else 0
            low, high = (-1, nobs - 1) if type(inst).__name__.endswith("Smoother") else (0, nobs)  # runs backwards
            if not _is_int(value, low, high):
                _refuse(f"a {type(inst).__name__} at time step {value!r}")
        elif not isinstance(value, (int, float, complex, str, type(None))):
            _refuse(f"a {type(inst).__name__} whose {key!r} is a {type(value).__name__}")


def _check_model_data(inst, state, limit):
    """statsmodels' model data rebuilds a formula's design from text with patsy: never from outside."""
    if not isinstance(state, dict) or "restore_design_info" in state or "formula" in state:
        _refuse(f"a {type(inst).__name__} that rebuilds a formula's design (it evaluates the formula's text)")


def _refuse_state(inst, state, limit):
    _refuse(f"a state for a {type(inst).__name__} (it is made by its call alone)")


def _state_check(cls):
    """The check of the state of instances of ``cls`` whose native code trusts it, or None."""
    for kind in cls.__mro__:
        module = kind.__module__ or ""
        if module.startswith("statsmodels.tsa.statespace._") and kind.__name__[1:] in (
                "KalmanFilter", "KalmanSmoother", "Initialization"):
            return _check_like_new
        if module == "statsmodels.base.data" and kind.__name__ == "ModelData":
            return _check_model_data
        if module == "pandas.core.internals.managers" and kind.__name__ == "BlockManager":
            return _refuse_state
        if module == "sklearn.tree._tree" and kind.__name__ == "Tree":
            return _check_tree_state
        if module.startswith("sklearn.neighbors.") and kind.__name__ in ("BinaryTree", "KDTree", "BallTree"):
            return _check_binary_tree_state
        if module.startswith("sklearn.metrics._dist_metrics") and kind.__name__.startswith("DistanceMetric"):
            return _check_metric_state
    return None


def _check_bit_generator_args(args, limit):
    """numpy's generator reconstructors call their second argument: only numpy's own, on a name it knows."""
    from numpy.random import _pickle as numpy_pickle
    if not 1 <= len(args) <= 2 or args[0] not in numpy_pickle.BitGenerators \
            or len(args) == 2 and args[1] is not getattr(numpy_pickle, "__bit_generator_ctor"):
        _refuse(f"a numpy random generator from {args!r}")


def _check_statespace_args(args, limit):
    """A statsmodels state space: its filters allocate (k_endog + k_states)**2 * nobs items."""
    np = _np()
    if len(args) < 8 or not all(isinstance(a, np.ndarray) for a in args[:8]) or args[0].ndim != 2 \
            or args[4].ndim != 3:
        _refuse("a state space model from malformed arguments")
    (k_endog, nobs), k_states = args[0].shape, args[4].shape[0]
    if (k_endog + k_states) ** 2 * max(nobs, 1) > limit * _GROWTH:
        _refuse(f"a state space model of {k_endog} series, {k_states} states and {nobs} observations from a "
                f"pickle of {limit} bytes")


def _check_initialization_args(args, limit):
    """A statsmodels initialization: arrays of its number of states in every dimension."""
    np = _np()
    if not args or not _is_int(args[0], 0, limit) \
            or any(isinstance(a, np.ndarray) and any(n != args[0] for n in a.shape) for a in args[1:]) \
            or not all(isinstance(a, (np.ndarray, int, float)) or a is None for a in args[1:]):
        _refuse("a state space initialization from malformed arguments")


def _check_no_args(args, limit):
    if args:
        _refuse("an object that takes no arguments from arguments")


def _check_new_index_args(args, limit):
    """pandas' index reconstructor: the data an array, or a range index's bounds (ints)."""
    np = _np()
    pandas = sys.modules["pandas"]
    if len(args) != 2 or type(args[1]) is not dict:
        _refuse("an index from malformed arguments")
    cls, state = args
    data = state.get("data")
    if issubclass(cls, pandas.RangeIndex):
        if not all(_is_int(state.get(k, 1), -(1 << 62), 1 << 62) for k in ("start", "stop", "step")) \
                or "data" in state:
            _refuse("a range index from anything but integer bounds")
    elif "data" in state and not isinstance(data, (np.ndarray, pandas.api.extensions.ExtensionArray)):
        _refuse(f"an index from a {type(data).__name__}")


def _check_block_args(args, limit):
    np = _np()
    if len(args) != 3 or args[2] not in (1, 2) or not (type(args[1]) is slice or isinstance(args[1], np.ndarray)
                                                       and args[1].ndim == 1 and args[1].dtype.kind in "iu"):
        _refuse("a pandas block from malformed arguments")
    if type(args[1]) is slice and not all(p is None or _is_int(p, -(1 << 62), 1 << 62)
                                          for p in (args[1].start, args[1].stop, args[1].step)):
        _refuse("a pandas block placed by a malformed slice")


def _check_parameter_args(args, limit):
    import torch
    if len(args) != 3 or not isinstance(args[0], torch.Tensor) or type(args[1]) is not bool \
            or args[2] is not None and len(args[2]):
        _refuse("a torch parameter from malformed arguments")


# Calls whose arguments are checked first: (module, name) -> check(args, limit).
_ARGUMENT_CHECKS = {
    ("sklearn.tree._tree", "Tree"): _check_tree_args,
    ("numpy.random._pickle", "__randomstate_ctor"): _check_bit_generator_args,
    ("numpy.random._pickle", "__generator_ctor"): _check_bit_generator_args,
    ("pandas.core.indexes.base", "_new_Index"): _check_new_index_args,
    ("pandas._libs.internals", "_unpickle_block"): _check_block_args,
    ("torch._utils", "_rebuild_parameter"): _check_parameter_args,
    ("divevi_ro_zera.deps.drelm.time_series.pipeline._forecaster", "_NoLookAheadColumns"): _check_no_args,
}
for _prefix in "sdcz":
    _ARGUMENT_CHECKS[("statsmodels.tsa.statespace._representation", _prefix + "Statespace")] = _check_statespace_args
    _ARGUMENT_CHECKS[("statsmodels.tsa.statespace._initialization", _prefix + "Initialization")] = \
        _check_initialization_args


def _covered(key, obj):
    """Whether this module checks the arguments or state of the global ``key`` (``obj``) before use."""
    if key in _ARGUMENT_CHECKS or key[1] in _NEW_RECONSTRUCTOR_NAMES or key == ("torch._utils", "_rebuild_tensor_v2"):
        return True
    if isinstance(obj, type):
        svm = sys.modules.get("sklearn.svm._base")
        return _state_check(obj) is not None or svm is not None and issubclass(obj, svm.BaseLibSVM)
    return False


_MUST_BUILD = {_check_tree_state, _check_binary_tree_state, _check_metric_state}  # classes made only to take state


def _call_check(func):
    key = (getattr(func, "__module__", None), getattr(func, "__qualname__", getattr(func, "__name__", None)))
    return _ARGUMENT_CHECKS.get(key) if type(key[0]) is str and type(key[1]) is str else None


def _check_made(obj):
    """Checks across objects, once the whole load is done: what predicting or indexing would trust."""
    np = _np()
    sklearn_tree = sys.modules.get("sklearn.tree._classes")
    if sklearn_tree is not None and isinstance(obj, sklearn_tree.BaseDecisionTree) and "tree_" in vars(obj):
        tree = obj.tree_
        if type(tree).__name__ != "Tree" or getattr(obj, "n_features_in_", tree.n_features) != tree.n_features \
                or getattr(obj, "n_outputs_", tree.n_outputs) != tree.n_outputs:
            _refuse(f"a {type(obj).__name__} whose tree does not match its features or outputs")
    ensemble = sys.modules.get("sklearn.ensemble._base")
    if ensemble is not None and isinstance(obj, ensemble.BaseEnsemble) and "estimators_" in vars(obj):
        width = getattr(obj, "n_features_in_", None)
        chosen = vars(obj).get("estimators_features_")
        estimators = obj.estimators_
        if isinstance(estimators, np.ndarray) and estimators.dtype == object and estimators.ndim == 2:
            loss = vars(obj).get("loss_")  # gradient boosting: one column of trees per predicted value
            if loss is not None and estimators.shape[1] != getattr(loss, "K", None):
                _refuse(f"a {type(obj).__name__} whose trees do not match its predicted values")
            estimators = list(estimators.ravel())
        if type(estimators) is not list or chosen is not None and (type(chosen) is not list
                                                                   or len(chosen) != len(estimators)):
            _refuse(f"a {type(obj).__name__} whose estimators do not match their features")
        for i, estimator in enumerate(estimators):
            tree = getattr(estimator, "tree_", None)
            if tree is None:
                continue
            if chosen is not None:
                features = chosen[i]
                if not isinstance(features, np.ndarray) or features.ndim != 1 or features.dtype.kind not in "iu" \
                        or len(features) != tree.n_features or width is None or tree.n_features > width \
                        or (features < 0).any() or (features >= width).any():
                    _refuse(f"a {type(obj).__name__} whose estimators' features do not match its own")
            elif width is not None and tree.n_features != width:
                _refuse(f"a {type(obj).__name__} whose trees read {tree.n_features} features of {width}")
    svm = sys.modules.get("sklearn.svm._base")
    if svm is not None and isinstance(obj, svm.BaseLibSVM) and "support_vectors_" in vars(obj):
        _check_libsvm(obj)
    kmeans = sys.modules.get("sklearn.cluster._kmeans")
    if kmeans is not None and isinstance(obj, kmeans._BaseKMeans) and "cluster_centers_" in vars(obj):
        centers = obj.cluster_centers_
        if not isinstance(centers, np.ndarray) or centers.ndim != 2 or centers.dtype.kind != "f" \
                or centers.shape[1] != getattr(obj, "n_features_in_", None):
            _refuse(f"a {type(obj).__name__} whose centres do not match its features")
        threads = vars(obj).get("_n_threads")
        if threads is not None:  # a count of the machine it was fitted on: at most this machine's
            from sklearn.utils._openmp_helpers import _openmp_effective_n_threads
            if not _is_int(threads, 1):
                _refuse(f"a {type(obj).__name__} of {threads!r} threads")
            obj._n_threads = min(threads, _openmp_effective_n_threads())
    if _state_check(type(obj)) is _check_tree_state and obj.node_count < 1:
        _refuse("a decision tree without its node table")
    managers = sys.modules.get("pandas.core.internals.managers")
    if managers is not None and isinstance(obj, managers.BaseBlockManager):
        try:
            if isinstance(obj, managers.SingleBlockManager):
                if len(obj.blocks) != 1 or len(obj.blocks[0].values) != len(obj.axes[0]):
                    raise ValueError("its block does not match its index")
            else:
                obj._verify_integrity()
        except Exception as exc:
            raise pickle.UnpicklingError(f"refusing to build a pandas frame whose blocks do not match its axes: "
                                         f"{exc}") from None


def _check_libsvm(model):
    """A libsvm model's arrays, which its C predictor reads by the counts they give one another."""
    np = _np()
    own = vars(model)

    def array(name, ndim, kinds):
        value = own.get(name)
        if not isinstance(value, np.ndarray) or value.ndim != ndim or value.dtype.kind not in kinds:
            _refuse(f"a {type(model).__name__} whose {name} is not a {ndim}-d array")
        return value
    if own.get("_sparse") is not False:
        _refuse(f"a sparse {type(model).__name__} from a model from elsewhere")
    vectors, support = array("support_vectors_", 2, "f"), array("support_", 1, "iu")
    counts, coefs, intercept = array("_n_support", 1, "iu"), array("_dual_coef_", 2, "f"), array("_intercept_", 1, "f")
    prob_a, prob_b = array("_probA", 1, "f"), array("_probB", 1, "f")
    n_sv = len(support)  # a precomputed kernel keeps no vectors: its support indexes the kernel's columns
    classes = own.get("classes_")
    n_class = len(classes) if isinstance(classes, np.ndarray) and model._impl in ("c_svc", "nu_svc") else None
    shape_fit = own.get("shape_fit_")
    fine = (counts >= 0).all() and len(prob_a) == len(prob_b) \
        and type(shape_fit) is tuple and len(shape_fit) == 2 and all(_is_int(n) for n in shape_fit) \
        and ((support >= 0) & (support < max(shape_fit[0], 1))).all()
    if getattr(model, "kernel", None) == "precomputed":
        fine = fine and vectors.size == 0
    else:
        fine = fine and vectors.shape == (n_sv, own.get("n_features_in_"))
    if n_class is not None:
        fine = fine and n_class >= 2 and len(counts) == n_class and int(counts.sum()) == n_sv \
            and coefs.shape == (n_class - 1, n_sv) and len(intercept) == n_class * (n_class - 1) // 2 \
            and len(prob_a) in (0, len(intercept))
    else:
        fine = fine and coefs.shape == (1, n_sv) and len(intercept) == 1 and len(prob_a) in (0, 1)
    if not fine:
        _refuse(f"a {type(model).__name__} whose support vectors, counts and coefficients do not match")


def _bounded(obj, limit):
    """Refuse what a call made beyond the bound of the pickle's size (lazy ranges and arrays)."""
    np = _np()
    bound = limit * _GROWTH
    if isinstance(obj, np.ndarray):
        if obj.size > bound:
            _refuse(f"an array of {obj.size} items from a pickle of {limit} bytes")
        return
    pandas_range = getattr(sys.modules.get("pandas"), "RangeIndex", None)
    if pandas_range is not None and isinstance(obj, pandas_range) and len(obj) > bound:
        _refuse(f"an index of {len(obj)} items from a pickle of {limit} bytes")


def _refs(obj):
    return sys.getrefcount(obj)


def _fresh_refs():
    made = object()
    return _refs(made)


_FRESH_REFS = _fresh_refs()  # the references of an object only the code that made it holds


def _set_instance_state(inst, state):
    """Pickle's default state: the instance's dict and slots, never through a property or a class attribute."""
    import inspect
    import types
    slots = None
    if type(state) is tuple and len(state) == 2:
        state, slots = state
    if state:
        if not isinstance(state, dict):
            _refuse(f"the state of a {type(inst).__name__} from a {type(state).__name__}")
        try:
            own = object.__getattribute__(inst, "__dict__")
        except AttributeError:
            own = None
        if not isinstance(own, dict):
            _refuse(f"instance state on a {type(inst).__name__}, which keeps none")
        for key, value in list(dict.items(state)):  # a dict that is its own instance dict (a bunch) too
            if type(key) is not str:
                _refuse(f"an attribute named by a {type(key).__name__}")
            dict.__setitem__(own, sys.intern(key), value)
    if slots:
        if type(slots) is not dict:
            _refuse(f"the slots of a {type(inst).__name__} from a {type(slots).__name__}")
        for key, value in slots.items():
            if type(key) is not str:
                _refuse(f"an attribute named by a {type(key).__name__}")
            slot = inspect.getattr_static(type(inst), key, None)
            if isinstance(slot, types.MemberDescriptorType):
                slot.__set__(inst, value)
            elif slot is None and type(getattr(inst, "__dict__", None)) is dict:
                inst.__dict__[sys.intern(key)] = value
            else:
                _refuse(f"the attribute {key!r} of a {type(inst).__name__} (not instance state)")


# --- the unpickler ------------------------------------------------------------------------------------------------

_ACTIVE = contextvars.ContextVar("strict_load", default=None)  # (allowed globals, hint) of the guarded load running


class _Unpickler(pickle._Unpickler):
    """The pure-Python unpickler, with every global, call and state checked.

    The pure-Python unpickler keeps its memo in a dict (the C one allocates an
    array as long as the largest memo index a pickle names), and lets a dtype's
    or an array's state be checked before it is set.
    """

    dispatch = dict(pickle._Unpickler.dispatch)

    def __init__(self, file, policy, source):
        super().__init__(file)
        self.memo = _Memo()
        self._policy = policy
        self._source = source
        self._kinds = {}  # id -> (object, the ways this load may use it)
        self._fresh = {}  # id -> object this load made and only it holds, whose state may still be set
        self._made = []  # every object this load made: checked together at its end
        self._foreign = {}  # id -> object the pickle named or a call returned that others hold: never changed
        self._unbuilt = {}  # id -> native object waiting for its state
        self._stateless = {}  # id -> object of a class whose state is checked, waiting for it

    # globals

    def find_class(self, module, name):
        if type(module) is not str or type(name) is not str:
            raise pickle.UnpicklingError("malformed global reference")
        if self.proto < 3:  # the Python 2 names older pickles use
            if (module, name) in _compat_pickle.NAME_MAPPING:
                module, name = _compat_pickle.NAME_MAPPING[(module, name)]
            module = _compat_pickle.IMPORT_MAPPING.get(module, module)
        why = self._policy.refusal(module, name)  # before anything is imported
        resolved = None if why is not None else self._policy.resolve(module, name)
        if resolved is None:
            where = f" in {self._source}" if self._source else ""
            why = why or self._policy.describe()
            hint = f"; {self._policy.hint}" if self._policy.hint and "DIVEVI_STORE_KEY" not in why else ""
            raise pickle.UnpicklingError(f"refusing to load {module}.{name}{where}: {why}{hint}")
        obj, kinds = resolved
        if type(obj) is _Maker:  # a reconstructor that makes an instance of the class it is given
            obj = self._reconstructor(obj.which)
        known = self._kinds.get(id(obj))
        if known is not None and known[0] is obj:
            kinds = kinds | known[1]
        self._kinds[id(obj)] = (obj, kinds)
        self._foreign[id(obj)] = obj
        return obj

    def _reconstructor(self, which):
        if which == ("copyreg", "_reconstructor"):
            def _reconstructor(cls, base, state):
                """The reconstructor of protocol 0-1 pickles, for classes built on ``object`` only."""
                if base is dict and type(state) is dict and isinstance(cls, type) and issubclass(cls, dict):
                    made = self._new_instance(cls, ())  # a dict of a class of its own: its items
                    dict.update(made, state)
                    return made
                if base is not object or state is not None:
                    _refuse(f"an object of {getattr(cls, '__name__', cls)!r} on base "
                            f"{getattr(base, '__name__', base)!r}")
                return self._new_instance(cls, ())
            return _reconstructor
        if which == ("copyreg", "__newobj_ex__"):
            def __newobj_ex__(cls, args, kwargs):
                if type(args) is not tuple or type(kwargs) is not dict:
                    _refuse("an object from malformed arguments")
                return self._new_instance(cls, args, kwargs)
            return __newobj_ex__

        def new_instance(cls, *args):
            return self._new_instance(cls, args)
        return new_instance

    def persistent_load(self, pid):
        raise pickle.UnpicklingError("refusing a persistent reference: the pickle must hold its data itself")

    def _may(self, obj, kind):
        known = self._kinds.get(id(obj))
        return known is not None and known[0] is obj and kind in known[1]

    def _check_call(self, func):
        if not self._may(func, CALL):
            name = getattr(func, "__qualname__", type(func).__name__)
            raise pickle.UnpicklingError(f"refusing to call {name} while unpickling")

    # making objects

    def _made_here(self, value):
        """Note an object a call or NEWOBJ made: its state may be set only when no one else holds it."""
        if _refs(value) <= _FRESH_REFS + 1:
            self._fresh[id(value)] = value
            self._made.append(value)
            if _state_check(type(value)) in _MUST_BUILD:
                self._stateless[id(value)] = value  # its native code trusts a state it must be given
        elif type(value) is not _Unbuilt:
            self._foreign[id(value)] = value
        _bounded(value, self._policy.limit)
        return value

    def _new_instance(self, cls, args, kwargs=None):
        if not isinstance(cls, type):
            raise pickle.UnpicklingError(f"refusing to create an instance of {type(cls).__name__}")
        if not self._may(cls, NEW):
            raise pickle.UnpicklingError(f"refusing to create an instance of {cls.__qualname__} without its "
                                         f"constructor while unpickling")
        if _is_native(cls):
            if args or kwargs:
                _refuse(f"a native {cls.__qualname__} from constructor arguments")
            placeholder = _Unbuilt(cls)
            self._unbuilt[id(placeholder)] = placeholder
            return placeholder
        return cls.__new__(cls, *args, **(kwargs or {}))

    def load_reduce(self):
        args = self.stack.pop()
        func = self.stack[-1]
        self._check_call(func)
        if type(args) is not tuple:
            raise pickle.UnpicklingError("malformed call: its arguments are no tuple")
        self._check_arguments(func, args)
        value = func(*args)
        self.stack[-1] = value
        del value
        self._made_here(self.stack[-1])
    dispatch[pickle.REDUCE[0]] = load_reduce

    def _check_arguments(self, func, args):
        for key, base in _CLASS_ARGUMENT.items():
            if getattr(func, "__module__", None) == key[0] and getattr(func, "__name__", None) == key[1]:
                required = _lookup(*base)
                if not args or not isinstance(args[0], type) or not issubclass(args[0], required):
                    _refuse(f"a {base[1]} from {getattr(args[0], '__name__', args[0]) if args else 'nothing'}")
        check = _call_check(func)
        if check is not None:
            check(args, self._policy.limit)

    def load_newobj(self):
        args = self.stack.pop()
        cls = self.stack.pop()
        if type(args) is not tuple:
            raise pickle.UnpicklingError("malformed NEWOBJ: its arguments are no tuple")
        self.append(self._new_instance(cls, args))
        self._made_here(self.stack[-1])
    dispatch[pickle.NEWOBJ[0]] = load_newobj

    def load_newobj_ex(self):
        kwargs = self.stack.pop()
        args = self.stack.pop()
        cls = self.stack.pop()
        if type(args) is not tuple or type(kwargs) is not dict:
            raise pickle.UnpicklingError("malformed NEWOBJ_EX: its arguments are no tuple and dict")
        self.append(self._new_instance(cls, args, kwargs))
        self._made_here(self.stack[-1])
    dispatch[pickle.NEWOBJ_EX[0]] = load_newobj_ex

    def _instantiate(self, klass, args):
        if not args and isinstance(klass, type) and not hasattr(klass, "__getinitargs__"):
            self.append(self._new_instance(klass, ()))
        else:
            self._check_call(klass)
            self._check_arguments(klass, tuple(args))
            self.append(klass(*args))
        self._made_here(self.stack[-1])

    # states

    def load_build(self):
        state = self.stack.pop()
        inst = self.stack[-1]
        numpy = self._policy.np
        if numpy is not None:
            np = _np()
            if isinstance(inst, np.dtype):
                if self._fresh.pop(id(inst), None) is not inst:
                    _refuse("the state of a numpy dtype this load did not make")
                _settle_dtype(inst, state, numpy.objects)
                return
            if type(inst) is np.ndarray:
                numpy.settle_array(inst, state)
                return
        if not self._policy.library:
            _refuse(f"the state of a {type(inst).__name__}")
        if type(inst) is _Unbuilt:
            del inst
            self._build_native(state)
            return
        if self._fresh.pop(id(inst), None) is not inst:
            _refuse(f"the state of a {type(inst).__name__} this load did not make (only its own new objects "
                    f"take a state)")
        if _is_native(type(inst)):
            _refuse(f"a second state for a native {type(inst).__qualname__}")
        check = _state_check(type(inst))
        if check is not None:
            check(inst, state, self._policy.limit)
            self._stateless.pop(id(inst), None)
        setstate = getattr(type(inst), "__setstate__", None)
        if setstate is not None:
            setstate(inst, state)
        else:
            _set_instance_state(inst, state)
    dispatch[pickle.BUILD[0]] = load_build

    def _build_native(self, state):
        placeholder = self.stack[-1]
        cls = placeholder.cls
        self._unbuilt.pop(id(placeholder), None)
        real = cls.__new__(cls)
        try:
            cls.__setstate__(real, state)
        except (TypeError, ValueError, RuntimeError, OverflowError, IndexError, KeyError) as exc:
            raise pickle.UnpicklingError(f"refusing a native {cls.__qualname__} from its state: {exc}") from None
        self.stack[-1] = real
        for key in placeholder.memo_keys:
            if dict.get(self.memo, key) is placeholder:
                dict.__setitem__(self.memo, key, real)
        # Now only this frame may hold the placeholder: anything more is a container or call it was handed to.
        if _refs(placeholder) > _FRESH_REFS:
            _refuse(f"a native {cls.__qualname__} that was used before its state")
        self._made.append(real)

    # containers

    def _mutable(self, target, kinds):
        if self._foreign.get(id(target)) is target:
            return False
        return type(target) in kinds or self._fresh.get(id(target)) is target

    def load_additems(self):
        items = self.pop_mark()
        target = self.stack[-1]
        if not isinstance(target, set) or not self._mutable(target, (set,)):
            _refuse(f"a set from a {type(target).__name__}")
        target.update(items)
    dispatch[pickle.ADDITEMS[0]] = load_additems

    def load_appends(self):
        items = self.pop_mark()
        target = self.stack[-1]
        if type(target) is list and self._mutable(target, (list,)):
            target.extend(items)
            return
        if not self._policy.library or not self._mutable(target, ()):
            _refuse(f"a list from a {type(target).__name__}")
        for item in items:
            target.append(item)
    dispatch[pickle.APPENDS[0]] = load_appends

    def load_append(self):
        item = self.stack.pop()
        target = self.stack[-1]
        if not (type(target) is list and self._mutable(target, (list,))) \
                and not (self._policy.library and self._mutable(target, ())):
            _refuse(f"a list from a {type(target).__name__}")
        target.append(item)
    dispatch[pickle.APPEND[0]] = load_append

    def load_setitem(self):
        value = self.stack.pop()
        key = self.stack.pop()
        self._setitems(self.stack[-1], [key, value])
    dispatch[pickle.SETITEM[0]] = load_setitem

    def load_setitems(self):
        items = self.pop_mark()
        self._setitems(self.stack[-1], items)
    dispatch[pickle.SETITEMS[0]] = load_setitems

    def _setitems(self, target, items):
        if not (type(target) is dict and self._mutable(target, (dict,))) \
                and not (self._policy.library and self._mutable(target, ())):
            _refuse(f"a dict from a {type(target).__name__}")
        for i in range(0, len(items), 2):
            target[items[i]] = items[i + 1]

    def load_bytearray8(self):
        size, = struct.unpack("<Q", self.read(8))
        data = self.read(size)  # never more than the pickle holds
        if len(data) != size:
            raise pickle.UnpicklingError(f"a bytearray of {size} bytes where the pickle holds {len(data)}")
        self.append(bytearray(data))
    dispatch[pickle.BYTEARRAY8[0]] = load_bytearray8

    def load(self):
        token = _ACTIVE.set((tuple(self._policy.allow), self._policy.hint)) if self._policy.library else None
        try:
            value = super().load()
            if self._unbuilt:
                cls = next(iter(self._unbuilt.values())).cls
                _refuse(f"a native {cls.__qualname__} without its state")
            if self._stateless:
                _refuse(f"a {type(next(iter(self._stateless.values()))).__name__} without its state")
            for made in self._made:
                _check_made(made)
            return value
        except pickle.UnpicklingError as exc:
            message = str(exc)
            if self._source and self._source not in message:
                message = f"{message} (in {self._source})"
            if self._policy.hint and "DIVEVI_STORE_KEY" not in message:  # a state refused: the key or trust admit it
                message = f"{message}; {_KEY_OPT_IN}"
            if message != str(exc):
                raise pickle.UnpicklingError(message) from exc.__cause__
            raise
        except MemoryError:
            raise
        except RecursionError:
            raise pickle.UnpicklingError(f"{self._source or 'the pickle'} nests too deeply") from None
        except Exception as exc:
            where = self._source or "the data"
            raise pickle.UnpicklingError(f"{where} is not a readable pickle: {type(exc).__name__}: {exc}") from exc
        finally:
            if token is not None:
                _ACTIVE.reset(token)
            self.stack = self.metastack = []
            self.memo = {}
            self._fresh = self._unbuilt = self._foreign = self._kinds = self._stateless = {}
            self._made = []


def _load(file, numpy, library, allow, source, hint=None):
    data = file.read()
    if not isinstance(data, (bytes, bytearray)):
        raise TypeError(f"a pickle is read from a binary file, not {type(data).__name__}")
    policy = _Policy(numpy, library, allow, hint, limit=max(len(data), 1))
    return _Unpickler(io.BytesIO(data), policy, source).load()


def restricted_loads(data, *, numpy=False, library=False, allow=(), source=None):
    """Unpickle ``data`` (bytes-like) without running its code.

    Plain data only by default; with ``numpy`` numpy arrays, scalars and dtypes
    too; with ``library`` the named globals the library's saved models are made
    of, each only in the ways it is listed for (object arrays included).
    ``allow`` names more globals the pickle may use and call, as "module.name"
    or (module, name). ``source`` (a file name, say) is named in the refusal
    message.
    """
    return _load(io.BytesIO(bytes(data)), numpy, library, allow, source)


def restricted_load(file, *, numpy=False, library=False, allow=(), source=None):
    """Like ``restricted_loads`` for an open binary file (read to its end)."""
    return _load(file, numpy, library, allow, source)


# --- saved blocks: the user's own files, or content from outside ----------------------------------------------------

_OUTSIDE = contextvars.ContextVar("outside_content", default=None)
_OPT_IN = ("set DIVEVI_STORE_KEY to the key the model was saved with (a signed model loads as saved), name the "
           "global in allowed_globals=[...], or pass trusted=True if you trust where it came from")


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


def _guard():
    """(allowed globals, hint) of the guarded load this code runs in, or None outside any."""
    active = _ACTIVE.get()
    if active is not None:
        return active
    allowed = _OUTSIDE.get()
    return None if allowed is None else (allowed, _OPT_IN)


def load_nested_pickle(data, source=None):
    """Bytes pickled inside a pickled object (an engine model in a forecaster's state), read under the
    policy of the load that reads the object: plainly outside a guarded load, strictly inside one."""
    guard = _guard()
    if guard is None:
        return pickle.loads(data)
    if not isinstance(data, (bytes, bytearray)):
        _refuse(f"a nested pickle from a {type(data).__name__}")
    allowed, hint = guard
    return _load(io.BytesIO(bytes(data)), True, True, allowed, source, hint=hint)
