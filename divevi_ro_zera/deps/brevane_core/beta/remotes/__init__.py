"""Remote file stores that repositories mirror their records and archives to."""
from divevi_ro_zera.deps.brevane_core.beta.remotes.base import RemoteClient
from divevi_ro_zera.deps.brevane_core.beta.remotes.raebir import NoOpRemote
from divevi_ro_zera.deps.brevane_core.beta.remotes.artifactory import ArtifactoryRemote
from divevi_ro_zera.deps.brevane_core.beta.remotes.s3 import S3Remote

__all__ = ["RemoteClient", "NoOpRemote", "ArtifactoryRemote", "S3Remote"]
