"""The globals a pickle names, and how it uses each, read from its opcodes without loading it.

``pickle_uses(data)`` walks the opcode stream with a symbolic stack and returns
``{(module, qualname): {"new" | "call" | "value", ...}}``:

- "new": the class of a NEWOBJ / NEWOBJ_EX, or the class given as first argument
  to ``copyreg._reconstructor`` / ``copyreg.__newobj__`` / ``copyreg.__newobj_ex__``
  or to scikit-learn's ``newObj``;
- "call": the callable of a REDUCE (or the class of a protocol 0-1 INST / OBJ);
- "value": a global used in any other way (an item of a tuple, list or dict, a
  state, an argument, the pickle's result).

Globals are read as the loader would read them: a protocol 0-2 pickle's Python 2
names are mapped to their Python 3 ones first. Bytes that hold a whole pickle (the engine
models a forecaster keeps pickled inside its own pickle) are read too, their uses merged in.
"""
import _compat_pickle
import pickle
import pickletools

__all__ = ["pickle_uses"]

_NEW_VIA = {("copyreg", "_reconstructor"), ("copyreg", "__newobj__"), ("copyreg", "__newobj_ex__")}
_MARK = object()


def _makes_new(key):
    """Reconstructors that make a new object of the class given first: copyreg's, and scikit-learn's
    ``newObj`` (``cls.__new__(cls)``, state set by BUILD) of its trees and distance metrics."""
    return key in _NEW_VIA or (key[1] == "newObj" and key[0].startswith("sklearn."))


class _Global:
    __slots__ = ("key",)

    def __init__(self, key):
        self.key = key


class _Tuple:
    __slots__ = ("items",)

    def __init__(self, items):
        self.items = items


class _Text:
    __slots__ = ("text",)

    def __init__(self, text):
        self.text = text


class _Walk:
    def __init__(self):
        self.uses = {}
        self.stack = []
        self.memo = {}
        self.proto = 0

    def use(self, item, kind):
        if isinstance(item, _Global):
            self.uses.setdefault(item.key, set()).add(kind)
        elif isinstance(item, _Tuple):
            for inner in item.items:
                self.use(inner, "value")

    def global_(self, module, name):
        if self.proto < 3:
            if (module, name) in _compat_pickle.NAME_MAPPING:
                module, name = _compat_pickle.NAME_MAPPING[(module, name)]
            module = _compat_pickle.IMPORT_MAPPING.get(module, module)
        return _Global((module, name))

    def nested(self, data):
        """The uses of a pickle held as bytes (an object that keeps parts of itself pickled, and unpickles
        them when it is loaded), merged into these."""
        if len(data) < 3 or data[0] != pickle.PROTO[0] or data[1] > pickle.HIGHEST_PROTOCOL or data[-1:] != b".":
            return
        try:
            inner = pickle_uses(data)
        except Exception:  # bytes that only look like a pickle
            return
        for key, kinds in inner.items():
            self.uses.setdefault(key, set()).update(kinds)

    def pop_mark(self):
        items = []
        while True:
            item = self.stack.pop()
            if item is _MARK:
                return items[::-1]
            items.append(item)

    def call(self, func, args):
        """A REDUCE of ``func`` on ``args``."""
        if isinstance(func, _Global) and _makes_new(func.key) and isinstance(args, _Tuple) and args.items:
            self.use(func, "call")
            self.use(args.items[0], "new")
            for item in args.items[1:]:
                self.use(item, "value")
            return
        self.use(func, "call")
        self.use(args, "value")

    def step(self, op, arg):
        name = op.name
        if name == "PROTO":
            self.proto = arg
        elif name in ("GLOBAL", "INST"):
            module, _, qualname = arg.partition(" ")
            found = self.global_(module, qualname)
            if name == "INST":
                for item in self.pop_mark():
                    self.use(item, "value")
                self.use(found, "call")
                self.stack.append(None)
            else:
                self.stack.append(found)
        elif name == "STACK_GLOBAL":
            qualname, module = self.stack.pop(), self.stack.pop()
            if not (isinstance(module, _Text) and isinstance(qualname, _Text)):
                raise ValueError("STACK_GLOBAL of names that are not texts")
            self.stack.append(self.global_(module.text, qualname.text))
        elif name in ("SHORT_BINUNICODE", "BINUNICODE", "BINUNICODE8", "UNICODE", "STRING", "BINSTRING",
                      "SHORT_BINSTRING"):
            self.stack.append(_Text(arg))
        elif name in ("SHORT_BINBYTES", "BINBYTES", "BINBYTES8"):
            self.nested(arg)
            self.stack.append(None)
        elif name in ("PUT", "BINPUT", "LONG_BINPUT"):
            self.memo[arg] = self.stack[-1]
        elif name == "MEMOIZE":
            self.memo[len(self.memo)] = self.stack[-1]
        elif name in ("GET", "BINGET", "LONG_BINGET"):
            self.stack.append(self.memo[arg])
        elif name == "MARK":
            self.stack.append(_MARK)
        elif name == "TUPLE":
            self.stack.append(_Tuple(self.pop_mark()))
        elif name in ("TUPLE1", "TUPLE2", "TUPLE3"):
            count = int(name[-1])
            items = self.stack[-count:]
            del self.stack[-count:]
            self.stack.append(_Tuple(items))
        elif name == "EMPTY_TUPLE":
            self.stack.append(_Tuple([]))
        elif name == "REDUCE":
            args = self.stack.pop()
            func = self.stack.pop()
            self.call(func, args)
            self.stack.append(None)
        elif name == "NEWOBJ":
            args = self.stack.pop()
            cls = self.stack.pop()
            self.use(cls, "new")
            self.use(args, "value")
            self.stack.append(None)
        elif name == "NEWOBJ_EX":
            kwargs, args, cls = self.stack.pop(), self.stack.pop(), self.stack.pop()
            self.use(cls, "new")
            self.use(args, "value")
            self.use(kwargs, "value")
            self.stack.append(None)
        elif name == "OBJ":
            items = self.pop_mark()
            self.use(items[0], "call")
            for item in items[1:]:
                self.use(item, "value")
            self.stack.append(None)
        elif name in ("EXT1", "EXT2", "EXT4", "PERSID", "BINPERSID"):
            raise ValueError(f"{name}: a global the pickle does not name")
        elif name == "STOP":
            self.use(self.stack.pop(), "value")
        else:
            self.generic(op)

    def generic(self, op):
        """Any other opcode: pop what it takes (to the mark for a slice), each a value use; push unknowns."""
        before = op.stack_before
        if pickletools.markobject in before:
            for item in self.pop_mark():
                self.use(item, "value")
            before = before[:before.index(pickletools.markobject)]
        else:
            before = [b for b in before if b is not pickletools.stackslice]
        # an opcode that changes its target in place (APPEND, SETITEMS, BUILD, ...) leaves it where it was
        taken, after = len(before), len(op.stack_after)
        kept = min(taken, after)
        for _ in range(taken - kept):
            self.use(self.stack.pop(), "value")
        for _ in range(after - kept):
            self.stack.append(None)


def pickle_uses(data):
    """{(module, qualname): set of uses} of the pickle ``data`` (bytes), read from its opcodes."""
    walk = _Walk()
    for op, arg, _ in pickletools.genops(data):
        walk.step(op, arg)
    return walk.uses
