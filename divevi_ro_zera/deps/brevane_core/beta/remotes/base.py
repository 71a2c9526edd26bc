"""The contract of remote file stores that repositories mirror to."""
import hashlib
import os

from divevi_ro_zera.deps.brevane_core.toolkit import fileio


class RemoteClient:
    """Base of the remote file stores.

    Remote paths are relative to the store's root and use "/". Every failure of
    a listing or a transfer is raised.
    """

    def list(self, path):
        """The bare names of the files in the remote folder ``path`` (empty for a missing folder)."""
        raise NotImplementedError(f"{type(self).__name__} does not implement list")

    def list_with_digests(self, path):
        """``list``, each name with the digest of the file's content where the listing gives one: pairs
        (name, digest), the digest an (algorithm, lower-case hex) pair of ``hashlib`` names, or None. One
        request, as ``list``; this default gives no digests. A repository compares a digest with that of its
        own copy of a file to know, without downloading it, that the remote holds the very same bytes."""
        return [(name, None) for name in self.list(path)]

    def upload(self, source_file, destination_path):
        """Store the local file ``source_file`` under the remote path ``destination_path``."""
        raise NotImplementedError(f"{type(self).__name__} does not implement upload")

    def download(self, source_path, destination_path):
        """Write the remote file ``source_path`` to the local path ``destination_path`` (its folder exists)."""
        raise NotImplementedError(f"{type(self).__name__} does not implement download")

    def download_at_most(self, source_path, destination_path, limit):
        """Write the remote file ``source_path`` to ``destination_path`` unless it holds more than ``limit``
        bytes; returns False when it does (nothing is written), True otherwise.

        For the files whose size a repository bounds (records and signatures), which anyone who can write
        to the store can make as large as they like. A file the remote does not hold raises
        ``FileNotFoundError`` where the remote tells absence from failure. This default downloads the
        whole file and then drops one that is too large; the library's remotes stop the transfer once it
        passes the limit.
        """
        return download_whole_at_most(self, source_path, destination_path, limit)


def download_whole_at_most(client, source_path, destination_path, limit):
    """``RemoteClient.download_at_most`` for a client that can only download whole files."""
    with fileio.completed(destination_path) as partial:
        client.download(source_path, partial)
        if os.path.lexists(partial) and os.path.getsize(partial) > limit:
            os.remove(partial)
            return False
    return True


def list_with_digests(client, path):
    """``client.list_with_digests(path)``, also for a client that offers only the three operations of the
    contract."""
    method = getattr(client, "list_with_digests", None)
    if method is None:
        return [(name, None) for name in client.list(path)]
    return method(path)


def file_digest(path, algorithm):
    """The lower-case hex digest of the local file ``path`` under the ``hashlib`` algorithm ``algorithm``."""
    digest = hashlib.new(algorithm)
    with open(path, "rb") as source:
        for chunk in iter(lambda: source.read(1024 * 1024), b""):
            digest.update(chunk)
    return digest.hexdigest()


def _hex(value, length):
    """``value`` as lower-case hex of ``length`` digits, or None when it is not that."""
    if isinstance(value, str):
        value = value.strip().strip('"').lower()
        if len(value) == length and all(c in "0123456789abcdef" for c in value):
            return value
    return None


def download_at_most(client, source_path, destination_path, limit):
    """``client.download_at_most(...)``, also for a client that offers only the three operations of the
    contract (not made from ``RemoteClient``)."""
    method = getattr(client, "download_at_most", None)
    if method is None:
        return download_whole_at_most(client, source_path, destination_path, limit)
    return method(source_path, destination_path, limit)


class _TooLarge(Exception):
    """A transfer that passed the bound its caller set."""


def copy_at_most(read, write, source, length, limit, chunk_size):
    """``fileio.copy_body`` that also stops, raising ``_TooLarge``, as soon as more than ``limit`` bytes came
    (``limit`` None: no bound); a declared ``length`` beyond the limit stops it before anything is read."""
    if limit is None:
        return fileio.copy_body(read, write, source, length, chunk_size)
    if length is not None and length > limit:
        raise _TooLarge()
    copied = [0]

    def bounded(size):
        chunk = read(min(size, limit + 1 - copied[0]))
        copied[0] += len(chunk)
        if copied[0] > limit:
            raise _TooLarge()
        return chunk

    return fileio.copy_body(bounded, write, source, length, chunk_size)


class RemoteFile:
    """What a listing says of one remote file: its bare ``name``, a ``tag`` that changes whenever its bytes
    change (None where the listing gives nothing), the content ``digest`` it names ((algorithm, hex) or None)
    and its ``size`` (or None)."""

    __slots__ = ("name", "tag", "digest", "size")

    def __init__(self, name, tag=None, digest=None, size=None):
        self.name, self.tag, self.digest, self.size = name, tag, digest, size

    def _identity(self):
        return self.name, self.tag, self.digest, self.size

    def __eq__(self, other):
        return isinstance(other, RemoteFile) and self._identity() == other._identity()

    def __hash__(self):
        return hash(self._identity())

    def __repr__(self):
        return f"RemoteFile({self.name!r}, tag={self.tag!r}, digest={self.digest!r}, size={self.size!r})"


def list_files(client, path):
    """The ``RemoteFile`` of each file of the remote folder ``path``: ``client.list_files(path)`` where the client
    offers it, else made from ``list_with_digests`` (the digest standing for the tag), else from ``list``."""
    method = getattr(client, "list_files", None)
    if method is not None:
        return method(path)
    return [RemoteFile(name, None if digest is None else f"{digest[0]}:{digest[1]}", digest)
            for name, digest in list_with_digests(client, path)]


def local_tag(path, listed):
    """The tag the store would give the bytes of the local file ``path`` in the form of ``listed``'s tag, or None
    where it cannot be worked out."""
    tag = listed.tag
    if tag is None:
        return None
    algorithm, _, value = tag.partition(":")
    if value and algorithm in ("md5", "sha1", "sha256"):
        return f"{algorithm}:{file_digest(path, algorithm)}"
    return None


def download_tagged(client, source_path, destination_path, limit):
    """``download_at_most``, and the tag of the bytes served where the reply gives one: (fitted, tag or None)."""
    method = getattr(type(client), "download_tagged", None)
    if method is not None:
        return method(client, source_path, destination_path, limit)
    return download_at_most(client, source_path, destination_path, limit), None
