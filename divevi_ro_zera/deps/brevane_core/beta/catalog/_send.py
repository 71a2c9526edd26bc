"""Sending what a repository holds to its remote: push, push_one, and the repairs a push makes.

The rules of sending; a repair never makes things worse:

- A push first takes in the remote's records (``_take_in``). It sends every version the remote lacks, a commit's
  parent before the commit, and never a line of versions that would branch a name's history on the remote (see
  ``Sender.held_back``): without a key, a line signed under one does not go up beside a version whose withdrawal
  is held here unsigned, which counts for no machine that holds the key.
- A version goes up withdrawal first (its delete signatures, then its delete record), then the signatures that
  make it visible, then its record, so that a push cut anywhere never shows a withdrawn version live, and the
  remote never names an archive it lacks. Of its signatures the one file of the earlier form goes first: every
  machine reads that one where no file of its own keys verifies the version, so a push cut after any signature
  shows a machine that does not hold the version's key a version it cannot verify, no free place for its save
  (what stands at the name of a key it does not hold it never reads).
- For every version a machine holds verified, its push makes the remote hold, at the name of each key set here
  that verifies it there, this machine's copy of that key's signature (or one at least as good), of the
  withdrawal too, and the record, the delete record and the signed archive. It writes no file of a key it does not
  hold, so nothing that a teammate's key verifies is ever replaced, and whatever a stranger writes at this
  machine's keys' names is undone by its next push. Without a key it only sends what the remote lacks.
- A remote file is downloaded to be judged only where the listing shows it changed since this machine judged it:
  a push with nothing new costs one listing per folder.
"""
import errno
import os
import posixpath

from divevi_ro_zera.deps.brevane_core import signing
from divevi_ro_zera.deps.brevane_core.beta.catalog import _refusals
from divevi_ro_zera.deps.brevane_core.beta.catalog._histories import WayOut, ordered_history
from divevi_ro_zera.deps.brevane_core.beta.catalog._records import is_note, name_key
from divevi_ro_zera.deps.brevane_core.beta.catalog._remote_files import COMMITS, DELETED, MAX_RECORD_BYTES, keys_id
from divevi_ro_zera.deps.brevane_core.toolkit import use_channel

log = use_channel("REPOSITORY")


class MissingArchive(FileNotFoundError):
    """A commit that cannot be pushed: its archive is not in the repository."""


def commit_signature_fields(commit):
    """The fields of a commit record that its archive's signature in the earlier form covers, beside the
    archive's digest (earlier versions of the library read that signature; it covers fewer fields than the
    commit's signature in ".models")."""
    return {"uuid": str(commit.uuid), "name": commit.name,
            "parent_uuid": None if commit.parent_uuid is None else str(commit.parent_uuid),
            "repo_path": commit.repo_path}


class Sender:
    """Push and push_one of one repository (``repo``) through its remote files (``files``) and what it takes in
    first (``intake``)."""

    def __init__(self, repository, files, intake):
        self.repo, self.files, self.intake = repository, files, intake
        self._listed_now = set()  # the archive folders listed by the push under way

    # --- what the remote holds ----------------------------------------------------------------------------------

    def pushed_view(self):
        """Fetch, and return what the remote listed (a ``Listed``) as a push judges it: a version held here that
        verifies, which the remote lists by a signature alone that does not verify (its record file removed, its
        signature junked), is shown by the remote to no teammate, who may have saved on its parent since; so it
        counts as one the remote lacks, and goes up as a push of it would (held back where it would branch the
        name)."""
        self._listed_now = set()  # the archive folders are listed afresh by each push
        remote = self.intake.take_in()
        if signing.store_key() is None:
            return remote  # the remote holds what it lists records of
        repo = self.repo
        hidden = set()
        for commit_uuid in remote.commit_signed - remote.records:
            record = repo._commits.get(commit_uuid)
            if record is None or repo.record_fault(commit_uuid) is not None:
                continue
            if not self._remote_commit_signature_good(record):
                hidden.add(commit_uuid)
        remote.holds = remote.holds - hidden
        return remote

    def _remote_commit_signature_good(self, record):
        """Whether the remote holds, at the name of a key set here or in the one file of the earlier form (which a
        push sends first, and every teammate reads), a signature of ``record`` that verifies."""
        own = self.repo._own_signature_files(COMMITS, record)
        for fingerprint, local in own:
            remote_path = self.repo._relative_signature_file(COMMITS, record.uuid, fingerprint)
            if self.files.holds(remote_path, local, signing.MAX_RECORD_SIGNATURE_BYTES,
                                self._commit_signature_passes(record, fingerprint, local)):
                return True
        local = self.repo._signature_file(COMMITS, record.uuid)
        local = own[0][1] if own and not os.path.isfile(local) else local
        remote_path = self.repo._relative_signature_file(COMMITS, record.uuid)
        return os.path.isfile(local) and self.files.listed_file(remote_path) is not None and self.files.holds(
            remote_path, local, signing.MAX_RECORD_SIGNATURE_BYTES, self._earlier_form_verifies(record),
            keys=keys_id())

    def _commit_signature_passes(self, record, fingerprint, local):
        """The test of a remote copy of the signature of ``record`` at the name of ``fingerprint``: it verifies,
        and names the archive's size where the copy held at ``local`` does."""
        intake = self.intake

        def passes(path):
            if intake.commit_signature_fault(path, record.uuid, fingerprint) is not None:
                return False
            try:
                theirs = signing.read_record_signature(path, fingerprint=fingerprint)
                mine = signing.read_record_signature(local, fingerprint=fingerprint)
            except (OSError, ValueError):
                return False
            return theirs.same_content(mine) or (mine.archive_size is None and theirs.record == mine.record
                                                 and theirs.archive_sha256 == mine.archive_sha256)
        return passes

    # --- push -------------------------------------------------------------------------------------------------

    def push(self):
        """See ``Repository.push``."""
        repo = self.repo
        try:
            remote = self.pushed_view()
            on_remote = remote.holds
            held_back, reports, elsewhere = self.held_back(on_remote)
            left_out, skipped, why = [], set(held_back), {}
            self.restore(remote)
            for record in self.parents_first(on_remote):
                if record.uuid in on_remote:
                    if record.uuid in remote.records or self.not_ours_to_send(record) or self.send_record(record, why):
                        continue
                    left_out.append(record)
                    skipped.add(record.uuid)
                    continue
                if record.uuid in skipped:
                    continue
                if record.parent_uuid in skipped:
                    skipped.add(record.uuid)
                    why[record.uuid] = f"it follows {record.parent_uuid}, which was not pushed"
                    log.warning("Did not push the commit %s of model `%s`: %s", record.uuid, record.name,
                                why[record.uuid])
                    left_out.append(record)
                    continue
                try:
                    self.push_new(record, remote)
                except MissingArchive as exc:
                    why[record.uuid] = "its archive is missing from the repository"
                    log.warning("Did not push %s", exc)
                    left_out.append(record)
                    skipped.add(record.uuid)
        finally:
            self.files.memory.save()
        refusals = [_refusals.held_back_message(  # (each names the versions that follow its own line)
            repo, line, competing, "push", self.with_followers({member.uuid for member in line}, on_remote))
            for line, competing in reports]
        starts = {record.uuid for record in elsewhere}
        refusals += [_refusals.elsewhere_message(repo, record, self.with_followers({record.uuid}, on_remote), "push")
                     for record in elsewhere if record.parent_uuid not in starts and not record.deleted]
        for record in elsewhere:
            if record.deleted and record.parent_uuid not in starts:
                kept = self.with_followers({record.uuid}, on_remote)
                why[record.uuid] = _refusals.kept_unsigned(record) if self._withdrawn_unsigned(record) \
                    else _refusals.KEPT_HERE
                log.warning("Did not push the commit %s of model `%s`: %s", record.uuid, record.name, why[record.uuid])
                left_out.append(record)
                for follower in repo._commits.values():
                    if follower.uuid in kept and follower.uuid != record.uuid:
                        why[follower.uuid] = f"it follows {record.uuid}, which was not pushed"
                        left_out.append(follower)
        if refusals:
            # The commits left out are named too (first: a way out's code ends the message), since the caller of
            # a push that raises gets no list of them.
            refusals[:0] = [_refusals.left_out_message(record, why[record.uuid]) for record in left_out]
            raise ValueError("\n".join(refusals))
        return left_out

    def push_one(self, commit):
        """See ``Repository.push_one``."""
        repo = self.repo
        try:
            remote = self.pushed_view()
            on_remote = remote.holds
            if commit.uuid in repo._commits and commit.uuid not in on_remote:
                commit = repo._commits[commit.uuid]  # the table's entry, rebuilt by the fetch
                parent = commit.parent_uuid
                if parent in repo._commits and parent not in on_remote:
                    raise ValueError(
                        f"Cannot push commit {commit.uuid} of model `{signing.shown(commit.name)}` alone: its parent "
                        f"{parent} is not on the remote yet; push the repository, or its parent first.\n"
                        "  Nothing was pushed: the remote never holds a version without its parent. Push the repository "
                        f"(repository.push()), or its parent first (repository.push_one(repository.commits[UUID("
                        f"'{parent}')])).\n"
                        f"{signing.see(_refusals.PUSH_SECTION)}")
                members = repo.members()
                if self._withdrawn_unsigned(commit):
                    raise ValueError(f"Cannot push commit {commit.uuid} of model `{commit.name}`: "
                                     f"{_refusals.kept_unsigned(commit)}. Nothing was pushed.")
                if commit.uuid in members:
                    on_remote_by_name = self.on_remote_by_name(on_remote).get(name_key(commit.name), [])
                    competing = self.obstructed(commit.name, [commit], on_remote_by_name)
                    if competing is not None:
                        raise ValueError(_refusals.held_back_message(repo, [commit], competing, "push_one",
                                                                     {commit.uuid}))
                elif repo._signed_under_another_key(commit):
                    if commit.deleted:
                        raise ValueError(f"Cannot push commit {commit.uuid} of model `{commit.name}`: "
                                         f"{_refusals.KEPT_HERE}. Nothing was pushed.")
                    raise ValueError(_refusals.elsewhere_message(repo, commit, {commit.uuid}, "push_one"))
            # The withdrawals made here of the remote's versions of its name go first: a version that stands on a
            # parent beside one withdrawn here would branch the name wherever that withdrawal is not known yet.
            for record in list(repo._commits.values()):
                if name_key(record.name) == name_key(commit.name) and record.uuid != commit.uuid \
                        and record.uuid in on_remote \
                        and (record.deleted or self.withdrawn_here(record)):
                    self.push_delete(record, remote)
            if commit.uuid in on_remote:
                self.restore(remote, [commit])
                if commit.uuid not in remote.records and not self.send_record(commit, {}):
                    raise MissingArchive(errno.ENOENT, f"the commit {commit.uuid} of model `{commit.name}`: its "
                                         "archive is neither in the repository nor on the remote",
                                         repo._absolute_model_path(commit))
            else:
                self.push_new(commit, remote)
        finally:
            self.files.memory.save()

    # --- what goes up in which order ---------------------------------------------------------------------------

    def parents_first(self, on_remote):
        """The commits of the table, in table order except that a commit the remote lacks comes after its
        parent when the table holds that parent and the remote lacks it too."""
        order, placed = [], set()
        for record in self.repo._commits.values():
            path, node = [], record
            while node is not None and node.uuid not in placed:
                path.append(node)
                placed.add(node.uuid)
                parent = node.parent_uuid
                pending = node.uuid not in on_remote and parent not in on_remote
                node = self.repo._commits.get(parent) if pending else None
            order.extend(reversed(path))
        return order

    def on_remote_by_name(self, on_remote):
        """By name (its ``name_key``), the members that the remote holds, and every link (one the remote lacks goes
        up with the versions that follow it): its history of each name, as seen here."""
        by_name = {}
        links = self.repo.links()
        for record in list(self.repo.members().values()) + list(links.values()):
            if record.uuid in on_remote or record.uuid in links:
                by_name.setdefault(name_key(record.name), []).append(record)
        return by_name

    def held_back(self, on_remote):
        """The ids of the commits push holds back; for each line of versions held back for its own sake the
        pair (the line, oldest first; what it competes with: see ``competing``); and the commits the remote
        lacks that are held back because they are signed under a key that is not listed, or because they were
        withdrawn here without a key though signed under one (``_withdrawn_unsigned``).

        A line is a member that the remote lacks, whose parent is not such a member of its name, and the
        members of its name that follow it here and the remote lacks. Lines are judged in table order, each
        against the remote's versions and the lines of its name that passed before it; a line beside a version
        of the remote that does not authenticate here (``beside``) is held back too, and so is one beside such a
        version withdrawn here under none of the keys that signed the line (``withdrawn_beside``), and, without
        a key, a line signed under one beside a version of the remote whose withdrawal here holds no signature
        (``_withdrawn_without_key_beside``). The commits that follow a line held back (of any name) are held back
        with it.
        """
        repo = self.repo
        members = repo.members()
        by_name = self.on_remote_by_name(on_remote)
        pending = {commit_uuid: record for commit_uuid, record in members.items() if commit_uuid not in on_remote}
        children = {}
        for record in pending.values():
            children.setdefault(record.parent_uuid, []).append(record)
        held, reports = set(), []
        # A live commit signed under a key that is not listed cannot be judged: it may branch the name once it is.
        # So is a withdrawn one: its withdrawal, signed under the keys set here, may not count for the team either;
        # nor does a withdrawal made without a key, of a version signed under one, count where that key is set.
        elsewhere = [record for commit_uuid, record in repo._commits.items()
                     if commit_uuid not in on_remote and (
                         (commit_uuid not in members and repo._signed_under_another_key(record))
                         or self._withdrawn_unsigned(record))]
        held.update(self.with_followers({record.uuid for record in elsewhere}, on_remote))
        for record in pending.values():
            parent = pending.get(record.parent_uuid)
            if (parent is not None and parent.name == record.name) or record.uuid in held:
                continue  # not the first version of its line, or held back with what it follows
            line, todo = [], [record]
            while todo:
                member = todo.pop()
                line.append(member)
                todo.extend(child for child in children.get(member.uuid, ()) if child.name == record.name)
            competing = self.obstructed(record.name, line, by_name.get(name_key(record.name), []))
            if competing is None:
                by_name.setdefault(name_key(record.name), []).extend(line)  # the lines after it are judged with it
            else:
                held.update(member.uuid for member in line)
                reports.append((self._ordered_line(line), competing))
        return self.with_followers(held, on_remote), reports, elsewhere

    def _withdrawn_unsigned(self, record):
        """Whether ``record`` was withdrawn here without a key (none is set) but is signed under one: its
        withdrawal counts for no machine that holds that key."""
        return not signing.verifying_keys() and record.deleted and self.repo._holds_own_signature(record)

    @staticmethod
    def _ordered_line(line):
        ids = {member.uuid for member in line}
        by_parent = {member.parent_uuid: member for member in line}
        ordered = [next(member for member in line if member.parent_uuid not in ids)]
        while ordered[-1].uuid in by_parent:
            ordered.append(by_parent[ordered[-1].uuid])
        return ordered

    def obstructed(self, name, line, on_remote):
        """None when the versions ``line`` of ``name`` (which the remote lacks; the first of them on the parent
        of the line) may go up beside the remote's versions of the name ``on_remote``; else what stands in the
        way: the remote's versions that do not authenticate here which the line would stand beside,
        ``(beside, None, None, True)``; what the line would branch (see ``competing``); the versions of that
        kind withdrawn here under none of the keys that signed the line, ``(withdrawn, None, None,
        "withdrawn")``; or, without a key, the remote's versions withdrawn here without a signature beside a line
        signed under one, ``(withdrawn, None, None, "withdrawn without a key")``."""
        ids = {member.uuid for member in line}
        parent = next(member for member in line if member.parent_uuid not in ids).parent_uuid
        beside = self.repo.beside(name, parent)
        if beside:
            return beside, None, None, True
        competing = self.competing(name, line, on_remote)
        if competing is not None:
            return competing
        withdrawn = self.repo.withdrawn_beside(name, parent, line)
        if withdrawn:
            # A withdrawal the team made here under other keys than the line's is signed again under these.
            self.repo.countersign_withdrawals(withdrawn, line)
            withdrawn = self.repo.withdrawn_beside(name, parent, line)
        if withdrawn:
            return withdrawn, None, None, "withdrawn"
        unsigned = self._withdrawn_without_key_beside(name, parent, line, on_remote)
        return (unsigned, None, None, "withdrawn without a key") if unsigned else None

    def _withdrawn_without_key_beside(self, name, parent, line, on_remote):
        """Without a key, where ``line`` is signed under one (a signature of it held here holds its record): the
        remote's versions of ``name`` (``on_remote``) withdrawn here with no signature of their withdrawal held
        here, which the line on ``parent`` would stand beside. Such a withdrawal (one made here without a key, say)
        counts for no machine that holds the line's key, so there the line would branch the name."""
        repo = self.repo
        if signing.verifying_keys() or not any(repo._holds_own_signature(member) for member in line):
            return []
        followed, node = set(), parent  # (what the line follows stands on no place beside it)
        while node in repo._commits and node not in followed:
            followed.add(node)
            node = repo._commits[node].parent_uuid
        unsigned = [record for record in on_remote if record.deleted and record.uuid not in followed
                    and not repo._holds_withdrawal_signature(record)]
        return repo.beside(name, parent, unsigned) if unsigned else []

    @staticmethod
    def competing(name, line, on_remote):
        """None when the versions ``line`` of ``name`` (which the remote lacks) and the versions of that name
        on the remote ``on_remote`` (members and links) still form one history; else what they would branch:
        (the remote's live versions on the line's parent, the remote's latest version of the name or None when
        its versions do not form one history themselves, that history's error or None, False)."""
        try:
            ordered_history(name, on_remote + list(line))
            return None
        except AssertionError:
            pass
        ids = {member.uuid for member in line}
        first = next(member for member in line if member.parent_uuid not in ids)
        rivals = [record for record in on_remote if record.parent_uuid == first.parent_uuid and not record.deleted]
        way_out = WayOut("repository", "" if signing.store_key() is not None else ", trusted=True")
        try:
            history = ordered_history(name, on_remote, way_out=way_out) if on_remote else []
            return rivals, (history[-1] if history else None), None, False
        except AssertionError as exc:
            return rivals, None, str(exc), False

    def with_followers(self, held_back, on_remote):
        """``held_back`` and the ids of the commits here, not on the remote, that follow one of them."""
        held_back = set(held_back)
        if not held_back:
            return held_back
        children = {}
        for record in self.repo._commits.values():
            if record.uuid not in on_remote:
                children.setdefault(record.parent_uuid, []).append(record.uuid)
        todo = list(held_back)
        while todo:
            for child in children.get(todo.pop(), ()):
                if child not in held_back:
                    held_back.add(child)
                    todo.append(child)
        return held_back

    # --- what goes up ------------------------------------------------------------------------------------------

    def push_new(self, commit, remote):
        """Send the commit ``commit``, which the remote lacks: its archive (pulled from the remote first where
        it is not here, and checked), its archive's signature of the earlier form where one is held, its
        withdrawal where it is withdrawn, then its signatures (the one file of the earlier form first, which a
        machine without the version's key reads) and its record, so that the remote lists it only once what it
        names is there, shows it live only where it is, and never shows it to some machines alone."""
        repo = self.repo
        if commit.uuid not in repo._commits:
            raise ValueError("Model not committed to repo")
        archive = repo._absolute_model_path(commit)
        if not os.path.isfile(archive) and not self.intake.pull_checked(commit):
            raise MissingArchive(errno.ENOENT, f"the commit {commit.uuid} of model `{signing.shown(commit.name)}`: "
                                 "its archive is missing from the repository. Its path", archive)
        self._archive_folder_listed(commit.repo_path)
        self.files.send_unless_there(archive, commit.repo_path)
        signature = signing.signature_path(archive)
        if os.path.isfile(signature):  # saved by an earlier version of the library, which signed it so
            self.files.send_unless_there(signature, signing.signature_path(commit.repo_path))
        withdrawn_here = self.withdrawn_here(commit)
        if withdrawn_here:
            repo._sign_withdrawal_for_signers(commit, own=True)
        if commit.deleted or withdrawn_here:
            self.push_delete(commit, remote)
        self._send_earlier_form(COMMITS, commit)
        keyed = signing.store_key() is not None
        for fingerprint, local in (repo._own_signature_files(COMMITS, commit) if keyed
                                   else repo._held_signature_files(COMMITS, commit)):
            self.files.send_unless_there(local, repo._relative_signature_file(COMMITS, commit.uuid, fingerprint))
        self.files.send(repo._absolute_commit_path(commit), repo._relative_commit_path(commit))

    def _send_earlier_form(self, folder, commit):
        """Send the signature of ``commit`` in ``folder`` in the one file that earlier versions of the library read
        (the only one they read), where one is held (the copy written here, or, with a key, the file of a key set
        here that verifies the version, which is such a file too): where the remote has none, and, with a key set,
        where the held one verifies here and the remote's verifies under none of the keys set here (junk, or a file
        of other keys, which this version of the library never reads where a key's own file verifies)."""
        repo = self.repo
        local = repo._signature_file(folder, commit.uuid)
        remote_path = repo._relative_signature_file(folder, commit.uuid)
        if not os.path.isfile(local) and signing.store_key() is not None:
            # A machine that took the version in holds no copy of that file: the file of a key of its own that
            # verifies the version is one too (one entry, in the same form).
            own = repo._own_signature_files(folder, commit)
            local = own[0][1] if own else local
        if not os.path.isfile(local):
            return
        if self.files.listed_file(remote_path) is None:
            self.files.send(local, remote_path)
            return
        if signing.store_key() is None or repo._verified_signature(commit.uuid) is None:
            # Without a key nothing is judged; and a machine that does not verify the version itself holds none of
            # the keys that signed it: the remote's copy may be the only one in which the team's withdrawal verifies.
            return
        if folder == COMMITS:
            verifies = self._earlier_form_verifies(commit)
        else:
            def verifies(path):
                return signing.delete_record_fault(path, commit.uuid) is None
        if verifies(local) and not self.files.holds(remote_path, local, signing.MAX_RECORD_SIGNATURE_BYTES,
                                                    verifies, keys=keys_id()):
            self.files.send(local, remote_path)

    def _earlier_form_verifies(self, commit):
        """The test of a copy of the commit signature of ``commit`` in the one file of the earlier form: it signs the
        record held here, and verifies under a key set here."""
        repo = self.repo

        def verifies(path):
            try:
                signature = signing.read_record_signature(path)
            except (OSError, ValueError):
                return False
            held = repo._record_object(commit)  # the record it holds is the one it signs (a reader takes it)
            return signature.record == held and signing.record_signature_fault(signature, held) is None
        return verifies

    def not_ours_to_send(self, commit):
        """Whether the record of ``commit``, which the remote lists by its signature alone, is a teammate's this
        machine cannot send: it does not verify here, and it was not saved here (a save writes its archive and its
        signature in the earlier form; a take-in never writes that file, and a load of a teammate's version brings
        its archive alone). A machine that verifies it sends it."""
        repo = self.repo
        return repo.record_fault(commit.uuid) is not None and (
            is_note(commit) or not os.path.isfile(repo._absolute_model_path(commit))
            or not os.path.isfile(repo._signature_file(COMMITS, commit.uuid)))

    def send_record(self, commit, why):
        """Send the record of ``commit``, which the remote lists by its signature alone (a push cut before the
        record, or the record removed there), once the remote's archive is pulled and checked against the
        signature; returns whether it did (else ``why`` says why, and a warning names it)."""
        repo = self.repo
        fault = repo.record_fault(commit.uuid)
        if fault is not None or not self.intake.pull_checked(commit):
            why[commit.uuid] = "the remote lists only its signature, " + (
                "which does not verify here" if fault is not None else "not the archive it signs")
            log.warning("Did not send the record of the commit %s of model `%s`: %s%s", commit.uuid, commit.name,
                        why[commit.uuid], "" if fault is None else f": {fault}")
            return False
        self.files.send(repo._absolute_commit_path(commit), repo._relative_commit_path(commit))
        return True

    def withdrawn_here(self, commit):
        """Whether this repository withdrew ``commit`` since its last push: its delete record and signature were
        written here (and marked so), also under a key no longer set here, which the team's other machines may
        still list: the push sends them whatever this machine's keys verify now."""
        repo = self.repo
        return os.path.lexists(repo._unpushed_mark(commit.uuid)) and os.path.isfile(repo._absolute_delete_path(commit))

    def push_delete(self, commit, remote):
        """Send the withdrawal of ``commit`` where the remote lacks it or holds another: its signatures first, then
        its delete record.

        With a key set: the signature at the name of each key set here under which the withdrawal verifies here
        (and each written here since the last push, whatever key wrote it) goes up where the remote does not hold
        it (or one of that key that verifies). A withdrawal that verifies here under an earlier key listed here
        (the team made it under a key it shares) is first signed under each key set here that signed the version,
        so that every machine that verifies the version verifies its withdrawal. Without a key nothing here can be
        judged: a signature held goes up where the remote lacks it, one written here since the last push whatever
        the remote holds. The delete record goes up where the remote's does not read as this commit's record (cut,
        junk, another record), since a machine that fetches it keeps only one that does."""
        repo = self.repo
        mark = repo._unpushed_mark(commit.uuid)
        ours = os.path.lexists(mark)  # written here since the last push
        if signing.store_key() is not None:
            repo._sign_withdrawal_for_signers(commit)
            mine = set(signing.fingerprints())
            sent = {fingerprint for fingerprint, _ in repo._own_signature_files(DELETED, commit)}
            # The one file of the earlier form held here holds the entry of every key whose file verifies here (it
            # may have been written while some of them were not set), so that a copy of it put back on the remote
            # counts for every teammate the remote's did.
            repo._add_to_earlier_form_withdrawal(commit.uuid, [key for key in signing.verifying_keys()
                                                               if signing.key_fingerprint(key) in sent])
            for fingerprint, local in repo._held_signature_files(DELETED, commit):
                if fingerprint not in sent and not ours:
                    continue
                remote_path = repo._relative_signature_file(DELETED, commit.uuid, fingerprint)
                if fingerprint not in mine:
                    # Written here under a key no longer set: sent as it is, its remote copy never downloaded (no
                    # key set here reads what stands at that key's name).
                    self.files.send_unless_there(local, remote_path)
                    continue

                def passes(path, f=fingerprint):
                    return signing.delete_record_fault(path, commit.uuid, f) is None
                if not self.files.holds(remote_path, local, signing.MAX_SIGNATURE_BYTES, passes):
                    self.files.send(local, remote_path)
        else:
            for fingerprint, local in repo._held_signature_files(DELETED, commit):
                remote_path = repo._relative_signature_file(DELETED, commit.uuid, fingerprint)
                if ours:
                    self.files.send_unless_there(local, remote_path)
                elif self.files.listed_file(remote_path) is None:
                    self.files.send(local, remote_path)
        self._send_earlier_form(DELETED, commit)
        record, remote_record = repo._absolute_delete_path(commit), repo._relative_delete_path(commit)

        def the_record_sent(copy):
            # Judged against the record this push sends (the delete record held here), so that what it sent once
            # is known as sent: without a key, the table's record may be another one.
            try:
                sent = repo._read_commit(record, expected_uuid=str(commit.uuid))
            except Exception:  # noqa: BLE001 - a held file that does not read: judged against the table's record
                sent = commit
            return repo._same_record(copy, sent)

        if commit.uuid not in remote.deletes or not self.files.holds(remote_record, record, MAX_RECORD_BYTES,
                                                                     the_record_sent):
            self.files.send(record, remote_record)
        if ours:
            os.remove(mark)

    def restore(self, remote, commits=None):
        """Mend what the remote holds of ``commits`` (default: every commit here that the remote holds): the
        withdrawals of those withdrawn here first, then, with a key set, for each that authenticates here, its
        signatures at the names of the keys set here, its archive and its record, where the remote's copy is
        missing or is not as good as the one held here (an archive: is not the signed one). A record goes up only
        where the archive it names is the remote's: sent before it from here, or pulled from there and checked
        (bounded by the size its signature names), never beside other bytes."""
        repo = self.repo
        self._listed_now = set()
        commits = [record for record in (repo._commits.values() if commits is None else commits)
                   if record.uuid in remote.holds]
        for record in commits:
            if record.deleted or self.withdrawn_here(record):
                self.push_delete(record, remote)
        if signing.store_key() is None:
            return
        for record in commits:
            signature = repo._verified_signature(record.uuid)
            if signature is None and repo.record_fault(record.uuid) == signing.UNSIGNED_RECORD:
                self._restore_earliest_form(record)  # a version signed only beside its archive, as long ago
                continue
            if signature is None or repo.record_fault(record.uuid) is not None:
                continue  # nothing here verifies it: nothing to restore
            for fingerprint, local in repo._own_signature_files(COMMITS, record):
                remote_path = repo._relative_signature_file(COMMITS, record.uuid, fingerprint)
                if not self.files.holds(remote_path, local, signing.MAX_RECORD_SIGNATURE_BYTES,
                                        self._commit_signature_passes(record, fingerprint, local)):
                    self.files.send(local, remote_path)
            self._send_earlier_form(COMMITS, record)
            # The archive before the record: a record goes up once what it names is there.
            archive_there = self._restore_archive(record, signature)
            if record.uuid in remote.records:
                local, remote_path = repo._absolute_commit_path(record), repo._relative_commit_path(record)
                if self.files.holds(remote_path, local, MAX_RECORD_BYTES,
                                    lambda copy, r=record: repo._same_record(copy, r)):
                    continue
                if archive_there or (archive_there is None and self.intake.pull_checked(record)):
                    self.files.send(local, remote_path)
                else:
                    log.warning("Did not mend the record of the commit %s of model `%s` on the remote: the remote's "
                                "archive is not the one its signature names, and this machine does not hold that "
                                "one (a push of a machine that holds it mends both)", record.uuid, record.name)

    def _restore_earliest_form(self, record):
        """Send the archive signature of the earliest form of ``record`` (a version that has no commit signature)
        where this machine holds the archive and a signature of it that verifies, and the remote's is missing or
        does not verify here. This machine holds no archive of a version held as a note."""
        repo = self.repo
        if is_note(record):
            return
        archive = repo._absolute_model_path(record)
        local = signing.signature_path(archive)
        if not os.path.isfile(archive) or not os.path.isfile(local):
            return
        digest, fields = self.files.local_sha256(archive), commit_signature_fields(record)

        def verifies(path):
            return signing.archive_signature_fault(path, digest, fields) is None
        if not verifies(local):
            return
        remote_path = signing.signature_path(record.repo_path)
        self._archive_folder_listed(remote_path)
        if not self.files.holds(remote_path, local, signing.MAX_SIGNATURE_BYTES, verifies, keys=keys_id()):
            self.files.send(local, remote_path)

    def _archive_folder_listed(self, remote_path):
        """List the remote folder of ``remote_path`` once per push (archive folders are not fetched)."""
        folder = posixpath.split(remote_path)[0]
        if folder not in self._listed_now:
            self.files.list(folder)
            self._listed_now.add(folder)

    def _restore_archive(self, record, signature):
        """Send this repository's archive of ``record`` (whose verified signature here is ``signature``) where the
        remote's is missing or is not the signed one; only where this machine holds the signed archive. Returns
        whether the remote holds the signed archive now (True), or None where no archive is held here, False where
        the one held here is not the signed one."""
        local = self.repo._absolute_model_path(record)
        if not os.path.isfile(local):
            return None
        if self.files.local_sha256(local) != signature.archive_sha256:
            return False
        self._archive_folder_listed(record.repo_path)
        if not self.files.archive_is(record.repo_path, local, signature.archive_sha256, signature.archive_size):
            self.files.send(local, record.repo_path)
        return True
