"""A local, append-only store of committed models, mirrored to a remote file store.

Layout under the root, the same on the remote: ".models/<uuid>" holds the commit record of each commit and,
with a store key configured, ".models/<uuid>.sig" its signature; ".deleted/<uuid>" the delete record of each
deleted commit (the same text) and ".deleted/<uuid>.sig" its signature; each commit's ``repo_path`` its model's
zip archive (and "<repo_path>.sig", the archive's signature in the form earlier versions of the library read).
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
is not kept, and neither is a record that does not read; a warning names it once and this repository object
does not download it again. Commits into one root are serialised across processes by an advisory lock on the
file ".lock" in the root.

What takes part. With a store key configured (``brevane_core.signing``), a commit's signature covers its
archive's digest and every field of its record, and holds the record itself, so it is checked without the
archive and an edited record file changes nothing. ``members()`` are the commits that take part in
histories, listings, saves and push's checks: with a key, those whose signature verifies (under the current
key or an earlier one); without a key (nothing can be checked), all of them; ``members(trusted=True)`` all of
them too, for a caller who takes the store's word. From either, a commit that names itself as its parent,
whose parent links form a cycle, or that follows such a commit, is left out (a commit that follows a version
of another kind takes part as the store holds it; a save on such a parent is refused). Every commit left out is named in a warning, once per repository
object. A delete record counts, with a key, only when its signature verifies (``deleted``); the trusted view
also takes the word of the others.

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
import uuid
import zipfile
import zlib
from dataclasses import fields
from typing import Dict, List

from divevi_ro_zera.deps.brevane_core import ModuleBase
from divevi_ro_zera.deps.brevane_core import signing
from divevi_ro_zera.deps.brevane_core.beta.catalog import ImmutableModelCommit, ModelCommitMetadata
from divevi_ro_zera.deps.brevane_core.beta.catalog._histories import WayOut, ordered_history
from divevi_ro_zera.deps.brevane_core.beta.remotes import NoOpRemote
from divevi_ro_zera.deps.brevane_core.beta.remotes.base import download_at_most, file_digest, list_with_digests
from divevi_ro_zera.deps.brevane_core.toolkit import fileio, use_channel

try:
    import jsons
except ImportError:  # the small layer of our own serves when the library is not installed
    from divevi_ro_zera._platform import jsons

log = use_channel("REPOSITORY")

# No commit record is this large (ten short fields); a larger file in a record folder (a link to a large
# file, say) is skipped without being read, and a larger one on the remote is not downloaded past it.
MAX_RECORD_BYTES = 256 * 1024
# The archive's members: DEFLATE at this level (measured: benchmarks/catalog_save_bench.py), except a member
# whose sample does not shrink below COMPRESSED_SHARE of its size, which is stored as it is.
DEFLATE_LEVEL = 1
COMPRESSED_SHARE = 0.9
_SAMPLE_BYTES = 256 * 1024  # bytes of a member read at its start, middle and end to judge it
_SMALL_MEMBER = 64 * 1024  # members up to this size are deflated without judging them
# No archive is downloaded past this many bytes where its signature names no size (the bound of an unpacked one).
MAX_ARCHIVE_BYTES = 16 * 1024 ** 3
# The mark of a delete signature written here that the next push sends whatever the remote holds.
_UNPUSHED = ".unpushed"


# Said where a version that does not authenticate takes no part: nothing here tells it from a version of the team
# whose files were altered or removed in the store, which a push from a machine holding it restores.
_LOOKS_ALTERED = ("A version of your team whose signature was altered or removed in the store, or that was signed "
                  "under a key this machine does not list, looks the same: a push from a machine of your team that "
                  "holds it signed restores it, and it takes part again after the next fetch.")


class _View:
    """What takes part in a repository, as worked out at one ``stamp`` (its generation and the keys): the ids
    of the ``members`` (a dict used as an ordered set, in table order), of the ``links`` and, by name, of the
    ``obstructions`` (see ``Repository.links`` and ``Repository.obstructions``)."""

    __slots__ = ("stamp", "members", "links", "obstructions")

    def __init__(self, stamp, members):
        self.stamp, self.members, self.links, self.obstructions = stamp, members, set(), {}


class _Listed:
    """What one fetch found the remote to list: the ids of its commit ``records``, of its delete records
    (``deletes``), of the delete records whose signature it lists (``delete_signed``) and of the commits whose
    signature it lists (``commit_signed``). ``holds``: the commits it holds, as far as this machine goes, a
    commit whose signature it lists counting when a key is set (a keyed machine takes the record in from it)."""

    __slots__ = ("records", "deletes", "delete_signed", "commit_signed", "holds")

    def __init__(self, records, deletes, delete_signed, commit_signed, keyed):
        self.records, self.deletes, self.delete_signed = records, deletes, delete_signed
        self.commit_signed = commit_signed
        self.holds = records | commit_signed if keyed else set(records)


def _same_signed_commit(path, mine):
    """Whether the commit signature file ``path`` verifies the very record and archive that the signature
    ``mine`` (a ``signing.RecordSignature`` that verifies) signs."""
    try:
        theirs = signing.read_record_signature(path)
    except (OSError, ValueError):
        return False
    return (theirs.record == mine.record and theirs.archive_sha256 == mine.archive_sha256
            and signing.record_signature_fault(theirs, theirs.record) is None)


def _key_advice():
    """What to check when a version does not verify and a key rotation may be why."""
    return (f"If your team rotated its key, {signing.KEY_VARIABLE} must hold the current key on every machine and "
            f"{signing.OLD_KEYS_VARIABLE} list the earlier ones, separated by commas "
            f"({signing.earlier_keys_read()} here).")


def commit_signature_fields(commit):
    """The fields of a commit record that its archive's signature in the earlier form covers, beside the
    archive's digest (earlier versions of the library read that signature; it covers fewer fields than the
    commit's signature in ".models")."""
    return {"uuid": str(commit.uuid), "name": commit.name,
            "parent_uuid": None if commit.parent_uuid is None else str(commit.parent_uuid),
            "repo_path": commit.repo_path}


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


def _uuid_or_none(text):
    """The commit id that the file name ``text`` spells in its canonical form, or None."""
    try:
        value = uuid.UUID(text)
    except (ValueError, TypeError, AttributeError):
        return None
    return value if str(value) == text else None


def _signed_uuid_or_none(text):
    """The commit id of a signature file name ("<uuid>.sig", beside a commit or delete record), or None."""
    if isinstance(text, str) and text.endswith(signing.SIGNATURE_SUFFIX):
        return _uuid_or_none(text[: -len(signing.SIGNATURE_SUFFIX)])
    return None


def _fresh(record):
    """A new record object with the fields of ``record`` and its deleted flag false."""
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


class Repository:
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
        # Remote paths of files downloaded and not kept (larger than they can be, or not readable as what they
        # should be), and of signatures the remote was found not to hold: not asked for again by this object
        # (records never change on the remote, and a commit's signature is there before its record).
        self._refused = set()
        self._refused_digests = {}  # remote path of a record -> the listing's digest when it was downloaded
        self._absent = set()
        # Why each commit's record does not authenticate (None: it does), under the keys it was judged with.
        self._faults, self._fault_keys = {}, None
        # The commits with a delete record here, whether it counts or not (the trusted view takes its word).
        self._delete_records = set()
        # What takes part is worked out once per generation, which every change of what is held advances.
        self._generation, self._views = 0, {}
        # Each commit of the table as the last rebuild found it (its deleted mark): a rebuild that finds the
        # same keeps the entries and what was worked out from them.
        self._basis = {}
        # The commit ids the remote listed (as a record or a signature) at the last fetch, and the digests of
        # the files of each folder it listed with them (name -> (algorithm, hex), where it gave one).
        self._listed, self._digests = set(), {}
        self._file_digests = {}  # (path, algorithm) -> (size, mtime_ns, digest) of files of this folder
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

    def _warn_once(self, key, message, *args):
        """Log a warning about ``key`` (a file) the first time this repository meets it."""
        if key not in self._warned:
            self._warned.add(key)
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

    def _absolute_commit_signature_path(self, model) -> str:
        return self._absolute_commit_path(model) + signing.SIGNATURE_SUFFIX

    def _relative_commit_signature_path(self, model) -> str:
        return posixpath.join(self._COMMITS, str(model.uuid) + signing.SIGNATURE_SUFFIX)

    def _absolute_delete_signature_path(self, model) -> str:
        return self._absolute_delete_path(model) + signing.SIGNATURE_SUFFIX

    def _relative_delete_signature_path(self, model) -> str:
        return self._relative_delete_path(model) + signing.SIGNATURE_SUFFIX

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

    def _initialize_from_commits(self):
        # Rebuilt entries are fresh objects, made from the records held (records are immutable: a commit the
        # table holds is never read again), and only the delete records mark them: an in-memory mark that no
        # delete record backs (a delete whose write failed) is gone after the rebuild. The table takes the new
        # entries only once they are all made, so a rebuild that fails leaves it as it was.
        table = {commit_uuid: _fresh(held) for commit_uuid, held in self._commits.items()}
        for entry in self._record_names(self._commits_folder):
            if _uuid_or_none(entry) in table or _signed_uuid_or_none(entry) is not None:
                continue  # held already, or a commit's signature (read with its record)
            record = self._read_stored_commit(os.path.join(self._commits_folder, entry))
            if record is not None:
                table.setdefault(record.uuid, record)
        delete_records = set()
        for entry in self._record_names(self._deletes_folder):
            if _signed_uuid_or_none(entry) is not None:
                continue  # the signature of a delete record, read with it
            path = os.path.join(self._deletes_folder, entry)
            commit_uuid = _uuid_or_none(entry)
            record = table.get(commit_uuid)
            if record is None:
                self._warn_once(path, "Skipped the delete record %s: it names no commit record of this repository",
                                path)
                continue
            delete_records.add(commit_uuid)
            fault = signing.delete_record_fault(path + signing.SIGNATURE_SUFFIX, commit_uuid)
            if fault is None:
                record.set_deleted(True)
            else:
                self._warn_once(("ignored", path), "Ignored the delete record %s of model `%s`: %s", path,
                                record.name, fault)
        basis = {commit_uuid: record.deleted for commit_uuid, record in table.items()}
        if basis == self._basis and delete_records == self._delete_records and table.keys() == self._commits.keys() \
                and all(self._commits[commit_uuid].deleted == deleted for commit_uuid, deleted in basis.items()):
            return  # nothing changed since what takes part was worked out: the entries held stay
        self._changed()
        self._basis = basis
        self._commits.update(table)  # the same dict: existing entries keep their places, new ones follow
        self._delete_records = delete_records

    @staticmethod
    def _record_names(folder):
        """The names of the record files of ``folder``, in directory order: hidden files (transfers and
        writes in progress) and folders are not records."""
        return [entry for entry in os.listdir(folder)
                if not entry.startswith(".") and os.path.isfile(os.path.join(folder, entry))]

    def _read_new_commits(self):
        """Add the commit records that another process has written into the folder since the last read."""
        for entry in self._record_names(self._commits_folder):
            if _uuid_or_none(entry) not in self._commits and _signed_uuid_or_none(entry) is None:
                record = self._read_stored_commit(os.path.join(self._commits_folder, entry))
                if record is not None:
                    self._commits.setdefault(record.uuid, record)
                    self._changed(record.uuid)

    def _read_stored_commit(self, commit_path):
        """The record of the file ``commit_path``, or None (with a warning naming it, once) when it does not
        read or is not named by its own uuid."""
        try:
            return self._read_commit(commit_path, expected_uuid=os.path.basename(commit_path))
        except Exception as exc:  # noqa: BLE001 - a stored file of any content must not close the repository
            self._warn_once(commit_path, "Skipped the unreadable commit record %s: %s: %s", commit_path,
                            type(exc).__name__, exc)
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
        return record

    @staticmethod
    def _record_text(commit) -> str:
        return jsons.dumps(commit, cls=ImmutableModelCommit, strict=True)

    @classmethod
    def _record_object(cls, commit):
        """The record's JSON object, as its record file holds it: what the commit's signature covers."""
        return json.loads(cls._record_text(commit))

    def _persist_commit(self, commit):
        self._write_record(commit, self._absolute_commit_path(commit))

    def _persist_delete(self, commit):
        self._write_record(commit, self._absolute_delete_path(commit))

    def _write_record(self, commit, path):
        with fileio.completed(path) as partial:
            fileio.save_txt(text=self._record_text(commit), filename=partial)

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
        if keys != self._fault_keys:
            self._faults, self._fault_keys = {}, keys
        if commit_uuid not in self._faults:
            self._faults[commit_uuid] = self._find_record_fault(self._commits[commit_uuid])
        return self._faults[commit_uuid]

    def _find_record_fault(self, commit):
        if self._relative_commit_signature_path(commit) in self._refused:
            return (f"its signature on the remote is larger than a signature can be "
                    f"({signing.MAX_RECORD_SIGNATURE_BYTES} bytes), so it was not kept: the signature was altered")
        path = self._absolute_commit_signature_path(commit)
        if not os.path.lexists(path):
            return signing.UNSIGNED_RECORD
        try:
            signature = signing.read_record_signature(path)
        except (OSError, ValueError) as exc:
            return f"its signature cannot be read ({exc}): the signature was altered or cut"
        return signing.record_signature_fault(signature, self._record_object(commit))

    def _view(self, trusted=False):
        """What takes part (a ``_View``), worked out once per change of the records, delete records, signatures
        or keys held: with a store key set and not ``trusted``, the commits whose record authenticates, the
        commits they follow without authenticating, and the other live commits of the remote; else all."""
        keys = tuple(signing.verifying_keys())
        whole = bool(trusted) or not keys
        stamp = (self._generation, keys)
        cached = self._views.get(whole)
        if cached is not None and cached.stamp == stamp:
            return cached
        if whole:
            view = _View(stamp, self._sound(dict(self._commits)))
        else:
            candidates, unauthenticated = {}, []
            for commit_uuid, record in self._commits.items():
                fault = self.record_fault(commit_uuid)
                if fault is None:
                    candidates[commit_uuid] = record
                else:
                    unauthenticated.append((record, fault))
            self._report_unauthenticated(unauthenticated)
            view = _View(stamp, self._sound(candidates))
            self._place_the_others(view, self._view(trusted=True).members)
        self._views[whole] = view
        return view

    def _place_the_others(self, view, sound):
        """Fill in ``view`` the commits that do not authenticate: the links (a commit that a member follows,
        directly or through other such commits of its name) and the obstructions (every other live one of
        them that the remote listed at the last fetch), from ``sound``, the ids of every commit whose parent
        links are sound."""
        members, links = view.members, view.links
        for commit_uuid in members:
            record = self._commits[commit_uuid]
            node = record.parent_uuid
            while node in sound and node not in members and node not in links \
                    and self._commits[node].name == record.name:
                links.add(node)
                node = self._commits[node].parent_uuid
        for commit_uuid in sound:
            record = self._commits[commit_uuid]
            if commit_uuid not in members and commit_uuid not in links and not record.deleted \
                    and commit_uuid in self._listed:
                view.obstructions.setdefault(record.name, []).append(commit_uuid)

    def members(self, trusted=False) -> Dict[uuid.UUID, ModelCommitMetadata]:
        """The commits that take part in histories, listings, saves and push's checks, in table order, deleted
        ones included: with a store key set, those whose record authenticates under it; without a key, or
        with ``trusted`` (the caller's word for the store), all of them. Either way a commit that names itself
        as its parent, whose parent links form a cycle, or that follows such a commit, is left out. Each
        commit left out is named in a warning, once per repository object. Worked out once per change of what
        the repository holds."""
        return {commit_uuid: self._commits[commit_uuid] for commit_uuid in self._view(trusted).members}

    def links(self) -> Dict[uuid.UUID, ModelCommitMetadata]:
        """The commits that do not authenticate under the store key but that a member follows, directly or
        through other such commits of its name (a version whose signature was altered or removed in the store
        while a later version was saved on it): they order the members around them in a history, and are
        never listed, loaded or saved on by name. Empty without a key."""
        return {commit_uuid: self._commits[commit_uuid] for commit_uuid in self._commits
                if commit_uuid in self._view().links}

    def obstructions(self, name) -> List[ModelCommitMetadata]:
        """The live commits of ``name`` that the remote listed at the last fetch, that do not authenticate
        under the store key and that no member follows: a version saved on another machine whose signature
        was altered or removed in the store, or signed under a key that is not listed here, looks like that.
        None of them takes part, but none is a free place either: a save beside one, and a push of a line
        beside one, would branch the name once it verifies (see ``beside``). Empty without a key."""
        return [self._commits[commit_uuid] for commit_uuid in self._view().obstructions.get(name, ())]

    def beside(self, name, parent_uuid):
        """The ``obstructions(name)`` that a new version of ``name`` on the parent ``parent_uuid`` (None: a new
        start) would stand beside: those on the same parent, and, for a version that starts the name (no
        parent, or one of another name), those that start it too. One that follows versions of the name held
        here that take no part or are withdrawn (withdrawn where they do not verify, say) stands on the version
        they follow: a history here leaves out a withdrawn version that no member continues."""
        blocking = self.obstructions(name)
        if not blocking:
            return []
        members = self.members()
        of_name = {record.uuid for record in members.values() if record.name == name}
        of_name.update(u for u, record in self.links().items() if record.name == name)
        of_name.update(record.uuid for record in blocking)
        parent = self._commits.get(parent_uuid)
        starts = parent_uuid is None or parent is None or parent.name != name

        def standing(record):
            node, seen = record.parent_uuid, set()
            while node is not None and (node not in members or members[node].deleted) and node not in seen \
                    and node in self._commits and self._commits[node].name == name:
                seen.add(node)
                node = self._commits[node].parent_uuid
            return node

        found = []
        for record in blocking:
            on = standing(record)
            if record.parent_uuid == parent_uuid or on == parent_uuid or (
                    starts and record.parent_uuid not in of_name and (on is None or on not in of_name)):
                found.append(record)
        return found

    def signed_under_another_key(self, name):
        """The live commits of ``name`` held here, in table order, whose signature holds their very record but
        verifies under none of the store's keys: signed under a key that is not listed (the earlier key of a
        rotation, say), or forged. Listing that key would make them take part again. Empty without a key."""
        return [record for record in self.members(trusted=True).values()
                if record.name == name and not record.deleted and self._signed_under_another_key(record)]

    def _signed_under_another_key(self, record):
        """Whether the signature of the commit ``record`` (held here) holds its very record but does not verify
        under the store's keys (always false without a key)."""
        if not signing.verifying_keys() or self.record_fault(record.uuid) is None:
            return False
        try:
            signature = signing.read_record_signature(self._absolute_commit_signature_path(record))
        except (OSError, ValueError):
            return False  # unsigned, or a signature that does not read: no key makes it verify
        return signature.record == self._record_object(record)

    def withdrawn_test(self, trusted=False):
        """The test of a member for being withdrawn in the view ``members(trusted)`` gives: its delete record
        counts, or (trusted) it has a delete record at all."""
        if not trusted:
            return lambda record: record.deleted
        delete_records = self._delete_records
        return lambda record: record.deleted or record.uuid in delete_records

    def _report_unauthenticated(self, records):
        new = [(record, fault) for record, fault in records if ("unauthenticated", record.uuid) not in self._warned]
        if not new:
            return
        self._warned.update(("unauthenticated", record.uuid) for record, _ in new)
        log.warning(
            "Left out %d commit record(s) of repository `%s` that do not authenticate under the store key: they "
            "take no part in listings, histories, saves or push's checks. %s. %s A version saved before the store "
            "key was set, or before its record was signed whole, loads by its commit id with trusted=True if "
            "you know that and trust where it came from (catalog.load(UUID('<commit id>'), trusted=True)); saving "
            "it again on itself then signs it (repository.commit(<the model loaded>, <its name>, <its languages>, "
            "parent=repository.commits[UUID('<commit id>')]), `repository` being this repository).", len(new),
            self._name,
            "; ".join(f"{record.uuid} (model `{record.name}`): {fault}" for record, fault in new),
            _LOOKS_ALTERED)

    def _sound(self, candidates):
        """The ids of ``candidates`` whose parent links are sound (see ``members``), in table order."""
        status = {}  # commit id -> None (sound) or why it is left out
        for start in candidates:
            path, seen, node = [], set(), start
            while node in candidates and node not in status and node not in seen:
                seen.add(node)
                path.append(node)
                node = candidates[node].parent_uuid
            if node in seen:  # the walk came back to a commit of its own path: the ring from there on
                ring = path[path.index(node):]
                for member in ring:
                    status[member] = ("it names itself as its parent" if len(ring) == 1 else
                                      "its parent links form a cycle (" + " -> ".join(map(str, ring)) + ")")
                path = path[:path.index(node)]
            for member in reversed(path):  # from the commit nearest the start of the line on
                parent_id = candidates[member].parent_uuid
                if parent_id in candidates and status.get(parent_id) is not None:
                    status[member] = f"it follows version {parent_id}, which is left out"
                else:
                    status[member] = None
        for member, why in status.items():
            if why is not None:
                record = candidates[member]
                self._warn_once(("unsound", member), "Left out the commit record %s of model `%s`: %s; it takes "
                                "no part in histories, listings or saves.", member, record.name, why)
        return {member: None for member in candidates if status[member] is None}

    # --- the lock of the root ---------------------------------------------------------------------------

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
        (``SignedUnderAnotherKey``, naming the ways on; see ``signed_under_another_key``); with one, a live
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
            self._read_new_commits()
            return self._commit_locked(loaded_model, model_name, languages_supported, parent)

    def _commit_locked(self, loaded_model, model_name, languages_supported, parent):
        if parent is not None and parent.uuid not in self._commits:
            raise ValueError("Missing parent in repo")
        parent_uuid = parent.uuid if parent is not None else None
        same_names = [record for record in self.members().values() if record.name == model_name]
        if same_names:
            if parent is None:
                raise ValueError("Model already exists")
            linked = [record for record in self.links().values() if record.name == model_name]
            if any(record.parent_uuid == parent_uuid and not record.deleted for record in same_names + linked):
                raise ValueError("Parent already has child with this name")
        elif parent is None:
            # A history of the name signed under a key that is not listed would branch with this one once it is.
            elsewhere = self.signed_under_another_key(model_name)
            if elsewhere:
                raise SignedUnderAnotherKey(self._name, model_name, elsewhere)
        beside = self.beside(model_name, parent_uuid)
        if beside:
            raise UnverifiedRival(self, model_name, parent_uuid, beside)
        metadata = ModelCommitMetadata.from_loaded_module(
            model=loaded_model, name=model_name, parent_uuid=parent_uuid,
            languages_supported=languages_supported)
        if parent is not None and (parent.kind != metadata.kind or parent.feature != metadata.feature
                                   or parent.algorithm != metadata.algorithm):
            raise ValueError("Cannot have parent of different model type")
        path_to_zip = self._absolute_model_path(metadata)  # refuse an archive path outside the root first
        record_signature = self._absolute_commit_signature_path(metadata)
        # The archive and its signatures come first and the record last: a save that fails or is killed on
        # the way leaves no record (what it leaves is not named by any record and is never read).
        try:
            self._zip_model(loaded_model, metadata)
            if signing.write_signature(path_to_zip, commit_signature_fields(metadata)) is not None:
                signing.write_record_signature(record_signature, signing.archive_sha256(path_to_zip),
                                               self._record_object(metadata),
                                               archive_size=os.path.getsize(path_to_zip))
            self._persist_commit(metadata)
        except BaseException:
            for leftover in (path_to_zip, signing.signature_path(path_to_zip), record_signature):
                if os.path.lexists(leftover):
                    with contextlib.suppress(OSError):
                        os.remove(leftover)
            raise
        self.commits[metadata.uuid] = metadata
        self._changed(metadata.uuid)
        return metadata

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
        no longer verifies, is replaced).
        """
        if self.read_only:
            raise ValueError("Read only repo")
        if commit.uuid not in self._commits:
            raise ValueError("Model does not exist!")
        if commit.deleted:
            log.info("Model is already deleted!")
            return commit
        commit.set_deleted(deleted=True)
        self._commits[commit.uuid].set_deleted(deleted=True)
        # The signature first, the record last: a delete record in place is whole and, with a key, signed.
        if signing.write_delete_signature(self._absolute_delete_signature_path(commit), commit.uuid) is not None:
            with open(self._unpushed_mark(commit.uuid), "w"):
                pass
        self._persist_delete(commit)
        self._changed(commit.uuid)
        return commit

    def clean(self):
        raise NotImplementedError()

    # --- remote synchronisation ------------------------------------------------------------------------

    def _list_commits_on_remote(self) -> List[uuid.UUID]:
        return self._list_remote(self._COMMITS)[0]

    def _list_deletes_on_remote(self) -> List[uuid.UUID]:
        return self._list_remote(self._DELETED)[0]

    def _list_remote(self, folder):
        """The commit ids of the records that the remote lists in ``folder``, in the listed order, and the set
        of those whose signature (``<uuid>.sig``) it lists. Any other name is skipped with a warning naming
        it, once: a stray file in a record folder must not stop every fetch and push. The digests the listing
        gives are kept (``_digests``) for ``_remote_has_copy``."""
        records, signed, digests = [], set(), {}
        for name, digest in list_with_digests(self._remote_client, folder):
            if digest is not None:
                digests[name] = digest
            commit_uuid = _uuid_or_none(name)
            if commit_uuid is not None:
                records.append(commit_uuid)
                continue
            commit_uuid = _signed_uuid_or_none(name)
            if commit_uuid is not None:
                signed.add(commit_uuid)
                continue
            self._warn_once(("remote", folder, name), "Skipped the file %r in the folder %s of the remote: its "
                            "name is not a commit id", name, folder)
        self._digests[folder] = digests
        return records, signed

    def _remote_has_copy(self, remote_path, local_path=None, contents=()):
        """Whether the last listing of the remote gave, for ``remote_path``, the digest of the very bytes of the
        local file ``local_path`` or of one of the byte strings ``contents`` (False where it gave none)."""
        folder, name = posixpath.split(remote_path)
        digest = self._digests.get(folder, {}).get(name)
        if digest is None:
            return False
        algorithm, expected = digest
        candidates = list(contents)
        if local_path is not None and os.path.isfile(local_path):
            try:
                candidates.append(self._local_digest(local_path, algorithm))
            except (OSError, ValueError):
                pass
        for candidate in candidates:
            if isinstance(candidate, bytes):
                candidate = hashlib.new(algorithm, candidate).hexdigest()
            if hmac.compare_digest(candidate, expected):
                return True
        return False

    def _local_digest(self, path, algorithm):
        """The digest of the local file ``path`` under ``algorithm``, worked out again only after it changed."""
        status = os.stat(path)
        known = self._file_digests.get((path, algorithm))
        if known is not None and known[:2] == (status.st_size, status.st_mtime_ns):
            return known[2]
        digest = file_digest(path, algorithm)
        self._file_digests[(path, algorithm)] = (status.st_size, status.st_mtime_ns, digest)
        return digest

    def fetch(self):
        """Take in the records of the remote that this repository lacks, then rebuild the table.

        One listing of each record folder; then, for each commit the table lacks: with a store key set and
        its signature listed, the signature alone (one download, which holds the record: the record is
        written here from it when it verifies), else its record. A signature held here (of a commit or a
        delete record) is downloaded again while it does not verify, unless the listing shows that the remote
        holds the very same bytes: another machine may have restored it since. A delete record held here is
        not downloaded again. What does not read, or is larger than it can be, is not kept (a warning names
        it) and not asked for again by this object, unless (a delete record) the listing shows other bytes there
        since. No archive is downloaded.
        """
        self._take_in_remote()

    def _take_in_remote(self):
        """Fetch, and return what the remote listed (a ``_Listed``)."""
        remote_commits, commit_signed = self._list_remote(self._COMMITS)
        self._download_commit_records(remote_commits, commit_signed)
        remote_deletes, delete_signed = self._list_remote(self._DELETED)
        self._download_delete_records(remote_deletes, delete_signed)
        self._initialize_from_commits()
        keyed = signing.store_key() is not None
        listed = _Listed(set(remote_commits), set(remote_deletes), delete_signed, commit_signed, keyed)
        if listed.holds != self._listed:
            self._listed = listed.holds
            self._changed()
        return listed

    def _signature_fails(self, commit_uuid, signature):
        """Whether the commit signature ``signature`` held here (for the commit ``commit_uuid``) does not
        authenticate: the record held, or, without one, the record it holds."""
        if commit_uuid in self._commits:
            return self.record_fault(commit_uuid) is not None
        try:
            held = signing.read_record_signature(signature)
            return signing.record_signature_fault(held, held.record) is not None
        except (OSError, ValueError):
            return True

    def _download_commit_records(self, remote_commits, signed):
        keyed = signing.store_key() is not None
        listed = set(remote_commits)
        for commit_uuid in remote_commits + [u for u in signed if u not in listed]:
            name = str(commit_uuid)
            local_signature = os.path.join(self._commits_folder, name + signing.SIGNATURE_SUFFIX)
            remote_signature = posixpath.join(self._COMMITS, name + signing.SIGNATURE_SUFFIX)
            if keyed and commit_uuid in signed and (
                    not os.path.lexists(local_signature)
                    or (self._signature_fails(commit_uuid, local_signature)
                        and not self._remote_has_copy(remote_signature, local_signature))):
                self._download_signature(remote_signature, local_signature, signing.MAX_RECORD_SIGNATURE_BYTES)
                self._changed(commit_uuid)
            if commit_uuid in self._commits:
                if keyed and os.path.lexists(local_signature) and self.record_fault(commit_uuid) is not None:
                    self._take_in_signed_record(commit_uuid, replace=True)
                continue
            if keyed and self._take_in_signed_record(commit_uuid):
                continue
            if commit_uuid in listed:
                self._download_record(self._COMMITS, commit_uuid, self._commits_folder)
            elif os.path.lexists(local_signature):  # a signature without a record that does not verify
                os.remove(local_signature)
                self._refused.add(remote_signature)

    def _take_in_signed_record(self, commit_uuid, replace=False):
        """Write the record of ``commit_uuid`` from its signature held here, when the signature verifies the
        record it holds; returns whether it did. With ``replace``, a record held here (one its signature does
        not cover: read from the remote's record file while the signature did not verify, before its key was
        listed or set) is replaced by the signed one, file and table entry."""
        name = str(commit_uuid)
        target = os.path.join(self._commits_folder, name)
        try:
            signature = signing.read_record_signature(target + signing.SIGNATURE_SUFFIX)
            if signing.record_signature_fault(signature, signature.record) is not None:
                return False
            record = self._parse_record(json.dumps(signature.record), expected_uuid=name)
        except Exception:  # noqa: BLE001 - a signature of any content is only not taken in
            return False
        if replace:
            self._warn_once(("replaced", commit_uuid), "Replaced the commit record %s of model `%s` held here by the "
                            "record its signature verifies (model `%s`)", target, self._commits[commit_uuid].name,
                            record.name)
            self._write_record(record, target)
            self._commits[commit_uuid] = record
            self._changed(commit_uuid)
        elif not os.path.lexists(target):
            self._write_record(record, target)
        return True

    def _download_delete_records(self, remote_deletes, signed):
        keyed = signing.store_key() is not None
        for commit_uuid in remote_deletes:
            local = os.path.join(self._deletes_folder, str(commit_uuid))
            signature = local + signing.SIGNATURE_SUFFIX
            source = posixpath.join(self._DELETED, str(commit_uuid) + signing.SIGNATURE_SUFFIX)
            if keyed and commit_uuid in signed:
                held = os.path.lexists(signature)
                if not held or (not os.path.lexists(self._unpushed_mark(commit_uuid))
                                and signing.delete_record_fault(signature, commit_uuid) is not None
                                and not self._remote_has_copy(source, signature)):
                    self._download_signature(source, signature, signing.MAX_SIGNATURE_BYTES)
            if not os.path.lexists(local):
                self._download_record(self._DELETED, commit_uuid, self._deletes_folder)

    def _download_signature(self, source, target, limit):
        """Download the signature ``source`` of the remote to ``target``. One larger than ``limit`` is not
        kept: a warning names it, once, and this repository does not download it again."""
        if source in self._refused:
            return
        if not download_at_most(self._remote_client, source, target, limit):
            self._refused.add(source)
            self._warn_once(source, "Skipped the signature %s of the remote: it is larger than %d bytes", source,
                            limit)

    def _download_record(self, remote_folder, commit_uuid, local_folder):
        """Download the record ``commit_uuid`` of ``remote_folder`` when it reads as that commit's record. One
        refused is not asked for again by this object (records never change on the remote), except a delete
        record where the listing shows other bytes there since: a push puts back one that does not read."""
        source = posixpath.join(remote_folder, str(commit_uuid))
        listed = self._digests.get(remote_folder, {}).get(str(commit_uuid))
        if source in self._refused:
            if remote_folder != self._DELETED or listed is None or listed == self._refused_digests.get(source):
                return
            self._refused.discard(source)
        self._refused_digests[source] = listed
        with fileio.completed(os.path.join(local_folder, str(commit_uuid))) as partial:
            if not download_at_most(self._remote_client, source, partial, MAX_RECORD_BYTES):
                self._refused.add(source)
                self._warn_once(source, "Skipped the record %s of the remote: it is larger than a commit record "
                                "can be (%d bytes); it is not downloaded again", source, MAX_RECORD_BYTES)
                return
            if os.path.lexists(partial):
                try:
                    self._read_commit(partial, expected_uuid=str(commit_uuid))
                except Exception as exc:  # noqa: BLE001 - what the remote serves is checked, whatever it holds
                    os.remove(partial)
                    self._refused.add(source)
                    self._warn_once(source, "Skipped the record %s of the remote: it does not read as its commit "
                                    "record: %s: %s", source, type(exc).__name__, exc)

    def _download_if_there(self, source, target, limit):
        """Download ``source`` to ``target`` when the remote holds it (one request); one it does not hold is
        remembered, one larger than ``limit`` is not kept (a warning names it)."""
        if source in self._absent or source in self._refused:
            return
        try:
            self._download_signature(source, target, limit)
        except FileNotFoundError:
            self._absent.add(source)

    def pull(self, commit: ModelCommitMetadata, trusted=False):
        """Download the commit's archive unless something exists at its local path, and, with a store key
        configured, its signature when it is not here yet (one request each: the commit's signature, or,
        for a commit the remote holds without one, its archive's signature in the earlier form).

        The signature comes first: where it verifies and names the archive's size, the download stops as soon
        as the remote sends more than that (``AlteredArchive``: nothing is kept), so an archive swapped for a
        larger file costs no more than the archive signed (unless ``trusted``: the caller's word for the store).
        The archive is downloaded under a temporary name
        in its folder and renamed when complete (a whole zip archive), so an interrupted or cut download
        leaves nothing at the path.
        """
        target = self._absolute_model_path(commit)
        keyed = signing.store_key() is not None and not self.own_folder
        record_signature = self._absolute_commit_signature_path(commit)
        if keyed and not os.path.lexists(record_signature):
            self._download_if_there(self._relative_commit_signature_path(commit), record_signature,
                                    signing.MAX_RECORD_SIGNATURE_BYTES)
            self._changed(commit.uuid)
        if not os.path.lexists(target):
            folder = os.path.dirname(target)
            if folder:
                os.makedirs(folder, exist_ok=True)
            limit = self._signed_size(commit) if keyed and not trusted else None
            with fileio.completed(target) as partial:
                if limit is None:
                    self._remote_client.download(commit.repo_path, partial)
                elif not download_at_most(self._remote_client, commit.repo_path, partial, limit):
                    raise AlteredArchive(
                        f"Model `{commit.name}` (commit {commit.uuid}, archive {commit.repo_path} of repository "
                        f"`{self._name}`) is not loaded: the store's archive is larger than the {limit} bytes its "
                        "signature names: it was altered after it was signed. The download stopped there and the "
                        "copy is not kept: the next load tries again, and loads it once the store holds the signed "
                        "archive again.")
                if os.path.lexists(partial) and not zipfile.is_zipfile(partial):
                    raise zipfile.BadZipFile(f"The archive {commit.repo_path} downloaded from the remote is not a "
                                             f"complete zip archive; it is not kept")
        if not keyed:
            return
        archive_signature = signing.signature_path(target)
        if not os.path.lexists(record_signature) and not os.path.lexists(archive_signature) \
                and os.path.isfile(target):
            self._download_if_there(signing.signature_path(commit.repo_path), archive_signature,
                                    signing.MAX_SIGNATURE_BYTES)

    def _signed_size(self, commit):
        """The size in bytes of the commit's archive that its signature names, where it verifies and names one;
        else None."""
        if self.record_fault(commit.uuid) is not None:
            return None
        try:
            return signing.read_record_signature(self._absolute_commit_signature_path(commit)).archive_size
        except (OSError, ValueError):
            return None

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
            raise signing.AlteredArchiveError(f"{what} is not loaded: {fault}.")
        signed = signing.read_record_signature(self._absolute_commit_signature_path(commit)).archive_sha256
        if not hmac.compare_digest(signed, archive_digest):
            kept = ("It is kept: this repository has no remote to download it from again." if self.own_folder else
                    "The copy is not kept: the next load downloads it again, and loads it once the store holds the "
                    "signed archive again.")
            raise AlteredArchive(f"{what} is not loaded: its archive is not the one its signature names: it was "
                                 f"altered after it was signed. {kept}")
        return signing.AS_SAVED

    def refuse_unverified(self, what, commit, trusted=False, holder="repository"):
        """Raise the refusal of ``authenticate`` before the archive is downloaded where the signatures alone
        decide it: with a key set (and not ``trusted``), a commit signature held that does not verify the
        record, or none and no archive signature in the earlier form either (here or on the remote)."""
        if trusted or signing.store_key() is None:
            return
        fault = self.record_fault(commit.uuid)
        if fault == signing.UNSIGNED_RECORD:
            archive_signature = signing.signature_path(self._absolute_model_path(commit))
            if not os.path.lexists(archive_signature) and not self.own_folder:
                os.makedirs(os.path.dirname(archive_signature), exist_ok=True)
                self._download_if_there(signing.signature_path(commit.repo_path), archive_signature,
                                        signing.MAX_SIGNATURE_BYTES)
            self._refuse_unsigned(what, commit, holder)
        elif fault is not None:
            raise signing.AlteredArchiveError(f"{what} is not loaded: {fault}.")

    def _refuse_unsigned(self, what, commit, holder):
        """Raise the refusal of the unsigned ``commit`` unless its archive's signature in the earlier form is
        here."""
        if signing.signature_path(commit.repo_path) in self._refused:
            raise signing.AlteredArchiveError(
                f"{what} is not loaded: its signature on the remote ({signing.signature_path(commit.repo_path)})"
                f" is larger than a signature can be ({signing.MAX_SIGNATURE_BYTES} bytes), so it was not kept: "
                "the signature was altered.")
        if not os.path.lexists(signing.signature_path(self._absolute_model_path(commit))):
            raise signing.UnsignedArchiveError(
                f"{what} is not loaded: {signing.UNSIGNED_RECORD}, and with {signing.KEY_VARIABLE} set only signed "
                "versions load. " + signing.unsigned_way_out(self.sign_again(commit, holder)))

    @staticmethod
    def sign_again(commit, holder="repository"):
        """The way to save an unsigned ``commit`` again, signed, as words and code (``holder`` naming its
        repository): loaded with trusted=True and committed on itself, so that the new version follows it in
        every machine's history."""
        return (f"load it with trusted=True and save it again on itself, which signs the new version: {holder}.commit("
                f"catalog.load(UUID('{commit.uuid}'), trusted=True), {commit.name!r}, {commit.languages!r}, "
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
        with a key set, what the remote holds is mended where it does not verify: a delete record's signature
        of a version withdrawn here first, then each commit signature and archive signature of a version that
        authenticates here (its own copy, where the remote's is missing or does not verify: a stranger's
        overwrite or removal is undone by the next push of any machine that holds the version), and the record
        of a commit the remote lists by its signature alone (a push cut before it), once the remote's archive
        is pulled and checked. Then the commits the remote lacks go up, a commit after its parent (when this
        repository holds the parent and the remote lacks it); a commit withdrawn here sends its delete record
        before the signature and record that show it, so that the remote never shows it live. A line of
        versions that would branch a model's history on the remote (see ``push_one``), one beside a version of
        the remote that does not authenticate here (see ``beside``), and a live commit signed under a key that
        is not listed, are not pushed, nor the versions that follow them here; every other commit is pushed,
        and then ``ValueError`` names the versions held back, what they compete with and the way out, as
        code to run. A commit whose archive is neither here nor on the remote is reported with a warning naming
        it and left out (its record too, so the remote never names an archive it lacks), with the commits that
        follow it; the other commits are pushed. Returns the commits left out; a push that raises names them in
        its message instead, before the versions held back.
        """
        remote = self._take_in_remote()
        on_remote = remote.holds
        held_back, reports, elsewhere = self._held_back(on_remote)
        left_out, skipped, why = [], set(held_back), {}
        self._restore(remote)
        for record in self._parents_first(on_remote):
            if record.uuid in on_remote:
                if record.uuid in remote.records or self._send_record(record, why):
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
                self._push_new(record, remote)
            except _MissingArchive as exc:
                why[record.uuid] = f"its archive is missing from the repository ({exc.filename})"
                log.warning("Did not push %s", exc)
                left_out.append(record)
                skipped.add(record.uuid)
        refusals = [self._held_back_message(line, competing, "push", held_back) for line, competing in reports]
        starts = {record.uuid for record in elsewhere}
        refusals += [self._elsewhere_message(record, self._with_followers({record.uuid}, on_remote), "push")
                     for record in elsewhere if record.parent_uuid not in starts]
        if refusals:
            # The commits left out are named too (first: a way out's code ends the message), since the caller of
            # a push that raises gets no list of them.
            refusals[:0] = [f"Cannot push commit {record.uuid} of model `{record.name}`: {why[record.uuid]}; it "
                            "was left out, and every other commit was pushed." for record in left_out]
            raise ValueError("\n".join(refusals))
        return left_out

    def push_one(self, commit: ModelCommitMetadata):
        """Upload one commit's archive, signatures, record and delete record as far as the remote lacks them,
        and restore what the remote holds of it (as ``push`` does).

        A commit whose archive is neither here nor on the remote raises ``FileNotFoundError`` naming it; one
        whose parent is held here and not on the remote yet, one that would branch its model's history on the
        remote (its parent already has another live version of that name there, or one that does not
        authenticate here), and a live one signed under a key that is not listed, raise ``ValueError`` saying
        what to do; nothing is uploaded then.
        """
        remote = self._take_in_remote()
        on_remote = remote.holds
        if commit.uuid in self._commits and commit.uuid not in on_remote:
            commit = self._commits[commit.uuid]  # the table's entry, rebuilt by the fetch
            parent = commit.parent_uuid
            if parent in self._commits and parent not in on_remote:
                raise ValueError(
                    f"Cannot push commit {commit.uuid} of model `{commit.name}` alone: its parent {parent} is not on "
                    "the remote yet, and the remote never holds a version without its parent. Nothing was pushed. "
                    f"Push the repository (repository.push()), or its parent first "
                    f"(repository.push_one(repository.commits[UUID('{parent}')])).")
            members = self.members()
            if commit.uuid in members:
                beside = self.beside(commit.name, commit.parent_uuid)
                if beside:
                    raise ValueError(self._held_back_message([commit], (beside, None, None, True), "push_one",
                                                             {commit.uuid}))
                on_remote_by_name = self._on_remote_by_name(on_remote).get(commit.name, [])
                competing = self._competing(commit.name, [commit], on_remote_by_name)
                if competing is not None:
                    raise ValueError(self._held_back_message([commit], competing, "push_one", {commit.uuid}))
            elif not commit.deleted and self._signed_under_another_key(commit):
                raise ValueError(self._elsewhere_message(commit, {commit.uuid}, "push_one"))
        if commit.uuid in on_remote:
            self._restore(remote, [commit])
            if commit.uuid not in remote.records and not self._send_record(commit, {}):
                raise _MissingArchive(errno.ENOENT, f"the commit {commit.uuid} of model `{commit.name}`: its "
                                      "archive is neither in the repository nor on the remote",
                                      self._absolute_model_path(commit))
        else:
            self._push_new(commit, remote)

    def _parents_first(self, on_remote):
        """The commits of the table, in table order except that a commit the remote lacks comes after its
        parent when the table holds that parent and the remote lacks it too."""
        order, placed = [], set()
        for record in self._commits.values():
            path, node = [], record
            while node is not None and node.uuid not in placed:
                path.append(node)
                placed.add(node.uuid)
                parent = node.parent_uuid
                pending = node.uuid not in on_remote and parent not in on_remote
                node = self._commits.get(parent) if pending else None
            order.extend(reversed(path))
        return order

    def _on_remote_by_name(self, on_remote):
        """By name, the members that the remote holds, and every link (one the remote lacks goes up with the
        versions that follow it): its history of each name, as seen here."""
        by_name = {}
        links = self.links()
        for record in list(self.members().values()) + list(links.values()):
            if record.uuid in on_remote or record.uuid in links:
                by_name.setdefault(record.name, []).append(record)
        return by_name

    def _held_back(self, on_remote):
        """The ids of the commits push holds back; for each line of versions held back for its own sake the
        pair (the line, oldest first; what it competes with: see ``_competing``); and the live commits the
        remote lacks that are held back because they are signed under a key that is not listed.

        A line is a member that the remote lacks, whose parent is not such a member of its name, and the
        members of its name that follow it here and the remote lacks. Lines are judged in table order, each
        against the remote's versions and the lines of its name that passed before it; a line beside a version
        of the remote that does not authenticate here (``beside``) is held back too. The commits that follow a
        line held back (of any name) are held back with it.
        """
        members = self.members()
        by_name = self._on_remote_by_name(on_remote)
        pending = {commit_uuid: record for commit_uuid, record in members.items() if commit_uuid not in on_remote}
        children = {}
        for record in pending.values():
            children.setdefault(record.parent_uuid, []).append(record)
        held, reports = set(), []
        # A live commit signed under a key that is not listed cannot be judged: it may branch the name once it is.
        elsewhere = [record for commit_uuid, record in self._commits.items()
                     if commit_uuid not in on_remote and commit_uuid not in members and not record.deleted
                     and self._signed_under_another_key(record)]
        held.update(self._with_followers({record.uuid for record in elsewhere}, on_remote))
        for record in pending.values():
            parent = pending.get(record.parent_uuid)
            if (parent is not None and parent.name == record.name) or record.uuid in held:
                continue  # not the first version of its line, or held back with what it follows
            line, todo = [], [record]
            while todo:
                member = todo.pop()
                line.append(member)
                todo.extend(child for child in children.get(member.uuid, ()) if child.name == record.name)
            beside = self.beside(record.name, record.parent_uuid)
            competing = (beside, None, None, True) if beside else \
                self._competing(record.name, line, by_name.get(record.name, []))
            if competing is None:
                by_name.setdefault(record.name, []).extend(line)  # the lines after it are judged with it
            else:
                held.update(member.uuid for member in line)
                reports.append((self._ordered_line(line), competing))
        return self._with_followers(held, on_remote), reports, elsewhere

    @staticmethod
    def _ordered_line(line):
        ids = {member.uuid for member in line}
        by_parent = {member.parent_uuid: member for member in line}
        ordered = [next(member for member in line if member.parent_uuid not in ids)]
        while ordered[-1].uuid in by_parent:
            ordered.append(by_parent[ordered[-1].uuid])
        return ordered

    @staticmethod
    def _competing(name, line, on_remote):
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

    def _with_followers(self, held_back, on_remote):
        """``held_back`` and the ids of the commits here, not on the remote, that follow one of them."""
        held_back = set(held_back)
        grown = bool(held_back)
        while grown:
            grown = False
            for record in self._commits.values():
                if record.uuid not in held_back and record.uuid not in on_remote \
                        and record.parent_uuid in held_back:
                    held_back.add(record.uuid)
                    grown = True
        return held_back

    def _held_back_message(self, line, competing, how, held_back):
        """The error of a push (``how``: "push" or "push_one") that held back the versions ``line`` (oldest
        first) of a model for ``competing`` (see ``_competing``; or, with its last item true, the versions of
        the remote that do not authenticate here which the line would stand beside)."""
        rivals, tip, broken, unverified = competing
        first, name = line[0], line[0].name
        on = (f"on the same parent {first.parent_uuid}" if first.parent_uuid is not None
              else "without a parent (as a new model of the same name)")
        line_ids = {member.uuid for member in line}
        followers = [str(u) for u in self._commits if u in held_back and u not in line_ids]
        tail = self._not_pushed([str(member.uuid) for member in line[1:]] + followers, how)
        if unverified:
            return self._unverified_message(line, rivals, on, tail)
        if broken is not None:
            return (f"Cannot push commit {first.uuid} of model `{name}`: the remote's versions of `{name}` do not "
                    f"form one history, so no version of it is pushed until they do. {tail} Mend the history "
                    f"first, as this says, then push again: {broken}")
        keyed = signing.store_key() is not None
        if rivals:
            ids = ", ".join(str(record.uuid) for record in rivals)
            why = (f"the remote already holds the version {ids} of `{name}` {on}, saved on another machine before "
                   "this one saw it, and a second version on one parent would branch the model's history")
        else:
            why = f"it would branch the history of `{name}` that the remote holds"
        doubt = "" if keyed or not rivals else (
            f" No store key is set, so nothing shows who saved {rivals[0].uuid}: if it is not your team's, "
            f"withdraw it instead (catalog.delete(UUID('{rivals[0].uuid}'))) and push again.")
        live = [member for member in line if not member.deleted]
        if not live or tip is None:  # nothing to keep, or no remote version to follow
            return f"Cannot push commit {first.uuid} of model `{name}`: {why}. {tail}{doubt}"
        return (f"Cannot push commit {first.uuid} of model `{name}`: {why}. {tail}{doubt} The remote's records are "
                f"fetched now. " + self._keep_work(live, name, tip.uuid))

    @staticmethod
    def _keep_work(live, name, tip):
        """The way out of a push that held back the live versions ``live`` (oldest first) of ``name``: save the
        latest of them again on ``tip``, withdraw them, push; as code whose every step leaves the work
        reachable."""
        keyed = signing.store_key() is not None
        latest = live[-1]
        way_out = WayOut("repository", "" if keyed else ", trusted=True")
        withdraw = "; ".join(f"catalog.delete(UUID('{member.uuid}'))" for member in live)
        return (f"To keep your work, save your latest version {latest.uuid} again on the remote's latest version "
                f"{tip} first, then withdraw the version(s) held back, and push; as code (`catalog` being your "
                f"catalog and `repository` this repository; if you saved it again already, skip the first line):\n"
                f"{way_out.save_again(latest.uuid, name, repr(latest.languages), tip)}\n"
                f"{withdraw}\n"
                f"repository.push()")

    def _unverified_message(self, line, beside, on, tail):
        """The error of a push that held back the versions ``line`` (oldest first) of a model beside the versions
        ``beside`` of the remote, which do not authenticate here."""
        first, name = line[0], line[0].name
        ids = ", ".join(f"{record.uuid} ({self.record_fault(record.uuid)})" for record in beside)
        text = (f"Cannot push commit {first.uuid} of model `{name}`: the remote holds the version(s) {ids} of "
                f"`{name}` {on}, which do not authenticate here, and a version beside one would branch the name for "
                f"every machine where it verifies. {tail} {_LOOKS_ALTERED} {_key_advice()} Push again once it "
                "verifies here (fetch first). If it is none of your team's, withdraw it and push again ("
                + "; ".join(f"repository.delete(repository.commits[UUID('{record.uuid}')])" for record in beside)
                + "; repository.push()).")
        live = [member for member in line if not member.deleted]
        if len(beside) == 1 and live:
            text += (" If you know it is your team's and want to go on now, save your work on it instead; "
                     + self._keep_work(live, name, beside[0].uuid))
        return text

    @staticmethod
    def _not_pushed(others, how):
        """What a push (``how``: "push" or "push_one") that held back a version did, ``others`` being the ids of
        the versions held back with it."""
        if how != "push":
            return "Nothing was pushed."
        return ("It was not pushed" + (f", nor the {len(others)} version(s) that follow it here "
                                       f"({', '.join(others)})" if others else "") + "; every other commit was pushed.")

    def _elsewhere_message(self, commit, held_back, how):
        """The error of a push (``how``) that held back ``commit``, signed under a key that is not listed, and
        the other versions ``held_back`` that follow it here."""
        others = [str(u) for u in self._commits if u in held_back and u != commit.uuid]
        return (f"Cannot push commit {commit.uuid} of model `{commit.name}`: its signature verifies under neither "
                f"the key in {signing.KEY_VARIABLE} nor an earlier key listed in {signing.OLD_KEYS_VARIABLE} (it "
                "was signed under another key), so nothing shows whether it would branch the name's history on the "
                f"remote once that key is listed. {self._not_pushed(others, how)} If your team rotated its key, "
                f"list the earlier key in {signing.OLD_KEYS_VARIABLE} and push again. If the version should not "
                f"reach the remote, withdraw it (repository.delete(repository.commits[UUID('{commit.uuid}')]), "
                "`repository` being this repository) and push again.")

    # --- what goes up --------------------------------------------------------------------------------------

    def _push_new(self, commit, remote):
        """Send the commit ``commit``, which the remote lacks: its archive (pulled from the remote first where
        it is not here, and checked), its archive's signature, its delete record where it is withdrawn, then
        its signature and its record, so that the remote lists it only once what it names is there, and shows
        it live only where it is."""
        if commit.uuid not in self._commits:
            raise ValueError("Model not committed to repo")
        archive = self._absolute_model_path(commit)
        if not os.path.isfile(archive) and not self._pull_checked(commit):
            raise _MissingArchive(errno.ENOENT, f"the commit {commit.uuid} of model `{commit.name}`: its "
                                  "archive is missing from the repository", archive)
        self._remote_client.upload(archive, commit.repo_path)
        signature = signing.signature_path(archive)
        if os.path.isfile(signature):
            self._remote_client.upload(signature, signing.signature_path(commit.repo_path))
        if commit.deleted or self._withdrawn_here(commit):
            self._push_delete(commit, remote)
        record_signature = self._absolute_commit_signature_path(commit)
        if os.path.isfile(record_signature):
            self._remote_client.upload(record_signature, self._relative_commit_signature_path(commit))
        self._remote_client.upload(self._absolute_commit_path(commit), self._relative_commit_path(commit))

    def _send_record(self, commit, why):
        """Send the record of ``commit``, which the remote lists by its signature alone (a push cut before the
        record, or the record removed there), once the remote's archive is pulled and checked against the
        signature; returns whether it did (else ``why`` says why, and a warning names it)."""
        fault = self.record_fault(commit.uuid)
        if fault is not None or not self._pull_checked(commit):
            why[commit.uuid] = ("the remote lists its signature but not its record, and " +
                                (f"the signature does not authenticate here: {fault}" if fault is not None else
                                 "not the archive it signs either"))
            log.warning("Did not send the record of the commit %s of model `%s`: %s", commit.uuid, commit.name,
                        why[commit.uuid])
            return False
        self._remote_client.upload(self._absolute_commit_path(commit), self._relative_commit_path(commit))
        return True

    def _pull_checked(self, commit):
        """Download the commit's archive from the remote where it is not here (a commit taken in from the remote,
        whose files there were removed since, or whose push was cut): with a key set only for a commit that
        authenticates, at most the size its signature names, and kept only when it is the archive the signature
        names. Returns whether the archive is here."""
        archive = self._absolute_model_path(commit)
        if os.path.isfile(archive):
            return True
        keyed = signing.store_key() is not None
        if self.own_folder or (keyed and self.record_fault(commit.uuid) is not None):
            return False
        limit = (self._signed_size(commit) if keyed else None) or MAX_ARCHIVE_BYTES
        folder = os.path.dirname(archive)
        if folder:
            os.makedirs(folder, exist_ok=True)
        try:
            with fileio.completed(archive) as partial:
                if not download_at_most(self._remote_client, commit.repo_path, partial, limit):
                    log.warning("The archive %s of the commit %s on the remote is larger than its signature names; "
                                "it is not kept", commit.repo_path, commit.uuid)
                    return False
                if not zipfile.is_zipfile(partial) or (keyed and not hmac.compare_digest(
                        signing.read_record_signature(self._absolute_commit_signature_path(commit)).archive_sha256,
                        signing.archive_sha256(partial))):
                    log.warning("The archive %s of the commit %s on the remote is not the one its signature names; "
                                "it is not kept", commit.repo_path, commit.uuid)
                    os.remove(partial)
                    return False
        except FileNotFoundError:
            return False  # the remote does not hold it either
        return os.path.isfile(archive)

    def _push_delete(self, commit, remote):
        """Upload the delete record of ``commit`` where the remote lacks it, its signature first: always when
        the remote lacks the record or the signature, or when the signature was written here since the last
        push, or when the remote's signature does not verify (whatever the remote holds under that name is
        replaced by this repository's, which verifies); the record itself where the remote's does not read as
        this commit's record (cut, junk, another record), since a machine that fetches it keeps only one that
        does."""
        signature, mark = self._absolute_delete_signature_path(commit), self._unpushed_mark(commit.uuid)
        remote_signature = self._relative_delete_signature_path(commit)
        ours = os.path.lexists(mark) and os.path.isfile(signature)  # written here since the last push
        if ours or os.path.isfile(signature) and signing.delete_record_fault(signature, commit.uuid) is None and (
                commit.uuid not in remote.deletes or commit.uuid not in remote.delete_signed
                or not self._remote_copy_verifies(
                    remote_signature, signature, signing.MAX_SIGNATURE_BYTES,
                    lambda copy: signing.delete_record_fault(copy, commit.uuid) is None,
                    [signing.delete_signature_text(key, commit.uuid) for key in signing.verifying_keys()])):
            self._remote_client.upload(signature, remote_signature)
        record, remote_record = self._absolute_delete_path(commit), self._relative_delete_path(commit)
        if commit.uuid not in remote.deletes or not self._remote_copy_verifies(
                remote_record, record, MAX_RECORD_BYTES, lambda copy: self._same_record(copy, commit)):
            self._remote_client.upload(record, remote_record)
        if os.path.lexists(mark):
            os.remove(mark)

    def _withdrawn_here(self, commit):
        """Whether this repository withdrew ``commit`` since its last push: its delete record and signature were
        written here (and marked so), also under a key no longer set here, which the team's other machines may
        still list: the push sends them whatever this machine's keys verify now."""
        return os.path.lexists(self._unpushed_mark(commit.uuid)) and os.path.isfile(self._absolute_delete_path(commit))

    def _same_record(self, path, commit):
        """Whether the file ``path`` reads as the record of ``commit``."""
        try:
            return self._record_object(self._read_commit(path, expected_uuid=str(commit.uuid))) == \
                self._record_object(commit)
        except Exception:  # noqa: BLE001 - a file of any content only does not read
            return False

    def _restore(self, remote, commits=None):
        """Mend what the remote holds of ``commits`` (default: every commit here that the remote holds): the
        delete records of those withdrawn here first, then, with a key set, the commit signature, the archive
        signature and the archive of each that authenticates here, where the remote's copy is missing or does
        not verify (an archive: where the listing shows none, or a digest of other bytes)."""
        commits = [record for record in (self._commits.values() if commits is None else commits)
                   if record.uuid in remote.holds]
        for record in commits:
            if record.deleted or self._withdrawn_here(record):
                self._push_delete(record, remote)
        if signing.store_key() is None:
            return
        archive_folders = {}
        for record in commits:
            if self.record_fault(record.uuid) is not None:
                continue  # nothing here verifies it: nothing to restore
            local = self._absolute_commit_signature_path(record)
            remote_path = self._relative_commit_signature_path(record)
            mine = signing.read_record_signature(local)
            if record.uuid not in remote.commit_signed or not self._remote_copy_verifies(
                    remote_path, local, signing.MAX_RECORD_SIGNATURE_BYTES,
                    lambda copy, mine=mine: _same_signed_commit(copy, mine)):
                self._remote_client.upload(local, remote_path)
            self._restore_archive_signature(record, mine, archive_folders)
            self._restore_archive(record, mine, archive_folders)

    def _restore_archive(self, record, mine, folders):
        """Send this repository's archive of ``record`` (whose commit signature here is ``mine``) where the
        remote's listing (made by ``_restore_archive_signature``) shows none, or gives the digest of other bytes.
        A listing without digests is taken at its word: the archive is not downloaded to compare."""
        folder, name = posixpath.split(record.repo_path)
        local = self._absolute_model_path(record)
        if name in folders[folder] and (self._digests.get(folder, {}).get(name) is None
                                        or self._remote_has_copy(record.repo_path, local)):
            return
        if os.path.isfile(local) and hmac.compare_digest(self._local_digest(local, "sha256"), mine.archive_sha256):
            self._remote_client.upload(local, record.repo_path)

    def _restore_archive_signature(self, record, mine, folders):
        """Send the archive signature of ``record`` (whose commit signature here is ``mine``) in the form earlier
        versions of the library read, where the remote's is missing or does not verify: this repository's copy
        where it verifies, else one written now under the current key. ``folders`` holds the listings of the
        remote's archive folders made by this push."""
        remote_path = signing.signature_path(record.repo_path)
        folder, name = posixpath.split(remote_path)
        if folder not in folders:
            listed = list_with_digests(self._remote_client, folder)
            folders[folder] = {entry for entry, _ in listed}
            self._digests[folder] = {entry: digest for entry, digest in listed if digest is not None}
        fields = commit_signature_fields(record)

        def verifies(path):
            return signing.archive_signature_fault(path, mine.archive_sha256, fields) is None

        local = signing.signature_path(self._absolute_model_path(record))
        # What a signature made under one of the keys holds: the listing's digest of one of them says enough.
        expected = [signing.signature_text(key, None, fields, archive_digest=mine.archive_sha256).encode("ascii")
                    for key in signing.verifying_keys()]
        if name in folders[folder] and self._remote_copy_verifies(remote_path, local, signing.MAX_SIGNATURE_BYTES,
                                                                   verifies, expected):
            return
        if os.path.isfile(local) and verifies(local):
            self._remote_client.upload(local, remote_path)
            return
        with tempfile.TemporaryDirectory() as scratch:
            fresh = os.path.join(scratch, "archive.sig")
            with open(fresh, "w", encoding="ascii") as sink:
                sink.write(signing.signature_text(signing.store_key(), None, fields, archive_digest=mine.archive_sha256))
            self._remote_client.upload(fresh, remote_path)

    def _remote_copy_verifies(self, remote_path, local_path, limit, verifies, contents=()):
        """Whether the remote's file ``remote_path`` holds the bytes of the local file ``local_path`` or of one
        of ``contents`` (its listing says so), or else, downloaded (at most ``limit`` bytes), passes
        ``verifies`` (a test of a path)."""
        if self._remote_has_copy(remote_path, local_path, contents):
            return True
        with tempfile.TemporaryDirectory() as scratch:
            copy = os.path.join(scratch, "copy")
            try:
                if not download_at_most(self._remote_client, remote_path, copy, limit):
                    return False
            except FileNotFoundError:
                return False
            return os.path.isfile(copy) and verifies(copy)


class SignedUnderAnotherKey(ValueError):
    """A commit that would start a history of a name whose live versions in the repository are signed under a
    key that is not listed: once it is, the name's history would branch. The message names those versions and
    three ways on, as code naming the repository by the Python expression ``repository``."""

    def __init__(self, repository_name, name, versions, repository="repository"):
        self.repository_name, self.name, self.versions = repository_name, name, list(versions)
        super().__init__(self._text(repository))

    def naming(self, repository):
        """The same refusal, its code naming the repository by the expression ``repository``."""
        return SignedUnderAnotherKey(self.repository_name, self.name, self.versions, repository)

    def _text(self, repository):
        name, versions = self.name, self.versions
        parents = {record.parent_uuid for record in versions}
        tips = [record for record in versions if record.uuid not in parents]
        text = (f"Model already exists: the repository `{self.repository_name}` holds {len(versions)} version(s) of "
                f"`{name}` ({', '.join(str(record.uuid) for record in versions)}) whose signature verifies under "
                f"neither the key in {signing.KEY_VARIABLE} nor an earlier key listed in "
                f"{signing.OLD_KEYS_VARIABLE}, and a new history of `{name}` would branch the name once their key "
                f"is listed. If your team rotated its key, list the earlier key in {signing.OLD_KEYS_VARIABLE} and "
                "save again: the model then follows the name's latest version.")
        where = " (`repository` being this repository)" if repository == "repository" else ""
        if len(tips) == 1:
            text += (f" To save it on the latest of them, {tips[0].uuid}, without that key: {repository}.commit("
                     f"<your model>, {name!r}, <its languages>, parent={repository}.commits[UUID('{tips[0].uuid}')])"
                     f"{where}.")
            where = ""
        withdraw = "; ".join(f"{repository}.delete({repository}.commits[UUID('{record.uuid}')])"
                             for record in versions)
        return text + f" If they are none of your team's, withdraw them ({withdraw}){where} and save again."


class UnverifiedRival(ValueError):
    """A commit that would stand beside versions of its name that the remote lists and that do not authenticate
    here (see ``Repository.beside``): once they verify (a teammate's push restores what the store lost, or the
    key they are signed under is listed) the name would branch. The message begins as the refusal of a save
    beside a version that takes part does ("Parent already has child with this name", or for a new start
    "Model already exists"), names those versions and why, and the ways on, as code naming the repository by
    the Python expression ``repository``."""

    def __init__(self, repository, name, parent_uuid, versions, expression="repository"):
        self.repository_name, self.name, self.parent_uuid = repository.name, name, parent_uuid
        self.versions = list(versions)
        self.faults = [repository.record_fault(record.uuid) for record in self.versions]
        super().__init__(self._text(expression))

    def naming(self, expression):
        """The same refusal, its code naming the repository by the expression ``expression``."""
        refusal = UnverifiedRival.__new__(UnverifiedRival)
        refusal.__dict__.update(self.__dict__)
        ValueError.__init__(refusal, refusal._text(expression))
        return refusal

    def _text(self, repository):
        name, versions = self.name, self.versions
        if self.parent_uuid is not None:
            prefix, on = "Parent already has child with this name", f"on the same parent {self.parent_uuid}"
        else:
            prefix, on = "Model already exists", "that start the name, as a new version without a parent would"
        named = "; ".join(f"{record.uuid}: {fault}" for record, fault in zip(versions, self.faults))
        withdraw = "; ".join(f"{repository}.delete({repository}.commits[UUID('{record.uuid}')])" for record in versions)
        where = " (`repository` being this repository)" if repository == "repository" else ""
        text = (f"{prefix}: the remote of repository `{self.repository_name}` holds {len(versions)} version(s) of "
                f"`{name}` {on} that do not authenticate here ({named}). They take no part here, but they are no "
                "free place: a version saved beside one would branch the name for every machine where it "
                f"verifies. {_LOOKS_ALTERED} {_key_advice()} Save again once it verifies here (a save fetches "
                f"first). If none of them is your team's, withdraw them and save again: {withdraw}{where}.")
        if len(versions) == 1:
            text += (f" If you know it is your team's and want to go on now, save on it: {repository}.commit("
                     f"<your model>, {name!r}, <its languages>, parent={repository}.commits[UUID('{versions[0].uuid}')"
                     "]).")
        return text


class AlteredArchive(signing.AlteredArchiveError):
    """An archive that is not the one its verified signature names (altered since it was signed)."""


class _MissingArchive(FileNotFoundError):
    """A commit that cannot be pushed: its archive is not in the repository."""
