"""``cache`` refuses what a load refuses from the signatures alone, before anything is downloaded: without a key every
version of a repository with a remote (unless the caller says trusted=True), with one a version that does not
authenticate, or a name whose latest version that does is followed by one that does not. So a stranger's archive
of any size costs a cache call nothing, and nothing refused is left on disk. Machines are repository folders over
our loopback S3 store, s3rver and the Artifactory loopback."""
import dataclasses
import os
import uuid

import pytest
from store_paths import commit_signature, earlier_commit_signature
from test_store_key_files import Wire, eight_junk_entries
from test_store_repairs import keys, remote_for, scaler, team  # noqa: F401 - fixtures
from test_store_signatures import KEY, TeamScaler, saved_and_pushed

from divevi_ro_zera.deps.brevane_core import signing
from divevi_ro_zera.deps.brevane_core.beta.catalog import ModelCommitMetadata, Repository

MiB = 1 << 20


def planted_on(team, parent, data):
    """The stranger's version of the name of ``parent`` on it, unsigned, whose archive holds ``data``."""
    commit_id = uuid.uuid4()
    fields = {field.name: getattr(parent, field.name) for field in dataclasses.fields(parent)}
    fields.update(uuid=commit_id, parent_uuid=parent.uuid,
                  repo_path=parent.repo_path.replace(str(parent.uuid), str(commit_id)))
    record = ModelCommitMetadata(**fields)
    team.bucket.put(f".models/{commit_id}", Repository._record_text(record).encode())
    team.bucket.put(record.repo_path, data)
    return record


def wired(team):
    wire = Wire(remote_for(team.bucket))
    return team.machine(wire), wire


def folder_bytes(catalog):
    root = catalog.repositories[0].root
    return sum(os.path.getsize(os.path.join(folder, name)) for folder, _, names in os.walk(root) for name in names)


def refused_before_any_download(machine, wire, model, refusal, archives, match=None):
    """``machine.cache(model)`` raises ``refusal``, twice, and asks the store for none of ``archives``."""
    for _ in range(2):
        with pytest.raises(refusal, match=match):
            machine.cache(model)
    assert not set(wire.gets) & {record.repo_path for record in archives}
    for record in archives:
        assert not os.path.lexists(os.path.join(machine.repositories[0].root, record.repo_path))
        assert not machine.cached(record.uuid)


def test_cache_without_a_key_downloads_nothing_unless_trusted(team, monkeypatch):
    """The team saved v1 under its key; the stranger put on it an unsigned v2 whose archive is 20 MiB that are no
    zip. Bob, without a key, caches `m` and each version: every call is refused (UnsignedArchiveError) before any
    archive is asked for, and his folder holds nothing of them. With trusted=True v1's archive is downloaded."""
    keys(monkeypatch, KEY)
    v1 = saved_and_pushed(team.machine(), scaler(1), "m")
    v2 = planted_on(team, v1, bytes(20 * MiB))
    keys(monkeypatch, None)
    bob, wire = wired(team)
    for model in ("m", v1.uuid, v2.uuid):
        refused_before_any_download(bob, wire, model, signing.UnsignedArchiveError, [v1, v2],
                                    match="no store key is set")
    assert folder_bytes(bob) < MiB
    bob.cache(v1.uuid, trusted=True)
    assert v1.repo_path in wire.gets and bob.cached(v1.uuid)
    assert bob.load(v1.uuid, trusted=True).state == TeamScaler(1.0)


def test_cache_with_a_key_refuses_what_does_not_verify_before_downloading_it(team, monkeypatch):
    """The team saved v1 and v2; the stranger wrote junk over v2's commit signatures and 20 MiB that are no zip
    over its archive. Carol, on the team's key, lists the models and caches v2 and `m` (whose latest version that verifies, v1, v2
    follows): both are refused before any archive is asked for. v1 is cached, within its signed size."""
    keys(monkeypatch, KEY)
    alice = team.machine()
    v1 = saved_and_pushed(alice, scaler(1), "m")
    v2 = saved_and_pushed(alice, scaler(2), "m")
    for path in (commit_signature(v2.uuid), earlier_commit_signature(v2.uuid)):
        team.bucket.put(path, eight_junk_entries(team.bucket.get(path)))
    team.bucket.put(v2.repo_path, bytes(20 * MiB))
    carol, wire = wired(team)
    carol.models()
    refused_before_any_download(carol, wire, v2.uuid, signing.AlteredArchiveError, [v1, v2])
    refused_before_any_download(carol, wire, "m", signing.AlteredArchiveError, [v1, v2],
                                match="is not loaded by name")
    assert folder_bytes(carol) < MiB
    carol.cache(v1.uuid)
    assert wire.gets.count(v1.repo_path) == 1 and carol.cached(v1.uuid)
    assert carol.load(v1.uuid).state == TeamScaler(1.0)
