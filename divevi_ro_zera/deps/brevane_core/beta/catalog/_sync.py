"""The remote side of a repository, in three rooms, each with its rules in its opening text, each standing only on
the ones before it:

- ``_remote_files``: what a listing says and what bytes are (listings, tags, bounded transfers, the memory);
- ``_take_in``: taking in (fetch, pull);
- ``_send``: sending and the repairs (push, push_one).

``Sync`` is what a repository holds of them.
"""
from divevi_ro_zera.deps.brevane_core.beta.catalog._remote_files import (  # noqa: F401 - the store's names
    ABSENT, COMMITS, DELETED, MAX_ARCHIVE_BYTES, MAX_RECORD_BYTES, FolderListing, Memory, RemoteFiles,
    keyed_uuid_or_none, signed_uuid_or_none, tag_of_bytes, uuid_or_none)
from divevi_ro_zera.deps.brevane_core.beta.catalog._send import MissingArchive, Sender, commit_signature_fields  # noqa: F401
from divevi_ro_zera.deps.brevane_core.beta.catalog._take_in import Intake, Listed  # noqa: F401

# The mark of a delete signature written here that the next push sends whatever the remote holds.
UNPUSHED = ".unpushed"
_Memory = Memory


class Sync:
    """The remote side of one repository: its remote files (``files``), what it takes in (``intake``) and what
    it sends (``sender``)."""

    def __init__(self, repository):
        self.files = RemoteFiles(repository)
        self.intake = Intake(repository, self.files)
        self.sender = Sender(repository, self.files, self.intake)

    @property
    def memory(self):
        return self.files.memory

    @property
    def listings(self):
        return self.files.listings

    @property
    def listed(self):
        return self.intake.listed

    @listed.setter
    def listed(self, value):
        self.intake.listed = value

    @property
    def refused(self):
        return self.files.refused

    @property
    def claims(self):
        return self.intake.claims

    def take_in(self):
        return self.intake.take_in()

    def pull(self, commit, trusted=False):
        self.intake.pull(commit, trusted)

    def push(self):
        return self.sender.push()

    def push_one(self, commit):
        self.sender.push_one(commit)

    def news(self, remote_path, what):
        return self.files.news(remote_path, what)

    def refusal(self, remote_path, keys=None):
        return self.files.refusal(remote_path, keys)

    def download_if_there(self, source, target, limit):
        self.files.download_if_there(source, target, limit)

    def list_records(self, folder):
        """The commit ids of the records that the remote lists in ``folder``, in the listed order, and the set
        of those whose signature it lists (at any key's name, or in the earlier form)."""
        listing = self.files.records(folder)
        return listing.records, set(listing.legacy) | set(listing.keyed)
