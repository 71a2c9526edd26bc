"""Without a store key nothing of a repository with a remote loads (nothing can be checked), unless the caller
says trusted=True: a load is refused before any archive is downloaded, so a stranger's archive of any size costs
nothing and nothing refused is left on disk. The stores are our loopback Artifactory-like server and our
loopback S3 store, which record every request they get."""
import io
import os
import uuid
import zipfile
from urllib.parse import unquote

import pytest
from artifactory_server import API_KEY, REPO, USERNAME
from catalog_blocks import TeamBlock
from test_s3_stores import LoopbackBucket, remote_of
from test_store_signatures import KEY, TeamScaler, forge

from divevi_ro_zera.deps.brevane_core import signing
from divevi_ro_zera.deps.brevane_core.beta.catalog import ArtifactCatalog, Repository
from divevi_ro_zera.deps.brevane_core.beta.remotes import ArtifactoryRemote

MiB = 1 << 20


class Store:
    """A loopback store several machines share, with the paths of the GET requests it answered."""

    def __init__(self, kind, request, tmp_path):
        self.tmp_path, self.count = tmp_path, 0
        if kind == "artifactory":
            server = request.getfixturevalue("artifactory_server")
            self.remote = lambda: ArtifactoryRemote(server.url, REPO, USERNAME, API_KEY)
            self.put = server.put
            self._requests = lambda: [(m, path) for m, path, _ in server.requests]
        else:
            store = request.getfixturevalue("s3_store")
            bucket = LoopbackBucket(store)
            self.remote = lambda: remote_of(bucket)
            self.put = bucket.put
            self._requests = lambda: [(m, path) for m, path, *_ in store.storage_requests()]

    def machine(self):
        self.count += 1
        return ArtifactCatalog([Repository(str(self.tmp_path / f"machine{self.count}"), self.remote(),
                                           default_repository=True)])

    def gets(self):
        return [unquote(path.split("?", 1)[0]) for method, path in self._requests() if method == "GET"]


@pytest.fixture(params=["artifactory", "s3"])
def store(request, tmp_path):
    return Store(request.param, request, tmp_path)


def large_zip(size):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as archive:
        archive.writestr("config.yml", "x: 1\n")
        archive.writestr("blob", os.urandom(size))
    return out.getvalue()


def folder_bytes(root):
    return sum(os.path.getsize(os.path.join(folder, name)) for folder, _, names in os.walk(root) for name in names)


STRANGERS = {"a zip archive of 20 MiB": lambda: large_zip(20 * MiB), "20 MiB that are no zip": lambda: bytes(20 * MiB)}


@pytest.mark.parametrize("planted", STRANGERS)
def test_a_load_without_a_key_is_refused_before_any_archive_is_downloaded(store, monkeypatch, planted):
    """The team saved v1 under its key; a stranger put a version of `m` on it whose archive is large. A machine
    without the key (a job whose secret did not reach it) loads `m` by name twice and each version by its commit
    id: every load is refused with UnsignedArchiveError, no archive is asked of the store, and nothing of either
    archive is left in its folder. Each way on the refusal names works: trusted=True loads, and so does setting the
    team's key, which leaves the stranger's version out."""
    monkeypatch.setenv(signing.KEY_VARIABLE, KEY)
    alice = store.machine()
    v1 = alice.save(TeamBlock(TeamScaler(1.0)), ["en"], model_name="m")
    alice.repositories[0].push()
    commit_id = uuid.uuid4()
    stranger = forge(store, v1, uuid=commit_id, parent_uuid=v1.uuid,
                     repo_path=v1.repo_path.replace(str(v1.uuid), str(commit_id)))
    store.put(stranger.repo_path, STRANGERS[planted]())
    monkeypatch.delenv(signing.KEY_VARIABLE)
    bob = store.machine()
    root = bob.repositories[0].root
    for model in ("m", "m", stranger.uuid, v1.uuid):
        with pytest.raises(signing.UnsignedArchiveError) as info:
            bob.load(model)
        message = str(info.value)
        assert "no store key is set" in message and "trusted=True" in message and signing.KEY_VARIABLE in message
    archives = {v1.repo_path, stranger.repo_path}
    assert not [path for path in store.gets() if any(path.endswith(archive) for archive in archives)]
    assert not [archive for archive in archives if os.path.lexists(os.path.join(root, archive))]
    assert folder_bytes(root) < MiB
    assert bob.load(v1.uuid, trusted=True).state == TeamScaler(1.0)  # the way on, followed as written
    monkeypatch.setenv(signing.KEY_VARIABLE, KEY)
    # With the team's key the stranger's version takes no part; as it follows the team's latest version, a load by
    # name is refused (it may be the team's newer version, its signature removed), naming it and the withdrawal.
    with pytest.warns(signing.StoreWarning, match=str(stranger.uuid)):
        with pytest.raises(signing.AlteredArchiveError, match="is not loaded by name") as info:
            bob.load("m")
    assert f"catalog.delete(UUID('{stranger.uuid}'))" in str(info.value)
    bob.delete(stranger.uuid)  # the refusal's way on, as written
    assert bob.load("m").state == TeamScaler(1.0)
    assert not [path for path in store.gets() if path.endswith(stranger.repo_path)]
