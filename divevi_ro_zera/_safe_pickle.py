"""Reading pickles that arrive from files without running code.

A pickle can name any importable callable and have the loader call it. The
loaders here admit plain data only (numbers, texts, bytes, lists, tuples,
dicts, sets, booleans, None) and, when asked, numpy arrays, scalars and
dtypes; a pickle naming anything else is refused with
``pickle.UnpicklingError`` before anything runs.
"""
import io
import pickle

__all__ = ["restricted_loads", "restricted_load"]

_PLAIN = {
    ("builtins", "set"),
    ("builtins", "frozenset"),
    ("builtins", "bytearray"),
    ("builtins", "complex"),
    ("builtins", "slice"),
    ("builtins", "range"),
    ("collections", "OrderedDict"),
    ("_codecs", "encode"),
    ("codecs", "encode"),
}

_NUMPY = {
    ("numpy", "ndarray"),
    ("numpy", "dtype"),
    ("numpy.core.multiarray", "_reconstruct"),
    ("numpy.core.multiarray", "scalar"),
    ("numpy._core.multiarray", "_reconstruct"),
    ("numpy._core.multiarray", "scalar"),
}


class _RestrictedUnpickler(pickle.Unpickler):
    def __init__(self, file, allowed, source):
        super().__init__(file)
        self._allowed = allowed
        self._source = source

    def find_class(self, module, name):
        if (module, name) in self._allowed:
            return super().find_class(module, name)
        where = f" in {self._source}" if self._source else ""
        raise pickle.UnpicklingError(
            f"refusing to load {module}.{name}{where}: only plain data"
            f"{' and numpy arrays' if ('numpy', 'ndarray') in self._allowed else ''} may be unpickled")


def _allowed(numpy):
    return _PLAIN | _NUMPY if numpy else _PLAIN


def restricted_loads(data, *, numpy=False, source=None):
    """Unpickle ``data`` (bytes-like), admitting plain data and, with ``numpy``, numpy arrays.

    ``source`` (a file name, say) is named in the refusal message.
    """
    return _RestrictedUnpickler(io.BytesIO(bytes(data)), _allowed(numpy), source).load()


def restricted_load(file, *, numpy=False, source=None):
    """Like ``restricted_loads`` for an open binary file."""
    return _RestrictedUnpickler(file, _allowed(numpy), source).load()
