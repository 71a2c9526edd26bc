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
from divevi_ro_zera.deps.brevane_core.beta.catalog import ModelCommitMetadata, Repository
from divevi_ro_zera.deps.brevane_core.beta.catalog.repository import commit_signature_fields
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
_LISTED_VERSIONS = 20  # versions named, with their parents, in the error of a branched history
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


def _chain(records):
    """The records ordered along their parent links, oldest first, when they form one unbranched chain: no two
    share an id or a parent, exactly one has its parent outside the records, and the walk from it along the
    child links meets every record. None otherwise. One pass builds the links (keyed by the ids' integers,
    which hash without a call into Python), a second walks them."""
    ids, child_of = set(), {}
    for record in records:
        ids.add(record.uuid.int)
        parent = record.parent_uuid
        child_of[None if parent is None else parent.int] = record
    if len(ids) == len(child_of) == len(records):
        starts = [parent for parent in child_of if parent not in ids]
        if len(starts) == 1:
            chain = [child_of[starts[0]]]
            for _ in range(len(records) - 1):
                child = child_of.get(chain[-1].uuid.int)
                if child is None:
                    break
                chain.append(child)
            if len(chain) == len(records):
                return chain
    return None


def _ordered_history(name, records):
    """The records of one name ordered along their parent links, oldest first.

    Records that form one unbranched chain are that history, deleted versions included. Where they branch,
    a line withdrawn by deleting its versions is no part of the history: deleted versions that no other
    version continues are left out, round by round, until the rest forms one chain. Anything else (two live
    versions on one parent, two starts, a cycle) raises ``AssertionError`` naming the model, the competing
    versions and the way out.
    """
    chain = _chain(records)
    if chain is not None:
        return chain
    remaining = records
    while True:
        continued = {record.parent_uuid.int for record in remaining if record.parent_uuid is not None}
        kept = [record for record in remaining if not (record.deleted and record.uuid.int not in continued)]
        if not kept or len(kept) == len(remaining):
            break
        remaining = kept
        chain = _chain(remaining)
        if chain is not None:
            return chain
    raise AssertionError(_branched_message(name, remaining if remaining else records))


def _branched_message(name, records):
    """What is wrong with the records of one name that form no one history, and how to go on."""
    ids = {record.uuid for record in records}
    children = {}
    for record in records:
        children.setdefault(record.parent_uuid, []).append(record)

    def line(start):
        """The versions from ``start`` on along its successors, as text."""
        seen, order, todo = set(), [], [start]
        while todo:
            record = todo.pop()
            if record.uuid in seen:
                continue
            seen.add(record.uuid)
            order.append(record)
            todo.extend(reversed(children.get(record.uuid, [])))
        later = f" (and {len(order) - 1} after it)" if len(order) > 1 else ""
        return f"{start.uuid}{later}"

    forks = []
    for parent, successors in children.items():
        if parent in ids and len(successors) > 1:
            forks.append(f"versions {', '.join(line(r) for r in successors)} all follow version {parent}")
    starts = [record for record in records if record.parent_uuid not in ids]
    if len(starts) > 1:
        forks.append(f"versions {', '.join(line(r) for r in starts)} each start it")
    what = "; ".join(forks) if forks else "their parent links form a cycle"
    listed = ", ".join(f"{record.uuid} (parent {record.parent_uuid})" for record in records[:_LISTED_VERSIONS])
    if len(records) > _LISTED_VERSIONS:
        listed += f" and {len(records) - _LISTED_VERSIONS} more"
    return (f"The versions of model `{name}` do not form one unbranched history: {what} (saved on two machines "
            "from one version before either saw the other's push, or put into the store by hand). To go on, "
            "keep one line: delete every version of each other line by its commit id "
            "(catalog.delete(UUID('<commit id>'))) and push the repository; to keep a version of a line you "
            "drop, load it by its commit id first and save it again under the name once the history is one "
            f"line. Versions: {listed}")


class ArtifactCatalog:
    """ArtifactCatalog of all available saved models"""

    def __init__(self, repositories: List[Repository]):
        self._repositories = repositories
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
        fetches every repository once; one by commit id fetches nothing.

        The archive is downloaded when it is not local yet, unpacked into a
        temporary folder that is removed before this returns, and loaded from
        there, as it was saved, once ``signing.load_mode`` has accepted it: an
        archive signed under the store key in ``DIVEVI_STORE_KEY`` whose
        signature verifies; with no key configured, an archive of a repository
        without a remote (the user's own folder); and with ``trusted=True``
        any archive (the caller's word for the whole store). Anything else is
        refused with a ``signing.StoreRefusal`` naming the version and the ways
        to load it: ``signing.AlteredArchiveError`` for a signature that does
        not verify, ``signing.UnsignedArchiveError`` for an archive without
        one where a signature is needed.
        """
        commit, repo = self._version_to_load(model)
        repo.pull(commit)
        archive_path = os.path.join(repo.root, commit.repo_path)
        version = "its latest version, commit" if isinstance(model, str) else "commit"
        what = (f"Model `{commit.name}` ({version} {commit.uuid}, archive {commit.repo_path} of repository "
                f"`{repo.name}`)")
        refused = repo.refused_signature(commit)
        if refused is not None and not trusted and signing.store_key() is not None:
            raise signing.AlteredArchiveError(
                f"{what} is not loaded: its signature on the remote ({refused}) is larger than a signature can be "
                f"({signing.MAX_SIGNATURE_BYTES} bytes), so it was not kept: the signature was altered. If you "
                "trust this store, load it with trusted=True and save it again to sign it.")
        # What is checked is what is unpacked: the archive is opened once and copied into the temporary folder,
        # and the copy is hashed and unzipped, so a file put at the path, or written over it, after the check
        # is never read.
        with tempfile.TemporaryDirectory() as staging:
            copy = os.path.join(staging, "archive.zip")
            with _open_archive(what, archive_path) as source, open(copy, "wb") as sink:
                shutil.copyfileobj(source, sink, _COPY_CHUNK)
            signing.load_mode(what, archive_path, commit_signature_fields(commit),
                              signing.signature_path(archive_path), own=repo.own_folder, trusted=trusted,
                              archive_digest=signing.archive_sha256(copy))
            folder = os.path.join(staging, "unpacked")
            os.mkdir(folder)
            with zipfile.ZipFile(copy, "r") as archive:
                _extract_all(archive, folder)
            return brevane_core.load(folder)

    def _version_to_load(self, model) -> Tuple[ModelCommitMetadata, Repository]:
        """The version that ``load(model)`` loads and its repository, after one fetch of every repository for
        a name and none for a commit id: for a name its latest version, also when that is marked deleted (a
        warning names it), as long as one of its versions is not; for a commit id that version, unless it is
        marked deleted. ``ValueError`` "Model does not exist" otherwise."""
        if isinstance(model, str):
            history, repo = self._find_by_name(model)
            if all(commit.deleted for commit in history):
                raise ValueError("Model does not exist")
            commit = history[-1]
            if commit.deleted:
                log.warning("Loading model `%s` by name loads its latest version, commit %s, which is marked "
                            "deleted; load the version you want by its commit id", commit.name, commit.uuid)
            return commit, repo
        commit, repo = self._find_by_uuid(model)
        if commit is None or commit.deleted:
            raise ValueError("Model does not exist")
        return commit, repo

    def save(self, model: ModuleBase, languages_supported: List[str], parent: ModelCommitMetadata = None,
             model_name: str = None) -> ModelCommitMetadata:
        """Catalog ``model`` as a new version.

        Under a name the catalog already holds, the model becomes the next
        version of that name's history, in the repository that holds it; a new
        name starts a history in the default repository. With ``parent`` the
        model is committed on top of that exact version into the default
        repository, under ``model_name`` or else the parent's name. Nothing is
        pushed to a remote.
        """
        _check_exact_text("model_name", model_name)
        if parent is None and not model_name:
            raise ValueError("Either model name or parent is required to catalog a model")
        target = self._default_repo()
        with self._writable_repositories_locked():
            for repo in self.repositories:
                repo.fetch()
            if not model_name:
                model_name = parent.name
                _check_exact_text("model_name", model_name)
            if parent is None:
                history, holder = self._find_by_name(model_name)
                if history:
                    parent = history[-1]
                    target = holder
            return target.commit(loaded_model=model, model_name=model_name,
                                 languages_supported=languages_supported, parent=parent)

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
            last. ``kind``, ``feature``, ``algorithm`` and ``language`` filter on
            the oldest version; deleted versions are left out unless
            ``show_deleted``. ``latest_only`` is accepted and changes nothing.
        """
        for argument, value in (("kind", kind), ("feature", feature), ("algorithm", algorithm),
                                ("language", language)):
            _check_text(argument, value)
        models, broken = self._histories()
        for name, message in broken.items():
            log.warning("Left model `%s` out of the listing: %s", name, message)
        models = ArtifactCatalog._filter_models(models, kind, feature, algorithm, language, show_deleted)
        return {name: history for name, history in models.items() if history}

    def _histories(self) -> Tuple[Dict[str, List[ModelCommitMetadata]], Dict[str, str]]:
        """Every name's history after fetching every repository, deleted versions included, and the
        names whose records form no one history, each with what is wrong with it.

        A later repository's history of a name replaces an earlier one's, broken or not.
        """
        models, broken = {}, {}
        self._update_all_repos()
        for repo in self.repositories:
            repo_broken = {}
            for name, history in ArtifactCatalog._build_model_histories(repo.commits, repo_broken).items():
                models[name] = history
                broken.pop(name, None)
            for name, message in repo_broken.items():
                models.pop(name, None)
                broken[name] = message
        return models, broken

    def cached(self, model) -> bool:
        """Whether the archive is present locally: for a name, that of its oldest version."""
        if isinstance(model, str):
            history, repo = self._find_by_name(model)
            if not history:
                raise ValueError("Model does not exist")
            commit = history[0]
        else:
            commit, repo = self._find_by_uuid(model)
            if commit is None:
                raise ValueError("Model does not exist")
        return os.path.exists(os.path.join(repo.root, commit.repo_path))

    def cache(self, model) -> None:
        """Download the archive of a version (for a name, its latest) unless it is local already."""
        commit, repo = self._resolve(model)
        repo.pull(commit)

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
        for repo in self.repositories:
            repo.fetch()

    @staticmethod
    def _build_model_histories(model_uuid_map: Dict[UUID, ModelCommitMetadata], broken: Dict[str, str] = None) \
            -> Dict[str, List[ModelCommitMetadata]]:
        """Each name of one repository's records with its history, oldest first, deleted versions included.

        A name whose records form no one unbranched history raises ``AssertionError``; with a ``broken``
        dict it is left out instead and its message is stored there under the name.
        """
        by_name = {}
        for record in model_uuid_map.values():
            by_name.setdefault(record.name, []).append(record)
        ordered_model_histories_map = {}
        for name, records in by_name.items():
            if len(records) == 1:
                ordered_model_histories_map[name] = records
                continue
            try:
                ordered_model_histories_map[name] = _ordered_history(name, records)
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

    def _find_by_name(self, name: str) -> Tuple[List[ModelCommitMetadata], Repository]:
        """The name's history (deleted versions included) and its repository; a name whose records form
        no one history raises ``AssertionError`` saying why, while every other name stays usable."""
        _check_text("name", name)
        all_models_by_name, broken = self._histories()
        if name in broken:
            raise AssertionError(broken[name])
        if name in all_models_by_name:
            history = all_models_by_name[name]
            first = history[0].uuid
            for repo in self.repositories:
                if first in repo.commits:
                    return history, repo
        return [], None

    def _find_by_uuid(self, uuid: UUID) -> Tuple[ModelCommitMetadata, Repository]:
        for repo in self.repositories:
            if uuid in repo.commits:
                return repo.commits[uuid], repo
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
        repo_models = repo.commits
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
