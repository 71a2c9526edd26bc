"""What a repository's remote lists and what its bytes are: listings, the tags that stand for a file's bytes,
bounded transfers, and what a machine remembers of the remote's files.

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
  trusted for this.
- Every download of a file that anyone who can write the store could make large is bounded before it starts
  (by the listing's size, where it gives one) and while it runs.
- What a process holds of the remote's files does not grow with the bytes anyone wrote there: a refusal is held
  as the tag, a bounded reason and the digest of the bytes refused, never the bytes; the bytes of small files
  are kept (to know them again without a download) only where they were not refused, and within a bound for all
  of them; what is held of a path that the listing of its folder no longer names is dropped.
- The memory (``Memory``, the root's hidden ``.remote-checks``) only saves work: what this machine found a remote
  file's bytes to be (their digest), which bytes it refused and why, and which warnings it gave. A note lost,
  cut or unreadable costs a check made again, never a verdict. It is written whole once per operation, merged
  under the root's lock with what the file holds then (so two processes of one machine keep each other's notes);
  a long operation appends its notes as it goes, and notes not written yet are written when the process ends,
  so an operation stopped part way keeps what it learned. Past its bound the memory forgets, oldest first, only
  notes of remote files that a listing made here no longer names (junk removed since, say), never the whole
  memory: a note of a file the listing still names is kept whatever their number, so junk costs one download per
  machine, whatever its count.
"""
import atexit
import contextlib
import hashlib
import hmac
import json
import os
import posixpath
import re
import stat
import tempfile
import time
import uuid
import weakref
from datetime import datetime, timedelta, timezone
from typing import NamedTuple, Optional

from divevi_ro_zera.deps.brevane_core import signing
from divevi_ro_zera.deps.brevane_core.beta.remotes import base as remotes
from divevi_ro_zera.deps.brevane_core.toolkit import fileio, use_channel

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
_MD5 = re.compile(r"[0-9a-f]{32}")


def _served(served):
    """The tag a reply names of the bytes it sent, or None, from the ``served`` value of a download: "<tag>",
    "date:<seconds>" or "<tag> date:<seconds>"."""
    if not isinstance(served, str):
        return None
    tag = served.partition(" ")[0]
    return None if not tag or _SERVED_AT.fullmatch(tag) else tag


# The reasons of refusals as the memory keeps them: short fixed texts (a stranger's bytes never lengthen a note).
REASONS = {
    "junk": "it does not read as the file it should be",
    "large": "it is larger than such a file can be",
    "altered": "it does not verify: it was altered, or it is another version's",
    "unverified": "it does not verify under the keys set here",
}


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


def names_bytes(tag, noted_tag, sha256=None, md5=None):
    """Whether the listed tag ``tag`` stands for the bytes that were read under the tag ``noted_tag`` and whose
    SHA-256 and MD5, worked out from them, are ``sha256`` and ``md5`` (None where unknown): it is that tag, or it
    names one of those digests in a form a listing gives ("sha256:<hex>", or the MD5 as an S3 store's ETag). An MD5
    tag and a SHA-256 tag cannot be tied to each other without the bytes: both digests are kept of bytes read."""
    if tag is None:
        return False
    return tag == noted_tag or (sha256 is not None and tag == "sha256:" + sha256) or (md5 is not None and tag == md5)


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


class Memory:
    """What this machine learned of the remote's files, kept across processes in the root's hidden file
    ``.remote-checks``: per remote path, the tag of the bytes it judged, their SHA-256 and its verdict on them
    ("good", or "refused" with a short reason and, where the verdict depends on the keys set, under which), and
    the MD5 of bytes of that SHA-256 where it was worked out from them; per remote path, the tag it was seen with
    when a warning named it, and which warnings; per local file, its size, time of change and SHA-256.

    What is noted of a remote file holds for the bytes it was learned of: under the tag they were read with, and
    under any tag a listing gives that names one of their digests (``names_bytes``: "sha256:<hex>" of their
    SHA-256, or their MD5 as an S3 store's ETag), so a store whose tags for the same bytes change form (MD5, then
    SHA-256, or back) costs no transfer again. ``read`` (a function of a remote path and a tag giving the (MD5,
    SHA-256) of the bytes this process downloaded from that path under that tag, or None) gives the digests of a
    note made without them.

    The file holds one note a line (JSON), the first line naming the format; a line that does not read is skipped,
    a later note of a key stands over an earlier one, and of a file larger than the bound only its last notes are
    read. ``save`` writes only where this process learned something, once: under the root's lock (``lock``, a
    function giving a context that holds it) it reads the file as it is now, lays this process's notes over it,
    and writes the whole back. Meanwhile, once ``CHECKPOINT_NOTES`` notes or ``CHECKPOINT_SECONDS`` have passed
    since the last write, the notes learned since are appended to the file (under the lock too); notes not written
    when the process ends are saved then.

    ``listed`` (a function of a remote folder giving the names its last listing here named, or None where this
    process did not list it) tells which notes a section past ``MAX_NOTES`` forgets, oldest first: of the remote's
    files, only those of a folder listed here that the listing does not name (what it names, or what may be
    named by the listing of a folder not listed here, is kept whatever the bound); of local files, any."""

    NAME = ".remote-checks"
    FORMAT = 2
    MAX_BYTES = 64 * 1024 * 1024  # of the file read: past it, the oldest notes
    MAX_NOTES = 50_000  # per section, past which it forgets notes of files no listing made here names
    CHECKPOINT_NOTES = 500
    CHECKPOINT_SECONDS = 5.0
    _WARNINGS = 8  # warnings remembered per file
    _VERDICTS = 4  # sets of keys a verdict that depends on them is kept under, per file
    _SECTIONS = ("file", "warned", "local", "claim", "version", "md5")
    _REMOTE_SECTIONS = ("file", "warned", "claim", "version", "md5")  # keyed by a remote path

    def __init__(self, root, lock=None, listed=None, read=None):
        self.path = os.path.join(root, self.NAME)
        self._lock = lock or contextlib.nullcontext
        self._listed = listed or (lambda folder: None)
        self._read_digests = read or (lambda path, tag: None)
        self._notes = None  # section -> {key: note}, oldest first
        self._changed = {section: {} for section in self._SECTIONS}  # notes this process set (None: removed)
        self._appended = False  # whether notes were appended since the file was last written whole
        self._unwritten, self._written_at = 0, time.monotonic()

    # --- the file ---------------------------------------------------------------------------------------------

    def _read(self):
        """The notes the file holds now: section -> {key: note}, in the file's order."""
        notes = {section: {} for section in self._SECTIONS}
        try:
            # Opened without following a link or waiting on a pipe: only a plain file is read.
            descriptor = os.open(self.path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOFOLLOW)
        except OSError:
            return notes
        try:
            status = os.fstat(descriptor)
            if not stat.S_ISREG(status.st_mode):
                return notes  # a folder or a device there: nothing to read (and a save cannot write it)
            start = max(0, status.st_size - self.MAX_BYTES)
            os.lseek(descriptor, start, os.SEEK_SET)
            chunks, left = [], self.MAX_BYTES
            while left > 0:
                chunk = os.read(descriptor, min(left, 1 << 20))
                if not chunk:
                    break
                chunks.append(chunk)
                left -= len(chunk)
            raw = b"".join(chunks)
        except OSError:
            return notes
        finally:
            os.close(descriptor)
        lines = raw.split(b"\n")
        if start:
            lines = lines[1:]  # a line cut by the bound
        elif not lines or _format_of(lines[0]) != self.FORMAT:
            return notes  # another format (an earlier version's): the checks are only made again
        for line in lines:
            note = _note_of(line)
            if note is not None:
                section, key, value = note
                notes[section].pop(key, None)  # a later line stands: it moves to the end
                notes[section][key] = value
        return notes

    def _load(self):
        if self._notes is None:
            self._notes = self._read()
        return self._notes

    def save(self):
        """Write what this process learned since the last save, merged with the file as it is now, whole; a failure
        to write costs only checks made again."""
        if not any(self._changed.values()) and not self._appended:
            return
        changed, self._changed = self._changed, {section: {} for section in self._SECTIONS}
        self._appended, self._unwritten, self._written_at = False, 0, time.monotonic()
        _unsaved.discard(self)
        with contextlib.suppress(OSError), self._lock():
            notes = self._read()
            for section, values in changed.items():
                for key, value in values.items():
                    notes[section].pop(key, None)
                    if value is not None:
                        notes[section][key] = value
            for section in self._SECTIONS:
                self._cut(section, notes[section])
            self._notes = notes
            lines = [json.dumps({"format": self.FORMAT})]
            for section in self._SECTIONS:
                lines.extend(_line(section, key, value) for key, value in notes[section].items())
            with fileio.completed(self.path) as partial:
                with open(partial, "w", encoding="utf-8") as sink:
                    sink.write("\n".join(lines) + "\n")

    def _named(self, path):
        """Whether the last listing here of the folder of the remote path ``path`` names it; None where this
        process listed no such folder."""
        folder, name = posixpath.split(path)
        names = self._listed(folder)
        return None if names is None else name in names

    def _cut(self, section, notes):
        """Cut the notes of ``section`` (key -> note, oldest first) to ``MAX_NOTES`` where it can: forgetting the
        oldest of remote files that a listing made here shows gone (of local files, the oldest)."""
        extra = len(notes) - self.MAX_NOTES
        if extra <= 0:
            return
        gone = [key for key in notes if section not in self._REMOTE_SECTIONS or self._named(key) is False]
        for key in gone[:extra]:
            del notes[key]

    def _append(self):
        """Append to the file the notes this process set since it last wrote (removals wait for the next save),
        under the root's lock: an operation stopped part way keeps them. Where the file is not a plain file of this
        format, or would grow past ``MAX_BYTES``, it is written whole instead (``save``)."""
        self._unwritten, self._written_at = 0, time.monotonic()
        lines = [_line(section, key, value) for section in self._SECTIONS
                 for key, value in self._changed[section].items() if value is not None]
        if not lines:
            return
        data = ("\n".join(lines) + "\n").encode("utf-8")
        with contextlib.suppress(OSError), self._lock():
            try:
                descriptor = os.open(self.path, os.O_RDWR | os.O_APPEND | os.O_NONBLOCK | os.O_NOFOLLOW)
            except OSError:
                descriptor = None
            if descriptor is not None:
                try:
                    status = os.fstat(descriptor)
                    if stat.S_ISREG(status.st_mode) and status.st_size + len(data) < self.MAX_BYTES and \
                            _format_of(os.pread(descriptor, 64, 0).split(b"\n")[0]) == self.FORMAT:
                        if os.pread(descriptor, 1, status.st_size - 1) != b"\n":
                            data = b"\n" + data  # after a line cut short: the notes start on lines of their own
                        view = memoryview(data)
                        while view:
                            view = view[os.write(descriptor, view):]
                        for section in self._SECTIONS:
                            values = self._changed[section]
                            for key in [key for key, value in values.items() if value is not None]:
                                del values[key]
                        self._appended = True
                        return
                finally:
                    os.close(descriptor)
            self.save()

    @property
    def _dirty(self):
        """Whether this process learned something the file does not hold yet."""
        return any(self._changed.values())

    def _set(self, section, key, value):
        notes = self._load()[section]
        if notes.get(key) == value:
            return
        notes.pop(key, None)
        if value is not None:
            notes[key] = value
        self._changed[section][key] = value
        _unsaved.add(self)
        self._unwritten += 1
        if self._unwritten >= self.CHECKPOINT_NOTES or \
                time.monotonic() - self._written_at >= self.CHECKPOINT_SECONDS:
            self._append()

    def _get(self, section, key):
        return self._load()[section].get(key)

    # --- remote files -------------------------------------------------------------------------------------------

    def _file(self, path, tag):
        """The note of the remote file ``path`` where it was made for the bytes listed with ``tag`` (their tag, or
        one naming a digest of them), else None."""
        if tag is None:
            return None
        note = self._get("file", path)
        return note if note is not None and self._stands_for(path, tag, note) else None

    def _stands_for(self, path, tag, note):
        """Whether the listed tag ``tag`` stands for the bytes of the note ``note`` of the remote file ``path``."""
        md5 = self._get("md5", path) if note[1] is not None else None
        return names_bytes(tag, note[0], note[1], md5[1] if md5 is not None and md5[0] == note[1] else None)

    def same_bytes_as(self, path, noted_tag, tag):
        """Whether the bytes of the remote file ``path`` listed with ``tag`` are those a note made under
        ``noted_tag`` was made of: the same tag, or both standing for the bytes its file note was made of."""
        if tag is None or noted_tag == tag:
            return tag is not None
        note = self._get("file", path)
        return note is not None and note[1] is not None and self._stands_for(path, tag, note) and \
            self._stands_for(path, noted_tag, note)

    def sha256(self, path, tag):
        """The SHA-256 of the bytes the remote's file ``path`` holds when listed with ``tag``, where known."""
        note = self._file(path, tag)
        return None if note is None else note[1]

    def good(self, path, tag, keys=None):
        """Whether the bytes of the remote's file ``path`` listed with ``tag`` were found to pass, under any keys
        or under the keys ``keys`` (a ``keys_id``)."""
        note = self._file(path, tag)
        return note is not None and note[2] == "good" and (note[3] is None or keys in note[3])

    def refusal(self, path, tag, keys=None):
        """Why the bytes of the remote's file ``path`` listed with ``tag`` were refused, under any keys or under
        the keys ``keys`` (a ``keys_id``), or None where that is not known."""
        note = self._file(path, tag)
        if note is None or note[2] != "refused" or (note[3] is not None and keys not in note[3]):
            return None
        return REASONS.get(note[4], REASONS["junk"])

    def remember(self, path, tag, sha256=None, verdict=None, keys=None, why=None):
        """Note that the remote's file ``path`` listed with ``tag`` (the tag of the bytes judged) holds the bytes
        of SHA-256 ``sha256`` (where given) and the verdict on them: "good", or "refused" for the reason ``why``
        (a key of ``REASONS``) under any keys (``keys`` None) or the keys ``keys`` (a ``keys_id``: the verdict is
        kept under each of the last ``_VERDICTS`` sets of keys it was reached under)."""
        if tag is None:
            return
        read = self._read_digests(path, tag)
        md5 = None
        if read is not None and sha256 in (None, read[1]):
            md5, sha256 = read  # worked out from the bytes downloaded under this tag
        note = self._file(path, tag)
        old_sha = None if note is None else note[1]
        if sha256 is not None and old_sha not in (None, sha256):
            note = None  # other bytes under the same tag: what was noted of them goes
        if md5 is not None:
            self._set("md5", path, [sha256, md5])
        if verdict is None:
            held = [None, None, None] if note is None else note[2:]
        elif keys is None:
            held = [verdict, None, why]
        else:
            under = note[3] if note is not None and note[2] == verdict and note[3] is not None else []
            held = [verdict, (under if keys in under else under + [keys])[-self._VERDICTS:], why]
        self._set("file", path, [tag, sha256 if sha256 is not None else old_sha, *held])

    def claimed(self, path, tag):
        """What the bytes of the remote's signature ``path`` listed with ``tag`` (one that verifies under none of
        the keys set here) claim of the record they sign: its name ("" where they sign no record of that commit)
        and parent (a text, None for no parent), or None where that is not known."""
        note = self._get("claim", path) if tag is not None else None
        return None if note is None or not self.same_bytes_as(path, note[0], tag) else (note[1], note[2])

    def claim(self, path, tag, name, parent):
        """Note that the bytes of the remote's signature ``path`` listed with ``tag`` claim that the record they
        sign is of ``name``, on the parent ``parent`` (a text, or None)."""
        if tag is not None:
            self._set("claim", path, [tag, name, parent])
            self._digests_noted(path, tag)

    def _digests_noted(self, path, tag):
        """Note the digests of the bytes of the remote file ``path`` that this process downloaded under ``tag``
        (where it did, and nothing noted of that file stands for them yet), so that a note made under that tag
        holds under any tag naming them."""
        if tag is not None and self._file(path, tag) is None and self._read_digests(path, tag) is not None:
            self.remember(path, tag)

    def forget(self, path):
        self._set("file", path, None)
        self._set("md5", path, None)

    # --- versions held as notes (``_records``: a record no key set here verifies) ---------------------------------

    def version_noted(self, path, tag):
        """(name, parent text or None, archive path) of the version that the bytes of the remote's file ``path`` (its
        record, or a signature holding it) listed with ``tag`` name, where noted (``note_version``), else None."""
        note = self._get("version", path) if tag is not None else None
        return None if note is None or not self.same_bytes_as(path, note[0], tag) else (note[1], note[2], note[3])

    def version_last_noted(self, path):
        """(tag, name, parent text or None, archive path) as last noted of the remote's file ``path``, whatever the
        remote holds now (for a process that has not listed its folder), or None."""
        note = self._get("version", path)
        return None if note is None else tuple(note)

    def noted_versions(self):
        """(remote path, tag, name, parent text or None, archive path) of every version noted (``note_version``); read
        from the file as it is now where this process has not read it yet, without keeping what was read (the notes
        this process uses are read at their first use, with what other processes learned until then)."""
        notes = self._notes if self._notes is not None else self._read()
        return [(path, *note) for path, note in notes["version"].items()]

    def note_version(self, path, tag, name, parent, repo_path):
        """Note that the remote's file ``path`` listed with ``tag`` names a version of ``name`` on ``parent`` (a text,
        or None) whose archive is ``repo_path``; ``tag`` None: forget what was noted of it."""
        self._set("version", path, None if tag is None else [tag, name, parent, repo_path])
        self._digests_noted(path, tag)

    def warned(self, path, tag, what):
        """Whether this machine gave the warning ``what`` (a short text naming it) about the remote's file
        ``path`` while the listing gave ``tag``; notes that it did, so that the next call says so."""
        if tag is None:
            return False
        note = self._get("warned", path)
        same = note is not None and self.same_bytes_as(path, note[0], tag)
        if same and what in note[1]:
            return True
        given = (note[1] if same else []) + [what]
        self._set("warned", path, [tag, given[-self._WARNINGS:]])
        return False

    # --- local files -------------------------------------------------------------------------------------------

    def local_sha256(self, path, relative):
        """The SHA-256 of the local file ``path`` (``relative`` to the root), worked out again only after it
        changed."""
        status = os.stat(path)
        known = self._get("local", relative)
        if known is not None and known[:2] == [status.st_size, status.st_mtime_ns]:
            return known[2]
        digest = remotes.file_digest(path, "sha256")
        self._set("local", relative, [status.st_size, status.st_mtime_ns, digest])
        return digest


# The memories holding notes not saved yet: each is saved when the process ends.
_unsaved = weakref.WeakSet()


@atexit.register
def _save_unsaved():
    for memory in list(_unsaved):
        with contextlib.suppress(Exception):
            memory.save()


def _line(section, key, value):
    return json.dumps([section, key, *value], separators=(",", ":"))


def _format_of(line):
    try:
        head = json.loads(line.decode("utf-8"))
    except (UnicodeDecodeError, ValueError, RecursionError):
        return None
    return head.get("format") if isinstance(head, dict) else None


def _note_of(line):
    """(section, key, note) of one line of the memory, or None where it reads as no note."""
    try:
        item = json.loads(line.decode("utf-8"))
    except (UnicodeDecodeError, ValueError, RecursionError):
        return None
    if not isinstance(item, list) or len(item) < 2 or not isinstance(item[1], str):
        return None
    section, key, value = item[0], item[1], item[2:]
    if section == "file":
        if len(value) == 5 and isinstance(value[0], str) and (value[1] is None or signing._is_hex_digest(value[1])) \
                and value[2] in (None, "good", "refused") and (value[3] is None or (
                    isinstance(value[3], list) and all(isinstance(keys, str) for keys in value[3]))) \
                and (value[4] is None or value[4] in REASONS):
            return section, key, value
    elif section == "warned":
        if len(value) == 2 and isinstance(value[0], str) and isinstance(value[1], list) \
                and all(isinstance(what, str) for what in value[1]):
            return section, key, [value[0], value[1][-Memory._WARNINGS:]]
    elif section == "local":
        if len(value) == 3 and all(type(n) is int for n in value[:2]) and signing._is_hex_digest(value[2]):
            return section, key, value
    elif section == "claim":
        if len(value) == 3 and isinstance(value[0], str) and isinstance(value[1], str) and len(value[1]) <= 1024 \
                and (value[2] is None or uuid_or_none(value[2]) is not None):
            return section, key, value
    elif section == "md5":  # the MD5 of the bytes of a SHA-256
        if len(value) == 2 and signing._is_hex_digest(value[0]) and isinstance(value[1], str) \
                and _MD5.fullmatch(value[1]):
            return section, key, value
    elif section == "version":  # a version held as a note: tag, name, parent, archive path
        if len(value) == 4 and all(isinstance(text, str) and len(text) <= 1024 for text in value[:2] + value[3:]) \
                and (value[2] is None or uuid_or_none(value[2]) is not None):
            return section, key, value
    return None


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


def tag_of_bytes(remote_path, path, served, listed, clock=None):
    """The tag, in the form the remote lists, of the bytes of the local file ``path`` downloaded from
    ``remote_path`` (``served``: the tag the reply named, or None; ``listed``: the ``RemoteFile`` of the listing
    made just before, or None; ``clock``: the latest time of change that the listings made before the download
    name, or None), or None where nothing tells it: what is remembered of those bytes is remembered under it, so
    that it holds for them alone (the file may have changed between the listing and the download).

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
        if when is None or clock is None:
            return None
        return claimed if clock >= when[0] + when[1] else None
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
        it, once: a stray file in a record folder must not stop every fetch and push."""
        found = FolderListing()
        for name in self.list(folder):
            commit_uuid = uuid_or_none(name)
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

    def download(self, source, target, limit):
        """Download the remote's file ``source`` to ``target`` unless it holds more than ``limit`` bytes (which the
        listing's size tells without a request): the tag of the bytes downloaded (``tag_of_bytes``), None where
        nothing tells it, or False when the file is too large (nothing is written). ``FileNotFoundError`` where
        the remote holds no such file."""
        if self._listed_too_large(source, limit):
            return False
        clock = self.clock  # what the listings made before this download show of the store's own clock
        self._read.pop(source, None)
        fitted, served = remotes.download_tagged(self.client, source, target, limit)
        if not fitted:
            return False
        if not os.path.isfile(target):
            return None
        tag = tag_of_bytes(source, target, served, self.listed_file(source), clock)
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


def write_bytes(path, data):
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
