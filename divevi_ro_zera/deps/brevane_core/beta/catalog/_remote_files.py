"""What a repository's remote lists and what its bytes are: listings, the tags that stand for a file's bytes and
bounded transfers, standing on what a machine remembers of the remote's files (``_memory``).

The rules of this room, which taking in (``_take_in``) and sending (``_send``) stand on:

- A listing's names and tags are claims. A key below a folder is no file of it, a name listed twice is known by
  its bytes alone (no tag, digest or size), and a name that cannot be had is skipped.
- What is learned of a remote file is remembered under the tag of the bytes downloaded (``tag_of_bytes``), never
  under the tag the listing gave before the download: a file swapped between the two is judged again next time.
  It is tied to the digests of those bytes too, their MD5 and SHA-256 worked out from the bytes read: a later
  listing whose tag names one of them ("sha256:<hex>", or the MD5 as an S3 store's ETag) names those bytes, so a
  store whose tags for the same bytes change form (MD5, then SHA-256) costs no download or upload again. A tag
  of one form never stands for a digest of another without the bytes.
  A tag that names only a size and a time of change stands for the bytes read only where a listing made before
  the download names a file written at least one step of that time's resolution after it: the store's own clock
  had passed it, so no later write can be listed so. A reply's header (its ``Date``) is another clock, never
  trusted for this. A record file (a commit record or a delete record) is the exception: with a key what it
  holds decides nothing a key verifies, only where a version that does not verify here stands, and what is
  learned of its bytes holds under such a tag at once.
- Every download of a file that anyone who can write the store could make large is bounded before it starts
  (by the listing's size, where it gives one) and while it runs.
- What a process holds of the remote's files does not grow with the bytes anyone wrote there: a refusal is held
  as the tag, a bounded reason and the digest of the bytes refused, never the bytes; the bytes of small files
  are kept (to know them again without a download) only where they were not refused, and within a bound for all
  of them; what is held of a path that the listing of its folder no longer names is dropped, here and, at the
  memory's next write, in the memory.
- Each listing and each download is a step of the take-in under way (``_placing.step``).
"""
import hashlib
import hmac
import os
import posixpath
import re
import tempfile
import uuid
from datetime import datetime, timedelta, timezone
from typing import NamedTuple, Optional

from divevi_ro_zera.deps.brevane_core import signing
from divevi_ro_zera.deps.brevane_core.beta.catalog import _placing
from divevi_ro_zera.deps.brevane_core.beta.catalog._memory import REASONS, Memory, names_bytes  # noqa: F401
from divevi_ro_zera.deps.brevane_core.beta.catalog._placing import write_bytes  # noqa: F401 - the store's names
from divevi_ro_zera.deps.brevane_core.beta.remotes import base as remotes
from divevi_ro_zera.deps.brevane_core.toolkit import use_channel

log = use_channel("REPOSITORY")

COMMITS, DELETED = ".models", ".deleted"
# No commit record is this large (ten short fields); a larger file in a record folder (a link to a large
# file, say) is skipped without being read, and a larger one on the remote is not downloaded past it.
MAX_RECORD_BYTES = 256 * 1024
# No archive is downloaded past this many bytes where its signature names no size (the bound of an unpacked one).
MAX_ARCHIVE_BYTES = 16 * 1024 ** 3
# The small files a repository object keeps the bytes of, as downloaded, to know them again without a download,
# and the bytes it keeps of all of them at most (the oldest forgotten first).
_SEEN_BYTES = 16 * 1024
_SEEN_TOTAL = 4 * 1024 * 1024
# The longest reason of a refusal a repository object holds (a reason may quote what a stranger wrote).
_WHY_CHARS = 1000
# Why a copy of a remote file could not be had: the remote does not hold it (not a refusal).
ABSENT = "it is not on the remote"
# A listing's tag that names the size of the file and the time it was written, not a digest of its bytes.
_TIMED_TAG = re.compile(r"size:([0-9]+):modified:(.+)")
# What a remote's reply gives of when it sent the bytes, alone or after the tag of the bytes: " date:<seconds>".
# That is the clock of whatever answered, not of the storage that stamps the listing's times: it is not used.
_SERVED_AT = re.compile(r"date:([0-9]+)")


def _served(served):
    """The tag a reply names of the bytes it sent, or None, from the ``served`` value of a download: "<tag>",
    "date:<seconds>" or "<tag> date:<seconds>"."""
    if not isinstance(served, str):
        return None
    tag = served.partition(" ")[0]
    return None if not tag or _SERVED_AT.fullmatch(tag) else tag


def uuid_or_none(text):
    """The commit id that the file name ``text`` spells in its canonical form, or None."""
    try:
        value = uuid.UUID(text)
    except (ValueError, TypeError, AttributeError):
        return None
    return value if str(value) == text else None


def signed_uuid_or_none(text):
    """The commit id of a signature file name of the earlier form ("<uuid>.sig"), or None."""
    if isinstance(text, str) and text.endswith(signing.SIGNATURE_SUFFIX):
        return uuid_or_none(text[: -len(signing.SIGNATURE_SUFFIX)])
    return None


def keyed_uuid_or_none(text):
    """(commit id, key fingerprint) of the name of a signature file of one key's own ("<uuid>.<fingerprint>.sig"),
    or None."""
    parts = signing.keyed_name_parts(text)
    if parts is None:
        return None
    commit_uuid = uuid_or_none(parts[0])
    return None if commit_uuid is None else (commit_uuid, parts[1])


def sha256_of_bytes(data):
    return hashlib.sha256(data).hexdigest()


def digests_of_bytes(data):
    """(MD5, SHA-256) of the bytes ``data``."""
    return hashlib.md5(data).hexdigest(), hashlib.sha256(data).hexdigest()


def digests_of_file(path):
    """(MD5, SHA-256) of the local file ``path``, read once."""
    md5, sha256 = hashlib.md5(), hashlib.sha256()
    with open(path, "rb") as source:
        for chunk in iter(lambda: source.read(1024 * 1024), b""):
            md5.update(chunk)
            sha256.update(chunk)
    return md5.hexdigest(), sha256.hexdigest()


def too_large(limit, remote_path=None):
    """Why a file of the remote larger than it can be was not kept (``remote_path`` named where given)."""
    where = "" if remote_path is None else f" ({remote_path})"
    return (f"it is larger on the remote{where} than such a file can be ({limit} bytes), so it was not kept: it was "
            "altered")


def keys_id():
    """A short name of the keys set now (their fingerprints), under which a verdict that depends on them holds."""
    return ",".join(signing.fingerprints()) or "-"


class Refusal(NamedTuple):
    """What a repository object holds of a remote file it refused: the tag of the bytes refused (None where
    unknown), the keys the verdict depends on (a ``keys_id``; None: under any keys), why (at most ``_WHY_CHARS``
    characters) and the SHA-256 and MD5 of the bytes refused (None where unknown); never the bytes."""

    tag: Optional[str]
    keys: Optional[str]
    why: str
    sha256: Optional[str] = None
    md5: Optional[str] = None

    def stands_for(self, tag):
        """Whether the listed tag ``tag`` stands for the bytes refused (``names_bytes``)."""
        return names_bytes(tag, self.tag, self.sha256, self.md5)


def _bounded_why(why):
    why = str(why)
    return why if len(why) <= _WHY_CHARS else why[:_WHY_CHARS - 1] + "…"


class _KeptBytes(dict):
    """Remote path -> (tag, bytes) of small files downloaded, kept to know them again without a download: a file of
    more than ``_SEEN_BYTES`` is not kept, and past ``_SEEN_TOTAL`` bytes in all the oldest are forgotten."""

    def __init__(self):
        super().__init__()
        self.size = 0

    def __setitem__(self, path, value):
        self.pop(path, None)
        if len(value[1]) > _SEEN_BYTES:
            return
        super().__setitem__(path, value)
        self.size += len(value[1])
        while self.size > _SEEN_TOTAL:
            self.pop(next(iter(self)))

    def __delitem__(self, path):
        self.pop(path)

    def pop(self, path, *default):
        if path not in self:
            if default:
                return default[0]
            raise KeyError(path)
        value = super().pop(path)
        self.size -= len(value[1])
        return value


class FolderListing:
    """What the listing of one record folder names: the commit ids of its ``records`` (in the listed order), of
    the signatures of the earlier form (``legacy``: one file holding every key's entry; a dict used as an ordered
    set) and, by commit id, the key fingerprints of the signatures of one key's own (``keyed``)."""

    __slots__ = ("records", "legacy", "keyed", "_order")

    def __init__(self):
        self.records, self.legacy, self.keyed, self._order = [], {}, {}, {}

    def order(self):
        """Every commit id the listing names a file of, in the order it first names one."""
        return list(self._order)

    def fingerprints(self, commit_uuid):
        return self.keyed.get(commit_uuid, set())


def _listed_time(text):
    """(the time, the step of its resolution) of a listing's time of change, or None where it does not read."""
    try:
        when = datetime.fromisoformat(text.replace("Z", "+00:00"))
    except ValueError:
        return None
    if when.tzinfo is None:
        when = when.replace(tzinfo=timezone.utc)
    fraction = re.search(r"T\d{2}:\d{2}:\d{2}\.(\d+)", text)
    step = timedelta(seconds=1) if fraction is None else timedelta(seconds=10 ** -len(fraction.group(1)))
    return when, step


def tag_of_bytes(remote_path, path, served, listed, clock=None, record=False):
    """The tag, in the form the remote lists, of the bytes of the local file ``path`` downloaded from
    ``remote_path`` (``served``: the tag the reply named, or None; ``listed``: the ``RemoteFile`` of the listing
    made just before, or None; ``clock``: the latest time of change that the listings made before the download
    name, or None; ``record``: the file is a record file, see the module's rules), or None where nothing tells it:
    what is remembered of those bytes is remembered under it, so that it holds for them alone (the file may have
    changed between the listing and the download).

    The tag the listing gave (else the reply's) where the bytes give it again (a digest of them: an MD5 ETag, the
    MD5 of their part digests, a checksum); else the tag the bytes give in that form. A tag that only names a size
    and a time of change is theirs where their size is the one it names and ``clock`` is at least one step of the
    listing's time resolution after the time it names: the store's own clock had passed that step before the
    download began, so a write after it is listed under a later time and none can be listed under this one. (The
    time a reply names, its ``Date``, may come from another clock than the one that stamps the listing's times,
    a front end's ahead of its storage's: it is not used.) A tag that is no digest of the bytes (an encrypting
    store's, which looks like an MD5) is the one the reply names for them, where it is the listed one: an S3 store
    names the ETag of the very object whose bytes it sends."""
    served = _served(served)
    claimed = listed.tag if listed is not None and listed.tag is not None else served
    if not isinstance(claimed, str):
        return None
    form = remotes.RemoteFile(posixpath.basename(remote_path), claimed)
    worked = remotes.local_tag(path, form)
    if worked is not None:
        if hmac.compare_digest(worked, claimed):
            return claimed
        if served is not None and served == claimed:
            return served  # the store's word for the bytes it sent: a tag that is no digest of them
        return worked
    timed = _TIMED_TAG.fullmatch(claimed)
    if timed is not None:
        if os.path.getsize(path) != int(timed.group(1)):
            return None
        when = _listed_time(timed.group(2))
        if when is None or (clock is None and not record):
            return None
        return claimed if record or clock >= when[0] + when[1] else None
    return served if served is not None and served == claimed else None


class RemoteFiles:
    """The remote of one repository as this machine sees it: its listings, bounded transfers, the verdicts of
    this object and what the machine remembers (``memory``).

    ``repository`` gives the remote client (``_remote_client``), the root, the lock of the root (``_locked``) and
    the warnings given once per repository object (``_warn_once``)."""

    def __init__(self, repository):
        self.repo = repository
        # The files of each folder the remote listed last: folder -> {name: RemoteFile}.
        self.listings = {}
        # Remote paths refused by this object: path -> ``Refusal``; judged again once the listing shows another tag
        # there (or the keys set change, for a verdict that depends on them).
        self.refused = {}
        # Files the remote was found not to hold (a pull asks for some directly, never by listing a folder).
        self.absent = set()
        self._seen = _KeptBytes()  # remote path -> (tag, bytes) of small files this object downloaded, not refused
        # Remote path -> (tag or None, MD5, SHA-256) of the bytes this object last downloaded from it.
        self._read = {}
        self._local_tags = {}  # (local path, listed tag) -> (size, mtime_ns, tag the store would give its bytes)
        # The latest time of change that a listing made here names (a store's listing of sizes and times): the
        # store's own clock had passed it when that listing was made.
        self.clock = None
        self.memory = Memory(repository.root, repository._locked, self.listings.get, self._digests_read)

    @property
    def client(self):
        if self.repo._remote_client is None:  # every fetch, pull and push reaches the remote through here
            raise ValueError(getattr(self.repo, "_no_remote_reason", None) or (
                f"The repository {self.repo.root} has no remote (its remote_client is None), so it cannot fetch, "
                "pull or push: build it with a remote client, NoOpRemote() for a folder of your own"))
        return self.repo._remote_client

    # --- listings -------------------------------------------------------------------------------------------

    def list(self, folder):
        """The files the remote lists in ``folder`` itself, by name, in the listing's order. A name below a
        sub-folder is no file of the folder (whatever its base name), and a name listed twice is held with nothing
        known of it (no tag, digest or size): it is judged by its bytes, never by what one of its entries says."""
        files, twice = {}, set()
        _placing.step(("list", folder))
        for listed in remotes.list_files(self.client, folder):
            name = listed.name
            if not isinstance(name, str) or not name or "/" in name or name in (".", ".."):
                continue
            if name in files:
                twice.add(name)
            files[name] = listed
        for name in twice:
            files[name] = remotes.RemoteFile(name)
        self.listings[folder] = files
        if not self.repo.own_folder:  # (a folder of one's own lists nothing: its notes are of its own files)
            self.memory.listed(folder, files)
        start = folder + "/" if folder else ""
        for held in (self.refused, self._seen, self._read):  # what was held of files the folder no longer holds goes
            for path in [path for path in held if path.startswith(start) and path[len(start):] not in files
                         and "/" not in path[len(start):]]:
                del held[path]
        for listed in files.values():
            timed = _TIMED_TAG.fullmatch(listed.tag) if isinstance(listed.tag, str) else None
            when = None if timed is None else _listed_time(timed.group(2))
            if when is not None and (self.clock is None or when[0] > self.clock):
                self.clock = when[0]
        return files

    def records(self, folder):
        """The ``FolderListing`` of the record folder ``folder``. Any other name is skipped with a warning naming
        it, once: a stray file in a record folder must not stop every fetch and push. A commit id the repository's
        table holds is given as the table's own (a listing of many files holds no copy of their ids)."""
        found, held = FolderListing(), self.repo._commits
        for name in self.list(folder):
            commit_uuid = uuid_or_none(name)
            if commit_uuid is not None:
                record = held.get(commit_uuid)
                commit_uuid = commit_uuid if record is None else record.uuid
            if commit_uuid is not None:
                found.records.append(commit_uuid)
                found._order.setdefault(commit_uuid)
                continue
            keyed = keyed_uuid_or_none(name)
            if keyed is not None:
                found.keyed.setdefault(keyed[0], set()).add(keyed[1])
                found._order.setdefault(keyed[0])
                continue
            commit_uuid = signed_uuid_or_none(name)
            if commit_uuid is not None:
                found.legacy.setdefault(commit_uuid)
                found._order.setdefault(commit_uuid)
                continue
            self.repo._warn_once(("remote", folder, name), "Skipped the file %r in the folder %s of the remote: its "
                                 "name is not a commit id", name, folder)
        return found

    def listed_file(self, remote_path):
        """The ``RemoteFile`` the last listing of its folder gave for ``remote_path``, or None."""
        folder, name = posixpath.split(remote_path)
        return self.listings.get(folder, {}).get(name)

    def listed_tag(self, remote_path):
        listed = self.listed_file(remote_path)
        return None if listed is None else listed.tag

    def _listed_too_large(self, remote_path, limit):
        """Whether the last listing gives the remote's file ``remote_path`` a size of more than ``limit`` bytes."""
        listed = self.listed_file(remote_path)
        return listed is not None and listed.size is not None and listed.size > limit

    # --- what the bytes are ------------------------------------------------------------------------------------

    def _local_tag(self, path, listed):
        status = os.stat(path)
        key = (path, listed.tag)
        known = self._local_tags.get(key)
        if known is not None and known[:2] == (status.st_size, status.st_mtime_ns):
            return known[2]
        tag = remotes.local_tag(path, listed)
        self._local_tags[key] = (status.st_size, status.st_mtime_ns, tag)
        return tag

    def local_sha256(self, path):
        return self.memory.local_sha256(path, os.path.relpath(path, self.repo.root))

    def same_bytes(self, remote_path, local_path):
        """Whether the remote's file ``remote_path`` holds the very bytes of the local file ``local_path``, as its
        listed tag shows (worked out from the local bytes, or remembered); False where nothing shows it."""
        listed = self.listed_file(remote_path)
        if listed is None or listed.tag is None or not os.path.isfile(local_path):
            return False
        known = self.memory.sha256(remote_path, listed.tag)
        if known is not None:
            return hmac.compare_digest(known, self.local_sha256(local_path))
        try:
            tag = self._local_tag(local_path, listed)
        except OSError:
            return False
        return tag is not None and hmac.compare_digest(tag, listed.tag)

    def holds(self, remote_path, local_path, limit, passes=None, keys=None):
        """Whether the remote holds at ``remote_path`` the bytes of the small local file ``local_path``, or bytes
        that ``passes`` (a test of a path: as good as those) where given, a test whose verdict depends on the keys
        ``keys`` (a ``keys_id``) where given. Known from the listing's tag where it tells, else from a copy
        downloaded once per tag (at most ``limit`` bytes), whose verdict is remembered under the tag of its bytes
        (and those keys)."""
        listed = self.listed_file(remote_path)
        if listed is None:
            return False
        if self.same_bytes(remote_path, local_path) or self.memory.good(remote_path, listed.tag, keys):
            return True
        if listed.tag is not None and (self.memory.sha256(remote_path, listed.tag) is not None
                                       or self._local_tag_says_other(local_path, listed)) and passes is None:
            return False  # other bytes, as their tag shows
        if passes is not None and self.memory.refusal(remote_path, listed.tag, keys) is not None:
            return False  # these bytes were judged not as good as ours (under these keys): ours goes up
        refused = self.refused.get(remote_path)
        if refused is not None and refused.stands_for(listed.tag) and refused[1] in (None, keys):
            return False
        data, tag = self.copy(remote_path, limit, keys)
        if data is None:
            return False
        with open(local_path, "rb") as source:
            ours = source.read(limit + 1)
        if data == ours:
            if isinstance(tag, str):
                self.memory.remember(remote_path, tag, sha256_of_bytes(data), "good")
            return True
        good = passes is not None and judged_bytes(data, passes)
        md5, digest = digests_of_bytes(data)
        if isinstance(tag, str):
            if passes is None:
                self.memory.remember(remote_path, tag, digest)
            else:
                self.memory.remember(remote_path, tag, digest, "good" if good else "refused", keys,
                                     None if good else "altered")
        if not good:
            self.refused[remote_path] = Refusal(tag if isinstance(tag, str) else None, keys, "not the file held here",
                                                digest, md5)
            self._seen.pop(remote_path, None)
        return good

    def _local_tag_says_other(self, local_path, listed):
        """Whether the listed tag is a digest of bytes (worked out from the local file) other than the local
        file's."""
        try:
            tag = self._local_tag(local_path, listed)
        except OSError:
            return False
        return tag is not None and not hmac.compare_digest(tag, listed.tag) and ":" in tag

    # --- downloads ------------------------------------------------------------------------------------------

    def download(self, source, target, limit, record=False):
        """Download the remote's file ``source`` to ``target`` unless it holds more than ``limit`` bytes (which the
        listing's size tells without a request): the tag of the bytes downloaded (``tag_of_bytes``; ``record``: of
        a record file), None where nothing tells it, or False when the file is too large (nothing is written).
        ``FileNotFoundError`` where the remote holds no such file."""
        if self._listed_too_large(source, limit):
            return False
        clock = self.clock  # what the listings made before this download show of the store's own clock
        self._read.pop(source, None)
        _placing.step(("download", source))
        fitted, served = remotes.download_tagged(self.client, source, target, limit)
        if not fitted:
            return False
        if not os.path.isfile(target):
            return None
        tag = tag_of_bytes(source, target, served, self.listed_file(source), clock, record)
        self._read[source] = (tag if isinstance(tag, str) else None, *digests_of_file(target))
        return tag

    def _digests_read(self, remote_path, tag):
        """(MD5, SHA-256) of the bytes this object last downloaded from ``remote_path``, where they came with the
        tag ``tag``, else None."""
        read = self._read.get(remote_path)
        return None if read is None or tag is None or read[0] != tag else read[1:]

    def copy(self, remote_path, limit, keys=None, again=False):
        """The bytes of the remote's small file ``remote_path`` and their tag, or (None, why there are none): too
        large, absent, or refused before under any keys (or the keys ``keys``) where the tag the listing gives now
        stands for the bytes refused, by this machine, in any of its processes (not downloaded again; ``again``: the
        machine's earlier refusals are not asked). The bytes of a small copy this object downloaded before and did
        not refuse, whose tag the listing still gives, are given again without a download (bytes refused are not
        kept: judged under other keys, they are downloaded again)."""
        listed_tag = self.listed_tag(remote_path)
        known = None if again else self.memory.refusal(remote_path, listed_tag, keys)
        if known is not None:
            return None, known
        if self._listed_too_large(remote_path, limit):
            # Too large under any keys, as the listing tells it: not downloaded, and refused (here and in the memory).
            self.refuse(remote_path, listed_tag, too_large(limit), "large")
            return None, too_large(limit)
        seen = self._seen.get(remote_path)
        if seen is not None and listed_tag is not None and seen[0] == listed_tag:
            return seen[1], listed_tag
        with tempfile.TemporaryDirectory() as scratch:
            copy = os.path.join(scratch, "copy")
            try:
                tag = self.download(remote_path, copy, limit)
            except FileNotFoundError:
                return None, ABSENT
            if tag is False:
                self.refuse(remote_path, listed_tag if self._listed_too_large(remote_path, limit) else None,
                            too_large(limit), "large")
                return None, too_large(limit)
            if not os.path.isfile(copy):
                return None, ABSENT
            with open(copy, "rb") as source:
                data = source.read(limit + 1)
        if isinstance(tag, str) and len(data) <= _SEEN_BYTES:
            self._seen[remote_path] = (tag, data)
        return data, tag

    def refuse(self, remote_path, tag, why, reason="junk", keys=None, data=None):
        """Note that the bytes ``data`` (where given) of the remote's file ``remote_path`` (their tag ``tag``; None
        where unknown) were refused for ``why`` (``reason``: its key in ``REASONS``, as the memory keeps it), under
        any keys (``keys`` None) or under the keys ``keys``: by this object, and by this machine's later processes
        while the listing gives a tag standing for those bytes (that tag, or one naming their digests: see
        ``names_bytes``). Of the bytes, only their digests are kept."""
        # Of the bytes given, else of those this object downloaded under that tag, where it did.
        md5, digest = digests_of_bytes(data) if data is not None else \
            self._digests_read(remote_path, tag) or (None, None)
        self.refused[remote_path] = Refusal(tag, keys, _bounded_why(why), digest, md5)
        self._seen.pop(remote_path, None)
        self.memory.remember(remote_path, tag, digest, "refused", keys, reason)

    def refusal(self, remote_path, keys=None):
        """Why this object last refused the remote's file ``remote_path``, or why this machine refused it (under any
        keys, or the keys ``keys``) where the tag the listing gives now stands for the bytes refused, or None."""
        refused = self.refused.get(remote_path)
        if refused is not None and (refused[0] is None or refused.stands_for(self.listed_tag(remote_path))) \
                and refused[1] in (None, keys):
            return refused[2]
        return self.memory.refusal(remote_path, self.listed_tag(remote_path), keys)

    def download_if_there(self, source, target, limit):
        """Download ``source`` to ``target`` when the remote holds it (one request); one it does not hold is
        remembered, one larger than ``limit`` is not kept (a warning names it)."""
        if source in self.absent or source in self.refused:
            return
        try:
            if self.download(source, target, limit) is False:
                self.refused[source] = Refusal(None, None, too_large(limit, source))
                self.repo._warn_once(("refused", source, None), "Skipped the signature %s of the remote: it is "
                                     "larger than %d bytes", source, limit)
        except FileNotFoundError:
            self.absent.add(source)

    # --- uploads ---------------------------------------------------------------------------------------------

    def send(self, local, remote_path):
        """Upload the local file ``local`` to ``remote_path``; where the remote names the tag it gave the stored
        bytes, that tag is remembered with their digest, so that the next push knows them again without a
        download (an encrypting store's tag cannot be worked out from them)."""
        tag = remotes.upload_tagged(self.client, local, remote_path)
        self.refused.pop(remote_path, None)
        if tag is not None:
            self.memory.remember(remote_path, tag, self.local_sha256(local), "good")

    def send_unless_there(self, local, remote_path):
        """Send the local file ``local`` to ``remote_path`` unless the listing shows that the remote holds these
        very bytes there; returns whether it sent."""
        if self.same_bytes(remote_path, local):
            return False
        self.send(local, remote_path)
        return True

    def archive_is(self, remote_path, local, digest, size):
        """Whether the remote's archive ``remote_path`` is the one of SHA-256 ``digest`` and ``size`` bytes (None:
        no size signed), the local file ``local`` being it: by the listing's size and tag where they tell, else by
        a download bounded by the signed size, whose result is remembered with the tag of the bytes read."""
        listed = self.listed_file(remote_path)
        if listed is None:
            return False
        if listed.size is not None and size is not None and listed.size != size:
            return False
        known = self.memory.sha256(remote_path, listed.tag)
        if known is not None:
            return hmac.compare_digest(known, digest)
        if listed.tag is not None:
            try:
                tag = self._local_tag(local, listed)
            except OSError:
                tag = None
            if tag is not None and hmac.compare_digest(tag, listed.tag):
                self.memory.remember(remote_path, listed.tag, digest)
                return True
            if tag is not None and ":" in tag:
                return False  # a checksum of other bytes
            # An ETag that is not the one worked out here may still be of these bytes (an encrypting store's
            # looks like an MD5): the archive is downloaded once and its tag remembered.
        refused = self.refused.get(remote_path)
        if refused is not None and refused.stands_for(listed.tag):
            return False
        limit = size if size is not None else MAX_ARCHIVE_BYTES
        with tempfile.TemporaryDirectory(dir=os.path.dirname(local)) as scratch:
            copy = os.path.join(scratch, "copy")
            try:
                tag = self.download(remote_path, copy, limit)
            except FileNotFoundError:
                return False
            if tag is False or not os.path.isfile(copy):
                # Larger than signed: as the listing tells it, or for bytes of no known tag (read again next time).
                self.refused[remote_path] = Refusal(
                    listed.tag if self._listed_too_large(remote_path, limit) else None, None, "not the signed archive")
                return False
            md5, got = self._read[remote_path][1:]
        # Remembered under the tag of the bytes downloaded: where the file changed since the listing, what the
        # listing names is judged again at the next push.
        self.memory.remember(remote_path, tag, got)
        if not hmac.compare_digest(got, digest):
            self.refused[remote_path] = Refusal(tag, None, "not the signed archive", got, md5)
            return False
        return True

    def remember_archive(self, remote_path, local, served):
        """Remember the digest of the archive ``local`` downloaded from ``remote_path`` (the reply naming the tag
        ``served``) under the tag of its bytes (``tag_of_bytes``; the reply's word alone, no listing being made for
        it): a push then knows the remote's archive without downloading it again."""
        if not os.path.isfile(local):
            return
        tag = tag_of_bytes(remote_path, local, served, None)
        if tag is None or ":" in tag:
            return
        self.memory.remember(remote_path, tag, self.local_sha256(local))

    # --- warnings -------------------------------------------------------------------------------------------

    def news(self, remote_path, what):
        """Whether the warning ``what`` (a short text naming it) about the remote's file ``remote_path`` is news
        here: not given by this machine of the bytes the tag the listing gives now stands for (``.remote-checks``),
        or, for a file the last listing does not name (or names without a tag), not given by this repository
        object. Notes that it is given now (written with the memory's next save)."""
        tag = self.listed_tag(remote_path)
        if tag is not None:
            return not self.memory.warned(remote_path, tag, what)
        key = ("listed", remote_path, None, what)
        if key in self.repo._warned:
            return False
        self.repo._warned.add(key)
        return True

    def warn_while_unchanged(self, remote_path, what, message, *args, visible=False):
        """Warn ``message % args`` (``visible``: a ``signing.StoreWarning`` too) where it is ``news``: once per
        machine while the remote's file ``remote_path`` is unchanged."""
        if self.news(remote_path, what):
            if visible:
                self.repo._warn_of_file(message, *args)
            else:
                log.warning(message, *args)


def judged_bytes(data, test):
    """What the test ``test`` of a path says of the bytes ``data`` (written to a scratch file for it)."""
    with tempfile.TemporaryDirectory() as scratch:
        copy = os.path.join(scratch, "copy")
        with open(copy, "wb") as sink:
            sink.write(data)
        return test(copy)
