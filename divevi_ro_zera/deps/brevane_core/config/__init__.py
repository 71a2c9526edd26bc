"""Configuration services of the framework centre: version comparison and the artifact catalogs."""
from divevi_ro_zera.deps.brevane_core.toolkit import isvalidversion


def _version_key(version):
    return tuple(int(part) for part in str(version).split("."))


def compare_versions(first, second):
    """1 when the dotted version ``first`` is newer than ``second``, 0 when equal, -1 when older.

    Shorter versions are padded with zeros ("1.2" equals "1.2.0"). A text that is
    no dotted version raises ValueError.
    """
    for name, value in (("first", first), ("second", second)):
        if not isvalidversion(value):
            raise ValueError(f"{name} is no dotted version: {value!r}")
    a, b = _version_key(first), _version_key(second)
    width = max(len(a), len(b))
    a, b = a + (0,) * (width - len(a)), b + (0,) * (width - len(b))
    return (a > b) - (a < b)
