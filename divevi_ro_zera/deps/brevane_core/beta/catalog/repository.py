"""A local, append-only store of committed models, mirrored to a remote file store.

Layout under the root, the same on the remote: ".models/<uuid>" holds the commit record of each commit and,
with a store key configured, ".models/<uuid>.<fingerprint>.sig" its signature under the key of that fingerprint
(one file per key); ".deleted/<uuid>" the delete record of each deleted commit (the same text) and
".deleted/<uuid>.<fingerprint>.sig" its signatures; each commit's ``repo_path`` its model's zip archive. Folders
that earlier versions of the library wrote also hold ".models/<uuid>.sig", ".deleted/<uuid>.sig" (every key's
entries in one file) and "<repo_path>.sig" (an archive's signature): those are read, never written.
Records and archives are never rewritten by the repository's own operations, and never removed, with two
exceptions: a cached archive that fails its signature is not kept (the next load downloads it again), and a
record held here that its signature does not cover, while that signature verifies the record it holds (a
record file read from the remote while its key was not listed or set), is replaced by the signed record.

Every record and archive is written under a hidden temporary name in its folder and renamed when complete
(a downloaded record only when it reads as a record), so a file at a final path is always whole. A commit
writes its archive and signatures before its record, so a save that fails or is killed leaves no record
behind; push sends them in the same order. A record must be named by its own uuid, and a record read later
never replaces a commit the repository holds (only the signed record does, as said above). What a remote
serves is bounded: a record larger than ``MAX_RECORD_BYTES``, or a signature larger than a signature can be,
is not kept, and neither is a record that does not read or whose field is longer than a record needs
(``_records``); a warning names it once and this repository object does not download it again. With a store
key set, a version the remote lists whose record no key set here verifies is held as a note of its id, name and
parent (``_records.NotedCommit``), not as its record: its record is read again, and held whole from then on,
where a step needs its other fields (``whole``), and the note leaves once the remote no longer lists it. A lookup
by commit id judges a version under the keys set at that moment (``version``). Commits into one root are
serialised across processes by an advisory lock on the file ".lock" in the root.

What takes part. With a store key configured (``brevane_core.signing``), a commit's signature covers its
archive's digest and every field of its record, and holds the record itself, so it is checked without the
archive and an edited record file changes nothing. ``members()`` are the commits that take part in
histories, listings, saves and push's checks: with a key, those whose signature verifies (under the current
key or an earlier one); without a key (nothing can be checked), all of them; ``members(trusted=True)`` all of
them too, for a caller who takes the store's word. From either, a commit that names itself as its parent,
whose parent links form a cycle, or that follows such a commit, is left out (a commit that follows a version
of another kind takes part as the store holds it; a save on such a parent is refused). Every commit left out is named in a warning, once per repository
object; one that does not authenticate, and a delete record that does not count, once per machine while the
remote lists its file unchanged (for a folder without a remote, once per repository object), and a version
withdrawn by a withdrawal that verifies here not at all (it is no news). A delete record counts, with a key,
only when its signature verifies (``deleted``); the trusted view also takes the word of the others.

Push first takes in the remote's records (as fetch does) and then sends what the remote lacks, a commit's
parent before the commit. It never sends a line of versions that would branch a model's history on the
remote: a version saved on a parent that already has another live version of that name on the remote (saved
on another machine meanwhile) is held back, with the versions that follow it here; every other commit is
pushed and then a ``ValueError`` names the versions held back and the way out, as code to run: save the
latest of them again on the remote's latest version first, then delete the versions held back, then push.
A live version signed under a key that is not listed (an earlier key the team forgot to list) is held back
too, with its followers: once that key is listed it may branch the name; the refusal says to list the key, or
to withdraw the version. A delete signature written here reaches the remote at the next push, whatever the
remote held before.
"""
import contextlib
import errno
import fcntl
import hashlib
import hmac
import json
import os
import posixpath
import stat
import tempfile
import threading
import time
import uuid
import zipfile
import zlib
from dataclasses import fields
from typing import Dict, List

from divevi_ro_zera.deps.brevane_core import ModuleBase
from divevi_ro_zera.deps.brevane_core import signing
from divevi_ro_zera.deps.brevane_core.beta.catalog import ImmutableModelCommit, ModelCommitMetadata
from divevi_ro_zera.deps.brevane_core.beta.catalog import _names, _refusals, _sync
from divevi_ro_zera.deps.brevane_core.beta.catalog._held_signatures import HeldSignatures as _HeldSignatures
from divevi_ro_zera.deps.brevane_core.beta.catalog._records import field_fault, is_note
from divevi_ro_zera.deps.brevane_core.beta.catalog._refusals import AlteredArchive, SignedUnderAnotherKey, \
    UnsignedVersions, UnverifiedRival
from divevi_ro_zera.deps.brevane_core.beta.catalog._sync import (  # noqa: F401 - the store's bounds, named here
    MAX_ARCHIVE_BYTES, MAX_RECORD_BYTES, commit_signature_fields, keyed_uuid_or_none as
    _keyed_uuid_or_none, signed_uuid_or_none as _signed_uuid_or_none, uuid_or_none as _uuid_or_none)
from divevi_ro_zera.deps.brevane_core.beta.catalog._remote_files import write_bytes as _write_bytes
from divevi_ro_zera.deps.brevane_core.beta.remotes import NoOpRemote
from divevi_ro_zera.deps.brevane_core.toolkit import fileio, use_channel

try:
    import jsons
except ImportError:  # the small layer of our own serves when the library is not installed
    from divevi_ro_zera._platform import jsons

log = use_channel("REPOSITORY")

# The archive's members: DEFLATE at this level (measured: benchmarks/catalog_save_bench.py), except a member
# whose sample does not shrink below COMPRESSED_SHARE of its size, which is stored as it is.
DEFLATE_LEVEL = 1
COMPRESSED_SHARE = 0.9
_SAMPLE_BYTES = 256 * 1024  # bytes of a member read at its start, middle and end to judge it
_SMALL_MEMBER = 64 * 1024  # members up to this size are deflated without judging them
# The mark of a delete signature written here that the next push sends whatever the remote holds.
_UNPUSHED = _sync.UNPUSHED
# The versions a warning names a line each, per reason (a stranger's thousand records make no page of warnings).
_WARNED_LINES = 10


class _View:
    """What takes part in a repository, as worked out at one ``stamp`` (its generation and the keys): the ids
    of the ``members`` (a dict used as an ordered set, in table order), of the ``links`` and, by name, of the
    members (``by_name``), the links (``links_by_name``), the ``obstructions`` and the ``withdrawn`` ones (see
    ``Repository.links``, ``Repository.obstructions`` and ``Repository.withdrawn_beside``)."""

    __slots__ = ("stamp", "members", "links", "obstructions", "withdrawn", "by_name", "links_by_name")

    def __init__(self, stamp, members, commits):
        self.stamp, self.members, self.links, self.obstructions, self.withdrawn = stamp, members, set(), {}, {}
        self.by_name, self.links_by_name = {}, {}
        for commit_uuid in members:
            self.by_name.setdefault(commits[commit_uuid].name, []).append(commit_uuid)


def _kind_of(record):
    return record.kind, record.feature, record.algorithm


class _RootLock:
    """The advisory lock of one lock file, one object per file in the process."""

    _known = {}
    _known_guard = threading.Lock()

    def __init__(self, path):
        self.path = path
        self._guard = threading.RLock()
        self._depth = 0
        self._file = None
        self.hold = 0  # counts the holds: a new one each time the lock is taken afresh

    @classmethod
    def of(cls, path):
        folder, name = os.path.split(path)
        key = os.path.join(os.path.realpath(folder), name)  # the lock file itself is never followed
        with cls._known_guard:
            return cls._known.setdefault(key, cls(key))

    @contextlib.contextmanager
    def held(self):
        with self._guard:
            if self._depth == 0:
                lock_file = _open_lock_file(self.path)
                try:
                    fcntl.flock(lock_file.fileno(), fcntl.LOCK_EX)
                except BaseException:
                    lock_file.close()
                    raise
                self._file = lock_file
                self.hold += 1
            self._depth += 1
            try:
                yield
            finally:
                self._depth -= 1
                if self._depth == 0:
                    lock_file, self._file = self._file, None
                    lock_file.close()  # closing the file releases the lock


def _open_lock_file(path):
    """The lock file ``path``, created when missing; anything there but a plain file (a link, a folder, a
    pipe) is refused with an error naming it, before it is followed or waited on."""
    try:
        descriptor = os.open(path, os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | os.O_NONBLOCK, 0o644)
    except OSError as exc:
        if exc.errno in (errno.ELOOP, errno.EISDIR, errno.ENXIO, errno.EMLINK):
            raise OSError(exc.errno, f"The repository lock {path} is not a plain file") from None
        raise
    if not stat.S_ISREG(os.fstat(descriptor).st_mode):
        os.close(descriptor)
        raise OSError(errno.EINVAL, f"The repository lock {path} is not a plain file")
    return os.fdopen(descriptor, "a+b")


# How long after a folder's time of change a listing of it must begin to prove that the folder gained no file since
# (while its time of change stays the same): longer than the step of the file system's times, which a time of
# whole seconds shows to be coarse (some network and removable file systems keep 1 or 2 s), else the clock tick
# by which even a fine-grained file system's times advance.
_SETTLED_NS = 2_500_000_000
_SETTLED_FINE_NS = 50_000_000


def _settled_ns(changed_ns):
    return _SETTLED_NS if changed_ns % 1_000_000_000 == 0 else _SETTLED_FINE_NS


def _folder_state(folder):
    """What changes whenever a file is added to, removed from or renamed in ``folder``: its device, inode and time
    of change (in nanoseconds); None where it cannot be read."""
    try:
        status = os.stat(folder)
    except OSError:
        return None
    return status.st_dev, status.st_ino, status.st_mtime_ns


def _fresh(record):
    """A new record object with the fields of ``record`` (a note: a new note) and its deleted flag false."""
    if is_note(record):
        return record.fresh()
    return ModelCommitMetadata(**{f.name: getattr(record, f.name) for f in fields(ImmutableModelCommit)})


def _member_compression(path):
    """How an archive member is stored: (``zipfile.ZIP_DEFLATED``, ``DEFLATE_LEVEL``), or
    (``zipfile.ZIP_STORED``, None) for a file whose samples at its start, middle and end do not shrink below
    ``COMPRESSED_SHARE`` of their size under that level (random weights, data compressed already)."""
    size = os.path.getsize(path)
    if size <= _SMALL_MEMBER:
        return zipfile.ZIP_DEFLATED, DEFLATE_LEVEL
    sample = bytearray()
    with open(path, "rb") as source:
        for start in sorted({0, max(0, size // 2 - _SAMPLE_BYTES // 2), max(0, size - _SAMPLE_BYTES)}):
            source.seek(start)
            sample += source.read(_SAMPLE_BYTES)
    if len(zlib.compress(bytes(sample), DEFLATE_LEVEL)) > COMPRESSED_SHARE * len(sample):
        return zipfile.ZIP_STORED, None
    return zipfile.ZIP_DEFLATED, DEFLATE_LEVEL


class Repository(_HeldSignatures):
    """A local repository of model commits attached to one remote client."""

    _COMMITS = ".models"
    _DELETED = ".deleted"
    _LOCK = ".lock"

    def __init__(self, local_repo_root: str, remote_client, nickname: str = "", read_only: bool = False,
                 default_repository: bool = False):
        if not isinstance(local_repo_root, str):
            raise TypeError(f"local_repo_root must be text, got {type(local_repo_root).__name__}")
        if nickname is not None and not isinstance(nickname, str):
            raise TypeError(f"nickname must be text, got {type(nickname).__name__}")
        if local_repo_root.startswith("~"):
            home = os.environ.get("HOME")
            if not home:
                raise ValueError("Unable to use ~ in configured repo root because $HOME is unset")
            local_repo_root = local_repo_root.replace("~", home)
        self._local_root = local_repo_root
        self._remote_client = remote_client
        self._nickname = nickname
        self._read_only = read_only
        self._default_repository = default_repository
        self._commits_folder = os.path.join(local_repo_root, self._COMMITS)
        self._deletes_folder = os.path.join(local_repo_root, self._DELETED)
        self._commits: Dict[uuid.UUID, ModelCommitMetadata] = {}
        self._name = os.path.split(local_repo_root)[1]
        self._warned = set()
        # Why each commit's record does not authenticate (None: it does), under the keys it was judged with.
        self._faults, self._fault_keys = {}, None
        # The commits with a delete record here, whether it counts or not (the trusted view takes its word).
        self._delete_records = set()
        # What takes part is worked out once per generation, which every change of what is held advances.
        self._generation, self._views = 0, {}
        # Each commit of the table as the last rebuild found it (its deleted mark): a rebuild that finds the
        # same keeps the entries and what was worked out from them.
        self._basis = {}
        # The keys under which the delete records were last judged: a change of the keys set (an earlier key
        # listed, say) judges them again at the next look at the table.
        self._delete_keys = None
        # The delete records that do not count, not reported yet: (path, record, why).
        self._ignored = []
        # The commits whose delete record is held here but does not verify (signed under a key not listed here,
        # say): live here, they may be withdrawn for a teammate.
        self._withdrawn_elsewhere = frozenset()
        # By (folder, commit id), the key fingerprints of the signature files of one key's own held here (as the
        # last look at the folders found them, and those written since).
        self._held_prints = {}
        self._places = None  # (generation, commit id -> its place in the table)
        # The names of the record folders' files at the last look (so that the next looks read only what arrived),
        # and the hold of the root's lock it was made in (None: none held); by folder, its state at its last
        # listing and when that listing began.
        self._seen_names, self._looked_in, self._listed_states = None, None, {}
        # The commits marked deleted here whose delete record was not written (yet).
        self._unbacked = set()
        # Whether the report of the delete records that do not count waits (a lookup by commit id taking in the
        # files of its version first, after which they may count).
        self._reports_held = False
        # The remote side: listings, what was learned of the remote's files, fetch, pull and push.
        self._sync = _sync.Sync(self)
        self._init_if_bare()
        self._initialize_from_commits()

    # --- properties ---------------------------------------------------------------------------

    @property
    def commits(self) -> Dict[uuid.UUID, ModelCommitMetadata]:
        return self._commits

    @property
    def name(self) -> str:
        return self._name

    @property
    def root(self) -> str:
        return self._local_root

    @property
    def nickname(self) -> str:
        return self._nickname

    @property
    def read_only(self) -> bool:
        return self._read_only

    @property
    def default_repository(self) -> bool:
        return self._default_repository

    @property
    def own_folder(self) -> bool:
        """Whether the repository is only the user's own folder: its remote is the no-op remote."""
        return isinstance(self._remote_client, NoOpRemote)

    def _warn_once(self, key, message, *args, visible=False):
        """Log a warning about ``key`` (a file) the first time this repository meets it; ``visible``: one that
        concerns what a load or a listing gives, also a ``signing.StoreWarning``."""
        if key not in self._warned:
            self._warned.add(key)
            if visible:
                signing.warn(log, message, *args)
            else:
                log.warning(message, *args)

    # --- paths -------------------------------------------------------------------------------------

    def _absolute_commit_path(self, model) -> str:
        return os.path.join(self._commits_folder, str(model.uuid))

    def _absolute_delete_path(self, model) -> str:
        return os.path.join(self._deletes_folder, str(model.uuid))

    def _relative_commit_path(self, model) -> str:
        return os.path.join(self._COMMITS, str(model.uuid))

    def _relative_delete_path(self, model) -> str:
        return os.path.join(self._DELETED, str(model.uuid))

    def _signature_file(self, folder, commit_uuid, fingerprint=None) -> str:
        """The local path of the signature in ``folder`` (".models" or ".deleted") of the commit ``commit_uuid``
        at the name of the key of ``fingerprint``, or (None) in the earlier form."""
        name = str(commit_uuid) + signing.SIGNATURE_SUFFIX if fingerprint is None else \
            signing.keyed_name(commit_uuid, fingerprint)
        return os.path.join(self._local_root, folder, name)

    @staticmethod
    def _relative_signature_file(folder, commit_uuid, fingerprint=None) -> str:
        """The remote path of the signature of ``_signature_file``."""
        name = str(commit_uuid) + signing.SIGNATURE_SUFFIX if fingerprint is None else \
            signing.keyed_name(commit_uuid, fingerprint)
        return posixpath.join(folder, name)

    def _absolute_commit_signature_path(self, model, fingerprint=None) -> str:
        return self._signature_file(self._COMMITS, model.uuid, fingerprint)

    def _relative_commit_signature_path(self, model, fingerprint=None) -> str:
        return self._relative_signature_file(self._COMMITS, model.uuid, fingerprint)

    def _absolute_delete_signature_path(self, model, fingerprint=None) -> str:
        return self._signature_file(self._DELETED, model.uuid, fingerprint)

    def _relative_delete_signature_path(self, model, fingerprint=None) -> str:
        return self._relative_signature_file(self._DELETED, model.uuid, fingerprint)

    def _unpushed_mark(self, commit_uuid) -> str:
        """The hidden file that marks the delete signature of ``commit_uuid``, written here, as not pushed yet."""
        return os.path.join(self._deletes_folder, f".{commit_uuid}{_UNPUSHED}")

    def _absolute_model_path(self, model) -> str:
        """The local path of the model's archive; a ``repo_path`` that leaves the root is refused."""
        repo_path = model.repo_path
        root = os.path.abspath(self._local_root)
        target = os.path.abspath(os.path.join(root, repo_path))
        if os.path.isabs(repo_path) or os.path.commonpath([root, target]) != root or target == root:
            raise ValueError(f"Model archive path `{repo_path}` leaves the repository root")
        return os.path.join(self._local_root, repo_path)

    # --- records --------------------------------------------------------------------------------------

    def _init_if_bare(self):
        for folder in (self._commits_folder, self._deletes_folder):
            if os.path.lexists(folder) and not os.path.isdir(folder):
                raise NotADirectoryError(errno.ENOTDIR, "The repository's record folder is not a folder", folder)
            os.makedirs(folder, exist_ok=True)

    def _follow_keys(self):
        """Judge the delete records again when the keys set changed since they were last judged, so that a
        withdrawal counts under exactly the keys set now, as what takes part does (at each listing, history and
        load: the catalog's lookups call this)."""
        if tuple(signing.verifying_keys()) != self._delete_keys:
            self._initialize_from_commits()
            self._settle_notes()
        self._report_ignored()

    def _initialize_from_commits(self):
        # Rebuilt entries are fresh objects, made from the records held (records are immutable: a commit the
        # table holds is never read again), and only the delete records mark them: an in-memory mark that no
        # delete record backs (a delete whose write failed) is gone after the rebuild. The table takes the new
        # entries only once they are all made, so a rebuild that fails leaves it as it was. Where the folders
        # only gained files since the last look (and the keys are the same), only those are read: a look costs
        # what arrived, not what the folder holds.
        self._looked_in = self._held_hold()  # a commit in the same hold of the lock needs no look of its own
        for commit_uuid in list(self._unbacked):  # a delete whose record could not be written: the mark goes
            self._unbacked.discard(commit_uuid)
            record = self._commits.get(commit_uuid)
            if record is not None and record.deleted and \
                    not os.path.lexists(os.path.join(self._deletes_folder, str(commit_uuid))):
                self._commits[commit_uuid] = _fresh(record)
                self._basis[commit_uuid] = False
                self._changed(commit_uuid)
        keys = tuple(signing.verifying_keys())
        seen = self._seen_names
        if seen is not None and keys == self._delete_keys and self._folders_unchanged():
            if self.own_folder or self._DELETED in self._sync.listings:
                self._report_ignored()
            return
        commit_names = self._record_names(self._commits_folder)
        delete_names = self._record_names(self._deletes_folder)
        names = (set(commit_names), set(delete_names))
        if seen is not None and keys == self._delete_keys and seen[0] <= names[0] and seen[1] <= names[1]:
            self._take_new_files([entry for entry in commit_names if entry not in seen[0]],
                                 [entry for entry in delete_names if entry not in seen[1]], names)
            return
        self._rebuild(commit_names, delete_names, keys)
        self._seen_names = names

    def _noted(self, folder, *paths):
        """Note that the files ``paths`` of ``folder`` (written here, and taken into the table already) are known:
        the next look at the folder does not take them in again."""
        if self._seen_names is not None:
            self._seen_names[0 if folder == self._COMMITS else 1].update(os.path.basename(path) for path in paths)

    def _take_new_files(self, commit_entries, delete_entries, names):
        """Take in the files that arrived in the record folders since the last look: records, signatures and
        delete records; a withdrawal whose record or signatures arrived is judged again."""
        if not commit_entries and not delete_entries:
            if self.own_folder or self._DELETED in self._sync.listings:
                self._report_ignored()
            return
        generation, arrived = self._generation, []
        for entry in commit_entries:
            keyed = _keyed_uuid_or_none(entry)
            if keyed is not None:
                self._held_prints.setdefault((self._COMMITS, keyed[0]), set()).add(keyed[1])
                if keyed[0] in self._commits:
                    self._changed(keyed[0])
                continue
            commit_uuid = _signed_uuid_or_none(entry)
            if commit_uuid is not None:
                if commit_uuid in self._commits:
                    self._changed(commit_uuid)
                continue
            held = _uuid_or_none(entry)
            if held in self._commits:
                if held not in self._basis:  # put into the table by hand: what takes part is worked out again
                    self._basis[held] = self._commits[held].deleted
                    self._changed(held)
                continue
            record = self._read_stored_commit(os.path.join(self._commits_folder, entry))
            if record is not None and record.uuid not in self._commits:
                self._commits[record.uuid] = record
                self._basis[record.uuid] = record.deleted
                self._changed(record.uuid)
                arrived.append(record.uuid)
        judged = dict.fromkeys(arrived)  # a delete record held before its commit's record arrived is judged now
        for entry in delete_entries:
            keyed = _keyed_uuid_or_none(entry)
            if keyed is not None:
                self._held_prints.setdefault((self._DELETED, keyed[0]), set()).add(keyed[1])
                judged.setdefault(keyed[0])
                continue
            commit_uuid = _signed_uuid_or_none(entry) or _uuid_or_none(entry)
            if commit_uuid is not None:
                judged.setdefault(commit_uuid)
        delete_held = {_uuid_or_none(entry) for entry in names[1]}
        for commit_uuid in judged:
            if commit_uuid not in delete_held:
                continue
            path = os.path.join(self._deletes_folder, str(commit_uuid))
            record = self._commits.get(commit_uuid) or self._remembered_note(commit_uuid)
            if record is None:
                self._warn_once(path, "Skipped the delete record %s: it names no commit record of this repository",
                                path)
                continue
            self._delete_records.add(commit_uuid)
            fault = self._delete_fault(commit_uuid)
            if (fault is None) != record.deleted:
                fresh = _fresh(record)
                fresh.set_deleted(fault is None)
                self._commits[commit_uuid] = fresh
                self._basis[commit_uuid] = fresh.deleted
                self._changed(commit_uuid)
                record = fresh
            ignored = [item for item in self._ignored if item[1].uuid != commit_uuid]
            if fault is not None:
                ignored.append((path, record, fault))
            self._ignored = ignored
            elsewhere = set(self._withdrawn_elsewhere) - {commit_uuid}
            if fault is not None:
                elsewhere.add(commit_uuid)
            self._withdrawn_elsewhere = frozenset(elsewhere)
        self._seen_names = names
        if self._generation != generation:
            self._changed()
        if self.own_folder or self._DELETED in self._sync.listings:
            self._report_ignored()

    def _rebuild(self, commit_names, delete_names, keys):
        """The whole rebuild of the table from the record folders' files ``commit_names`` and ``delete_names``
        under the keys ``keys``."""
        table = {commit_uuid: _fresh(held) for commit_uuid, held in self._commits.items()}
        prints = {}
        for entry in commit_names:
            if self._signature_name(entry, self._COMMITS, prints):
                continue  # a commit's signature (read with its record)
            if _uuid_or_none(entry) in table:
                continue  # held already
            record = self._read_stored_commit(os.path.join(self._commits_folder, entry))
            if record is not None:
                table.setdefault(record.uuid, record)
        if self._holds_notes():  # the versions held as notes, as the folder holds the records
            for note in self._sync.intake.remembered_notes():
                table.setdefault(note.uuid, note)
        delete_records, ignored = set(), []
        for entry in delete_names:
            self._signature_name(entry, self._DELETED, prints)
        if prints != self._held_prints:
            self._held_prints = prints
            self._faults = {}
        for entry in delete_names:
            if _signed_uuid_or_none(entry) is not None or _keyed_uuid_or_none(entry) is not None:
                continue  # the signature of a delete record, read with it
            path = os.path.join(self._deletes_folder, entry)
            commit_uuid = _uuid_or_none(entry)
            record = table.get(commit_uuid)
            if record is None:
                self._warn_once(path, "Skipped the delete record %s: it names no commit record of this repository",
                                path)
                continue
            delete_records.add(commit_uuid)
            fault = self._delete_fault(commit_uuid)
            if fault is None:
                record.set_deleted(True)
            else:
                ignored.append((path, record, fault))
        self._ignored = ignored
        self._withdrawn_elsewhere = frozenset(record.uuid for _path, record, _fault in ignored)
        if self.own_folder or self._DELETED in self._sync.listings:
            self._report_ignored()  # else once a fetch listed the remote's delete records (or at the next look)
        basis = {commit_uuid: record.deleted for commit_uuid, record in table.items()}
        if basis == self._basis and delete_records == self._delete_records and table.keys() == self._commits.keys() \
                and all(self._commits[commit_uuid].deleted == deleted for commit_uuid, deleted in basis.items()):
            self._delete_keys = keys
            return  # nothing changed since what takes part was worked out: the entries held stay
        self._changed()
        self._basis = basis
        self._commits.update(table)  # the same dict: existing entries keep their places, new ones follow
        self._delete_records = delete_records
        self._delete_keys = keys

    @staticmethod
    def _signature_name(entry, folder, prints):
        """Whether the file name ``entry`` of ``folder`` is a signature's; one of one key's own is noted in
        ``prints`` ((folder, commit id) -> fingerprints)."""
        keyed = _keyed_uuid_or_none(entry)
        if keyed is not None:
            prints.setdefault((folder, keyed[0]), set()).add(keyed[1])
            return True
        return _signed_uuid_or_none(entry) is not None

    def _record_names(self, folder):
        """The names of the files of ``folder`` that may be records or signatures, in directory order: hidden
        files (transfers and writes in progress) are not (a folder of such a name is refused where it is read).
        Notes the folder's state at the listing (see ``_folders_unchanged``)."""
        before = _folder_state(folder)
        started = time.time_ns()
        names = [entry for entry in os.listdir(folder) if not entry.startswith(".")]
        self._listed_states[folder] = (before, started) if before == _folder_state(folder) else None
        return names

    def _folders_unchanged(self):
        """Whether neither record folder can hold a file that was not there at the last listing: each is the
        same folder with the same time of change as then, and that listing began long enough after that time
        (``_settled_ns``: a file system gives a later write within the same step of its times the same time, so a
        listing made so soon after proves nothing)."""
        for folder in (self._commits_folder, self._deletes_folder):
            listed = self._listed_states.get(folder)
            if listed is None:
                return False
            state, started = listed
            if state is None or _folder_state(folder) != state or started - state[2] < _settled_ns(state[2]):
                return False
        return True

    def _read_stored_commit(self, commit_path):
        """The record of the file ``commit_path``, or None (with a warning naming it, once) when it does not
        read or is not named by its own uuid."""
        try:
            return self._read_commit(commit_path, expected_uuid=os.path.basename(commit_path))
        except Exception as exc:  # noqa: BLE001 - a stored file of any content must not close the repository
            self._warn_once(commit_path, "Skipped the unreadable commit record %s: %s: %s.\n%s", commit_path,
                            type(exc).__name__, exc, signing.see(signing.STRANGER_SECTION), visible=True)
            return None

    def _read_commit(self, commit_path, expected_uuid=None) -> ModelCommitMetadata:
        """The record of the file ``commit_path``; with ``expected_uuid`` (the record's file name) a record of
        another uuid is refused with ``ValueError``. A file larger than a record can be is not read."""
        size = os.stat(commit_path).st_size
        if size > MAX_RECORD_BYTES:
            raise ValueError(f"the file holds {size} bytes, more than a commit record can ({MAX_RECORD_BYTES})")
        with open(commit_path, "rb") as source:
            raw = source.read(MAX_RECORD_BYTES + 1)
        if len(raw) > MAX_RECORD_BYTES:
            raise ValueError(f"the file holds more than the {MAX_RECORD_BYTES} bytes a commit record can")
        return self._parse_record(raw.decode("utf-8"), expected_uuid)

    @staticmethod
    def _parse_record(text, expected_uuid=None) -> ModelCommitMetadata:
        parsed = jsons.loads(text, cls=ImmutableModelCommit)
        record = ModelCommitMetadata(**{f.name: getattr(parsed, f.name) for f in fields(ImmutableModelCommit)})
        if not isinstance(record.uuid, uuid.UUID):
            raise ValueError("the record's uuid is not a UUID")
        if record.parent_uuid is not None and not isinstance(record.parent_uuid, uuid.UUID):
            raise ValueError("the record's parent_uuid is not a UUID")
        if expected_uuid is not None and str(record.uuid) != expected_uuid:
            raise ValueError(f"the record holds the uuid {record.uuid}, not the uuid {expected_uuid} it is "
                             "named by")
        fault = field_fault(record)  # a field past what a record needs: no record (``_records``)
        if fault is not None:
            raise ValueError(fault)
        return record

    @staticmethod
    def _record_text(commit) -> str:
        return jsons.dumps(commit, cls=ImmutableModelCommit, strict=True)

    @classmethod
    def _record_object(cls, commit):
        """The record's JSON object, as its record file holds it: what the commit's signature covers (None for a
        version held as a note: nothing here is its record, and no signature verifies it)."""
        if is_note(commit):
            return None
        return json.loads(cls._record_text(commit))

    def _persist_commit(self, commit):
        self._write_record(commit, self._absolute_commit_path(commit))

    def _persist_delete(self, commit):
        self._write_record(commit, self._absolute_delete_path(commit))

    def _write_record(self, commit, path):
        with fileio.completed(path) as partial:
            fileio.save_txt(text=self._record_text(commit), filename=partial)

    # --- versions held as notes (``_records``) ---------------------------------------------------------------

    def _holds_notes(self):
        """Whether this repository holds versions the remote lists as notes: with a store key set and a remote."""
        return not self.own_folder and signing.store_key() is not None

    def _hold_note(self, note):
        """Put the version held as the note ``note`` into the table, where it holds no entry of that commit."""
        if note.uuid in self._commits:
            return
        self._commits[note.uuid] = note
        self._basis[note.uuid] = note.deleted
        self._changed(note.uuid)

    def _drop_notes(self, commit_uuids):
        """Take out of the table the versions of ``commit_uuids`` that it holds as notes (the remote no longer lists
        them, or no key is set: a machine without a key holds the records it takes in whole)."""
        dropped = [commit_uuid for commit_uuid in commit_uuids if is_note(self._commits.get(commit_uuid))]
        for commit_uuid in dropped:
            del self._commits[commit_uuid]
            self._basis.pop(commit_uuid, None)
            self._delete_records.discard(commit_uuid)
        if dropped:
            self._withdrawn_elsewhere = frozenset(set(self._withdrawn_elsewhere) - set(dropped))
            self._ignored = [item for item in self._ignored if item[1].uuid not in set(dropped)]
            self._changed()
            for commit_uuid in dropped:
                self._faults.pop(commit_uuid, None)

    def _settle_notes(self):
        """Under the keys set now: a version held as a note whose signature held here verifies its record is held by
        that record (a key listed since it was noted); without a key no note is held."""
        notes = [commit_uuid for commit_uuid, record in self._commits.items() if is_note(record)]
        if not notes:
            return
        if not self._holds_notes():
            self._drop_notes(notes)
            return
        for commit_uuid in notes:
            if self._verified_signature(commit_uuid) is not None:
                self._take_in_signed_record(commit_uuid, replace=True)

    def _remembered_note(self, commit_uuid):
        """The note of ``commit_uuid`` that this machine remembers (see ``Intake.remembered_note``), put into the
        table; None where it remembers none, or holds no notes."""
        if not self._holds_notes():
            return None
        note = self._sync.intake.remembered_note(commit_uuid)
        if note is not None:
            self._hold_note(note)
        return note

    def whole(self, commit):
        """The record of ``commit`` with all its fields: the record the table holds, or, for a version held as a
        note, its record read from the remote (its record file, else the signature of the earlier form that holds
        it; bounded and read as a fetch reads a record) and held here whole from then on, in its file: a version
        this machine acts on (loads, withdraws or saves on) is held whole. ``ValueError`` "Model does not exist"
        where the remote no longer holds its record."""
        held = self._commits.get(commit.uuid, commit)
        if not is_note(held):
            return held
        record = self._sync.intake.whole_record(held)
        if record is None:
            raise ValueError(f"Model does not exist: the remote no longer holds the record of version {held.uuid} of "
                             f"model `{held.name}`; fetch again (catalog.models())")
        record.set_deleted(held.deleted)
        self._commits[held.uuid] = record
        self._basis[held.uuid] = record.deleted
        self._noted(self._COMMITS, self._absolute_commit_path(record))
        self._changed(held.uuid)
        return record

    def _whole_for_words(self, commit):
        """``whole(commit)`` where it can be had, for the words of a way out; else ``commit`` as it is."""
        if not is_note(self._commits.get(commit.uuid, commit)):
            return self._commits.get(commit.uuid, commit)
        try:
            return self.whole(commit)
        except Exception as exc:  # noqa: BLE001 - a way out's words never fail on what the remote serves
            log.info("The record of version %s is not read from the remote: %s: %s", commit.uuid,
                     type(exc).__name__, exc)
            return commit

    def version(self, commit_uuid):
        """The commit ``commit_uuid`` as a lookup by commit id finds it now (a load, ``exists`` or ``cache`` by
        commit id), or None where this repository holds none. With a store key set and a remote: a version held as
        a note is found by what this machine remembers of it; and a version that does not verify here, or whose
        delete record held here does not count, is judged with the remote's files under the keys set now: where
        this process did not take in the remote's files under all of them (a key listed since, or no fetch yet),
        its files at the names of the keys set now, its withdrawal's too, are taken in first
        (``Intake.take_in_version``), so that its signature and its withdrawal count under exactly the keys set
        now, and what this machine remembers of a file refused there is known as after a fetch."""
        if not self._holds_notes():
            self._follow_keys()
            return self._commits.get(commit_uuid)
        self._reports_held = True  # what does not count may count once the version's files are taken in
        try:
            self._follow_keys()
            record = self._commits.get(commit_uuid) or self._remembered_note(commit_uuid)
            intake = self._sync.intake
            if record is not None and not intake.judged_now(record):
                intake.take_in_version(commit_uuid)
                self._follow_keys()
        finally:
            self._reports_held = False
        self._report_ignored()
        return self._commits.get(commit_uuid)

    # --- what takes part --------------------------------------------------------------------------------

    def _changed(self, commit_uuid=None):
        """Note that what is held changed (the record or signatures of ``commit_uuid``, when given, whose fault
        is then judged again): what takes part is worked out again at its next use."""
        self._generation += 1
        if commit_uuid is not None:
            self._faults.pop(commit_uuid, None)

    def record_fault(self, commit_uuid):
        """Why the record of the commit ``commit_uuid`` (held here) does not authenticate under the store key,
        or None when it does, and always None without a key (nothing can be checked)."""
        keys = tuple(signing.verifying_keys())
        if not keys:
            return None
        return self._judged(commit_uuid, keys)[1]

    def _view(self, trusted=False):
        """What takes part (a ``_View``), worked out once per change of the records, delete records, signatures
        or keys held: with a store key set and not ``trusted``, the commits whose record authenticates, the
        commits they follow without authenticating, and the other live commits of the remote; else all."""
        self._follow_keys()
        keys = tuple(signing.verifying_keys())
        whole = bool(trusted) or not keys
        stamp = (self._generation, keys)
        cached = self._views.get(whole)
        if cached is not None and cached.stamp == stamp:
            return cached
        if whole:
            view = _View(stamp, self._sound(dict(self._commits)), self._commits)
        else:
            candidates, unauthenticated = {}, []
            for commit_uuid, record in self._commits.items():
                fault = self._judged(commit_uuid, keys)[1]
                if fault is None:
                    candidates[commit_uuid] = record
                else:
                    unauthenticated.append((record, fault))
            self._report_unauthenticated(unauthenticated)
            view = _View(stamp, self._sound(candidates), self._commits)
            self._place_the_others(view, self._view(trusted=True).members)
        self._views[whole] = view
        return view

    def _place_the_others(self, view, sound):
        """Fill in ``view`` the commits that do not authenticate: the links (a commit that a member follows,
        directly or through other such commits of its name) and the obstructions (every other live one of
        them that the remote listed at the last fetch; those withdrawn here apart), from ``sound``, the ids of
        every commit whose parent links are sound."""
        members, links = view.members, view.links
        # A folder of one's own is its own store: every version it holds is one the store lists (a shared folder
        # is checked as a remote is).
        listed = self._commits if self.own_folder else self._sync.listed
        for commit_uuid in members:
            record = self._commits[commit_uuid]
            node = record.parent_uuid
            while node in sound and node not in members and node not in links \
                    and self._commits[node].name == record.name:
                links.add(node)
                view.links_by_name.setdefault(record.name, []).append(node)
                node = self._commits[node].parent_uuid
        for commit_uuid in sound:
            record = self._commits[commit_uuid]
            if commit_uuid not in members and commit_uuid not in links and commit_uuid in listed:
                place = view.withdrawn if record.deleted else view.obstructions
                place.setdefault(record.name, []).append(commit_uuid)

    def members(self, trusted=False) -> Dict[uuid.UUID, ModelCommitMetadata]:
        """The commits that take part in histories, listings, saves and push's checks, in table order, deleted
        ones included: with a store key set, those whose record authenticates under it; without a key, or
        with ``trusted`` (the caller's word for the store), all of them. Either way a commit that names itself
        as its parent, whose parent links form a cycle, or that follows such a commit, is left out. Each
        commit left out is named in a warning (see the module's notes for how often). Worked out once per change
        of what the repository holds."""
        return {commit_uuid: self._commits[commit_uuid] for commit_uuid in self._view(trusted).members}

    def links(self) -> Dict[uuid.UUID, ModelCommitMetadata]:
        """The commits that do not authenticate under the store key but that a member follows, directly or
        through other such commits of its name (a version whose signature was altered or removed in the store
        while a later version was saved on it): they order the members around them in a history, and are
        never listed, loaded or saved on by name. Empty without a key."""
        links = self._view().links
        return {commit_uuid: self._commits[commit_uuid] for commit_uuid in self._commits if commit_uuid in links}

    def members_of(self, name, trusted=False) -> List[ModelCommitMetadata]:
        """The ``members(trusted)`` of ``name``, in table order."""
        return [self._commits[commit_uuid] for commit_uuid in self._view(trusted).by_name.get(name, ())]

    def links_of(self, name) -> List[ModelCommitMetadata]:
        """The ``links()`` of ``name``, in table order."""
        links = self._view().links_by_name.get(name, ())
        order = {commit_uuid: None for commit_uuid in links}
        return [self._commits[commit_uuid] for commit_uuid in sorted(order, key=self._table_place)]

    def _table_place(self, commit_uuid):
        """Where ``commit_uuid`` stands in the table (its order of insertion), worked out once per generation."""
        places = self._places
        if places is None or places[0] != self._generation:
            places = self._places = (self._generation, {u: i for i, u in enumerate(self._commits)})
        return places[1][commit_uuid]

    def obstructions(self, name) -> List[ModelCommitMetadata]:
        """The live commits of ``name`` that the remote listed at the last fetch, that do not authenticate
        under the store key and that no member follows: a version saved on another machine whose signature
        was altered or removed in the store, or signed under a key that is not listed here, looks like that.
        None of them takes part, but none is a free place either: a save beside one, and a push of a line
        beside one, would branch the name once it verifies (see ``beside``). Empty without a key."""
        return [self._commits[commit_uuid] for commit_uuid in self._view().obstructions.get(name, ())]

    def beside(self, name, parent_uuid, blocking=None):
        """The ``obstructions(name)`` that a new version of ``name`` on the parent ``parent_uuid`` (None: a new
        start) would stand beside: those on the same parent, and, for a version that starts the name (no
        parent, or one of another name), those that start it too. One that follows versions of the name held
        here that take no part or are withdrawn (withdrawn where they do not verify, say) stands on the version
        they follow: a history here leaves out a withdrawn version that no member continues. A new version on a
        withdrawn parent continues the withdrawn versions it follows, so it stands on each of them and on the
        version they follow too (a version that does not verify here but that a member follows among them); so
        does one on a version whose delete record is held here but does not verify (it may be withdrawn for a
        teammate who verifies it). ``blocking``: the versions to look among instead of
        the obstructions."""
        blocking = self.obstructions(name) if blocking is None else blocking
        if not blocking:
            return []
        view = self._view()
        members, commits = view.members, self._commits
        of_name = set(view.by_name.get(name, ())) | set(view.links_by_name.get(name, ()))
        of_name.update(record.uuid for record in blocking)
        parent = self._commits.get(parent_uuid)
        starts = parent_uuid is None or parent is None or parent.name != name

        signed_parents = {}

        def signed_parents_of(record):
            if record.uuid not in signed_parents:
                signed_parents[record.uuid] = self._signed_parents(record)
            return signed_parents[record.uuid]

        def passes(node):
            """Whether a version on ``node`` stands on what ``node`` stands on: a version of the name held here
            that takes no part, or is withdrawn, and is none of the places the new version stands on (a version
            that reaches one of those through withdrawn versions stands beside the new one)."""
            return node is not None and (node not in members or commits[node].deleted) and node in commits \
                and commits[node].name == name and node not in places

        def above(node):
            """What ``node`` (that ``passes``) stands on: its record file's parent and, where it does not verify
            here, the parents its signatures name."""
            record = commits[node]
            return [record.parent_uuid] + (signed_parents_of(record) if node not in members else [])

        memo = {}

        def standing(node):
            """Where a version on ``node`` stands: the versions it reaches through versions of the name held here
            that take no part or are withdrawn, by their record files' parents and, where they do not verify
            here, by the parents their signatures name. Each version's answer is worked out once per call of
            ``beside``, so a chain of such versions costs its length."""
            if node in memo:
                return memo[node]
            stack, open_ = [(node, False)], set()
            while stack:
                current, expanded = stack.pop()
                if current in memo:
                    continue
                if not passes(current):
                    memo[current] = frozenset([current])
                    continue
                if not expanded:
                    if current in open_:
                        return walked(node)  # a ring of such versions: walked once, as a whole
                    open_.add(current)
                    stack.append((current, True))
                    stack.extend((parent_node, False) for parent_node in above(current) if parent_node not in memo)
                    continue
                open_.discard(current)
                memo[current] = frozenset().union(*(memo[parent_node] for parent_node in above(current)))
            return memo[node]

        def walked(node):
            reached, todo, seen = set(), [node], set()
            while todo:
                node = todo.pop()
                if passes(node) and node not in seen:
                    seen.add(node)
                    todo.extend(above(node))
                else:
                    reached.add(node)
            return reached

        places, node, linked = {parent_uuid}, parent, view.links
        while node is not None and node.name == name and (node.uuid in members or node.uuid in linked) \
                and (node.deleted or node.uuid in self._withdrawn_elsewhere) and node.parent_uuid not in places:
            places.add(node.parent_uuid)
            node = self._commits.get(node.parent_uuid)
        found = []
        for record in blocking:
            for link in dict.fromkeys([record.parent_uuid, *signed_parents_of(record)]):
                reached = standing(link)
                if link in places or reached & places or (starts and link not in of_name and any(
                        on is None or on not in of_name for on in reached)):
                    found.append(record)
                    break
        return found

    def withdrawn_beside(self, name, parent_uuid, line):
        """The versions of ``name`` that the remote listed at the last fetch, that do not authenticate here and
        that were withdrawn here, which the versions ``line`` (the remote lacks them) on the parent
        ``parent_uuid`` would stand beside (see ``beside``), where the withdrawal is signed under none of the
        keys that signed one of ``line``. Nothing here shows under which key such a version verifies (a
        teammate's under a key mistyped here looks the same): a machine that verifies it and the line but not
        the withdrawal would see the name branch. Empty without a key."""
        withdrawn = [self._commits[commit_uuid] for commit_uuid in self._view().withdrawn.get(name, ())]
        if not withdrawn:
            return []
        signers = set(self._signers(line))
        return [record for record in self.beside(name, parent_uuid, withdrawn)
                if not signers <= self._withdrawal_signers(record)]

    def countersign_withdrawals(self, records, line, confirmed=False):
        """Sign the withdrawal of each of ``records`` (withdrawn here) again under the keys set here that signed
        the versions ``line`` and that it lacks, where its delete record verifies here already (the team's
        withdrawal, made before the team rotated, say): every machine that verifies the line then verifies the
        withdrawal too. A version whose signature holds its record but does not verify here, withdrawn under the
        current key alone, is left as it is: it may be the team's under a key not set here (the current key may be
        mistyped), and a withdrawal made under that key alone must not come to count where the version verifies.
        Where the withdrawal verifies under an earlier key listed here, the team made it under a key it shares.
        ``confirmed``: the user checked that the current key is the team's (its fingerprint is a teammate's), so
        the withdrawal made under it is the team's too, and is signed again in that case as well.
        The entries the signature held stay; each signature written again is marked for the next push, which
        sends it beside the remote's entries."""
        if confirmed and self.read_only:
            raise ValueError("Read only repo")
        current = signing.store_key()
        if current is None:
            return
        by_fingerprint = {signing.key_fingerprint(key): key for key in signing.verifying_keys()}
        line_signers = [fingerprint for fingerprint in self._signers(line) if fingerprint in by_fingerprint]
        for record in records:
            signers = self._withdrawal_signers(record) if record.deleted else set()
            missing = [fingerprint for fingerprint in line_signers if fingerprint not in signers]
            if not signers or not missing or (not confirmed and signers == {signing.key_fingerprint(current)}
                                              and self._signed_under_another_key(record)):
                continue
            for fingerprint in missing:
                self._write_signature_file(self._DELETED, record.uuid, fingerprint,
                                           signing.delete_signature_text(by_fingerprint[fingerprint], record.uuid))
            self._add_to_earlier_form_withdrawal(record.uuid, [by_fingerprint[fingerprint] for fingerprint in missing])
            with open(self._unpushed_mark(record.uuid), "w"):
                pass

    def _sign_withdrawal_for_signers(self, record, own=False):
        """Where the withdrawal of ``record`` verifies here under an earlier key listed here (the team made it under
        a key it shares, not only under the current key, which may be mistyped), or (``own``) under any key set
        here for a version no other machine was shown (its first push: the version and its withdrawal are both this
        machine's), sign it under each key set here that signed the version and has no signature of it yet, so
        that every machine that verifies the version verifies its withdrawal."""
        if not signing.earlier_keys() or signing.store_key() is None or record.uuid not in self._commits \
                or self.record_fault(record.uuid) is not None:
            return
        made_under = self._withdrawal_signers(record)
        if not (made_under if own else made_under - {signing.key_fingerprint()}):
            return
        signature = self._verified_signature(record.uuid)
        added = []
        for key in signing.keys_of_record_signature(signature):
            fingerprint = signing.key_fingerprint(key)
            if fingerprint not in made_under:
                self._write_signature_file(self._DELETED, record.uuid, fingerprint,
                                           signing.delete_signature_text(key, record.uuid))
                added.append(key)
        self._add_to_earlier_form_withdrawal(record.uuid, added)

    def _add_to_earlier_form_withdrawal(self, commit_uuid, keys):
        """Add to the one file of the earlier form held here of the withdrawal of ``commit_uuid`` an entry under
        each of ``keys`` it lacks (the entries it holds stay first), so that it holds every key the withdrawal is
        signed under here, as the file a withdrawal writes does; a file held here that is no signature is left
        alone."""
        path = self._signature_file(self._DELETED, commit_uuid)
        if not keys or not os.path.isfile(path):
            return
        try:
            _, entries = signing.read_signature_file(path)
        except (OSError, ValueError):
            return
        held = {entry.key for entry in entries}
        new = self._delete_entries(commit_uuid, [key for key in keys if signing.key_fingerprint(key) not in held])
        if new:
            _write_bytes(path, signing.signature_file_text((entries + new)[:signing.MAX_ENTRIES]))

    @staticmethod
    def _delete_entries(commit_uuid, keys):
        """The entries of the withdrawal of ``commit_uuid`` under each of ``keys``, in the one file of the earlier
        form."""
        return [signing.Entry(signing.delete_signature_of(key, commit_uuid), signing.key_fingerprint(key))
                for key in keys]

    def signed_under_another_key(self, name):
        """The live commits of ``name`` held here, in table order, whose signature holds their very record but
        verifies under none of the store's keys: signed under a key that is not listed (the earlier key of a
        rotation, say), or forged. Listing that key would make them take part again. Empty without a key."""
        return [record for record in self.members_of(name, trusted=True)
                if not record.deleted and self._signed_under_another_key(record)]

    def unsigned_versions(self, name):
        """The versions of ``name`` held here, in table order, that are unsigned (no commit signature here, and
        none refused on the remote) and that no delete record withdraws, signed or not: with a key set they take no
        part, but a machine without the key sees them live. Empty without a key."""
        if not signing.verifying_keys():
            return []
        return [record for record in self.members_of(name, trusted=True)
                if not record.deleted and record.uuid not in self._delete_records
                and self.record_fault(record.uuid) == signing.UNSIGNED_RECORD]

    def _signed_under_another_key(self, record):
        """Whether the commit ``record`` (held here) is signed under a key that is not set here: a signature held
        here holds its very record but does not verify under the store's keys, or the remote's listing names a
        signature of it at the name of a key not set here (always false without a key)."""
        if not signing.verifying_keys() or self.record_fault(record.uuid) is None:
            return False
        return bool(self._sync.claims.get(record.uuid)) or self._holds_own_signature(record)

    def withdrawn_test(self, trusted=False):
        """The test of a member for being withdrawn in the view ``members(trusted)`` gives: its delete record
        counts, or (trusted) it has a delete record at all."""
        if not trusted:
            return lambda record: record.deleted
        delete_records = self._delete_records
        return lambda record: record.deleted or record.uuid in delete_records

    def _news(self, remote_path, what):
        """Whether the warning ``what`` about the remote's file ``remote_path`` is news here (``Sync.news``); in a
        folder of one's own (a shared drive, say), the file of that path in the folder stands for it: the warning
        is given once per folder while that file is unchanged."""
        if self.own_folder:
            local = os.path.join(self._local_root, remote_path)
            try:
                with open(local, "rb") as source:
                    tag = "local:" + hashlib.sha256(source.read(signing.MAX_RECORD_SIGNATURE_BYTES)).hexdigest()
            except OSError:
                tag = None
            if tag is not None:
                return not self._sync.memory.warned(remote_path, tag, what)
        return self._sync.news(remote_path, what)

    def _news_path(self, folder, commit):
        """The file of ``commit`` in ``folder`` whose changes end what a warning said of it: its signature at the
        name of the first key set here that the store holds one at, else one of the earlier form, else its
        record."""
        for fingerprint in signing.fingerprints() + [None]:
            relative = self._relative_signature_file(folder, commit.uuid, fingerprint)
            if self._sync.files.listed_file(relative) is not None or (
                    self.own_folder and os.path.lexists(os.path.join(self._local_root, relative))):
                return relative
        return posixpath.join(folder, str(commit.uuid))

    @staticmethod
    def _grouped(items):
        """The lines of a warning about ``items`` ((the line naming one file, why)): one line per file, and after
        the lines of each reason that reason, once."""
        by_fault = {}
        for line, fault in items:
            by_fault.setdefault(fault, []).append(line)
        shown = _WARNED_LINES

        def listed(lines):
            more = f"\n  … and {len(lines) - shown} more" if len(lines) > shown else ""
            return "".join(f"\n  {line}" for line in lines[:shown]) + more
        return "".join(listed(lines) + f"\n  Why: {fault}." for fault, lines in by_fault.items())

    def _keys_named(self):
        """What names the keys set here in the warnings remembered (their fingerprints): under other keys a file
        is judged, and warned about, afresh."""
        return ",".join(signing.key_fingerprint(key) for key in signing.verifying_keys()) or "no key"

    def _report_ignored(self):
        """Warn about the delete records that do not count here (``_ignored``), once per machine while the
        remote's listing shows each unchanged (see ``_news``), in one warning: a line per record, each reason
        once."""
        if self._reports_held:
            return
        ignored, self._ignored = self._ignored, []
        what = f"ignored under {self._keys_named()}"
        new = []
        for path, record, fault in ignored:
            if self._news(self._news_path(self._DELETED, record), what):
                new.append((path, record, fault))
        self._sync.memory.save()
        if len(new) == 1:
            path, record, fault = new[0]
            signing.warn(log, "%s", _refusals.ignored_withdrawal(self, record, fault))
        elif new:
            signing.warn(log, "%s", _refusals.ignored_withdrawals(self, [(record, fault) for _, record, fault in new],
                                                                  self._grouped))

    def _report_unauthenticated(self, records):
        """Warn about the ``records`` (with why each does not authenticate) left out of what takes part: in one
        warning, a line per version and each reason once, once per machine while the remote's listing shows its
        signature (or record, where none is held) unchanged (see ``_news``). A version withdrawn here by a
        withdrawal that verifies is no news: it is only logged."""
        what = f"left out under {self._keys_named()}"
        new = []
        for record, fault in records:
            if not self._news(self._news_path(self._COMMITS, record), what):
                continue
            if record.deleted:
                log.info("Left out the commit record %s of model `%s`, withdrawn here: %s", record.uuid, record.name,
                         fault)
            else:
                new.append((record, fault))
        self._sync.memory.save()
        if not new:
            return
        signing.warn(log, "%s", _refusals.left_out_versions(self, new, self._grouped))

    def _sound(self, candidates):
        """The ids of ``candidates`` whose parent links are sound (see ``members``), in table order. The walks go
        over the ids' integers (which hash without a call into Python)."""
        parent_of = {}
        for commit_uuid, record in candidates.items():
            parent = record.parent_uuid
            parent_of[commit_uuid.int] = None if parent is None else parent.int
        status = {}  # commit id (its integer) -> None (sound) or why it is left out
        for start in parent_of:
            path, seen, node = [], set(), start
            while node in parent_of and node not in status and node not in seen:
                seen.add(node)
                path.append(node)
                node = parent_of[node]
            if node in seen:  # the walk came back to a commit of its own path: the ring from there on
                ring = path[path.index(node):]
                for member in ring:
                    status[member] = ("it names itself as its parent" if len(ring) == 1 else
                                      "its parent links form a cycle (" +
                                      " -> ".join(str(uuid.UUID(int=n)) for n in ring) + ")")
                path = path[:path.index(node)]
            for member in reversed(path):  # from the commit nearest the start of the line on
                parent_id = parent_of[member]
                if parent_id in parent_of and status.get(parent_id) is not None:
                    status[member] = f"it follows version {uuid.UUID(int=parent_id)}, which is left out"
                else:
                    status[member] = None
        sound = {}
        for commit_uuid, record in candidates.items():
            why = status[commit_uuid.int]
            if why is None:
                sound[commit_uuid] = None
            else:
                self._warn_once(("unsound", commit_uuid), "Left out the commit record %s of model `%s`: %s; it "
                                "takes no part in histories, listings or saves.\n%s", commit_uuid, record.name, why,
                                signing.see(signing.STRANGER_SECTION), visible=True)
        return sound

    # --- the lock of the root ---------------------------------------------------------------------------

    def _held_hold(self):
        """The number of the hold of the root's lock this thread is in, or None where it holds none."""
        lock = _RootLock.of(os.path.join(self._local_root, self._LOCK))
        if lock._depth and lock._guard._is_owned():
            return lock.hold
        return None

    def _locked(self):
        """A context that holds the root's lock: another process's (or thread's) hold of it waits.

        The lock is an advisory ``flock`` on the file ".lock" in the root, shared by every repository
        object of this process on that root and re-entrant within one thread.
        """
        return _RootLock.of(os.path.join(self._local_root, self._LOCK)).held()

    # --- commit and delete --------------------------------------------------------------------------

    def commit(self, loaded_model: ModuleBase, model_name: str, languages_supported: List[str],
               parent: ModelCommitMetadata = None) -> ModelCommitMetadata:
        """Record ``loaded_model`` under ``model_name``: a new commit record and the model's archive.

        The name checks count the ``members()`` and ``links()`` only (with a key set, records that do not
        authenticate take no part): without a parent a name they hold raises "Model already exists", and so
        does a name whose live versions here are signed under a key that is not listed
        (``SignedUnderAnotherKey``, naming the ways on; see ``signed_under_another_key``), and, with a key set, a
        name whose versions here are unsigned and withdrawn by no delete record (``UnsignedVersions``, giving the
        way to adopt the key for the name; see ``unsigned_versions``); with one, a live
        version of the name on that parent raises "Parent already has child with this name" (a deleted one
        does not count). A version the remote lists that does not authenticate here is no free place either:
        a new version beside it (see ``beside``) raises ``UnverifiedRival``, with the same words first and the
        ways on. A parent of another kind, feature or algorithm raises "Cannot have parent of different model
        type". With a key set the archive and the record are signed.
        """
        if not isinstance(model_name, str):
            raise TypeError(f"model_name must be text, got {type(model_name).__name__}")
        if self.read_only:
            raise ValueError("Read only repo")
        with self._locked():
            if self._looked_in != self._held_hold():
                self._initialize_from_commits()  # what another process wrote into the folder meanwhile
            return self._commit_locked(loaded_model, model_name, languages_supported, parent)

    def _commit_locked(self, loaded_model, model_name, languages_supported, parent):
        if parent is not None and parent.uuid not in self._commits:
            raise ValueError("Missing parent in repo")
        parent_uuid = parent.uuid if parent is not None else None
        same_names = self.members_of(model_name)
        if same_names:
            if parent is None:
                raise ValueError("Model already exists")
            linked = self.links_of(model_name)
            if any(record.parent_uuid == parent_uuid and not record.deleted for record in same_names + linked):
                raise ValueError("Parent already has child with this name")
        elif parent is None:
            # A history of the name signed under a key that is not listed would branch with this one once it is.
            elsewhere = self.signed_under_another_key(model_name)
            if elsewhere:
                raise SignedUnderAnotherKey(self._name, model_name, elsewhere,
                                            fingerprints=self._signers(elsewhere))
            # Unsigned versions take part wherever no key is set: a history beside them would branch there.
            unsigned = self.unsigned_versions(model_name)
            if unsigned:
                parents = {record.parent_uuid for record in unsigned}
                tips = [record for record in unsigned if record.uuid not in parents]
                in_the_way = self.beside(model_name, tips[0].uuid) if len(tips) == 1 else []
                raise UnsignedVersions(self._name, model_name, unsigned, self.sign_again, in_the_way=in_the_way,
                                       elsewhere=not self.own_folder)
        beside = self.beside(model_name, parent_uuid)
        if beside:
            raise UnverifiedRival(self, model_name, parent_uuid, beside)
        metadata = ModelCommitMetadata.from_loaded_module(
            model=loaded_model, name=model_name, parent_uuid=parent_uuid,
            languages_supported=languages_supported)
        if parent is not None and (is_note(parent) or is_note(self._commits[parent.uuid])):
            parent = self.whole(parent)  # a version held as a note: its kind is read from the remote's record
        if parent is not None and (parent.kind != metadata.kind or parent.feature != metadata.feature
                                   or parent.algorithm != metadata.algorithm):
            raise ValueError("Cannot have parent of different model type")
        fault = field_fault(metadata)
        if fault is not None:  # a record no machine would read: nothing is written
            raise ValueError(f"Cannot save model `{model_name}`: {fault}")
        _names.check_archive_path(metadata.repo_path, metadata.name)  # a path every remote keeps as it stands
        path_to_zip = self._absolute_model_path(metadata)  # refuse an archive path outside the root first
        key = signing.store_key()
        record_signature = None if key is None else \
            self._absolute_commit_signature_path(metadata, signing.key_fingerprint(key))
        earlier_form = self._absolute_commit_signature_path(metadata)
        # The archive and its signatures come first and the record last: a save that fails or is killed on
        # the way leaves no record (what it leaves is not named by any record and is never read).
        try:
            self._zip_model(loaded_model, metadata)
            if key is not None:
                text = signing.record_signature_text(key, signing.archive_sha256(path_to_zip),
                                                     self._record_object(metadata), os.path.getsize(path_to_zip))
                # The file of the key's own, and the same text in the one file earlier versions of the library read.
                self._write_signature_file(self._COMMITS, metadata.uuid, signing.key_fingerprint(key), text)
                _write_bytes(earlier_form, text)
            self._persist_commit(metadata)
            self._noted(self._COMMITS, self._absolute_commit_path(metadata),
                        *([] if record_signature is None else [record_signature, earlier_form]))
        except BaseException:
            for leftover in (path_to_zip, record_signature, earlier_form if key is not None else None):
                if leftover is None:
                    continue
                if os.path.lexists(leftover):
                    with contextlib.suppress(OSError):
                        os.remove(leftover)
            raise
        self.commits[metadata.uuid] = metadata
        self._appended(metadata)
        return metadata

    def _appended(self, record):
        """Note that ``record`` was committed here: what takes part is what it was, with ``record`` a member where
        it stands on a member (or on nothing held here) and authenticates; else it is worked out again."""
        keys = tuple(signing.verifying_keys())
        before = (self._generation, keys)
        self._changed(record.uuid)
        self._basis[record.uuid] = record.deleted
        for whole, view in list(self._views.items()):
            parent = record.parent_uuid
            if view.stamp != before or not (parent is None or parent in view.members or parent not in self._commits) \
                    or (not whole and self._judged(record.uuid, keys)[1] is not None):
                del self._views[whole]
                continue
            view.members[record.uuid] = None
            view.by_name.setdefault(record.name, []).append(record.uuid)
            view.stamp = (self._generation, keys)

    def _zip_model(self, model, metadata):
        path_to_zip = self._absolute_model_path(metadata)
        required_directory = os.path.dirname(path_to_zip)
        if required_directory:
            os.makedirs(required_directory, exist_ok=True)
        with tempfile.TemporaryDirectory() as tempdir:
            model.save(tempdir)
            with fileio.completed(path_to_zip) as partial, \
                    zipfile.ZipFile(partial, "w", compression=zipfile.ZIP_DEFLATED) as zip_file:
                self._zipdir(tempdir, zip_file)

    @classmethod
    def _zipdir(cls, zip_path, zip_file):
        """Add every file under ``zip_path`` to ``zip_file``, named by its path relative to ``zip_path``:
        deflated at ``DEFLATE_LEVEL``, or stored as it is when it does not compress."""
        length = len(zip_path)
        for root, _dirs, files in os.walk(zip_path):
            folder = root[length:]
            for file_name in files:
                arcname = os.path.join(folder, file_name).lstrip(os.sep)
                source = os.path.join(root, file_name)
                compression, level = _member_compression(source)
                zip_file.write(source, arcname, compress_type=compression, compresslevel=level)

    def delete(self, commit: ModelCommitMetadata) -> ModelCommitMetadata:
        """Mark ``commit`` deleted by writing its delete record; nothing is removed.

        With a key set the delete record is signed, and the signature is marked for the next push, which
        sends it whatever the remote holds (a signature planted there beforehand, or one under a key that
        no longer verifies, is replaced). It is signed under the current key and, where the version was signed
        under an earlier key listed here, under that key too: every machine that verifies the version then
        verifies its withdrawal, whatever key is set here (mistyped, say). A version held as a note is held whole
        first (``whole``): its delete record is its record's text.
        """
        if self.read_only:
            raise ValueError("Read only repo")
        if commit.uuid not in self._commits:
            raise ValueError("Model does not exist!")
        if commit.deleted:
            log.info("Model is already deleted!")
            return commit
        whole = self.whole(commit) if is_note(commit) or is_note(self._commits[commit.uuid]) else commit
        commit.set_deleted(deleted=True)
        self._commits[commit.uuid].set_deleted(deleted=True)
        self._unbacked.add(commit.uuid)  # a mark no delete record backs yet: the next look clears it if none comes
        # The signatures first, the record last: a delete record in place is whole and, with a key, signed.
        key = signing.store_key()
        if key is not None:
            signers = list(dict.fromkeys([key, *self._earlier_signers(commit)]))
            for signer in signers:
                self._write_signature_file(self._DELETED, commit.uuid, signing.key_fingerprint(signer),
                                           signing.delete_signature_text(signer, commit.uuid))
            earlier_form = self._absolute_delete_signature_path(commit)
            if not os.path.lexists(earlier_form):  # the one file earlier versions of the library read
                _write_bytes(earlier_form, signing.signature_file_text(self._delete_entries(commit.uuid, signers)))
            with open(self._unpushed_mark(commit.uuid), "w"):
                pass
        self._persist_delete(whole)
        self._unbacked.discard(commit.uuid)
        self._changed(commit.uuid)
        return commit

    def clean(self):
        raise NotImplementedError()

    # --- remote synchronisation (the remote side is ``_sync.Sync``) ------------------------------------------

    def _list_commits_on_remote(self) -> List[uuid.UUID]:
        return self._sync.list_records(self._COMMITS)[0]

    def _list_deletes_on_remote(self) -> List[uuid.UUID]:
        return self._sync.list_records(self._DELETED)[0]

    def fetch(self):
        """Take in the records of the remote that this repository lacks, then rebuild the table.

        One listing of each record folder; then, for each commit the table lacks: with a store key set and
        its signature listed, the signature alone (one download, which holds the record: the record is
        written here from it when it verifies), else its record. A signature held here (of a commit or a
        delete record) that does not verify is replaced only by a copy that verifies: it is downloaded again
        when the listing shows that the remote's changed since it was last checked under the keys set now;
        one that verifies is kept as it is (a push restores the remote). With a key, a record that no signature
        held here verifies is held as a note of its id, name and parent (its bytes are not kept, and a later
        process makes the note again without a download while the listing shows those bytes); a note whose record
        the listing no longer names leaves. A delete record held here is not downloaded again. What does not read,
        or is larger than it can be, is not kept (a warning names it) and not asked for again by this object until
        the listing shows other bytes there. No archive is downloaded.
        """
        self._sync.take_in()

    def _take_in_signed_record(self, commit_uuid, replace=False):
        """Write the record of ``commit_uuid`` from its signature held here, when the signature verifies the
        record it holds; returns whether it did. With ``replace``, a record held here (one its signature does
        not cover: read from the remote's record file while the signature did not verify, before its key was
        listed or set), or a version held as a note, is held by the signed one, file and table entry (with the
        deleted flag it had: a withdrawal counts by its own signatures); a warning names a record so replaced,
        and a note whose name or parent is not the signed record's."""
        name = str(commit_uuid)
        target = os.path.join(self._commits_folder, name)
        signature = self._verified_signature(commit_uuid)
        if signature is None:
            return False
        try:
            record = self._parse_record(json.dumps(signature.record), expected_uuid=name)
        except Exception:  # noqa: BLE001 - a signature of any content is only not taken in
            return False
        if replace:
            held = self._commits[commit_uuid]
            if not is_note(held) or (held.name, held.parent_uuid) != (record.name, record.parent_uuid):
                self._warn_once(("replaced", commit_uuid), "Replaced the commit record %s of model `%s` held here by "
                                "the record its signature verifies (model `%s`)", target, held.name, record.name,
                                visible=True)
            self._write_record(record, target)
            record.set_deleted(held.deleted)
            self._commits[commit_uuid] = record
            self._basis[commit_uuid] = record.deleted
            self._noted(self._COMMITS, target)
            self._changed(commit_uuid)
        elif not os.path.lexists(target):
            self._write_record(record, target)
        return True

    def _same_record(self, path, commit):
        """Whether the file ``path`` reads as the record of ``commit``."""
        try:
            return self._record_object(self._read_commit(path, expected_uuid=str(commit.uuid))) == \
                self._record_object(commit)
        except Exception:  # noqa: BLE001 - a file of any content only does not read
            return False

    def pull(self, commit: ModelCommitMetadata, trusted=False):
        """Download the commit's archive unless something exists at its local path, and, with a store key
        configured, its signature when it is not here yet (one request each: the commit's signature, or,
        for a commit the remote holds without one, its archive's signature in the earlier form).

        The signature comes first: where it verifies and names the archive's size, the download stops as soon
        as the remote sends more than that (``AlteredArchive``: nothing is kept), so an archive swapped for a
        larger file costs no more than the archive signed (unless ``trusted``: the caller's word for the store).
        The archive is downloaded under a temporary name in its folder and renamed when complete (a whole zip
        archive), so an interrupted or cut download leaves nothing at the path.
        """
        self._sync.pull(commit, trusted)

    # --- the check of a load ------------------------------------------------------------------------------

    def authenticate(self, what, commit, archive_digest, trusted=False, holder="repository"):
        """How the archive of ``commit`` (held here, its hex SHA-256 ``archive_digest``) loads:
        ``signing.AS_SAVED``, or a ``signing.StoreRefusal`` naming ``what`` is raised.

        ``trusted``: as saved. No key set: the user's own folder as saved, anything of a remote refused.
        With a key: the commit's signature must verify its record and name this archive's digest (an archive
        that differs raises ``AlteredArchive``, which says the copy is not kept where a remote can give it
        again); a commit without one loads when its archive's signature in the earlier form verifies.
        """
        if trusted:
            return signing.AS_SAVED
        if signing.store_key() is None:
            return signing.load_mode(what, None, {}, None, own=self.own_folder)
        fault = self.record_fault(commit.uuid)
        archive = self._absolute_model_path(commit)
        if fault == signing.UNSIGNED_RECORD:
            self._refuse_unsigned(what, commit, holder)
            return signing.load_mode(what, None, commit_signature_fields(commit), signing.signature_path(archive),
                                     archive_digest=archive_digest)  # signed in the earlier form
        if fault is not None:
            raise signing.AlteredArchiveError(_refusals.not_verified(self, what, commit, fault))
        signed = self._verified_signature(commit.uuid).archive_sha256
        if not hmac.compare_digest(signed, archive_digest):
            raise AlteredArchive(_refusals.altered_archive(self, what))
        return signing.AS_SAVED

    def refuse_unverified(self, what, commit, trusted=False, holder="repository"):
        """Raise the refusal of ``authenticate`` before the archive is downloaded where the signatures alone
        decide it: with a key set (and not ``trusted``), a commit signature held that does not verify the
        record, or none and no archive signature in the earlier form either (here or on the remote). Without a
        key (and not ``trusted``) every version of a repository with a remote is refused
        (``signing.UnsignedArchiveError``): nothing can be checked, so nothing is downloaded."""
        if trusted:
            return
        if signing.store_key() is None:
            if not self.own_folder:
                signing.load_mode(what, None, {}, None)  # refused: no archive of a remote loads without a key
            return
        fault = self.record_fault(commit.uuid)
        if fault is not None and not self.own_folder:
            # A version taken in before a key was set or listed here (whose signature of that key was not read).
            self._sync.intake.take_signatures(commit)
            fault = self.record_fault(commit.uuid)
        if fault == signing.UNSIGNED_RECORD:
            archive_signature = signing.signature_path(self._absolute_model_path(commit))
            if not os.path.lexists(archive_signature) and not self.own_folder:
                os.makedirs(os.path.dirname(archive_signature), exist_ok=True)
                self._sync.download_if_there(signing.signature_path(commit.repo_path), archive_signature,
                                        signing.MAX_SIGNATURE_BYTES)
            self._refuse_unsigned(what, commit, holder)
        elif fault is not None:
            raise signing.AlteredArchiveError(_refusals.not_verified(self, what, commit, fault))

    def _refuse_unsigned(self, what, commit, holder):
        """Raise the refusal of the unsigned ``commit`` unless its archive's signature in the earlier form is
        here."""
        refused = self._sync.refusal(signing.signature_path(commit.repo_path))
        if refused is not None:
            raise signing.AlteredArchiveError(_refusals.not_verified(self, what, commit, refused))
        if not os.path.lexists(signing.signature_path(self._absolute_model_path(commit))):
            raise signing.UnsignedArchiveError(_refusals.unsigned_load(self, what, commit, holder))

    def sign_again(self, commit, holder="repository"):
        """The way to save an unsigned ``commit`` again, signed, as words and code (``holder`` naming its
        repository): loaded with trusted=True and committed on itself, so that the new version follows it in
        every machine's history. For a version held as a note its languages are read from the remote's record
        (``whole``); where that cannot be had, the code names them as a placeholder."""
        commit = self._whole_for_words(commit)
        languages = "<its languages>" if is_note(commit) else repr(commit.languages)
        return (f"save it again on itself, which signs it: {holder}.commit("
                f"catalog.load(UUID('{commit.uuid}'), trusted=True), {commit.name!r}, {languages}, "
                f"parent={holder}.commits[UUID('{commit.uuid}')])")

    def discard_archive(self, commit):
        """Remove the local copy of the commit's archive (one that failed its signature), where the remote can
        give it again; returns whether it did."""
        if self.own_folder:
            return False
        with contextlib.suppress(FileNotFoundError):
            os.remove(self._absolute_model_path(commit))
        return True

    # --- push ------------------------------------------------------------------------------------------------

    def push(self):
        """Upload every commit record, archive and delete record (with their signatures) that the remote lacks,
        and restore what it holds of the commits this repository authenticates.

        The remote's records are taken in first, as a fetch takes them; a commit whose record or (with a key)
        signature the remote lists is on the remote, also where this repository took it in from there. Then,
        with a key set, what the remote holds is mended where it does not verify here: a delete record's
        signature of a version withdrawn here first, then each commit signature, archive signature and archive
        of a version that authenticates here (a stranger's overwrite or removal is undone by the next push of any
        machine that holds the version); a signature goes up as this machine's entry beside the entries the
        remote's copy holds under keys this machine does not hold, so that what a teammate's key verifies stays;
        and the record of a commit the remote lists by its signature alone (a push cut before it), once the
        remote's archive is pulled and checked. Then the commits the remote lacks go up, a commit after its
        parent (when this repository holds the parent and the remote lacks it); a commit withdrawn here sends its
        delete record before the signature and record that show it, so that the remote never shows it live. A
        line of versions that would branch a model's history on the remote (see ``push_one``), one beside a
        version of the remote that does not authenticate here (see ``beside``), and a live commit signed under a
        key that is not listed, are not pushed, nor the versions that follow them here; every other commit is
        pushed, and then ``ValueError`` names the versions held back, what they compete with and the way out, as
        code to run. A commit whose archive is neither here nor on the remote is reported with a warning naming
        it and left out (its record too, so the remote never names an archive it lacks), with the commits that
        follow it; the other commits are pushed. Returns the commits left out; a push that raises names them in
        its message instead, before the versions held back. A remote file is downloaded to be checked only when
        the listing shows it changed since this machine last checked it.
        """
        return self._sync.push()

    def push_one(self, commit: ModelCommitMetadata):
        """Upload one commit's archive, signatures, record and delete record as far as the remote lacks them,
        and restore what the remote holds of it (as ``push`` does).

        A commit whose archive is neither here nor on the remote raises ``FileNotFoundError`` naming it; one
        whose parent is held here and not on the remote yet, one that would branch its model's history on the
        remote (its parent already has another live version of that name there, or one that does not
        authenticate here), and a live one signed under a key that is not listed, raise ``ValueError`` saying
        what to do; nothing is uploaded then.
        """
        self._sync.push_one(commit)
