"""Base of the loadable modules (blocks, workflows, resources) and their saved configuration."""
import hashlib
import os

import yaml

from divevi_ro_zera import lib_config

CONFIG_FILE = "config.yml"
# How deeply the collections of a configuration may nest: real ones nest a few levels; a deeper text
# (which a saved module from elsewhere may hold) is refused before it is built.
MAX_CONFIG_DEPTH = 64
_MERGE_TAG = "tag:yaml.org,2002:merge"


class _ConfigLoader(yaml.SafeLoader):
    """The loader of ``yaml.safe_load`` for the text of a ``config.yml`` that may come from elsewhere: it refuses
    anchors and aliases (``&a``, ``*a``) and merge keys (``<<``), and collections nested deeper than
    ``MAX_CONFIG_DEPTH``, as they are met and before anything is built of them. Aliases let a text of a kilobyte
    stand for millions of nodes (each merge of two aliases doubles a mapping); a configuration the library writes
    holds none of them (see ``dump_config``)."""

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
        and for collections nested deeper than ``MAX_CONFIG_DEPTH``."""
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
