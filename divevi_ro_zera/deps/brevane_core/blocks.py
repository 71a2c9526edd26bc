"""Saving blocks: the block saver writes a block's folder and its ``config.yml``.

``BlockSaver(block, model_path=, library_name=, library_version=)`` is a
context manager. Inside it, ``add_dir(name)`` makes a sub-folder of the saved
block and returns (its path relative to the block folder, its absolute path),
and ``update_config(mapping)`` adds configuration entries. Leaving the context
normally writes ``config.yml`` whole (a temporary file renamed into place)
with the block's module id, the library name and version and the added
entries; leaving it by an exception writes no configuration, so a failed save
never looks like a saved block.
"""
import os
import tempfile

from divevi_ro_zera.deps.brevane_core.module import CONFIG_FILE, dump_config

__all__ = ["BlockSaver"]


class BlockSaver:
    """Writes one saved block into the folder ``model_path`` (created when missing)."""

    def __init__(self, block, model_path, library_name=None, library_version=None):
        if not isinstance(model_path, str):
            raise TypeError(f"model_path must be a str, got {type(model_path).__name__}")
        self.block = block
        self.model_path = model_path
        self.config = {
            "module_id": getattr(block, "MODULE_ID", None),
            "module_class": f"{type(block).__module__}.{type(block).__qualname__}",
            "library_name": library_name,
            "library_version": library_version,
        }

    def __enter__(self):
        os.makedirs(self.model_path, exist_ok=True)
        return self

    def add_dir(self, name):
        """Make the sub-folder ``name``; (relative path, absolute path)."""
        relative = os.path.normpath(name)
        if os.path.isabs(relative) or relative == ".." or relative.startswith(".." + os.sep):
            raise ValueError(f"A block's folder must stay inside the block: {name!r}")
        absolute = os.path.abspath(os.path.join(self.model_path, relative))
        os.makedirs(absolute, exist_ok=True)
        return relative, absolute

    def update_config(self, mapping):
        self.config.update(mapping)

    def __exit__(self, exc_type, exc, tb):
        if exc_type is not None:
            return False
        fd, temporary = tempfile.mkstemp(prefix=".config.", suffix=".yml", dir=self.model_path)
        try:
            with os.fdopen(fd, "w", encoding="utf-8") as fh:
                dump_config(self.config, fh)
            os.replace(temporary, os.path.join(self.model_path, CONFIG_FILE))
        except BaseException:
            if os.path.exists(temporary):
                os.remove(temporary)
            raise
        return False
