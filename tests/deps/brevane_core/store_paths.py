"""Where the model store keeps the signatures of a version, for tests that read or write a store's files directly.

Each key signs into a file of its own, named by the key's fingerprint: ``.models/<uuid>.<fingerprint>.sig`` (the
commit's signature) and ``.deleted/<uuid>.<fingerprint>.sig`` (its withdrawal's). The one file of every key's
entries that earlier versions of the library read (``.models/<uuid>.sig``, ``.deleted/<uuid>.sig``) is written
beside them and read only where no file of a key set here verifies.
"""
import os

from divevi_ro_zera.deps.brevane_core import signing


def fingerprint(key=None):
    """The fingerprint of ``key`` (text or bytes; default: the key set in DIVEVI_STORE_KEY)."""
    if isinstance(key, str):
        key = key.encode("utf-8")
    found = signing.key_fingerprint(key)
    if found is None:
        raise ValueError("no store key is set, and none was given")
    return found


def commit_signature(commit_uuid, key=None):
    """The store path of the commit signature of ``commit_uuid`` under ``key`` (default: the key set now)."""
    return f".models/{signing.keyed_name(commit_uuid, fingerprint(key))}"


def delete_signature(commit_uuid, key=None):
    """The store path of the withdrawal's signature of ``commit_uuid`` under ``key`` (default: the key set now)."""
    return f".deleted/{signing.keyed_name(commit_uuid, fingerprint(key))}"


def earlier_commit_signature(commit_uuid):
    """The store path of the commit signature of ``commit_uuid`` in the one file earlier versions read."""
    return f".models/{commit_uuid}{signing.SIGNATURE_SUFFIX}"


def earlier_delete_signature(commit_uuid):
    """The store path of the withdrawal's signature of ``commit_uuid`` in the one file earlier versions read."""
    return f".deleted/{commit_uuid}{signing.SIGNATURE_SUFFIX}"


def local(root, path):
    """The file of the store path ``path`` in the repository folder ``root``."""
    return os.path.join(str(root), *path.split("/"))


def signatures_of(paths, commit_uuid):
    """The store paths among ``paths`` that are signatures of ``commit_uuid`` (of any key, or the earlier form)."""
    prefix = str(commit_uuid)
    return sorted(path for path in paths if os.path.basename(path).startswith(prefix)
                  and path.endswith(signing.SIGNATURE_SUFFIX))
