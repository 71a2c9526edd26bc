"""This contains factory methods for building artifact catalogs"""
import os
from typing import Any, Optional

from divevi_ro_zera.deps.brevane_core.beta.catalog import ArtifactCatalog, Repository
from divevi_ro_zera.deps.brevane_core.beta.remotes import ArtifactoryRemote, NoOpRemote, S3Remote
from divevi_ro_zera.deps.brevane_core.toolkit import error_handler, use_channel

log = use_channel("FACTORY")
error = error_handler.get(log)


def build_catalog_from_config(config: Any) -> Optional[ArtifactCatalog]:
    """Build an ArtifactCatalog from a config object

    Each entry of ``config.beta.catalog.repos`` becomes a repository over the
    remote its ``remote`` mapping names ("local", "artifactory" or "s3"), with
    the remote's credentials read from ``ARTIFACTORY_USERNAME`` and
    ``ARTIFACTORY_API_KEY`` or ``AWS_ACCESS_KEY_ID`` and
    ``AWS_SECRET_ACCESS_KEY``. A repository that cannot be created is logged
    and left out.

    Args:
        config (Config): Config file with catalog and repo info

    Returns:
        ArtifactCatalog: A catalog built with the repositories configured in beta.catalog, or None when the
        configuration has no repositories or the catalog cannot be created
    """
    if not (config.beta and config.beta.catalog and config.beta.catalog.repos):
        log.error("<COR77850052E>", "Configuration does not have catalog or repos")
        return None
    repo_configs = config.beta.catalog.repos
    repos = []
    for repo_config in repo_configs:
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
        try:
            repo = Repository(local_repo_root=repo_config["path"], remote_client=remote_client,
                              nickname=repo_config["nickname"], read_only=repo_config["readonly"],
                              default_repository=repo_config["default"])
            repos.append(repo)
        except PermissionError as exc:
            message = "Error creating repository with permission error {}".format(exc)
            log.error("<COR77850053E>", message)
        except NotADirectoryError as exc:
            message = "A repo is not a directory {}".format(exc)
            log.error("<COR77850054E>", message)
        except Exception as exc:  # any other failure skips this one repository
            message = "Unknown error while creating a repo {}".format(exc)
            log.error("<COR77850055E>", message)
    try:
        return ArtifactCatalog(repos)
    except Exception as exc:
        message = "Error creating catalog {}".format(exc)
        log.error("<COR77850056E>", message)
        return None
