"""What records a stranger who can write the store plants cost a machine: a record whose field is longer than a record
needs is no record on any machine (refused once, never held), a record of an earlier version of the library still
reads, a save whose record would be too long is refused before anything is written; and on a machine with the key, a
planted record that no key verifies is held as a note of its id, name and parent, once per machine (a later process
downloads nothing of it), from which the refusals it causes are given and their ways out run as written, and which
leaves once the store no longer lists it. Machines are folders over our loopback S3 store (which counts requests)."""
import json
import logging
import os
import re
import uuid
from uuid import UUID

import pytest
from test_s3_stores import LoopbackBucket, remote_of
from test_store_repairs import keys, scaler
from test_store_requests import Requests
from test_store_signatures import KEY, TeamScaler

from divevi_ro_zera.deps.brevane_core import signing
from divevi_ro_zera.deps.brevane_core.beta.catalog import ArtifactCatalog, ModelCommitMetadata, Repository
from divevi_ro_zera.deps.brevane_core.beta.catalog._records import (
    MAX_FIELD_CHARACTERS, MAX_LANGUAGE_CHARACTERS, MAX_LANGUAGES, NOTE_NAME_CHARACTERS, NotedCommit)
from divevi_ro_zera.deps.brevane_core.beta.catalog.repository import UnverifiedRival
from divevi_ro_zera.deps.brevane_core.beta.remotes import NoOpRemote


@pytest.fixture
def bucket(s3_store):
    return LoopbackBucket(s3_store)


def machine(bucket, folder):
    return ArtifactCatalog([Repository(str(folder), remote_of(bucket), default_repository=True)])


def planted(name, parent=None, **fields):
    """A record of a version of ``name`` on ``parent`` that anyone can write (no key needed), ``fields`` changed."""
    commit_uuid = uuid.uuid4()
    record = dict(repo_path=f"blocks/forecasting/team/plant_@{commit_uuid}.zip", name=name, kind="block",
                  feature="forecasting", algorithm="team", module_id="test.store.team_block", languages=["en"],
                  library_version="0.0.1", uuid=str(commit_uuid), parent_uuid=None if parent is None else str(parent))
    record.update(fields)
    return commit_uuid, json.dumps(record).encode()


def gets(requests):
    return [what for method, what in requests() if method == "GET" and not what.startswith("list ")]


def held_files(catalog):
    return sorted(os.listdir(os.path.join(catalog.repositories[0].root, ".models")))


LONG = {
    "library_version": dict(library_version="1" * (MAX_FIELD_CHARACTERS["library_version"] + 1)),
    "name": dict(name="n" * (MAX_FIELD_CHARACTERS["name"] + 1)),
    "module_id": dict(module_id="m" * (MAX_FIELD_CHARACTERS["module_id"] + 1)),
    "languages": dict(languages=["en"] * (MAX_LANGUAGES + 1)),
    "a language": dict(languages=["x" * (MAX_LANGUAGE_CHARACTERS + 1)]),
    "repo_path": dict(repo_path="blocks/forecasting/team/" + "p" * MAX_FIELD_CHARACTERS["repo_path"] + ".zip"),
}


@pytest.mark.parametrize("key", [KEY, None], ids=["key", "no key"])
@pytest.mark.parametrize("field", LONG)
def test_a_record_whose_field_is_longer_than_a_record_needs_is_no_record_on_any_machine(bucket, tmp_path, monkeypatch,
                                                                                        key, field):
    """Three records of new names whose field is one past its bound: a machine, with the key or without, holds none
    of them (on disk or in its table) and lists only the team's model; its later process does not download them
    again. A record at every bound reads: a machine without a key lists it (it cannot tell it from a teammate's)."""
    keys(monkeypatch, KEY)
    team = machine(bucket, tmp_path / "alice")
    team.save(scaler(1), ["en"], model_name="m")
    team.repositories[0].push()
    plants = [planted(**{"name": f"junk{i}", **LONG[field]}) for i in range(3)]
    bucket.put_many([(f".models/{commit_uuid}", data) for commit_uuid, data in plants])
    at_bounds, data = planted("b" * MAX_FIELD_CHARACTERS["name"], library_version="1" * 256,
                              languages=["x" * MAX_LANGUAGE_CHARACTERS] * MAX_LANGUAGES)
    bucket.put(f".models/{at_bounds}", data)

    keys(monkeypatch, key)
    here = machine(bucket, tmp_path / "machine")
    listed = set(here.models())
    table = here.repositories[0].commits
    assert not {commit_uuid for commit_uuid, _ in plants} & set(table)
    assert not {str(commit_uuid) for commit_uuid, _ in plants} & set(held_files(here))
    assert listed == ({"m"} if key is not None else {"m", "b" * MAX_FIELD_CHARACTERS["name"]})
    if key is None:
        assert table[at_bounds].languages == ["x" * MAX_LANGUAGE_CHARACTERS] * MAX_LANGUAGES
    requests = Requests(bucket)
    machine(bucket, tmp_path / "machine").repositories[0].fetch()
    assert not {f".models/{commit_uuid}" for commit_uuid, _ in plants} & set(gets(requests))


@pytest.mark.parametrize("on", ["a new name", "a parent"])
@pytest.mark.parametrize("languages", [["x" * (MAX_LANGUAGE_CHARACTERS + 1)], ["en"] * (MAX_LANGUAGES + 1)],
                         ids=["a long language", "too many languages"])
def test_a_save_whose_record_would_be_longer_than_a_record_needs_is_refused_before_anything_is_written(
        tmp_path, monkeypatch, languages, on):
    """A save whose record would pass a field's bound, of a new name or on a parent, writes nothing and is refused;
    one within the bounds goes on."""
    keys(monkeypatch, KEY)
    own = ArtifactCatalog([Repository(str(tmp_path / "own"), NoOpRemote(), default_repository=True)])
    parent = own.save(scaler(1), ["en"], model_name="m") if on == "a parent" else None

    def written():
        return sorted(os.path.join(folder, name) for folder, _, names in os.walk(tmp_path / "own") for name in names
                      if not name.endswith((".lock", ".remote-checks")))
    before = written()
    with pytest.raises(ValueError, match="Cannot save model `m`: its field `languages`"):
        own.save(scaler(1), languages, model_name="m", parent=parent)
    assert written() == before
    assert own.save(scaler(1), ["en"] * MAX_LANGUAGES, model_name="m", parent=parent).languages == \
        ["en"] * MAX_LANGUAGES


EARLIER = {
    "compact, no languages, no parent": '{{"repo_path": "blocks/forecasting/arima/m_@{id}.zip", "name": "m", '
                                        '"kind": "block", "feature": "forecasting", "algorithm": "arima", "module_id": '
                                        '"test.catalog.arima", "languages": null, "library_version": "0.0.1", '
                                        '"uuid": "{id}", "parent_uuid": null}}',
    "indented, on a parent": '{{\n  "repo_path": "blocks/forecasting/arima/m_@{id}.zip",\n  "name": "m",\n  "kind": '
                             '"block",\n  "feature": "forecasting",\n  "algorithm": "arima",\n  "module_id": '
                             '"8d1c2a3e-1f27-4b5c-9c1e-0d6f2b7a9e11",\n  "languages": ["en", "de", "fr"],\n  '
                             '"library_version": "1.4.0.dev3+g1a2b3c4.d20240101",\n  "uuid": "{id}",\n  '
                             '"parent_uuid": "{parent}"\n}}',
}


@pytest.mark.parametrize("text", EARLIER.values(), ids=EARLIER)
def test_a_record_an_earlier_version_of_the_library_wrote_still_reads(tmp_path, text):
    commit_uuid, parent = uuid.uuid4(), uuid.uuid4()
    folder = tmp_path / "own" / ".models"
    folder.mkdir(parents=True)
    (folder / str(commit_uuid)).write_text(text.format(id=commit_uuid, parent=parent))
    record = Repository(str(tmp_path / "own"), NoOpRemote()).commits[commit_uuid]
    assert type(record) is ModelCommitMetadata and record.name == "m"
    assert record.repo_path.endswith(f"{commit_uuid}.zip")
    assert record.parent_uuid in (None, parent)


def test_planted_records_cost_a_keyed_machine_a_note_each_once_and_leave_with_the_junk(bucket, tmp_path,
                                                                                       monkeypatch):
    """Alice saves `m` and pushes. The stranger plants three records: two of new names and one on `m`'s latest
    version. A machine with the key holds each as a note (its id, name and parent; no file of it), and refuses a
    save of `m` beside the plant; its later process reads no note when it starts, downloads none of the records
    again and refuses the same save, naming the plant; a later process's lookup by commit id finds a plant without
    a fetch. Once the stranger's records are removed from the store, the next process holds no note, its lookup by
    commit id finds no plant, and the save goes on."""
    keys(monkeypatch, KEY)
    alice = machine(bucket, tmp_path / "alice")
    latest = alice.save(scaler(1), ["en"], model_name="m")
    alice.repositories[0].push()
    plants = [planted("junk0"), planted("junk1"), planted("m", parent=latest.uuid)]
    bucket.put_many([(f".models/{commit_uuid}", data) for commit_uuid, data in plants])
    on_latest = plants[2][0]

    here = machine(bucket, tmp_path / "machine")
    for process in range(2):
        requests = Requests(bucket)
        assert set(here.models()) == {"m"}
        table = here.repositories[0].commits
        for commit_uuid, data in plants:
            note = table[commit_uuid]
            assert type(note) is NotedCommit and note.name == json.loads(data)["name"]
        assert table[on_latest].parent_uuid == latest.uuid
        assert not {str(commit_uuid) for commit_uuid, _ in plants} & {name[:36] for name in held_files(here)}
        if process:
            assert not {f".models/{commit_uuid}" for commit_uuid, _ in plants} & set(gets(requests))
        with pytest.raises(UnverifiedRival, match=str(on_latest)):
            here.save(scaler(2), ["en"], model_name="m")
        here = machine(bucket, tmp_path / "machine")
        # Before any fetch, the later process holds none of the notes: a step reads those it touches.
        assert not {commit_uuid for commit_uuid, _ in plants} & set(here.repositories[0].commits)
    assert here.exists(plants[0][0]) and type(here.repositories[0].commits[plants[0][0]]) is NotedCommit

    for commit_uuid, _ in plants:
        bucket.remove(f".models/{commit_uuid}")
    here.models()
    assert set(here.repositories[0].commits) == {latest.uuid}
    assert not machine(bucket, tmp_path / "machine").exists(plants[0][0])  # its note left with it
    assert here.save(scaler(2), ["en"], model_name="m").parent_uuid == latest.uuid


def test_the_ways_out_of_a_plant_held_as_a_note_run_as_written_in_a_later_process(bucket, tmp_path, monkeypatch):
    """The stranger plants a version on `m`'s latest. A later process of a machine with the key, which holds the
    plant as a note it remembers, is refused a save (``UnverifiedRival``) and a load by name, and a load of the plant
    by commit id is refused as unsigned; the refusal's withdrawal, run as written, reads the plant's record from the
    store once and withdraws it; the save goes on, and its push reaches another machine, which loads the new version
    by name. A load of the plant with trusted=True loads it as the store holds it."""
    keys(monkeypatch, KEY)
    alice = machine(bucket, tmp_path / "alice")
    latest = alice.save(scaler(1), ["en"], model_name="m")
    alice.repositories[0].push()
    dave = machine(bucket, tmp_path / "dave")
    plant = dave.save(scaler(9), ["en"], model_name="p")  # a version the stranger saved, re-filed on `m`'s latest
    record = dict(json.loads(Repository._record_text(plant)), name="m", parent_uuid=str(latest.uuid))
    with open(os.path.join(dave.repositories[0].root, plant.repo_path), "rb") as archive:
        bucket.put(plant.repo_path, archive.read())
    bucket.put(f".models/{plant.uuid}", json.dumps(record).encode())

    machine(bucket, tmp_path / "bob").models()
    bob = machine(bucket, tmp_path / "bob")
    bob.repositories[0].fetch()
    with pytest.raises(UnverifiedRival) as refused:
        bob.save(scaler(2), ["en"], model_name="m")
    with pytest.raises(signing.AlteredArchiveError, match="not loaded by name"):
        bob.load("m")
    with pytest.raises(signing.UnsignedArchiveError):
        bob.load(plant.uuid)
    assert bob.load(plant.uuid, trusted=True).state == TeamScaler(9.0)
    code = re.search(r"catalog\.delete\(UUID\('[0-9a-f-]{36}'\)\)", str(refused.value)).group(0)
    assert str(plant.uuid) in code
    eval(code, {"catalog": bob, "UUID": UUID})  # noqa: S307 - the refusal's own code, run as a user runs it
    assert bob.repositories[0].commits[plant.uuid].deleted
    saved = bob.save(scaler(2), ["en"], model_name="m")
    bob.repositories[0].push()
    assert machine(bucket, tmp_path / "erin").load("m").state == TeamScaler(2.0) and saved.parent_uuid == latest.uuid


def test_a_record_held_whole_that_no_key_verifies_is_known_by_its_bytes_after_the_memory_is_lost(
        bucket, tmp_path, monkeypatch):
    """The stranger plants a record of a new name; Bob, without a key, takes it in whole. Once his key is set, the
    plant verifies under none of his keys, but he holds its record: a later process whose memory of the store was
    lost knows the remote's file by the bytes it holds (the listing's tag is theirs) and downloads nothing of it."""
    keys(monkeypatch, KEY)
    alice = machine(bucket, tmp_path / "alice")
    alice.save(scaler(1), ["en"], model_name="m")
    alice.repositories[0].push()
    plant, data = planted("junk")
    bucket.put(f".models/{plant}", data)
    keys(monkeypatch, None)
    bob = machine(bucket, tmp_path / "bob")
    bob.repositories[0].fetch()
    assert str(plant) in held_files(bob)
    keys(monkeypatch, KEY)
    machine(bucket, tmp_path / "bob").models()
    os.remove(tmp_path / "bob" / ".remote-checks")
    requests = Requests(bucket)
    later = machine(bucket, tmp_path / "bob")
    assert set(later.models()) == {"m"} and type(later.repositories[0].commits[plant]) is ModelCommitMetadata
    assert f".models/{plant}" not in gets(requests)


def planted_on_latest(bucket, tmp_path, monkeypatch):
    """Alice saves `m` under the team's key and pushes; the stranger plants a version on it: (her machine, `m`'s
    latest, the plant's commit id, its record's bytes)."""
    keys(monkeypatch, KEY)
    alice = machine(bucket, tmp_path / "alice")
    latest = alice.save(scaler(1), ["en"], model_name="m")
    alice.repositories[0].push()
    plant, data = planted("m", parent=latest.uuid)
    bucket.put(f".models/{plant}", data)
    return alice, latest, plant, data


@pytest.mark.parametrize("rewritten", ["another record", "junk"])
def test_a_note_follows_its_record_file_and_stands_while_that_reads_as_no_record(bucket, tmp_path, monkeypatch,
                                                                                 rewritten):
    """Alice saves `m` and pushes; the stranger plants a version on it. A machine with the key notes it there. The
    stranger rewrites its record file: with another record (one that starts the name), the note follows it, in this
    process and the next; with junk, which reads as no record, the note stands as it was and a save on `m`'s latest
    stays refused, in this process and the next. A process made before the key was set, given it, downloads
    nothing of the plant either."""
    alice, latest, plant, data = planted_on_latest(bucket, tmp_path, monkeypatch)
    here = machine(bucket, tmp_path / "machine")
    here.models()
    assert here.repositories[0].commits[plant].parent_uuid == latest.uuid
    record = dict(json.loads(data), parent_uuid=None)
    bucket.put(f".models/{plant}", json.dumps(record).encode() if rewritten == "another record" else b"junk")
    expected = None if rewritten == "another record" else latest.uuid
    for catalog in (here, machine(bucket, tmp_path / "machine")):
        catalog.models()
        assert catalog.repositories[0].commits[plant].parent_uuid == expected
        if expected is not None:
            with pytest.raises(UnverifiedRival, match=str(plant)):
                catalog.save(scaler(3), ["en"], model_name="m")
    keys(monkeypatch, None)
    unkeyed = machine(bucket, tmp_path / "machine")
    keys(monkeypatch, KEY)
    requests = Requests(bucket)
    unkeyed.models()
    assert unkeyed.repositories[0].commits[plant].parent_uuid == expected
    assert f".models/{plant}" not in gets(requests)


def test_a_plant_of_a_long_name_stands_in_the_way_of_that_name_only(bucket, tmp_path, monkeypatch):
    """The team saves two names of over 800 characters that differ only at their ends. The stranger plants a version of
    the first on its latest. A machine with the key holds it as a note of a name's key (a short prefix and a
    digest), and refuses a save of that name beside it; the other name's save goes on."""
    keys(monkeypatch, KEY)
    stem = "/".join(["n" * 150] * 5) + "/" + "n" * 60  # (a file name holds 255 bytes: folders)
    first, second = stem + "1", stem + "2"
    alice = machine(bucket, tmp_path / "alice")
    latest = alice.save(scaler(1), ["en"], model_name=first)
    other = alice.save(scaler(1), ["en"], model_name=second)
    alice.repositories[0].push()
    plant, data = planted(first, parent=latest.uuid)
    bucket.put(f".models/{plant}", data)
    here = machine(bucket, tmp_path / "machine")
    here.models()
    note = here.repositories[0].commits[plant]
    assert type(note) is NotedCommit and len(note.name) <= NOTE_NAME_CHARACTERS and first not in note.name
    with pytest.raises(UnverifiedRival, match=str(plant)):
        here.save(scaler(2), ["en"], model_name=first)
    assert here.save(scaler(2), ["en"], model_name=second).parent_uuid == other.uuid


def test_a_plant_the_team_withdrew_is_held_withdrawn_by_a_later_process_from_its_start(bucket, tmp_path, monkeypatch,
                                                                                       caplog):
    """The stranger plants a version on `m`'s latest; Alice withdraws it and pushes. Bob's machine takes the plant in
    as a note with its withdrawal. A later process of Bob, before any fetch, holds it withdrawn (its delete record
    names the note it remembers, not "no commit record"), and his save of `m` goes on the latest."""
    alice, latest, plant, data = planted_on_latest(bucket, tmp_path, monkeypatch)
    alice.models()
    alice.delete(plant)
    alice.repositories[0].push()
    machine(bucket, tmp_path / "bob").models()
    caplog.clear()
    with caplog.at_level(logging.WARNING):
        later = machine(bucket, tmp_path / "bob")
        held = later.repositories[0].commits.get(plant)
    assert type(held) is NotedCommit and held.deleted
    assert not [r for r in caplog.records if "names no commit record" in r.getMessage()]
    assert later.save(scaler(2), ["en"], model_name="m").parent_uuid == latest.uuid
