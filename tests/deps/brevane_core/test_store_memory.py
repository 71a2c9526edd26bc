"""What a machine remembers of its remote's files (the root's hidden ``.remote-checks``, a database) only saves work:
a later process downloads none of the junk a fetch refused, whatever its count; a note is short whatever the
stranger's files hold; what left the store leaves the memory at the next fetch; a process reads the notes of what
its step touches, none when a repository is made; two processes of one machine keep each other's notes; the
memory of an earlier version (one note a line) is read once, so an upgrade costs no check again; and a memory cut,
junk, a folder or a link in its place costs checks made again, never a listing, a save or a push. Machines are
repository folders over the Artifactory loopback and our loopback S3 store."""
import json
import os
import sqlite3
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

from divevi_ro_zera.deps.brevane_core.beta.catalog import ArtifactCatalog, Repository, _memory
from divevi_ro_zera.deps.brevane_core.beta.remotes import NoOpRemote

MEMORY = _memory.Memory.NAME
# No text of a note is longer than this: a path of the remote (of a form the listing checks), a tag, a digest.
NOTE_CHARS = 200


@pytest.fixture(params=["artifactory", "loopback"])
def team(request, tmp_path):
    """Machines over the Artifactory loopback (SHA-256 listings) or our loopback S3 store (MD5 ETags)."""
    if request.param == "artifactory":
        return Team(ArtifactoryBucket(request.getfixturevalue("artifactory_server")), tmp_path)
    return Team(LoopbackBucket(request.getfixturevalue("s3_store")), tmp_path)


def wired(team, folder=None):
    """A machine of ``team`` (over ``folder``, a new one unless given) whose remote records its transfers."""
    wire = Wire(remote_for(team.bucket))
    if folder is None:
        return team.machine(wire), wire
    return ArtifactCatalog([Repository(str(folder), wire, default_repository=True)]), wire


LONG = "x" * 900


def junk_record(form):
    """A stranger's file in the record folder: "short", bytes that read as no record; "long", a record with a
    900-letter name and archive path (within a record's bounds), which no key verifies."""
    if form == "short":
        return os.urandom(32).hex().encode()
    commit_id = uuid.uuid4()
    return json.dumps({"repo_path": f"blocks/forecasting/team/{LONG}_@{commit_id}.zip", "name": LONG + str(commit_id),
                       "kind": "block", "feature": "forecasting", "algorithm": "team",
                       "module_id": "test.store.team_block", "languages": ["en"], "library_version": "0.1.0",
                       "uuid": str(commit_id), "parent_uuid": None}).encode()


def planted(team, count, form="short"):
    """Put ``count`` junk records into the store; their paths."""
    paths = []
    for _ in range(count):
        data = junk_record(form)
        path = f".models/{json.loads(data)['uuid']}" if form == "long" else f".models/{uuid.uuid4()}"
        team.bucket.put(path, data)
        paths.append(path)
    return paths


def rows(root):
    """Every row of the memory of the repository folder ``root``: {remote path: {column: value}}."""
    with sqlite3.connect(os.path.join(str(root), MEMORY)) as connection:
        cursor = connection.execute("SELECT * FROM remote")
        names = [column[0] for column in cursor.description]
        found = {}
        for row in cursor.fetchall():
            values = dict(zip(names, row))
            found[f"{values.pop('folder')}/{values.pop('name')}"] = values
        return found


def noted(root, column="f_tag"):
    """The remote paths of which the memory of ``root`` holds a note in ``column``."""
    return {path for path, values in rows(root).items() if values[column] is not None}


def root_of(catalog):
    return catalog.repositories[0].root


class Reads:
    """The statements each memory of this process runs (by its text), from now on."""

    def __init__(self, monkeypatch):
        self.statements = []
        query = _memory.Memory._query

        def counted(memory, statement, parameters=()):
            self.statements.append((statement, tuple(parameters)))
            return query(memory, statement, parameters)
        monkeypatch.setattr(_memory.Memory, "_query", counted)

    def of(self, name):
        """The reads whose parameters name ``name`` (a file name of the remote)."""
        return [statement for statement, parameters in self.statements if name in parameters]


# --- junk downloaded once, short notes --------------------------------------------------------------------------


@pytest.mark.parametrize("form", ["short", "long"])
def test_junk_a_fetch_refused_or_noted_is_downloaded_by_no_later_process_and_each_note_is_short(key, team, form):
    """The stranger plants 300 records, junk or well-formed records of 900-letter names. A new machine's first
    listing downloads each once; every text its memory holds of them is short (a note of a long name holds a
    prefix and a digest, and no archive path), and the memory grows by a bounded number of bytes per file. Its
    next processes download none of them."""
    alice = team.machine()
    saved_and_pushed(alice, scaler(1), "m")
    junk = planted(team, 300, form)
    bob, wire = wired(team)
    assert sorted(bob.models()) == ["m"]
    assert set(junk) <= set(wire.gets)
    held = rows(root_of(bob))
    assert set(junk) <= set(held)
    assert max(len(value) for values in held.values() for value in values.values() if isinstance(value, str)) \
        <= NOTE_CHARS
    assert not any(LONG in value for values in held.values() for value in values.values() if isinstance(value, str))
    assert os.path.getsize(os.path.join(root_of(bob), MEMORY)) <= 50_000 + 1_000 * len(junk)
    for _ in range(2):
        wire.gets.clear()
        later = again(bob)
        assert sorted(later.models()) == ["m"]
        assert not set(junk) & set(later.repositories[0]._remote_client.gets)


def test_junk_the_store_lists_costs_one_download_per_machine_however_many_files(key, team):
    """No bound of the memory turns junk the store still lists into downloads again: of 1,500 junk records, a
    machine's later processes download none."""
    saved_and_pushed(team.machine(), scaler(1), "m")
    junk = planted(team, 1500)
    bob, wire = wired(team)
    bob.models()
    assert set(junk) <= set(wire.gets) and set(junk) <= noted(root_of(bob))
    wire.gets.clear()
    assert sorted(again(bob).models()) == ["m"]
    assert not set(wire.gets) & set(junk)


def test_what_left_the_store_leaves_the_memory_at_the_next_fetch(key, team):
    """Bob's first listing notes 60 junk records; the stranger removes 40 of them. Bob's next fetch keeps the notes
    of the 20 still listed and drops the others; once the 40 are back, they are downloaded once more (nothing of
    them was kept), and the 20 not."""
    saved_and_pushed(team.machine(), scaler(1), "m")
    junk = {path: junk_record("short") for path in (f".models/{uuid.uuid4()}" for _ in range(60))}
    for path, data in junk.items():
        team.bucket.put(path, data)
    bob, wire = wired(team)
    bob.models()
    assert set(junk) <= noted(root_of(bob))
    gone, stay = list(junk)[:40], list(junk)[40:]
    for path in gone:
        team.bucket.remove(path)
    again(bob).models()
    held = set(rows(root_of(bob)))
    assert set(stay) <= held and not set(gone) & held
    for path in gone:
        team.bucket.put(path, junk[path])
    wire.gets.clear()
    later = again(bob)
    later.models()
    assert set(later.repositories[0]._remote_client.gets) & set(junk) == set(gone)


# --- a process reads what its step touches -----------------------------------------------------------------------


def test_a_process_reads_the_notes_its_step_touches_and_none_when_a_repository_is_made(key, team, monkeypatch):
    """After Bob's first listing noted 200 plants of the stranger (well-formed records of names of their own), a
    later process of his reads nothing of the memory when its repository is made; a lookup by commit id of one
    plant reads that plant's notes and no other's; and a listing, which touches every file the store lists, reads
    each."""
    saved_and_pushed(team.machine(), scaler(1), "m")
    plants = planted(team, 200, "long")
    bob, _ = wired(team)
    bob.models()
    reads = Reads(monkeypatch)
    later, _ = wired(team, root_of(bob))
    assert reads.statements == []
    one = uuid.UUID(plants[0].rsplit("/", 1)[1])
    later.exists(one)
    touched = {parameters[1] for _, parameters in reads.statements if len(parameters) == 2}
    assert touched <= {str(one), f"{one}.sig"} and str(one) in touched
    reads.statements.clear()
    later.models()
    assert {f"{path.rsplit('/', 1)[1]}" for path in plants} <= {p[1] for _, p in reads.statements if len(p) == 2}


# --- two processes of one machine -------------------------------------------------------------------------------


def test_two_processes_of_one_machine_keep_each_others_notes(key, team):
    """Bob's notebook and a job of his share one folder, each with its own memory object. The job lists the store
    after the stranger planted junk; the notebook, whose last listing came before, then learns of other junk.
    Neither write loses the other's notes: Bob's next process downloads none of either."""
    saved_and_pushed(team.machine(), scaler(1), "m")
    folder = team.tmp_path / "bob"
    notebook, _ = wired(team, folder)
    notebook.models()
    first = planted(team, 10)
    job, job_wire = wired(team, folder)
    job.models()
    assert set(first) <= set(job_wire.gets)
    second = planted(team, 10)
    notebook.models()
    assert set(first) | set(second) <= noted(folder)
    later, later_wire = wired(team, folder)
    assert sorted(later.models()) == ["m"]
    assert not (set(first) | set(second)) & set(later_wire.gets)


WRITER = textwrap.dedent("""
    import sys
    from divevi_ro_zera.deps.brevane_core.beta.catalog import _memory

    root, name, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
    memory = _memory.Memory(root)
    for i in range(count):
        memory.remember(f".models/{name}-{i}", f"tag-{i}", "ab" * 32, "refused", None, "junk")
        memory.save()
""")


def test_processes_saving_their_notes_at_once_lose_none_of_them(tmp_path):
    """Four processes of one machine each note 40 files, writing after each: the memory holds all 160 notes."""
    root = tmp_path / "machine"
    root.mkdir()
    writers = [subprocess.Popen([sys.executable, "-c", WRITER, str(root), f"p{n}", "40"], cwd=ROOT)
               for n in range(4)]
    assert [writer.wait(timeout=120) for writer in writers] == [0, 0, 0, 0]
    assert noted(root) == {f".models/p{n}-{i}" for n in range(4) for i in range(40)}


KILLED_WRITING = textwrap.dedent("""
    import os, signal, sys
    from divevi_ro_zera.deps.brevane_core.beta.catalog import _memory

    root = sys.argv[1]
    memory = _memory.Memory(root)
    memory.remember(".models/before", "tag", "ab" * 32, "refused", None, "junk")
    memory.save()
    write = _memory._write

    def killed(connection, changed, *rest):
        write(connection, changed, *rest)  # the rows written, the transaction not ended
        os.kill(os.getpid(), signal.SIGKILL)
    _memory._write = killed
    memory.remember(".models/cut", "tag", "cd" * 32, "refused", None, "junk")
    memory.save()
""")


def test_a_process_killed_while_it_writes_its_notes_leaves_every_note_written_before(tmp_path):
    """A process is killed inside the transaction that writes its notes: the memory still reads, with every note
    written before it and none of that transaction's."""
    root = tmp_path / "machine"
    root.mkdir()
    child = subprocess.run([sys.executable, "-c", KILLED_WRITING, str(root)], cwd=ROOT, timeout=120)
    assert child.returncode == -9
    memory = _memory.Memory(str(root))
    assert memory.refusal(".models/before", "tag") is not None and memory.refusal(".models/cut", "tag") is None


def test_the_memory_keeps_the_newest_digests_of_local_files_within_its_bound(tmp_path, monkeypatch):
    """The digests of local files (no listing names them) are kept within the bound, the newest."""
    monkeypatch.setattr(_memory.Memory, "MAX_LOCAL", 40)
    root = tmp_path / "machine"
    repository = Repository(str(root), NoOpRemote(), default_repository=True)
    memory = repository._sync.memory
    for i in range(100):
        path = root / f"f{i}"
        path.write_bytes(b"%d" % i)
        memory.local_sha256(str(path), f"f{i}")
        memory.save()
    with sqlite3.connect(os.path.join(str(root), MEMORY)) as connection:
        kept = {path for (path,) in connection.execute("SELECT path FROM local")}
    assert kept == {f"f{i}" for i in range(60, 100)}


# --- the memory of an earlier version ------------------------------------------------------------------------------


def earlier_memory(root, notes):
    """Write ``notes`` ((section, key, *values)) as an earlier version of the library wrote its memory."""
    with open(os.path.join(str(root), MEMORY), "w", encoding="utf-8") as sink:
        sink.write(json.dumps({"format": 2}) + "\n")
        for note in notes:
            sink.write(json.dumps(list(note), separators=(",", ":")) + "\n")


def test_a_machine_upgrading_keeps_every_verdict_its_earlier_memory_holds(key, team):
    """Bob's earlier version of the library judged 30 junk records and noted a plant (a record no key verifies), one
    note a line. Once upgraded, his first process downloads neither the junk nor the plant, holds the plant as a
    note, and the memory is the database from then on."""
    saved_and_pushed(team.machine(), scaler(1), "m")
    junk = planted(team, 30)
    plant = planted(team, 1, "long")[0]
    bob, wire = wired(team)
    bob.models()
    held = rows(root_of(bob))
    notes = []
    for path in junk + [plant]:
        values = held[path]
        notes.append(("file", path, values["f_tag"], values["f_sha256"], values["f_verdict"], None, values["f_why"]))
    record = json.loads(bytes(team.bucket.get(plant)))
    notes.append(("version", plant, held[plant]["v_tag"], record["name"], None, record["repo_path"]))
    os.remove(os.path.join(root_of(bob), MEMORY))
    earlier_memory(root_of(bob), notes)
    later, later_wire = wired(team, root_of(bob))
    assert sorted(later.models()) == ["m"]
    assert not set(later_wire.gets) & (set(junk) | {plant})
    assert uuid.UUID(plant.rsplit("/", 1)[1]) in later.repositories[0].commits
    with open(os.path.join(root_of(bob), MEMORY), "rb") as source:
        assert source.read(16) == b"SQLite format 3\x00"


# --- a memory that does not read -----------------------------------------------------------------------------------


def spoil(path, how, elsewhere):
    if how == "cut":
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


@pytest.mark.parametrize("how", ["cut", "junk bytes", "an earlier format", "a folder", "a link to another file"])
def test_a_memory_that_does_not_read_costs_checks_made_again_never_a_listing_a_save_or_a_push(
        key, team, tmp_path, how):
    """Alice's memory, written after a listing that refused junk, is cut, overwritten with junk or a memory of an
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
    restarted = again(alice)
    assert sorted(restarted.models()) == ["m"]
    assert restarted.repositories[0].push() == []
    v2 = saved_and_pushed(restarted, scaler(2), "m")
    assert again(alice).repositories[0].push() == []
    assert team.machine().load("m").state == TeamScaler(2.0)
    assert [r.uuid for r in again(alice).models()["m"]][-1] == v2.uuid
    assert elsewhere.read_text() == json.dumps({"format": 2}) + "\n"
    if how != "a folder":
        wire.gets.clear()
        again(alice).models()
        assert not set(wire.gets) & set(junk)  # the memory was made afresh, and counts


# --- what the memory keeps, note by note --------------------------------------------------------------------------


def test_a_listing_drops_the_notes_of_its_folder_s_files_it_no_longer_names_and_no_others(tmp_path):
    """Of the notes of a folder a listing made here names, those of files it does not name go at the next write;
    those of files it names, those of folders it did not list (an archive's, say) and those this process set since
    the listing are kept. Two processes' notes of one file, of different kinds, are both kept."""
    root = str(tmp_path)
    first = _memory.Memory(root)
    for path in (".models/listed", ".models/gone", ".models/learned-since", "blocks/a/b/m.zip"):
        first.remember(path, "tag", "ab" * 32, "good")
    first.save()
    first.listed(".models", {"listed": None})
    first.remember(".models/learned-since", "tag", "cd" * 32, "good")
    first.save()
    assert noted(root) == {".models/listed", ".models/learned-since", "blocks/a/b/m.zip"}
    other = _memory.Memory(root)
    first.warned(".models/listed", "tag", "a warning")
    other.claim(".models/listed", "tag", "m", None)
    first.save()
    other.save()
    again_ = _memory.Memory(root)
    assert again_.warned(".models/listed", "tag", "a warning") and again_.claimed(".models/listed", "tag") == ("m", None)
    assert again_.good(".models/listed", "tag")


def test_the_tag_worked_out_of_a_local_file_is_worked_out_again_once_the_file_changed(key, team, tmp_path):
    """A machine knows from the listing's tag that the remote holds the bytes of a local file; once the local file
    is written over (same size, other bytes), the same repository object no longer takes the remote's bytes for
    its own."""
    here = team.machine()
    saved_and_pushed(here, scaler(1), "m")
    repository = here.repositories[0]
    files = repository._sync.files
    path = f".models/{next(iter(repository.commits))}"
    files.list(".models")
    local = os.path.join(repository.root, path)
    assert files.same_bytes(path, local)
    with open(local, "rb") as source:
        data = source.read()
    with open(local, "wb") as sink:
        sink.write(data[:-1] + (b"x" if data[-1:] != b"x" else b"y"))
    os.utime(local, ns=(os.stat(local).st_atime_ns, os.stat(local).st_mtime_ns + 10_000_000))
    assert not files.same_bytes(path, local)
