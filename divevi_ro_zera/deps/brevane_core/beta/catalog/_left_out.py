"""The reports of what a repository left out: the warnings about files of the store that do not read, versions
that do not authenticate here and withdrawals that do not count. ``LeftOut`` is a part of ``Repository``.

The rules of this room: a warning opens with what happened and the first step, and names the section of the
store's page that says more; what concerns a machine's files is said once per machine while the file is
unchanged (``_news``), else once per repository object; many files of one kind make one warning, naming a few of
them a line each and counting the rest, and past a few warnings about single files the log alone names the rest:
what a stranger writes file by file never floods the user's screen.
"""
import hashlib
import os
import posixpath

from divevi_ro_zera.deps.brevane_core import signing
from divevi_ro_zera.deps.brevane_core.beta.catalog import _refusals
from divevi_ro_zera.deps.brevane_core.toolkit import use_channel

log = use_channel("REPOSITORY")

# The versions a warning names, and the models whose lines name them, per reason (a stranger's thousand records make
# no page of warnings).
_WARNED_VERSIONS, _WARNED_MODELS = 5, 5


class LeftOut:
    """The reports of what a ``Repository`` left out."""

    MOST_FILE_WARNINGS = 3  # warnings about single files a repository gives as a StoreWarning; the rest are logged

    def _warn_once(self, key, message, *args, visible=False):
        """Log a warning about ``key`` (a file) the first time this repository meets it; ``visible``: one that
        concerns what a load or a listing gives, also a ``signing.StoreWarning``."""
        if key not in self._warned:
            self._warned.add(key)
            if visible:
                self._warn_of_file(message, *args)
            else:
                log.warning(message, *args)

    def _warn_of_file(self, message, *args):
        """Log the warning ``message % args`` about one file of the store, and give it as a ``StoreWarning`` too
        while this repository gave fewer than ``MOST_FILE_WARNINGS``; then once a line saying that the log names
        the rest: what a stranger writes file by file must not flood the user's screen."""
        self._files_warned += 1
        if self._files_warned <= self.MOST_FILE_WARNINGS:
            signing.warn(log, message, *args)
            return
        log.warning(message, *args)
        if self._files_warned == self.MOST_FILE_WARNINGS + 1:
            signing.give(signing.lines(
                f"Skipped more files of repository `{self.name}` like these; the log names each (the `{log.name}` "
                "logger).", section=signing.STRANGER_SECTION))

    def _news(self, remote_path, what):
        """Whether the warning ``what`` about the remote's file ``remote_path`` is news here (``Sync.news``); in a
        folder of one's own (a shared drive, say), the file of that path in the folder stands for it: the warning
        is given once per folder while that file is unchanged."""
        if self.own_folder:
            local = os.path.join(self._local_root, remote_path)
            try:
                with open(local, "rb") as source:
                    tag = "local:" + hashlib.sha256(source.read(signing.MAX_RECORD_SIGNATURE_BYTES)).hexdigest()
            except OSError:
                tag = None
            if tag is not None:
                return not self._sync.memory.warned(remote_path, tag, what)
        return self._sync.news(remote_path, what)

    def _news_path(self, folder, commit):
        """The file of ``commit`` in ``folder`` whose changes end what a warning said of it: its signature at the
        name of the first key set here that the store holds one at, else one of the earlier form, else its
        record."""
        for fingerprint in signing.fingerprints() + [None]:
            relative = self._relative_signature_file(folder, commit.uuid, fingerprint)
            if self._sync.files.listed_file(relative) is not None or (
                    self.own_folder and os.path.lexists(os.path.join(self._local_root, relative))):
                return relative
        return posixpath.join(folder, str(commit.uuid))

    @staticmethod
    def _grouped(items, room=None):
        """The lines of a warning about ``items`` (((the model's name as shown, the version's commit id), why)): for
        each reason, a line per model naming its versions (at most ``_WARNED_VERSIONS`` on at most
        ``_WARNED_MODELS`` lines a reason, and ``room`` in all, ``_WARNED_VERSIONS`` + 1 unless given, one at least
        for each reason), then that reason, once, with how many more it concerns."""
        by_fault = {}
        for (name, commit_id), fault in items:
            by_fault.setdefault(fault, []).append((name, commit_id))
        text, room = "", _WARNED_VERSIONS + 1 if room is None else room
        for index, (fault, versions) in enumerate(by_fault.items()):
            by_name, named = {}, 0
            most = min(_WARNED_VERSIONS, max(1, room - (len(by_fault) - index - 1)))
            for name, commit_id in versions:
                if named == most or (name not in by_name and len(by_name) == _WARNED_MODELS):
                    continue
                by_name.setdefault(name, []).append(str(commit_id))
                named += 1
            room -= named
            text += "".join(f"\n  model `{name}`: {', '.join(ids)}" for name, ids in by_name.items())
            if len(versions) > named:
                text += f"\n  … and {len(versions) - named} more"
            text += f"\n  Why: {fault}."
        return text

    def _keys_named(self):
        """What names the keys set here in the warnings remembered (their fingerprints): under other keys a file
        is judged, and warned about, afresh."""
        return ",".join(signing.key_fingerprint(key) for key in signing.verifying_keys()) or "no key"

    def _report_ignored(self):
        """Warn about the delete records that do not count here (``_ignored``), once per machine while the
        remote's listing shows each unchanged (see ``_news``), in one warning: a line per record, each reason
        once. One whose files this process did not take in from the remote under every key set now (a key listed
        since its last fetch) waits until it did: the store may hold its signature under that key, and the
        withdrawal may count once it is taken in. One signed under a key not set here, of a version left out as
        signed under such a key too, is only logged: the warning about the version names it, with the keys to
        set, which make both count."""
        if self._reports_held:
            return
        ignored, self._ignored = self._ignored, []
        if not self.own_folder and signing.store_key() is not None:
            intake = self._sync.intake
            self._ignored = [item for item in ignored if not intake.took_in_under_keys_now(item[1].uuid)]
            ignored = [item for item in ignored if intake.took_in_under_keys_now(item[1].uuid)]
        what = f"ignored under {self._keys_named()}"
        new = []
        for path, record, fault in ignored:
            if _refusals.under_other_keys([fault]) and self._left_out_under_other_keys(record):
                log.info("Ignored the delete record %s of version %s, left out here as signed under a key not set "
                         "here: %s", path, record.uuid, fault)
            elif self._news(self._news_path(self._DELETED, record), what):
                new.append((path, record, fault))
        self._sync.memory.save()
        if len(new) == 1:
            path, record, fault = new[0]
            signing.warn(log, "%s", _refusals.ignored_withdrawal(self, record, fault))
        elif new:
            signing.warn(log, "%s", _refusals.ignored_withdrawals(self, [(record, fault) for _, record, fault in new],
                                                                  self._grouped))

    def _left_out_under_other_keys(self, record):
        """Whether the version ``record`` is left out here as signed under a key not set here."""
        if record.uuid not in self._commits or self.record_fault(record.uuid) is None:
            return False
        return bool(signing.other_keys(self._signers([record])))

    def _report_unauthenticated(self, records):
        """Warn about the ``records`` (with why each does not authenticate) left out of what takes part: in one
        warning, a line per version and each reason once, once per machine while the remote's listing shows its
        signature (or record, where none is held) unchanged (see ``_news``). A version withdrawn here by a
        withdrawal that verifies is no news: it is only logged."""
        what = f"left out under {self._keys_named()}"
        new = []
        for record, fault in records:
            if not self._news(self._news_path(self._COMMITS, record), what):
                continue
            if record.deleted:
                log.info("Left out the commit record %s of model `%s`, withdrawn here: %s", record.uuid, record.name,
                         fault)
            else:
                new.append((record, fault))
        self._sync.memory.save()
        if not new:
            return
        signing.warn(log, "%s", _refusals.left_out_versions(self, new, self._grouped))
