"""Model repositories, their commit records and the artifact catalog over them."""
from divevi_ro_zera.deps.brevane_core.beta.catalog.tusos import ImmutableModelCommit, ModelCommitMetadata
from divevi_ro_zera.deps.brevane_core.beta.catalog.repository import Repository
from divevi_ro_zera.deps.brevane_core.beta.catalog.leizin import ArtifactCatalog
from divevi_ro_zera.deps.brevane_core.signing import StoreWarning

__all__ = ["ImmutableModelCommit", "ModelCommitMetadata", "Repository", "ArtifactCatalog", "StoreWarning"]

