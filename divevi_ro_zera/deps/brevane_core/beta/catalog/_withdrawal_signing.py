"""The signing of withdrawals for a key set: a withdrawal held here that verifies under one key is signed under
the others set here that sign the versions it stands beside, so that it counts for every teammate whose keys
verify those versions. ``WithdrawalSigning`` is a part of ``Repository``.

The rules of this room: a withdrawal is signed here only where it verifies here already (or is this machine's
own), and only for a version that does not verify under the key it is signed with, never for what a stranger
wrote; what is signed is written whole as that key's file (and into the one file of the earlier form held here),
marked so that the next push sends it whatever the remote holds.
"""
import os
from uuid import UUID

from divevi_ro_zera.deps.brevane_core import signing
from divevi_ro_zera.deps.brevane_core.beta.catalog._remote_files import write_bytes as _write_bytes


class WithdrawalSigning:
    """The signing of a ``Repository``'s withdrawals for the keys set here."""

    def countersign_withdrawals(self, records, line, confirmed=False):
        """Sign the withdrawal of each of ``records`` (withdrawn here) again under the keys set here that signed
        the versions ``line`` and that it lacks, where its delete record verifies here already (the team's
        withdrawal, made before the team rotated, say): every machine that verifies the line then verifies the
        withdrawal too. A version whose signature holds its record but does not verify here, withdrawn under the
        current key alone, is left as it is: it may be the team's under a key not set here (the current key may be
        mistyped), and a withdrawal made under that key alone must not come to count where the version verifies.
        Where the withdrawal verifies under an earlier key listed here, the team made it under a key it shares.
        Each of ``records`` and ``line`` is a commit or its commit id. ``confirmed``: the user checked that the
        current key is the team's (its fingerprint is a teammate's), so the withdrawal made under it is the team's
        too, and is signed again in that case as well.
        The entries the signature held stay; each signature written again is marked for the next push, which
        sends it beside the remote's entries."""
        if confirmed and self.read_only:
            raise ValueError("Read only repo")
        records, line = ([self.commits[item] if isinstance(item, UUID) else item for item in items]
                         for items in (records, line))
        current = signing.store_key()
        if current is None:
            return
        by_fingerprint = {signing.key_fingerprint(key): key for key in signing.verifying_keys()}
        line_signers = [fingerprint for fingerprint in self._signers(line) if fingerprint in by_fingerprint]
        for record in records:
            signers = self._withdrawal_signers(record) if record.deleted else set()
            missing = [fingerprint for fingerprint in line_signers if fingerprint not in signers]
            if not signers or not missing or (not confirmed and signers == {signing.key_fingerprint(current)}
                                              and self._signed_under_another_key(record)):
                continue
            for fingerprint in missing:
                self._write_signature_file(self._DELETED, record.uuid, fingerprint,
                                           signing.delete_signature_text(by_fingerprint[fingerprint], record.uuid))
            self._add_to_earlier_form_withdrawal(record.uuid, [by_fingerprint[fingerprint] for fingerprint in missing])
            with open(self._unpushed_mark(record.uuid), "w"):
                pass

    def _sign_withdrawal_for_signers(self, record, own=False):
        """Where the withdrawal of ``record`` verifies here under an earlier key listed here (the team made it under
        a key it shares, not only under the current key, which may be mistyped), or (``own``) under any key set
        here for a version no other machine was shown (its first push: the version and its withdrawal are both this
        machine's), sign it under each key set here that signed the version and has no signature of it yet, so
        that every machine that verifies the version verifies its withdrawal."""
        if not signing.earlier_keys() or signing.store_key() is None or record.uuid not in self._commits \
                or self.record_fault(record.uuid) is not None:
            return
        made_under = self._withdrawal_signers(record)
        if not (made_under if own else made_under - {signing.key_fingerprint()}):
            return
        signature = self._verified_signature(record.uuid)
        added = []
        for key in signing.keys_of_record_signature(signature):
            fingerprint = signing.key_fingerprint(key)
            if fingerprint not in made_under:
                self._write_signature_file(self._DELETED, record.uuid, fingerprint,
                                           signing.delete_signature_text(key, record.uuid))
                added.append(key)
        self._add_to_earlier_form_withdrawal(record.uuid, added)

    def _add_to_earlier_form_withdrawal(self, commit_uuid, keys):
        """Add to the one file of the earlier form held here of the withdrawal of ``commit_uuid`` an entry under
        each of ``keys`` it lacks (the entries it holds stay first), so that it holds every key the withdrawal is
        signed under here, as the file a withdrawal writes does; a file held here that is no signature is left
        alone."""
        path = self._signature_file(self._DELETED, commit_uuid)
        if not keys or not os.path.isfile(path):
            return
        try:
            _, entries = signing.read_signature_file(path)
        except (OSError, ValueError):
            return
        held = {entry.key for entry in entries}
        new = self._delete_entries(commit_uuid, [key for key in keys if signing.key_fingerprint(key) not in held])
        if new:
            _write_bytes(path, signing.signature_file_text((entries + new)[:signing.MAX_ENTRIES]))

    @staticmethod
    def _delete_entries(commit_uuid, keys):
        """The entries of the withdrawal of ``commit_uuid`` under each of ``keys``, in the one file of the earlier
        form."""
        return [signing.Entry(signing.delete_signature_of(key, commit_uuid), signing.key_fingerprint(key))
                for key in keys]
