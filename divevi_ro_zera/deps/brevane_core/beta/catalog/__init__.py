"""Model repositories and their commit records."""
from divevi_ro_zera.deps.brevane_core.beta.catalog.tusos import ImmutableModelCommit, ModelCommitMetadata
from divevi_ro_zera.deps.brevane_core.beta.catalog.repository import Repository

__all__ = ["ImmutableModelCommit", "ModelCommitMetadata", "Repository"]

try:
    from divevi_ro_zera.deps.brevane_core.beta.catalog.leizin import ArtifactCatalog
except ModuleNotFoundError as exc:  # the catalog module is optional until it is installed
    if exc.name != "divevi_ro_zera.deps.brevane_core.beta.catalog.leizin":
        raise
else:
    __all__.append("ArtifactCatalog")
