"""What a repository takes in from its remote and sends to it: fetch, pull, push and the repairs of a push.

Everything a remote serves is outside input, and what a machine holds verified is never made worse by it:

- A fetch replaces a signature it holds (of a commit or of a delete record) only with a copy that verifies here;
  a held copy that does not verify under the keys set now is kept as it is (it verifies again once its key is
  listed, and the next push then restores the remote). Records and delete records held are never replaced, but
  for a record its verified signature does not cover. A run with no key, or a wrong one, changes nothing that
  the right keys verify.
- A push mends, for each version it holds verified, what the remote holds of it where that does not verify here:
  the signatures (its own key's entry written beside the entries of keys it does not hold: a file that may verify
  for a teammate under a key this machine lacks is never replaced, only added to), the delete record and the
  archive. A remote archive is the signed one when the listing's tag is that of this machine's copy (the MD5 of
  a one-piece S3 object, the MD5 of part digests of one this library sent in parts, a SHA-256 or SHA-1), or
  when it was downloaded once, bounded by its signed size, and found to be it.
- A remote file is downloaded to be checked only when the listing shows that it changed since this machine last
  checked it under the keys it holds (``_Memory``, kept in the root's hidden ``.remote-checks``); a file refused
  once is read again as soon as the listing shows other bytes there, or, where the refusal depended on them, the
  keys set change (one refused under any keys, a record that does not read, is not downloaded again by the
  machine's later processes either). So a push with nothing new costs about one listing per folder.
- A listing's names and tags are claims. A key below a folder is no file of it, a name listed twice is known by
  its bytes alone, and a name that cannot be had is skipped. What is learned of a file is remembered under the tag
  of the bytes downloaded (``_tag_of_bytes``), never under the tag the listing gave before the download: a file
  swapped between the two is judged again at the next push.
"""
import contextlib
import errno
import hashlib
import hmac
import json
import os
import posixpath
import re
import stat
import tempfile
import uuid
import zipfile

from divevi_ro_zera.deps.brevane_core import signing
from divevi_ro_zera.deps.brevane_core.beta.catalog import _refusals
from divevi_ro_zera.deps.brevane_core.beta.catalog._histories import WayOut, ordered_history
from divevi_ro_zera.deps.brevane_core.beta.remotes import base as remotes
from divevi_ro_zera.deps.brevane_core.toolkit import fileio, use_channel

log = use_channel("REPOSITORY")

COMMITS, DELETED = ".models", ".deleted"
# No commit record is this large (ten short fields); a larger file in a record folder (a link to a large
# file, say) is skipped without being read, and a larger one on the remote is not downloaded past it.
MAX_RECORD_BYTES = 256 * 1024
# No archive is downloaded past this many bytes where its signature names no size (the bound of an unpacked one).
MAX_ARCHIVE_BYTES = 16 * 1024 ** 3
# The mark of a delete signature written here that the next push sends whatever the remote holds.
UNPUSHED = ".unpushed"
_CHUNK = 1024 * 1024
# The small files a repository object keeps the bytes of, as downloaded, to know them again without a download.
_SEEN_BYTES = 16 * 1024
# Why a copy of a remote file could not be had: the remote does not hold it (not a refusal).
ABSENT = "it is not on the remote"
# Why a copy that verifies was not taken in: the copy held here has no room left for its entry (not a refusal).
NO_ROOM = "the copy held here has no room for its entry"
# Why a signature file was refused under any keys: it does not read as a signature with an entry.
_NOT_A_SIGNATURE = "it does not read as a signature file"
# A listing's tag that names the size of the file and the time it was written, not a digest of its bytes.
_TIMED_TAG = re.compile(r"size:([0-9]+):modified:.+")


def _keys_id():
    """A short name of the keys set now (their fingerprints), under which a verdict on a remote file holds."""
    prints = [signing.key_fingerprint(key) for key in signing.verifying_keys()]
    return ",".join(prints) if prints else "-"


def too_large(limit, remote_path=None):
    """Why a signature of the remote larger than it can be was not kept (``remote_path`` named where given)."""
    where = "" if remote_path is None else f" ({remote_path})"
    return (f"its signature on the remote{where} is larger than a signature can be ({limit} bytes), so it was not "
            "kept: the signature was altered")


def sha256_of_bytes(data):
    return hashlib.sha256(data).hexdigest()


class Listed:
    """What one fetch found the remote to list: the ids of its commit ``records``, of its delete records
    (``deletes``), of the delete records whose signature it lists (``delete_signed``) and of the commits whose
    signature it lists (``commit_signed``). ``holds``: the commits it holds, as far as this machine goes, a
    commit whose signature it lists counting when a key is set (a keyed machine takes the record in from it)."""

    __slots__ = ("records", "deletes", "delete_signed", "commit_signed", "holds")

    def __init__(self, records, deletes, delete_signed, commit_signed, keyed):
        self.records, self.deletes, self.delete_signed = records, deletes, delete_signed
        self.commit_signed = commit_signed
        self.holds = records | commit_signed if keyed else set(records)


class _Memory:
    """What this machine learned of the remote's files, kept across processes in the root's hidden file
    ``.remote-checks``: per remote path, the tag of the bytes it judged, the SHA-256 of the bytes that tag
    stands for, and the sets of keys under which those bytes were found to verify; per remote path, the tag of
    bytes refused under any keys and why (a record that does not read, a file larger than it can be); per remote
    path, the tag it was seen with when a warning named it, and which warnings; per local file, its size, time
    of change and SHA-256. A tag is remembered only where it is known to be that of the bytes judged. A file
    that does not read as such a memory is ignored (the checks are only made again)."""

    NAME = ".remote-checks"
    MAX_BYTES = 64 * 1024 * 1024
    _VERDICTS = 4  # sets of keys remembered per file
    _WARNINGS = 8  # warnings remembered per file
    _WHY_CHARS = 2000  # of a refusal's reason

    def __init__(self, root):
        self.path = os.path.join(root, self.NAME)
        self._remote, self._local, self._refused, self._warned, self._dirty = None, None, None, None, False

    def _load(self):
        if self._remote is not None:
            return
        self._remote, self._local, self._refused, self._warned = {}, {}, {}, {}
        try:
            # Opened without following a link or waiting on a pipe: only a plain file is read.
            descriptor = os.open(self.path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOFOLLOW)
            with os.fdopen(descriptor, "rb") as source:
                raw = source.read(self.MAX_BYTES + 1) if stat.S_ISREG(os.fstat(descriptor).st_mode) else b""
            content = json.loads(raw.decode("utf-8")) if raw and len(raw) <= self.MAX_BYTES else None
        except (OSError, ValueError, RecursionError):
            content = None
        if not isinstance(content, dict):
            return
        for path, entry in (content.get("remote") or {}).items() if isinstance(content.get("remote"), dict) else ():
            if isinstance(entry, list) and len(entry) == 3 and isinstance(entry[0], str) \
                    and (entry[1] is None or signing._is_hex_digest(entry[1])) and isinstance(entry[2], list) \
                    and all(isinstance(keys, str) for keys in entry[2]):
                self._remote[path] = [entry[0], entry[1], entry[2][-self._VERDICTS:]]
        for path, entry in (content.get("local") or {}).items() if isinstance(content.get("local"), dict) else ():
            if isinstance(entry, list) and len(entry) == 3 and all(type(n) is int for n in entry[:2]) \
                    and signing._is_hex_digest(entry[2]):
                self._local[path] = entry
        for path, entry in _dict_items(content.get("refused")):
            if isinstance(entry, list) and len(entry) == 2 and all(isinstance(part, str) for part in entry):
                self._refused[path] = [entry[0], entry[1][:self._WHY_CHARS]]
        for path, entry in _dict_items(content.get("warned")):
            if isinstance(entry, list) and len(entry) == 2 and isinstance(entry[0], str) \
                    and isinstance(entry[1], list) and all(isinstance(what, str) for what in entry[1]):
                self._warned[path] = [entry[0], entry[1][-self._WARNINGS:]]

    def sha256(self, path, tag):
        """The SHA-256 of the bytes the remote's file ``path`` holds when listed with ``tag``, where known."""
        if tag is None:
            return None
        self._load()
        entry = self._remote.get(path)
        return entry[1] if entry is not None and entry[0] == tag else None

    def verifies(self, path, tag, keys_id):
        """Whether the remote's file ``path``, listed with ``tag``, was found to verify under the keys ``keys_id``."""
        if tag is None:
            return False
        self._load()
        entry = self._remote.get(path)
        return entry is not None and entry[0] == tag and keys_id in entry[2]

    def remember(self, path, tag, sha256=None, keys_id=None):
        """Note that the remote's file ``path`` listed with ``tag`` holds the bytes of SHA-256 ``sha256`` (where
        given) and verifies under the keys ``keys_id`` (where given)."""
        if tag is None:
            return
        self._load()
        entry = self._remote.get(path)
        if entry is None or entry[0] != tag or (sha256 is not None and entry[1] not in (None, sha256)):
            entry = [tag, None, []]
        if sha256 is not None:
            entry[1] = sha256
        if keys_id is not None and keys_id not in entry[2]:
            entry[2] = (entry[2] + [keys_id])[-self._VERDICTS:]
        if self._remote.get(path) != entry:
            self._remote[path] = entry
            self._dirty = True

    def unverified_sha256(self, path):
        """The SHA-256 of the bytes of the remote's file ``path`` last remembered, where they were remembered as
        found verifying under no keys (a copy a fetch kept to tell why its version takes no part), else None."""
        self._load()
        entry = self._remote.get(path)
        return entry[1] if entry is not None and not entry[2] else None

    def verified_copy(self, path, keys_id):
        """Note that the bytes last remembered of the remote's file ``path`` as verifying under no keys verify
        under the keys ``keys_id`` (the copy a fetch kept of them verifies here now)."""
        self._load()
        entry = self._remote.get(path)
        if entry is not None and not entry[2]:
            entry[2] = [keys_id]
            self._dirty = True

    def refusal(self, path, tag):
        """Why the bytes the remote's file ``path`` holds when listed with ``tag`` were refused under any keys, or
        None where that is not known."""
        if tag is None:
            return None
        self._load()
        entry = self._refused.get(path)
        return entry[1] if entry is not None and entry[0] == tag else None

    def remember_refusal(self, path, tag, why):
        """Note that the remote's file ``path``, listed with ``tag`` (the tag of the bytes judged), was refused
        under any keys, and why."""
        if tag is None:
            return
        self._load()
        entry = [tag, str(why)[:self._WHY_CHARS]]
        if self._refused.get(path) != entry:
            self._refused[path] = entry
            self._dirty = True

    def forget_refusal(self, path):
        self._load()
        if self._refused.pop(path, None) is not None:
            self._dirty = True

    def warned(self, path, tag, what):
        """Whether this machine gave the warning ``what`` (a short text naming it) about the remote's file
        ``path`` while the listing gave ``tag``; notes that it did, so that the next call says so."""
        if tag is None:
            return False
        self._load()
        entry = self._warned.get(path)
        if entry is not None and entry[0] == tag and what in entry[1]:
            return True
        entry = [tag, (entry[1] if entry is not None and entry[0] == tag else []) + [what]]
        self._warned[path] = [entry[0], entry[1][-self._WARNINGS:]]
        self._dirty = True
        return False

    def local_sha256(self, path, relative):
        """The SHA-256 of the local file ``path`` (``relative`` to the root), worked out again only after it
        changed."""
        status = os.stat(path)
        self._load()
        known = self._local.get(relative)
        if known is not None and known[:2] == [status.st_size, status.st_mtime_ns]:
            return known[2]
        digest = remotes.file_digest(path, "sha256")
        self._local[relative] = [status.st_size, status.st_mtime_ns, digest]
        self._dirty = True
        return digest

    def save(self):
        """Write what was learned, when anything was; a failure to write it costs only checks made again."""
        if not self._dirty:
            return
        self._dirty = False
        content = json.dumps({"format": 1, "remote": self._remote, "local": self._local, "refused": self._refused,
                              "warned": self._warned}, separators=(",", ":"))
        with contextlib.suppress(OSError):
            with fileio.completed(self.path) as partial:
                with open(partial, "w", encoding="utf-8") as sink:
                    sink.write(content)


def _dict_items(value):
    """The items of ``value`` where it is a dict, else none."""
    return value.items() if isinstance(value, dict) else ()


class Sync:
    """The remote side of one repository: its listings, what it learned of the remote's files, fetch, pull,
    push and the repairs."""

    def __init__(self, repository):
        self.repo = repository
        # The commit ids the remote listed (as a record or a signature) at the last fetch.
        self.listed = set()
        # The files of each folder the remote listed last: folder -> {name: RemoteFile}.
        self.listings = {}
        # Remote paths refused by this object: path -> (tag, keys, why, the bytes where small); read again once the
        # listing shows another tag there (or the keys set change, for a verdict that depends on them).
        self.refused = {}
        # Signatures the remote was found not to hold (a pull asks for one directly, never by listing a folder).
        self.absent = set()
        self._local_tags = {}  # (local path, listed tag) -> (size, mtime_ns, tag the store would give its bytes)
        self._listed_now = set()  # the archive folders listed by the push under way
        self._seen = {}  # remote path -> (tag, bytes) of the small files this object downloaded
        self.memory = _Memory(repository.root)

    @property
    def client(self):
        if self.repo._remote_client is None:  # every fetch, pull and push reaches the remote through here
            raise ValueError(getattr(self.repo, "_no_remote_reason", None) or (
                f"The repository {self.repo.root} has no remote (its remote_client is None), so it cannot fetch, "
                "pull or push: build it with a remote client, NoOpRemote() for a folder of your own"))
        return self.repo._remote_client

    # --- listings -------------------------------------------------------------------------------------------

    def list_records(self, folder):
        """The commit ids of the records that the remote lists in ``folder``, in the listed order, and the set
        of those whose signature (``<uuid>.sig``) it lists. Any other name is skipped with a warning naming
        it, once: a stray file in a record folder must not stop every fetch and push."""
        records, signed = [], set()
        files = self._list(folder)
        for name in files:
            commit_uuid = uuid_or_none(name)
            if commit_uuid is not None:
                records.append(commit_uuid)
                continue
            commit_uuid = signed_uuid_or_none(name)
            if commit_uuid is not None:
                signed.add(commit_uuid)
                continue
            self.repo._warn_once(("remote", folder, name), "Skipped the file %r in the folder %s of the remote: its "
                                 "name is not a commit id", name, folder)
        return records, signed

    def news(self, remote_path, what):
        """Whether the warning ``what`` (a short text naming it) about the remote's file ``remote_path`` is news
        here: not given by this machine while the listing gave the tag it gives now (kept in ``.remote-checks``),
        or, for a file the last listing does not name (or names without a tag), not given by this repository
        object. Notes that it is given now."""
        tag = self.listed_tag(remote_path)
        if tag is not None:
            fresh = not self.memory.warned(remote_path, tag, what)
            self.memory.save()
            return fresh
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
                signing.warn(log, message, *args)
            else:
                log.warning(message, *args)

    def _list(self, folder):
        """The files the remote lists in ``folder`` itself, by name, in the listing's order. A name below a
        sub-folder is no file of the folder (whatever its base name), and a name listed twice is held with nothing
        known of it (no tag, digest or size): it is judged by its bytes, never by what one of its entries says."""
        files, twice = {}, set()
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
        return files

    def listed_file(self, remote_path):
        """The ``RemoteFile`` the last listing of its folder gave for ``remote_path``, or None."""
        folder, name = posixpath.split(remote_path)
        return self.listings.get(folder, {}).get(name)

    def _local_tag(self, path, listed):
        status = os.stat(path)
        key = (path, listed.tag)
        known = self._local_tags.get(key)
        if known is not None and known[:2] == (status.st_size, status.st_mtime_ns):
            return known[2]
        tag = remotes.local_tag(path, listed)
        self._local_tags[key] = (status.st_size, status.st_mtime_ns, tag)
        return tag

    def same_bytes(self, remote_path, listed, local_path, remember=False):
        """Whether the remote's file ``remote_path`` (listed as ``listed``) holds the very bytes of the local file
        ``local_path``, as its tag shows (worked out from the local bytes, or remembered); False where nothing
        shows it."""
        if listed is None or listed.tag is None or not os.path.isfile(local_path):
            return False
        known = self.memory.sha256(remote_path, listed.tag)
        if known is not None:
            return hmac.compare_digest(known, self._local_sha256(local_path))
        try:
            tag = self._local_tag(local_path, listed)
        except OSError:
            return False
        if tag is None or not hmac.compare_digest(tag, listed.tag):
            return False
        if remember:
            self.memory.remember(remote_path, listed.tag, self._local_sha256(local_path))
        return True

    def _local_sha256(self, path):
        return self.memory.local_sha256(path, os.path.relpath(path, self.repo.root))

    # --- downloads ------------------------------------------------------------------------------------------

    def _listed_too_large(self, remote_path, limit):
        """Whether the last listing gives the remote's file ``remote_path`` a size of more than ``limit`` bytes."""
        listed = self.listed_file(remote_path)
        return listed is not None and listed.size is not None and listed.size > limit

    def _download(self, source, target, limit):
        """Download the remote's file ``source`` to ``target`` unless it holds more than ``limit`` bytes (which the
        listing's size tells without a request): the tag of the bytes downloaded (``_tag_of_bytes``), None where
        nothing tells it, or False when the file is too large (nothing is written)."""
        if self._listed_too_large(source, limit):
            return False
        fitted, served = remotes.download_tagged(self.client, source, target, limit)
        if not fitted:
            return False
        return self._tag_of_bytes(source, target, served, self.listed_file(source)) if os.path.isfile(target) \
            else None

    @staticmethod
    def _tag_of_bytes(remote_path, path, served, listed):
        """The tag, in the form the remote lists, of the bytes of the local file ``path`` downloaded from
        ``remote_path`` (``served``: the tag the reply named, or None; ``listed``: the ``RemoteFile`` of the listing
        made just before, or None), or None where nothing tells it: what is remembered of those bytes is
        remembered under it, so that it holds for them alone (the file may have changed between the listing and
        the download).

        The tag the listing gave (else the reply's) where the bytes give it again (a digest of them: an MD5 ETag,
        the MD5 of their part digests, a checksum); else the tag the bytes give in that form. A tag that only names
        a size and a time of change is theirs where their size is the one it names (a later write is listed under
        a later time). A tag that is no digest of the bytes (an encrypting store's, which looks like an MD5) is the
        one the reply names for them, where it is the listed one: an S3 store names the ETag of the very object
        whose bytes it sends. (A server that pairs one write's bytes with another's ETag, as s3rver may while the
        object is written, breaks that.)"""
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
            return claimed if os.path.getsize(path) == int(timed.group(1)) else None
        return served if served is not None and served == claimed else None

    def _remote_bytes(self, remote_path, limit):
        """``_copy_of``, but the bytes of a copy this object refused before, whose tag the listing still gives, are
        taken as they were kept, and one it found too large for ``limit`` is so again (no download); one this
        machine refused under any keys while the listing gave the tag it gives now (a signature that reads as
        none) holds nothing to keep, and is not downloaded again."""
        refused, listed_tag = self.refused.get(remote_path), self.listed_tag(remote_path)
        if refused is not None and refused[3] is not None and listed_tag is not None and refused[0] == listed_tag:
            return refused[3], listed_tag
        known = self.memory.refusal(remote_path, listed_tag)
        if known is not None:
            return None, known
        if self._listed_too_large(remote_path, limit):
            return None, too_large(limit)  # too large under any keys: not downloaded
        seen = self._seen.get(remote_path)
        if seen is not None and listed_tag is not None and seen[0] == listed_tag:
            return seen[1], listed_tag
        data, tag = self._copy_of(remote_path, limit)
        if data is not None and isinstance(tag, str) and len(data) <= _SEEN_BYTES:
            self._seen[remote_path] = (tag, data)
        if data is not None and remote_path.endswith(signing.SIGNATURE_SUFFIX) and not _entries_of_bytes(data):
            # A signature file that reads as none at all is refused whatever the keys and whatever is held here.
            self.memory.remember_refusal(remote_path, tag if isinstance(tag, str) else None, _NOT_A_SIGNATURE)
        return data, tag

    def _copy_of(self, remote_path, limit):
        """The bytes of the remote's file ``remote_path`` and their tag, or (None, reason) where it is too large or
        absent."""
        with tempfile.TemporaryDirectory() as scratch:
            copy = os.path.join(scratch, "copy")
            try:
                tag = self._download(remote_path, copy, limit)
            except FileNotFoundError:
                return None, ABSENT
            if tag is False:
                return None, too_large(limit)
            if not os.path.isfile(copy):
                return None, ABSENT
            with open(copy, "rb") as source:
                return source.read(limit + 1), tag

    def judge_remote(self, remote_path, local_path, limit, fault_of, expected=()):
        """Whether the remote's file ``remote_path`` passes ``fault_of`` (a test of a path giving None, or why
        not), and the bytes downloaded to judge it, or the expected bytes its tag shows (None where neither was
        the case): known without a download
        where the listing shows the bytes of ``local_path`` (which passes), or of one of the byte strings
        ``expected`` (which pass), or a copy found to pass before under the keys set now; one refused before is
        judged again only once its tag (or the keys, where the refusal depended on them) changed."""
        listed = self.listed_file(remote_path)
        if listed is None:
            return False, None
        if local_path is not None and self.same_bytes(remote_path, listed, local_path):
            return True, None
        if expected and listed.tag is not None:
            with tempfile.TemporaryDirectory() as scratch:
                copy = os.path.join(scratch, "expected")
                for data in expected:
                    with open(copy, "wb") as sink:
                        sink.write(data)
                    tag = remotes.local_tag(copy, listed)
                    if tag is not None and hmac.compare_digest(tag, listed.tag):
                        return True, data
        keys_id = _keys_id()
        if self.memory.verifies(remote_path, listed.tag, keys_id):
            return True, None
        refused = self.refused.get(remote_path)
        # Refused under the keys set now, or under any keys (a file that does not read as one, a file too large).
        if refused is not None and listed.tag is not None and refused[0] == listed.tag \
                and refused[1] in (keys_id, None):
            return False, refused[3]
        if self.memory.refusal(remote_path, listed.tag) is not None:
            return False, None
        data, tag, fault = self._judged_copy(remote_path, limit, fault_of, keys_id)
        return fault is None, data

    def _judged_copy(self, remote_path, limit, fault_of, keys_id, remember=True):
        """Download the remote's file ``remote_path`` (at most ``limit`` bytes) and judge it with ``fault_of``:
        (its bytes or None, their tag or why there are none, the fault or None). A copy that passes is
        remembered with its tag (with ``remember``); one that does not, or that is too large, is noted as refused
        with its tag and the keys set (absence is not noted). The bytes of a copy refused before under other keys,
        whose tag the listing still gives, are judged again without a download."""
        listed_tag = self.listed_tag(remote_path)
        data, tag = self._remote_bytes(remote_path, limit)
        if data is None:
            if tag != ABSENT:  # too large under any keys: as the listing tells it, else for no known tag
                self.refused[remote_path] = (listed_tag if self._listed_too_large(remote_path, limit) else None,
                                             None, tag, None)
            return None, tag, tag
        with tempfile.TemporaryDirectory() as scratch:
            copy = os.path.join(scratch, "copy")
            with open(copy, "wb") as sink:
                sink.write(data)
            fault = fault_of(copy)
        if fault is None:
            # Remembered with its tag: a copy that differs from the one held here (another key's entries beside
            # this machine's, an encrypting store's tag) is not downloaded again until its tag changes.
            self.refused.pop(remote_path, None)
            if remember and isinstance(tag, str):
                self.memory.remember(remote_path, tag, sha256_of_bytes(data), keys_id)
        else:
            tag = tag if isinstance(tag, str) else None
            # A signature file that reads as none at all is refused whatever the keys and whatever is held here
            # (``_remote_bytes`` remembered it so for the machine's later processes).
            any_keys = remote_path.endswith(signing.SIGNATURE_SUFFIX) and not _entries_of_bytes(data)
            self.refused[remote_path] = (tag, None if any_keys else keys_id, fault, data)
        return data, tag, fault

    @staticmethod
    def _opaque(data, listed, tag):
        """Whether the tag ``tag`` of the bytes ``data`` (listed as ``listed``) cannot be worked out from them."""
        with tempfile.TemporaryDirectory() as scratch:
            copy = os.path.join(scratch, "copy")
            with open(copy, "wb") as sink:
                sink.write(data)
            return remotes.local_tag(copy, listed) != tag

    def listed_tag(self, remote_path):
        listed = self.listed_file(remote_path)
        return None if listed is None else listed.tag

    def refusal(self, remote_path):
        """Why this object last refused the remote's file ``remote_path``, or why this machine refused it under any
        keys while the listing gives the tag it gives now, or None."""
        refused = self.refused.get(remote_path)
        if refused is not None:
            return refused[2]
        return self.memory.refusal(remote_path, self.listed_tag(remote_path))

    # --- fetch ------------------------------------------------------------------------------------------------

    def take_in(self):
        """Fetch, and return what the remote listed (a ``Listed``)."""
        repo = self.repo
        keyed = signing.store_key() is not None
        remote_commits, commit_signed = self.list_records(COMMITS)
        self._take_commits(remote_commits, commit_signed, keyed)
        remote_deletes, delete_signed = self.list_records(DELETED)
        self._take_deletes(remote_deletes, delete_signed, keyed)
        repo._initialize_from_commits()
        listed = Listed(set(remote_commits), set(remote_deletes), delete_signed, commit_signed, keyed)
        if listed.holds != self.listed:
            self.listed = listed.holds
            repo._changed()
        self.memory.save()
        return listed

    def commit_signature_fault(self, path, commit_uuid):
        """Why the commit signature file ``path`` does not verify the record of ``commit_uuid`` that it holds, or
        None when it does."""
        try:
            signature = signing.read_record_signature(path)
        except (OSError, ValueError) as exc:
            return f"its signature cannot be read ({exc}): the signature was altered or cut"
        if signature.record.get("uuid") != str(commit_uuid):
            return "its signature is that of another commit's record: the signature was altered"
        return signing.record_signature_fault(signature, signature.record)

    def _take_commits(self, remote_commits, signed, keyed):
        repo = self.repo
        listed = set(remote_commits)
        for commit_uuid in remote_commits + [u for u in signed if u not in listed]:
            name = str(commit_uuid)
            local_signature = os.path.join(repo._commits_folder, name + signing.SIGNATURE_SUFFIX)
            remote_signature = posixpath.join(COMMITS, name + signing.SIGNATURE_SUFFIX)
            if keyed and commit_uuid in signed:
                changed = self.take_signature(
                    remote_signature, local_signature, signing.MAX_RECORD_SIGNATURE_BYTES,
                    lambda path, u=commit_uuid: self.commit_signature_fault(path, u),
                    merge=self._merged_commit_signature,
                    keep_first=True if commit_uuid in listed else lambda data, u=commit_uuid: _holds_record_of(data, u))
                if changed:
                    repo._changed(commit_uuid)
            if commit_uuid in repo._commits:
                if keyed and os.path.lexists(local_signature) and repo.record_fault(commit_uuid) is not None:
                    repo._take_in_signed_record(commit_uuid, replace=True)
                continue
            if keyed and repo._take_in_signed_record(commit_uuid):
                continue
            if keyed and commit_uuid not in listed:
                # Listed by a signature alone that does not verify here but holds the commit's record (a version
                # of a teammate's push cut before its record, signed under a key not listed here): the version is
                # known as one that does not verify here (it takes no part, and it is no free place), as it would
                # be from its record file.
                repo._take_in_signed_record(commit_uuid, verified=False)
                continue
            if commit_uuid in listed:
                self._download_record(COMMITS, commit_uuid, repo._commits_folder)
                if keyed and self.refusal(posixpath.join(COMMITS, name)) is not None:
                    # The record file does not read, but the signature held holds the record: the version is
                    # known as one that does not verify here (it takes no part, and it is no free place), as it
                    # would be from a record file that read.
                    repo._take_in_signed_record(commit_uuid, verified=False)

    def _take_deletes(self, remote_deletes, signed, keyed):
        repo = self.repo
        for commit_uuid in remote_deletes:
            local = os.path.join(repo._deletes_folder, str(commit_uuid))
            signature = local + signing.SIGNATURE_SUFFIX
            source = posixpath.join(DELETED, str(commit_uuid) + signing.SIGNATURE_SUFFIX)
            if keyed and commit_uuid in signed and not os.path.lexists(repo._unpushed_mark(commit_uuid)):
                self.take_signature(source, signature, signing.MAX_SIGNATURE_BYTES,
                                    lambda path, u=commit_uuid: signing.delete_record_fault(path, u),
                                    merge=lambda data, path, u=commit_uuid:
                                    self._merged_delete_signature(data, path, u),
                                    keep_first=True)
            if not os.path.lexists(local):
                self._download_record(DELETED, commit_uuid, repo._deletes_folder)

    def take_signature(self, remote_path, local_path, limit, fault_of, merge, keep_first):
        """Take in the remote's signature ``remote_path`` at ``local_path`` where that makes nothing worse: where
        none is held, a copy that verifies, or (``keep_first``: true, or a function of the copy's bytes that says
        so) any copy that reads within ``limit`` bytes (it
        tells why the version takes no part); where one is held that does not verify here, only a copy that
        verifies, merged with the held one's entries (``merge``: a function of the copy's bytes and the held path
        giving the text to write). A held copy that verifies, or the very bytes the remote holds, is kept as it
        is. Returns whether the held file changed."""
        listed = self.listed_file(remote_path)
        if listed is None:
            return False
        held = os.path.lexists(local_path)
        if held and self._kept_unverified(remote_path, local_path) and fault_of(local_path) is None:
            # The copy a fetch kept without verifying it verifies now: it is no longer one to give up when full.
            self.memory.verified_copy(remote_path, _keys_id())
        if held and (self.same_bytes(remote_path, listed, local_path) or fault_of(local_path) is None):
            return False
        keys_id = _keys_id()
        refused = self.refused.get(remote_path)
        if refused is not None and listed.tag is not None and refused[0] == listed.tag \
                and refused[1] in (keys_id, None):
            return False  # this very copy was judged under these keys (or refused under any) already
        if self.memory.refusal(remote_path, listed.tag) is not None:
            return False  # refused under any keys by an earlier process
        data, tag, fault = self._judged_copy(remote_path, limit, fault_of, keys_id, remember=False)
        if data is None:
            if tag != ABSENT:
                self.repo._warn_once(("refused", remote_path, listed.tag), "Skipped the signature %s of the remote: "
                                     "%s", remote_path, tag)
            return False
        if fault is None:
            text = merge(data, local_path) if held else data
            if text is None and self._kept_unverified(remote_path, local_path):
                text = data  # the held copy never verified here: the copy that does takes its place
            if text is None:  # the held copy is full: what it holds stays, and this copy is not judged again
                self.refused[remote_path] = (tag if isinstance(tag, str) else None, keys_id, NO_ROOM, data)
                return False
            # Held as the remote holds it, its tag tells it again; else (merged with entries held here, or an
            # opaque tag) the copy is remembered with it.
            if isinstance(tag, str) and (text != data or self._opaque(data, listed, tag)):
                self.memory.remember(remote_path, tag, sha256_of_bytes(data), keys_id)
        elif not held and (keep_first(data) if callable(keep_first) else keep_first):
            self.refused.pop(remote_path, None)
            text = data
            if isinstance(tag, str):  # known again by its tag: not downloaded again while the listing gives it
                self.memory.remember(remote_path, tag, sha256_of_bytes(data))
        else:
            return False
        _write_bytes(local_path, text)
        return True

    def _kept_unverified(self, remote_path, local_path):
        """Whether the signature file held at ``local_path`` is the copy of the remote's ``remote_path`` that a
        fetch kept without finding it verify here (to tell why its version takes no part): its entries are no
        more than the remote showed, never one this machine verified."""
        kept = self.memory.unverified_sha256(remote_path)
        return kept is not None and hmac.compare_digest(kept, remotes.file_digest(local_path, "sha256"))

    @staticmethod
    def _merged_commit_signature(data, held_path):
        """The bytes to hold of a commit signature ``data`` that verifies, in place of the held copy at
        ``held_path`` that does not verify here: the copy's entries and the held one's of the same content (an
        entry under a key not set now may verify once it is), as ``_entries_taken_in`` chooses them; None where
        the held copy leaves no room for an entry of the copy that verifies."""
        theirs = _record_signature_of_bytes(data)
        try:
            held = signing.read_record_signature(held_path)
        except (OSError, ValueError):
            return data
        if theirs is None or not theirs.same_content(held):
            return data
        messages = theirs.messages()
        entries = _entries_taken_in(list(theirs.entries), list(held.entries),
                                    lambda entry: signing.entries_of([entry], *messages))
        if entries is None:
            return None
        content = {"archive_sha256": theirs.archive_sha256, "record": theirs.record}
        if theirs.archive_size is not None:
            content["archive_size"] = theirs.archive_size
        return signing.signature_file_text(entries, sort_keys=True, **content).encode("ascii")

    @staticmethod
    def _merged_delete_signature(data, held_path, commit_uuid):
        """The bytes to hold of a delete signature ``data`` of ``commit_uuid`` that verifies, in place of the held
        copy at ``held_path``: the copy's entries and the held one's, as ``_entries_taken_in`` chooses them; None
        where the held copy leaves no room for an entry of the copy that verifies."""
        theirs = _entries_of_bytes(data)
        if not theirs:
            return data
        message = signing.delete_message(commit_uuid)
        entries = _entries_taken_in(theirs, signing.held_entries(held_path),
                                    lambda entry: signing.entries_of([entry], message))
        if entries is None:
            return None
        return signing.signature_file_text(entries).encode("ascii")

    def _download_record(self, remote_folder, commit_uuid, local_folder):
        """Download the record ``commit_uuid`` of ``remote_folder`` when it reads as that commit's record. One
        refused is not asked for again until the listing shows other bytes there (by this object, or under any
        keys by this machine); one whose listing tells nothing of its bytes is asked for again."""
        repo = self.repo
        source = posixpath.join(remote_folder, str(commit_uuid))
        tag = self.listed_tag(source)
        refused = self.refused.get(source)
        if refused is not None and tag is not None and refused[0] == tag:
            return  # (a name listed with no tag, or twice, is judged by its bytes each time)
        if self.memory.refusal(source, tag) is not None:
            return  # refused by an earlier process, and unchanged since
        try:
            with fileio.completed(os.path.join(local_folder, str(commit_uuid))) as partial:
                got = self._download(source, partial, MAX_RECORD_BYTES)
                if got is False:
                    why = f"it is larger than a commit record can be ({MAX_RECORD_BYTES} bytes)"
                    self._refuse_record(source, tag if self._listed_too_large(source, MAX_RECORD_BYTES) else None, why)
                    return
                if os.path.lexists(partial):
                    try:
                        repo._read_commit(partial, expected_uuid=str(commit_uuid))
                    except Exception as exc:  # noqa: BLE001 - what the remote serves is checked, whatever it holds
                        os.remove(partial)
                        self._refuse_record(source, got, f"it does not read as its commit record: "
                                                         f"{type(exc).__name__}: {exc}")
                        return
                    if got is not None and os.path.getsize(partial) <= _SEEN_BYTES:
                        with open(partial, "rb") as kept:
                            self._seen[source] = (got, kept.read())  # known again while the listing gives its tag
        except FileNotFoundError:
            # Listed, but not there to be had (removed since, or named by a key the listing misread): skipped, as a
            # record that does not read is; the next fetch asks again.
            self.repo._warn_once(("absent", source, tag), "Skipped the record %s that the remote lists: the remote "
                                 "holds no such file", source)
            return
        self.refused.pop(source, None)

    def _refuse_record(self, source, tag, why):
        """Note that the remote's record file ``source`` (its bytes' tag ``tag``, None where unknown) was refused
        under any keys, here and for the processes after this one while the listing gives that tag, and warn,
        once per machine while it is unchanged."""
        self.refused[source] = (tag, None, why, None)
        self.memory.remember_refusal(source, tag, why)
        self.warn_while_unchanged(source, "refused record", "Skipped the record %s of the remote: %s; it is not "
                                  "downloaded again until it changes", source, why, visible=True)

    def download_if_there(self, source, target, limit):
        """Download ``source`` to ``target`` when the remote holds it (one request); one it does not hold is
        remembered, one larger than ``limit`` is not kept (a warning names it)."""
        if source in self.absent or source in self.refused:
            return
        try:
            if self._download(source, target, limit) is False:
                self.refused[source] = (None, None, too_large(limit, source), None)
                self.repo._warn_once(("refused", source, None), "Skipped the signature %s of the remote: it is "
                                     "larger than %d bytes", source, limit)
        except FileNotFoundError:
            self.absent.add(source)

    # --- pull ---------------------------------------------------------------------------------------------------

    def pull(self, commit, trusted=False):
        """See ``Repository.pull``."""
        repo = self.repo
        target = repo._absolute_model_path(commit)
        keyed = signing.store_key() is not None and not repo.own_folder
        record_signature = repo._absolute_commit_signature_path(commit)
        if keyed and not os.path.lexists(record_signature):
            self.download_if_there(repo._relative_commit_signature_path(commit), record_signature,
                                   signing.MAX_RECORD_SIGNATURE_BYTES)
            repo._changed(commit.uuid)
        if not os.path.lexists(target):
            folder = os.path.dirname(target)
            if folder:
                os.makedirs(folder, exist_ok=True)
            signed = self.signed_size(commit) if keyed and not trusted else None
            # Where no signature names the size (trusted, or signed in the earlier form), at most the bound of an
            # archive: what a remote serves is bounded whatever the caller's word.
            limit = MAX_ARCHIVE_BYTES if signed is None else signed
            with fileio.completed(target) as partial:
                fitted, served = remotes.download_tagged(self.client, commit.repo_path, partial, limit)
                if not fitted:
                    bound = (f"{limit} bytes, more than an archive of the store can be" if signed is None else
                             f"the {limit} bytes its signature names: it was altered after it was signed")
                    raise _refusals.AlteredArchive(
                        f"Model `{commit.name}` (commit {commit.uuid}, archive {commit.repo_path} of repository "
                        f"`{repo.name}`) is not loaded: the store's archive is larger than {bound}. The download "
                        "stopped there and the copy is not kept: the next load tries again, and loads it once the "
                        "store holds the signed archive again.")
                if os.path.lexists(partial) and not zipfile.is_zipfile(partial):
                    raise zipfile.BadZipFile(f"The archive {commit.repo_path} downloaded from the remote is not a "
                                             f"complete zip archive; it is not kept")
            self._remember_archive(commit.repo_path, target, served)
        if not keyed:
            return
        archive_signature = signing.signature_path(target)
        if not os.path.lexists(record_signature) and not os.path.lexists(archive_signature) \
                and os.path.isfile(target):
            self.download_if_there(signing.signature_path(commit.repo_path), archive_signature,
                                   signing.MAX_SIGNATURE_BYTES)

    def _remember_archive(self, remote_path, local, served):
        """Remember the digest of the archive ``local`` downloaded from ``remote_path`` (the reply naming the tag
        ``served``) under the tag of its bytes (``_tag_of_bytes``; an encrypting store's cannot be worked out
        here): a push then knows the remote's archive without downloading it again. (The digest is the one a push
        compares with anyway.)"""
        if not os.path.isfile(local):
            return
        tag = self._tag_of_bytes(remote_path, local, served, None)  # no listing made for it: the reply's word
        if tag is None or ":" in tag:
            return
        self.memory.remember(remote_path, tag, self._local_sha256(local))
        self.memory.save()

    def signed_size(self, commit):
        """The size in bytes of the commit's archive that its signature names, where it verifies and names one;
        else None."""
        if self.repo.record_fault(commit.uuid) is not None:
            return None
        try:
            return signing.read_record_signature(self.repo._absolute_commit_signature_path(commit)).archive_size
        except (OSError, ValueError):
            return None

    def pull_checked(self, commit):
        """Download the commit's archive from the remote where it is not here (a commit taken in from the remote,
        whose files there were removed since, or whose push was cut): with a key set only for a commit that
        authenticates, at most the size its signature names, and kept only when it is the archive the signature
        names. Returns whether the archive is here."""
        repo = self.repo
        archive = repo._absolute_model_path(commit)
        if os.path.isfile(archive):
            return True
        keyed = signing.store_key() is not None
        if repo.own_folder or (keyed and repo.record_fault(commit.uuid) is not None):
            return False
        limit = (self.signed_size(commit) if keyed else None) or MAX_ARCHIVE_BYTES
        folder = os.path.dirname(archive)
        if folder:
            os.makedirs(folder, exist_ok=True)
        try:
            with fileio.completed(archive) as partial:
                fitted, served = remotes.download_tagged(self.client, commit.repo_path, partial, limit)
                if not fitted:
                    log.warning("The archive %s of the commit %s on the remote is larger than its signature names; "
                                "it is not kept", commit.repo_path, commit.uuid)
                    return False
                if not zipfile.is_zipfile(partial) or (keyed and not hmac.compare_digest(
                        signing.read_record_signature(repo._absolute_commit_signature_path(commit)).archive_sha256,
                        signing.archive_sha256(partial))):
                    log.warning("The archive %s of the commit %s on the remote is not the one its signature names; "
                                "it is not kept", commit.repo_path, commit.uuid)
                    os.remove(partial)
                    return False
            self._remember_archive(commit.repo_path, archive, served)
        except FileNotFoundError:
            return False  # the remote does not hold it either
        return os.path.isfile(archive)

    # --- push ---------------------------------------------------------------------------------------------------

    def _pushed_view(self):
        """Fetch, and return what the remote listed (a ``Listed``) as a push judges it: a version held here that
        verifies, which the remote lists by a signature alone that does not verify here (its record file removed,
        its signature junked or edited), is shown by the remote to no teammate, who may have saved on its parent
        since; so it counts as one the remote lacks, and goes up as a push of it would (held back where it would
        branch the name)."""
        self._listed_now = set()  # the archive folders are listed afresh by each push
        remote = self.take_in()
        if signing.store_key() is None:
            return remote  # the remote holds what it lists records of
        repo = self.repo
        hidden = set()
        for commit_uuid in remote.commit_signed - remote.records:
            record = repo._commits.get(commit_uuid)
            if record is None or repo.record_fault(commit_uuid) is not None:
                continue
            if not self.judge_remote(repo._relative_commit_signature_path(record),
                                     repo._absolute_commit_signature_path(record), signing.MAX_RECORD_SIGNATURE_BYTES,
                                     lambda copy, u=commit_uuid: self.commit_signature_fault(copy, u))[0]:
                hidden.add(commit_uuid)
        remote.holds = remote.holds - hidden
        return remote

    def push(self):
        """See ``Repository.push``."""
        repo = self.repo
        try:
            remote = self._pushed_view()
            on_remote = remote.holds
            held_back, reports, elsewhere = self.held_back(on_remote)
            left_out, skipped, why = [], set(held_back), {}
            self.restore(remote)
            for record in self.parents_first(on_remote):
                if record.uuid in on_remote:
                    if record.uuid in remote.records or self.not_ours_to_send(record) or self.send_record(record, why):
                        continue
                    left_out.append(record)
                    skipped.add(record.uuid)
                    continue
                if record.uuid in skipped:
                    continue
                if record.parent_uuid in skipped:
                    skipped.add(record.uuid)
                    why[record.uuid] = f"it follows the commit {record.parent_uuid}, which was not pushed"
                    log.warning("Did not push the commit %s of model `%s`: %s", record.uuid, record.name,
                                why[record.uuid])
                    left_out.append(record)
                    continue
                try:
                    self.push_new(record, remote)
                except MissingArchive as exc:
                    why[record.uuid] = f"its archive is missing from the repository ({exc.filename})"
                    log.warning("Did not push %s", exc)
                    left_out.append(record)
                    skipped.add(record.uuid)
        finally:
            self.memory.save()
        refusals = [_refusals.held_back_message(repo, line, competing, "push", held_back)
                    for line, competing in reports]
        starts = {record.uuid for record in elsewhere}
        refusals += [_refusals.elsewhere_message(repo, record, self.with_followers({record.uuid}, on_remote), "push")
                     for record in elsewhere if record.parent_uuid not in starts and not record.deleted]
        for record in elsewhere:
            if record.deleted and record.parent_uuid not in starts:
                kept = self.with_followers({record.uuid}, on_remote)
                why[record.uuid] = _refusals.kept_unsigned(record) if self._withdrawn_unsigned(record) \
                    else _refusals.KEPT_HERE
                log.warning("Did not push the commit %s of model `%s`: %s", record.uuid, record.name, why[record.uuid])
                left_out.append(record)
                for follower in repo._commits.values():
                    if follower.uuid in kept and follower.uuid != record.uuid:
                        why[follower.uuid] = f"it follows the commit {record.uuid}, which was not pushed"
                        left_out.append(follower)
        if refusals:
            # The commits left out are named too (first: a way out's code ends the message), since the caller of
            # a push that raises gets no list of them.
            refusals[:0] = [_refusals.left_out_message(record, why[record.uuid]) for record in left_out]
            raise ValueError("\n".join(refusals))
        return left_out

    def push_one(self, commit):
        """See ``Repository.push_one``."""
        repo = self.repo
        try:
            remote = self._pushed_view()
            on_remote = remote.holds
            if commit.uuid in repo._commits and commit.uuid not in on_remote:
                commit = repo._commits[commit.uuid]  # the table's entry, rebuilt by the fetch
                parent = commit.parent_uuid
                if parent in repo._commits and parent not in on_remote:
                    raise ValueError(
                        f"Cannot push commit {commit.uuid} of model `{commit.name}` alone: its parent {parent} is not "
                        "on the remote yet, and the remote never holds a version without its parent. Nothing was "
                        f"pushed. Push the repository (repository.push()), or its parent first "
                        f"(repository.push_one(repository.commits[UUID('{parent}')])).")
                members = repo.members()
                if self._withdrawn_unsigned(commit):
                    raise ValueError(f"Cannot push commit {commit.uuid} of model `{commit.name}`: "
                                     f"{_refusals.kept_unsigned(commit)}. Nothing was pushed.")
                if commit.uuid in members:
                    on_remote_by_name = self.on_remote_by_name(on_remote).get(commit.name, [])
                    competing = self.obstructed(commit.name, [commit], on_remote_by_name)
                    if competing is not None:
                        raise ValueError(_refusals.held_back_message(repo, [commit], competing, "push_one",
                                                                     {commit.uuid}))
                elif repo._signed_under_another_key(commit):
                    if commit.deleted:
                        raise ValueError(f"Cannot push commit {commit.uuid} of model `{commit.name}`: "
                                         f"{_refusals.KEPT_HERE}. Nothing was pushed.")
                    raise ValueError(_refusals.elsewhere_message(repo, commit, {commit.uuid}, "push_one"))
            # The withdrawals made here of the remote's versions of its name go first: a version that stands on a
            # parent beside one withdrawn here would branch the name wherever that withdrawal is not known yet.
            for record in list(repo._commits.values()):
                if record.name == commit.name and record.uuid != commit.uuid and record.uuid in on_remote \
                        and (record.deleted or self.withdrawn_here(record)):
                    self.push_delete(record, remote)
            if commit.uuid in on_remote:
                self.restore(remote, [commit])
                if commit.uuid not in remote.records and not self.send_record(commit, {}):
                    raise MissingArchive(errno.ENOENT, f"the commit {commit.uuid} of model `{commit.name}`: its "
                                         "archive is neither in the repository nor on the remote",
                                         repo._absolute_model_path(commit))
            else:
                self.push_new(commit, remote)
        finally:
            self.memory.save()

    def parents_first(self, on_remote):
        """The commits of the table, in table order except that a commit the remote lacks comes after its
        parent when the table holds that parent and the remote lacks it too."""
        order, placed = [], set()
        for record in self.repo._commits.values():
            path, node = [], record
            while node is not None and node.uuid not in placed:
                path.append(node)
                placed.add(node.uuid)
                parent = node.parent_uuid
                pending = node.uuid not in on_remote and parent not in on_remote
                node = self.repo._commits.get(parent) if pending else None
            order.extend(reversed(path))
        return order

    def on_remote_by_name(self, on_remote):
        """By name, the members that the remote holds, and every link (one the remote lacks goes up with the
        versions that follow it): its history of each name, as seen here."""
        by_name = {}
        links = self.repo.links()
        for record in list(self.repo.members().values()) + list(links.values()):
            if record.uuid in on_remote or record.uuid in links:
                by_name.setdefault(record.name, []).append(record)
        return by_name

    def held_back(self, on_remote):
        """The ids of the commits push holds back; for each line of versions held back for its own sake the
        pair (the line, oldest first; what it competes with: see ``competing``); and the commits the remote
        lacks that are held back because they are signed under a key that is not listed, or because they were
        withdrawn here without a key though signed under one (``_withdrawn_unsigned``).

        A line is a member that the remote lacks, whose parent is not such a member of its name, and the
        members of its name that follow it here and the remote lacks. Lines are judged in table order, each
        against the remote's versions and the lines of its name that passed before it; a line beside a version
        of the remote that does not authenticate here (``beside``) is held back too, and so is one beside such a
        version withdrawn here under none of the keys that signed the line (``withdrawn_beside``). The commits
        that follow a line held back (of any name) are held back with it.
        """
        repo = self.repo
        members = repo.members()
        by_name = self.on_remote_by_name(on_remote)
        pending = {commit_uuid: record for commit_uuid, record in members.items() if commit_uuid not in on_remote}
        children = {}
        for record in pending.values():
            children.setdefault(record.parent_uuid, []).append(record)
        held, reports = set(), []
        # A live commit signed under a key that is not listed cannot be judged: it may branch the name once it is.
        # So is a withdrawn one: its withdrawal, signed under the keys set here, may not count for the team either;
        # nor does a withdrawal made without a key, of a version signed under one, count where that key is set.
        elsewhere = [record for commit_uuid, record in repo._commits.items()
                     if commit_uuid not in on_remote and (
                         (commit_uuid not in members and repo._signed_under_another_key(record))
                         or self._withdrawn_unsigned(record))]
        held.update(self.with_followers({record.uuid for record in elsewhere}, on_remote))
        for record in pending.values():
            parent = pending.get(record.parent_uuid)
            if (parent is not None and parent.name == record.name) or record.uuid in held:
                continue  # not the first version of its line, or held back with what it follows
            line, todo = [], [record]
            while todo:
                member = todo.pop()
                line.append(member)
                todo.extend(child for child in children.get(member.uuid, ()) if child.name == record.name)
            competing = self.obstructed(record.name, line, by_name.get(record.name, []))
            if competing is None:
                by_name.setdefault(record.name, []).extend(line)  # the lines after it are judged with it
            else:
                held.update(member.uuid for member in line)
                reports.append((self._ordered_line(line), competing))
        return self.with_followers(held, on_remote), reports, elsewhere

    def _withdrawn_unsigned(self, record):
        """Whether ``record`` was withdrawn here without a key (none is set) but is signed under one: its
        withdrawal counts for no machine that holds that key."""
        return not signing.verifying_keys() and record.deleted and self.repo._holds_own_signature(record)

    @staticmethod
    def _ordered_line(line):
        ids = {member.uuid for member in line}
        by_parent = {member.parent_uuid: member for member in line}
        ordered = [next(member for member in line if member.parent_uuid not in ids)]
        while ordered[-1].uuid in by_parent:
            ordered.append(by_parent[ordered[-1].uuid])
        return ordered

    def obstructed(self, name, line, on_remote):
        """None when the versions ``line`` of ``name`` (which the remote lacks; the first of them on the parent
        of the line) may go up beside the remote's versions of the name ``on_remote``; else what stands in the
        way: the remote's versions that do not authenticate here which the line would stand beside,
        ``(beside, None, None, True)``; what the line would branch (see ``competing``); or the versions of that
        kind withdrawn here under none of the keys that signed the line, ``(withdrawn, None, None,
        "withdrawn")``."""
        ids = {member.uuid for member in line}
        parent = next(member for member in line if member.parent_uuid not in ids).parent_uuid
        beside = self.repo.beside(name, parent)
        if beside:
            return beside, None, None, True
        competing = self.competing(name, line, on_remote)
        if competing is not None:
            return competing
        withdrawn = self.repo.withdrawn_beside(name, parent, line)
        if withdrawn:
            # A withdrawal the team made here under other keys than the line's is signed again under these.
            self.repo.countersign_withdrawals(withdrawn, line)
            withdrawn = self.repo.withdrawn_beside(name, parent, line)
        return (withdrawn, None, None, "withdrawn") if withdrawn else None

    @staticmethod
    def competing(name, line, on_remote):
        """None when the versions ``line`` of ``name`` (which the remote lacks) and the versions of that name
        on the remote ``on_remote`` (members and links) still form one history; else what they would branch:
        (the remote's live versions on the line's parent, the remote's latest version of the name or None when
        its versions do not form one history themselves, that history's error or None, False)."""
        try:
            ordered_history(name, on_remote + list(line))
            return None
        except AssertionError:
            pass
        ids = {member.uuid for member in line}
        first = next(member for member in line if member.parent_uuid not in ids)
        rivals = [record for record in on_remote if record.parent_uuid == first.parent_uuid and not record.deleted]
        way_out = WayOut("repository", "" if signing.store_key() is not None else ", trusted=True")
        try:
            history = ordered_history(name, on_remote, way_out=way_out) if on_remote else []
            return rivals, (history[-1] if history else None), None, False
        except AssertionError as exc:
            return rivals, None, str(exc), False

    def with_followers(self, held_back, on_remote):
        """``held_back`` and the ids of the commits here, not on the remote, that follow one of them."""
        held_back = set(held_back)
        grown = bool(held_back)
        while grown:
            grown = False
            for record in self.repo._commits.values():
                if record.uuid not in held_back and record.uuid not in on_remote \
                        and record.parent_uuid in held_back:
                    held_back.add(record.uuid)
                    grown = True
        return held_back

    # --- what goes up ----------------------------------------------------------------------------------------

    def send(self, local, remote_path, scratch=False):
        """Upload the local file ``local`` to ``remote_path``; where the remote names the tag it gave the stored
        bytes and that tag cannot be worked out from them (an encrypting store's), it is remembered with their
        digest, so that the next push does not download the file to know it again. ``scratch``: ``local`` is a
        file of the moment (its digest is not remembered)."""
        tag = remotes.upload_tagged(self.client, local, remote_path)
        if tag is not None:
            stored = remotes.RemoteFile(posixpath.basename(remote_path), tag)
            if remotes.local_tag(local, stored) != tag:
                digest = remotes.file_digest(local, "sha256") if scratch else self._local_sha256(local)
                self.memory.remember(remote_path, tag, digest, _keys_id())

    def push_new(self, commit, remote):
        """Send the commit ``commit``, which the remote lacks: its archive (pulled from the remote first where
        it is not here, and checked), its archive's signature, its delete record where it is withdrawn, then
        its signature and its record, so that the remote lists it only once what it names is there, and shows
        it live only where it is."""
        repo = self.repo
        if commit.uuid not in repo._commits:
            raise ValueError("Model not committed to repo")
        archive = repo._absolute_model_path(commit)
        if not os.path.isfile(archive) and not self.pull_checked(commit):
            raise MissingArchive(errno.ENOENT, f"the commit {commit.uuid} of model `{commit.name}`: its "
                                 "archive is missing from the repository", archive)
        self._archive_folder_listed(commit.repo_path)
        self._send_unless_there(archive, commit.repo_path)
        signature = signing.signature_path(archive)
        if os.path.isfile(signature):
            self._send_unless_there(signature, signing.signature_path(commit.repo_path))
        if commit.deleted or self.withdrawn_here(commit):
            self.push_delete(commit, remote)
        record_signature = repo._absolute_commit_signature_path(commit)
        if os.path.isfile(record_signature):
            self._send_unless_there(record_signature, repo._relative_commit_signature_path(commit))
        self.send(repo._absolute_commit_path(commit), repo._relative_commit_path(commit))

    def _send_unless_there(self, local, remote_path):
        """Send the local file ``local`` to ``remote_path`` unless the listing of this push shows that the remote
        holds these very bytes there (an earlier push of them that was cut or held back, say)."""
        if not self.same_bytes(remote_path, self.listed_file(remote_path), local):
            self.send(local, remote_path)

    def not_ours_to_send(self, commit):
        """Whether the record of ``commit``, which the remote lists by its signature alone, is a teammate's this
        machine cannot send: taken in from a signature that does not verify here, its archive never held here. A
        machine that verifies it sends it."""
        repo = self.repo
        return repo.record_fault(commit.uuid) is not None and not os.path.isfile(repo._absolute_model_path(commit))

    def send_record(self, commit, why):
        """Send the record of ``commit``, which the remote lists by its signature alone (a push cut before the
        record, or the record removed there), once the remote's archive is pulled and checked against the
        signature; returns whether it did (else ``why`` says why, and a warning names it)."""
        repo = self.repo
        fault = repo.record_fault(commit.uuid)
        if fault is not None or not self.pull_checked(commit):
            why[commit.uuid] = ("the remote lists its signature but not its record, and " +
                                (f"the signature does not authenticate here: {fault}" if fault is not None else
                                 "not the archive it signs either"))
            log.warning("Did not send the record of the commit %s of model `%s`: %s", commit.uuid, commit.name,
                        why[commit.uuid])
            return False
        self.send(repo._absolute_commit_path(commit), repo._relative_commit_path(commit))
        return True

    def withdrawn_here(self, commit):
        """Whether this repository withdrew ``commit`` since its last push: its delete record and signature were
        written here (and marked so), also under a key no longer set here, which the team's other machines may
        still list: the push sends them whatever this machine's keys verify now."""
        repo = self.repo
        return os.path.lexists(repo._unpushed_mark(commit.uuid)) and os.path.isfile(repo._absolute_delete_path(commit))

    def push_delete(self, commit, remote):
        """Send the delete record of ``commit`` where the remote lacks it, its signature first. The signature goes
        up where the remote lacks it, where it was written here since the last push (and the remote does not hold
        these very bytes), where the remote's does not verify here, or where it lacks the entry of a key the held
        copy has an entry of (``_put_back_entries``); what goes up is this machine's entries beside every entry
        of the remote's copy that it keeps (``signing.merged_entries``: a teammate's entry under a key not held
        here stays). The record goes up where the remote's does not read as this commit's
        record (cut, junk, another record), since a machine that fetches it keeps only one that does."""
        repo = self.repo
        signature, mark = repo._absolute_delete_signature_path(commit), repo._unpushed_mark(commit.uuid)
        remote_signature = repo._relative_delete_signature_path(commit)
        ours = os.path.lexists(mark) and os.path.isfile(signature)  # written here since the last push
        if os.path.isfile(signature) and signing.store_key() is None:
            # Without a key nothing here can be judged: the held copy is sent as it is where the remote has none.
            # A withdrawal made here and not sent yet goes up over another copy too: its entries first, as they
            # are, and after them the remote copy's entries of keys it has none of (a teammate's stays).
            if commit.uuid not in remote.delete_signed:
                self.send(signature, remote_signature)
            elif ours and not self.same_bytes(remote_signature, self.listed_file(remote_signature), signature):
                data = self._remote_bytes(remote_signature, signing.MAX_SIGNATURE_BYTES)[0]
                self._hold_and_send(signature, self._entries_after_held(signature, data), remote_signature,
                                    "delete signature", data)
        elif os.path.isfile(signature) and (ours or signing.delete_record_fault(signature, commit.uuid) is None):
            listed = self.listed_file(remote_signature) if commit.uuid in remote.delete_signed else None
            if ours:
                send = not self.same_bytes(remote_signature, listed, signature)
                data = self._remote_bytes(remote_signature, signing.MAX_SIGNATURE_BYTES)[0] \
                    if send and listed is not None else None
            else:
                passes, data = self.judge_remote(
                    remote_signature, signature, signing.MAX_SIGNATURE_BYTES,
                    lambda copy: signing.delete_record_fault(copy, commit.uuid),
                    [signing.delete_signature_text(key, commit.uuid) for key in signing.verifying_keys()])
                send = not passes
                if passes and data is None:
                    if not self.same_bytes(remote_signature, listed, signature):
                        # Other bytes than the held copy's, known to verify from their tag (a teammate put back a
                        # copy of its own that this machine checked before): they may lack an entry held here.
                        data = self._remote_bytes(remote_signature, signing.MAX_SIGNATURE_BYTES)[0]
                    elif signing.earlier_keys():
                        # The remote holds the very bytes held here: only the version's keys' entries may be missing.
                        with open(signature, "rb") as source:
                            data = source.read(signing.MAX_SIGNATURE_BYTES + 1)
                if passes:
                    text = self._put_back_entries(signature, data, self._version_signers_entries(commit),
                                                  signing.delete_message(commit.uuid))
                    if text is not None:
                        self._hold_and_send(signature, text, remote_signature, "delete signature", data)
            if send:
                self._hold_and_send(signature, self._merged_delete_signature_text(signature, commit.uuid, data),
                                    remote_signature, "delete signature", data)
        record, remote_record = repo._absolute_delete_path(commit), repo._relative_delete_path(commit)

        def not_the_record_sent(copy):
            # Judged against the record this push would send (the delete record held here), so that what it sent
            # once is known as sent: without a key, the table's record may be another one.
            try:
                sent = repo._read_commit(record, expected_uuid=str(commit.uuid))
            except Exception:  # noqa: BLE001 - a held file that does not read: judged against the table's record
                sent = commit
            return None if self._same_record(copy, sent) else "not this commit's record"

        if commit.uuid not in remote.deletes or \
                not self.judge_remote(remote_record, record, MAX_RECORD_BYTES, not_the_record_sent)[0]:
            self.send(record, remote_record)
        if os.path.lexists(mark):
            os.remove(mark)

    def _version_signers_entries(self, commit):
        """For the remote's delete signature of ``commit`` (its bytes given to the function returned): where it
        verifies here under an earlier key listed here (so the team made it under a key this machine shares, not
        under a current key that may be mistyped), this withdrawal's entries under the keys set here that signed
        the version and that it lacks, so that every machine that verifies the version verifies its withdrawal."""
        repo = self.repo

        def entries(remote_bytes):
            if not signing.earlier_keys() or signing.store_key() is None or repo.record_fault(commit.uuid) is not None:
                return []
            message = signing.delete_message(commit.uuid)
            made_under = signing.verifying_fingerprints(_entries_of_bytes(remote_bytes), message)
            if not made_under - {signing.key_fingerprint(signing.store_key())}:
                return []
            try:
                mine = signing.read_record_signature(repo._absolute_commit_signature_path(commit))
            except (OSError, ValueError):
                return []
            return [entry for key in _keys_that_signed(mine)
                    for entry in _entries_of_bytes(signing.delete_signature_text(key, commit.uuid))]
        return entries

    @staticmethod
    def _put_back_entries(path, remote_bytes, also=None, message=None):
        """Where the remote's copy ``remote_bytes`` of a signature (None: not downloaded), which verifies here,
        lacks the entries of keys that the copy held at ``path`` has entries of (a teammate's entry under a key
        another machine does not hold, lost when that machine replaced a copy it could not read), or those that
        ``also(remote_bytes)`` gives, the text of the remote's copy with those entries after its own (as many as
        the file has room for); else None. The remote's entries all stay, first as they were: only keys it has
        no entry of are added, so nothing that verifies there is replaced; with ``message`` (what the signature
        signs), an entry of it under a key set here that does not verify under that key is mended from those
        entries (see ``_with_entries_after``)."""
        return _with_entries_after(remote_bytes, lambda present: signing.held_entries(path) + (
            also(remote_bytes) if also is not None and remote_bytes is not None else []), message)

    @staticmethod
    def _entries_after_held(path, remote_bytes):
        """The text of the signature file held at ``path`` with, after its own entries, the entries of the remote's
        copy ``remote_bytes`` (None: not read) under keys it has no entry of, and the remote's entries that name no
        key and that it lacks; all of those stay, so where the file has no room for them all, the held entries
        that come last are left out (``_hold_and_send`` keeps them here)."""
        held = signing.held_entries(path)
        present = {entry.key for entry in held}
        added = [entry for entry in _entries_of_bytes(remote_bytes)
                 if (entry.key is None and entry not in held) or (entry.key is not None and entry.key not in present)]
        if not held or not added:
            with open(path, "rb") as source:
                return source.read(signing.MAX_SIGNATURE_BYTES + 1)
        added = added[:signing.MAX_ENTRIES]
        return signing.signature_file_text(held[:signing.MAX_ENTRIES - len(added)] + added)

    def _merged_delete_signature_text(self, path, commit_uuid, remote_bytes):
        """The delete signature of ``commit_uuid`` a push sends: the entries held at ``path`` beside those of the
        remote's copy ``remote_bytes`` that this machine keeps (see ``_merged_text``)."""
        held = signing.held_entries(path)
        if not held:
            with open(path, "rb") as source:
                return source.read(signing.MAX_SIGNATURE_BYTES + 1)
        return self._merged_text(path, held, remote_bytes, signing.delete_message(commit_uuid))

    @staticmethod
    def _merged_text(path, own, remote_bytes, message, size_message=None, content=None):
        """The text of the signature file of the entries ``own`` (this machine's, first) and of those of the
        remote's copy ``remote_bytes`` that ``signing.merged_entries`` keeps (a teammate's entry under a key not
        held here stays; one under this machine's keys that does not verify goes; none is left out for one of
        ``own``), ``content`` being the other fields of the file; the bytes held at ``path`` where it would hold
        the entries it holds already."""
        theirs = _entries_of_bytes(remote_bytes)
        entries = signing.merged_entries(list(own), theirs, message, size_message) if theirs else list(own)
        if os.path.isfile(path) and entries == signing.held_entries(path, signing.MAX_RECORD_SIGNATURE_BYTES,
                                                                   size_message is not None):
            with open(path, "rb") as source:
                return source.read(signing.MAX_RECORD_SIGNATURE_BYTES + 1)
        return signing.signature_file_text(entries, sort_keys=content is not None, **(content or {}))

    def _hold_and_send(self, path, text, remote_path, what, remote_bytes=None):
        """Hold the signature file ``text`` at ``path`` and send it to ``remote_path``, unless it lacks an entry of
        the copy held at ``path``: then the remote's copy fills the file (``signing.MAX_ENTRIES``) and none of its
        entries is left out to make room for this machine's (it may be what a teammate's key verifies). The copy
        held stays as it is, ``text`` goes up (from a scratch file) only where it holds an entry the remote's copy
        ``remote_bytes`` lacks, and a warning names the entries left out, once per machine while the remote's
        copy is unchanged. ``what`` names the file ("delete signature", say). Returns whether the held copy
        changed."""
        if isinstance(text, str):
            text = text.encode("ascii")
        new = _entries_of_bytes(text)
        held = _entries_of_bytes(_read_at_most(path, signing.MAX_RECORD_SIGNATURE_BYTES))
        left = [entry for entry in held if entry not in new]
        if not left:
            changed = not os.path.isfile(path) or _read_at_most(path, len(text) + 1) != text
            _write_bytes(path, text)
            self.send(path, remote_path)
            return changed
        theirs = _entries_of_bytes(remote_bytes)
        self.warn_while_unchanged(
            remote_path, "full", "Did not add this machine's entries (key fingerprint(s) %s) to the %s %s of the "
            "remote: it holds %d entries, the most a signature file holds, and none of them is left out to make "
            "room, since one may be what a teammate's key verifies. Its entries name the key fingerprint(s) %s. If "
            "one of them is your team's key (compare with a teammate's signing.key_fingerprint()), the file "
            "verifies for your team as it stands (and, where that key is not the one set here, the key set here may "
            "be mistyped). If none of them is, someone who can write to the store filled it: delete %s from the "
            "store with the store's own tools, and the next push of a machine that holds this file signed puts it "
            "back.", ", ".join(entry.key or "none" for entry in left), what, remote_path, len(theirs),
            ", ".join(entry.key or "none" for entry in theirs) or "none", remote_path, visible=True)
        if all(entry in theirs for entry in new):
            return False  # nothing the remote's copy lacks
        with tempfile.TemporaryDirectory(dir=os.path.dirname(path) or None) as scratch:
            copy = os.path.join(scratch, posixpath.basename(remote_path))
            with open(copy, "wb") as sink:
                sink.write(text)
            self.send(copy, remote_path, scratch=True)
        return False

    def _same_record(self, path, commit):
        """Whether the file ``path`` reads as the record of ``commit``."""
        repo = self.repo
        try:
            return repo._record_object(repo._read_commit(path, expected_uuid=str(commit.uuid))) == \
                repo._record_object(commit)
        except Exception:  # noqa: BLE001 - a file of any content only does not read
            return False

    def restore(self, remote, commits=None):
        """Mend what the remote holds of ``commits`` (default: every commit here that the remote holds): the
        delete records of those withdrawn here first, then, with a key set, the commit signature, the archive
        signature and the archive of each that authenticates here, where the remote's copy is missing or does
        not verify here (an archive: is not the signed one)."""
        repo = self.repo
        self._listed_now = set()
        commits = [record for record in (repo._commits.values() if commits is None else commits)
                   if record.uuid in remote.holds]
        for record in commits:
            if record.deleted or self.withdrawn_here(record):
                self.push_delete(record, remote)
        if signing.store_key() is None:
            return
        for record in commits:
            if repo.record_fault(record.uuid) is not None:
                continue  # nothing here verifies it: nothing to restore
            mine = signing.read_record_signature(repo._absolute_commit_signature_path(record))
            self._restore_commit_signature(record, mine, remote)
            self._restore_archive_signature(record, mine)
            self._restore_archive(record, mine)

    def _restore_commit_signature(self, record, mine, remote):
        """Send the commit signature of ``record`` (``mine``, which verifies here) where the remote's is missing or
        does not verify here: the copy held, with the entries of the remote's copy (of the same content) that it
        keeps."""
        repo = self.repo
        local, remote_path = repo._absolute_commit_signature_path(record), repo._relative_commit_signature_path(record)
        data = None
        if record.uuid in remote.commit_signed:
            passes, data = self.judge_remote(remote_path, local, signing.MAX_RECORD_SIGNATURE_BYTES,
                                             lambda copy: self.commit_signature_fault(copy, record.uuid))
            if passes:
                return
        theirs = None if data is None else _record_signature_of_bytes(data)
        if theirs is not None and theirs.same_content(mine):
            message, size_message = mine.messages()
            content = {"archive_sha256": mine.archive_sha256, "record": mine.record}
            if mine.archive_size is not None:
                content["archive_size"] = mine.archive_size
            if self._hold_and_send(local, self._merged_text(local, mine.entries, data, message, size_message, content),
                                   remote_path, "commit signature", data):
                repo._changed(record.uuid)
            return
        self.send(local, remote_path)

    def _archive_folder_listed(self, remote_path):
        """List the remote folder of ``remote_path`` once per push (archive folders are not fetched)."""
        folder = posixpath.split(remote_path)[0]
        if folder not in self._listed_now:
            self._list(folder)
            self._listed_now.add(folder)

    def _restore_archive_signature(self, record, mine):
        """Send the archive signature of ``record`` (whose commit signature here is ``mine``) in the form earlier
        versions of the library read, where the remote's is missing or does not verify here: this machine's entry
        beside the entries of the remote's copy that it keeps."""
        repo = self.repo
        remote_path = signing.signature_path(record.repo_path)
        self._archive_folder_listed(remote_path)
        fields = commit_signature_fields(record)
        local = signing.signature_path(repo._absolute_model_path(record))

        def fault_of(path):
            return signing.archive_signature_fault(path, mine.archive_sha256, fields)

        # What a signature made under one of the keys holds: the listing's tag of one of them says enough.
        expected = [signing.signature_text(key, None, fields, archive_digest=mine.archive_sha256).encode("ascii")
                    for key in signing.verifying_keys()]
        held = os.path.isfile(local) and fault_of(local) is None
        passes, data = self.judge_remote(remote_path, local if held else None, signing.MAX_SIGNATURE_BYTES,
                                         fault_of, expected)
        if passes and data is None and held and self.same_bytes(remote_path, self.listed_file(remote_path), local):
            data = _read_at_most(local, signing.MAX_SIGNATURE_BYTES)  # the remote holds these very bytes
        if passes:
            text = self._signers_entries_back(data, mine, fields, local if held else None)
            if text is not None:
                os.makedirs(os.path.dirname(local), exist_ok=True)
                self._hold_and_send(local, text, remote_path, "archive signature", data)
            return
        message = signing.archive_message(mine.archive_sha256, fields)
        if not held:  # none here that verifies: one written now under the current key, beside what was here
            os.makedirs(os.path.dirname(local), exist_ok=True)
            written = signing.signature_text(signing.store_key(), None, fields, archive_digest=mine.archive_sha256,
                                             keep=signing.held_entries(local))
            # With the entries of the other keys set here that signed the version, for machines still on them.
            _write_bytes(local, self._signers_entries_back(written.encode("ascii"), mine, fields) or written)
        self._hold_and_send(local, self._merged_text(local, signing.held_entries(local), data, message), remote_path,
                            "archive signature", data)

    @staticmethod
    def _signers_entries_back(remote_bytes, mine, fields, held=None):
        """Where the remote's copy ``remote_bytes`` of an archive signature (None: not downloaded), which verifies
        here, lacks the entry of a key set here under which the commit signature ``mine`` verifies (a copy written
        again under the current key alone by a machine that held none, say), or of a key the copy held at ``held``
        (one that verifies here, or None) has an entry of, the text of that copy with those keys' entries after
        its own; else None. The archive's entry of a key is what that key signed when the version was saved, so a
        machine still on that key verifies the archive again; nothing there is replaced."""
        def signers_entries(present):
            return (signing.held_entries(held) if held is not None else []) + [
                entry for key in _keys_that_signed(mine, present)
                for entry in _entries_of_bytes(signing.signature_text(
                    key, None, fields, archive_digest=mine.archive_sha256).encode("ascii"))]
        return _with_entries_after(remote_bytes, signers_entries, signing.archive_message(mine.archive_sha256, fields))

    def _restore_archive(self, record, mine):
        """Send this repository's archive of ``record`` (whose commit signature here is ``mine``) where the
        remote's is missing or is not the signed one; only where this machine holds the signed archive."""
        repo = self.repo
        local = repo._absolute_model_path(record)
        if not os.path.isfile(local) or not hmac.compare_digest(self._local_sha256(local), mine.archive_sha256):
            return
        if self._remote_archive_is(record.repo_path, local, mine):
            return
        self.send(local, record.repo_path)

    def _remote_archive_is(self, remote_path, local, mine):
        """Whether the remote's archive ``remote_path`` is the signed one (``mine`` names its digest and size), the
        local file ``local`` being it: by the listing's size and tag where they tell, else by a download bounded
        by the signed size, whose result is remembered with the tag."""
        listed = self.listed_file(remote_path)
        if listed is None:
            return False
        if listed.size is not None and mine.archive_size is not None and listed.size != mine.archive_size:
            return False
        known = self.memory.sha256(remote_path, listed.tag)
        if known is not None:
            return hmac.compare_digest(known, mine.archive_sha256)
        if listed.tag is not None:
            try:
                tag = self._local_tag(local, listed)
            except OSError:
                tag = None
            if tag is not None and hmac.compare_digest(tag, listed.tag):
                self.memory.remember(remote_path, listed.tag, mine.archive_sha256)
                return True
            if tag is not None and ":" in tag:
                return False  # a checksum of other bytes
            # An ETag that is not the one worked out here may still be of these bytes (an encrypting store's
            # looks like an MD5): the archive is downloaded once and its tag remembered.
        keys_id = _keys_id()
        refused = self.refused.get(remote_path)
        if refused is not None and listed.tag is not None and refused[0] == listed.tag:
            return False
        limit = mine.archive_size if mine.archive_size is not None else MAX_ARCHIVE_BYTES
        with tempfile.TemporaryDirectory(dir=os.path.dirname(local)) as scratch:
            copy = os.path.join(scratch, "copy")
            try:
                tag = self._download(remote_path, copy, limit)
            except FileNotFoundError:
                return False
            if tag is False or not os.path.isfile(copy):
                # Larger than signed: as the listing tells it, or for bytes of no known tag (read again next time).
                self.refused[remote_path] = (listed.tag if self._listed_too_large(remote_path, limit) else None,
                                             keys_id, "not the signed archive", None)
                return False
            digest = remotes.file_digest(copy, "sha256")
        # Remembered under the tag of the bytes downloaded: where the file changed since the listing, what the
        # listing names is judged again at the next push.
        self.memory.remember(remote_path, tag, digest)
        if not hmac.compare_digest(digest, mine.archive_sha256):
            self.refused[remote_path] = (tag, keys_id, "not the signed archive", None)
            return False
        return True


def _entries_taken_in(theirs, held, verifies):
    """The entries a fetch holds of a copy of entries ``theirs``, which verifies here (``verifies(entry)``: whether
    one entry does), in place of a held copy of entries ``held``, which does not: every held entry stays (it may
    verify under a key not set now: what a machine holds is never dropped for a copy), and of the copy's others as
    many as the file has room for, those that verify first; the copy's in its order, first, then the held ones it
    lacks. None where no entry of the copy that verifies finds room (the held copy then stays as it is)."""
    new = [entry for entry in theirs if entry not in held]
    room = signing.MAX_ENTRIES - len(held)
    chosen = ([entry for entry in new if verifies(entry)] + [entry for entry in new if not verifies(entry)])[:room]
    if not any(verifies(entry) for entry in chosen + [entry for entry in held if entry in theirs]):
        return None
    return [entry for entry in theirs if entry in chosen or entry in held] + \
        [entry for entry in held if entry not in theirs]


def _entries_of_bytes(data):
    """The entries of the signature file bytes ``data``, or none where they do not read as one."""
    if not data:
        return []
    try:
        content = json.loads(data.decode("ascii"))
    except (UnicodeDecodeError, ValueError, RecursionError):
        return []
    if not isinstance(content, dict) or content.get("format") != signing.SIGNATURE_FORMAT:
        return []
    return signing.signature_entries(content, sized="archive_size" in content)


def _keys_that_signed(mine, present=frozenset()):
    """The keys set here under which the commit signature ``mine`` verifies, but for those whose fingerprints are
    in ``present``."""
    signers = signing.verifying_fingerprints(mine.entries, *mine.messages()) - set(present)
    return [key for key in signing.verifying_keys() if signing.key_fingerprint(key) in signers]


def _with_entries_after(remote_bytes, candidates, message=None):
    """The text of the signature file ``remote_bytes`` (None: not downloaded) with, after its own entries, those of
    ``candidates(present)`` (``present``: the key fingerprints it has entries of) under a key it has no entry of;
    None where it does not read as a signature file or nothing changes. No entry of it is moved, and none is
    replaced but this: with ``message``, an entry under the fingerprint of a key set here that does not verify
    ``message`` under that key (what the stranger put there, which verifies for no one) gives way, in its place,
    to a candidate of that key that does."""
    theirs = _entries_of_bytes(remote_bytes)
    if not theirs:
        return None
    keys = {signing.key_fingerprint(key) for key in signing.verifying_keys()}
    altered = set()
    if message is not None:
        altered = {entry.key for entry in theirs if entry.key in keys} - signing.verifying_fingerprints(theirs, message)
    present = {entry.key for entry in theirs} - altered
    offered = [entry for entry in candidates(present) if entry.key is not None and entry.key not in present]
    mended = {}
    for entry in offered:
        if entry.key in altered and entry.key not in mended and \
                entry.key in signing.verifying_fingerprints([entry], message):
            mended[entry.key] = entry
    entries = []
    for entry in theirs:  # each altered key's first entry gives way to its mended one, its others go
        entry = mended.get(entry.key, entry)
        if entry.key not in mended or entry not in entries:
            entries.append(entry)
    for entry in offered:
        if entry.key not in altered and entry not in entries:
            entries.append(entry)
    entries = entries[:signing.MAX_ENTRIES]
    return signing.signature_file_text(entries) if entries != theirs else None


def _record_signature_of_bytes(data):
    """The ``RecordSignature`` the bytes ``data`` read as, or None where they read as none (junk, JSON of another
    shape, nesting past the parser's depth)."""
    try:
        content = json.loads(data.decode("ascii"))
    except (UnicodeDecodeError, ValueError, RecursionError):
        return None
    if not isinstance(content, dict):
        return None
    try:
        return signing.record_signature_of(content)
    except (ValueError, TypeError):
        return None


def _holds_record_of(data, commit_uuid):
    """Whether ``data`` reads as a commit signature that holds the record of ``commit_uuid`` (verified or not)."""
    signature = _record_signature_of_bytes(data)
    return signature is not None and signature.record.get("uuid") == str(commit_uuid)


def _read_at_most(path, limit):
    """The first ``limit`` bytes of the file ``path``, or None where it cannot be read."""
    try:
        with open(path, "rb") as source:
            return source.read(limit)
    except OSError:
        return None


def _write_bytes(path, data):
    """Write ``data`` at ``path`` whole (under a temporary name, renamed when complete), unless it holds them."""
    if isinstance(data, str):
        data = data.encode("ascii")
    with contextlib.suppress(OSError):
        with open(path, "rb") as source:
            if source.read(len(data) + 1) == data:
                return
    with fileio.completed(path) as partial:
        with open(partial, "wb") as sink:
            sink.write(data)


class MissingArchive(FileNotFoundError):
    """A commit that cannot be pushed: its archive is not in the repository."""


def uuid_or_none(text):
    """The commit id that the file name ``text`` spells in its canonical form, or None."""
    try:
        value = uuid.UUID(text)
    except (ValueError, TypeError, AttributeError):
        return None
    return value if str(value) == text else None


def signed_uuid_or_none(text):
    """The commit id of a signature file name ("<uuid>.sig", beside a commit or delete record), or None."""
    if isinstance(text, str) and text.endswith(signing.SIGNATURE_SUFFIX):
        return uuid_or_none(text[: -len(signing.SIGNATURE_SUFFIX)])
    return None


def commit_signature_fields(commit):
    """The fields of a commit record that its archive's signature in the earlier form covers, beside the
    archive's digest (earlier versions of the library read that signature; it covers fewer fields than the
    commit's signature in ".models")."""
    return {"uuid": str(commit.uuid), "name": commit.name,
            "parent_uuid": None if commit.parent_uuid is None else str(commit.parent_uuid),
            "repo_path": commit.repo_path}
