"""Model ArtifactCatalog of the FUUUUTURE."""
import contextlib
import errno
import os
import shutil
import stat
import sys
from itertools import filterfalse
from operator import attrgetter
import tempfile
import zipfile
from typing import Dict, List, Set, Tuple
from uuid import UUID

try:
    from anytree import Node, RenderTree, findall
except ImportError:  # the small layer of our own serves when the library is not installed
    from divevi_ro_zera._platform.anytree import Node, RenderTree, findall

import divevi_ro_zera.deps.brevane_core as brevane_core
from divevi_ro_zera.deps.brevane_core import ModuleBase, signing
from divevi_ro_zera.deps.brevane_core.beta.catalog import ModelCommitMetadata, Repository, _refusals
from divevi_ro_zera.deps.brevane_core.beta.catalog._histories import WayOut, ordered_history as _ordered_history
from divevi_ro_zera.deps.brevane_core.beta.catalog._records import is_note
from divevi_ro_zera.deps.brevane_core.beta.catalog.repository import AlteredArchive, SignedUnderAnotherKey, \
    UnsignedVersions, UnverifiedRival
from divevi_ro_zera.deps.brevane_core.bosvex import _extract_all
from divevi_ro_zera.deps.brevane_core.toolkit import error_handler, use_channel
from divevi_ro_zera.utils.progress import on_terminal

log = use_channel("CATALOG")
error = error_handler.get(log)

_GREEN = "\x1b[32m"
_RED = "\x1b[31m"
_RESET = "\x1b[0m"
_ORPHAN_MARK = " (orphan)"
_ALGORITHM_DEPTH = 4
_COPY_CHUNK = 1024 * 1024
_is_deleted = attrgetter("deleted")


def _open_archive(what, path):
    """The archive at ``path`` open for reading, refused unless it is a regular file: a link is not followed
    and a pipe or device is not waited on. With a store key set the refusal is a
    ``signing.AlteredArchiveError``; otherwise a ``ValueError`` (``FileNotFoundError`` when nothing is there)."""
    try:
        descriptor = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK)
    except FileNotFoundError:
        raise
    except OSError as exc:
        if exc.errno not in (errno.ELOOP, errno.ENXIO, errno.EISDIR, errno.EMLINK, errno.EWOULDBLOCK):
            raise
        descriptor = None
    if descriptor is not None:
        if stat.S_ISREG(os.fstat(descriptor).st_mode):
            return os.fdopen(descriptor, "rb")
        os.close(descriptor)
    message = f"{what} is not loaded: its archive is not a regular file (a link, a folder, a pipe or a device)"
    if signing.store_key() is not None:
        raise signing.AlteredArchiveError(message + ": the store was altered. Nothing at that path is read.")
    raise ValueError(message + "; nothing at that path is read.")


def _check_text(name, value):
    if value is not None and not isinstance(value, str):
        raise TypeError(f"{name} must be a str or None, got {type(value).__name__}")


def _check_exact_text(name, value):
    if value is not None and type(value) is not str:
        raise TypeError(f"{name} must be a str or None, got {type(value).__name__}")


class ArtifactCatalog:
    """ArtifactCatalog of all available saved models"""

    def __init__(self, repositories: List[Repository]):
        self._repositories = repositories
        # Each repository's histories, worked out once per change of what it holds (see ``_histories``).
        self._history_cache = {}
        # Store warnings that building the catalog could not give (the caller's filters made one an error): the
        # next lookup gives them (see ``factory``).
        self._held_warnings = []
        defaults = [repo for repo in self._repositories if repo.default_repository]
        if len(defaults) != 1:
            raise ValueError("No default repo")

    @property
    def repositories(self) -> List[Repository]:
        """The catalog's repositories in search order: the very list given at construction."""
        return self._repositories

    # --- saving, loading and caching ------------------------------------------------------------

    def load(self, model, *, trusted: bool = False) -> ModuleBase:
        """Load a model by name (its latest version, also when that is marked
        deleted, which a warning then names) or by commit id. A lookup by name
        fetches every repository once; one by commit id fetches nothing, but
        judges the version under the keys set now: where it does not verify
        here, or a delete record of it held here does not count, and this
        process did not take in the store's files under every key set now (a
        key listed since), its own files are taken in first
        (``Repository.version``), so a version withdrawn under a key listed
        since stays withdrawn.

        By name, the versions that take part are the repositories' members
        (with a store key set, those whose record authenticates under it: a
        version saved without the key, or planted by someone without it, is
        no version of the name; a warning names it); with ``trusted=True`` all
        versions take part, a version that authenticates winning over one
        that does not where they would branch.

        The archive is downloaded when it is not local yet, unpacked into a
        temporary folder that is removed before this returns, and loaded from
        there, as it was saved, once its repository has accepted it
        (``Repository.authenticate``): a version whose signature under the
        store key in ``DIVEVI_STORE_KEY`` (or an earlier key listed in
        ``DIVEVI_STORE_OLD_KEYS``) verifies its record and names this archive;
        with no key configured, an archive of a repository without a remote
        (the user's own folder); and with ``trusted=True`` any archive (the
        caller's word for the whole store). Anything else is refused with a
        ``signing.StoreRefusal`` naming the version and the ways to load it:
        ``signing.AlteredArchiveError`` for a signature that does not verify
        (never with the advice to load it anyway), ``signing.UnsignedArchiveError``
        for a version without one where a signature is needed. Where the
        signatures alone decide a refusal (with no key, every version of a
        repository with a remote) it comes before anything is downloaded. A
        cached archive that is not the one its signature names is not kept: it is
        downloaded once more at once, and again at later loads while the store
        serves an altered one.
        """
        commit, repo = self._version_to_load(model, trusted)
        holder = self._holder(repo)
        version = "latest, commit" if isinstance(model, str) else "commit"
        what = f"Model `{signing.shown(commit.name)}` ({version} {commit.uuid})"
        repo.refuse_unverified(what, commit, trusted, holder)  # decided by the signatures: no archive is fetched
        commit = repo.whole(commit) if is_note(commit) else commit  # a note holds no archive path: its record is read
        archive_path = os.path.join(repo.root, commit.repo_path)
        refusal = None
        for _ in range(2):
            cached = os.path.lexists(archive_path)
            try:
                repo.pull(commit, trusted=trusted)
            except Exception as exc:
                if refusal is None:
                    raise
                raise refusal from exc
            # What is checked is what is unpacked: the archive is opened once and copied into the temporary
            # folder, and the copy is hashed and unzipped, so a file put at the path, or written over it, after
            # the check is never read.
            with tempfile.TemporaryDirectory() as staging:
                copy = os.path.join(staging, "archive.zip")
                with _open_archive(what, archive_path) as source, open(copy, "wb") as sink:
                    shutil.copyfileobj(source, sink, _COPY_CHUNK)
                try:
                    repo.authenticate(what, commit, signing.archive_sha256(copy), trusted, holder=holder)
                except AlteredArchive as altered:
                    if repo.discard_archive(commit) and cached and refusal is None:
                        refusal = altered  # a copy cached before: the remote may hold the signed archive
                        continue
                    raise
                folder = os.path.join(staging, "unpacked")
                os.mkdir(folder)
                with zipfile.ZipFile(copy, "r") as archive:
                    _extract_all(archive, folder)
                return brevane_core.load(folder)
        raise refusal

    def _version_to_load(self, model, trusted=False) -> Tuple[ModelCommitMetadata, Repository]:
        """The version that ``load(model)`` loads and its repository, after one fetch of every repository for
        a name and none for a commit id: for a name its latest version, also when that is marked deleted (a
        warning names it), as long as one of its versions is not; for a commit id that version, unless it is
        marked deleted. ``ValueError`` "Model does not exist" otherwise, except for a name of which the
        store holds live versions that do not authenticate and none that does: a ``signing.StoreRefusal``
        then names the latest of them that is not withdrawn, and why."""
        if isinstance(model, str):
            history, repo = self._history_or_refusal(model, trusted, self._find_by_name(model, trusted=trusted))
            if all(commit.deleted for commit in history):
                raise ValueError("Model does not exist")
            commit = history[-1]
            self._refuse_unverified_followers(commit, repo, trusted, self._holder(repo))
            if commit.deleted:
                signing.warn(log, "Loading model `%s` by name loads its latest version, commit %s, which is marked "
                             "deleted; load the version you want by its commit id, or save it again on top.\n%s",
                             commit.name, commit.uuid, signing.see("A folder of your own"))
            return commit, repo
        commit, repo = self._find_by_uuid(model)
        if commit is None or commit.deleted:
            raise ValueError("Model does not exist")
        return commit, repo

    def _history_or_refusal(self, name, trusted, found):
        """``found`` (the history of ``name`` and its repository), unless it is empty while, with a key set and not
        ``trusted``, the store holds live versions of the name none of which authenticates: that is refused
        (``_refuse_unauthenticated``)."""
        if not found[0] and not trusted and signing.store_key() is not None:
            self._refuse_unauthenticated(name)
        return found

    def _refuse_unauthenticated(self, name):
        """Raise a ``signing.StoreRefusal`` naming the latest version of ``name`` not withdrawn when the
        repositories hold versions of it, none of which authenticates (they were fetched already); nothing
        when every version is withdrawn (the name does not exist)."""
        try:
            history, repo = self._find_by_name(name, trusted=True, fetch=False)
        except AssertionError:
            return
        live = [commit for commit in history if not commit.deleted]
        if not live:
            return  # every version withdrawn: the name does not exist
        latest = live[-1]
        fault = repo.record_fault(latest.uuid)
        if fault is None:
            return
        which = "latest version" if latest is history[-1] else "latest version not withdrawn"
        raise _refusals.none_verifies(repo, name, latest, which, self._holder(repo))

    def save(self, model: ModuleBase, languages_supported: List[str], parent: ModelCommitMetadata = None,
             model_name: str = None) -> ModelCommitMetadata:
        """Catalog ``model`` as a new version.

        Every repository is fetched once. Under a name the catalog already
        holds, the model becomes the next version of that name's history (on
        its latest version, also a deleted one), in the repository that holds
        it; a new name starts a history in the default repository. The history
        is built from the repositories' members only: with a store key set a
        version that does not authenticate is never the parent, and only live
        versions block a parent ("Parent already has child with this name").
        A new history of a name whose live versions are signed under a key
        that is not listed is refused ("Model already exists", naming them
        and the ways on): it would branch the name once that key is listed;
        so is, with a key set, one of a name whose versions are unsigned and
        not withdrawn, which a machine without the key sees ("Model already
        exists", with the way to adopt the key: the latest of them loaded
        with trusted=True and saved again on itself).
        With ``parent`` the model is committed on top of that exact version
        into the default repository, under ``model_name`` or else the parent's
        name. With a key set the new version is signed. Nothing is pushed to a
        remote.
        """
        _check_exact_text("model_name", model_name)
        if parent is None and not model_name:
            raise ValueError("Either model name or parent is required to catalog a model")
        target = self._default_repo()
        with self._writable_repositories_locked():
            self._update_all_repos()
            if not model_name:
                model_name = parent.name
                _check_exact_text("model_name", model_name)
            if parent is None:
                history, holder = self._find_by_name(model_name, fetch=False)
                if history:
                    parent = history[-1]
                    target = holder
            try:
                return target.commit(loaded_model=model, model_name=model_name,
                                     languages_supported=languages_supported, parent=parent)
            except (SignedUnderAnotherKey, UnsignedVersions, UnverifiedRival) as refusal:
                index = next(i for i, repo in enumerate(self.repositories) if repo is target)
                raise refusal.naming(f"catalog.repositories[{index}]") from None

    @contextlib.contextmanager
    def _writable_repositories_locked(self):
        """Hold the lock of every writable repository's root, so that a save in another process waits
        from its fetch to its commit; the locks are taken in the order of the roots' real paths."""
        writable = {os.path.realpath(repo.root): repo for repo in reversed(self.repositories) if not repo.read_only}
        with contextlib.ExitStack() as stack:
            for root in sorted(writable):
                stack.enter_context(writable[root]._locked())
            yield

    def models(self, kind: str = None, feature: str = None, algorithm: str = None, language: str = None,
               latest_only: bool = False, show_deleted: bool = False) -> Dict[str, List[ModelCommitMetadata]]:
        """Every model currently cataloged, fetched fresh from the remotes.

        Returns:
            A dictionary indexed by model name; each entry is the entire history
            of the model currently cataloged, oldest version first and latest
            last, made of the repositories' members (with a store key set, the
            versions whose record authenticates; see ``Repository.members``).
            ``kind``, ``feature``, ``algorithm`` and ``language`` filter on
            the oldest version; deleted versions are left out unless
            ``show_deleted``. ``latest_only`` is accepted and changes nothing.
            A name whose versions branch is left out with a warning saying why
            and how to mend it.
        """
        for argument, value in (("kind", kind), ("feature", feature), ("algorithm", algorithm),
                                ("language", language)):
            _check_text(argument, value)
        models, broken = self._histories()
        for name, message in broken.items():
            signing.warn(log, "%s", _refusals.branched_warning(name, message))
        models = ArtifactCatalog._filter_models(models, kind, feature, algorithm, language, show_deleted)
        return {name: history for name, history in models.items() if history}

    def _histories(self, trusted=False, fetch=True) -> Tuple[Dict[str, List[ModelCommitMetadata]], Dict[str, str]]:
        """Every name's history after fetching every repository (unless ``fetch`` is false), deleted versions
        included, and the names whose records form no one history, each with what is wrong with it. The
        versions are each repository's ``members(trusted)``, ordered with its ``links()`` where they do not
        take part; each repository's histories are worked out once per change of what it holds.

        A later repository's history of a name replaces an earlier one's, broken or not.
        """
        models, broken = {}, {}
        if fetch:
            self._update_all_repos()
        for index, repo in enumerate(self.repositories):
            histories, repo_broken = self._repository_histories(index, repo, trusted)
            for name, history in histories.items():
                models[name] = list(history)
                broken.pop(name, None)
            for name, message in repo_broken.items():
                models.pop(name, None)
                broken[name] = message
        return models, broken

    def _repository_histories(self, index, repo, trusted):
        """The histories and the broken names of the repository ``repo`` (the catalog's ``index``-th), from
        the cache while it holds what the repository held when they were worked out."""
        keyed = signing.store_key() is not None
        stamp = (repo._view(trusted).stamp, index)
        cached = self._history_cache.get((id(repo), bool(trusted)))
        if cached is not None and cached[0] == stamp and cached[1] is repo:
            return cached[2], cached[3]
        repo_broken = {}
        way_out = WayOut(f"catalog.repositories[{index}]", "" if keyed or repo.own_folder else ", trusted=True")
        authenticated = (lambda record, repo=repo: repo.record_fault(record.uuid) is None) \
            if trusted and keyed else None
        histories = ArtifactCatalog._build_model_histories(
            repo.members(trusted), repo_broken, withdrawn=repo.withdrawn_test(trusted),
            authenticated=authenticated, way_out=way_out, links=() if trusted else repo.links().values(),
            notes=self._branch_notes(repo, trusted))
        self._history_cache[(id(repo), bool(trusted))] = (stamp, repo, histories, repo_broken)
        return histories, repo_broken

    def _repository_history(self, index, repo, trusted, name):
        """The history of ``name`` in the repository ``repo`` (the catalog's ``index``-th) and the error of its
        branching (None where it forms one history): worked out from the name's own versions alone, once per
        change of what the repository holds."""
        keyed = signing.store_key() is not None
        stamp = (repo._view(trusted).stamp, index)
        cached = self._history_cache.get((id(repo), bool(trusted), "by name"))
        if cached is None or cached[0] != stamp or cached[1] is not repo:
            cached = (stamp, repo, {})
            self._history_cache[(id(repo), bool(trusted), "by name")] = cached
        found = cached[2].get(name)
        if found is not None:
            return found
        records = repo.members_of(name, trusted)
        broken = {}
        way_out = WayOut(f"catalog.repositories[{index}]", "" if keyed or repo.own_folder else ", trusted=True")
        authenticated = (lambda record, repo=repo: repo.record_fault(record.uuid) is None) \
            if trusted and keyed else None
        histories = ArtifactCatalog._build_model_histories(
            {record.uuid: record for record in records}, broken, withdrawn=repo.withdrawn_test(trusted),
            authenticated=authenticated, way_out=way_out, links=() if trusted else repo.links_of(name),
            notes=self._branch_notes(repo, trusted, name))
        found = cached[2][name] = (histories.get(name, []), broken.get(name))
        return found

    @staticmethod
    def _branch_notes(repo, trusted, name=None):
        """What the error of a branched history of ``repo`` adds, by name: the versions whose delete record does
        not count here (its signature does not verify: a withdrawal of your team whose signature was altered
        in the store looks the same, and a teammate's push restores it)."""
        if trusted or signing.store_key() is None:
            return {}
        notes = {}
        live = {}
        for commit_uuid in repo._delete_records:
            record = repo.commits.get(commit_uuid)
            if record is not None and not record.deleted and (name is None or record.name == name):
                live.setdefault(record.name, []).append(commit_uuid)
        for model, ids in live.items():
            # (Its short form counts them, where naming them would take the message past its bound; past it even
            # so, the note is left out: the fetch's warnings name them.)
            notes[model] = [(f"Live here, its delete record's signature not verifying: {_refusals.named(ids)}; if your "
                             "team withdrew it, fetch after a push of a machine holding the withdrawal signed.",
                             f"Live here, {len(ids)} version(s) whose withdrawal does not verify; if your team "
                             "withdrew them, fetch after a push of a machine holding them signed.")]
        return notes

    def cached(self, model) -> bool:
        """Whether the archive is present locally: for a name, that of its oldest version."""
        if isinstance(model, str):
            history, repo = self._find_by_name(model)
            if not history:
                raise ValueError("Model does not exist")
            commit = history[0]
        else:
            commit, repo = self._find_by_uuid(model, judged=False)
            if commit is None:
                raise ValueError("Model does not exist")
        return not is_note(commit) and os.path.exists(os.path.join(repo.root, commit.repo_path))  # (a note: none)

    def cache(self, model, *, trusted: bool = False) -> None:
        """Download the archive of a version (for a name, its latest) unless it is local already.

        What a load would refuse from the signatures alone is refused here too, before anything is downloaded
        (``Repository.refuse_unverified``): with no store key set, every version of a repository with a remote
        (``signing.UnsignedArchiveError``, unless ``trusted``); with a key, a version that does not authenticate.
        A version that does is downloaded no further than the size its signature names. A name of which the store
        holds live versions, none of which authenticates here, is refused as a load by name refuses it."""
        if isinstance(model, str):
            history, repo = self._history_or_refusal(model, trusted, self._find_by_name(model))
            if not history:
                raise ValueError("Model does not exist")
            commit = history[-1]
            self._refuse_unverified_followers(commit, repo, trusted, self._holder(repo))
        else:
            commit, repo = self._resolve(model)
        what = f"Model `{signing.shown(commit.name)}` (commit {commit.uuid})"
        repo.refuse_unverified(what, commit, trusted, self._holder(repo))
        repo.pull(commit, trusted=trusted)

    def _holder(self, repo):
        """The expression that names ``repo`` in the code of a way out."""
        return f"catalog.repositories[{next(i for i, r in enumerate(self.repositories) if r is repo)}]"

    @staticmethod
    def _refuse_unverified_followers(commit, repo, trusted, holder="catalog.repositories[0]"):
        """Refuse, with a key set (and not ``trusted``), the latest version ``commit`` of its name where versions of
        the name that do not authenticate here follow it (see ``Repository.beside``): signed under a key this
        machine does not hold (a newer key of the team, mistyped here, say), or planted; loading ``commit`` by name
        would give a version the team may have replaced or withdrawn. ``holder``: the expression that names
        ``repo`` in the refusal's code."""
        if trusted or signing.store_key() is None:
            return
        followers = repo.beside(commit.name, commit.uuid)
        if not followers:
            return
        raise signing.AlteredArchiveError(_refusals.not_by_name(repo, commit, followers, holder))

    # --- existence and deletion -------------------------------------------------------------------------

    def delete(self, model) -> None:
        """Mark deleted one version (by commit id) or every version of a name; nothing is removed or pushed."""
        if isinstance(model, UUID):
            commit, repo = self._find_by_uuid(model)
            if repo is not None:
                repo.delete(commit)
        elif isinstance(model, str):
            history, repo = self._find_by_name(model)
            for commit in history:
                repo.delete(commit)

    def exists(self, model) -> bool:
        """Whether a version not marked deleted exists: of the name, or with the commit id."""
        if isinstance(model, str):
            history, _ = self._find_by_name(model)
            return any(not commit.deleted for commit in history)
        commit, _ = self._find_by_uuid(model)
        return commit is not None and not commit.deleted

    # --- tree view ----------------------------------------------------------------------------------------

    def print_tree(self) -> None:
        """Print out the tree of cataloged models

        Each version's label is green when its archive is present locally and
        red when it is not, where standard output is a terminal; written to a
        pipe or a file the labels carry no colour codes.
        """
        root = Node(name="ArtifactCatalog", model=None)
        for repo in self.repositories:
            self._add_repository_tree(root, repo)
        print(RenderTree(root).by_attr("name"))

    # --- lookups ---------------------------------------------------------------------------------------------

    def _update_all_repos(self):
        self._give_held_warnings()
        for repo in self.repositories:
            repo.fetch()

    def _give_held_warnings(self):
        """Give, each once, the store warnings that building the catalog held (see ``factory``)."""
        while self._held_warnings:
            signing.give(self._held_warnings.pop(0))

    @staticmethod
    def _build_model_histories(model_uuid_map: Dict[UUID, ModelCommitMetadata], broken: Dict[str, str] = None,
                               withdrawn=_is_deleted, authenticated=None, way_out=None, links=(), notes=None) \
            -> Dict[str, List[ModelCommitMetadata]]:
        """Each name of one repository's records with its history, oldest first, deleted versions included
        (see ``histories.ordered_history`` for ``withdrawn``, ``authenticated``, ``way_out``, the ``links``
        that order the records without taking part, and the ``notes``, by name, of a branched history).

        A name whose records form no one unbranched history raises ``AssertionError``; with a ``broken``
        dict it is left out instead and its message is stored there under the name.
        """
        by_name = {}
        for record in model_uuid_map.values():
            by_name.setdefault(record.name, []).append(record)
        links_by_name = {}
        for record in links:
            links_by_name.setdefault(record.name, []).append(record)
        notes = notes or {}
        ordered_model_histories_map = {}
        for name, records in by_name.items():
            if len(records) == 1:
                ordered_model_histories_map[name] = records
                continue
            try:
                ordered_model_histories_map[name] = _ordered_history(
                    name, records, withdrawn, authenticated, way_out, links_by_name.get(name, ()), notes.get(name, ()))
            except AssertionError as exc:
                if broken is None:
                    raise
                broken[name] = str(exc)
        return ordered_model_histories_map

    @staticmethod
    def _filter_models(models: Dict[str, List[ModelCommitMetadata]], kind: str = None, feature: str = None,
                       algorithm: str = None, language: str = None, show_deleted: bool = False) \
            -> Dict[str, List[ModelCommitMetadata]]:
        """The histories whose oldest version matches every given criterion; deleted versions dropped unless
        ``show_deleted`` (a name whose versions are all deleted stays with an empty history)."""
        for argument, value in (("kind", kind), ("feature", feature), ("algorithm", algorithm),
                                ("language", language)):
            _check_text(argument, value)
        for attribute, wanted in (("kind", kind), ("feature", feature), ("algorithm", algorithm)):
            if wanted:
                models = {name: history for name, history in models.items()
                          if getattr(history[0], attribute) == wanted}
        if language:
            models = {name: history for name, history in models.items()
                      if history[0].languages is not None and language in history[0].languages}
        if show_deleted:
            return models
        return {name: list(filterfalse(_is_deleted, history)) for name, history in models.items()}

    def _find_by_name(self, name: str, trusted=False, fetch=True) -> Tuple[List[ModelCommitMetadata], Repository]:
        """The name's history (deleted versions included) and its repository, after fetching every repository
        (unless ``fetch`` is false), from the repositories' ``members(trusted)``; a name whose records form
        no one history raises ``AssertionError`` saying why, while every other name stays usable."""
        _check_text("name", name)
        if fetch:
            self._update_all_repos()
        history, broken = None, None
        for index, repo in enumerate(self.repositories):
            found, message = self._repository_history(index, repo, trusted, name)
            if message is not None:
                history, broken = None, message
            elif found:
                history, broken = found, None
        if broken is not None:
            raise AssertionError(broken)
        if history:
            first = history[0].uuid
            for repo in self.repositories:
                if first in repo.commits:
                    return list(history), repo
        return [], None

    def _find_by_uuid(self, uuid: UUID, judged=True) -> Tuple[ModelCommitMetadata, Repository]:
        """The version of commit id ``uuid`` and its repository, or (None, None): as each repository judges it now
        (``Repository.version``: its signature and its withdrawal count under the keys set now, which may take in
        its files of a key set since this process took in the remote's), or, where not ``judged``, as it holds it
        (the withdrawals still counting under the keys set now)."""
        self._give_held_warnings()
        for repo in self.repositories:
            if judged:
                commit = repo.version(uuid)
            else:
                repo._follow_keys()  # a withdrawal counts under the keys set now
                commit = repo.commits.get(uuid)
            if commit is not None:
                return commit, repo
        return None, None

    def _default_repo(self) -> Repository:
        return [repo for repo in self.repositories if repo.default_repository][0]

    def _resolve(self, model) -> Tuple[ModelCommitMetadata, Repository]:
        """The version a model reference names (for a name, its latest) and the repository holding it."""
        if isinstance(model, str):
            history, repo = self._find_by_name(model)
            if history:
                return history[-1], repo
        else:
            commit, repo = self._find_by_uuid(model)
            if commit is not None:
                return commit, repo
        raise ValueError("Model does not exist")

    # --- tree building -------------------------------------------------------------------------------------

    def _add_repository_tree(self, catalog_node: Node, repo: Repository):
        repo_node = Node(name=repo.name + "(" + repo.nickname + ")", parent=catalog_node, model=None)
        repo_models = {key: commit for key, commit in repo.commits.items() if not is_note(commit)}
        algorithm_nodes = {}
        for kind in {commit.kind for commit in repo_models.values()}:
            kind_models = {key: commit for key, commit in repo_models.items() if commit.kind == kind}
            kind_node = Node(name=kind, parent=repo_node, model=None)
            for feature in {commit.feature for commit in kind_models.values()}:
                feature_models = {key: commit for key, commit in kind_models.items() if commit.feature == feature}
                feature_node = Node(name=feature, parent=kind_node, model=None)
                for algorithm in {commit.algorithm for commit in feature_models.values()}:
                    algo_models = {key: commit for key, commit in feature_models.items()
                                   if commit.algorithm == algorithm}
                    algo_node = Node(name=algorithm, parent=feature_node, model=None)
                    algorithm_nodes[(kind, feature, algorithm)] = algo_node
                    for commit in algo_models.values():
                        if commit.parent_uuid is None:
                            self._create_node(commit, algo_node)
        # Successor passes: each places one more generation under its predecessor. Model nodes are indexed as
        # they are made, so a predecessor is found without searching the tree again.
        model_nodes = {node.model.uuid: node for node in reversed(self._model_nodes(repo_node))}
        repo_models = {key: commit for key, commit in repo_models.items() if commit.uuid not in model_nodes}
        while repo_models:
            placed = set(model_nodes)
            for commit in repo_models.values():
                if commit.parent_uuid in placed:
                    self._create_node(commit, model_nodes[commit.parent_uuid])
                    model_nodes.setdefault(commit.uuid, model_nodes[commit.parent_uuid].children[-1])
            remaining = {key: commit for key, commit in repo_models.items() if commit.uuid not in model_nodes}
            if len(remaining) == len(repo_models):
                # Nothing could be placed: the first record left whose predecessor this repository lacks (or,
                # when only cycles are left, the first record left) is shown under its algorithm, marked, and
                # its successors follow it in the next passes.
                left = {commit.uuid for commit in remaining.values()}
                orphan = next((commit for commit in remaining.values() if commit.parent_uuid not in left),
                              next(iter(remaining.values())))
                algo_node = algorithm_nodes[(orphan.kind, orphan.feature, orphan.algorithm)]
                self._create_node(orphan, algo_node)
                node = algo_node.children[-1]
                node.name += _ORPHAN_MARK
                model_nodes.setdefault(orphan.uuid, node)
                remaining = {key: commit for key, commit in remaining.items() if commit.uuid not in model_nodes}
            repo_models = remaining

    @staticmethod
    def _model_nodes(node: Node):
        return findall(node, filter_=lambda candidate: candidate.model is not None)

    @staticmethod
    def _uuids_in_tree(node: Node) -> Set[UUID]:
        return {model_node.model.uuid for model_node in ArtifactCatalog._model_nodes(node)}

    def _create_node(self, commit: ModelCommitMetadata, parent: Node):
        version = parent.depth - _ALGORITHM_DEPTH
        cached = self.cached(commit.uuid)
        if on_terminal(sys.stdout):
            color_code, reset_code = (_GREEN if cached else _RED), _RESET
        else:
            color_code = reset_code = ""
        name_str = "{}{} (v{}){}".format(color_code, commit.name, version, reset_code)
        Node(name=name_str, parent=parent, model=commit)
