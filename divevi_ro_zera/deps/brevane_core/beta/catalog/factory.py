"""This contains factory methods for building artifact catalogs

What the factory warns of (an entry left out, a remote type it does not know, a catalog not built), and what the
repositories warn of as they are made (a record that does not read, a withdrawal that does not count), is given
once the catalog is built: a warnings filter that makes a ``signing.StoreWarning`` an error leaves no repository
out and still gives the catalog, and the warning it made an error is raised by the catalog's next lookup, where
the caller holds the catalog with which to act on it.
"""
import contextlib
import os
import warnings
from typing import Any, Optional

from divevi_ro_zera.deps.brevane_core import signing
from divevi_ro_zera.deps.brevane_core.beta.catalog import ArtifactCatalog, Repository
from divevi_ro_zera.deps.brevane_core.beta.remotes import ArtifactoryRemote, NoOpRemote, S3Remote
from divevi_ro_zera.deps.brevane_core.toolkit import error_handler, use_channel

log = use_channel("FACTORY")
error = error_handler.get(log)

# The section of the store's page that discusses the factory's warnings.
WARNINGS_SECTION = "The warnings and how to silence them"
# The remote types an entry may name, and what each key of an entry is for (said when an entry lacks it).
_REMOTE_TYPES = ("local", "artifactory", "s3")
_ENTRY_KEYS = {
    "path": "to the folder that holds the repository's models (created when missing)",
    "nickname": 'to a short name of your choice ("" for none)',
    "readonly": "to True to keep saves and deletions out of it, else to False",
    "default": "to True in the one repository new models are saved in, and to False in the others",
}


def _warn(message, level=3):
    """Give ``message`` as a ``signing.StoreWarning``, shown at the line that called the factory (``level``:
    the frames from here to that line)."""
    warnings.warn(message, signing.StoreWarning, stacklevel=level)


@contextlib.contextmanager
def _held(given):
    """Hold in ``given`` (texts) the store warnings given in the block, whatever the filters make of them; any
    other warning is given again as it came."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always", signing.StoreWarning)
        try:
            yield
        finally:
            store = [w for w in caught if issubclass(w.category, signing.StoreWarning)]
            others = [w for w in caught if not issubclass(w.category, signing.StoreWarning)]
    given.extend(str(w.message) for w in store)
    for other in others:
        warnings.warn_explicit(other.message, other.category, other.filename, other.lineno, source=other.source)


def _give(given, catalog):
    """Give the store warnings ``given`` (texts) at the line that called the factory; where the filters make one
    an error, that one and those after it are left to ``catalog`` (when one was built), whose next lookup gives
    them, else the error is raised."""
    for index, message in enumerate(given):
        try:
            signing.give(message)
        except signing.StoreWarning:
            if catalog is None:
                raise
            catalog._held_warnings[:0] = given[index:]
            return


def _which(index, repo_config):
    """The entry ``index`` of ``beta.catalog.repos``, with its path where it has one."""
    try:
        return f"beta.catalog.repos[{index}] (path {repo_config['path']!r})"
    except Exception:  # noqa: BLE001 - an entry without a readable path is named by its place alone
        return f"beta.catalog.repos[{index}]"


def _no_remote(which, remote_type):
    """Why the repository of entry ``which`` has no remote: its type ``remote_type`` is none of those offered."""
    word = remote_type.strip().lower() if isinstance(remote_type, str) else None
    if word in _REMOTE_TYPES:
        way = f'set its remote\'s "type" to "{word}"'
    else:
        way = ('set its remote\'s "type" to one of them: "local" for a folder of your own, "s3" or "artifactory" '
               "for a shared store")
    return signing.lines(
        f"The repository {which} has no remote: its remote type {remote_type!r} is none of those offered, "
        f'"local", "artifactory" and "s3"; {way}.',
        "The type is read as it stands, in lower case. Until it is one of them, the repository's fetch and push are "
        "refused, and so is every save and load of its catalog (each fetches every repository).",
        section=WARNINGS_SECTION)


def _left_out(which, exc):
    """Why the repository of entry ``which`` was not created, and what to set."""
    if isinstance(exc, signing.StoreKeyError):
        return str(exc)  # not the entry's fault: it names the variable, never the key
    return f"{_left_out_why(which, exc)}\n{signing.see(WARNINGS_SECTION)}"


def _left_out_why(which, exc):
    start = f"The repository {which} was left out"
    if isinstance(exc, KeyError) and exc.args and exc.args[0] in _ENTRY_KEYS:
        key = exc.args[0]
        return (f'{start}: its entry has no "{key}". Set "{key}" in it {_ENTRY_KEYS[key]}; each entry needs '
                '"path", "remote", "nickname", "readonly" and "default".')
    if isinstance(exc, NotADirectoryError):
        return (f"{start}: its path is, or lies below, a file and not a folder ({exc}). Set its \"path\" to a "
                "folder, or to one to be created where no file stands.")
    if isinstance(exc, PermissionError):
        return (f"{start}: its folder cannot be created or written ({exc}). Set its \"path\" to a folder you may "
                "write, or give yourself write permission there.")
    return f"{start}: {type(exc).__name__}: {exc}"


def _skipped(index, repo_config, exc, failed):
    """Warn why the entry ``index`` was left out (a reason already given in this call, such as a refused store
    key that every entry meets, is not given again), and note in ``failed`` whether it was marked default."""
    why = _left_out(_which(index, repo_config), exc)
    if why not in {given for _, given in failed.values()}:
        _warn(why)
    try:
        marked = bool(repo_config["default"])
    except Exception:  # noqa: BLE001 - an entry without a readable default was not the default one
        marked = False
    failed[index] = (marked, why)


def _no_catalog(repo_configs, repos, failed, exc):
    """Why no catalog was built from ``repos`` (``failed``: per place of an entry left out, whether it was
    marked default and why it was left out), and what to set."""
    return f"{_no_catalog_why(repo_configs, repos, failed, exc)}\n{signing.see(WARNINGS_SECTION)}"


def _no_catalog_why(repo_configs, repos, failed, exc):
    start = "No catalog was built"
    if not repos:
        reasons = len({why for _, why in failed.values()})
        what = ("the one repository of beta.catalog.repos could not be created" if len(failed) == 1 else
                f"none of the {len(failed)} repositories of beta.catalog.repos could be created")
        return (f"{start}: {what} (the warning{'s' if reasons > 1 else ''} before this one "
                f"say{'' if reasons > 1 else 's'} why).")
    defaults = [repo for repo in repos if repo.default_repository]
    if len(defaults) == 1:
        return f"{start}: {type(exc).__name__}: {exc}"
    created = ", ".join(repr(repo.root) for repo in repos)
    if defaults:
        return (f'{start}: {len(defaults)} of its repositories have "default": True '
                f"({', '.join(repr(repo.root) for repo in defaults)}); exactly one may, the one new models are "
                'saved in. Set "default": False in the others.')
    lost = [index for index, (marked, _) in failed.items() if marked]
    if lost:
        return (f'{start}: the repository marked "default", {_which(lost[0], repo_configs[lost[0]])}, was left '
                'out (a warning before this one says why); mend that entry, or set "default": True in another.\n'
                f'  No repository created has "default": True ({created}).')
    return (f'{start}: no repository of beta.catalog.repos has "default": True ({created}). Set "default": True '
            'in the one repository new models are saved in, and "default": False in the others.')


def build_catalog_from_config(config: Any) -> Optional[ArtifactCatalog]:
    """Build an ArtifactCatalog from a config object

    Each entry of ``config.beta.catalog.repos`` becomes a repository over the
    remote its ``remote`` mapping names ("local", "artifactory" or "s3"), with
    the remote's credentials read from ``ARTIFACTORY_USERNAME`` and
    ``ARTIFACTORY_API_KEY`` or ``AWS_ACCESS_KEY_ID`` and
    ``AWS_SECRET_ACCESS_KEY``. A repository that cannot be created is logged
    and left out.

    What is wrong with the configuration is also given as a
    ``signing.StoreWarning`` naming the entry and what to set: a repository
    left out (a store key in ``DIVEVI_STORE_KEY`` that is refused where it is
    read included), a catalog not built (no repository, or not exactly one,
    marked default), and a remote type that is none of those offered. A
    repository of such a type has no remote: its fetch and push, and every
    save and load of its catalog, raise ``ValueError`` with the warning's text.
    These, and the store warnings of the repositories as they are made, are
    given once the catalog is built; where a filter makes one an error, the
    catalog is still returned and its next lookup raises it.

    Args:
        config (Config): Config file with catalog and repo info

    Returns:
        ArtifactCatalog: A catalog built with the repositories configured in beta.catalog, or None when the
        configuration has no repositories or the catalog cannot be created
    """
    if not (config.beta and config.beta.catalog and config.beta.catalog.repos):
        log.error("<COR77850052E>", "Configuration does not have catalog or repos")
        _warn("No catalog was built: the configuration has no repositories. List them in beta.catalog.repos, "
              'each with "path", "remote", "nickname", "readonly" and "default".')
        return None
    given = []
    with _held(given):
        catalog = _built(config.beta.catalog.repos)
    _give(given, catalog)
    return catalog


def _built(repo_configs):
    """The catalog of the entries ``repo_configs``, or None (see ``build_catalog_from_config``)."""
    repos = []
    failed = {}
    for index, repo_config in enumerate(repo_configs):
        remote_type = repo_config["remote"]["type"]
        remote_client = None
        if remote_type == "local":
            remote_client = NoOpRemote()
        elif remote_type == "artifactory":
            url = repo_config["remote"]["url"]
            path = repo_config["remote"]["path"]
            username = os.getenv("ARTIFACTORY_USERNAME")
            api_key = os.getenv("ARTIFACTORY_API_KEY")
            remote_client = ArtifactoryRemote(url, path, username, api_key)
        elif remote_type == "s3":
            bucket = repo_config["remote"]["bucket"]
            access_key_id = os.getenv("AWS_ACCESS_KEY_ID")
            secret_access_key = os.getenv("AWS_SECRET_ACCESS_KEY")
            endpoints = repo_config["remote"]["endpoints"]
            remote_client = S3Remote(bucket, access_key_id, secret_access_key, endpoints)
        no_remote = None
        if remote_client is None:
            no_remote = _no_remote(_which(index, repo_config), remote_type)
            _warn(no_remote)
        try:
            repo = Repository(local_repo_root=repo_config["path"], remote_client=remote_client,
                              nickname=repo_config["nickname"], read_only=repo_config["readonly"],
                              default_repository=repo_config["default"])
            if no_remote is not None:
                repo._no_remote_reason = no_remote  # what its first fetch or push refuses with
            repos.append(repo)
        except PermissionError as exc:
            message = "Error creating repository with permission error {}".format(exc)
            log.error("<COR77850053E>", message)
            _skipped(index, repo_config, exc, failed)
        except NotADirectoryError as exc:
            message = "A repo is not a directory {}".format(exc)
            log.error("<COR77850054E>", message)
            _skipped(index, repo_config, exc, failed)
        except Exception as exc:  # any other failure skips this one repository
            message = "Unknown error while creating a repo {}".format(exc)
            log.error("<COR77850055E>", message)
            _skipped(index, repo_config, exc, failed)
    try:
        return ArtifactCatalog(repos)
    except Exception as exc:
        message = "Error creating catalog {}".format(exc)
        log.error("<COR77850056E>", message)
        _warn(_no_catalog(repo_configs, repos, failed, exc))
        return None
