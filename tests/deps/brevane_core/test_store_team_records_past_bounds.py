"""A record the team saved with an earlier version of the library, which did not bound the languages, past the bounds
this version sets on a record's fields: where it is the team's (a signature held here verifies it under a key set
here; without a key, in a folder of one's own) it reads as saved on every machine, the one that saved it included,
and the name's history goes on from it; what no key verifies stays bounded, in a store and in a shared folder.
Machines are folders over our loopback S3 store."""
import json
import os
import uuid

import pytest
from test_s3_stores import LoopbackBucket, remote_of
from test_store_repairs import keys, scaler
from test_store_signatures import KEY, TeamScaler

from divevi_ro_zera.deps.brevane_core.beta.catalog import ArtifactCatalog, Repository, _records
from divevi_ro_zera.deps.brevane_core.beta.remotes import NoOpRemote

MANY = [f"l{i:03d}" for i in range(300)]  # more languages than a record of this version holds


@pytest.fixture
def bucket(s3_store):
    return LoopbackBucket(s3_store)


def machine(bucket, folder):
    return ArtifactCatalog([Repository(str(folder), remote_of(bucket) if bucket else NoOpRemote(),
                                       default_repository=True)])


def saved_by_an_earlier_version(monkeypatch, catalog, factor, languages):
    """A save as an earlier version of the library made it: no bound on the languages."""
    with monkeypatch.context() as earlier:
        earlier.setattr(_records, "MAX_LANGUAGES", 10 ** 6)
        return catalog.save(scaler(factor), languages, model_name="m")


@pytest.mark.parametrize("reader", ["a new machine", "the machine that saved it, later", "a new machine, one file"])
def test_a_record_the_team_signed_past_a_bound_reads_and_the_name_goes_on_from_it(bucket, tmp_path, monkeypatch,
                                                                                  reader):
    """Alice saves `m` v1, then, with an earlier version, v2 with 300 languages, and pushes. Every keyed machine
    loads v2 by name and by commit id, lists both, and saves on v2; after that push, a machine reading as the
    earlier version did sees one unbranched history. ("one file": the store holds only the one signature file of
    every key that earlier versions wrote, as a store of theirs does.)"""
    keys(monkeypatch, KEY)
    alice = machine(bucket, tmp_path / "alice")
    v1 = alice.save(scaler(1), ["python"], model_name="m")
    v2 = saved_by_an_earlier_version(monkeypatch, alice, 2, MANY)
    alice.repositories[0].push()
    if reader == "a new machine, one file":
        for name in bucket.keys():
            if name.startswith(".models/") and name.count(".") == 2:  # <id>.<fingerprint>.sig: this version's own
                bucket.remove(name)
    here = machine(bucket, tmp_path / "alice" if reader.startswith("the machine") else tmp_path / "bob")
    assert here.load("m").state == TeamScaler(2.0)
    assert here.load(v2.uuid).state == TeamScaler(2.0)
    assert [version.uuid for version in here.models()["m"]] == [v1.uuid, v2.uuid]
    assert here.repositories[0].commits[v2.uuid].languages == MANY
    v3 = here.save(scaler(3), ["python"], model_name="m")
    assert v3.parent_uuid == v2.uuid
    here.repositories[0].push()
    earlier = machine(bucket, tmp_path / "carol")
    with monkeypatch.context() as lifted:
        lifted.setattr(_records, "MAX_LANGUAGES", 10 ** 6)
        assert [version.uuid for version in earlier.models()["m"]] == [v1.uuid, v2.uuid, v3.uuid]
        assert earlier.load("m").state == TeamScaler(3.0)


def test_an_earlier_versions_record_in_a_folder_of_ones_own_without_a_key_reads(tmp_path, monkeypatch):
    keys(monkeypatch, None)
    own = machine(None, tmp_path / "own")
    own.save(scaler(1), ["python"], model_name="m")
    v2 = saved_by_an_earlier_version(monkeypatch, own, 2, MANY)
    later = machine(None, tmp_path / "own")
    assert later.load("m").state == TeamScaler(2.0) and later.repositories[0].commits[v2.uuid].languages == MANY
    assert later.save(scaler(3), ["python"], model_name="m").parent_uuid == v2.uuid


def record_past_a_bound(name, parent=None):
    commit_uuid = uuid.uuid4()
    return commit_uuid, json.dumps(dict(
        repo_path=f"blocks/forecasting/team/plant_@{commit_uuid}.zip", name=name, kind="block",
        feature="forecasting", algorithm="team", module_id="test.store.team_block", languages=MANY,
        library_version="0.0.1", uuid=str(commit_uuid), parent_uuid=None if parent is None else str(parent)))


@pytest.mark.parametrize("where", ["the store, keyed", "the store, no key", "a shared folder, keyed"])
def test_a_record_past_a_bound_that_no_key_verifies_is_still_no_record(bucket, tmp_path, monkeypatch, where):
    """A stranger writes unsigned records past a bound: one on `m`'s latest version, one of a new name. No machine
    holds either (nothing of them is noted or kept), and a save of `m` goes on the team's latest."""
    keys(monkeypatch, KEY)
    shared = where.startswith("a shared folder")
    alice = machine(None if shared else bucket, tmp_path / "alice")
    latest = alice.save(scaler(1), ["python"], model_name="m")
    plants = [record_past_a_bound("m", parent=latest.uuid), record_past_a_bound("n")]
    if shared:
        for commit_uuid, text in plants:
            with open(os.path.join(alice.repositories[0].root, ".models", str(commit_uuid)), "w") as written:
                written.write(text)
    else:
        alice.repositories[0].push()
        bucket.put_many([(f".models/{commit_uuid}", text.encode()) for commit_uuid, text in plants])
        keys(monkeypatch, None if where.endswith("no key") else KEY)
    here = machine(None if shared else bucket, tmp_path / ("alice" if shared else "bob"))
    assert list(here.models()) == ["m"]
    assert not {commit_uuid for commit_uuid, _ in plants} & set(here.repositories[0].commits)
    keys(monkeypatch, KEY)
    assert here.save(scaler(2), ["python"], model_name="m").parent_uuid == latest.uuid
