"""What a repository holds of its versions' signatures, and what they say under the keys set now: the files of one
key's own (``<uuid>.<fingerprint>.sig``) and those of the earlier form (one file of every key's entries), held in the
repository's folder. ``HeldSignatures`` is a part of ``Repository``: its methods read the repository's folders and
its table, and the remote side's claims (``_sync.claims``).

The rules of this room: a signature of a key's own counts only through its entry of that key; one of the earlier
form counts through any entry that verifies, and what of it verifies is held as the files of those keys; a file is
written here only where it verifies under its key (taken in, converted, or signed here), and is never rewritten for
a copy of another content. Verdicts are worked out once per change of what is held of a version and of the keys.
"""
import os
import re
import uuid

from divevi_ro_zera.deps.brevane_core import signing
from divevi_ro_zera.deps.brevane_core.beta.catalog import _take_in
from divevi_ro_zera.deps.brevane_core.beta.catalog._records import name_key
from divevi_ro_zera.deps.brevane_core.beta.catalog._remote_files import keys_id as _keys_id, write_bytes as _write_bytes

_UNSIGNED = (None, signing.UNSIGNED_RECORD)
_FINGERPRINT = re.compile(rf"\b[0-9a-f]{{{signing._FINGERPRINT_DIGITS}}}\b")  # a key fingerprint in a message


class HeldSignatures:
    """The signatures a ``Repository`` holds of its versions and of their withdrawals."""

    def _judged(self, commit_uuid, keys=None):
        """(the signature held here that verifies the commit ``commit_uuid`` as the table holds it, or None; why
        its record does not authenticate, or None), worked out once per change of what is held of it and of the
        keys set."""
        keys = tuple(signing.verifying_keys()) if keys is None else keys
        if keys != self._fault_keys:
            self._faults, self._fault_keys = {}, keys
        if commit_uuid not in self._faults:
            self._faults[commit_uuid] = self._find_record_fault(self._commits[commit_uuid])
        return self._faults[commit_uuid]

    def _find_record_fault(self, commit):
        """See ``_judged``: the signatures held at the names of the keys set here first, then one of the earlier
        form; where none is held, why the remote's were refused, or what the listing claims of other keys'."""
        record, faults = self._record_object(commit), []
        for fingerprint, path in [(f, self._signature_file(self._COMMITS, commit.uuid, f)) for f in
                                  signing.fingerprints()] + [(None, self._signature_file(self._COMMITS, commit.uuid))]:
            if not os.path.lexists(path):
                continue
            try:
                signature = signing.read_record_signature(path, fingerprint=fingerprint)
            except (OSError, ValueError) as exc:
                faults.append(f"its signature cannot be read ({exc}): the signature was altered or cut")
                continue
            fault = signing.record_signature_fault(signature, record)
            if fault is None:
                return signature, None
            faults.append(fault)
        if faults:
            return None, faults[0]
        for fingerprint in signing.fingerprints() + [None]:
            refused = self._sync.refusal(self._relative_signature_file(self._COMMITS, commit.uuid, fingerprint),
                                         None if fingerprint is not None else _keys_id())
            if refused is not None:
                return None, refused
        claimed = self._claimed_signers(commit)
        if claimed:
            return None, signing._not_verified("the record or its signature") + signing.fingerprint_note(claimed)
        return _UNSIGNED  # (one verdict shared by every unsigned version: a stranger's thousands hold no copy each)

    def _claimed_signers(self, commit):
        """The fingerprints of keys not set here under which a signature of ``commit`` is held here (it verified
        under that key when it was taken in or written), or under which the remote's last listing names one (a
        claim: nothing of it is read)."""
        mine = set(signing.fingerprints())
        held = self._held_prints.get((self._COMMITS, commit.uuid), set())
        claimed = set(self._sync.claims.get(commit.uuid, ())) | held
        return sorted(claimed - mine)

    def _verified_signature(self, commit_uuid):
        """The ``RecordSignature`` held here, under a key set here, that verifies the record it holds of
        ``commit_uuid`` (a commit the table holds or not), or None."""
        if commit_uuid in self._commits:
            signature = self._judged(commit_uuid)[0]
            if signature is not None:
                return signature
        for fingerprint in signing.fingerprints() + [None]:
            path = self._signature_file(self._COMMITS, commit_uuid, fingerprint)
            if not os.path.lexists(path):
                continue
            try:
                signature = signing.read_record_signature(path, fingerprint=fingerprint)
            except (OSError, ValueError):
                continue
            if signature.record.get("uuid") == str(commit_uuid) and \
                    signing.record_signature_fault(signature, signature.record) is None:
                return signature
        return None

    def _team_record(self, record):
        """Whether the record ``record`` (read from this repository's folder, past a field's bound) is the team's,
        and so reads as it stands: a signature held here verifies it under a key set here; without a key, it is
        in a folder of one's own, which loads as saved."""
        if signing.store_key() is None:
            return self.own_folder
        return self._find_record_fault(record)[0] is not None

    def _held_signature_files(self, folder, commit):
        """(fingerprint, local path) of each signature of ``commit`` in ``folder`` at the name of one key held
        here, whatever the keys set now: the keys set here first, in their order."""
        prints = set(self._held_prints.get((folder, commit.uuid), ()))
        order = [f for f in signing.fingerprints() if f in prints] + sorted(prints - set(signing.fingerprints()))
        found = []
        for fingerprint in order + [f for f in signing.fingerprints() if f not in prints]:
            path = self._signature_file(folder, commit.uuid, fingerprint)
            if os.path.isfile(path):
                found.append((fingerprint, path))
        return found

    def _own_signature_files(self, folder, commit):
        """(fingerprint, local path) of each signature of ``commit`` in ``folder`` ("models": of the commit as the
        table holds it; ".deleted": of its withdrawal) held here at the name of a key set here that verifies it,
        in the order of the keys. Where one of the earlier form held here verifies under a key set here that has
        no file of its own yet, that key's entry is written as its file first."""
        verifies = (lambda path, f: self._commit_file_fault(commit, path, f) is None) if folder == self._COMMITS \
            else (lambda path, f: signing.delete_record_fault(path, commit.uuid, f) is None)
        found = []
        for fingerprint in signing.fingerprints():
            path = self._signature_file(folder, commit.uuid, fingerprint)
            if os.path.isfile(path) and verifies(path, fingerprint):
                found.append((fingerprint, path))
        have = {fingerprint for fingerprint, _ in found}
        if len(have) < len(signing.fingerprints()):
            converted = self._entries_of_earlier_form(folder, commit)
            if converted and self._hold_signature_entries(folder, commit.uuid, {
                    f: text for f, text in converted.items() if f not in have}):
                return self._own_signature_files(folder, commit)
        return found

    def _commit_file_fault(self, commit, path, fingerprint):
        try:
            signature = signing.read_record_signature(path, fingerprint=fingerprint)
        except (OSError, ValueError) as exc:
            return f"its signature cannot be read ({exc})"
        return signing.record_signature_fault(signature, self._record_object(commit))

    def _entries_of_earlier_form(self, folder, commit):
        """By key fingerprint, the text of the file of each key set here under which the signature of the earlier
        form held here of ``commit`` in ``folder`` verifies (its entry of that key alone); empty where none."""
        path = self._signature_file(folder, commit.uuid)
        limit = signing.MAX_RECORD_SIGNATURE_BYTES if folder == self._COMMITS else signing.MAX_SIGNATURE_BYTES
        try:
            with open(path, "rb") as source:
                data = source.read(limit + 1)
            if len(data) > limit:
                return {}
            texts, _named, _fault = _take_in.earlier_form_texts(
                folder, data, commit.uuid, self._record_object(commit) if folder == self._COMMITS else None)
        except (OSError, ValueError, TypeError):
            return {}
        return texts

    def _hold_signature_entries(self, folder, commit_uuid, texts):
        """Hold each of ``texts`` (fingerprint -> the bytes of that key's signature file of ``commit_uuid`` in
        ``folder``, each verifying) where no file of that key held here verifies; returns whether any was
        written."""
        written = False
        for fingerprint, data in texts.items():
            path = self._signature_file(folder, commit_uuid, fingerprint)
            if os.path.isfile(path):
                if folder == self._COMMITS and commit_uuid in self._commits:
                    if self._commit_file_fault(self._commits[commit_uuid], path, fingerprint) is None:
                        continue
                elif folder == self._DELETED and signing.delete_record_fault(path, commit_uuid, fingerprint) is None:
                    continue
            self._write_signature_file(folder, commit_uuid, fingerprint, data)
            written = True
        if written and folder == self._COMMITS and commit_uuid in self._commits:
            self._changed(commit_uuid)
        return written

    def _write_signature_file(self, folder, commit_uuid, fingerprint, data):
        """Write ``data`` whole as the signature of ``commit_uuid`` in ``folder`` at the name of ``fingerprint``."""
        _write_bytes(self._signature_file(folder, commit_uuid, fingerprint), data)
        self._held_prints.setdefault((folder, commit_uuid), set()).add(fingerprint)

    def _holds_any_signature(self, commit):
        """Whether any signature of the commit ``commit`` is held here (of any key, or of the earlier form)."""
        return bool(self._held_prints.get((self._COMMITS, commit.uuid))) or \
            os.path.lexists(self._signature_file(self._COMMITS, commit.uuid))

    def _delete_fault(self, commit_uuid):
        """Why the delete record held here of ``commit_uuid`` does not count, or None when it counts: always None
        without a key; with one, only where its signature at the name of a key set here (or one of the earlier
        form) verifies."""
        if signing.store_key() is None:
            return None
        faults = []
        for fingerprint in signing.fingerprints() + [None]:
            path = self._signature_file(self._DELETED, commit_uuid, fingerprint)
            if os.path.lexists(path):
                fault = signing.delete_record_fault(path, commit_uuid, fingerprint)
                if fault is None:
                    return None
                faults.append(fault)
        if faults:
            return faults[0]
        for fingerprint in signing.fingerprints() + [None]:
            refused = self._sync.refusal(self._relative_signature_file(self._DELETED, commit_uuid, fingerprint),
                                         None if fingerprint is not None else _keys_id())
            if refused is not None:
                return refused
        claimed = set(self._held_prints.get((self._DELETED, commit_uuid), set())) | \
            set(self._sync.intake.delete_claims.get(commit_uuid, ()))
        claimed -= set(signing.fingerprints())
        if claimed:
            return signing._not_verified("the record") + signing.fingerprint_note(sorted(claimed))
        return signing.UNSIGNED_DELETE

    def _signed_parents(self, record):
        """The parents that the signatures held of ``record`` (a commit that does not authenticate here) name for
        it, and the one its remote signature of the earlier form claims (``signed_claims``), where such a
        signature holds a record of this very commit and name with another parent than the record file's: nothing
        here tells which of the two is the team's (the stranger may have edited the record file, or the signature
        be of a key not set here), so the version stands on both."""
        named = [(signed.get("name"), signed.get("parent_uuid")) for signed in self._signed_records(record)
                 if isinstance(signed, dict) and signed.get("uuid") == str(record.uuid)]
        claimed = self._sync.intake.signed_claims.get(record.uuid)
        parents = []
        for name, parent in named + ([claimed] if claimed is not None else []):
            try:
                if name_key(name) != name_key(record.name):  # (a note holds a long name's key)
                    continue
                parent = None if parent is None else uuid.UUID(str(parent))
            except (ValueError, TypeError, AttributeError):
                continue
            if parent != record.parent_uuid and parent not in parents:
                parents.append(parent)
        return parents

    def _signed_records(self, record):
        """The records (JSON objects) that the signatures held here of ``record`` hold, verifying or not: those at
        the names of keys, and one of the earlier form."""
        found = []
        paths = [(f, p) for f, p in self._held_signature_files(self._COMMITS, record)]
        paths.append((None, self._signature_file(self._COMMITS, record.uuid)))
        for fingerprint, path in paths:
            if not os.path.lexists(path):
                continue
            try:
                found.append(signing.read_record_signature(path, fingerprint=fingerprint).record)
            except (OSError, ValueError):
                continue
        return found

    def _withdrawal_signers(self, record):
        """The fingerprints of the keys set here under which the withdrawal of ``record`` (a record or a commit id)
        verifies here."""
        commit_uuid = getattr(record, "uuid", record)
        found = set()
        for fingerprint in signing.fingerprints():
            path = self._signature_file(self._DELETED, commit_uuid, fingerprint)
            if os.path.lexists(path) and signing.delete_record_fault(path, commit_uuid, fingerprint) is None:
                found.add(fingerprint)
        legacy = self._signature_file(self._DELETED, commit_uuid)
        if os.path.lexists(legacy):
            try:
                _, entries = signing.read_signature_file(legacy)
            except (OSError, ValueError):
                entries = []
            found |= set(signing.verifying_delete_entries(entries, commit_uuid))
        return found

    def _holds_withdrawal_signature(self, record):
        """Whether a signature of the withdrawal of the commit ``record`` is held here (verifying here or not): at
        the name of a key, or of the earlier form."""
        return bool(self._held_signature_files(self._DELETED, record)) \
            or os.path.lexists(self._signature_file(self._DELETED, record.uuid))

    def _holds_own_signature(self, record):
        """Whether a signature of the commit ``record`` is held here that holds its very record (verifying here
        or not)."""
        own = self._record_object(record)
        return any(signed == own for signed in self._signed_records(record))

    def _earlier_signers(self, record):
        """The earlier keys listed here under which the commit ``record`` (held here) authenticates."""
        earlier = signing.earlier_keys()
        if not earlier or self.record_fault(record.uuid) is not None:
            return []
        return [key for key in signing.keys_of_record_signature(self._verified_signature(record.uuid))
                if key in earlier]

    def _signers(self, records):
        """The key fingerprints that the signatures held here of ``records`` name, in their order: the keys set
        here under which they verify, then the keys of the files held of other keys (each verified when it was
        written), then those a signature read of it names (its fault says them), then those the remote's listing
        names files of (claims: anyone may list a file at any name, so they come last)."""
        found = []
        for record in records:
            prints = [f for f, _ in self._held_signature_files(self._COMMITS, record)]
            fault = self.record_fault(record.uuid) if record.uuid in self._commits else None
            prints += _FINGERPRINT.findall(fault or "")
            prints += sorted(self._sync.claims.get(record.uuid, ()))
            legacy = self._signature_file(self._COMMITS, record.uuid)
            if os.path.lexists(legacy):
                try:
                    prints += [e.key for e in signing.read_record_signature(legacy).entries if e.key is not None]
                except (OSError, ValueError):
                    pass
            found.extend(fingerprint for fingerprint in prints if fingerprint not in found)
        return found
