"""Base of the loadable modules (blocks, workflows, resources) and their saved configuration."""
import collections.abc
import hashlib
import os
import re

import yaml

from divevi_ro_zera import lib_config

CONFIG_FILE = "config.yml"
# How deeply the collections of a configuration may nest: real ones nest a few levels; a deeper text
# (which a saved module from elsewhere may hold) is refused before it is built.
MAX_CONFIG_DEPTH = 64
_MERGE_TAG = "tag:yaml.org,2002:merge"
_INT_TAG, _FLOAT_TAG = "tag:yaml.org,2002:int", "tag:yaml.org,2002:float"
# The integers of a configuration are plain decimal digits, as the library writes them (``str`` of the integer),
# with a sign at most, and at most MAX_CONFIG_INT_DIGITS digits (the interpreter's own default bound on the
# integer texts it reads and writes). Other forms of YAML 1.1 (sexagesimal "1:30", octal "0755", "0x1f",
# "0b101", "1_000") read as texts: the library quotes any text that looks like them, and a sexagesimal number of
# a megabyte costs a minute to build (each part multiplies the whole number again).
_DECIMAL_INT = re.compile(r"[-+]?(?:0|[1-9][0-9]*)\Z")
MAX_CONFIG_INT_DIGITS = 4300
# Floats as YAML 1.1 reads them, less their sexagesimal form ("1:30.5"), which the library never writes.
_FLOAT = re.compile(r"""^(?:[-+]?(?:[0-9][0-9_]*)\.[0-9_]*(?:[eE][-+][0-9]+)?
                    |\.[0-9][0-9_]*(?:[eE][-+][0-9]+)?
                    |[-+]?\.(?:inf|Inf|INF)
                    |\.(?:nan|NaN|NAN))$""", re.X)
# Python hashes an integer by its remainder modulo this prime: integers below it in size hash to themselves, so
# only larger ones can be chosen to hash alike (texts hash with the interpreter's secret seed, and at most a few
# dozen floats share a hash). A mapping or set takes at most _COLLISIONS keys of one hash: each insertion probes
# past all of them, so keys chosen to hash alike made building one quadratic.
_MODULUS = (1 << 61) - 1
_COLLISIONS = 64


class _ConfigLoader(yaml.SafeLoader):
    """The loader of ``yaml.safe_load`` for the text of a ``config.yml`` that may come from elsewhere: it refuses
    anchors and aliases (``&a``, ``*a``) and merge keys (``<<``), and collections nested deeper than
    ``MAX_CONFIG_DEPTH``, as they are met and before anything is built of them. Aliases let a text of a kilobyte
    stand for millions of nodes (each merge of two aliases doubles a mapping); a configuration the library writes
    holds none of them (see ``dump_config``). Its integers are decimal digits, its floats are not sexagesimal, and
    a mapping or set takes at most ``_COLLISIONS`` keys that hash alike, so what reading a text costs grows with
    its length alone."""

    def __init__(self, text, source):
        super().__init__(text)
        self._source, self._depth = source, 0

    def compose_node(self, parent, index):
        event = self.peek_event()
        if event.anchor is not None:  # an alias, or an anchor that aliases would name
            raise ValueError(f"{self._source} holds the anchor or alias `{event.anchor}`: a configuration may not "
                             "use anchors, aliases or merge keys")
        nested = isinstance(event, yaml.CollectionStartEvent)
        if nested:
            self._depth += 1
            if self._depth > MAX_CONFIG_DEPTH:
                raise ValueError(f"{self._source} nests deeper than the {MAX_CONFIG_DEPTH} levels a configuration may")
        try:
            return super().compose_node(parent, index)
        finally:
            if nested:
                self._depth -= 1

    def flatten_mapping(self, node):
        if any(key.tag == _MERGE_TAG for key, _ in node.value):
            raise ValueError(f"{self._source} holds a merge key (`<<`): a configuration may not use anchors, "
                             "aliases or merge keys")
        super().flatten_mapping(node)

    def construct_mapping(self, node, deep=False):
        """A mapping (or the keys of a set), refused where more than ``_COLLISIONS`` of its keys hash alike."""
        if not isinstance(node, yaml.MappingNode):
            raise yaml.constructor.ConstructorError(None, None, f"expected a mapping node, but found {node.id}",
                                                    node.start_mark)
        self.flatten_mapping(node)
        mapping, alike = {}, {}
        for key_node, value_node in node.value:
            key = self.construct_object(key_node, deep=deep)
            if not isinstance(key, collections.abc.Hashable):
                raise yaml.constructor.ConstructorError("while constructing a mapping", node.start_mark,
                                                        "found unhashable key", key_node.start_mark)
            if type(key) is int and not -_MODULUS < key < _MODULUS:
                digest = hash(key)
                alike[digest] = alike.get(digest, 0) + 1
                if alike[digest] > _COLLISIONS:
                    raise ValueError(f"{self._source} holds a mapping or set of more than {_COLLISIONS} keys that "
                                     "hash alike")
            mapping[key] = self.construct_object(value_node, deep=deep)
        return mapping

    def construct_yaml_int(self, node):
        text = self.construct_scalar(node)
        if not _DECIMAL_INT.match(text):  # a form that only an explicit `!!int` gets here
            raise ValueError(f"{self._source} holds the integer `{text[:40]}` in a form other than decimal digits: "
                             "a configuration writes integers in decimal digits")
        if len(text.lstrip("+-")) > MAX_CONFIG_INT_DIGITS:
            raise ValueError(f"{self._source} holds an integer of {len(text.lstrip('+-'))} digits, more than the "
                             f"{MAX_CONFIG_INT_DIGITS} a configuration may")
        return int(text)

    def construct_yaml_float(self, node):
        if ":" in self.construct_scalar(node):  # a sexagesimal form that only an explicit `!!float` gets here
            raise ValueError(f"{self._source} holds a sexagesimal float: a configuration writes floats in decimal "
                             "digits")
        return super().construct_yaml_float(node)


# The resolver of plain scalars: that of ``yaml.safe_load`` with the integers and floats above.
_ConfigLoader.yaml_implicit_resolvers = {
    first: [(tag, pattern) for tag, pattern in resolvers if tag not in (_INT_TAG, _FLOAT_TAG)]
    for first, resolvers in yaml.SafeLoader.yaml_implicit_resolvers.items()}
_ConfigLoader.add_implicit_resolver(_INT_TAG, _DECIMAL_INT, list("-+0123456789"))
_ConfigLoader.add_implicit_resolver(_FLOAT_TAG, _FLOAT, list("-+0123456789."))
_ConfigLoader.add_constructor(_INT_TAG, _ConfigLoader.construct_yaml_int)
_ConfigLoader.add_constructor(_FLOAT_TAG, _ConfigLoader.construct_yaml_float)


class _ConfigDumper(yaml.SafeDumper):
    """``yaml.safe_dump`` without anchors and aliases: an object that the configuration holds twice is written
    twice, so that the configuration reads back (``_ConfigLoader`` refuses aliases)."""

    def ignore_aliases(self, data):
        return True


def dump_config(mapping, stream):
    """Write the configuration ``mapping`` as the YAML text of a ``config.yml`` into the text stream ``stream``,
    its entries in their order."""
    yaml.dump(mapping, stream, Dumper=_ConfigDumper, sort_keys=False)


class ModuleConfig(dict):
    """The configuration of a saved module, read from ``config.yml`` at the top of its folder.

    Entries are read by subscription or :meth:`get` (None when absent).
    ``unique_hash`` is the entry of that name when the file has one (None
    included), else a hash of the file's bytes. A None keeps the module out of
    the module manager's singleton cache; the cache's key itself is a digest
    the loader computes over the whole saved module, never this value (which
    anyone who writes the file chooses).
    """

    _file_hash = None

    @property
    def unique_hash(self):
        if "unique_hash" in self:
            return self["unique_hash"]
        return self._file_hash

    @classmethod
    def load(cls, dirname):
        path = os.path.join(dirname, CONFIG_FILE)
        if not os.path.isfile(path):
            raise FileNotFoundError(f"No {CONFIG_FILE} in `{dirname}`")
        with open(path, "rb") as fh:
            raw = fh.read()
        return cls.parse(raw, path)

    @classmethod
    def parse(cls, raw, source):
        """The configuration held by the bytes ``raw`` of a ``config.yml`` (``source`` names them
        in the errors): ``ValueError`` for anything but a mapping, for anchors, aliases and merge keys,
        for collections nested deeper than ``MAX_CONFIG_DEPTH``, for an integer of more than
        ``MAX_CONFIG_INT_DIGITS`` digits or tagged ``!!int`` in another form than decimal digits, and for a
        mapping or set of more than ``_COLLISIONS`` keys that hash alike. A plain scalar in another of YAML
        1.1's forms of integers ("1:30", "0x1f", "0755", "1_000") reads as a text."""
        loader = _ConfigLoader(raw.decode("utf-8"), source)
        try:
            content = loader.get_single_data()
        finally:
            loader.dispose()
        if content is None:
            content = {}
        if not isinstance(content, dict):
            raise ValueError(f"{source} does not hold a mapping")
        config = cls(content)
        config._file_hash = hashlib.sha256(raw).hexdigest()
        return config

    def save(self, dirname):
        with open(os.path.join(dirname, CONFIG_FILE), "w", encoding="utf-8") as fh:
            dump_config(dict(self), fh)


class ModuleBase:
    """Base of every loadable module.

    A module class carries ``MODULE_ID``; ``save(path)`` writes the module into
    an existing, empty folder (this base writes its ``config.yml``), and the
    class-level ``load(path, *args, **kwargs)`` builds the module from such a
    folder, reading everything it needs before it returns.
    """

    MODULE_ID = None

    def config_entries(self):
        """The entries written into ``config.yml``; subclasses add their own."""
        return {"module_id": type(self).MODULE_ID, "library_version": lib_config.library_version}

    def save(self, path):
        if not os.path.isdir(path):
            raise NotADirectoryError(f"Cannot save into `{path}`: not a folder")
        ModuleConfig(self.config_entries()).save(path)

    @classmethod
    def load(cls, path, *args, **kwargs):
        config = ModuleConfig.load(path)
        if cls.MODULE_ID is not None and config.get("module_id") != cls.MODULE_ID:
            raise ValueError(f"`{path}` holds module {config.get('module_id')!r}, not {cls.MODULE_ID!r}")
        return cls(*args, **kwargs)
