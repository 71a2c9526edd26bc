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
serialised across processes by an advisory lock on the file ".lock" in the root, and take-ins (a fetch, say) by one on
".take-in.lock": a take-in is whole or nothing, undone where it stops part way (``_placing``).

What takes part. With a store key configured (``brevane_core.signing``), a commit's signature covers its
archive's digest and every field of its record, and holds the record itself, so it is checked without the
archive and an edited record file changes nothing. ``members()`` are the commits that take part in
histories, listings, saves and push's checks: with a key, those whose signature verifies (under the current
key or an earlier one); without a key (nothing can be checked), all of them; ``members(trusted=True)`` all of
them too, for a caller who takes the store's word. From either, a commit that names itself as its parent,
whose parent links form a cycle, or that follows such a commit, is left out (a commit that follows a version
of another kind takes part as the store holds it; a save on such a parent is refused). Every commit left out is
named in a warning, once per repository object; one that does not authenticate, and a delete record that does
not count, once per machine while the remote lists its file unchanged (for a folder without a remote, once per
repository object), and a version withdrawn by a withdrawal that verifies here not at all (it is no news). A
delete record counts, with a key, only when its signature verifies (``deleted``); the trusted view also takes the
word of the others.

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

``Repository`` is its rooms, each with its rules in its opening text, none of which stands on this module:

- ``_folder_table``: what the folder holds (the table of versions and notes, and the looks that keep it so);
- ``_taking_part``: what takes part, and where each version that does not verify stands (``members``,
  ``beside``, ``obstructions``, the view);
- ``_held_signatures``: the signatures held and what they say under the keys set now;
- ``_withdrawal_signing``: the signing of withdrawals for a key set (``countersign_withdrawals``);
- ``_left_out``: the reports of what was left out;
- ``_sync``: the remote side (fetch, pull, push).

This module keeps the paths, the lock of the root, commit and delete, and the check of a load.
"""
import contextlib
import errno
import fcntl
import hmac
import json
import os
import posixpath
import stat
import tempfile
import threading
import uuid
import zipfile
import zlib
from typing import Dict, List

from divevi_ro_zera.deps.brevane_core import ModuleBase
from divevi_ro_zera.deps.brevane_core import signing
from divevi_ro_zera.deps.brevane_core.beta.catalog import ModelCommitMetadata
from divevi_ro_zera.deps.brevane_core.beta.catalog import _names, _refusals, _sync
from divevi_ro_zera.deps.brevane_core.beta.catalog._folder_table import FolderTable as _FolderTable
from divevi_ro_zera.deps.brevane_core.beta.catalog._held_signatures import HeldSignatures as _HeldSignatures
from divevi_ro_zera.deps.brevane_core.beta.catalog._left_out import LeftOut as _LeftOut
from divevi_ro_zera.deps.brevane_core.beta.catalog._taking_part import TakingPart as _TakingPart
from divevi_ro_zera.deps.brevane_core.beta.catalog._withdrawal_signing import WithdrawalSigning as _WithdrawalSigning
from divevi_ro_zera.deps.brevane_core.beta.catalog._records import field_fault, is_note, name_key
from divevi_ro_zera.deps.brevane_core.beta.catalog._refusals import AlteredArchive, SignedUnderAnotherKey, \
    UnsignedVersions, UnverifiedRival
from divevi_ro_zera.deps.brevane_core.beta.catalog._sync import (  # noqa: F401 - the store's bounds, named here
    MAX_ARCHIVE_BYTES, MAX_RECORD_BYTES, commit_signature_fields)
from divevi_ro_zera.deps.brevane_core.beta.catalog._remote_files import write_bytes as _write_bytes
from divevi_ro_zera.deps.brevane_core.beta.remotes import NoOpRemote
from divevi_ro_zera.deps.brevane_core.toolkit import fileio, use_channel

log = use_channel("REPOSITORY")

# The archive's members: DEFLATE at this level (measured: benchmarks/catalog_save_bench.py), except a member
# whose sample does not shrink below COMPRESSED_SHARE of its size, which is stored as it is.
DEFLATE_LEVEL = 1
COMPRESSED_SHARE = 0.9
_SAMPLE_BYTES = 256 * 1024  # bytes of a member read at its start, middle and end to judge it
_SMALL_MEMBER = 64 * 1024  # members up to this size are deflated without judging them
# The mark of a delete signature written here that the next push sends whatever the remote holds.
_UNPUSHED = _sync.UNPUSHED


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


class Repository(_FolderTable, _TakingPart, _HeldSignatures, _WithdrawalSigning, _LeftOut):
    """A local repository of model commits attached to one remote client."""

    _COMMITS = ".models"
    _DELETED = ".deleted"
    _LOCK = ".lock"
    _TAKE_IN_LOCK = ".take-in.lock"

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
        self._files_warned = 0  # the warnings about single files given as a StoreWarning (``_warn_of_file``)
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
        # The store warnings a take-in held (given once it was whole) that were not given yet: the next take-in gives
        # them once it is whole, before its own, and a lookup by commit id first (one a warnings filter made an error
        # is raised there).
        self._held_warnings = []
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

    def _take_in_locked(self):
        """A context that holds the root's take-in lock (``_placing.Journal``: one take-in of the root at a time),
        an advisory ``flock`` on the file ".take-in.lock", as ``_locked``. A take-in never waits for the root's lock
        while it holds this one, so a save holding the root's lock may wait for a take-in."""
        return _RootLock.of(os.path.join(self._local_root, self._TAKE_IN_LOCK)).held()

    def _give_held_warnings(self):
        """Give, each once, the store warnings a take-in held and did not give yet (see ``_held_warnings``)."""
        while self._held_warnings:
            signing.give(self._held_warnings.pop(0))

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
            view.by_name.setdefault(name_key(record.name), []).append(record.uuid)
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
        first (``whole``): its delete record is its record's text. Its files are put in place whole or not at all
        (``_placing.Journal``): a delete stopped part way leaves the folder as before it.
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
        # The signatures first, the record last: a delete record in place is whole and, with a key, signed. The
        # files are put in place as a take-in puts them, whole or nothing: the next look undoes a delete killed part
        # way, so none of its signatures stays here to sign a delete record the remote serves later.
        with self._sync.intake.journal.taking_in():
            key = signing.store_key()
            if key is not None:
                signers = list(dict.fromkeys([key, *self._earlier_signers(commit)]))
                for signer in signers:
                    self._write_signature_file(self._DELETED, commit.uuid, signing.key_fingerprint(signer),
                                               signing.delete_signature_text(signer, commit.uuid))
                earlier_form = self._absolute_delete_signature_path(commit)
                if not os.path.lexists(earlier_form):  # the one file earlier versions of the library read
                    _write_bytes(earlier_form, signing.signature_file_text(self._delete_entries(commit.uuid, signers)))
                _write_bytes(self._unpushed_mark(commit.uuid), b"")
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
            record = self._parse_record(json.dumps(signature.record), expected_uuid=name, bounded=False)
        except Exception:  # noqa: BLE001 - a signature of any content is only not taken in
            return False
        if replace:
            held = self._commits[commit_uuid]
            if not is_note(held) or (held.name, held.parent_uuid) != (name_key(record.name), record.parent_uuid):
                self._warn_once(("replaced", commit_uuid), "Replaced the commit record %s of model `%s` held here by "
                                "the record its signature verifies (model `%s`)", self._relative_commit_path(record),
                                signing.shown(held.name), signing.shown(record.name), visible=True)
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
            return self._record_object(self._read_commit(path, expected_uuid=str(commit.uuid), bounded=False)) == \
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
        archive), so an interrupted or cut download leaves nothing at the path. A version held as a note is held
        whole first (``whole``): its archive's path is read with its record.
        """
        self._sync.pull(self.whole(commit) if is_note(commit) else commit, trusted)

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
        if fault == signing.UNSIGNED_RECORD and is_note(commit):
            commit = self.whole(commit)  # its archive's signature of the earliest form is named by its record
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
