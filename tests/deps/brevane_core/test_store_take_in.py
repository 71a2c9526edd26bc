"""A take-in is whole or nothing: a fetch that stops at any point (an exception at any of its steps, a warning made
an error, a failed listing, the process killed at a request of the store, a key the store cannot list) leaves the
machine as it was before it or as after it, never between: what the fetch brought counts only together with the
withdrawals the same listings name. A later process finds every version, by name and by commit id, as before or
as after, and a withdrawn version never loads. The team saves `m` and a version x1 of `x`, which it withdraws;
machines are folders over the Artifactory loopback, and over s3rver for the store's own fault."""
import json
import os
import subprocess
import sys
import textwrap
import uuid
import warnings

import pytest
from artifactory_server import API_KEY, REPO, USERNAME
from test_s3_stores import remote_of
from test_store_repairs import keys, scaler
from test_store_signatures import KEY, ROOT, TeamScaler

from divevi_ro_zera.deps.brevane_core import signing
from divevi_ro_zera.deps.brevane_core.beta.catalog import ArtifactCatalog, Repository, _memory, _placing
from divevi_ro_zera.deps.brevane_core.beta.remotes import ArtifactoryRemote


class Team:
    """The team's store (``remote``) with `m` (v1) and x1 of `x`, withdrawn, pushed; ``put`` writes a file as the
    stranger does."""

    def __init__(self, remote, put, tmp_path, monkeypatch):
        self.remote, self.put, self.tmp_path = remote, put, tmp_path
        keys(monkeypatch, KEY)
        alice = self.machine("alice")
        self.v1 = alice.save(scaler(1), ["en"], model_name="m")
        self.x1 = alice.save(scaler(7), ["en"], model_name="x")
        alice.delete(self.x1.uuid)
        assert alice.repositories[0].push() == []

    def machine(self, name, remote=None):
        return ArtifactCatalog([Repository(str(self.tmp_path / name), remote or self.remote(),
                                           default_repository=True)])

    def folder(self, name):
        """The names of the files of each record folder of the machine ``name``."""
        found = {}
        for folder in (".models", ".deleted"):
            path = self.tmp_path / name / folder
            found[folder] = sorted(os.listdir(path)) if path.is_dir() else []
        return found


@pytest.fixture
def team(artifactory_server, tmp_path, monkeypatch):
    team = Team(lambda: ArtifactoryRemote(artifactory_server.url, REPO, USERNAME, API_KEY), artifactory_server.put,
                tmp_path, monkeypatch)
    team.server = artifactory_server
    return team


def looked_up(team, name, folder_first=False):
    """What a new process of the machine ``name`` finds, by commit id first (before any fetch), then by name;
    ``folder_first``: what its folder holds once the process is made, first (it has undone what a take-in that did not
    end wrote)."""
    later = team.machine(name)
    found = {"folder": team.folder(name)} if folder_first else {}
    found.update({"exists x1": later.exists(team.x1.uuid), "exists v1": later.exists(team.v1.uuid)})
    try:
        found["load v1"] = later.load(team.v1.uuid).state.factor
    except ValueError as exc:
        found["load v1"] = str(exc).split(":")[0]
    try:
        later.load(team.x1.uuid)
        found["load x1"] = "loaded"
    except ValueError as exc:
        found["load x1"] = str(exc).split(":")[0]
    found["models"] = sorted(later.models())
    found["load m"] = later.load("m").state.factor
    return found


BEFORE = {"exists x1": False, "exists v1": False, "load v1": "Model does not exist",
          "load x1": "Model does not exist", "models": ["m"], "load m": 1.0}
AFTER = dict(BEFORE, **{"exists v1": True, "load v1": 1.0})


def as_before_or_after(team, name):
    """The machine ``name``, looked at by a later process, is as before its first fetch or as after it: its folder
    holds x1's withdrawal wherever it holds a record, and no journal stands."""
    found = looked_up(team, name, folder_first=True)
    held = found.pop("folder")
    assert held[".models"] == [] or str(team.x1.uuid) in held[".deleted"], held
    assert found == (BEFORE if held[".models"] == [] else AFTER), found
    assert not os.path.lexists(team.tmp_path / name / _placing.Journal.NAME)


# --- killed at a request of the store ---------------------------------------------------------------------------

KILLED = textwrap.dedent("""
    import os, signal, sys
    from divevi_ro_zera.deps.brevane_core.beta.catalog import ArtifactCatalog, Repository
    from divevi_ro_zera.deps.brevane_core.beta.remotes import ArtifactoryRemote

    root, url, repo, user, api_key, at = sys.argv[1:]
    requests = []

    class Killing(ArtifactoryRemote):
        def _request(self, what):
            requests.append(what)
            if len(requests) == int(at):
                os.kill(os.getpid(), signal.SIGKILL)

        def list_files(self, directory):
            self._request(directory)
            return super().list_files(directory)

        def download_tagged(self, source, target, limit):
            self._request(source)
            return super().download_tagged(source, target, limit)

    ArtifactCatalog([Repository(root, Killing(url, repo, user, api_key), default_repository=True)]).models()
""")


@pytest.mark.parametrize("at", [2, 3, 4, 5, 6])
def test_a_first_fetch_killed_at_a_request_of_the_store_leaves_the_machine_as_before_or_after_it(team, at):
    """Bob's first fetch is killed at its k-th request of the store (the 4th lists the withdrawals, after the
    records were taken in). His next process finds x1 withdrawn (by commit id too) and every version as before the
    fetch or as after it; the take-in's journal is undone."""
    server = team.server
    child = subprocess.run([sys.executable, "-c", KILLED, str(team.tmp_path / "bob"), server.url, REPO, USERNAME,
                            API_KEY, str(at)], cwd=ROOT, capture_output=True, text=True, timeout=300)
    assert child.returncode == -9, child.stderr[-2000:]
    as_before_or_after(team, "bob")


# --- an exception at any step -------------------------------------------------------------------------------------


class Stopped(Exception):
    """The take-in stopped by a test at one of its steps."""


def test_a_fetch_stopped_at_any_of_its_steps_leaves_the_machine_as_before_it(team):
    """Bob's first fetch is stopped by an error at each of its steps in turn (each listing, each download, each file
    put in place, the take-in whole): the fetch raises, the folder holds nothing of it, and the repository object
    finds what it found before; a later process is as before, and its fetch then takes everything in."""
    steps = []
    probe = team.machine("probe").repositories[0]
    probe._sync.intake.journal.on_step = steps.append
    probe.fetch()
    assert ("list", ".deleted") in steps and ("whole", None) in steps and any(s[0] == "place" for s in steps)
    for index in range(len(steps)):
        name = f"bob{index}"
        repository = team.machine(name).repositories[0]
        journal = repository._sync.intake.journal
        seen = []

        def stop(step, seen=seen, index=index):
            seen.append(step)
            if len(seen) == index + 1:
                raise Stopped(step)
        journal.on_step = stop
        with pytest.raises(Stopped):
            repository.fetch()
        journal.on_step = None
        assert team.folder(name) == {".models": [], ".deleted": []}, (seen[-1], team.folder(name))
        assert repository.version(team.v1.uuid) is None and repository.commits == {}
        assert looked_up(team, name) == BEFORE


def test_a_file_a_take_in_wrote_over_is_put_back_where_it_is_undone(tmp_path):
    """A take-in puts files in place, one of them over a file the folder held; stopped before it is whole, the
    new file is gone and the one it replaced holds its bytes again."""
    root = tmp_path / "root"
    (root / ".models").mkdir(parents=True)
    held, new = root / ".models" / "held", root / ".models" / "new"
    held.write_bytes(b"as it was")
    journal = _placing.Journal(str(root), lambda: _placing.contextlib.nullcontext())
    with pytest.raises(Stopped):
        with journal.taking_in():
            _placing.write_bytes(str(held), b"written over")
            _placing.write_bytes(str(new), b"new")
            assert held.read_bytes() == b"written over"
            raise Stopped()
    assert held.read_bytes() == b"as it was" and not new.exists()
    assert not os.path.lexists(journal.path) and not os.path.lexists(journal.backups)


def test_a_withdrawal_killed_at_any_of_its_steps_leaves_nothing_a_delete_record_of_the_stranger_completes(team):
    """Alice's withdrawal of v1 is killed at each of its steps in turn (each file put in place: its signature, the
    one file of the earlier form, its mark for the push, its delete record; then the end): her next process finds
    v1 live, as before the call, and her folder holds nothing of it. The stranger then writes a delete record of v1
    (its text is v1's record, which anyone reads) with junk at the team key's signature: after her fetch and push,
    v1 stays live for her and for Bob."""
    steps = []
    probe = team.machine("probe")
    assert sorted(probe.models()) == ["m"]  # a lookup by name fetches
    probe.repositories[0]._sync.intake.journal.on_step = steps.append
    probe.delete(team.v1.uuid)
    assert [step[0] for step in steps] == ["place"] * 4 + ["whole"], steps
    fingerprint = signing.key_fingerprint()  # the team's key, set here
    record_text = Repository._record_text(team.v1).encode()
    for index in range(len(steps)):
        name = f"alice{index}"
        alice = team.machine(name)
        assert sorted(alice.models()) == ["m"] and alice.exists(team.v1.uuid)
        held = team.folder(name)
        journal, seen = alice.repositories[0]._sync.intake.journal, []

        def killed(step, journal=journal, seen=seen, index=index):
            seen.append(step)
            if len(seen) == index + 1:
                journal.kill()  # what was written stays, as a killed process leaves it
                raise Stopped(step)
        journal.on_step = killed
        with pytest.raises(Stopped):
            alice.delete(team.v1.uuid)
        later = team.machine(name)
        assert later.exists(team.v1.uuid) and team.folder(name) == held, (steps[index], team.folder(name))
        team.put(f".deleted/{team.v1.uuid}", record_text)
        team.put(f".deleted/{signing.keyed_name(str(team.v1.uuid), fingerprint)}", b"junk")
        assert later.repositories[0].push() == []
        bob = team.machine(f"bob{index}")
        assert sorted(bob.models()) == ["m"]
        for machine in (later, team.machine(name), bob):
            assert machine.exists(team.v1.uuid) and machine.load(team.v1.uuid).state.factor == 1.0


def test_a_version_a_fetch_noted_before_it_was_stopped_is_found_by_no_later_lookup_until_a_fetch_is_whole(team):
    """The stranger plants q1, which Bob's fetch holds as a note, then q2; Bob's next fetch is stopped once it noted
    q2 (at its end: the machine's memory has written its notes by then). A later process that lists the store (its
    lookup of q1, which does not verify here, takes q1's files in) finds q2 as before that fetch: not at all; once a
    fetch is whole, q2 is found by it, by a later process that lists and by one that does not."""
    q1 = plant(team)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        team.machine("bob").models()
        q2 = plant(team, parent=q1)
        repository = team.machine("bob").repositories[0]

        def stop(step):
            if step == ("whole", None):
                raise Stopped(step)
        journal = repository._sync.intake.journal
        journal.on_step = stop
        with pytest.raises(Stopped):
            repository.fetch()
        journal.on_step = None
        later = team.machine("bob")
        assert later.exists(q1) and not later.exists(q2)
        later.models()
        assert later.exists(q2)
        listing = team.machine("bob")
        assert listing.exists(q1) and listing.exists(q2) and team.machine("bob").exists(q2)


# --- a warning made an error, a failed listing ---------------------------------------------------------------------


def test_under_a_warnings_filter_of_error_a_warning_is_raised_once_the_fetch_is_whole(team):
    """The stranger plants two junk records. Under ``warnings.filterwarnings("error", category=StoreWarning)`` (as
    the store's page shows), Bob's first lookup by name raises the first warning, once the fetch is whole: his
    folder then holds x1's withdrawal with its record; his next lookup raises the other. By commit id, in that
    process and in a later one with or without the filter, x1 is withdrawn."""
    for _ in range(2):
        team.put(f".models/{uuid.uuid4()}", b"junk%04d" % len(team.folder("alice")[".models"]))
    bob = team.machine("bob")
    raised = []
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        warnings.filterwarnings("error", category=signing.StoreWarning)
        for _ in range(2):
            with pytest.raises(signing.StoreWarning) as warned:
                bob.load("m")
            raised.append(str(warned.value))
            assert str(team.x1.uuid) in team.folder("bob")[".deleted"]
        assert bob.load("m").state == TeamScaler(1.0) and not bob.exists(team.x1.uuid)
        with pytest.raises(ValueError, match="Model does not exist"):
            bob.load(team.x1.uuid)
        assert raised[0] != raised[1] and all(text.startswith("Skipped the record .models/") for text in raised)
        assert not team.machine("bob").exists(team.x1.uuid)
    assert looked_up(team, "bob") == AFTER


def test_a_version_noted_by_a_fetch_whose_warning_is_raised_as_an_error_is_held_for_a_later_process(team):
    """The stranger plants q1 (held as a note) and a junk record; under the filter of error, Bob's lookup by name
    raises the warning of the junk record once the fetch is whole, and a later process finds q1 by commit id, as
    after that fetch."""
    q1 = plant(team)
    team.put(f".models/{uuid.uuid4()}", b"junk")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        warnings.filterwarnings("error", category=signing.StoreWarning)
        with pytest.raises(signing.StoreWarning, match="Skipped the record"):
            team.machine("bob").models()
    assert team.machine("bob").exists(q1)


def test_a_warning_a_stopped_fetch_met_is_raised_by_the_next_fetch_once_that_fetch_is_whole(team):
    """The stranger plants a junk record; Bob's first fetch meets it and stops at its listing of the withdrawals,
    holding its warning. Under the filter of error his next fetch raises that warning once it is whole: his folder
    holds x1's withdrawal beside its record, a later process is as after it, and the warning is not raised again.
    (It was once raised before that fetch took anything in, so the fetch that raised left the machine as before.)"""
    junk = f".models/{uuid.uuid4()}"
    team.put(junk, b"junk")
    bob = team.machine("bob").repositories[0]
    fetch_stopped(bob, lambda step: step == ("list", ".deleted"))
    assert team.folder("bob") == {".models": [], ".deleted": []}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        warnings.filterwarnings("error", category=signing.StoreWarning)
        with pytest.raises(signing.StoreWarning, match=f"Skipped the record {junk} "):
            bob.fetch()
        assert str(team.x1.uuid) in team.folder("bob")[".deleted"]
        bob.fetch()
    assert looked_up(team, "bob") == AFTER


class FailingDeletes(ArtifactoryRemote):
    """A remote whose first listing of the withdrawals fails, as a network fault does."""

    failed = False

    def list_files(self, directory):
        if directory.startswith(".deleted") and not FailingDeletes.failed:
            FailingDeletes.failed = True
            raise ConnectionError("the listing of .deleted was cut")
        return super().list_files(directory)


def test_a_fetch_whose_listing_of_the_withdrawals_fails_leaves_the_machine_as_before_it(team, monkeypatch):
    """Bob's first fetch fails at its listing of `.deleted/`: the lookup raises that error, his folder holds
    nothing of the fetch, and a later process finds x1 withdrawn and v1 as before; its fetch takes both in."""
    monkeypatch.setattr(FailingDeletes, "failed", False)
    bob = team.machine("bob", FailingDeletes(team.server.url, REPO, USERNAME, API_KEY))
    with pytest.raises(ConnectionError, match="cut"):
        bob.load("m")
    assert team.folder("bob") == {".models": [], ".deleted": []}
    assert not bob.exists(team.x1.uuid) and bob.load("m").state == TeamScaler(1.0)
    assert looked_up(team, "bob") == AFTER


# --- a key the store cannot list ---------------------------------------------------------------------------------


@pytest.mark.parametrize("name", ["\x01", "\ufffe", "a\x7fb"])
def test_a_key_the_store_cannot_send_in_xml_stops_no_fetch_nor_push(s3rver, tmp_path, monkeypatch, name):
    """The stranger writes an object named `.deleted/<name>`, which s3rver sends as it stands in its listing where
    XML cannot carry it (U+0001, U+FFFE). Every machine's fetch and push go on (the key is skipped as no commit id);
    a new machine's later process finds x1 withdrawn by commit id."""
    team = Team(lambda: remote_of(s3rver), None, tmp_path, monkeypatch)
    s3rver.client.put_object(Bucket=s3rver.bucket, Key=".deleted/" + name, Body=b"x")
    try:
        assert sorted(team.machine("bob").models()) == ["m"]
        assert team.machine("alice").repositories[0].push() == []
        assert looked_up(team, "bob") == AFTER
    finally:
        s3rver.remove(".deleted/" + name)  # (the test's own listing of the bucket is botocore's)


def test_a_fetch_that_raises_a_warning_made_an_error_leaves_later_processes_what_the_whole_fetch_leaves(team):
    """The stranger plants a junk record and a record of `m` on v1 without a signature (it reads, and no key
    verifies it: a machine holds it as a note). Under the error filter Bob's fetch raises the junk's warning once
    it is whole; a later process, while Bob's still holds its catalog, finds every version by commit id as a later
    process of Carol, whose fetch raised nothing, finds them: the planted version there, its load refused, x1
    withdrawn."""
    record = json.loads((team.tmp_path / "alice" / ".models" / str(team.v1.uuid)).read_text())
    planted = dict(record, uuid=str(uuid.uuid4()), parent_uuid=str(team.v1.uuid))
    team.put(f".models/{planted['uuid']}", json.dumps(planted).encode())
    team.put(f".models/{uuid.uuid4()}", b"junk")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        team.machine("carol").repositories[0].fetch()
        warnings.filterwarnings("error", category=signing.StoreWarning)
        bob = team.machine("bob")
        with pytest.raises(signing.StoreWarning, match="Skipped the record"):
            bob.repositories[0].fetch()
    found = {}
    for name in ("bob", "carol"):
        later = team.machine(name)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            found[name] = [later.exists(uuid.UUID(planted["uuid"])), later.exists(team.x1.uuid)]
            with pytest.raises(ValueError) as refused:
                later.load(uuid.UUID(planted["uuid"]))
            found[name].append(str(refused.value).startswith("Model does not exist"))
    assert found["bob"] == found["carol"] == [True, False, False], found



def plant(team, commit_id=None, on_v1=True, parent=None):
    """The stranger writes at ``commit_id`` (a new one where None) a record of `m` on ``parent`` (where None, on v1
    for ``on_v1``, else on no parent) that no key verifies: a machine with the key holds it as a note. Gives its
    commit id."""
    record = json.loads((team.tmp_path / "alice" / ".models" / str(team.v1.uuid)).read_text())
    commit_id = commit_id or uuid.uuid4()
    parent = parent or (team.v1.uuid if on_v1 else None)
    planted = dict(record, uuid=str(commit_id), parent_uuid=None if parent is None else str(parent))
    team.put(f".models/{commit_id}", json.dumps(planted).encode())
    return commit_id


def fetch_stopped(repository, where):
    """The fetch of ``repository``, stopped at the first of its steps for which ``where(step)`` holds."""
    def stop(step):
        if where(step):
            raise Stopped(step)
    journal = repository._sync.intake.journal
    journal.on_step = stop
    try:
        with pytest.raises(Stopped):
            repository.fetch()
    finally:
        journal.on_step = None


def test_a_fetch_stopped_among_planted_records_leaves_later_processes_finding_them_all_as_before_or_after(
        team, monkeypatch):
    """The stranger plants records of `m` on v1 that no key verifies (a machine holds each as a note): one Bob
    fetches whole, then two more. Bob's next fetch stops at the download of the second of those, after the memory
    wrote the note of the first (as it does every few notes during a long take-in). A later process that lists the
    store for the first plant's lookup by commit id finds neither new plant, as before that fetch; once a fetch is
    whole, a later process finds both at its first lookup, as after it."""
    monkeypatch.setattr(_memory.Memory, "CHECKPOINT_NOTES", 1)
    first = plant(team)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        bob = team.machine("bob").repositories[0]
        bob.fetch()
        new = {plant(team), plant(team)}
        downloads = []

        def second_new_download(step):
            if step[0] == "download" and step[1] in {f".models/{u}" for u in new}:
                downloads.append(step)
            return len(downloads) == 2
        fetch_stopped(bob, second_new_download)
        later = team.machine("bob")
        assert later.exists(first) and [later.exists(u) for u in new] == [False, False]
        bob.fetch()
        assert all(team.machine("bob").exists(u) for u in new)


def test_a_fetch_stopped_after_a_planted_record_changed_leaves_that_version_found_by_commit_id(team):
    """The stranger plants a record of `m` on v1 that no key verifies, which Bob's fetch holds as a note, then
    writes it again on no parent. Bob's next fetch reads the new bytes and stops at its listing of the withdrawals:
    a later process finds the planted version by commit id, as before that fetch and as after it."""
    planted = plant(team)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        bob = team.machine("bob").repositories[0]
        bob.fetch()
        plant(team, planted, on_v1=False)
        fetch_stopped(bob, lambda step: step == ("list", ".deleted"))
        assert team.machine("bob").exists(planted)


def test_a_version_a_whole_fetch_held_stays_held_once_a_process_whose_fetch_was_stopped_writes_its_notes(team):
    """The stranger plants q1, a record of `m` on v1 that no key verifies. Bob's notebook fetches first and is stopped
    at its listing of the withdrawals: it noted q1, which that fetch does not hold. His job then fetches whole and
    holds q1 as a note. The notebook's notes are written later (at its next write, or as its process ends): a later
    process still finds q1 by commit id, as the job left it, since a note a stopped take-in left never takes back
    what a whole one held."""
    q1 = plant(team)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        notebook = team.machine("bob").repositories[0]
        fetch_stopped(notebook, lambda step: step == ("list", ".deleted"))
        assert not team.machine("bob").exists(q1)
        team.machine("bob").models()
        assert team.machine("bob").exists(q1)
        notebook._sync.memory.save()
        assert team.machine("bob").exists(q1)
