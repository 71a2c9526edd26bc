"""A local, append-only store of committed models, mirrored to a remote file store.

Layout under the root: ".models/<uuid>" holds the commit record of each commit,
".deleted/<uuid>" the delete record of each deleted commit (the same text), and
each commit's ``repo_path`` its model's zip archive. Records and archives are
never rewritten by the repository's own operations, and never removed.

Every record and archive is written under a hidden temporary name in its folder
and renamed when complete (a downloaded record only when it reads as a record),
so a file at a final path is always whole. A commit writes its archive (and,
with a store key configured, the archive's signature ``<repo_path>.sig``, see
``brevane_core.signing``) before its record, so a save that fails or is killed
leaves no record behind; push sends them in the same order. A record must be
named by its own uuid, and a record read later never replaces a commit the
repository holds. A record that cannot be read is skipped with a warning naming
its file, once per repository. Commits into one root are serialised across
processes by an advisory lock on the file ".lock" in the root.

A delete record is signed like an archive when a store key is configured: its
signature lies beside it, ".deleted/<uuid>.sig". With a key set, a delete record
without a signature that verifies is ignored with a warning naming it. Each
rebuild of the table makes its entries afresh from the records held and marks
deleted exactly the commits whose delete records count.

Push first takes in the remote's records (as fetch does) and holds back a
version of a model whose parent already has a version of that name on the
remote (and the versions following it), so two machines that save the same
model before seeing each other's push do not branch its history; the other
commits are pushed, then the versions held back are named in an error.
"""
import contextlib
import errno
import fcntl
import os
import posixpath
import stat
import tempfile
import threading
import uuid
import zipfile
from dataclasses import fields
from typing import Dict, List

from divevi_ro_zera.deps.brevane_core import ModuleBase
from divevi_ro_zera.deps.brevane_core import signing
from divevi_ro_zera.deps.brevane_core.beta.catalog import ImmutableModelCommit, ModelCommitMetadata
from divevi_ro_zera.deps.brevane_core.beta.remotes import NoOpRemote
from divevi_ro_zera.deps.brevane_core.toolkit import fileio, use_channel

try:
    import jsons
except ImportError:  # the small layer of our own serves when the library is not installed
    from divevi_ro_zera._platform import jsons

log = use_channel("REPOSITORY")

# No commit record is this large (ten short fields); a larger file in a record folder (a link to a large
# file, say) is skipped without being read.
MAX_RECORD_BYTES = 256 * 1024


def commit_signature_fields(commit):
    """The fields of a commit record that its archive's signature covers, beside the archive's digest."""
    return {"uuid": str(commit.uuid), "name": commit.name,
            "parent_uuid": None if commit.parent_uuid is None else str(commit.parent_uuid),
            "repo_path": commit.repo_path}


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
    """The commit id of a delete record's signature file name ("<uuid>.sig"), or None."""
    if isinstance(text, str) and text.endswith(signing.SIGNATURE_SUFFIX):
        return _uuid_or_none(text[: -len(signing.SIGNATURE_SUFFIX)])
    return None


def _fresh(record):
    """A new record object with the fields of ``record`` and its deleted flag false."""
    return ModelCommitMetadata(**{f.name: getattr(record, f.name) for f in fields(ImmutableModelCommit)})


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
        # Remote paths of signatures downloaded and found larger than a signature can be: not kept, and not
        # downloaded again by this object (records and signatures never change on the remote).
        self._refused_signatures = set()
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

    def _absolute_delete_signature_path(self, model) -> str:
        return self._absolute_delete_path(model) + signing.SIGNATURE_SUFFIX

    def _relative_delete_signature_path(self, model) -> str:
        return self._relative_delete_path(model) + signing.SIGNATURE_SUFFIX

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
            if _uuid_or_none(entry) in table:
                continue
            record = self._read_stored_commit(os.path.join(self._commits_folder, entry))
            if record is not None:
                table.setdefault(record.uuid, record)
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
            fault = signing.delete_record_fault(path + signing.SIGNATURE_SUFFIX, commit_uuid)
            if fault is None:
                record.set_deleted(True)
            else:
                self._warn_once(("ignored", path), "Ignored the delete record %s of model `%s`: %s", path,
                                record.name, fault)
        self._commits.update(table)  # the same dict: existing entries keep their places, new ones follow

    @staticmethod
    def _record_names(folder):
        """The names of the record files of ``folder``, in directory order: hidden files (transfers and
        writes in progress) and folders are not records."""
        return [entry for entry in os.listdir(folder)
                if not entry.startswith(".") and os.path.isfile(os.path.join(folder, entry))]

    def _read_new_commits(self):
        """Add the commit records that another process has written into the folder since the last read."""
        for entry in self._record_names(self._commits_folder):
            if _uuid_or_none(entry) not in self._commits:
                record = self._read_stored_commit(os.path.join(self._commits_folder, entry))
                if record is not None:
                    self._commits.setdefault(record.uuid, record)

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
        parsed = jsons.loads(raw.decode("utf-8"), cls=ImmutableModelCommit)
        record = ModelCommitMetadata(**{f.name: getattr(parsed, f.name) for f in fields(ImmutableModelCommit)})
        if not isinstance(record.uuid, uuid.UUID):
            raise ValueError("the record's uuid is not a UUID")
        if expected_uuid is not None and str(record.uuid) != expected_uuid:
            raise ValueError(f"the record holds the uuid {record.uuid}, not the uuid {expected_uuid} it is "
                             "named by")
        return record

    @staticmethod
    def _record_text(commit) -> str:
        return jsons.dumps(commit, cls=ImmutableModelCommit, strict=True)

    def _persist_commit(self, commit):
        self._write_record(commit, self._absolute_commit_path(commit))

    def _persist_delete(self, commit):
        self._write_record(commit, self._absolute_delete_path(commit))

    def _write_record(self, commit, path):
        with fileio.completed(path) as partial:
            fileio.save_txt(text=self._record_text(commit), filename=partial)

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
        """Record ``loaded_model`` under ``model_name``: a new commit record and the model's archive."""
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
        same_names = [record for record in self._commits.values() if record.name == model_name]
        if same_names:
            if parent is None:
                raise ValueError("Model already exists")
            if any(record.parent_uuid == parent.uuid for record in same_names):
                raise ValueError("Parent already has child with this name")
        parent_uuid = parent.uuid if parent is not None else None
        metadata = ModelCommitMetadata.from_loaded_module(
            model=loaded_model, name=model_name, parent_uuid=parent_uuid,
            languages_supported=languages_supported)
        if parent is not None and (parent.kind != metadata.kind or parent.feature != metadata.feature
                                   or parent.algorithm != metadata.algorithm):
            raise ValueError("Cannot have parent of different model type")
        path_to_zip = self._absolute_model_path(metadata)  # refuse an archive path outside the root first
        # The archive and its signature come first and the record last: a save that fails or is killed on
        # the way leaves no record (what it leaves is not named by any record and is never read).
        try:
            self._zip_model(loaded_model, metadata)
            signing.write_signature(path_to_zip, commit_signature_fields(metadata))
            self._persist_commit(metadata)
        except BaseException:
            for leftover in (path_to_zip, signing.signature_path(path_to_zip)):
                if os.path.lexists(leftover):
                    with contextlib.suppress(OSError):
                        os.remove(leftover)
            raise
        self.commits[metadata.uuid] = metadata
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
        length = len(zip_path)
        for root, _dirs, files in os.walk(zip_path):
            folder = root[length:]
            for file_name in files:
                arcname = os.path.join(folder, file_name).lstrip(os.sep)
                zip_file.write(os.path.join(root, file_name), arcname)

    def delete(self, commit: ModelCommitMetadata) -> ModelCommitMetadata:
        """Mark ``commit`` deleted by writing its delete record; nothing is removed."""
        if self.read_only:
            raise ValueError("Read only repo")
        if commit.uuid not in self._commits:
            raise ValueError("Model does not exist!")
        if commit.deleted:
            log.info("Model is already deleted!")
            return commit
        commit.set_deleted(deleted=True)
        # The signature first, the record last: a delete record in place is whole and, with a key, signed.
        signing.write_delete_signature(self._absolute_delete_signature_path(commit), commit.uuid)
        self._persist_delete(commit)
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
        of those whose signature (``<uuid>.sig``, delete records only) it lists. Any other name is skipped with
        a warning naming it, once: a stray file in a record folder must not stop every fetch and push."""
        records, signed = [], set()
        for name in self._remote_client.list(folder):
            commit_uuid = _uuid_or_none(name)
            if commit_uuid is not None:
                records.append(commit_uuid)
                continue
            if folder == self._DELETED:
                commit_uuid = _signed_uuid_or_none(name)
                if commit_uuid is not None:
                    signed.add(commit_uuid)
                    continue
            self._warn_once(("remote", folder, name), "Skipped the file %r in the folder %s of the remote: its "
                            "name is not a commit id", name, folder)
        return records, signed

    def fetch(self):
        """Download the commit records the table lacks and the delete records (with their signatures) not held
        here yet, then rebuild the table.

        A downloaded record that does not read as a commit record is not kept (a warning names it);
        the next fetch tries it again. Records never change, so a delete record held here is not
        downloaded again.
        """
        remote_commits, _ = self._list_remote(self._COMMITS)
        self._download_commit_records(remote_commits)
        remote_deletes, signed = self._list_remote(self._DELETED)
        self._download_delete_records(remote_deletes, signed)
        self._initialize_from_commits()

    def _download_commit_records(self, remote_commits):
        for commit_uuid in remote_commits:
            if commit_uuid in self._commits:
                continue
            self._download_record(self._COMMITS, commit_uuid, self._commits_folder)

    def _download_delete_records(self, remote_deletes, signed):
        for commit_uuid in remote_deletes:
            local = os.path.join(self._deletes_folder, str(commit_uuid))
            if commit_uuid in signed and not os.path.lexists(local + signing.SIGNATURE_SUFFIX):
                self._download_delete_signature(commit_uuid)
            if not os.path.lexists(local):
                self._download_record(self._DELETED, commit_uuid, self._deletes_folder)

    def _download_delete_signature(self, commit_uuid):
        name = str(commit_uuid) + signing.SIGNATURE_SUFFIX
        self._download_signature(posixpath.join(self._DELETED, name), os.path.join(self._deletes_folder, name))

    def _download_signature(self, source, target):
        """Download the signature ``source`` of the remote to ``target``. One larger than a signature can be
        is not kept: a warning names it, once, and this repository does not download it again."""
        if source in self._refused_signatures:
            return
        with fileio.completed(target) as partial:
            self._remote_client.download(source, partial)
            if os.path.lexists(partial) and os.path.getsize(partial) > signing.MAX_SIGNATURE_BYTES:
                os.remove(partial)
                self._refused_signatures.add(source)
                self._warn_once(source, "Skipped the signature %s of the remote: it is larger than %d bytes",
                                source, signing.MAX_SIGNATURE_BYTES)

    def refused_signature(self, commit):
        """The remote path of the signature of the commit's archive when it was downloaded and not kept for
        its size, else None."""
        source = signing.signature_path(commit.repo_path)
        return source if source in self._refused_signatures else None

    def _download_record(self, remote_folder, commit_uuid, local_folder):
        source = os.path.join(remote_folder, str(commit_uuid))
        with fileio.completed(os.path.join(local_folder, str(commit_uuid))) as partial:
            self._remote_client.download(source, partial)
            if os.path.lexists(partial):
                try:
                    self._read_commit(partial, expected_uuid=str(commit_uuid))
                except Exception as exc:  # noqa: BLE001 - what the remote serves is checked, whatever it holds
                    os.remove(partial)
                    self._warn_once(source, "Skipped the record %s of the remote: it does not read as its commit "
                                    "record: %s: %s", source, type(exc).__name__, exc)

    def pull(self, commit: ModelCommitMetadata):
        """Download the commit's archive unless something exists at its local path, and, with a store key
        configured, its signature when the remote holds one and it is not local yet.

        The archive is downloaded under a temporary name in its folder and renamed when complete
        (a whole zip archive), so an interrupted or cut download leaves nothing at the path.
        """
        target = self._absolute_model_path(commit)
        if os.path.lexists(target):
            self._pull_signature(commit)
            return
        folder = os.path.dirname(target)
        if folder:
            os.makedirs(folder, exist_ok=True)
        with fileio.completed(target) as partial:
            self._remote_client.download(commit.repo_path, partial)
            if os.path.lexists(partial) and not zipfile.is_zipfile(partial):
                raise zipfile.BadZipFile(f"The archive {commit.repo_path} downloaded from the remote is not a "
                                         f"complete zip archive; it is not kept")
        self._pull_signature(commit)

    def _pull_signature(self, commit):
        """Download the signature of the commit's archive when a store key is configured, the archive is
        local and its signature is not, and the remote holds one (an unsigned archive has none)."""
        target = self._absolute_model_path(commit)
        local = signing.signature_path(target)
        if signing.store_key() is None or not os.path.isfile(target) or os.path.lexists(local):
            return
        source = signing.signature_path(commit.repo_path)
        if source in self._refused_signatures:
            return
        folder, name = posixpath.split(commit.repo_path)
        if name + signing.SIGNATURE_SUFFIX not in self._remote_client.list(folder):
            return
        self._download_signature(source, local)

    def push(self):
        """Upload every commit record, archive and delete record (with their signatures) that the remote lacks.

        The remote's records are taken in first, as a fetch takes them. A version of a model whose parent
        already has another version of that name on the remote (saved on another machine before this one
        saw it) is not pushed, nor the versions that follow it here; every other commit is pushed, and then
        ``ValueError`` names the versions held back, their rivals and the way on.
        A commit whose archive is missing here is reported with a warning naming it and left out (its
        record too, so the remote never names an archive it lacks); the other commits are pushed.
        Returns the commits left out.
        """
        remote = self._take_in_remote()
        competing = self._competing(list(self._commits.values()), remote[0])
        held_back = self._with_followers(set(competing), remote[0])
        left_out = []
        for record in list(self._commits.values()):
            if record.uuid in held_back:
                continue
            try:
                self._push_one(record, *remote)
            except _MissingArchive as exc:
                log.warning("Did not push %s", exc)
                left_out.append(record)
        if competing:
            followers = len(held_back) - len(competing)
            tail = ("It was not pushed" + (f", nor the {followers} version(s) that follow it here" if followers
                                           else "") + "; every other commit was pushed.")
            raise ValueError("\n".join(self._competing_message(self._commits[commit_uuid], rivals, tail)
                                        for commit_uuid, rivals in competing.items()))
        return left_out

    def push_one(self, commit: ModelCommitMetadata):
        """Upload one commit's archive, signature, record and delete record as far as the remote lacks them.

        A commit whose archive is missing here raises ``FileNotFoundError`` naming it, and one whose parent
        already has another version of its name on the remote raises ``ValueError``; nothing is uploaded.
        """
        remote = self._take_in_remote()
        if commit.uuid in self._commits:
            commit = self._commits[commit.uuid]  # the table's entry, rebuilt by the fetch
            competing = self._competing([commit], remote[0])
            if competing:
                raise ValueError(self._competing_message(commit, competing[commit.uuid], "Nothing was pushed."))
        self._push_one(commit, *remote)

    def _take_in_remote(self):
        """List the remote's record folders once, take in what they hold that this repository lacks (as a
        fetch does) and return the listings: the remote's commit ids, its delete record ids and the ids of the
        delete records whose signature it holds."""
        remote_commits, _ = self._list_remote(self._COMMITS)
        remote_deletes, remote_signed = self._list_remote(self._DELETED)
        self._download_commit_records(remote_commits)
        self._download_delete_records(remote_deletes, remote_signed)
        self._initialize_from_commits()
        return set(remote_commits), set(remote_deletes), remote_signed

    def _competing(self, commits, remote_commits):
        """The ids of those of ``commits``, live and not on the remote yet, that would be a second version of
        their name on their parent (the remote holds another live version of that name on the same parent),
        each with those rivals."""
        on_remote = {}
        for record in self._commits.values():
            if record.uuid in remote_commits and not record.deleted:
                on_remote.setdefault((record.name, record.parent_uuid), []).append(record)
        competing = {}
        for commit in commits:
            if commit.deleted or commit.uuid in remote_commits:
                continue
            rivals = [record for record in on_remote.get((commit.name, commit.parent_uuid), ())
                      if record.uuid != commit.uuid]
            if rivals:
                competing[commit.uuid] = rivals
        return competing

    def _with_followers(self, held_back, remote_commits):
        """``held_back`` and the ids of the commits here, not on the remote, that follow one of them."""
        held_back = set(held_back)
        grown = bool(held_back)
        while grown:
            grown = False
            for record in self._commits.values():
                if record.uuid not in held_back and record.uuid not in remote_commits \
                        and record.parent_uuid in held_back:
                    held_back.add(record.uuid)
                    grown = True
        return held_back

    def _rival_doubt(self, rival):
        """Why the remote's version ``rival`` may not come from the team (it has no archive on the remote, or
        with a store key set no signature there), or None."""
        folder, name = posixpath.split(rival.repo_path)
        try:
            listed = set(self._remote_client.list(folder))
        except Exception:  # noqa: BLE001 - the listing only words the message; the refusal stands without it
            return None
        if name not in listed:
            return "has no archive on the remote"
        if signing.store_key() is not None and name + signing.SIGNATURE_SUFFIX not in listed:
            return "is unsigned"
        return None

    def _competing_message(self, commit, rivals, tail):
        on = (f"on the same parent {commit.parent_uuid}" if commit.parent_uuid is not None
              else "without a parent (as a new model of the same name)")
        ids = ", ".join(str(record.uuid) for record in rivals)
        doubts = [(record, self._rival_doubt(record)) for record in rivals]
        doubts = [(record, doubt) for record, doubt in doubts if doubt is not None]
        if doubts:
            named = "; ".join(f"the competing version {record.uuid} {doubt}" for record, doubt in doubts)
            return (
                f"Cannot push commit {commit.uuid} of model `{commit.name}`: the remote holds the version {ids} "
                f"of `{commit.name}` {on}, and a second version on one parent would branch the model's history. "
                f"{tail} But {named}: it may not come from your team. Do not follow it before your team confirms "
                f"it; if it is not theirs, withdraw it with the store key set (catalog.delete(UUID('"
                f"{doubts[0][0].uuid}'))) and push again.")
        return (
            f"Cannot push commit {commit.uuid} of model `{commit.name}`: the remote already holds the version "
            f"{ids} of `{commit.name}` {on}, saved on another machine before this one saw it, and a second "
            f"version on one parent would branch the model's history. {tail} The remote's records "
            "are fetched now: to keep this version, load it by its commit id, then delete this commit by its "
            f"commit id (catalog.delete(UUID('{commit.uuid}'))), save the model again under `{commit.name}` "
            "(it then follows the remote's versions) and push.")

    def _push_one(self, commit, remote_commits, remote_deletes, remote_signed=()):
        if commit.uuid not in self._commits:
            raise ValueError("Model not committed to repo")
        if commit.uuid not in remote_commits:
            archive = self._absolute_model_path(commit)
            if not os.path.isfile(archive):
                raise _MissingArchive(errno.ENOENT, f"the commit {commit.uuid} of model `{commit.name}`: its "
                                      "archive is missing from the repository", archive)
            # The archive (and its signature) first, the record last: the remote lists a commit only once
            # what it names is there. A commit deleted before it was ever pushed sends its delete record
            # before its record, so the remote never shows it live.
            self._remote_client.upload(archive, commit.repo_path)
            signature = signing.signature_path(archive)
            if os.path.isfile(signature):
                self._remote_client.upload(signature, signing.signature_path(commit.repo_path))
            if commit.deleted:
                self._push_delete(commit, remote_signed)
            self._remote_client.upload(self._absolute_commit_path(commit), self._relative_commit_path(commit))
        elif commit.deleted and commit.uuid not in remote_deletes:
            self._push_delete(commit, remote_signed)
        elif commit.deleted and commit.uuid not in remote_signed \
                and os.path.isfile(self._absolute_delete_signature_path(commit)):
            # Deleted again here with the key set, after an unsigned delete record reached the remote.
            self._remote_client.upload(self._absolute_delete_signature_path(commit),
                                       self._relative_delete_signature_path(commit))

    def _push_delete(self, commit, remote_signed):
        """Upload the delete record of ``commit``, its signature (when it has one) first."""
        signature = self._absolute_delete_signature_path(commit)
        if commit.uuid not in remote_signed and os.path.isfile(signature):
            self._remote_client.upload(signature, self._relative_delete_signature_path(commit))
        self._remote_client.upload(self._absolute_delete_path(commit), self._relative_delete_path(commit))


class _MissingArchive(FileNotFoundError):
    """A commit that cannot be pushed: its archive is not in the repository."""
