"""Reading pickles that arrive from elsewhere without running their code.

A pickle can name any importable callable and have the loader call it. The
loaders here read a pickle with an unpickler that admits a fixed set of globals
and refuses everything else with ``pickle.UnpicklingError`` naming the global,
before anything is imported or runs. Three modes:

- plain data (the default): numbers, texts, bytes, lists, tuples, dicts, sets,
  booleans and None;
- ``numpy=True``: plain data and numpy arrays, scalars and dtypes of numeric,
  boolean, text, date and structured types (no object fields);
- ``frames=True``: plain data, numpy arrays (object arrays among them) and
  pandas data frames, series and indexes of such arrays, as data files hold
  them (no categories, time zones or multi-indexes). A frame is rebuilt by pandas' public constructors from its checked
  parts (columns, index, placement of each column); pandas' own readers never
  see the pickle's state.

No mode reads fitted models or any other class: those run code of their
libraries with whatever state the pickle gives them, which no list of classes
makes safe. A model from elsewhere loads only when its store authenticates it,
and then as saved.

Whatever the mode, what the pickle builds is bounded by its length: arrays,
byte arrays and sets are rebuilt only from bytes and items the pickle holds,
numpy dtypes are rebuilt by numpy from their type code and sizes, never
from flags or field offsets taken from the data, a range index has at
most ``_GROWTH`` items per byte of the pickle, and the indexes, series and
frames of one load copy at most ``_GROWTH`` bytes per byte of it (an array
the pickle holds once may be named by thousands of them). Containers nest
at most ``_DEPTH`` levels deep (deeper tuples crash the interpreter when
hashed, deeper lists break printing and comparing them).

Pickles nested in a pickled object (a forecaster's engine models) are read
with ``load_nested_pickle``: as saved, as the object that holds them was,
and refused inside a restricted load.
"""
import _compat_pickle
import collections
import contextvars
import io
import pickle
import re
import struct
import sys

__all__ = ["restricted_loads", "restricted_load", "load_nested_pickle"]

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
    """The first step of a pickled dtype: a new dtype from its type code; ``_Numpy.settle_dtype`` sets its state."""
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
    """The numpy reconstructors one load admits: each checks what it is given against the pickle's bytes.

    A dtype or an array is made empty first and takes its state once, from BUILD; one used before its
    state is set (a dtype given to an array, a field or a scalar while still unsettled) is refused, since
    setting the state later would change the item size under what already uses it.
    """

    def __init__(self, limit, objects):
        self.limit = limit  # no array has more items than the pickle has bytes
        self.objects = objects
        self.pending = {}  # id -> array made by ``reconstruct`` whose state is still to come
        self.unsettled = {}  # id -> dtype made by ``dtype`` whose state is still to come

    def dtype(self, code, align=False, copy=True):
        made = _dtype(code, align, copy)
        self.unsettled[id(made)] = made
        return made

    def ready(self, dtype, objects):
        """``dtype``, checked: a numpy dtype whose state is set, of Python objects only where they may be."""
        dtype = _check_dtype(dtype, objects)
        if self.unsettled.get(id(dtype)) is dtype:
            _refuse(f"anything of a numpy dtype {dtype} before the state of the dtype")
        return dtype

    def settle_dtype(self, dtype, state):
        if self.unsettled.pop(id(dtype), None) is not dtype:
            _refuse("the state of a numpy dtype twice, or of one this load did not make")
        if type(state) is tuple and len(state) in (8, 9):
            subarray, fields = state[2], state[4]
            nested = [subarray[0]] if type(subarray) is tuple and subarray else []
            if type(fields) is dict:
                nested += [field[0] for field in fields.values() if type(field) is tuple and field]
            for inner in nested:
                if isinstance(inner, _np().dtype):
                    self.ready(inner, False)
        canonical = _canonical_dtype(dtype, state, self.objects)
        dtype.__setstate__(canonical.__reduce__()[2])
        if dtype != canonical or dtype.itemsize != canonical.itemsize or dtype.flags != canonical.flags:
            _refuse(f"a numpy dtype {canonical} from its state")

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
        dtype = self.ready(dtype, self.objects)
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
        dtype = self.ready(dtype, False)
        shape, count = _count(shape, self.limit)
        data = _raw(buffer)
        if order not in ("C", "F") or len(data) != count * dtype.itemsize:
            _refuse(f"a numpy array of shape {shape}, order {order!r} and dtype {dtype} from {len(data)} bytes")
        if dtype.itemsize == 0:
            return np.zeros(shape, dtype, order=order)
        return _check_text(np.frombuffer(data, dtype).reshape(shape, order=order))

    def scalar(self, dtype, data=None):
        np = _np()
        dtype = self.ready(dtype, self.objects)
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
        names[("numpy", "dtype")] = self.dtype
        return names


# --- pandas frames, series and indexes, rebuilt by pandas' constructors from checked parts ---------------------------

CALL, NEW, VALUE = "call", "new", "value"
_CALLABLE = frozenset((CALL,))
_VALUE_ONLY = frozenset((VALUE,))
_MADE_OR_CALLED = frozenset((CALL, NEW))
_MADE = frozenset((NEW,))

# A range index has at most this many items per byte of the pickle.
_GROWTH = 64
# What a column name, an index label or an item of a text column may be.
_SCALARS = (str, int, float, bool, bytes, complex, type(None))
_COLUMN_KINDS = set("biufcUSMmO")
# The classes a pickled index names for pandas' index reconstructor: each is only a name here.
_INDEX_CLASSES = {
    ("pandas.core.indexes.base", "Index"): "index",
    ("pandas.core.indexes.numeric", "Int64Index"): "index",
    ("pandas.core.indexes.numeric", "UInt64Index"): "index",
    ("pandas.core.indexes.numeric", "Float64Index"): "index",
    ("pandas.core.indexes.numeric", "NumericIndex"): "index",
    ("pandas.core.indexes.range", "RangeIndex"): "range",
}


def _pd():
    import pandas
    return pandas


def _is_label(value):
    """A plain scalar (a numpy one included) or a tuple of them."""
    if type(value) is tuple:
        return all(_is_label(item) and type(item) is not tuple for item in value)
    if type(value) in _SCALARS:
        return True
    np = sys.modules.get("numpy")
    return np is not None and isinstance(value, np.generic) and value.dtype.kind in _PLAIN_KINDS


class _Kind:
    """What a pickle names as a pandas class: a name only; what it stands for is built here."""

    def __init__(self, kind):
        self.kind = kind

    def __repr__(self):
        return f"<pandas {self.kind}>"


class _Block:
    """One block of a pickled frame or series: its values and the columns (or rows) they fill."""

    def __init__(self, values, placement, ndim):
        self.values, self.placement, self.ndim = values, placement, ndim


class _Manager:
    """A pickled block manager: its blocks and axes, from which the frame or series holding it is built."""

    def __init__(self, ndim):
        self.ndim = ndim
        self.blocks = self.axes = None


def _positions(placement, count):
    """The positions a block's placement (a slice or an array of positions) names among ``count``: a range
    (never made into a list) or a list as long as the array."""
    return range(count)[placement] if type(placement) is slice else placement.tolist()


class _Frames:
    """The pandas reconstructors one load admits. A frame or series is made bare and takes its state once:
    a new frame that pandas builds from the checked columns and index of its block manager."""

    def __init__(self, numpy, limit):
        self.numpy = numpy
        self.limit = limit
        # Bytes that indexes, series and frames copy, at most _GROWTH per byte of the pickle: an array the pickle
        # names once may stand in its memo for the data of thousands of them.
        self.copies = limit * _GROWTH
        self.unsettled = {}  # id -> frame, series or manager this load made whose state is still to come
        self.loose = {}  # id -> block or manager that no frame or series took yet
        self.frame, self.series = _Kind("DataFrame"), _Kind("Series")
        self.indexes = {kind: _Kind(kind) for kind in ("index", "range")}
        self.managers = (self.block_manager, self.single_manager)  # bound once: a pickle names these very ones

    def globals(self):
        names = {("pandas.core.indexes.base", "_new_Index"): (self.new_index, _CALLABLE),
                 ("pandas._libs.internals", "_unpickle_block"): (self.unpickle_block, _CALLABLE),
                 ("pandas.core.internals.managers", "BlockManager"): (self.managers[0], _MADE_OR_CALLED),
                 ("pandas.core.internals.managers", "SingleBlockManager"): (self.managers[1], _MADE_OR_CALLED),
                 ("pandas.core.frame", "DataFrame"): (self.frame, _MADE),
                 ("pandas.core.series", "Series"): (self.series, _MADE),
                 ("builtins", "object"): (object, _VALUE_ONLY)}
        names.update({key: (self.indexes[kind], _VALUE_ONLY) for key, kind in _INDEX_CLASSES.items()})
        return names

    def new(self, cls):
        """A bare frame or series, or an empty manager, for the class ``cls`` a pickle names; None for others."""
        if cls is self.frame or cls is self.series:
            pd = _pd()
            kind = pd.DataFrame if cls is self.frame else pd.Series
            made = kind.__new__(kind)
        elif any(cls is maker for maker in self.managers):
            made = _Manager(2 if cls is self.managers[0] else 1)
            self.loose[id(made)] = made
        else:
            return None
        self.unsettled[id(made)] = made
        return made

    # the reconstructors pickles call

    def new_index(self, cls, state):
        pd = _pd()
        if type(cls) is not _Kind or cls not in self.indexes.values() or type(state) is not dict:
            _refuse(f"a pandas index of {cls!r}")
        name = state.get("name")
        if not _is_label(name):
            _refuse(f"a pandas index named by a {type(name).__name__}")
        if cls.kind == "range":
            bounds = [state.get(key, default) for key, default in (("start", 0), ("stop", 0), ("step", 1))]
            if set(state) - {"start", "stop", "step", "name"} or not all(type(n) is int for n in bounds) \
                    or bounds[2] == 0:
                _refuse("a pandas range index from a malformed state")
            try:
                length = len(range(*bounds))
            except OverflowError:
                length = None
            if length is None or length > self.limit * _GROWTH:
                _refuse(f"a range index of {bounds} from a pickle of {self.limit} bytes")
            return pd.RangeIndex(*bounds, name=name)
        if set(state) - {"data", "name"} or "data" not in state:
            _refuse("a pandas index from a malformed state")
        data = self._values(state["data"], 1, "a pandas index")
        self._copying(data, "a pandas index")
        return pd.Index(data, dtype=data.dtype, name=name, copy=True)

    def unpickle_block(self, values, placement, ndim):
        np = _np()
        if type(ndim) is not int or ndim not in (1, 2):
            _refuse(f"a pandas block of {ndim!r} dimensions")
        self._values(values, ndim, "a pandas block")
        if type(placement) is slice:
            if not all(part is None or type(part) is int for part in (placement.start, placement.stop,
                                                                        placement.step)) or placement.step == 0:
                _refuse("a pandas block placed by a malformed slice")
        elif type(placement) is not np.ndarray or placement.ndim != 1 or placement.dtype.kind not in "iu":
            _refuse("a pandas block placed by anything but a slice or an array of positions")
        block = _Block(values, placement, ndim)
        self.loose[id(block)] = block
        return block

    def block_manager(self, blocks, axes, verify_integrity=True):
        return self._filled(_Manager(2), blocks, axes)

    def single_manager(self, block, axis, verify_integrity=False):
        return self._filled(_Manager(1), [block], [axis])

    # states

    def settle(self, inst, state):
        """Set the state of a frame, series or manager this load made; False for anything else."""
        if self.unsettled.get(id(inst)) is not inst:
            return False
        del self.unsettled[id(inst)]
        if type(inst) is _Manager:
            self._settle_manager(inst, state)
        else:
            self._settle_frame(inst, state)
        return True

    def _settle_manager(self, manager, state):
        """A manager's own state: (axes, values, items, {"0.14.1": {"axes": axes, "blocks": [...]}})."""
        del self.loose[id(manager)]
        parts = state[3].get("0.14.1") if type(state) is tuple and len(state) == 4 and type(state[3]) is dict \
            else None
        if type(parts) is not dict or type(parts.get("blocks")) not in (list, tuple) \
                or type(parts.get("axes")) not in (list, tuple):
            _refuse("a pandas block manager from a malformed state")
        blocks = []
        for block in parts["blocks"]:
            if type(block) is not dict or set(block) != {"values", "mgr_locs"}:
                _refuse("a pandas block from a malformed state")
            blocks.append(self.unpickle_block(block["values"], block["mgr_locs"], manager.ndim))
        self._filled(manager, blocks, parts["axes"])

    def _filled(self, manager, blocks, axes):
        pd = _pd()
        if type(blocks) not in (list, tuple) or not all(type(block) is _Block for block in blocks) \
                or type(axes) not in (list, tuple) or len(axes) != manager.ndim \
                or not all(isinstance(axis, pd.Index) for axis in axes):
            _refuse("a pandas block manager from anything but blocks and indexes")
        for block in blocks:
            self.loose.pop(id(block), None)
        manager.blocks, manager.axes = tuple(blocks), tuple(axes)
        self.loose[id(manager)] = manager
        return manager

    def _settle_frame(self, inst, state):
        pd = _pd()
        series = isinstance(inst, pd.Series)
        keys = {"_mgr", "_typ", "_metadata", "attrs", "_attrs", "_flags"} | ({"name"} if series else set())
        if type(state) is not dict or set(state) - keys or "_mgr" not in state \
                or state.get("_typ", "series" if series else "dataframe") != ("series" if series else "dataframe"):
            _refuse(f"a pandas {type(inst).__name__} from a malformed state")
        manager = state["_mgr"]
        if type(manager) is not _Manager or manager.blocks is None or manager.ndim != (1 if series else 2):
            _refuse(f"a pandas {type(inst).__name__} without the block manager of one")
        self.loose.pop(id(manager), None)
        built = self._series(manager) if series else self._frame(manager)
        if series:
            if not _is_label(state.get("name")):
                _refuse(f"a pandas series named by a {type(state.get('name')).__name__}")
            built.name = state.get("name")
        attrs = state.get("attrs", state.get("_attrs", {}))
        if type(attrs) is not dict or not all(_is_label(key) and _is_label(value) for key, value in attrs.items()):
            _refuse("pandas attributes other than labels")
        built.attrs = dict(attrs)
        flags = state.get("_flags", {})
        if type(flags) is not dict or set(flags) - {"allows_duplicate_labels"} \
                or type(flags.get("allows_duplicate_labels", True)) is not bool:
            _refuse("pandas flags from a malformed state")
        if not flags.get("allows_duplicate_labels", True):
            built = built.set_flags(allows_duplicate_labels=False)
        inst.__setstate__(built.__getstate__())  # pandas' own state of the frame it built

    def _series(self, manager):
        (index,) = manager.axes
        if len(manager.blocks) != 1 or manager.blocks[0].ndim != 1:
            _refuse("a pandas series of anything but one block")
        values = self._values(manager.blocks[0].values, 1, "a pandas series")
        if len(values) != len(index) or list(_positions(manager.blocks[0].placement, len(index))) \
                != list(range(len(index))):
            _refuse(f"a pandas series of {len(values)} values on an index of {len(index)}, or placed elsewhere")
        self._copying(values, "a pandas series")
        return _pd().Series(values, index=index, dtype=values.dtype, copy=True)

    def _frame(self, manager):
        pd = _pd()
        items, index = manager.axes
        if len(items) > self.limit:  # each column is a row of a block: never more than the pickle has bytes
            _refuse(f"a pandas frame of {len(items)} columns from a pickle of {self.limit} bytes")
        columns = [None] * len(items)
        for block in manager.blocks:
            values = self._values(block.values, 2, "a pandas block")
            if block.ndim != 2:
                _refuse("a pandas frame holding a block of a series")
            positions = _positions(block.placement, len(items))
            if values.shape != (len(positions), len(index)):
                _refuse(f"a pandas block of shape {values.shape} in a frame of {len(items)} columns and "
                        f"{len(index)} rows placed at {len(positions)} columns")
            for row, position in zip(values, positions):
                if not 0 <= position < len(columns) or columns[position] is not None:
                    _refuse(f"a pandas frame whose blocks place column {position} outside it or twice")
                columns[position] = row
        if any(column is None for column in columns):
            _refuse("a pandas frame with a column that no block fills")
        for column in columns:
            self._copying(column, "a pandas frame")
        frame = pd.DataFrame({position: pd.Series(column, index=index, dtype=column.dtype, copy=True)
                              for position, column in enumerate(columns)}, index=index)
        frame.columns = items
        return frame

    def _values(self, values, ndim, what):
        """``values``, checked: a numpy array of ``ndim`` dimensions, of numbers, texts or dates, or of labels."""
        np = _np()
        if type(values) is not np.ndarray or values.ndim != ndim or values.dtype.kind not in _COLUMN_KINDS:
            _refuse(f"{what} from {type(values).__name__} (only from a numpy array of plain items)")
        if self.numpy.pending.get(id(values)) is values:
            _refuse(f"{what} from a numpy array before its state")
        self._copying(values, what)  # the items are checked, or made into texts, one by one
        if values.dtype.kind in "US":
            self._copying(values, what, objects=True)
            values = values.astype(object)
        if values.dtype.hasobject:
            for item in values.ravel():
                if not _is_label(item):
                    _refuse(f"{what} holding a {type(item).__name__}")
        return values

    def _copying(self, values, what, objects=False):
        """Count the bytes of ``values`` (one Python object per item when ``objects``) against the load's bound."""
        self.copies -= values.size * 64 if objects else values.nbytes
        if self.copies < 0:
            _refuse(f"{what}: the indexes, series and frames of a pickle of {self.limit} bytes copy more than "
                    f"{_GROWTH} bytes per byte of it")

    def finish(self):
        """At the end of a load: every frame, series and manager took its state, every part is in a frame."""
        for made in list(self.unsettled.values()) + list(self.loose.values()):
            what = type(made).__name__.strip("_")
            _refuse(f"a pandas {what} {'without its state' if id(made) in self.unsettled else 'outside a frame'}")


class _Policy:
    """What one load admits: a global is resolved to what it names and the ways it may be used, or refused."""

    def __init__(self, numpy, frames, limit):
        self.limit = limit
        self.np = _Numpy(limit, objects=frames) if numpy or frames else None
        self.frames = _Frames(self.np, limit) if frames else None
        self.names = {key: (standin, _CALLABLE) for key, standin in _PLAIN.items()}
        if self.np is not None:
            self.names.update((key, (standin, _CALLABLE)) for key, standin in self.np.globals().items())
            self.names[("numpy", "ndarray")] = (_np().ndarray, _VALUE_ONLY)  # named by pickled arrays, never called
        if self.frames is not None:
            self.names.update(self.frames.globals())
        self.reconstructor = None  # the protocol 0-1 reconstructor of frames, bound to the load

    def describe(self):
        if self.frames is not None:
            return "only plain data, numpy arrays and pandas frames, series and indexes may be unpickled"
        return "only plain data" + (" and numpy arrays" if self.np is not None else "") + " may be unpickled"

    def resolve(self, module, name):
        """(object, the ways it may be used) for ``module.name``, or None when this load admits nothing of it."""
        if (module, name) == ("copyreg", "_reconstructor") and self.reconstructor is not None:
            return self.reconstructor, _CALLABLE
        return self.names.get((module, name))


# --- how deep the containers of a pickle nest ----------------------------------------------------------------------

# How many levels the containers a pickle builds may nest. Python hashes a tuple by hashing its items in C, one
# level of the C stack for each: a tuple a hundred thousand levels deep used as a key overflows the stack. Printing,
# comparing and copying nested lists and dicts recurse alike.
_DEPTH = 1000
_FIXED = (tuple, frozenset)  # containers that take no items once made
_OrderedDict = collections.OrderedDict
_KINDS = {tuple, list, dict, set, frozenset, _OrderedDict}  # every container a pickle builds is one of these


class _Nesting:
    """The depth of every container one load builds (one holding no container has depth 1), kept as it is filled.

    Containers are held by strong references for the load, so their ids stay theirs. A container filled after it
    was placed in others (a list the pickle takes from its memo) deepens those holding it: each one that may still
    deepen (lists, dicts, sets, and tuples holding such) keeps its holders. A container holding itself, through
    others or directly, counts the ring once.
    """

    def __init__(self, limit):
        self.depths = {}  # id -> depth of each container but the tuples and frozensets that hold none
        self.kept = []  # what the ids name
        self.holders = {}  # id of a container that may deepen -> the containers holding it
        self.growing = set()  # ids of the containers that may deepen
        self.limit = self.budget = limit  # deepenings of containers already held: no more than the pickle has bytes

    def made(self, obj):
        """Record ``obj``, a container just made from its items (anything else is not recorded)."""
        kind = type(obj)
        if kind not in _KINDS or id(obj) in self.depths:
            return
        if kind is tuple or kind is frozenset:
            for item in obj:
                if type(item) in _KINDS:
                    break
            else:
                return  # holding no container, it has depth 1 for good: the depth of any container not recorded
        self.kept.append(obj)
        self.depths[id(obj)] = 0
        if kind is not tuple and kind is not frozenset:
            self.growing.add(id(obj))
        grows = self.add(obj, list(obj.keys()) + list(obj.values()) if kind is dict or kind is _OrderedDict
                         else obj)
        if grows and kind is tuple:
            self.growing.add(id(obj))  # a tuple deepens with a list it holds

    def empty(self, obj):
        """Record ``obj``, an empty list, dict or set just made."""
        self.kept.append(obj)
        self.depths[id(obj)] = 1
        self.growing.add(id(obj))

    def add(self, target, items):
        """Record that ``target`` now holds ``items`` too; whether any of them may deepen."""
        depths = self.depths
        if id(target) not in depths:
            self.made(target)
            return False
        deepest, grows = 0, False
        for item in items:
            if type(item) in _KINDS and item is not target:  # a list holding itself: a ring, counted once
                depth = depths.get(id(item), 1)
                if depth > deepest:
                    deepest = depth
                if id(item) in self.growing:
                    self.holders.setdefault(id(item), []).append(target)
                    grows = True
        deepest += 1
        if deepest > depths[id(target)]:
            if deepest > _DEPTH:
                _refuse(f"containers nested more than {_DEPTH} levels deep")
            if id(target) in self.holders:
                self._deepen(target, deepest)
            else:
                depths[id(target)] = deepest
        return grows

    def _deepen(self, origin, depth):
        depths, holders = self.depths, self.holders
        if depth <= depths[id(origin)]:
            return
        path = set()  # the containers whose deepening leads to the one at hand: a holder among them is a ring
        work = [(origin, depth)]
        while work:
            obj, depth = work.pop()
            if depth is None:
                path.discard(id(obj))
                continue
            if depth <= depths[id(obj)]:
                continue
            if depth > _DEPTH:
                _refuse(f"containers nested more than {_DEPTH} levels deep")
            if obj is not origin:
                self.budget -= 1
                if self.budget < 0:
                    _refuse(f"containers deepened after they were placed more often than a pickle of {self.limit} "
                            f"bytes may")
            depths[id(obj)] = depth
            path.add(id(obj))
            work.append((obj, None))
            work.extend((holder, depth + 1) for holder in holders.get(id(obj), ()) if id(holder) not in path)


# --- the unpickler ------------------------------------------------------------------------------------------------

_RESTRICTED = contextvars.ContextVar("restricted_load", default=None)  # what the restricted load running reads


class _Unpickler(pickle._Unpickler):
    """The pure-Python unpickler, with every global, call and state checked.

    The pure-Python unpickler keeps its memo in a dict (the C one allocates an
    array as long as the largest memo index a pickle names), and lets a dtype's
    or an array's state be checked before it is set. Nothing is imported on a
    pickle's word: a global is looked up among the stand-ins the mode admits.
    """

    dispatch = dict(pickle._Unpickler.dispatch)

    def __init__(self, file, policy, source):
        super().__init__(file)
        self._policy = policy
        self._source = source
        if policy.frames is not None:
            policy.reconstructor = self._reconstructor
        self._kinds = {id(obj): (obj, kinds) for obj, kinds in policy.names.values()}
        self._nesting = _Nesting(policy.limit)
        if policy.reconstructor is not None:
            self._kinds[id(policy.reconstructor)] = (policy.reconstructor, _CALLABLE)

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
            raise pickle.UnpicklingError(f"refusing to load {module}.{name}{where}: {self._policy.describe()}")
        return resolved[0]

    def persistent_load(self, pid):
        raise pickle.UnpicklingError("refusing a persistent reference: the pickle must hold its data itself")

    def _may(self, obj, kind):
        known = self._kinds.get(id(obj))
        return known is not None and known[0] is obj and kind in known[1]

    # making objects

    def _reconstructor(self, cls, base, state):
        """The reconstructor of protocol 0-1 pickles: a bare frame, series or manager, as NEWOBJ makes it."""
        if base is not object or state is not None:
            _refuse(f"an object of {cls!r} on base {getattr(base, '__name__', base)!r}")
        return self._new_instance(cls, ())

    def _new_instance(self, cls, args, kwargs=None):
        made = self._policy.frames.new(cls) if self._may(cls, NEW) and not args and not kwargs else None
        if made is None:
            name = getattr(cls, "__qualname__", None) or type(cls).__name__
            raise pickle.UnpicklingError(f"refusing to create an instance of {name} while unpickling")
        return made

    def load_reduce(self):
        args = self.stack.pop()
        func = self.stack[-1]
        if not self._may(func, CALL):
            name = getattr(func, "__qualname__", None) or type(func).__name__
            raise pickle.UnpicklingError(f"refusing to call {name} while unpickling")
        if type(args) is not tuple:
            raise pickle.UnpicklingError("malformed call: its arguments are no tuple")
        self.stack[-1] = func(*args)
        self._nesting.made(self.stack[-1])
    dispatch[pickle.REDUCE[0]] = load_reduce

    def load_newobj(self):
        args = self.stack.pop()
        cls = self.stack.pop()
        if type(args) is not tuple:
            raise pickle.UnpicklingError("malformed NEWOBJ: its arguments are no tuple")
        self.append(self._new_instance(cls, args))
    dispatch[pickle.NEWOBJ[0]] = load_newobj

    def load_newobj_ex(self):
        kwargs = self.stack.pop()
        args = self.stack.pop()
        cls = self.stack.pop()
        if type(args) is not tuple or type(kwargs) is not dict:
            raise pickle.UnpicklingError("malformed NEWOBJ_EX: its arguments are no tuple and dict")
        self.append(self._new_instance(cls, args, kwargs))
    dispatch[pickle.NEWOBJ_EX[0]] = load_newobj_ex

    def _instantiate(self, klass, args):  # INST and OBJ of protocols 0 and 1
        if not args and self._may(klass, NEW):
            self.append(self._new_instance(klass, ()))
        elif self._may(klass, CALL):
            self.append(klass(*args))
            self._nesting.made(self.stack[-1])
        else:
            name = getattr(klass, "__qualname__", None) or type(klass).__name__
            raise pickle.UnpicklingError(f"refusing to call {name} while unpickling")

    # states

    def load_build(self):
        state = self.stack.pop()
        inst = self.stack[-1]
        numpy = self._policy.np
        if numpy is not None:
            np = _np()
            if isinstance(inst, np.dtype):
                numpy.settle_dtype(inst, state)
                return
            if type(inst) is np.ndarray:
                numpy.settle_array(inst, state)
                return
        frames = self._policy.frames
        if frames is None or not frames.settle(inst, state):
            _refuse(f"the state of a {type(inst).__name__}")
    dispatch[pickle.BUILD[0]] = load_build

    # containers: only the lists, dicts and sets of the pickle itself take items; each is recorded with its depth

    def _making(load):
        def making(self):
            load(self)
            self._nesting.made(self.stack[-1])
        making.__name__ = load.__name__
        return making

    for _code in (pickle.TUPLE, pickle.TUPLE1, pickle.TUPLE2, pickle.TUPLE3, pickle.LIST, pickle.DICT,
                  pickle.FROZENSET):
        dispatch[_code[0]] = _making(dispatch[_code[0]])
    del _code, _making

    def load_empty_list(self):
        self.append([])
        self._nesting.empty(self.stack[-1])
    dispatch[pickle.EMPTY_LIST[0]] = load_empty_list

    def load_empty_dictionary(self):
        self.append({})
        self._nesting.empty(self.stack[-1])
    dispatch[pickle.EMPTY_DICT[0]] = load_empty_dictionary

    def load_empty_set(self):
        self.append(set())
        self._nesting.empty(self.stack[-1])
    dispatch[pickle.EMPTY_SET[0]] = load_empty_set

    def load_additems(self):
        items = self.pop_mark()
        target = self.stack[-1]
        if type(target) is not set:
            _refuse(f"a set from a {type(target).__name__}")
        target.update(items)
        self._nesting.add(target, items)
    dispatch[pickle.ADDITEMS[0]] = load_additems

    def load_appends(self):
        items = self.pop_mark()
        target = self.stack[-1]
        if type(target) is not list:
            _refuse(f"a list from a {type(target).__name__}")
        target.extend(items)
        self._nesting.add(target, items)
    dispatch[pickle.APPENDS[0]] = load_appends

    def load_append(self):
        item = self.stack.pop()
        target = self.stack[-1]
        if type(target) is not list:
            _refuse(f"a list from a {type(target).__name__}")
        target.append(item)
        if type(item) in _KINDS:  # an item that is no container leaves the list as deep as it was
            self._nesting.add(target, (item,))
    dispatch[pickle.APPEND[0]] = load_append

    def load_setitem(self):
        value = self.stack.pop()
        key = self.stack.pop()
        target = self.stack[-1]
        if type(target) is not dict:
            _refuse(f"a dict from a {type(target).__name__}")
        target[key] = value
        if type(key) in _KINDS or type(value) in _KINDS:
            self._nesting.add(target, (key, value))
    dispatch[pickle.SETITEM[0]] = load_setitem

    def load_setitems(self):
        items = self.pop_mark()
        self._setitems(self.stack[-1], items)
    dispatch[pickle.SETITEMS[0]] = load_setitems

    def _setitems(self, target, items):
        if type(target) is not dict:
            _refuse(f"a dict from a {type(target).__name__}")
        for i in range(0, len(items), 2):
            target[items[i]] = items[i + 1]
        self._nesting.add(target, items)

    def load_bytearray8(self):
        size, = struct.unpack("<Q", self.read(8))
        data = self.read(size)  # never more than the pickle holds
        if len(data) != size:
            raise pickle.UnpicklingError(f"a bytearray of {size} bytes where the pickle holds {len(data)}")
        self.append(bytearray(data))
    dispatch[pickle.BYTEARRAY8[0]] = load_bytearray8

    def load(self):
        token = _RESTRICTED.set(self._source or "a pickle read without running its code")
        try:
            value = super().load()
            if self._policy.frames is not None:
                self._policy.frames.finish()
            return value
        except pickle.UnpicklingError as exc:
            if self._source and self._source not in str(exc):
                raise pickle.UnpicklingError(f"{exc} (in {self._source})") from exc.__cause__
            raise
        except MemoryError:
            raise
        except RecursionError:
            raise pickle.UnpicklingError(f"{self._source or 'the pickle'} nests too deeply") from None
        except Exception as exc:
            where = self._source or "the data"
            raise pickle.UnpicklingError(f"{where} is not a readable pickle: {type(exc).__name__}: {exc}") from exc
        finally:
            _RESTRICTED.reset(token)
            self.stack = self.metastack = []
            self.memo = {}
            self._policy = self._kinds = self._nesting = None


def _load(file, numpy, frames, source):
    data = file.read()
    if not isinstance(data, (bytes, bytearray)):
        raise TypeError(f"a pickle is read from a binary file, not {type(data).__name__}")
    policy = _Policy(numpy, frames, limit=max(len(data), 1))
    return _Unpickler(io.BytesIO(data), policy, source).load()


def restricted_loads(data, *, numpy=False, frames=False, source=None):
    """Unpickle ``data`` (bytes-like) without running its code.

    Plain data only by default; with ``numpy`` numpy arrays, scalars and dtypes
    too; with ``frames`` also object arrays of plain items and pandas data
    frames, series and indexes of numbers, booleans and texts (no categories,
    time zones or multi-indexes). ``source`` (a file name, say) is named in the
    refusal message.
    """
    return _load(io.BytesIO(bytes(data)), numpy, frames, source)


def restricted_load(file, *, numpy=False, frames=False, source=None):
    """Like ``restricted_loads`` for an open binary file (read to its end)."""
    return _load(file, numpy, frames, source)


def load_nested_pickle(data, source=None):
    """Bytes pickled inside a pickled object (an engine model in a forecaster's state).

    They load as saved, as the object holding them did: its own pickle was the user's file or a model
    its store authenticated. A restricted load never reaches here (it makes no such object); should one,
    the nested pickle is refused.
    """
    reading = _RESTRICTED.get()
    if reading is not None:
        raise pickle.UnpicklingError(f"refusing {source or 'a nested pickle'} in {reading}: a pickle read "
                                     f"without running its code holds no pickled objects")
    return pickle.loads(data)
