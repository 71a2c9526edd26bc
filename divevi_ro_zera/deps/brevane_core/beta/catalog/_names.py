"""Which model names a repository can keep: the archive path that a name gives must mean one file, the same on every
machine and every remote.

A model's archive lies at ``<kind>/<feature>/<algorithm>/<name>_@<commit id>.zip``, the same path under the
repository's root and on its remote, whatever kind the remote is. A name may hold "/" (it then files the archive
in sub-folders), but a path segment "." or ".." or an empty one (a "/" at the start, or two "/" side by side)
names no folder of its own: a file system, an object store and an artifact server each fold such a path into
another one, so the archive would be stored where its record does not point and where the listing of the
record's folder never shows it. A segment too long for a file name of the local file system, together with what
the store adds to the names of the files it writes beside an archive, would be saved on one machine and fail to
load on the next. Such names are refused before anything is written.
"""
import posixpath

from divevi_ro_zera.deps.brevane_core.signing import shown

# The segments that name no folder of their own, and why each is refused (then more of it).
_WHY = {"": ("would hold an empty segment", " (a \"/\" at its start or two \"/\" side by side)"),
        ".": ("would hold a segment \".\" (the folder itself)", ""),
        "..": ("would hold a segment \"..\" (the folder above)", "")}
# The most characters of a path that the refusal shows (of a longer one: its first characters).
_SHOWN_PATH = 120
# The longest file name, in bytes, that the local file systems hold.
_FILE_NAME_MAX = 255
# The most bytes that the store adds to an archive's file name for a file beside it: a pulled archive being
# written is named "." + "." + the file name + twice "." + 32 hexadecimal digits + ".part".
_ADDED_BESIDE = 2 + 2 * len(".0123456789abcdef0123456789abcdef.part")
# The longest key, in bytes, that an S3 store takes, less the ".sig" that the archive's signature adds.
_KEY_MAX = 1024 - len(".sig")


def _size(text):
    return len(text.encode("utf-8", "surrogatepass"))


def check_archive_path(repo_path, name=None):
    """Refuse the archive path ``repo_path`` (with "/" as separator) when one of its segments is "." or ".." or
    empty, when one is too long for a file name (its last one with what the store adds to it for the files it
    writes beside the archive), or when the whole path is too long for a remote's key: ``ValueError`` naming the
    model ``name`` (when given), the path and its fault. Returns nothing for a path that means one file
    everywhere."""
    if not isinstance(repo_path, str):
        raise TypeError(f"An archive path must be text, got {type(repo_path).__name__}")
    segments = repo_path.split(posixpath.sep)
    why, more = next((_WHY[segment] for segment in segments if segment in _WHY), (None, ""))
    if why is None:
        longest = max(_size(segment) + _ADDED_BESIDE * (index == len(segments) - 1)
                      for index, segment in enumerate(segments))
        if longest > _FILE_NAME_MAX:
            why = f"would give a file a name of {longest} bytes, more than the {_FILE_NAME_MAX} a file name holds"
            more = " (with what the store adds to the archive's name for the files beside it)"
        elif _size(repo_path) > _KEY_MAX:
            why = f"would be {_size(repo_path)} bytes long, more than the {_KEY_MAX} that a remote's key holds"
    if why is not None:
        subject = "a model" if name is None else f"the model name {shown(name)!r}"
        raise ValueError(f"Cannot save {subject}: its archive path {why}; choose another name.\n"
                         f"  The path {shown(repo_path, _SHOWN_PATH)!r}{more} cannot be kept as one file on every "
                         "machine and remote.")
