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
  pandas data frames, series and indexes of such arrays, of categoricals and
  of date-times (naive or in a time zone), and frames and series of time
  deltas, nullable integers, floats and booleans and pandas' texts, as data
  files hold them (no multi-indexes, periods, intervals, sparse arrays or
  indexes of the nullable types). A frame is rebuilt by pandas' constructors
  from its checked parts (columns, index, placement of each column, a
  categorical from its codes and categories, date-times and time deltas from
  their values, time zone and frequency, nullable values from their values
  and mask, texts from their items); pandas' own readers never see the
  pickle's state.

No mode reads fitted models or any other class: those run code of their
libraries with whatever state the pickle gives them, which no list of classes
makes safe. A model from elsewhere loads only when its store authenticates it,
and then as saved.

Whatever the mode, what the pickle builds is bounded by its length: arrays,
byte arrays and sets are rebuilt only from bytes and items the pickle holds,
numpy dtypes are rebuilt by numpy from their type code and sizes, never
from flags or field offsets taken from the data, and a range index has at
most ``_GROWTH`` items per byte of the pickle. What one load builds beyond
the objects its opcodes make comes to at most ``_GROWTH`` bytes per byte of
it: bytes and items copied from a text, bytes, list or array that the pickle
may name through its memo thousands of times, the steps of hashing keys, and
a fixed charge for every pandas object built. A manager is rebuilt into one
frame (frames that share it share the rebuilt one), a block belongs to one
manager, and a dict or set takes at most ``_COLLISIONS`` keys whose hashes
are alike (integers chosen to hash alike made its building quadratic).
Containers nest at most ``_DEPTH`` levels deep (deeper tuples crash the
interpreter when hashed, deeper lists break printing and comparing them).

A reader that builds sets or dicts of what a restricted load gave it (a data
set's event ids) checks the values first with ``ReceivedKeys``, to the same
bounds, counted against the length of the file they came from.

Pickles nested in a pickled object (a forecaster's engine models) are read
with ``load_nested_pickle``: as saved, as the object that holds them was,
and refused inside a restricted load.
"""
import _compat_pickle
import collections
import contextvars
import functools
import io
import pickle
import re
import struct
import sys

__all__ = ["restricted_loads", "restricted_load", "load_nested_pickle", "ReceivedKeys"]


def _refuse(what):
    raise pickle.UnpicklingError(f"refusing to build {what}")


# --- what one load may build: a budget per byte of its pickle, and the keys it hashes -----------------------------

# What a load builds beyond the objects its opcodes make, in bytes (or steps of hashing) per byte of the pickle.
_GROWTH = 64
# What an item costs that a call copies into a set (or an ordered dict) from a list the pickle names.
_SET_ITEM, _DICT_ITEM = 32, 64
# Python hashes an integer by its remainder modulo this prime: integers below it in size hash to themselves, so only
# larger ones (and keys made of numbers: tuples, complexes, frozensets) can be chosen to hash alike.
_MODULUS = (1 << 61) - 1
# Keys whose hashes a pickle cannot choose to collide: texts and bytes hash with the interpreter's secret seed, and
# at most a few dozen floats share a hash.
_PLAIN_KEYS = frozenset((str, bytes, bool, float, type(None)))
_INTEGERS = frozenset((int,))
# Distinct keys of one hash that one dict or set may take; each insertion probes past all of them.
_COLLISIONS = 64


class _Budget:
    """What one load builds beyond the objects its opcodes make: at most ``_GROWTH`` units per byte of the pickle."""

    def __init__(self, limit):
        self.limit = limit
        self.left = limit * _GROWTH

    def charge(self, units, what):
        self.left -= units
        if self.left < 0:
            _refuse(f"{what}: what a pickle of {self.limit} bytes builds comes to more than {_GROWTH} bytes per "
                    f"byte of it")


class _Keys:
    """The keys one load hashes into dicts and sets, checked before they go in.

    Texts, bytes, floats and integers below ``_MODULUS`` in size go in unchecked. Any other key (a large integer, a
    tuple, a complex, a frozenset, a numpy scalar) counts towards the keys of its hash in its container, at most
    ``_COLLISIONS`` of them, and the steps of hashing it (a tuple is hashed item by item, tuples inside it too,
    however often the pickle names them) count against the load's budget.
    """

    def __init__(self, budget):
        self.budget = budget
        self.seen = {}  # id of a dict or set -> (it, {hash: how many of its keys have it})
        self.costs = {}  # id of a tuple holding tuples -> (it, the steps of hashing it)

    def check(self, keys, target=None):
        """Check ``keys`` about to go into ``target`` (a dict or set of the load; None: one made of them alone)."""
        kinds = set(map(type, keys))
        if kinds <= _PLAIN_KEYS or (kinds == _INTEGERS and -_MODULUS < min(keys) and max(keys) < _MODULUS):
            return
        counts = None
        for key in keys:
            kind = type(key)
            if kind in _PLAIN_KEYS or (kind is int and -_MODULUS < key < _MODULUS):
                continue
            if counts is None:
                counts = {} if target is None else self.seen.setdefault(id(target), (target, {}))[1]
            cost = self._cost(key)
            self.budget.charge(cost, "the keys of a dict or set")  # before hashing it
            digest = hash(key)
            alike = counts[digest] = counts.get(digest, 0) + 1
            if alike > _COLLISIONS:
                _refuse(f"a dict or set of more than {_COLLISIONS} keys that hash alike")
            self.budget.charge(cost * (alike - 1), "the keys of a dict or set")  # compared with those of its hash

    def _cost(self, key):
        """The steps of hashing ``key`` once (and of comparing it with a key of its hash), at most the budget left."""
        kind = type(key)
        if kind is int:
            return 1 + key.bit_length() // 64
        if kind is frozenset:
            return 1 + len(key)  # the hashes of its items are kept in it
        if kind is not tuple:
            return 1
        known = self.costs.get(id(key))
        if known is not None:
            return known[1]
        cap = max(self.budget.left, 0) + 1
        total = 1
        for item in key:
            if type(item) is tuple:
                break
            total += self._cost(item)
        else:
            return min(total, cap)  # a tuple of plain items, hashed item by item
        # A tuple holding tuples: each tuple inside it is costed once and kept, however often the pickle names it.
        work = [key]
        while work:
            top = work[-1]
            if id(top) in self.costs:
                work.pop()
                continue
            total, pending = 1, False
            for item in top:
                if type(item) is tuple:
                    known = self.costs.get(id(item))
                    if known is None:
                        work.append(item)
                        pending = True
                    else:
                        total += known[1]
                else:
                    total += self._cost(item)
            if not pending:
                work.pop()
                self.costs[id(top)] = (top, min(total, cap))
        return self.costs[id(key)][1]


# numpy kinds whose items cannot be chosen to hash alike, or no more than the keys that go in unchecked: integers and
# times of at most 64 bits hash to themselves modulo ``_MODULUS`` (at most nine share a hash), floats as Python's do,
# texts and bytes with the secret seed. An array of one goes into a set unchecked; complex numbers (hashed from both
# parts) and objects are checked item by item.
_UNCHOSEN_KINDS = frozenset("biufUSmM")


class ReceivedKeys:
    """The checks of one file's values that a reader builds sets or dicts of, after the restricted load read them.

    The load bounds the dicts and sets a pickle builds, not those a reader builds afterwards of what it received
    (a list of event ids made into a set): each ``check`` holds the values to the same bounds before the set is made.
    At most ``_COLLISIONS`` distinct values may hash alike, and what all the checks of one file hash and copy comes to
    at most ``_GROWTH`` units per byte of the file's pickle (``size``), however often its memo names one list.
    A refusal is ``pickle.UnpicklingError`` naming what was refused and ``source``.
    """

    def __init__(self, size, source=None):
        self.source = source
        self._budget = _Budget(max(int(size), 1))
        self._keys = _Keys(self._budget)

    def check(self, values, what):
        """Check ``values`` (a list, tuple, numpy array or any iterable of them), about to be hashed into one set or
        dict; ``what`` names them in a refusal ("the event ids of record 3")."""
        try:
            np = sys.modules.get("numpy")
            if np is not None and isinstance(values, np.ndarray) and values.dtype.kind in _UNCHOSEN_KINDS \
                    and values.dtype.itemsize <= 8:
                self._budget.charge(values.size * _SET_ITEM, "a set")
                return
            items = values if type(values) is list else list(values)
            self._budget.charge(len(items) * _SET_ITEM, "a set")
            self._keys.check(items)
        except pickle.UnpicklingError as exc:
            self._refuse(what, exc)

    def charge(self, units, what):
        """Count ``units`` (bytes copied, say) against the file's budget."""
        try:
            self._budget.charge(units, "a copy")
        except pickle.UnpicklingError as exc:
            self._refuse(what, exc)

    def _refuse(self, what, exc):
        reason = str(exc).removeprefix("refusing to build ")
        where = f" in {self.source}" if self.source else ""
        raise pickle.UnpicklingError(f"refusing {what}{where}: {reason}") from None


# --- bounded stand-ins for the few builtins that build data -----------------------------------------------------------

_ITEMS = (list, tuple, set, frozenset)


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


class _Plain:
    """The builtins one load admits that build data: each builds only from the bytes and items the pickle holds, and
    what it copies counts against the load's budget (the pickle may name one list or text through its memo for
    thousands of calls)."""

    def __init__(self, budget, keys):
        self.budget, self.keys = budget, keys

    def latin1(self, text, encoding):
        if type(text) is not str or encoding not in ("latin1", "latin-1"):
            _refuse("an encoded text other than a latin-1 text")
        self.budget.charge(len(text), "a latin-1 text")
        return text.encode("latin-1")

    def binary(self, kind):
        def build(source=b"", encoding=None):
            if encoding is not None:
                return kind(self.latin1(source, encoding))
            if type(source) not in (bytes, bytearray):
                _refuse(f"{kind.__name__} from {type(source).__name__} (only from bytes)")
            self.budget.charge(len(source), f"a {kind.__name__}")
            return kind(source)
        build.__name__ = kind.__name__
        return build

    def collection(self, kind):
        def build(items=()):
            if type(items) not in _ITEMS:
                _refuse(f"a {kind.__name__} from {type(items).__name__} (only from a list, tuple or set)")
            self.budget.charge(len(items) * _SET_ITEM, f"a {kind.__name__}")
            self.keys.check(items)
            return kind(items)
        build.__name__ = kind.__name__
        return build

    def ordered_dict(self, items=()):
        if type(items) not in (list, tuple, dict):
            _refuse(f"an OrderedDict from {type(items).__name__}")
        self.budget.charge(len(items) * _DICT_ITEM, "an OrderedDict")
        if type(items) is not dict:  # a dict's keys were checked as it was filled
            self.keys.check([pair[0] for pair in items if type(pair) in (list, tuple) and len(pair) == 2])
        return collections.OrderedDict(items)

    def globals(self):
        return {
            ("builtins", "set"): self.collection(set),
            ("builtins", "frozenset"): self.collection(frozenset),
            ("builtins", "bytearray"): self.binary(bytearray),
            ("builtins", "bytes"): self.binary(bytes),
            ("builtins", "complex"): _complex,
            ("builtins", "slice"): _slice,
            ("builtins", "range"): _range,
            ("collections", "OrderedDict"): self.ordered_dict,
            ("_codecs", "encode"): self.latin1,
            ("codecs", "encode"): self.latin1,
        }

# --- numpy: dtypes, arrays and scalars rebuilt through checks ---------------------------------------------------------

_CODE = re.compile(r"([?bBhHiIlLqQpPefdgFDGbiufcUSVMmO])(\d*)")
_PLAIN_KINDS = set("biufcUSVMm")
_TIME_UNITS = {b"Y", b"M", b"W", b"D", b"h", b"m", b"s", b"ms", b"us", b"ns", b"ps", b"fs", b"as", b"generic"}
_ALIGNED_STRUCT = 0x80
# What a dtype (and each field of one) costs against the load's budget: numpy builds it anew from the fields the
# pickle names, which may be one dict named by thousands of dtypes.
_DTYPE = 256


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


def _raw(data, budget):
    if type(data) is str:  # protocol 0-2 pickles hold the bytes as a latin-1 text
        budget.charge(len(data), "a numpy array from a text")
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

    def __init__(self, budget, objects):
        self.budget = budget
        self.limit = budget.limit  # no array has more items than the pickle has bytes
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
        fields = state[4] if type(state) is tuple and len(state) in (8, 9) and type(state[4]) is dict else ()
        self.budget.charge(_DTYPE * (1 + len(fields)), "a numpy dtype")  # numpy builds each one's fields anew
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
            data = _raw(data, self.budget)
            if len(data) != count * dtype.itemsize:
                _refuse(f"a numpy array of shape {shape} and dtype {dtype} from {len(data)} bytes")
            if dtype.itemsize == 0 and count > self.limit:
                _refuse(f"a numpy array of {count} empty items")
        array.__setstate__((1, shape, dtype, fortran, data))
        self._check_text(array)

    def frombuffer(self, buffer, dtype, shape, order):
        np = _np()
        dtype = self.ready(dtype, False)
        shape, count = _count(shape, self.limit)
        data = _raw(buffer, self.budget)
        if order not in ("C", "F") or len(data) != count * dtype.itemsize:
            _refuse(f"a numpy array of shape {shape}, order {order!r} and dtype {dtype} from {len(data)} bytes")
        if dtype.itemsize == 0:
            return np.zeros(shape, dtype, order=order)
        return self._check_text(np.frombuffer(data, dtype).reshape(shape, order=order))

    def scalar(self, dtype, data=None):
        np = _np()
        dtype = self.ready(dtype, self.objects)
        if dtype.hasobject:
            return data
        data = _raw(data, self.budget)
        if len(data) != dtype.itemsize:
            _refuse(f"a numpy {dtype} scalar from {len(data)} bytes")
        self.budget.charge(len(data), "a numpy scalar")  # copied from bytes the pickle may name many times
        return self._check_text(np.frombuffer(data, dtype))[0].copy() if dtype.itemsize else np.zeros((), dtype)[()]

    def _check_text(self, array):
        if array.dtype.kind == "U" or array.dtype.names:
            self.budget.charge(array.nbytes, "a numpy text array")  # read once more, from bytes named many times
        return _check_text(array)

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

# What each pandas object costs that a load builds (a frame or series and each block of a frame, an index, a
# categorical, a date-time array): about what pandas keeps for one, its data aside.
_OBJECT = 1536
# What each part costs that a pickle makes on the way to a frame (a block, a manager, a bare frame, a dtype, a time
# zone, a frequency, a duration), and each column of a frame.
_PART = 256
_COLUMN = 64
# What a column name, an index label or an item of a text column may be.
_SCALARS = (str, int, float, bool, bytes, complex, type(None))
_COLUMN_KINDS = set("biufcUSMmO")
# The classes a pickled index names for pandas' index reconstructors: each is only a name here.
_INDEX_CLASSES = {
    ("pandas.core.indexes.base", "Index"): "index",
    ("pandas.core.indexes.numeric", "Int64Index"): "index",
    ("pandas.core.indexes.numeric", "UInt64Index"): "index",
    ("pandas.core.indexes.numeric", "Float64Index"): "index",
    ("pandas.core.indexes.numeric", "NumericIndex"): "index",
    ("pandas.core.indexes.range", "RangeIndex"): "range",
    ("pandas.core.indexes.category", "CategoricalIndex"): "categorical",
    ("pandas.core.indexes.datetimes", "DatetimeIndex"): "date-time",
}
# The frequencies of date-time indexes that are rebuilt, by pandas' own constructors, from the numbers, flags, texts
# and durations they are pickled with.
_FREQUENCIES = frozenset((
    "Day", "Hour", "Minute", "Second", "Milli", "Micro", "Nano", "Week", "WeekOfMonth", "LastWeekOfMonth",
    "MonthEnd", "MonthBegin", "BusinessMonthEnd", "BusinessMonthBegin", "SemiMonthEnd", "SemiMonthBegin",
    "QuarterEnd", "QuarterBegin", "BQuarterEnd", "BQuarterBegin", "YearEnd", "YearBegin", "BYearEnd", "BYearBegin",
    "BusinessDay", "FY5253", "FY5253Quarter", "Easter"))
# The nullable arrays pandas writes: the class a pickle names, the kind of part it makes, the kind of its dtype and the
# numpy dtypes its values may have (a mask of booleans beside them says which are missing).
_MASKED = {
    ("pandas.core.arrays.integer", "IntegerArray"): (
        "nullable integers", "nullable integer dtype", ("int8", "int16", "int32", "int64", "uint8", "uint16", "uint32",
                                                        "uint64")),
    ("pandas.core.arrays.floating", "FloatingArray"): ("nullable floats", "nullable float dtype", ("float32", "float64")),
    ("pandas.core.arrays.boolean", "BooleanArray"): ("nullable booleans", "nullable boolean dtype", ("bool",)),
}
# Their dtypes: each is made by pandas from its class alone (what a pickle gives it is only checked).
_MASKED_DTYPES = {
    **{("pandas.core.arrays.integer", f"{name}Dtype"): ("nullable integer dtype", f"{name}Dtype")
       for name in ("Int8", "Int16", "Int32", "Int64", "UInt8", "UInt16", "UInt32", "UInt64")},
    ("pandas.core.arrays.floating", "Float32Dtype"): ("nullable float dtype", "Float32Dtype"),
    ("pandas.core.arrays.floating", "Float64Dtype"): ("nullable float dtype", "Float64Dtype"),
    ("pandas.core.arrays.boolean", "BooleanDtype"): ("nullable boolean dtype", "BooleanDtype"),
}
# What the values of a frame's block, or a series', may be besides a numpy array.
_BLOCK_PARTS = ("categorical", "date-times", "time deltas", "nullable integers", "nullable floats",
                "nullable booleans", "strings")
_TIMES = ("date-times", "time deltas")
# pandas' missing value, which its text arrays hold (the one name a pickle may give it).
_MISSING = ("pandas._libs.missing", "NA")
# The entries of a pickled dateutil time-zone file, and of each of its transitions; the zone is rebuilt by name.
_ZONE_FILE_KEYS = frozenset(("_filename", "_trans_list", "_trans_list_utc", "_trans_idx", "_ttinfo_list",
                             "_ttinfo_std", "_ttinfo_dst", "_ttinfo_before", "_ttinfo_first"))
_ZONE_ENTRY_KEYS = frozenset(("offset", "delta", "isdst", "abbr", "isstd", "isgmt", "dstoffset"))
_LONGEST_NAME = 256  # of a time zone or a frequency's text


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


@functools.lru_cache(maxsize=None)
def _zone_names():
    """The names of the time zones of this machine's time-zone database."""
    import zoneinfo
    return frozenset(zoneinfo.available_timezones())


class _Kind:
    """What a pickle names as a pandas class: a name only; what it stands for is built here."""

    def __init__(self, kind):
        self.kind = kind

    def __repr__(self):
        return f"<pandas {self.kind}>"


class _Block:
    """One block of a pickled frame or series: its values (an array or a pandas array's ``_Part``) and the
    columns (or rows) they fill; ``manager`` is the one manager that took it."""

    def __init__(self, values, placement, ndim):
        self.values, self.placement, self.ndim = values, placement, ndim
        self.manager = None


class _Manager:
    """A pickled block manager: its blocks and axes, from which the frame or series holding it is built."""

    def __init__(self, ndim):
        self.ndim = ndim
        self.blocks = self.axes = None


class _Part:
    """Something a pickle makes on its way to a frame: a categorical, date-time, time-delta, nullable or text array,
    its dtype, a time zone, a frequency or a duration. ``value`` is what it stands for, checked (a categorical, a
    nullable or text array; the values, dtype and frequency of date-times or time deltas; a pandas dtype; a time
    zone...); ``form`` reads its state, when one is to come (or, for a nullable dtype, may come)."""

    __slots__ = ("kind", "value", "form")

    def __init__(self, kind, value=None, form=None):
        self.kind, self.value, self.form = kind, value, form

    def __repr__(self):
        return f"<pandas {self.kind}>"


def _placed(placement, count):
    """The positions (an int64 array) that a block's placement (a slice or an array of positions) names among
    ``count``; a slice is clamped to them, as a range would be."""
    np = _np()
    if type(placement) is slice:
        return np.arange(*placement.indices(count), dtype=np.int64)
    if placement.size:
        low, high = placement.min(), placement.max()
        if low < 0 or high >= count:
            _refuse(f"a pandas frame whose blocks place column {low if low < 0 else high} outside it or twice")
    return placement.astype(np.int64, copy=False)


class _Frames:
    """The pandas reconstructors one load admits. A frame or series is made bare and takes its state once:
    a new frame that pandas builds from the checked columns and index of its block manager; the parts it is made
    of (categoricals, date-times, time deltas, nullable numbers and booleans, texts, their dtypes and time zones)
    are checked as they come and rebuilt by pandas."""

    def __init__(self, numpy, budget, keys):
        self.numpy, self.budget, self.keys = numpy, budget, keys
        self.limit = budget.limit
        self.unsettled = {}  # id -> what this load made whose state is still to come
        self.loose = {}  # id -> block, manager or part that nothing took yet
        self.built = {}  # id of a manager -> (it, the frame or series rebuilt from it)
        self.frame, self.series = _Kind("DataFrame"), _Kind("Series")
        self.indexes = {kind: _Kind(kind) for kind in set(_INDEX_CLASSES.values())}
        self.arrays = {"categorical": _Kind("Categorical"), "date-times": _Kind("DatetimeArray"),
                       "strings": _Kind("StringArray"), "time deltas": _Kind("TimedeltaArray")}
        self.dtypes = {"categorical dtype": _Kind("CategoricalDtype"), "date-time dtype": _Kind("DatetimeTZDtype"),
                       "string dtype": _Kind("StringDtype")}
        self.masked = {key: _Kind(key[1]) for key in _MASKED}
        # the dtypes of nullable arrays: made whole from their class, then at most one state of cached entries
        self.masked_dtypes = {key: _Kind(key[1]) for key in _MASKED_DTYPES}
        self.stateless = {self.masked_dtypes[key]: made for key, made in _MASKED_DTYPES.items()}
        self.optional = {}  # id -> such a dtype, which may still take its state
        self.zone_kinds = {"zoneinfo": _Kind("ZoneInfo"), "tzutc": _Kind("tzutc"), "tzoffset": _Kind("tzoffset"),
                           "zone entry": _Kind("_ttinfo")}
        # what a part made bare for a class stands for, and how its state is read
        self.forms = {self.dtypes["categorical dtype"]: ("categorical dtype", None, self._settle_categorical_dtype),
                      self.dtypes["date-time dtype"]: ("date-time dtype", None, self._settle_zoned_dtype),
                      self.zone_kinds["tzoffset"]: ("time zone", None, self._settle_offset_zone),
                      self.zone_kinds["zone entry"]: ("time-zone entry", None, self._settle_zone_entry),
                      self.dtypes["string dtype"]: ("string dtype", None, self._settle_string_dtype)}
        self.forms.update({self.masked[key]: (kind, None, functools.partial(self._settle_masked, dtype_kind, values))
                           for key, (kind, dtype_kind, values) in _MASKED.items()})
        # bound once: a pickle names these very ones
        self.managers = (self.block_manager, self.single_manager)
        self.zoneinfo = self.zoneinfo_zone
        self.zone_base = self._zone_base
        self.frequencies = {name: functools.partial(self.frequency, name) for name in _FREQUENCIES}

    def globals(self):
        names = {("pandas.core.indexes.base", "_new_Index"): (self.new_index, _CALLABLE),
                 ("pandas.core.indexes.datetimes", "_new_DatetimeIndex"): (self.new_index, _CALLABLE),
                 ("pandas._libs.internals", "_unpickle_block"): (self.unpickle_block, _CALLABLE),
                 ("pandas._libs.arrays", "__pyx_unpickle_NDArrayBacked"): (self.backed_array, _CALLABLE),
                 ("pandas.core.internals.managers", "BlockManager"): (self.managers[0], _MADE_OR_CALLED),
                 ("pandas.core.internals.managers", "SingleBlockManager"): (self.managers[1], _MADE_OR_CALLED),
                 ("pandas.core.frame", "DataFrame"): (self.frame, _MADE),
                 ("pandas.core.series", "Series"): (self.series, _MADE),
                 ("pandas.core.arrays.categorical", "Categorical"): (self.arrays["categorical"], _VALUE_ONLY),
                 ("pandas.core.arrays.datetimes", "DatetimeArray"): (self.arrays["date-times"], _VALUE_ONLY),
                 ("pandas.core.dtypes.dtypes", "CategoricalDtype"): (self.dtypes["categorical dtype"], _MADE),
                 ("pandas.core.dtypes.dtypes", "DatetimeTZDtype"): (self.dtypes["date-time dtype"], _MADE),
                 ("pandas.core.arrays.string_", "StringArray"): (self.arrays["strings"], _VALUE_ONLY),
                 ("pandas.core.arrays.string_", "StringDtype"): (self.dtypes["string dtype"], _MADE),
                 ("pandas.core.arrays.timedeltas", "TimedeltaArray"): (self.arrays["time deltas"], _VALUE_ONLY),
                 ("datetime", "timedelta"): (self.duration, _CALLABLE),
                 ("datetime", "timezone"): (self.fixed_zone, _CALLABLE),
                 ("pytz", "_UTC"): (self.pytz_utc, _CALLABLE),
                 ("pytz", "_p"): (self.pytz_zone, _CALLABLE),
                 ("pytz", "FixedOffset"): (self.pytz_fixed_zone, _CALLABLE),
                 ("zoneinfo", "ZoneInfo"): (self.zone_kinds["zoneinfo"], _VALUE_ONLY),
                 ("zoneinfo", "ZoneInfo._unpickle"): (self.zoneinfo, _CALLABLE),
                 ("builtins", "getattr"): (self.attribute, _CALLABLE),
                 ("datetime", "tzinfo"): (self.zone_base, _CALLABLE),
                 ("dateutil.tz.tz", "tzutc"): (self.zone_kinds["tzutc"], _MADE),
                 ("dateutil.tz.tz", "tzoffset"): (self.zone_kinds["tzoffset"], _MADE),
                 ("dateutil.tz.tz", "tzfile"): (self.zone_file, _CALLABLE),
                 ("dateutil.tz.tz", "_ttinfo"): (self.zone_kinds["zone entry"], _MADE),
                 ("builtins", "object"): (object, _VALUE_ONLY)}
        names.update({key: (self.indexes[kind], _VALUE_ONLY) for key, kind in _INDEX_CLASSES.items()})
        names.update({key: (made, _MADE) for key, made in self.masked.items()})
        names.update({key: (made, _MADE) for key, made in self.masked_dtypes.items()})
        names.update({("pandas._libs.tslibs.offsets", name): (maker, _CALLABLE)
                      for name, maker in self.frequencies.items()})
        return names

    def new(self, cls):
        """A bare frame or series, an empty manager or a part to take its state, for the class ``cls`` a pickle
        names; None for others."""
        if cls is self.frame or cls is self.series:
            pd = _pd()
            kind = pd.DataFrame if cls is self.frame else pd.Series
            self.budget.charge(_PART, f"a pandas {kind.__name__}")
            made = kind.__new__(kind)
        elif any(cls is maker for maker in self.managers):
            self.budget.charge(_PART, "a pandas block manager")
            made = _Manager(2 if cls is self.managers[0] else 1)
            self.loose[id(made)] = made
        elif cls is self.zone_kinds["tzutc"]:
            import dateutil.tz
            return self._part("time zone", dateutil.tz.tzutc())
        elif cls in self.stateless:
            kind, name = self.stateless[cls]
            made = self._part(kind, getattr(_pd(), name)(), self._settle_masked_dtype)
            self.optional[id(made)] = made
            return made
        elif cls in self.forms:
            made = self._part(*self.forms[cls])
        else:
            return None
        self.unsettled[id(made)] = made
        return made

    def _part(self, kind, value=None, form=None):
        self.budget.charge(_PART, f"a pandas {kind}")
        made = _Part(kind, value, form)
        self.loose[id(made)] = made
        return made

    def _take(self, part, kinds, what):
        """The value of ``part``, a part of one of ``kinds`` whose state is set, which something now holds."""
        if type(part) is not _Part or part.kind not in kinds:
            given = part.kind if type(part) is _Part else type(part).__name__
            _refuse(f"{what} from a {given} (only from a {' or '.join(kinds)})")
        if id(part) in self.unsettled:
            _refuse(f"{what} from a pandas {part.kind} before its state")
        self.loose.pop(id(part), None)
        self.optional.pop(id(part), None)  # what something holds takes no state after
        return part.value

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
            self.budget.charge(_PART, "a pandas range index")
            return pd.RangeIndex(*bounds, name=name)
        if set(state) - {"data", "name"} or "data" not in state:
            _refuse("a pandas index from a malformed state")
        data = state["data"]
        if cls.kind == "categorical":
            categorical = self._take(data, ("categorical",), "a pandas categorical index")
            self.budget.charge(_OBJECT + categorical.codes.nbytes, "a pandas categorical index")
            return pd.CategoricalIndex._simple_new(categorical, name=name)  # its constructor checks the categories again
        if cls.kind == "date-time":
            return pd.DatetimeIndex(self._date_times(data, 1, "a pandas date-time index"), name=name)
        data = self._values(data, 1, "a pandas index")
        self.budget.charge(_OBJECT + data.nbytes, "a pandas index")
        return pd.Index(data, dtype=data.dtype, name=name, copy=True)

    def unpickle_block(self, values, placement, ndim):
        np = _np()
        if type(ndim) is not int or ndim not in (1, 2):
            _refuse(f"a pandas block of {ndim!r} dimensions")
        if type(values) is _Part:
            self._take(values, _BLOCK_PARTS, "a pandas block")
        else:
            self._values(values, ndim, "a pandas block")
        if type(placement) is slice:
            if not all(part is None or type(part) is int for part in (placement.start, placement.stop,
                                                                        placement.step)) or placement.step == 0:
                _refuse("a pandas block placed by a malformed slice")
        elif type(placement) is not np.ndarray or placement.ndim != 1 or placement.dtype.kind not in "iu":
            _refuse("a pandas block placed by anything but a slice or an array of positions")
        self.budget.charge(_PART, "a pandas block")
        block = _Block(values, placement, ndim)
        self.loose[id(block)] = block
        return block

    def block_manager(self, blocks, axes, verify_integrity=True):
        return self._filled(_Manager(2), blocks, axes)

    def single_manager(self, block, axis, verify_integrity=False):
        return self._filled(_Manager(1), [block], [axis])

    def backed_array(self, cls, checksum, state=None):
        """A categorical, date-time, time-delta or text array, made empty to take its state (dtype, values,
        attributes) once."""
        if type(cls) is not _Kind or cls not in self.arrays.values() or type(checksum) is not int:
            _refuse(f"a pandas array of {cls!r}")
        kind = next(kind for kind, made in self.arrays.items() if made is cls)
        forms = {"categorical": self._settle_categorical, "date-times": self._settle_date_times,
                 "strings": self._settle_strings, "time deltas": self._settle_time_deltas}
        made = self._part(kind, form=forms[kind])
        self.unsettled[id(made)] = made
        if state is not None:
            self.settle(made, state)
        return made

    # date-time parts: durations, time zones and frequencies, each rebuilt by its own library from checked numbers
    # and names

    def duration(self, days=0, seconds=0, microseconds=0):
        import datetime
        if not all(type(n) is int for n in (days, seconds, microseconds)):
            _refuse("a duration from anything but integers")
        try:
            return self._part("duration", datetime.timedelta(days, seconds, microseconds))
        except OverflowError:
            _refuse(f"a duration of {days} days, {seconds} seconds and {microseconds} microseconds")

    def fixed_zone(self, offset, name=None):
        import datetime
        offset = self._take(offset, ("duration",), "a time zone")
        if name is not None and not self._is_name(name):
            _refuse("a time zone named by anything but a text")
        try:
            zone = datetime.timezone(offset) if name is None else datetime.timezone(offset, name)
        except ValueError as exc:
            _refuse(f"a time zone of offset {offset}: {exc}")
        return self._part("time zone", zone)

    def pytz_utc(self):
        import pytz
        return self._part("time zone", pytz.utc)

    def pytz_zone(self, zone, *transition):
        import pytz
        if not self._is_name(zone) or zone not in pytz.all_timezones_set:
            _refuse(f"a time zone {zone!r} that is not one")
        if len(transition) not in (0, 3) or not all(type(n) is int for n in transition[:2]) \
                or (transition and not self._is_name(transition[2])):
            _refuse(f"the time zone {zone} from a malformed state")
        return self._part("time zone", pytz.timezone(zone))  # pandas keeps the zone, not one of its transitions

    def pytz_fixed_zone(self, minutes):
        import pytz
        if type(minutes) is not int or not -24 * 60 < minutes < 24 * 60:
            _refuse(f"a time zone {minutes!r} minutes off UTC")
        return self._part("time zone", pytz.FixedOffset(minutes))

    def _zone_base(self):
        """The base of a dateutil time zone, which protocol 0-1 pickles make first (and nothing else uses)."""
        return self._part("time-zone base", True)

    def on_zone_base(self, cls, base, state):
        """Whether ``base`` and ``state`` are what protocol 0-1 pickles give a dateutil time zone ``cls``."""
        if base is not self.zone_base or (cls is not self.zone_kinds["tzutc"] and cls is not self.zone_kinds["tzoffset"]):
            return False
        self._take(state, ("time-zone base",), f"a time zone of {cls!r}")
        return True

    def attribute(self, obj, name):
        """``getattr``, for the one attribute a pickled time zone names: the reconstructor of zoneinfo's zones."""
        if obj is not self.zone_kinds["zoneinfo"] or name != "_unpickle":
            _refuse(f"the attribute {name!r} of {obj!r}")
        return self.zoneinfo

    def zoneinfo_zone(self, key, from_cache=1):
        import zoneinfo
        if not self._is_name(key) or key not in _zone_names() or type(from_cache) not in (int, bool):
            _refuse(f"a time zone {key!r} that is not one")
        return self._part("time zone", zoneinfo.ZoneInfo(key))

    def zone_file(self, fileobj, filename=None):
        """A dateutil time zone read from a file of the time-zone database: rebuilt from the zone's name, never from
        a file the pickle names, once its state (the file's contents, which are not used) has come."""
        if fileobj is not None or not self._is_name(filename) or self._zone_file_name(filename) is None:
            _refuse(f"a time zone from the file {filename!r}, which is none of this machine's time zones")
        made = self._part("time zone", filename, self._settle_zone_file)
        self.unsettled[id(made)] = made
        return made

    def frequency(self, name, *args):
        import pandas._libs.tslibs.offsets as offsets
        if len(args) > 6:
            _refuse(f"a pandas frequency {name} from {len(args)} arguments")
        plain = []
        for arg in args:
            if type(arg) is _Part:
                arg = self._take(arg, ("duration",), f"a pandas frequency {name}")
            elif not (arg is None or type(arg) is bool or (type(arg) is int and -(1 << 62) < arg < 1 << 62)
                      or self._is_name(arg)):
                _refuse(f"a pandas frequency {name} from a {type(arg).__name__}")
            plain.append(arg)
        try:
            made = getattr(offsets, name)(*plain)
        except (TypeError, ValueError, OverflowError) as exc:
            _refuse(f"a pandas frequency {name}{tuple(plain)}: {exc}")
        return self._part("frequency", made)

    @staticmethod
    def _is_name(text):
        return type(text) is str and len(text) <= _LONGEST_NAME

    @staticmethod
    def _zone_file_name(filename):
        """The name of the time zone whose file ``filename`` is (absolute, or the name itself), or None."""
        import dateutil.tz
        names = _zone_names()
        if filename in names:
            return filename
        for root in dateutil.tz.TZPATHS:
            root = root.rstrip("/") + "/"
            if filename.startswith(root) and filename[len(root):] in names:
                return filename[len(root):]
        return None

    # states

    def settle(self, inst, state):
        """Set the state of a frame, series, manager or part this load made; False for anything else."""
        if self.optional.get(id(inst)) is inst:
            del self.optional[id(inst)]
            inst.form(inst, state)
            return True
        if self.unsettled.get(id(inst)) is not inst:
            return False
        del self.unsettled[id(inst)]
        if type(inst) is _Manager:
            self._settle_manager(inst, state)
        elif type(inst) is _Part:
            inst.form(inst, state)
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
            if block.manager is not None and block.manager is not manager:
                _refuse("a pandas block held by two block managers")
            block.manager = manager
            self.loose.pop(id(block), None)
        self.budget.charge(_PART, "a pandas block manager")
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
        if series and not _is_label(state.get("name")):
            _refuse(f"a pandas series named by a {type(state.get('name')).__name__}")
        attrs = state.get("attrs", state.get("_attrs", {}))
        if type(attrs) is not dict or not all(_is_label(key) and _is_label(value) for key, value in attrs.items()):
            _refuse("pandas attributes other than labels")
        flags = state.get("_flags", {})
        if type(flags) is not dict or set(flags) - {"allows_duplicate_labels"} \
                or type(flags.get("allows_duplicate_labels", True)) is not bool:
            _refuse("pandas flags from a malformed state")
        unique = not flags.get("allows_duplicate_labels", True)
        if id(manager) in self.built:  # frames that shared a manager share the one rebuilt from it
            built = self.built[id(manager)][1]
            self.budget.charge(_PART, f"a pandas {type(inst).__name__}")
        else:
            built = self._series(manager) if series else self._frame(manager)
            self.built[id(manager)] = (manager, built)
        if unique and not all(self._unique(axis) for axis in built.axes):
            _refuse(f"a pandas {type(inst).__name__} that allows no label twice but holds one twice")
        own = built.__getstate__()  # pandas' own state of the frame it built, with this frame's name and flags
        own.update(attrs=dict(attrs), _flags={"allows_duplicate_labels": not unique})
        if series:
            own["name"] = state.get("name")
        inst.__setstate__(own)

    def _series(self, manager):
        pd, np = _pd(), _np()
        (index,) = manager.axes
        if len(manager.blocks) != 1 or manager.blocks[0].ndim != 1:
            _refuse("a pandas series of anything but one block")
        block = manager.blocks[0]
        values = self._column_values(block.values, 1, "a pandas series")
        positions = _placed(block.placement, len(index)) if type(block.placement) is slice else block.placement
        if len(values) != len(index) or not np.array_equal(positions, np.arange(len(index))):
            _refuse(f"a pandas series of {len(values)} values on an index of {len(index)}, or placed elsewhere")
        self.budget.charge(_OBJECT + values.nbytes, "a pandas series")
        if isinstance(values, np.ndarray):
            return pd.Series(values, index=index, dtype=values.dtype, copy=True)
        return pd.Series(values, index=index, copy=True)

    def _frame(self, manager):
        pd, np = _pd(), _np()
        items, index = manager.axes
        count = len(items)
        if count > self.limit:  # each column is a row of a block: never more than the pickle has bytes
            _refuse(f"a pandas frame of {count} columns from a pickle of {self.limit} bytes")
        self.budget.charge(_OBJECT + _COLUMN * count, "a pandas frame")
        places, parts, placed = [], [], 0
        for block in manager.blocks:
            if block.ndim != 2:
                _refuse("a pandas frame holding a block of a series")
            positions = _placed(block.placement, count)
            placed += len(positions)
            places.append(positions)
            if placed > count:  # some column is placed twice: refuse before building any more
                self._placement_check(places, count)
            part = self._part_frame(block.values, positions, index)
            if part is not None:
                parts.append(part)
        order = np.concatenate(places) if places else np.zeros(0, np.int64)
        self._placement_check(places, count, order)
        if not parts:
            frame = pd.DataFrame(index=index)
        else:
            frame = parts[0] if len(parts) == 1 else pd.concat(parts, axis=1, ignore_index=True, copy=False)
            if not np.array_equal(order, np.arange(count)):
                self.budget.charge(sum(part.memory_usage(index=False, deep=False).sum() for part in parts),
                                   "a pandas frame")  # the columns are copied into their places
                frame = frame.iloc[:, np.argsort(order, kind="stable")]
        frame.columns = items
        return frame

    @staticmethod
    def _placement_check(places, count, order=None):
        """Refuse blocks that place a column twice, or leave one that no block fills."""
        np = _np()
        if order is None:
            order = np.concatenate(places)
        filled = np.bincount(order, minlength=count) if len(order) else np.zeros(count, np.int64)
        twice = np.flatnonzero(filled > 1)
        if len(twice):
            _refuse(f"a pandas frame whose blocks place column {twice[0]} outside it or twice")
        if not filled.all():
            _refuse("a pandas frame with a column that no block fills")

    def _part_frame(self, values, positions, index):
        """A frame of one block's columns, in the block's order, on ``index``; None for a block of no column."""
        pd, np = _pd(), _np()
        count, rows = len(positions), len(index)
        naive = type(values) is _Part and values.kind in _TIMES and isinstance(values.value[1], np.dtype) \
            and values.value[2] is None
        if type(values) is np.ndarray or naive:
            if naive:
                values = values.value[0] if values.value[0].ndim == 2 else values.value[0].reshape(1, -1)
            values = self._values(values, 2, "a pandas block")
            if values.shape != (count, rows):
                _refuse(f"a pandas block of shape {values.shape} in a frame of {count} columns and {rows} rows "
                        f"placed at {count} columns")
            self.budget.charge(_OBJECT + values.nbytes, "a pandas block")
            if count == 0:
                return None
            return pd.DataFrame(values.T, index=index, dtype=values.dtype, copy=True)
        if values.kind in _TIMES:
            data, dtype, freq = values.value
            if data.ndim == 1:
                data = data.reshape(1, -1)
            columns = [self._date_array(row, dtype, freq, "a pandas block") for row in data]
        else:  # a categorical, nullable values or texts: one column, built when its state came
            columns = [values.value]
        if len(columns) != count or any(len(column) != rows for column in columns):
            _refuse(f"a pandas {values.kind} block of {len(columns)} columns of "
                    f"{len(columns[0]) if columns else 0} rows in a frame of {rows} rows placed at {count} columns")
        for column in columns:
            self.budget.charge(_OBJECT + column.nbytes, "a pandas block")
        return pd.DataFrame(dict(enumerate(columns)), index=index, copy=True)

    def _column_values(self, values, ndim, what):
        """The values of a series' block: a checked array, a categorical, nullable values or texts, or date-times or
        time deltas as a pandas array."""
        if type(values) is not _Part:
            return self._values(values, ndim, what)
        if values.kind in _TIMES:
            return self._date_times(values, ndim, what, taken=True)
        return values.value

    def _date_times(self, part, ndim, what, taken=False):
        """A pandas date-time (or time-delta) array of ``part``, of ``ndim`` dimensions, built by pandas from its
        checked parts."""
        data, dtype, freq = part.value if taken else self._take(part, ("date-times",), what)
        if data.ndim != ndim:
            _refuse(f"{what} of {part.kind} of {data.ndim} dimensions")
        return self._date_array(data, dtype, freq, what)

    def _date_array(self, data, dtype, freq, what):
        pd = _pd()
        # pandas checks the values against the frequency by making the range it names: as long as the values
        self.budget.charge(_OBJECT + data.nbytes * (2 if freq is not None else 1), what)
        deltas = data.dtype.kind == "m"
        try:
            if deltas:
                return pd.arrays.TimedeltaArray(data, dtype=dtype, freq=freq, copy=True)
            return pd.arrays.DatetimeArray(data, dtype=dtype, freq=freq, copy=True)
        except (TypeError, ValueError, OverflowError) as exc:
            _refuse(f"{what} of {'time deltas' if deltas else 'date-times'}: {exc}")

    def _settle_categorical(self, part, state):
        """A categorical from its dtype and codes, each of which must name one of its categories (or -1: missing).
        pandas' constructors would check the categories again with its hash tables (which categories chosen to
        hash alike make quadratic): the dtype's were checked when it was made, and the codes are checked here."""
        pd, np = _pd(), _np()
        dtype, codes, attrs = self._array_state(part, state, {"_cache"})
        dtype = self._take(dtype, ("categorical dtype",), "a pandas categorical")
        if type(codes) is not np.ndarray or codes.ndim != 1 or codes.dtype.kind != "i" \
                or self.numpy.pending.get(id(codes)) is codes:
            _refuse("a pandas categorical from codes that are no integers")
        count = len(dtype.categories)
        if codes.size and (codes.min() < -1 or codes.max() >= count):
            _refuse(f"a pandas categorical of {count} categories from codes of {codes.min()} to {codes.max()} (codes "
                    f"name categories 0 to {count - 1}, or -1 for a missing value)")
        self.budget.charge(_OBJECT + codes.nbytes, "a pandas categorical")
        width = next(bits for bits in (8, 16, 32, 64) if count < (1 << (bits - 1)) - 1)
        part.value = pd.Categorical._simple_new(codes.astype(f"i{width // 8}"), dtype)  # the codes pandas keeps

    def _settle_date_times(self, part, state):
        """Date-times (naive, or in a time zone) from their dtype and values, which hold nanoseconds since 1970 in
        UTC; pandas builds the array when a frame, series or index takes it."""
        np = _np()
        dtype, values, attrs = self._array_state(part, state, {"_freq", "_cache"})
        if isinstance(dtype, np.dtype):
            dtype = self.numpy.ready(dtype, False)
            if dtype != np.dtype("M8[ns]"):
                _refuse(f"pandas date-times of dtype {dtype}")
        else:
            dtype = self._take(dtype, ("date-time dtype",), "pandas date-times")
        part.value = (values, dtype, self._nanosecond_frequency(values, attrs, "M8[ns]", "date-times"))

    def _settle_time_deltas(self, part, state):
        """Time deltas from their dtype and values, which hold nanoseconds, and their frequency (a fixed step, or
        none); pandas builds the array when a frame or series takes it."""
        pd, np = _pd(), _np()
        dtype, values, attrs = self._array_state(part, state, {"_freq", "_cache"})
        if not isinstance(dtype, np.dtype) or self.numpy.ready(dtype, False) != np.dtype("m8[ns]"):
            _refuse(f"pandas time deltas of dtype {dtype!r} (only nanoseconds)")
        freq = self._nanosecond_frequency(values, attrs, "m8[ns]", "time deltas")
        if freq is not None and not isinstance(freq, pd.offsets.Tick):
            _refuse(f"pandas time deltas of frequency {freq.freqstr} (only a fixed step)")
        part.value = (values, dtype, freq)

    def _nanosecond_frequency(self, values, attrs, unit, what):
        """The frequency in ``attrs`` (or None) of pandas ``what`` whose ``values`` must be a checked numpy array of
        one or two dimensions of the numpy dtype ``unit``; the part is charged to the budget."""
        np = _np()
        if type(values) is not np.ndarray or values.ndim not in (1, 2) or values.dtype != np.dtype(unit) \
                or self.numpy.pending.get(id(values)) is values:
            _refuse(f"pandas {what} from anything but an array of nanoseconds")
        freq = attrs.get("_freq")
        if freq is not None:
            freq = self._take(freq, ("frequency",), f"pandas {what}")
        self.budget.charge(_PART, f"pandas {what}")
        return freq

    def _settle_masked(self, dtype_kind, allowed, part, state):
        """Nullable integers, floats or booleans from their values and mask: one-dimensional numpy arrays of one
        length, the values of one of the ``allowed`` numpy dtypes, the mask of booleans; a dtype the state names
        (as the array's own or kept in its cache) must be the values' own. pandas builds them from copies."""
        pd, np = _pd(), _np()
        if type(state) is not dict or set(state) - {"_data", "_mask", "_dtype", "_cache"} \
                or "_data" not in state or "_mask" not in state:
            _refuse(f"pandas {part.kind} from a malformed state")
        data, mask = state["_data"], state["_mask"]
        for array in (data, mask):
            if type(array) is not np.ndarray or array.ndim != 1 or self.numpy.pending.get(id(array)) is array:
                _refuse(f"pandas {part.kind} from anything but one-dimensional numpy arrays of values and a mask")
        if not any(data.dtype == np.dtype(name) for name in allowed):
            _refuse(f"pandas {part.kind} of values of dtype {data.dtype} (only {', '.join(allowed)})")
        if mask.dtype != np.dtype(bool):
            _refuse(f"pandas {part.kind} of a mask of dtype {mask.dtype} (only booleans)")
        if len(mask) != len(data):
            _refuse(f"pandas {part.kind} of {len(data)} values and a mask of {len(mask)}")
        cache = state.get("_cache", {})
        if type(cache) is not dict or not all(type(key) is str for key in cache) \
                or not all(key == "dtype" or _is_label(value) for key, value in cache.items()):
            _refuse(f"pandas {part.kind} from a malformed state")
        for named in [state[key] for key in ("_dtype",) if key in state] + [cache[key] for key in ("dtype",)
                                                                             if key in cache]:
            dtype = self._take(named, (dtype_kind,), f"pandas {part.kind}")
            if dtype.numpy_dtype != data.dtype:
                _refuse(f"pandas {part.kind} of dtype {dtype} from values of dtype {data.dtype}")
        self.budget.charge(_OBJECT + data.nbytes + mask.nbytes, f"pandas {part.kind}")
        kind = {"nullable integers": pd.arrays.IntegerArray, "nullable floats": pd.arrays.FloatingArray,
                "nullable booleans": pd.arrays.BooleanArray}[part.kind]
        part.value = kind(data, mask, copy=True)

    def _settle_masked_dtype(self, part, state):
        """The state of a nullable dtype: only what pandas computed of it and kept (not used)."""
        np = _np()
        cache = state.get("_cache", {}) if type(state) is dict and not set(state) - {"_cache"} else None
        if type(cache) is not dict or not all(type(key) is str and (_is_label(value) or isinstance(value, np.dtype))
                                              for key, value in cache.items()):
            _refuse(f"a pandas {part.kind} from a malformed state")
        for value in cache.values():
            if isinstance(value, np.dtype):
                self.numpy.ready(value, False)

    def _settle_string_dtype(self, part, state):
        pd = _pd()
        if type(state) is not dict or set(state) != {"storage"} or state["storage"] != "python":
            storage = state.get("storage") if type(state) is dict else None
            _refuse(f"a pandas string dtype from a malformed state or of storage {storage!r} (only 'python')")
        part.value = pd.StringDtype("python")

    def _settle_strings(self, part, state):
        """Texts from their dtype and a one-dimensional object array whose every item is a text or pandas' missing
        value; pandas builds the array from a copy."""
        pd, np = _pd(), _np()
        dtype, values, attrs = self._array_state(part, state, {"_cache"})
        self._take(dtype, ("string dtype",), "pandas strings")
        if type(values) is not np.ndarray or values.ndim != 1 or values.dtype != np.dtype(object) \
                or self.numpy.pending.get(id(values)) is values:
            _refuse("pandas strings from anything but a one-dimensional numpy array of objects")
        self.budget.charge(_OBJECT + values.nbytes, "pandas strings")  # each item checked, and copied
        missing = pd.NA
        for item in values:
            if type(item) is not str and item is not missing:
                _refuse(f"pandas strings holding a {type(item).__name__} (only texts and the missing value)")
        try:
            part.value = pd.arrays.StringArray(values, copy=True)
        except (TypeError, ValueError) as exc:
            _refuse(f"pandas strings: {exc}")

    def _array_state(self, part, state, attributes):
        if type(state) is not tuple or len(state) != 3 or type(state[2]) is not dict or set(state[2]) - attributes:
            _refuse(f"a pandas {part.kind} array from a malformed state")
        cache = state[2].get("_cache", {})  # what pandas computed of the array and kept: not used
        if type(cache) is not dict or not all(type(key) is str and _is_label(value) for key, value in cache.items()):
            _refuse(f"a pandas {part.kind} array from a malformed state")
        return state

    def _settle_categorical_dtype(self, part, state):
        pd = _pd()
        if type(state) is not dict or set(state) - {"categories", "ordered"}:
            _refuse("a pandas categorical dtype from a malformed state")
        categories, ordered = state.get("categories"), state.get("ordered", False)
        if type(ordered) is not bool or not isinstance(categories, pd.Index) \
                or isinstance(categories, (pd.CategoricalIndex, pd.MultiIndex)):
            _refuse("a pandas categorical dtype from anything but an index of categories and a flag")
        if categories.hasnans:
            _refuse("a pandas categorical dtype with a missing category")
        if not self._unique(categories):
            _refuse("a pandas categorical dtype with a category twice")
        # Checked here, so that pandas does not check them again with its hash tables (which categories chosen
        # to hash alike make quadratic).
        part.value = pd.CategoricalDtype._from_fastpath(categories, ordered)

    def _settle_zoned_dtype(self, part, state):
        pd = _pd()
        if type(state) is not dict or set(state) != {"unit", "tz"} or state["unit"] != "ns":
            _refuse("a pandas date-time dtype from a malformed state")
        zone = self._take(state["tz"], ("time zone",), "a pandas date-time dtype")
        try:
            part.value = pd.DatetimeTZDtype(unit="ns", tz=zone)
        except (TypeError, ValueError) as exc:
            _refuse(f"a pandas date-time dtype in {zone!r}: {exc}")

    def _settle_offset_zone(self, part, state):
        import dateutil.tz
        if type(state) is not dict or set(state) != {"_name", "_offset"} \
                or not (state["_name"] is None or self._is_name(state["_name"])):
            _refuse("a time zone from a malformed state")
        offset = self._take(state["_offset"], ("duration",), "a time zone")
        try:
            part.value = dateutil.tz.tzoffset(state["_name"], offset)
        except (TypeError, ValueError) as exc:
            _refuse(f"a time zone of offset {offset}: {exc}")

    def _settle_zone_file(self, part, state):
        import dateutil.tz
        filename = part.value
        if type(state) is not dict or set(state) != _ZONE_FILE_KEYS or state["_filename"] != filename:
            _refuse(f"the time zone of the file {filename} from a malformed state")
        for key in ("_trans_list", "_trans_list_utc", "_trans_idx", "_ttinfo_list"):
            if type(state[key]) not in (list, tuple):
                _refuse(f"the time zone of the file {filename} from a malformed state")
        for entry in list(state["_trans_idx"]) + list(state["_ttinfo_list"]) + [
                state[key] for key in ("_ttinfo_std", "_ttinfo_dst", "_ttinfo_before", "_ttinfo_first")]:
            if entry is not None:
                self._take(entry, ("time-zone entry",), f"the time zone of the file {filename}")
        part.value = dateutil.tz.gettz(self._zone_file_name(filename))

    def _settle_zone_entry(self, part, state):
        if type(state) is not dict or set(state) != _ZONE_ENTRY_KEYS:
            _refuse("a time-zone entry from a malformed state")
        for key in ("delta", "dstoffset"):
            self._take(state[key], ("duration",), "a time-zone entry")
        part.value = True  # the zone is rebuilt by name: its entries are only checked

    def _unique(self, index):
        """Whether ``index`` holds no label twice, found by sorting its values (pandas' own check hashes them, and
        labels chosen to hash alike make that quadratic) or, for labels, in a set of checked keys."""
        pd, np = _pd(), _np()
        if isinstance(index, pd.RangeIndex):
            return True
        if isinstance(index, pd.CategoricalIndex):
            values = index.codes
        elif isinstance(index, pd.DatetimeIndex):
            values = index.asi8
        else:
            values = index.to_numpy()
        if values.dtype.kind in "mM":
            values = values.view("i8")  # so that two missing values compare equal
        self.budget.charge(values.nbytes, "the labels of a pandas index")
        if values.dtype.kind in "biufcmM":
            ordered = np.sort(values)
            if ordered.dtype.kind in "fc":
                missing = np.isnan(ordered)
                if missing.sum() > 1:
                    return False
                ordered = ordered[~missing]
            return not (ordered[1:] == ordered[:-1]).any()
        labels = values.tolist()
        if pd.isna(values).sum() > 1:
            return False
        self.keys.check(labels)
        return len(set(labels)) == len(labels)

    def _values(self, values, ndim, what):
        """``values``, checked: a numpy array of ``ndim`` dimensions, of numbers, texts or dates, or of labels."""
        np = _np()
        if type(values) is not np.ndarray or values.ndim != ndim or values.dtype.kind not in _COLUMN_KINDS:
            given = f"pandas {values.kind}" if type(values) is _Part else type(values).__name__
            _refuse(f"{what} from {given} (only from a numpy array of plain items)")
        if self.numpy.pending.get(id(values)) is values:
            _refuse(f"{what} from a numpy array before its state")
        self.budget.charge(values.nbytes, what)  # the items are checked, or made into texts, one by one
        if values.dtype.kind in "US":
            self.budget.charge(values.size * 64, what)
            values = values.astype(object)
        if values.dtype.hasobject:
            for item in values.ravel():
                if not _is_label(item):
                    _refuse(f"{what} holding a {type(item).__name__}")
        return values

    def finish(self):
        """At the end of a load: everything made took its state, and every block, manager and part is held."""
        for made in list(self.unsettled.values()) + list(self.loose.values()):
            what = made.kind if type(made) is _Part else type(made).__name__.strip("_")
            _refuse(f"a pandas {what} {'without its state' if id(made) in self.unsettled else 'outside a frame'}")


class _Policy:
    """What one load admits: a global is resolved to what it names and the ways it may be used, or refused."""

    def __init__(self, numpy, frames, limit):
        self.limit = limit
        self.budget = _Budget(limit)
        self.keys = _Keys(self.budget)
        self.np = _Numpy(self.budget, objects=frames) if numpy or frames else None
        self.frames = _Frames(self.np, self.budget, self.keys) if frames else None
        self.names = {key: (standin, _CALLABLE) for key, standin in _Plain(self.budget, self.keys).globals().items()}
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
        if (module, name) == _MISSING and self.frames is not None:
            return _pd().NA, _VALUE_ONLY  # a value only, that texts may hold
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
        self._keys = policy.keys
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
        """The reconstructor of protocol 0-1 pickles: a bare frame, series, manager or part, as NEWOBJ makes it."""
        if (base is not object or state is not None) and not self._policy.frames.on_zone_base(cls, base, state):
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

    for _code in (pickle.TUPLE, pickle.TUPLE1, pickle.TUPLE2, pickle.TUPLE3, pickle.LIST):
        dispatch[_code[0]] = _making(dispatch[_code[0]])
    del _code, _making

    def load_dict(self):
        items = self.pop_mark()
        self._keys.check(items[::2])
        self.append({items[i]: items[i + 1] for i in range(0, len(items), 2)})
        self._nesting.made(self.stack[-1])
    dispatch[pickle.DICT[0]] = load_dict

    def load_frozenset(self):
        items = self.pop_mark()
        self._keys.check(items)
        self.append(frozenset(items))
        self._nesting.made(self.stack[-1])
    dispatch[pickle.FROZENSET[0]] = load_frozenset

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
        self._keys.check(items, target)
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
        if type(key) not in _PLAIN_KEYS:
            self._keys.check((key,), target)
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
            if type(items[i]) not in _PLAIN_KEYS:  # texts and the like go in unchecked, and fast
                self._keys.check(items[i::2], target)
                break
        for i in range(0, len(items), 2):
            target[items[i]] = items[i + 1]
        self._nesting.add(target, items)

    def load_put(self):
        index = int(self.readline()[:-1])
        if not 0 <= index < _MODULUS:  # larger indexes could be chosen to hash alike in the memo
            raise pickle.UnpicklingError(f"a memo index of {index}")
        self.memo[index] = self.stack[-1]
    dispatch[pickle.PUT[0]] = load_put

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
            self._policy = self._kinds = self._nesting = self._keys = None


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
    frames, series and indexes of numbers, booleans, texts, categoricals and
    date-times, naive or in a time zone, and frames and series of time deltas,
    nullable numbers and booleans and pandas' texts (no multi-indexes, periods,
    intervals or sparse arrays). ``source`` (a file name, say) is named in the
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
