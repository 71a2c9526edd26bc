"""What a machine remembers of its remote's files (the root's hidden ``.remote-checks``, one note a line) only saves
work: a fetch writes it whole once, whatever number of junk files it refused, in bytes linear in their number, and
every note stays short whatever the stranger's files hold; a later process downloads none of that junk again,
whatever its count; past its bound only the oldest notes of files the store no longer lists are forgotten (of
local files, the oldest), never the whole file; two processes of one machine keep each other's notes
(merged under the root's lock); and a memory cut, junk, or a folder in its place costs checks made again, never a
listing, a save or a push. Machines are repository folders over the Artifactory loopback and our loopback S3
store."""
import json
import logging
import os
import subprocess
import sys
import textwrap
import uuid

import pytest
from test_s3_stores import LoopbackBucket
from test_store_histories import again
from test_store_key_files import Wire
from test_store_repairs import ArtifactoryBucket, Team, remote_for, scaler
from test_store_signatures import ROOT, TeamScaler, key, saved_and_pushed  # noqa: F401 - fixtures

from divevi_ro_zera.deps.brevane_core.beta.catalog import ArtifactCatalog, Repository, _remote_files
from divevi_ro_zera.deps.brevane_core.beta.remotes import NoOpRemote

MEMORY = _remote_files.Memory.NAME
# No note is longer than this: a path of the remote (of a form the listing checks), two digests and short codes.
NOTE_CHARS = 400


@pytest.fixture(params=["artifactory", "loopback"])
def team(request, tmp_path):
    """Machines over the Artifactory loopback (SHA-256 listings) or our loopback S3 store (MD5 ETags)."""
    if request.param == "artifactory":
        return Team(ArtifactoryBucket(request.getfixturevalue("artifactory_server")), tmp_path)
    return Team(LoopbackBucket(request.getfixturevalue("s3_store")), tmp_path)


@pytest.fixture
def memory_writes(monkeypatch):
    """The writes of any machine's memory from now on, as (its path, the bytes written): every write of the file
    is a rename of a complete file onto its path."""
    writes, rename = [], os.replace

    def recorded(source, target, *args, **kwargs):
        if os.path.basename(os.fspath(target)) == MEMORY:
            writes.append((os.fspath(target), os.path.getsize(source)))
        return rename(source, target, *args, **kwargs)

    monkeypatch.setattr(os, "replace", recorded)
    return writes


def wired(team, folder=None):
    """A machine of ``team`` (over ``folder``, a new one unless given) whose remote records its transfers."""
    wire = Wire(remote_for(team.bucket))
    if folder is None:
        return team.machine(wire), wire
    return ArtifactCatalog([Repository(str(folder), wire, default_repository=True)]), wire


LONG = "x" * 5000


def junk_record(form):
    """A stranger's file in the record folder: "short", bytes that read as no record; "long", a record with a
    5,000-letter field, which does not read (its parent) or reads and is signed by no one (its name)."""
    if form == "short":
        return os.urandom(32).hex().encode()
    commit_id = uuid.uuid4()
    record = {"repo_path": f"blocks/forecasting/team/m_@{commit_id}.zip", "name": "m", "kind": "block",
              "feature": "forecasting", "algorithm": "team", "module_id": "test.store.team_block",
              "languages": ["en"], "library_version": "0.1.0", "uuid": str(commit_id), "parent_uuid": None}
    record["parent_uuid" if commit_id.int % 2 else "name"] = LONG
    return json.dumps(record).encode()


def planted(team, count, form="short"):
    """Put ``count`` junk records into the store; their paths."""
    paths = [f".models/{uuid.uuid4()}" for _ in range(count)]
    for path in paths:
        team.bucket.put(path, junk_record(form))
    return paths


def notes(root):
    """The lines of the memory of the repository folder ``root``."""
    with open(os.path.join(str(root), MEMORY), encoding="utf-8") as source:
        return source.read().splitlines()


def noted(root, section="file"):
    """The keys of the notes of ``section`` in the memory of ``root``, in the file's order."""
    keys = []
    for line in notes(root)[1:]:
        item = json.loads(line)
        if item[0] == section:
            keys.append(item[1])
    return keys


def root_of(catalog):
    return catalog.repositories[0].root


# --- one write per fetch, short notes, junk downloaded once --------------------------------------------------------


@pytest.mark.parametrize("form", ["short", "long"])
@pytest.mark.parametrize("count", [200, 600])
def test_a_first_fetch_after_many_junk_records_writes_the_memory_once_in_bytes_linear_in_their_number(
        key, team, memory_writes, count, form):
    """The stranger plants ``count`` junk records (also with 5,000-letter fields). A new machine's first listing
    refuses each once and writes its memory a bounded number of times, in all at most twice its final size, which
    grows linearly with the junk (no note is long, whatever the junk holds). Its next process downloads none of
    the junk and writes nothing."""
    alice = team.machine()
    saved_and_pushed(alice, scaler(1), "m")
    junk = planted(team, count, form)
    bob, wire = wired(team)
    memory_writes.clear()
    assert sorted(bob.models()) == ["m"]
    assert set(junk) <= set(wire.gets)
    mine = [size for path, size in memory_writes if path == os.path.join(root_of(bob), MEMORY)]
    final = os.path.getsize(os.path.join(root_of(bob), MEMORY))
    assert 1 <= len(mine) <= 2 and sum(mine) <= 2 * final
    lines = notes(root_of(bob))
    assert max(len(line) for line in lines) <= NOTE_CHARS
    assert final <= (count + 10) * 2 * NOTE_CHARS
    wire.clear()
    memory_writes.clear()
    later = again(bob)
    assert sorted(later.models()) == ["m"]
    assert not set(junk) & set(wire.gets)
    assert memory_writes == []


# --- bounded: only what the store no longer lists is forgotten ------------------------------------------------------


def test_past_its_bound_junk_the_store_still_lists_costs_one_download_per_machine(key, team, monkeypatch):
    """With room for 40 notes a section, a first listing after 120 junk records keeps a note of each, since the
    listing names every one of them: the machine's later processes download none of the junk again."""
    monkeypatch.setattr(_remote_files.Memory, "MAX_NOTES", 40)
    saved_and_pushed(team.machine(), scaler(1), "m")
    junk = planted(team, 120)
    bob, wire = wired(team)
    bob.models()
    assert set(junk) <= set(wire.gets) and set(junk) <= set(noted(root_of(bob)))
    for _ in range(2):
        wire.clear()
        assert sorted(again(bob).models()) == ["m"]
        assert not set(wire.gets) & set(junk)


def test_past_its_bound_the_memory_forgets_the_oldest_notes_of_files_the_store_no_longer_lists(
        key, team, monkeypatch):
    """Room for 40 notes a section. Bob's first listing notes 60 junk records; the stranger then removes them and
    plants 10 others. Bob's next process notes each of the 10 and, of the 60 gone, forgets the oldest, so that
    the section holds 40 notes again: the newest of the gone stay. Once the 60 are back as they were, a later
    process downloads exactly the ones forgotten."""
    monkeypatch.setattr(_remote_files.Memory, "MAX_NOTES", 40)
    saved_and_pushed(team.machine(), scaler(1), "m")
    gone = {f".models/{uuid.uuid4()}": junk_record("short") for _ in range(60)}
    for path, data in gone.items():
        team.bucket.put(path, data)
    bob, wire = wired(team)
    bob.models()
    order = [path for path in noted(root_of(bob)) if path in gone]
    assert sorted(order) == sorted(gone)
    for path in gone:
        team.bucket.remove(path)
    others = planted(team, 10)
    again(bob).models()
    kept = [path for path in noted(root_of(bob)) if path in gone]
    assert set(others) <= set(noted(root_of(bob)))
    assert len(noted(root_of(bob))) == 40 and 0 < len(kept) < 60
    assert kept == order[len(order) - len(kept):]  # the newest of those gone
    for path, data in gone.items():
        team.bucket.put(path, data)
    wire.clear()
    again(bob).models()
    assert set(wire.gets) & set(gone) == set(gone) - set(kept)
    assert not set(wire.gets) & set(others)


def test_past_its_bound_a_section_of_local_files_forgets_its_oldest_notes(tmp_path, monkeypatch):
    """The notes of local files' digests (no listing names them) stay within the bound, the newest kept."""
    monkeypatch.setattr(_remote_files.Memory, "MAX_NOTES", 40)
    root = tmp_path / "machine"
    repository = Repository(str(root), NoOpRemote(), default_repository=True)
    memory = repository._sync.memory
    for i in range(100):
        path = root / f"f{i}"
        path.write_bytes(b"%d" % i)
        memory.local_sha256(str(path), f"f{i}")
    memory.save()
    assert noted(root, "local") == [f"f{i}" for i in range(60, 100)]


def test_of_a_memory_past_its_bound_in_bytes_the_last_notes_are_read(key, team, monkeypatch):
    """Of a memory file larger than its bound, the notes in its last bytes are read, not none: the machine's next
    process downloads only junk whose notes lay before them."""
    saved_and_pushed(team.machine(), scaler(1), "m")
    junk = planted(team, 100)
    bob, wire = wired(team)
    bob.models()
    path = os.path.join(root_of(bob), MEMORY)
    with open(path, "rb") as source:
        data = source.read()
    lines = data.split(b"\n")
    starts = [sum(len(line) + 1 for line in lines[:i]) for i in range(len(lines))]
    of_files = [i for i, line in enumerate(lines) if line.startswith(b'["file"')]
    middle = of_files[len(of_files) // 2]
    bound = len(data) - starts[middle] + 1  # from the end of the line before the middle note of a file
    read = {json.loads(line)[1] for line in lines[middle:] if line.startswith(b'["file"')}
    assert len(read & set(junk)) >= 40
    monkeypatch.setattr(_remote_files.Memory, "MAX_BYTES", bound)
    wire.clear()
    again(bob).models()
    downloaded = set(wire.gets) & set(junk)
    assert downloaded and not downloaded & read


# --- two processes of one machine ------------------------------------------------------------------------------


def test_two_processes_of_one_machine_keep_each_others_notes(key, team, caplog):
    """Bob's notebook and a job of his share one folder. The job lists the store after the stranger planted junk
    the notebook never sees (gone again before the notebook lists); the notebook then learns of other junk. Neither
    save loses the other's notes: once the first junk is back as it was, Bob's next process downloads none of
    either, and warns of none of it again."""
    saved_and_pushed(team.machine(), scaler(1), "m")
    folder = team.tmp_path / "bob"
    notebook, wire = wired(team, folder)
    notebook.models()
    first = {path: junk_record("short") for path in (f".models/{uuid.uuid4()}" for _ in range(10))}
    for path, data in first.items():
        team.bucket.put(path, data)
    job, job_wire = wired(team, folder)
    job.models()
    assert set(first) <= set(job_wire.gets)
    for path in first:
        team.bucket.remove(path)
    second = planted(team, 10)
    notebook.models()
    assert set(second) <= set(wire.gets)
    assert set(first) | set(second) <= set(noted(folder))
    for path, data in first.items():  # the same bytes again: the listing gives the tag the job judged
        team.bucket.put(path, data)
    later, later_wire = wired(team, folder)
    caplog.clear()
    with caplog.at_level(logging.WARNING):
        assert sorted(later.models()) == ["m"]
    assert not (set(first) | set(second)) & set(later_wire.gets)
    assert not [r for r in caplog.records if any(path in r.getMessage() for path in [*first, *second])]


WRITER = textwrap.dedent("""
    import sys
    from divevi_ro_zera.deps.brevane_core.beta.catalog import Repository
    from divevi_ro_zera.deps.brevane_core.beta.remotes import NoOpRemote

    root, name, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
    memory = Repository(root, NoOpRemote(), default_repository=True)._sync.memory
    for i in range(count):
        memory.remember(f".models/{name}-{i}", f"tag-{i}", "ab" * 32, "refused", None, "junk")
        memory.save()
""")


def test_processes_saving_their_notes_at_once_lose_none_of_them(tmp_path):
    """Four processes of one machine each note 40 files, saving after each: the memory holds all 160 notes."""
    root = tmp_path / "machine"
    Repository(str(root), NoOpRemote(), default_repository=True)
    writers = [subprocess.Popen([sys.executable, "-c", WRITER, str(root), f"p{n}", "40"], cwd=ROOT)
               for n in range(4)]
    assert [writer.wait(timeout=120) for writer in writers] == [0, 0, 0, 0]
    assert sorted(noted(root)) == sorted(f".models/p{n}-{i}" for n in range(4) for i in range(40))


# --- a memory that does not read -----------------------------------------------------------------------------------


def spoil(path, how, elsewhere):
    if how == "cut in a note":
        with open(path, "rb") as source:
            data = source.read()
        with open(path, "wb") as sink:
            sink.write(data[:len(data) // 2 + 7])
    elif how == "junk bytes":
        with open(path, "wb") as sink:
            sink.write(os.urandom(4096))
    elif how == "an earlier format":
        with open(path, "w") as sink:
            sink.write(json.dumps({"format": 1, "remote": {"x": ["tag", "ab" * 32]}}))
    elif how == "a folder":
        os.remove(path)
        os.makedirs(os.path.join(path, "inside"))
    elif how == "a link to another file":
        os.remove(path)
        os.symlink(elsewhere, path)


@pytest.mark.parametrize("how", ["cut in a note", "junk bytes", "an earlier format", "a folder",
                                 "a link to another file"])
def test_a_memory_that_does_not_read_costs_checks_made_again_never_a_listing_a_save_or_a_push(
        key, team, tmp_path, how):
    """Alice's memory, written after a listing that refused junk, is cut, overwritten with junk or a note of an
    earlier format, made a folder, or a link to a file of hers elsewhere. Her next processes list the models, save
    and push as before (at most the junk is downloaded again), a new machine loads what she pushed, and the file
    her memory's path linked to is neither read into it nor written."""
    alice, wire = wired(team)
    saved_and_pushed(alice, scaler(1), "m")
    junk = planted(team, 20)
    alice.models()
    elsewhere = tmp_path / "a file of hers"
    elsewhere.write_text(json.dumps({"format": 2}) + "\n")
    spoil(os.path.join(root_of(alice), MEMORY), how, str(elsewhere))
    wire.clear()
    restarted = again(alice)
    assert sorted(restarted.models()) == ["m"]
    if how == "cut in a note":
        assert set(wire.gets) & set(junk) != set(junk)  # the notes before the cut still count
    assert restarted.repositories[0].push() == []
    v2 = saved_and_pushed(restarted, scaler(2), "m")
    assert again(alice).repositories[0].push() == []
    assert team.machine().load("m").state == TeamScaler(2.0)
    assert [r.uuid for r in again(alice).models()["m"]][-1] == v2.uuid
    assert elsewhere.read_text() == json.dumps({"format": 2}) + "\n"
    if how != "a folder":
        wire.clear()
        again(alice).models()
        assert not set(wire.gets) & set(junk)  # the memory was written whole again, and counts
