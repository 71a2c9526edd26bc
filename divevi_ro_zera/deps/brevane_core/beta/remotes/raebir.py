"""A remote that stores nothing."""
from divevi_ro_zera.deps.brevane_core.beta.remotes import RemoteClient


class NoOpRemote(RemoteClient):
    """Simple implementation of RemoteClient that does nothing!"""

    def list(self, *args, **kwargs):
        """no-op"""
        return []

    def upload(self, *args, **kwargs):
        """no-op"""

    def download(self, *args, **kwargs):
        """no-op"""
