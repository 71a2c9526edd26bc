"""Base of the loadable modules (blocks, workflows, resources) and their saved configuration."""
import hashlib
import os

import yaml

from divevi_ro_zera import lib_config

CONFIG_FILE = "config.yml"
# How deeply the collections of a configuration may nest: real ones nest a few levels; a deeper text
# (which a saved module from elsewhere may hold) is refused before it is built.
MAX_CONFIG_DEPTH = 64
_SafeLoader = yaml.SafeLoader  # the loader of yaml.safe_load: configurations read as they always have


def _check_depth(text, source):
    """Refuse with ``ValueError`` a YAML text whose collections nest deeper than ``MAX_CONFIG_DEPTH``; the
    events are read one after another, so the check itself nests nothing."""
    depth = 0
    for event in yaml.parse(text, Loader=_SafeLoader):
        if isinstance(event, yaml.CollectionStartEvent):
            depth += 1
            if depth > MAX_CONFIG_DEPTH:
                raise ValueError(f"{source} nests deeper than the {MAX_CONFIG_DEPTH} levels a configuration may")
        elif isinstance(event, yaml.CollectionEndEvent):
            depth -= 1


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
        in the error for anything but a mapping)."""
        text = raw.decode("utf-8")
        _check_depth(text, source)
        content = yaml.load(text, Loader=_SafeLoader)
        if content is None:
            content = {}
        if not isinstance(content, dict):
            raise ValueError(f"{source} does not hold a mapping")
        config = cls(content)
        config._file_hash = hashlib.sha256(raw).hexdigest()
        return config

    def save(self, dirname):
        with open(os.path.join(dirname, CONFIG_FILE), "w", encoding="utf-8") as fh:
            yaml.safe_dump(dict(self), fh, sort_keys=False)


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
