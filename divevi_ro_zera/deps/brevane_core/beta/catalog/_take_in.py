"""Taking in what a repository's remote holds: fetch (records, delete records and the signatures of the keys set
here) and pull (one archive, bounded by its signature).

The rules of taking in; what a machine holds verified is never made worse by what a remote serves:

- A fetch downloads a signature only at the name of a key set here (``<uuid>.<fingerprint>.sig``), and keeps only
  a copy that verifies under that key. One held here that verifies is never downloaded again (a push restores the
  remote's). What anyone writes at the name of a key not set here is never downloaded, and costs nothing.
- A signature file of the earlier form (the entries of every key in one file, as earlier versions of the library
  wrote it) is read only where no file of a key set here verifies the version here; what of it verifies is held
  as the files of those keys, and its bytes are never held or sent.
- Records and delete records held are never replaced, but for a record its verified signature does not cover.
- With a key set, a record is held only as its verified signature holds it: any other record the remote lists (a
  teammate's under a key not set here, an altered one, a stranger's plant) is held as a note of its id, name and
  parent (``_records``), remembered under the tag of its bytes, and dropped once the listing no longer names it; its
  record is read again only where a step needs its other fields (``whole_record``).
- A take-in is whole or nothing (``_placing.Journal``): what a fetch brings counts only together with the
  withdrawals that the same listings name. One that stops part way (an exception, a warning made an error, a failed
  listing or download, the process killed) leaves the folder, the table and the versions held as notes as they were
  before it; the store warnings it meets are given once it is whole and the memory holds what it noted (one made
  an error is raised then, and leaves later processes what the whole take-in leaves them), and those not given yet
  (met by a take-in undone, or after one made an error) by the next take-in once it is whole, before its own, or
  first by the next lookup by commit id.
- A lookup by commit id takes in one version's files as a fetch would (``take_in_version``) where this process did
  not take in the remote's files under every key set now and the version does not verify here (a note among them),
  or its delete record held here does not count and this machine did not judge it under every key set now (at its
  last whole fetch, or at that version's own take-in): a stranger's delete record costs a lookup by commit id
  nothing but once.
- A run with no key, or a wrong one, writes no signature and changes nothing that the right keys verify.
- Bytes refused are not downloaded again while the listing shows them unchanged: by this repository object, and,
  where the verdict does not depend on the keys set, by this machine's later processes.
"""
import contextlib
import hmac
import json
import os
import posixpath
import tempfile
import threading
import uuid
import warnings
import zipfile

from divevi_ro_zera.deps.brevane_core import signing
from divevi_ro_zera.deps.brevane_core.beta.catalog import _placing, _refusals
from divevi_ro_zera.deps.brevane_core.beta.catalog._records import NotedCommit, is_note, name_key
from divevi_ro_zera.deps.brevane_core.beta.catalog._remote_files import (
    ABSENT, COMMITS, DELETED, MAX_ARCHIVE_BYTES, MAX_RECORD_BYTES, _SEEN_BYTES, judged_bytes, keys_id, write_bytes)
from divevi_ro_zera.deps.brevane_core.beta.remotes import base as remotes
from divevi_ro_zera.deps.brevane_core.toolkit import fileio, use_channel

log = use_channel("REPOSITORY")


class Listed:
    """What one fetch found the remote to list: the ids of its commit ``records``, of its delete records
    (``deletes``), of the versions whose withdrawal it lists a signature of (``delete_signed``, any key's) and of
    the commits whose signature it lists under a key set here or in the earlier form (``commit_signed``).
    ``holds``: the commits it holds, as far as this machine goes, a commit whose signature it lists counting when a
    key is set (a keyed machine takes the record in from it)."""

    __slots__ = ("records", "deletes", "delete_signed", "commit_signed", "holds")

    def __init__(self, records, deletes, delete_signed, commit_signed, keyed):
        self.records, self.deletes, self.delete_signed = records, deletes, delete_signed
        self.commit_signed = commit_signed
        self.holds = records | commit_signed if keyed else set(records)


def _reads_as_signature(data):
    try:
        signing.signature_content(data)
    except ValueError:
        return False
    return True


class Intake:
    """Fetch and pull of one repository (``repo``) through its remote files (``files``, a ``RemoteFiles``)."""

    def __init__(self, repository, files):
        self.repo, self.files = repository, files
        # The commit ids the remote listed (as a record or a signature) at the last fetch.
        self.listed = set()
        # By commit id, the fingerprints of keys not set here under which the last listing names signatures of it
        # (claims: nothing of them is read), and of those a refused signature of the earlier form names; the same
        # of its withdrawal.
        self.claims, self.delete_claims = {}, {}
        # By commit id, the (name, parent) that a signature of the earlier form which verifies under none of the
        # keys set here claims for the record it signs, as the last listing shows that file.
        self.signed_claims = {}
        # The listings of the record folders this process made last (folder -> ``FolderListing``), the key
        # fingerprints set at its last fetch (None: none yet), and by commit id those set when it last took in that
        # version's files alone (``take_in_version``); the memory keeps the machine's (``_taken_under``).
        self.folders, self.taken_under, self.version_keys = {}, None, {}
        self._journal = None
        self._records_of = (None, set())  # (a listing of the commit records, the ids of the records it names)

    # --- a take-in: whole or nothing ---------------------------------------------------------------------------

    @property
    def journal(self):
        """The take-in journal of the repository's root (``_placing.Journal``: a test's hooks go there)."""
        if self._journal is None:
            self._journal = _placing.Journal.of(self.repo.root, self.repo._take_in_locked)
        return self._journal

    @contextlib.contextmanager
    def _whole(self, noted=None):
        """A take-in (see the module's rules): the block's files are put in place whole or not at all; the versions
        it notes are held once it is whole; the store warnings it gives are held, and given once it is whole, after
        those a take-in undone before held (never before: a warning made an error comes from a take-in that is
        whole, whichever take-in met it). Within a take-in under way, part of that one. ``noted``: None, or a
        function run once the block is whole that notes in the memory what it took in; the memory is written then,
        before any warning is given, so that a warning made an error leaves the machine's later processes what the
        whole take-in leaves them."""
        repo = self.repo
        if repo.own_folder or self.journal.owner == threading.get_ident():  # (a folder of one's own takes in nothing)
            yield
            self._noted(noted)
            return
        journal = self.journal
        caught = []
        try:
            with self.files.memory.taking_in(), journal.taking_in():
                with warnings.catch_warnings(record=True) as caught:
                    warnings.simplefilter("always", signing.StoreWarning)
                    yield
        except BaseException:
            self._held(caught)
            self._undone()
            raise
        self._held(caught)
        self._noted(noted)
        repo._give_held_warnings()

    def _noted(self, noted):
        if noted is not None:
            noted()
            self.files.memory.save()

    def _held(self, caught):
        """Hold the store warnings of ``caught`` for the repository to give, and give the others again as they came."""
        for warned in caught:
            if issubclass(warned.category, signing.StoreWarning):
                self.repo._held_warnings.append(str(warned.message))
            else:
                warnings.warn_explicit(warned.message, warned.category, warned.filename, warned.lineno,
                                       source=warned.source)

    def _undone(self):
        """After a take-in was undone: what this process holds of the folder and of the remote's files is read again
        from the folder as the take-in found it."""
        self.listed, self.claims, self.delete_claims, self.signed_claims = set(), {}, {}, {}
        self.folders, self.version_keys, self._records_of = {}, {}, (None, set())
        self.repo._read_again()

    def _taken_under(self, commit_uuid):
        """The keys under which this machine took in the remote's files of the version ``commit_uuid`` last (at its
        last whole fetch, or for that version alone), as its memory holds them where this process did neither;
        None where unknown."""
        under = self.version_keys.get(commit_uuid, self.taken_under)
        if under is None:
            memory = self.files.memory
            under = memory.version_taken_under(commit_uuid) or memory.taken_under()
        return under

    # --- fetch ------------------------------------------------------------------------------------------------

    def take_in(self):
        """Fetch, and return what the remote listed (a ``Listed``): whole or nothing (see the module's rules)."""
        with self._whole(lambda: self.files.memory.take(self.taken_under)):
            return self._take_in()

    def _take_in(self):
        repo = self.repo
        keyed = signing.store_key() is not None
        commits = self.files.records(COMMITS)
        self.folders[COMMITS] = commits
        self.claims, self.signed_claims = {}, {}
        if keyed:
            mine = set(signing.fingerprints())
            for commit_uuid, prints in commits.keyed.items():
                if prints - mine:
                    self.claims[commit_uuid] = prints - mine
        self._take_commits(commits, keyed)
        self._drop_unlisted_notes(commits, list(repo._commits))
        deletes = self.files.records(DELETED)
        self.folders[DELETED] = deletes
        self.delete_claims = {}
        if keyed:
            for commit_uuid, prints in deletes.keyed.items():
                if prints - mine:
                    self.delete_claims[commit_uuid] = prints - mine
        self._take_deletes(deletes, keyed)
        repo._initialize_from_commits()
        self.taken_under, self.version_keys = tuple(signing.fingerprints()), {}
        mine = set(signing.fingerprints())
        commit_signed = {commit_uuid for commit_uuid, prints in commits.keyed.items() if prints & mine}
        commit_signed |= set(commits.legacy)
        listed = Listed(set(commits.records), set(deletes.records), set(deletes.keyed) | set(deletes.legacy),
                        commit_signed, keyed)
        if listed.holds != self.listed:
            self.listed = listed.holds
            repo._changed()
        return listed

    def judged_now(self, record):
        """Whether what this machine took in of the version ``record`` (held here) is all a lookup by commit id needs
        under the keys set now: this process took in the remote's files under every key set now (at its last fetch,
        or for this version alone); or the version verifies here and no delete record held here fails to count;
        or it verifies and its delete record held here that does not count was judged under every key set now, at
        this machine's last whole fetch or take-in of that version (a version that verifies, withdrawn or not by
        what the store holds now, is found with no request: that withdrawal is a stranger's, or a teammate's made
        under a key not set here). A version that does not verify here (a note among them) is taken in once per
        process: a push of a teammate may mend it."""
        if self.took_in_under_keys_now(record.uuid):
            return True
        repo = self.repo
        if is_note(record) or repo.record_fault(record.uuid) is not None:
            return False
        if record.deleted or record.uuid not in repo._delete_records:
            return True
        under = self._taken_under(record.uuid)
        return under is not None and set(signing.fingerprints()) <= set(under)

    def took_in_under_keys_now(self, commit_uuid):
        """Whether this process took in the remote's files of the version ``commit_uuid`` under every key set now (at
        its last fetch, or for this version alone)."""
        under = self.version_keys.get(commit_uuid, self.taken_under)
        return under is not None and set(signing.fingerprints()) <= set(under)

    def take_in_version(self, commit_uuid):
        """Take in the remote's files of the version ``commit_uuid`` alone, as a fetch takes them in, under the keys
        set now: its record (a note of it made, or dropped where the listing no longer names it), its signatures
        and its withdrawal's at the names of those keys, and the files of the earlier form, judged under them; with
        the listings this process made of the record folders, or made now where it made none. What this machine
        refused there before is not downloaded again while the listing shows it unchanged. Whole or nothing, as a
        fetch."""
        with self._whole(lambda: self.files.memory.take_version(commit_uuid, self.version_keys[commit_uuid])):
            self._take_in_version(commit_uuid)

    def _take_in_version(self, commit_uuid):
        repo = self.repo
        keyed = signing.store_key() is not None
        commits, deletes = self._listing(COMMITS), self._listing(DELETED)
        mine = signing.fingerprints() if keyed else []
        for claims, listing in ((self.claims, commits), (self.delete_claims, deletes)):
            others = listing.fingerprints(commit_uuid) - set(mine)
            if others:
                claims[commit_uuid] = others
            else:
                claims.pop(commit_uuid, None)
        self.signed_claims.pop(commit_uuid, None)
        if commit_uuid in commits.order():
            self._take_commit(commit_uuid, commits, keyed, mine)
        self._drop_unlisted_notes(commits, [commit_uuid])
        if commit_uuid in deletes.order():
            self._take_delete(commit_uuid, deletes, keyed, mine)
        repo._changed(commit_uuid)  # judged again, with what was taken in and what the listing now shows
        repo._initialize_from_commits()
        self.version_keys[commit_uuid] = tuple(signing.fingerprints())

    def _record_listed(self, commit_uuid):
        """Whether the listing of the commit records this process made last names the record file of
        ``commit_uuid``."""
        listing = self.folders.get(COMMITS)
        if listing is None:
            return False
        if self._records_of[0] is not listing:
            self._records_of = (listing, set(listing.records))
        return commit_uuid in self._records_of[1]

    def _listing(self, folder):
        """The listing of the record folder ``folder`` this process made last, or one made now."""
        listing = self.folders.get(folder)
        if listing is None:
            listing = self.folders[folder] = self.files.records(folder)
        return listing

    def _drop_unlisted_notes(self, listing, commit_uuids):
        """Drop, of the versions ``commit_uuids``, those held as notes whose record the listing ``listing`` of the
        commit records no longer names, as a file or in a signature of the earlier form: a plant removed from the
        store leaves this machine with it."""
        records, repo = set(listing.records), self.repo
        gone = [commit_uuid for commit_uuid in commit_uuids if is_note(repo._commits.get(commit_uuid))
                and commit_uuid not in listing.legacy and commit_uuid not in records]
        for commit_uuid in gone:
            self.files.memory.note_version(repo._commits[commit_uuid].source, None, None, None)
        repo._drop_notes(gone)

    def commit_signature_fault(self, path, commit_uuid, fingerprint=None):
        """Why the commit signature file ``path`` (``fingerprint``: at that key's name) does not verify the record
        of ``commit_uuid`` that it holds, or None when it does."""
        try:
            signature = signing.read_record_signature(path, fingerprint=fingerprint)
        except (OSError, ValueError) as exc:
            return f"its signature cannot be read ({exc}): the signature was altered or cut"
        if signature.record.get("uuid") != str(commit_uuid):
            return "its signature is that of another commit's record: the signature was altered"
        return signing.record_signature_fault(signature, signature.record)

    def _take_commits(self, listing, keyed):
        listed = set(listing.records)
        mine = signing.fingerprints() if keyed else []
        for commit_uuid in listing.records + [u for u in listing.order() if u not in listed]:
            self._take_commit(commit_uuid, listing, keyed, mine, listed)

    def _take_commit(self, commit_uuid, listing, keyed, mine, listed=None):
        """Take in what the listing ``listing`` of the commit records names of the version ``commit_uuid``: its
        signatures at the names of the keys ``mine`` (set here) and of the earlier form, then its record: with a
        key, as its verified signature holds it, else noted (``_take_note``); without one, its record file."""
        repo = self.repo
        listed = set(listing.records) if listed is None else listed
        if keyed:
            changed = False
            for fingerprint in mine:
                if fingerprint in listing.fingerprints(commit_uuid):
                    changed |= self._take_keyed(
                        COMMITS, commit_uuid, fingerprint, signing.MAX_RECORD_SIGNATURE_BYTES,
                        lambda path, u=commit_uuid, f=fingerprint: self.commit_signature_fault(path, u, f))
            if commit_uuid in listing.legacy and repo._verified_signature(commit_uuid) is None:
                changed |= self._take_earlier_form(COMMITS, commit_uuid)
            if changed:
                repo._changed(commit_uuid)
        if commit_uuid in repo._commits:
            if keyed and repo.record_fault(commit_uuid) is not None:
                if repo._verified_signature(commit_uuid) is not None:
                    repo._take_in_signed_record(commit_uuid, replace=True)
                elif commit_uuid in listed and self._record_changed_there(commit_uuid):
                    # Nothing here verifies it, so what is held is only what the remote claimed when it was read:
                    # what it claims now (a teammate's record put back, say) stands in its place.
                    if is_note(repo._commits[commit_uuid]):
                        repo._drop_notes([commit_uuid])
                        self._take_note_or_its_signature(commit_uuid, listing)
                    else:
                        self._download_record(COMMITS, commit_uuid, repo._commits_folder)
                    repo._changed(commit_uuid)
            return
        if keyed and (set(mine) & listing.fingerprints(commit_uuid) or commit_uuid in listing.legacy
                      or repo._may_hold_signature(commit_uuid)) and repo._take_in_signed_record(commit_uuid):
            return
        if commit_uuid in listed:
            if keyed:
                self._take_note_or_its_signature(commit_uuid, listing)
            else:
                self._download_record(COMMITS, commit_uuid, repo._commits_folder)

    def _take_deletes(self, listing, keyed):
        mine = signing.fingerprints() if keyed else []
        for commit_uuid in listing.order():
            self._take_delete(commit_uuid, listing, keyed, mine)

    def _take_delete(self, commit_uuid, listing, keyed, mine):
        """Take in what the listing ``listing`` of the delete records names of the withdrawal of ``commit_uuid``:
        its signatures at the names of the keys ``mine`` (set here) and of the earlier form, then its delete record
        where none is held."""
        repo = self.repo
        if keyed:
            changed = False
            for fingerprint in mine:
                if fingerprint in listing.fingerprints(commit_uuid):
                    changed |= self._take_keyed(DELETED, commit_uuid, fingerprint, signing.MAX_SIGNATURE_BYTES,
                                                lambda path, u=commit_uuid, f=fingerprint:
                                                signing.delete_record_fault(path, u, f))
            if commit_uuid in listing.legacy and not repo._withdrawal_signers(commit_uuid):
                changed |= bool(self._take_earlier_form(DELETED, commit_uuid))
            if changed:  # a copy held here was written over: the withdrawal is judged again at the next look
                repo._judge_withdrawal_again(commit_uuid)
        if commit_uuid in listing.records and \
                not os.path.lexists(os.path.join(repo._deletes_folder, str(commit_uuid))):
            self._download_record(DELETED, commit_uuid, repo._deletes_folder)

    def _take_keyed(self, folder, commit_uuid, fingerprint, limit, fault_of):
        """Take in the remote's signature of ``commit_uuid`` in ``folder`` at the name of the key of
        ``fingerprint`` (set here) where none is held here that verifies: a copy that verifies (``fault_of``: a
        test of a path giving None, or why not) is held; another is refused, and not downloaded again while the
        listing shows it unchanged. Returns whether the held file changed."""
        local = self.repo._signature_file(folder, commit_uuid, fingerprint)
        if os.path.lexists(local) and fault_of(local) is None:
            return False  # held, and it verifies: never downloaded again
        remote_path = posixpath.join(folder, signing.keyed_name(commit_uuid, fingerprint))
        listed = self.files.listed_file(remote_path)
        if listed is None:
            return False
        refused = self.files.refused.get(remote_path)
        if refused is not None and listed.tag is not None and refused[0] == listed.tag:
            return False  # these very bytes were refused already (the verdict depends on no other key)
        data, tag, fault = self._judged_copy(folder, commit_uuid, fingerprint, limit, fault_of)
        if data is None:
            if tag == ABSENT:
                self.repo._warn_once(("absent", remote_path, listed.tag), "Skipped the signature %s that the remote "
                                     "lists: the remote holds no such file", remote_path)
            else:
                self.files.warn_while_unchanged(remote_path, "refused signature", "Skipped the signature %s of the "
                                                "remote: %s", remote_path, tag)
            return False
        if fault is not None:
            self.files.warn_while_unchanged(remote_path, "refused signature", "Skipped the signature %s of the remote: "
                                            "%s", remote_path, fault)
            return False
        return True

    def _judged_copy(self, folder, commit_uuid, fingerprint, limit, fault_of):
        """The remote's signature of ``commit_uuid`` in ``folder`` at the name of the key of ``fingerprint``
        (at most ``limit`` bytes), judged by ``fault_of``: held where it verifies (a withdrawal also in the one file
        of the earlier form held here) and remembered as good under its tag, else refused under its tag (not
        downloaded again while the remote holds those bytes). Returns (bytes, tag, why it was refused or None);
        (None, why there are none, None) where no bytes were had (``copy``)."""
        remote_path = posixpath.join(folder, signing.keyed_name(commit_uuid, fingerprint))
        data, tag = self.files.copy(remote_path, limit)
        if data is None:
            return None, tag, None
        tag = tag if isinstance(tag, str) else None
        fault = judged_bytes(data, fault_of)
        if fault is not None:
            self.files.refuse(remote_path, tag, fault, "altered" if _reads_as_signature(data) else "junk", data=data)
            return data, tag, fault
        write_bytes(self.repo._signature_file(folder, commit_uuid, fingerprint), data)
        if folder == DELETED:  # a teammate's withdrawal under a key set here: so in the one file held here too
            self.repo._add_to_earlier_form_withdrawal(commit_uuid, [
                key for key in signing.verifying_keys() if signing.key_fingerprint(key) == fingerprint])
        if tag is not None:
            self.files.memory.remember(remote_path, tag, None, "good")
        return data, tag, None

    def _legacy_copy(self, folder, commit_uuid, limit):
        """The bytes of the remote's signature of ``commit_uuid`` in ``folder`` in the earlier form, their tag and
        its remote path; (None, why, path) where there are none, or they were refused under the keys set now."""
        remote_path = posixpath.join(folder, str(commit_uuid) + signing.SIGNATURE_SUFFIX)
        listed_tag = self.files.listed_tag(remote_path)
        # A commit signature refused is judged again where what it claims is not remembered (a note lost).
        known = folder != COMMITS or self.files.memory.claimed(remote_path, listed_tag) is not None
        refused = self.files.refused.get(remote_path)
        if known and refused is not None and listed_tag is not None and refused[0] == listed_tag \
                and refused[1] in (None, keys_id()):
            return None, refused[2], remote_path
        data, tag = self.files.copy(remote_path, limit, keys=keys_id(), again=not known)
        return data, tag, remote_path

    def _take_earlier_form(self, folder, commit_uuid):
        """Take in, as files of the keys set here, the entries that verify of the remote's signature of
        ``commit_uuid`` in ``folder`` in the earlier form; returns whether it wrote any. One that verifies under none
        of them is refused under these keys (the fingerprints its entries name are kept as claims)."""
        limit = signing.MAX_RECORD_SIGNATURE_BYTES if folder == COMMITS else signing.MAX_SIGNATURE_BYTES
        data, tag, remote_path = self._legacy_copy(folder, commit_uuid, limit)
        if data is None:
            claimed = self.files.memory.claimed(remote_path, self.files.listed_tag(remote_path)) \
                if folder == COMMITS else None
            if claimed is not None and claimed[0]:
                self.signed_claims[commit_uuid] = claimed  # refused before, unchanged since: what it claims stands
            if folder == COMMITS:  # a version it alone holds, noted when it was refused
                self._hold_noted(commit_uuid, remote_path, self.files.listed_tag(remote_path))
            return False
        tag = tag if isinstance(tag, str) else None
        try:
            texts, named, fault = earlier_form_texts(folder, data, commit_uuid)
        except (ValueError, TypeError):
            if folder == COMMITS:
                self._note_claim(commit_uuid, remote_path, tag, data)
            self.files.refuse(remote_path, tag, "it does not read as a signature file", "junk", data=data)
            return False
        if texts:
            return self.repo._hold_signature_entries(folder, commit_uuid, texts)
        if named:
            (self.claims if folder == COMMITS else self.delete_claims).setdefault(commit_uuid, set()).update(named)
        if folder == COMMITS:
            self._hold_unverified_record(commit_uuid, data)
            self._note_claim(commit_uuid, remote_path, tag, data)
        self.files.refuse(remote_path, tag, fault, "unverified", keys=keys_id(), data=data)
        return False

    def _note_claim(self, commit_uuid, remote_path, tag, data):
        """Note what the commit signature ``data`` of the earlier form (of ``commit_uuid``, listed with ``tag``,
        verifying under none of the keys set here) claims of the record it signs, here and in the memory (that it
        claims nothing, where it signs no record of this commit): a version that does not verify here stands on
        the parent its signature names as well as on its record file's, since the stranger may have edited
        either."""
        name, parent = "", None  # (claims nothing: junk, or another commit's signature)
        try:
            record = signing.record_signature_of(signing.signature_content(data)).record
            if record.get("uuid") == str(commit_uuid) and isinstance(record.get("name"), str) and record["name"]:
                signed_parent = record.get("parent_uuid")
                name = name_key(record["name"])
                parent = None if signed_parent is None else str(uuid.UUID(str(signed_parent)))
        except (ValueError, TypeError, AttributeError):
            name, parent = "", None
        if name:
            self.signed_claims[commit_uuid] = (name, parent)
        self.files.memory.claim(remote_path, tag, name, parent)

    def _hold_unverified_record(self, commit_uuid, data):
        """Hold as a note the version ``commit_uuid`` whose remote signature ``data`` of the earlier form (one that
        does not verify here) holds its record, where nothing of it is held: as a version the remote lists that
        does not authenticate here, it takes no part, but a save or a push beside it is refused (it may be a
        teammate's under a key not set here, whose push was cut before its record went up). Remembered so (under
        the tag of those bytes) for the processes after this one."""
        source = posixpath.join(COMMITS, str(commit_uuid) + signing.SIGNATURE_SUFFIX)
        try:
            record = signing.record_signature_of(signing.signature_content(data)).record
            parsed = self.repo._parse_record(json.dumps(record), expected_uuid=str(commit_uuid))
        except Exception:  # noqa: BLE001 - a signature of any content is only not taken in
            return
        tag = self.files.listed_tag(source)
        self._note_version(source, tag, parsed)
        self._hold_noted(commit_uuid, source, tag)

    def _note_version(self, source, tag, record):
        """Remember that the remote's file ``source`` listed with ``tag`` names the version ``record``."""
        parent = None if record.parent_uuid is None else str(record.parent_uuid)
        self.files.memory.note_version(source, tag, record.name, parent)

    def _hold_noted(self, commit_uuid, source, tag, record_first=True, noted=None):
        """Hold as a note the version ``commit_uuid`` that this machine noted of the bytes of the remote's file
        ``source`` listed with ``tag`` (``noted``: that note, where read already), where nothing of it is held; one
        noted of a signature of the earlier form waits, where ``record_first``, while the listing names its record
        file (noted as the remote holds it, unless it reads as no record: ``_take_commit``)."""
        repo = self.repo
        noted = self.files.memory.version_noted(source, tag) if noted is None else noted
        if noted is None or commit_uuid in repo._commits or repo._may_hold(str(commit_uuid)) or \
                (record_first and source != posixpath.join(COMMITS, str(commit_uuid))
                 and self._record_listed(commit_uuid)):
            return
        repo._hold_note(_note(commit_uuid, source, tag, *noted))

    def _take_note_or_its_signature(self, commit_uuid, listing):
        """``_take_note``; where its record file reads as no record (junk written over it, say), the record that its
        signature of the earlier form holds (listed in ``listing``, and noted when it was read) stands, else what
        this machine last noted of its record file: a version the remote lists keeps its place."""
        repo = self.repo
        self._take_note(commit_uuid)
        if commit_uuid not in repo._commits and commit_uuid in listing.legacy:
            signature = posixpath.join(COMMITS, str(commit_uuid) + signing.SIGNATURE_SUFFIX)
            self._hold_noted(commit_uuid, signature, self.files.listed_tag(signature), record_first=False)
        source = posixpath.join(COMMITS, str(commit_uuid))
        last = self.files.memory.version_last_noted(source)
        if commit_uuid not in repo._commits and last is not None:
            repo._hold_note(_note(commit_uuid, source, *last))

    def _take_note(self, commit_uuid):
        """Hold as a note the version ``commit_uuid`` whose record file the remote lists and no key set here
        verifies: from what this machine noted of the bytes the listing names, else from the record downloaded
        (bounded, and read as a record; one refused is not asked for again while it is unchanged), noted so for
        the processes after this one. Its bytes are not kept."""
        source = posixpath.join(COMMITS, str(commit_uuid))
        tag = self.files.listed_tag(source)
        noted = self.files.memory.version_noted(source, tag)
        if noted is None:
            record, got = self._downloaded_record(source, commit_uuid)
            if record is None:
                return
            tag = got if isinstance(got, str) else None
            if tag is None:  # nothing tells its bytes: held for this process alone
                self.repo._hold_note(NotedCommit(commit_uuid, record.name, record.parent_uuid, source))
                return
            self._note_version(source, tag, record)
        self._hold_noted(commit_uuid, source, tag, noted=noted)

    def remembered_note(self, commit_uuid):
        """The note of the version ``commit_uuid`` that this machine remembers (of its record file, or of the signature
        of the earlier form holding it): for the bytes the listing names where this process listed the record
        folder, else as held at the last take-in that was whole, whatever the remote holds now; None where it
        remembers none. Either way only a version held at a take-in that was whole, or noted in the one under way
        (``Memory.version_noted``)."""
        memory, listed = self.files.memory, COMMITS in self.files.listings
        for source in (posixpath.join(COMMITS, str(commit_uuid)),
                       posixpath.join(COMMITS, str(commit_uuid) + signing.SIGNATURE_SUFFIX)):
            if listed:
                tag = self.files.listed_tag(source)
                noted = memory.version_noted(source, tag)
            else:
                last = memory.version_last_noted(source)
                tag, noted = (None, None) if last is None else (last[0], last[1:])
            if noted is not None:
                return _note(commit_uuid, source, tag, *noted)
        return None

    def whole_record(self, note):
        """The record of the version held as the note ``note``, read from the remote and written here: its record
        file (bounded, read as a record, and of this very commit), else the record that its signature of the
        earlier form holds; None where the remote holds neither. A take-in of its own (whole or nothing)."""
        with self._whole():
            return self._whole_record(note)

    def _whole_record(self, note):
        repo = self.repo
        source = posixpath.join(COMMITS, str(note.uuid))
        target = os.path.join(repo._commits_folder, str(note.uuid))
        record, _ = self._downloaded_record(source, note.uuid, keep=target, again=True)
        if record is None:
            data, _ = self.files.copy(posixpath.join(COMMITS, str(note.uuid) + signing.SIGNATURE_SUFFIX),
                                      signing.MAX_RECORD_SIGNATURE_BYTES, again=True)
            try:
                signed = signing.record_signature_of(signing.signature_content(data)).record
                record = repo._parse_record(json.dumps(signed), expected_uuid=str(note.uuid))
            except Exception:  # noqa: BLE001 - a file of any content only gives no record
                return None
            repo._write_record(record, target)
        return record

    def _record_changed_there(self, commit_uuid):
        """Whether the remote's record file of ``commit_uuid`` holds other bytes than the record held here, as
        its listed tag shows (worked out from the bytes held, or remembered from their download; for a version held
        as a note, the tag of the bytes it was noted from). False where the listing tells nothing of its bytes:
        what is held stays. (Bytes refused there are not downloaded again.)"""
        source = posixpath.join(COMMITS, str(commit_uuid))
        listed = self.files.listed_tag(source)
        if listed is None:
            return False
        held = self.repo._commits.get(commit_uuid)
        if is_note(held):  # (one noted of a signature of the earlier form stands while that signature is unchanged)
            if held.tag == listed:
                held.tag = listed  # the listing's own text: a note holds no copy of its own
            return held.source == source and held.tag != listed
        return not self.files.same_bytes(source, os.path.join(self.repo._commits_folder, str(commit_uuid)))

    def _download_record(self, remote_folder, commit_uuid, local_folder):
        """Download the record ``commit_uuid`` of ``remote_folder`` when it reads as that commit's record, kept in
        ``local_folder`` (see ``_downloaded_record``)."""
        self._downloaded_record(posixpath.join(remote_folder, str(commit_uuid)), commit_uuid,
                                keep=os.path.join(local_folder, str(commit_uuid)))

    def _downloaded_record(self, source, commit_uuid, keep=None, again=False):
        """(the record of the remote's file ``source`` where it reads as the record of ``commit_uuid``, the tag of
        its bytes), else (None, None); ``keep``: the local path the file is kept at where it reads (else its bytes
        are not kept). One refused is not asked for again until the listing shows other bytes there (by this
        object, or by this machine's later processes; ``again``: asked for whatever was refused before); one whose
        listing tells nothing of its bytes is asked for again."""
        repo = self.repo
        tag = self.files.listed_tag(source)
        if not again:
            refused = self.files.refused.get(source)
            if refused is not None and tag is not None and refused[0] == tag:
                return None, None  # (a name listed with no tag, or twice, is judged by its bytes each time)
            if self.files.memory.refusal(source, tag) is not None:
                return None, None  # refused by an earlier process, and unchanged since
        try:
            with contextlib.ExitStack() as stack:
                if keep is None:
                    partial = os.path.join(stack.enter_context(tempfile.TemporaryDirectory()), "record")
                else:
                    partial = stack.enter_context(_placing.placed(keep))
                got = self.files.download(source, partial, MAX_RECORD_BYTES, record=True)
                if got is False:
                    why = f"it is larger than a commit record can be ({MAX_RECORD_BYTES} bytes)"
                    self._refuse_record(source, tag if self.files._listed_too_large(source, MAX_RECORD_BYTES)
                                        else None, why, "large")
                    return None, None
                if not os.path.lexists(partial):
                    return None, None
                try:
                    record = repo._read_commit(partial, expected_uuid=str(commit_uuid))
                except Exception as exc:  # noqa: BLE001 - what the remote serves is checked, whatever it holds
                    os.remove(partial)
                    self._refuse_record(source, got, f"it does not read as its commit record: "
                                                     f"{type(exc).__name__}: {exc}", "junk")
                    return None, None
                if keep is not None:
                    if got is not None and os.path.getsize(partial) <= _SEEN_BYTES:
                        with open(partial, "rb") as kept:
                            self.files._seen[source] = (got, kept.read())  # known again while the listing gives it
                    if isinstance(got, str):  # the bytes of that tag: a later look knows them without a download
                        self.files.memory.remember(source, got, remotes.file_digest(partial, "sha256"))
        except FileNotFoundError:
            # Listed, but not there to be had (removed since, or named by a key the listing misread): skipped, as a
            # record that does not read is; the next fetch asks again.
            repo._warn_once(("absent", source, tag), "Skipped the record %s that the remote lists: the remote "
                            "holds no such file", source)
            return None, None
        self.files.refused.pop(source, None)
        return record, got

    def _refuse_record(self, source, tag, why, reason):
        """Note that the remote's record file ``source`` (its bytes' tag ``tag``, None where unknown) was refused
        under any keys, here and for the processes after this one while the listing gives that tag, and warn,
        once per machine while it is unchanged (the warning names the short reason the memory keeps)."""
        self.files.refuse(source, tag, why, reason)
        self.files.warn_while_unchanged(source, "refused record", "Skipped the record %s of the remote until it "
                                        "changes: it is no commit record here.\n  Why: %s.\n%s", source, _short(why),
                                        signing.see(signing.STRANGER_SECTION), visible=True)

    # --- pull ---------------------------------------------------------------------------------------------------

    def take_signatures(self, commit):
        """Download the signatures of ``commit`` at the names of the keys set here where none held here verifies
        it (a commit taken in without a key, say): one request each, a copy kept only where it verifies, one that
        does not refused (and remembered so) as a fetch refuses it, so that no later look downloads it again while
        the remote holds those bytes. A version held as a note that comes to verify so is held by its signed
        record. A take-in of its own (whole or nothing)."""
        if self.repo._verified_signature(commit.uuid) is not None:
            return
        with self._whole():
            self._take_signatures(commit)

    def _take_signatures(self, commit):
        repo = self.repo
        for fingerprint in signing.fingerprints():
            remote_path = repo._relative_signature_file(COMMITS, commit.uuid, fingerprint)
            if remote_path in self.files.absent or remote_path in self.files.refused:
                continue
            data, tag, fault = self._judged_copy(
                COMMITS, commit.uuid, fingerprint, signing.MAX_RECORD_SIGNATURE_BYTES,
                lambda path, f=fingerprint: self.commit_signature_fault(path, commit.uuid, f))
            if data is None and tag == ABSENT:
                self.files.absent.add(remote_path)
            if data is None or fault is not None:
                continue
            repo._changed(commit.uuid)
            self._held_signed(commit.uuid)
            return
        if commit.uuid in self._listing(COMMITS).legacy and self._take_earlier_form(COMMITS, commit.uuid):
            repo._changed(commit.uuid)  # a store an earlier version wrote: its one file, read under these keys
            self._held_signed(commit.uuid)

    def _held_signed(self, commit_uuid):
        """Hold a version held as a note by its signed record, where a signature held here now verifies it."""
        repo = self.repo
        if is_note(repo._commits.get(commit_uuid)) and repo._verified_signature(commit_uuid) is not None:
            repo._take_in_signed_record(commit_uuid, replace=True)

    def pull(self, commit, trusted=False):
        """See ``Repository.pull``."""
        repo = self.repo
        target = repo._absolute_model_path(commit)
        keyed = signing.store_key() is not None and not repo.own_folder
        if keyed:
            self.take_signatures(commit)
        if not os.path.lexists(target):
            folder = os.path.dirname(target)
            if folder:
                os.makedirs(folder, exist_ok=True)
            signed = self.signed_size(commit) if keyed and not trusted else None
            # Where no signature names the size (trusted, or signed in the earlier form), at most the bound of an
            # archive: what a remote serves is bounded whatever the caller's word.
            limit = MAX_ARCHIVE_BYTES if signed is None else signed
            with fileio.completed(target) as partial:
                fitted, served = remotes.download_tagged(self.files.client, commit.repo_path, partial, limit)
                if not fitted:
                    bound = (f"{limit} bytes, more than an archive of the store can be" if signed is None else
                             f"the {limit} bytes its signature names: it was altered after it was signed")
                    raise _refusals.AlteredArchive(signing.lines(
                        f"Model `{commit.name}` (commit {commit.uuid}) is not loaded: the store's archive is larger "
                        f"than {bound}.", "The download stopped there and the copy is not kept: the next load tries "
                        "again, and loads it once the store holds the signed archive again.",
                        "A machine of your team that holds it signed restores it with a push.",
                        section=signing.STRANGER_SECTION))
                if os.path.lexists(partial) and not zipfile.is_zipfile(partial):
                    raise zipfile.BadZipFile(f"The archive {commit.repo_path} downloaded from the remote is not a "
                                             f"complete zip archive; it is not kept")
            self.files.remember_archive(commit.repo_path, target, served)
            self.files.memory.save()
        if not keyed:
            return
        archive_signature = signing.signature_path(target)
        if repo._verified_signature(commit.uuid) is None and not repo._holds_any_signature(commit) \
                and not os.path.lexists(archive_signature) and os.path.isfile(target):
            self.files.download_if_there(signing.signature_path(commit.repo_path), archive_signature,
                                         signing.MAX_SIGNATURE_BYTES)

    def signed_size(self, commit):
        """The size in bytes of the commit's archive that its signature names, where it verifies and names one;
        else None."""
        signature = self.repo._verified_signature(commit.uuid)
        return None if signature is None else signature.archive_size

    def pull_checked(self, commit):
        """Download the commit's archive from the remote where it is not here (a commit taken in from the remote,
        whose files there were removed since, or whose push was cut): with a key set only for a commit that
        authenticates, at most the size its signature names, and kept only when it is the archive the signature
        names; without a key, so where a signature of it is held here (it verified under its key when it was
        taken in or written here). Returns whether the archive is here."""
        repo = self.repo
        archive = repo._absolute_model_path(commit)
        if os.path.isfile(archive):
            return True
        keyed = signing.store_key() is not None
        signature = repo._verified_signature(commit.uuid) if keyed else self.held_signature(commit)
        if repo.own_folder or (keyed and (signature is None or repo.record_fault(commit.uuid) is not None)):
            return False
        limit = (signature.archive_size if signature is not None else None) or MAX_ARCHIVE_BYTES
        folder = os.path.dirname(archive)
        if folder:
            os.makedirs(folder, exist_ok=True)
        try:
            with fileio.completed(archive) as partial:
                fitted, served = remotes.download_tagged(self.files.client, commit.repo_path, partial, limit)
                if not fitted:
                    log.warning("The archive %s of the commit %s on the remote is larger than its signature names; "
                                "it is not kept", commit.repo_path, commit.uuid)
                    return False
                if not zipfile.is_zipfile(partial) or (signature is not None and not hmac.compare_digest(
                        signature.archive_sha256, signing.archive_sha256(partial))):
                    log.warning("The archive %s of the commit %s on the remote is not the one its signature names; "
                                "it is not kept", commit.repo_path, commit.uuid)
                    os.remove(partial)
                    return False
            self.files.remember_archive(commit.repo_path, archive, served)
        except FileNotFoundError:
            return False  # the remote does not hold it either
        return os.path.isfile(archive)

    def held_signature(self, commit):
        """Without a key: the first ``RecordSignature`` held here of ``commit`` as the table holds it (at the name
        of a key held here, then of the earlier form), or None. Nothing can be checked without a key, but a file is
        held here only where it verified under its key, so the size and the digest it names are what this machine
        knows of the archive."""
        repo = self.repo
        record = repo._record_object(commit)
        for fingerprint, path in repo._held_signature_files(COMMITS, commit) + [
                (None, repo._signature_file(COMMITS, commit.uuid))]:
            try:
                signature = signing.read_record_signature(path, fingerprint=fingerprint)
            except (OSError, ValueError):
                continue
            if signature.record == record:
                return signature
        return None


def earlier_form_texts(folder, data, commit_uuid, record=None):
    """Of the bytes ``data`` of a signature of ``commit_uuid`` in ``folder`` in the earlier form (one file of every
    key's entries): by key fingerprint, the text of the file of each key set here under which it verifies (its entry
    of that key alone; a commit's, of the record ``record``, a JSON object, or where None of the record it holds);
    the fingerprints of keys not set here that its entries name; and why it verifies under none of the keys set here
    (None where it does under one). ValueError (or TypeError) where the bytes read as no such signature."""
    mine = set(signing.fingerprints())
    if folder == COMMITS:
        signature = signing.record_signature_of(signing.signature_content(data))
        if signature.record.get("uuid") != str(commit_uuid):
            return {}, set(), "it is another commit's signature: the signature was altered"
        fault = signing.record_signature_fault(signature, signature.record if record is None else record)
        texts = {} if fault is not None else {
            fingerprint: signature.text(entry).encode("ascii")
            for fingerprint, entry in signing.verifying_entries(signature).items()}
        entries = signature.entries
    else:
        entries = signing.signature_entries(signing.signature_content(data))
        texts = {fingerprint: signing.delete_signature_from(entry)
                 for fingerprint, entry in signing.verifying_delete_entries(entries, commit_uuid).items()}
        fault = None if texts else (signing._entries_fault(entries, signing.delete_message(commit_uuid), "the record")
                                    or "it does not verify here")
    named = {entry.key for entry in entries if entry.key is not None} - mine
    return texts, named, fault or (None if texts else "it does not verify here")


def _note(commit_uuid, source, tag, name, parent):
    """The note of the version ``commit_uuid`` noted of the remote's file ``source`` listed with ``tag``."""
    return NotedCommit(commit_uuid, name, None if parent is None else uuid.UUID(parent), source, tag)


def _short(why):
    """The first clause of a refusal's reason, bounded: what a warning names of bytes a stranger chose."""
    why = str(why)
    return why if len(why) <= 300 else why[:300] + "…"
