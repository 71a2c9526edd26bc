"""What a repository's folder holds: the table of its versions (``_commits``), made from the record folders'
files, and the looks that keep it so. ``FolderTable`` is a part of ``Repository``: its methods read the
repository's folders, and take in what the remote side (``_sync``) wrote there.

The rules of this room: the table holds a version by the record read from its folder (never read again once held:
records are immutable), or with a store key and a remote, by a note of its id, name and parent where no key set
here verifies it (``_records``); only delete records mark a version withdrawn, and a withdrawal counts, with a
key, only where its signature verifies under a key set now. A look costs what arrived: where the folders gained
files since the last look only those are read, where their state shows no change nothing is; a file written over
under its own name is judged again only where the code that wrote it says so (``_judge_withdrawal_again``), or,
in a folder that is the repository's only copy, for every withdrawal that did not count. A rebuild that fails
leaves the table as it was. Reading a stored record never raises for its content: what does not read is left out
with a warning naming it. A look never reads what a take-in that did not end wrote (``_placing.Journal``): it waits
for a take-in under way, and undoes one that a killed process left. The versions held as notes are not read at a
look: a version enters the table as a note where a step touches it (a fetch lists it, a lookup by commit id asks
for it, a delete record held here names it).
"""
import json
import os
import time
import uuid
from dataclasses import fields

from divevi_ro_zera.deps.brevane_core import signing
from divevi_ro_zera.deps.brevane_core.beta.catalog import _placing
from divevi_ro_zera.deps.brevane_core.beta.catalog.tusos import ImmutableModelCommit, ModelCommitMetadata
from divevi_ro_zera.deps.brevane_core.beta.catalog._records import PastBounds, field_fault, is_note
from divevi_ro_zera.deps.brevane_core.beta.catalog._sync import (
    MAX_RECORD_BYTES, keyed_uuid_or_none as _keyed_uuid_or_none, signed_uuid_or_none as _signed_uuid_or_none,
    uuid_or_none as _uuid_or_none)
from divevi_ro_zera.deps.brevane_core.toolkit import fileio, use_channel

try:
    import jsons
except ImportError:  # the small layer of our own serves when the library is not installed
    from divevi_ro_zera._platform import jsons

log = use_channel("REPOSITORY")

# How long after a folder's time of change a listing of it must begin to prove that the folder gained no file since
# (while its time of change stays the same): longer than the step of the file system's times, which a time of
# whole seconds shows to be coarse (some network and removable file systems keep 1 or 2 s), else the clock tick
# by which even a fine-grained file system's times advance.
_SETTLED_NS = 2_500_000_000
_SETTLED_FINE_NS = 50_000_000


def _settled_ns(changed_ns):
    return _SETTLED_NS if changed_ns % 1_000_000_000 == 0 else _SETTLED_FINE_NS


def _folder_state(folder):
    """What changes whenever a file is added to, removed from or renamed in ``folder``: its device, inode and time
    of change (in nanoseconds); None where it cannot be read."""
    try:
        status = os.stat(folder)
    except OSError:
        return None
    return status.st_dev, status.st_ino, status.st_mtime_ns


def _fresh(record):
    """A new record object with the fields of ``record`` (a note: a new note) and its deleted flag false."""
    if is_note(record):
        return record.fresh()
    return ModelCommitMetadata(**{f.name: getattr(record, f.name) for f in fields(ImmutableModelCommit)})


class FolderTable:
    """The table of a ``Repository``'s versions and the looks at its folders."""

    def _follow_keys(self):
        """Judge the delete records again when the keys set changed since they were last judged, so that a
        withdrawal counts under exactly the keys set now, as what takes part does (at each listing, history and
        load: the catalog's lookups call this)."""
        if tuple(signing.verifying_keys()) != self._delete_keys:
            self._initialize_from_commits()
            self._settle_notes()
        self._report_ignored()

    def _initialize_from_commits(self):
        # Rebuilt entries are fresh objects, made from the records held (records are immutable: a commit the
        # table holds is never read again), and only the delete records mark them: an in-memory mark that no
        # delete record backs (a delete whose write failed) is gone after the rebuild. The table takes the new
        # entries only once they are all made, so a rebuild that fails leaves it as it was. Where the folders
        # only gained files since the last look (and the keys are the same), only those are read: a look costs
        # what arrived, not what the folder holds.
        self._sync.intake.journal.settle()  # what a take-in that did not end wrote is never read
        self._looked_in = self._held_hold()  # a commit in the same hold of the lock needs no look of its own
        for commit_uuid in list(self._unbacked):  # a delete whose record could not be written: the mark goes
            self._unbacked.discard(commit_uuid)
            record = self._commits.get(commit_uuid)
            if record is not None and record.deleted and \
                    not os.path.lexists(os.path.join(self._deletes_folder, str(commit_uuid))):
                self._commits[commit_uuid] = _fresh(record)
                self._basis[commit_uuid] = False
                self._changed(commit_uuid)
        keys = tuple(signing.verifying_keys())
        seen = self._seen_names
        if seen is not None and keys == self._delete_keys and self._folders_unchanged():
            if self.own_folder or self._DELETED in self._sync.listings:
                self._report_ignored()
            return
        commit_names = self._record_names(self._commits_folder)
        delete_names = self._record_names(self._deletes_folder)
        names = (set(commit_names), set(delete_names))
        if seen is not None and keys == self._delete_keys and seen[0] <= names[0] and seen[1] <= names[1]:
            self._take_new_files([entry for entry in commit_names if entry not in seen[0]],
                                 [entry for entry in delete_names if entry not in seen[1]], names)
            return
        self._rebuild(commit_names, delete_names, keys)
        self._seen_names = names

    def _noted(self, folder, *paths):
        """Note that the files ``paths`` of ``folder`` (written here, and taken into the table already) are known:
        the next look at the folder does not take them in again."""
        if self._seen_names is not None:
            self._seen_names[0 if folder == self._COMMITS else 1].update(os.path.basename(path) for path in paths)

    def _judge_withdrawal_again(self, commit_uuid):
        """Have the next look judge the withdrawal of ``commit_uuid`` again, as if its files had just arrived: one
        of them was written over under the same name (taken again from the remote in place of a damaged copy)."""
        if self._seen_names is not None:
            self._seen_names[1].discard(str(commit_uuid))

    def _take_new_files(self, commit_entries, delete_entries, names):
        """Take in the files that arrived in the record folders since the last look: records, signatures and
        delete records; a withdrawal whose record or signatures arrived is judged again. In a folder that is
        the repository's only copy (a shared folder), a withdrawal that did not count is judged again at each
        look that finds the folder changed: whoever else uses the folder may have signed it again under the same
        names."""
        if self.own_folder and self._withdrawn_elsewhere:
            delete_entries = list(delete_entries) + [str(commit_uuid) for commit_uuid in self._withdrawn_elsewhere
                                                     if str(commit_uuid) not in delete_entries]
        if not commit_entries and not delete_entries:
            if self.own_folder or self._DELETED in self._sync.listings:
                self._report_ignored()
            return
        generation, arrived = self._generation, []
        for entry in commit_entries:
            keyed = _keyed_uuid_or_none(entry)
            if keyed is not None:
                self._held_prints.setdefault((self._COMMITS, keyed[0]), set()).add(keyed[1])
                if keyed[0] in self._commits:
                    self._changed(keyed[0])
                continue
            commit_uuid = _signed_uuid_or_none(entry)
            if commit_uuid is not None:
                if commit_uuid in self._commits:
                    self._changed(commit_uuid)
                continue
            held = _uuid_or_none(entry)
            if held in self._commits:
                if held not in self._basis:  # put into the table by hand: what takes part is worked out again
                    self._basis[held] = self._commits[held].deleted
                    self._changed(held)
                continue
            record = self._read_stored_commit(os.path.join(self._commits_folder, entry))
            if record is not None and record.uuid not in self._commits:
                self._commits[record.uuid] = record
                self._basis[record.uuid] = record.deleted
                self._changed(record.uuid)
                arrived.append(record.uuid)
        judged = dict.fromkeys(arrived)  # a delete record held before its commit's record arrived is judged now
        for entry in delete_entries:
            keyed = _keyed_uuid_or_none(entry)
            if keyed is not None:
                self._held_prints.setdefault((self._DELETED, keyed[0]), set()).add(keyed[1])
                judged.setdefault(keyed[0])
                continue
            commit_uuid = _signed_uuid_or_none(entry) or _uuid_or_none(entry)
            if commit_uuid is not None:
                judged.setdefault(commit_uuid)
        delete_held = {_uuid_or_none(entry) for entry in names[1]}
        for commit_uuid in judged:
            if commit_uuid not in delete_held:
                continue
            path = os.path.join(self._deletes_folder, str(commit_uuid))
            record = self._commits.get(commit_uuid) or self._remembered_note(commit_uuid)
            if record is None:
                self._warn_once(path, "Skipped the delete record %s: it names no commit record of this repository",
                                path)
                continue
            self._delete_records.add(commit_uuid)
            fault = self._delete_fault(commit_uuid)
            if (fault is None) != record.deleted:
                fresh = _fresh(record)
                fresh.set_deleted(fault is None)
                self._commits[commit_uuid] = fresh
                self._basis[commit_uuid] = fresh.deleted
                self._changed(commit_uuid)
                record = fresh
            ignored = [item for item in self._ignored if item[1].uuid != commit_uuid]
            if fault is not None:
                ignored.append((path, record, fault))
            self._ignored = ignored
            elsewhere = set(self._withdrawn_elsewhere) - {commit_uuid}
            if fault is not None:
                elsewhere.add(commit_uuid)
            self._withdrawn_elsewhere = frozenset(elsewhere)
        self._seen_names = names
        if self._generation != generation:
            self._changed()
        if self.own_folder or self._DELETED in self._sync.listings:
            self._report_ignored()

    def _rebuild(self, commit_names, delete_names, keys):
        """The whole rebuild of the table from the record folders' files ``commit_names`` and ``delete_names``
        under the keys ``keys``."""
        table = {commit_uuid: _fresh(held) for commit_uuid, held in self._commits.items()}
        prints = {}
        for entry in commit_names:
            if self._signature_name(entry, self._COMMITS, prints):
                continue  # a commit's signature (read with its record)
            if _uuid_or_none(entry) in table:
                continue  # held already
            record = self._read_stored_commit(os.path.join(self._commits_folder, entry))
            if record is not None:
                table.setdefault(record.uuid, record)
        delete_records, ignored = set(), []
        for entry in delete_names:
            self._signature_name(entry, self._DELETED, prints)
        if prints != self._held_prints:
            self._held_prints = prints
            self._faults = {}
        for entry in delete_names:
            if _signed_uuid_or_none(entry) is not None or _keyed_uuid_or_none(entry) is not None:
                continue  # the signature of a delete record, read with it
            path = os.path.join(self._deletes_folder, entry)
            commit_uuid = _uuid_or_none(entry)
            record = table.get(commit_uuid)
            if record is None and commit_uuid is not None and self._holds_notes():
                record = self._sync.intake.remembered_note(commit_uuid)  # a version held as a note, withdrawn
                if record is not None:
                    table[commit_uuid] = record
            if record is None:
                self._warn_once(path, "Skipped the delete record %s: it names no commit record of this repository",
                                path)
                continue
            delete_records.add(commit_uuid)
            fault = self._delete_fault(commit_uuid)
            if fault is None:
                record.set_deleted(True)
            else:
                ignored.append((path, record, fault))
        self._ignored = ignored
        self._withdrawn_elsewhere = frozenset(record.uuid for _path, record, _fault in ignored)
        if self.own_folder or self._DELETED in self._sync.listings:
            self._report_ignored()  # else once a fetch listed the remote's delete records (or at the next look)
        basis = {commit_uuid: record.deleted for commit_uuid, record in table.items()}
        if basis == self._basis and delete_records == self._delete_records and table.keys() == self._commits.keys() \
                and all(self._commits[commit_uuid].deleted == deleted for commit_uuid, deleted in basis.items()):
            self._delete_keys = keys
            return  # nothing changed since what takes part was worked out: the entries held stay
        self._changed()
        self._basis = basis
        self._commits.update(table)  # the same dict: existing entries keep their places, new ones follow
        self._delete_records = delete_records
        self._delete_keys = keys

    @staticmethod
    def _signature_name(entry, folder, prints):
        """Whether the file name ``entry`` of ``folder`` is a signature's; one of one key's own is noted in
        ``prints`` ((folder, commit id) -> fingerprints)."""
        keyed = _keyed_uuid_or_none(entry)
        if keyed is not None:
            prints.setdefault((folder, keyed[0]), set()).add(keyed[1])
            return True
        return _signed_uuid_or_none(entry) is not None

    def _may_hold(self, name, folder=None):
        """Whether the record folder ``folder`` (default: the commit records') may hold a file ``name``: as the last
        look found it (with the files written here since), else as the folder holds it now."""
        folder = self._COMMITS if folder is None else folder
        seen = self._seen_names
        if seen is None:
            return os.path.lexists(os.path.join(self._local_root, folder, name))
        return name in seen[0 if folder == self._COMMITS else 1]

    def _may_hold_signature(self, commit_uuid):
        """Whether a signature of ``commit_uuid`` may be held here (at a key's name, or of the earlier form)."""
        return (self._COMMITS, commit_uuid) in self._held_prints or self._may_hold(f"{commit_uuid}.sig")

    def _record_names(self, folder):
        """The names of the files of ``folder`` that may be records or signatures, in directory order: hidden
        files (transfers and writes in progress) are not (a folder of such a name is refused where it is read).
        Notes the folder's state at the listing (see ``_folders_unchanged``)."""
        before = _folder_state(folder)
        started = time.time_ns()
        names = [entry for entry in os.listdir(folder) if not entry.startswith(".")]
        self._listed_states[folder] = (before, started) if before == _folder_state(folder) else None
        return names

    def _folders_unchanged(self):
        """Whether neither record folder can hold a file that was not there at the last listing: each is the
        same folder with the same time of change as then, and that listing began long enough after that time
        (``_settled_ns``: a file system gives a later write within the same step of its times the same time, so a
        listing made so soon after proves nothing)."""
        for folder in (self._commits_folder, self._deletes_folder):
            listed = self._listed_states.get(folder)
            if listed is None:
                return False
            state, started = listed
            if state is None or _folder_state(folder) != state or started - state[2] < _settled_ns(state[2]):
                return False
        return True

    def _read_stored_commit(self, commit_path):
        """The record of the file ``commit_path``, or None (with a warning naming it, once) when it does not
        read or is not named by its own uuid."""
        try:
            return self._read_commit(commit_path, expected_uuid=os.path.basename(commit_path))
        except Exception as exc:  # noqa: BLE001 - a stored file of any content must not close the repository
            if isinstance(exc, PastBounds) and self._team_record(exc.record):
                return exc.record  # the team's record reads whatever its fields' sizes (``_records``)
            self._warn_once(commit_path, "Skipped an unreadable commit record of repository `%s`: %s: %s.\n  The file: "
                            "%s\n%s", self.name, type(exc).__name__, exc, commit_path,
                            signing.see(signing.STRANGER_SECTION), visible=True)
            return None

    def _read_commit(self, commit_path, expected_uuid=None, bounded=True) -> ModelCommitMetadata:
        """The record of the file ``commit_path``; with ``expected_uuid`` (the record's file name) a record of
        another uuid is refused with ``ValueError``. A file larger than a record can be is not read."""
        size = os.stat(commit_path).st_size
        if size > MAX_RECORD_BYTES:
            raise ValueError(f"the file holds {size} bytes, more than a commit record can ({MAX_RECORD_BYTES})")
        with open(commit_path, "rb") as source:
            raw = source.read(MAX_RECORD_BYTES + 1)
        if len(raw) > MAX_RECORD_BYTES:
            raise ValueError(f"the file holds more than the {MAX_RECORD_BYTES} bytes a commit record can")
        return self._parse_record(raw.decode("utf-8"), expected_uuid, bounded)

    @staticmethod
    def _parse_record(text, expected_uuid=None, bounded=True) -> ModelCommitMetadata:
        parsed = jsons.loads(text, cls=ImmutableModelCommit)
        record = ModelCommitMetadata(**{f.name: getattr(parsed, f.name) for f in fields(ImmutableModelCommit)})
        if not isinstance(record.uuid, uuid.UUID):
            raise ValueError("the record's uuid is not a UUID")
        if record.parent_uuid is not None and not isinstance(record.parent_uuid, uuid.UUID):
            raise ValueError("the record's parent_uuid is not a UUID")
        if expected_uuid is not None and str(record.uuid) != expected_uuid:
            raise ValueError(f"the record holds the uuid {record.uuid}, not the uuid {expected_uuid} it is "
                             "named by")
        fault = field_fault(record) if bounded else None  # a field past what a record needs (``_records``)
        if fault is not None:
            raise PastBounds(fault, record)
        return record

    @staticmethod
    def _record_text(commit) -> str:
        return jsons.dumps(commit, cls=ImmutableModelCommit, strict=True)

    @classmethod
    def _record_object(cls, commit):
        """The record's JSON object, as its record file holds it: what the commit's signature covers (None for a
        version held as a note: nothing here is its record, and no signature verifies it)."""
        if is_note(commit):
            return None
        return json.loads(cls._record_text(commit))

    def _persist_commit(self, commit):
        self._write_record(commit, self._absolute_commit_path(commit))

    def _persist_delete(self, commit):
        self._write_record(commit, self._absolute_delete_path(commit))

    def _write_record(self, commit, path):
        with _placing.placed(path) as partial:
            fileio.save_txt(text=self._record_text(commit), filename=partial)

    def _holds_notes(self):
        """Whether this repository holds versions the remote lists as notes: with a store key set and a remote."""
        return not self.own_folder and signing.store_key() is not None

    def _hold_note(self, note):
        """Put the version held as the note ``note`` into the table, where it holds no entry of that commit."""
        if note.uuid in self._commits:
            return
        self._commits[note.uuid] = note
        self._basis[note.uuid] = note.deleted
        self._changed(note.uuid)

    def _drop_notes(self, commit_uuids):
        """Take out of the table the versions of ``commit_uuids`` that it holds as notes (the remote no longer lists
        them, or no key is set: a machine without a key holds the records it takes in whole)."""
        dropped = [commit_uuid for commit_uuid in commit_uuids if is_note(self._commits.get(commit_uuid))]
        for commit_uuid in dropped:
            del self._commits[commit_uuid]
            self._basis.pop(commit_uuid, None)
            self._delete_records.discard(commit_uuid)
        if dropped:
            self._withdrawn_elsewhere = frozenset(set(self._withdrawn_elsewhere) - set(dropped))
            self._ignored = [item for item in self._ignored if item[1].uuid not in set(dropped)]
            self._changed()
            for commit_uuid in dropped:
                self._faults.pop(commit_uuid, None)

    def _settle_notes(self):
        """Under the keys set now: a version held as a note whose signature held here verifies its record is held by
        that record (a key listed since it was noted); without a key no note is held."""
        notes = [commit_uuid for commit_uuid, record in self._commits.items() if is_note(record)]
        if not notes:
            return
        if not self._holds_notes():
            self._drop_notes(notes)
            return
        for commit_uuid in notes:
            if self._verified_signature(commit_uuid) is not None:
                self._take_in_signed_record(commit_uuid, replace=True)

    def _read_again(self):
        """Read the table again from the folder as it is (after a take-in that was undone): the versions held as
        notes leave it until a step touches them again."""
        self._commits.clear()
        self._basis, self._delete_records, self._held_prints, self._faults = {}, set(), {}, {}
        self._seen_names, self._listed_states, self._ignored = None, {}, []
        self._withdrawn_elsewhere, self._unbacked, self._places = frozenset(), set(), None
        self._delete_keys = None
        self._changed()
        self._initialize_from_commits()

    def _remembered_note(self, commit_uuid):
        """The note of ``commit_uuid`` that this machine remembers (see ``Intake.remembered_note``), put into the
        table; None where it remembers none, or holds no notes."""
        if not self._holds_notes():
            return None
        note = self._sync.intake.remembered_note(commit_uuid)
        if note is not None:
            self._hold_note(note)
        return note

    def whole(self, commit):
        """The record of ``commit`` with all its fields: the record the table holds, or, for a version held as a
        note, its record read from the remote (its record file, else the signature of the earlier form that holds
        it; bounded and read as a fetch reads a record) and held here whole from then on, in its file: a version
        this machine acts on (loads, withdraws or saves on) is held whole. ``ValueError`` "Model does not exist"
        where the remote no longer holds its record."""
        held = self._commits.get(commit.uuid, commit)
        if not is_note(held):
            return held
        record = self._sync.intake.whole_record(held)
        if record is None:
            raise ValueError(f"Model does not exist: the remote no longer holds the record of version {held.uuid} of "
                             f"model `{held.name}`; fetch again (catalog.models())")
        record.set_deleted(held.deleted)
        self._commits[held.uuid] = record
        self._basis[held.uuid] = record.deleted
        self._noted(self._COMMITS, self._absolute_commit_path(record))
        self._changed(held.uuid)
        return record

    def _whole_for_words(self, commit):
        """``whole(commit)`` where it can be had, for the words of a way out; else ``commit`` as it is."""
        if not is_note(self._commits.get(commit.uuid, commit)):
            return self._commits.get(commit.uuid, commit)
        try:
            return self.whole(commit)
        except Exception as exc:  # noqa: BLE001 - a way out's words never fail on what the remote serves
            log.info("The record of version %s is not read from the remote: %s: %s", commit.uuid,
                     type(exc).__name__, exc)
            return commit

    def version(self, commit_uuid):
        """The commit ``commit_uuid`` as a lookup by commit id finds it now (a load, ``exists`` or ``cache`` by
        commit id), or None where this repository holds none. With a store key set and a remote: a version held as
        a note is found by what this machine remembers of it; and a version that does not verify here, or whose
        delete record held here does not count, is judged with the remote's files under the keys set now: where
        this process did not take in the remote's files under all of them (a key listed since, or no fetch yet),
        its files at the names of the keys set now, its withdrawal's too, are taken in first
        (``Intake.take_in_version``), so that its signature and its withdrawal count under exactly the keys set
        now, and what this machine remembers of a file refused there is known as after a fetch. A folder that is
        the repository's only copy (a shared folder) is looked at first where it changed since the last look."""
        self._give_held_warnings()
        if not self._holds_notes():
            if self.own_folder:
                self._initialize_from_commits()  # costs a look at the folders' times where nothing changed
            self._follow_keys()
            return self._commits.get(commit_uuid)
        self._reports_held = True  # what does not count may count once the version's files are taken in
        try:
            self._follow_keys()
            record = self._commits.get(commit_uuid) or self._remembered_note(commit_uuid)
            intake = self._sync.intake
            if record is not None and not intake.judged_now(record):
                intake.take_in_version(commit_uuid)
                self._follow_keys()
        finally:
            self._reports_held = False
        self._report_ignored()
        return self._commits.get(commit_uuid)
