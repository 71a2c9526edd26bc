"""Remote file stores that repositories mirror their records and archives to."""
from divevi_ro_zera.deps.brevane_core.beta.remotes.base import RemoteClient
from divevi_ro_zera.deps.brevane_core.beta.remotes.raebir import NoOpRemote

__all__ = ["RemoteClient", "NoOpRemote"]
