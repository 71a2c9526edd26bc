"""The contract of remote file stores that repositories mirror to."""
import hashlib
import os
import re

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

    def list_files(self, path):
        """``list``, each file as a ``RemoteFile``: its name, the tag of its bytes, their digest and the file's
        size where the listing gives them. One request, as ``list``; this default is made from
        ``list_with_digests``."""
        return [_from_digest(name, digest) for name, digest in self.list_with_digests(path)]

    def upload(self, source_file, destination_path):
        """Store the local file ``source_file`` under the remote path ``destination_path``."""
        raise NotImplementedError(f"{type(self).__name__} does not implement upload")

    def upload_tagged(self, source_file, destination_path):
        """``upload``, and the tag the remote gave the file it stored (in the form of ``list_files``), or None
        where its reply gives none. This default gives none."""
        self.upload(source_file, destination_path)
        return None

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

    def download_tagged(self, source_path, destination_path, limit):
        """``download_at_most``, and the tag of the bytes served (in the form of ``list_files``), or None where
        the reply gives none: a pair (fitted, tag). A reply may also give when it was sent, after the tag (or
        alone, where it names no digest of the bytes), as " date:<seconds since 1970>". This default gives no
        tag."""
        return self.download_at_most(source_path, destination_path, limit), None


class RemoteFile:
    """A file that a remote's listing names: ``name`` (its bare name), ``tag`` (a text that changes whenever
    the file's bytes change, or None where the listing gives nothing), ``digest`` (an (algorithm, lower-case
    hex) pair of ``hashlib`` names of the file's bytes, or None) and ``size`` (bytes, or None).

    The forms of tags: an S3 store's ETag as it gives it, without quotes and in lower case (the MD5 of an
    object stored in one piece, "<hex>-<parts>" for one uploaded in parts, an opaque value where the store
    encrypts); "sha256:<hex>" or "sha1:<hex>" where an Artifactory listing gives a checksum, else
    "size:<bytes>:modified:<time>". A tag that did not change says nothing more than that; ``local_tag`` tells
    whether it is the tag of a local file's bytes."""

    __slots__ = ("name", "tag", "_digest", "size")

    def __init__(self, name, tag=None, digest=None, size=None):
        self.name, self.tag, self.size = name, tag, size
        # A digest the tag spells (as most listings give it) is not held twice: a listing of many files holds each
        # hex once.
        self._digest = True if digest is not None and tag is not None and _digest_tag(digest) == tag else digest

    @property
    def digest(self):
        if self._digest is True:
            algorithm, _, value = self.tag.rpartition(":")
            return algorithm or "md5", value
        return self._digest

    def _fields(self):
        return self.name, self.tag, self.digest, self.size

    def __eq__(self, other):
        if type(other) is not RemoteFile:
            return NotImplemented
        return self._fields() == other._fields()

    def __hash__(self):
        return hash(self._fields())

    def __repr__(self):
        return "RemoteFile(name={!r}, tag={!r}, digest={!r}, size={!r})".format(*self._fields())


def _digest_tag(digest):
    """The tag that spells the digest ``digest`` (an (algorithm, hex) pair)."""
    algorithm, value = digest
    return value if algorithm == "md5" else "{}:{}".format(algorithm, value)


def _from_digest(name, digest):
    """The ``RemoteFile`` of a listing that gives a name and a digest only: the tag is the digest in the form
    the library's remotes give it ("<md5 hex>" as an S3 ETag, "<algorithm>:<hex>" otherwise)."""
    if digest is None:
        return RemoteFile(name)
    return RemoteFile(name, _digest_tag(digest), digest)


def _definer(client, attribute):
    """Where ``client`` gets ``attribute`` from: 0 for its own instance, 1 + the place in its class's method
    resolution order of the class that defines it, or None when neither does (a wrapper that hands unknown
    attributes on with ``__getattr__``, say)."""
    if attribute in getattr(client, "__dict__", {}):
        return 0
    for place, cls in enumerate(type(client).__mro__):
        if attribute in vars(cls):
            return place + 1
    return None


def _most_specific(client, attributes):
    """The one of ``attributes`` (richest first) that ``client`` defines most specifically: set on the object
    itself, or in the class nearest to it; the first on a tie. A client that defines none of them hands them
    on (a wrapper with ``__getattr__``): the first it has at all. None when it has none of them."""
    places = [(place, index) for index, place in enumerate(_definer(client, a) for a in attributes)
              if place is not None]
    if places:
        return attributes[min(places)[1]]
    for attribute in attributes:
        if getattr(client, attribute, None) is not None:
            return attribute
    return None


def list_files(client, path):
    """``client.list_files(path)``: the ``RemoteFile`` of each file of the remote folder ``path``, in the
    listing's order, for any client. The method the client defines most specifically among ``list_files``,
    ``list_with_digests`` and ``list`` answers (a wrapper that changes ``list`` is not bypassed through the
    ``list_files`` of the client it wraps); the tags of the last two are made from the digests, or None."""
    method = _most_specific(client, ("list_files", "list_with_digests", "list"))
    if method == "list_files":
        return list(client.list_files(path))
    if method == "list_with_digests":
        return [_from_digest(name, digest) for name, digest in client.list_with_digests(path)]
    return [RemoteFile(name) for name in client.list(path)]


def download_tagged(client, source_path, destination_path, limit):
    """``download_at_most(client, ...)`` and the tag of the bytes the remote served, in the form of its
    listing, or None where the reply gives none: a pair (fitted, tag); ``FileNotFoundError`` for a file the
    remote tells is absent. The client's own ``download_tagged`` answers only where it is defined at least as
    specifically as the client's ``download_at_most`` and ``download``: a wrapper that defines its own
    transfers (to bound or cut them) is never bypassed, and its downloads give no tag."""
    method = _most_specific(client, ("download_tagged", "download_at_most", "download"))
    if method == "download_tagged":
        fitted, tag = client.download_tagged(source_path, destination_path, limit)
        return bool(fitted), tag
    return download_at_most(client, source_path, destination_path, limit), None


def upload_tagged(client, source_file, destination_path):
    """``client.upload(...)`` and the tag the remote gave the stored file, or None where its reply gives none.
    The client's own ``upload_tagged`` answers only where it is defined at least as specifically as its
    ``upload``: a wrapper that defines its own upload (to cut it) is never bypassed, and gives no tag."""
    if _most_specific(client, ("upload_tagged", "upload")) == "upload_tagged":
        return client.upload_tagged(source_file, destination_path)
    client.upload(source_file, destination_path)
    return None


# The part sizes with which an object of an S3 store may have been uploaded in parts, besides those of the
# library's own remotes: boto3's default (8 MiB), the smallest part S3 takes (5 MiB) and common choices of other
# tools.
_COMMON_PART_BYTES = (8 * 1024 * 1024, 5 * 1024 * 1024, 16 * 1024 * 1024, 64 * 1024 * 1024)
# Functions of a file's size giving the part sizes a remote of the library uploads such a file in, tried first
# (a remote module adds its own when it is imported: see ``add_upload_part_sizes``).
_UPLOAD_PART_SIZES = []
_MD5_TAG = re.compile(r"[0-9a-f]{32}")
_MULTIPART_TAG = re.compile(r"([0-9a-f]{32})-([1-9][0-9]{0,4})")
_CHECKSUM_TAG = re.compile(r"(sha256|sha1):([0-9a-f]+)")
_READ_BYTES = 1024 * 1024


def add_upload_part_sizes(sizes_of):
    """Have ``local_tag`` try first the part sizes ``sizes_of(size)`` (a function of a file's size giving part
    sizes) in which a remote uploads a file of that size: the S3 remote adds its own when it is imported."""
    if sizes_of not in _UPLOAD_PART_SIZES:
        _UPLOAD_PART_SIZES.append(sizes_of)


def _default_part_sizes(size):
    """The part sizes tried for a local file of ``size`` bytes: those of the library's remotes (the S3 remote's:
    the size it asks for and the one boto3 makes of it for a file of that size), then ``_COMMON_PART_BYTES``."""
    return tuple(part for sizes_of in _UPLOAD_PART_SIZES for part in sizes_of(size)) + _COMMON_PART_BYTES


def local_tag(path, listed, part_sizes=None):
    """The tag the remote would give the bytes of the local file ``path`` in the form of the tag of the listed
    ``RemoteFile`` ``listed``, or None where that cannot be worked out: ``local_tag(path, listed) ==
    listed.tag`` means the remote holds the very bytes of ``path``. (A tag that differs does not prove other
    bytes: an ETag of an encrypting S3 store looks like an MD5 and is none.)

    "sha256:…" and "sha1:…" hash the file; an S3 ETag of 32 hex digits is taken for its MD5; an ETag
    "<hex>-<N>" of an object uploaded in N parts is the MD5 of the parts' binary MD5s for a part size that
    splits the file into exactly N parts: one part whatever the size, else each of ``part_sizes`` (by default
    the S3 remote's own upload part size, boto3's default 8 MiB, then 5, 16 and 64 MiB), the file read once for
    all of the sizes that give N parts and not at all when none does. A "size:…:modified:…" tag, an opaque
    one or None gives None."""
    tag = listed.tag
    if not isinstance(tag, str):
        return None
    checksum = _CHECKSUM_TAG.fullmatch(tag)
    if checksum is not None:
        return "{}:{}".format(checksum.group(1), file_digest(path, checksum.group(1)))
    if _MD5_TAG.fullmatch(tag):
        return file_digest(path, "md5")
    multipart = _MULTIPART_TAG.fullmatch(tag)
    if multipart is None:
        return None
    parts = int(multipart.group(2))
    size = os.path.getsize(path)
    if parts == 1:
        sizes = [max(size, 1)]
    else:
        candidates = _default_part_sizes(size) if part_sizes is None else part_sizes
        sizes = [p for p in dict.fromkeys(int(p) for p in candidates) if p > 0 and _part_count(size, p) == parts]
    if not sizes:
        return None
    tags = ["{}-{}".format(value, parts) for value in _multipart_digests(path, sizes)]
    return tag if tag in tags else tags[0]


def _part_count(size, part_bytes):
    """The parts of a multipart upload of ``size`` bytes in parts of ``part_bytes`` (at least one)."""
    return max(1, -(-size // part_bytes))


def _multipart_digests(path, part_sizes):
    """For each of ``part_sizes``, the hex MD5 of the concatenated binary MD5s of the parts of that size of the
    local file ``path`` (the last part holds the rest; an empty file is one empty part); the file is read
    once."""
    splits = [_Split(size) for size in part_sizes]
    with open(path, "rb") as source:
        for chunk in iter(lambda: source.read(_READ_BYTES), b""):
            for split in splits:
                split.update(memoryview(chunk))
    return [split.hexdigest() for split in splits]


class _Split:
    """The MD5 of the part MD5s of bytes fed in order, cut into parts of ``part_bytes``."""

    def __init__(self, part_bytes):
        self.part_bytes, self.part, self.filled, self.parts, self.outer = part_bytes, hashlib.md5(), 0, 0, hashlib.md5()

    def update(self, view):
        start = 0
        while start < len(view):
            take = min(self.part_bytes - self.filled, len(view) - start)
            self.part.update(view[start:start + take])
            self.filled += take
            start += take
            if self.filled == self.part_bytes:
                self._close_part()

    def _close_part(self):
        self.outer.update(self.part.digest())
        self.part, self.filled, self.parts = hashlib.md5(), 0, self.parts + 1

    def hexdigest(self):
        if self.filled or not self.parts:
            self._close_part()
        return self.outer.hexdigest()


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
        if len(value) == length and not value.strip("0123456789abcdef"):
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

