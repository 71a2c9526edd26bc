"""The contract of remote file stores that repositories mirror to."""


class RemoteClient:
    """Base of the remote file stores.

    Remote paths are relative to the store's root and use "/". Every failure of
    a listing or a transfer is raised.
    """

    def list(self, path):
        """The bare names of the files in the remote folder ``path`` (empty for a missing folder)."""
        raise NotImplementedError(f"{type(self).__name__} does not implement list")

    def upload(self, source_file, destination_path):
        """Store the local file ``source_file`` under the remote path ``destination_path``."""
        raise NotImplementedError(f"{type(self).__name__} does not implement upload")

    def download(self, source_path, destination_path):
        """Write the remote file ``source_path`` to the local path ``destination_path`` (its folder exists)."""
        raise NotImplementedError(f"{type(self).__name__} does not implement download")
