"""Test texts for speed measurements, from a directory tree or a JSON-lines file."""
import os

from divevi_ro_zera.deps.brevane_core.toolkit.performance import kaevem, trofrae


def test_data_iter(directory):
    """A ``TextDirIterator`` for a directory, a ``JsonDataIterator`` for a path ending in ".json"."""
    if os.path.isdir(directory):
        return trofrae.TextDirIterator(directory)
    if directory.endswith(".json"):
        return kaevem.JsonDataIterator(directory)
    raise ValueError("Incorrect test directory. Must be either a directory or a .json file with `text` attribute")
