"""Catalogs built from configuration, and models moved between two machines through the loopback servers."""
import logging
import os
import stat
from types import SimpleNamespace

import pytest

from artifactory_server import API_KEY, REPO, USERNAME
from catalog_blocks import ArimaBlock
from object_store import ACCESS_KEY_ID, SECRET_ACCESS_KEY

import divevi_ro_zera.deps.brevane_core as brevane_core
from divevi_ro_zera.deps.brevane_core.beta.catalog import ArtifactCatalog, factory
from divevi_ro_zera.deps.brevane_core.beta.catalog.factory import build_catalog_from_config
from divevi_ro_zera.deps.brevane_core.beta.remotes import ArtifactoryRemote, NoOpRemote, S3Remote

BUCKET = "models"
CREDENTIALS = ("ARTIFACTORY_USERNAME", "ARTIFACTORY_API_KEY", "AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY")


def config_of(*entries):
    return SimpleNamespace(beta=SimpleNamespace(catalog=SimpleNamespace(repos=list(entries))))


def entry(path, remote=None, default=False, nickname="n", readonly=False, drop=()):
    values = {"path": os.fspath(path) if isinstance(path, os.PathLike) else path,
              "remote": remote or {"type": "local"}, "nickname": nickname,
              "readonly": readonly, "default": default}
    for key in drop:
        values.pop(key)
    return values


@pytest.fixture
def logged(caplog):
    caplog.set_level(logging.ERROR, logger="divevi_ro_zera.channel.FACTORY")
    return lambda: [record.getMessage() for record in caplog.records if record.name.endswith(".FACTORY")]


@pytest.fixture
def env_reads(monkeypatch):
    for name in CREDENTIALS:
        monkeypatch.delenv(name, raising=False)
    reads = []
    real = os.getenv

    def getenv(name, *default):
        reads.append(name)
        return real(name, *default)

    monkeypatch.setattr(factory.os, "getenv", getenv)
    return reads


@pytest.mark.parametrize("config", [
    SimpleNamespace(beta=None),
    SimpleNamespace(beta=SimpleNamespace(catalog=None)),
    SimpleNamespace(beta=SimpleNamespace(catalog=SimpleNamespace(repos=[]))),
])
def test_missing_sections(config, logged, env_reads):
    assert build_catalog_from_config(config) is None
    assert logged() == ["<COR77850052E> Configuration does not have catalog or repos"] and env_reads == []


def test_configuration_errors_reach_the_caller(tmp_path, logged):
    with pytest.raises(AttributeError):
        build_catalog_from_config(config=SimpleNamespace())
    for bad in (entry(tmp_path / "x", remote={"type": "s3", "endpoints": "http://127.0.0.1:9"}),
                entry(tmp_path / "x", remote={"type": "artifactory", "url": "http://127.0.0.1:9"}),
                {"path": str(tmp_path / "x"), "default": True}):
        with pytest.raises(KeyError):
            build_catalog_from_config(config_of(entry(tmp_path / "first", default=True), bad))
    assert logged() == []


def test_local_and_other_remote_types(tmp_path, logged, env_reads):
    catalog = build_catalog_from_config(config_of(
        entry(tmp_path / "local", default=True, nickname="here", readonly=False),
        *[entry(tmp_path / f"odd{i}", remote={"type": kind}) for i, kind in enumerate(["S3", "", None, 5])]))
    assert isinstance(catalog, ArtifactCatalog) and logged() == [] and env_reads == []
    first, *odd = catalog.repositories
    assert isinstance(first._remote_client, NoOpRemote) and first.root == str(tmp_path / "local")
    assert (first.nickname, first.read_only, first.default_repository) == ("here", False, True)
    assert [repo._remote_client for repo in odd] == [None] * 4


def test_artifactory_entries_read_credentials_per_entry(tmp_path, logged, env_reads, monkeypatch):
    remote = {"type": "artifactory", "url": "http://127.0.0.1:9", "path": REPO}
    catalog = build_catalog_from_config(config_of(entry(tmp_path / "a", remote, default=True),
                                                  entry(tmp_path / "b", remote)))
    assert env_reads == ["ARTIFACTORY_USERNAME", "ARTIFACTORY_API_KEY"] * 2 and logged() == []
    client = catalog.repositories[0]._remote_client
    assert isinstance(client, ArtifactoryRemote) and (client.username, client.password) == (None, None)
    monkeypatch.setenv("ARTIFACTORY_USERNAME", USERNAME)
    monkeypatch.setenv("ARTIFACTORY_API_KEY", API_KEY)
    client = build_catalog_from_config(config_of(entry(tmp_path / "a", remote, default=True))) \
        .repositories[0]._remote_client
    assert (client.username, client.password) == (USERNAME, API_KEY)


def test_failed_entries_are_skipped(tmp_path, logged):
    blocker = tmp_path / "file"
    blocker.write_text("not a folder")
    catalog = build_catalog_from_config(config_of(
        entry(tmp_path / "one", default=True), entry(tmp_path / "two", drop=["nickname"]),
        entry(tmp_path / "three"), entry(blocker / "repo"), entry(7)))
    assert [repo.name for repo in catalog.repositories] == ["one", "three"]
    messages = logged()
    assert messages[0] == "<COR77850055E> Unknown error while creating a repo 'nickname'"
    assert messages[1].startswith("<COR77850054E> A repo is not a directory [Errno 20]")
    assert messages[2].startswith("<COR77850055E> Unknown error while creating a repo local_repo_root must be text")
    assert len(messages) == 3


def test_permission_error_entry(tmp_path, logged):
    if os.geteuid() == 0:
        locked = "/sys/divevi-catalog-test/repo"  # refused even to the superuser
    else:
        (tmp_path / "locked").mkdir()
        os.chmod(tmp_path / "locked", stat.S_IRUSR | stat.S_IXUSR)
        locked = tmp_path / "locked" / "repo"
    catalog = build_catalog_from_config(config_of(entry(locked), entry(tmp_path / "ok", default=True)))
    assert [repo.name for repo in catalog.repositories] == ["ok"]
    assert logged()[0].startswith("<COR77850053E> Error creating repository with permission error ")


@pytest.mark.parametrize("defaults", [[False, False], [True, True], "all fail"])
def test_no_catalog_without_exactly_one_default(tmp_path, logged, defaults):
    if defaults == "all fail":
        entries = [entry(tmp_path / "a", default=True, drop=["readonly"])]
    else:
        entries = [entry(tmp_path / str(i), default=flag) for i, flag in enumerate(defaults)]
    assert build_catalog_from_config(config_of(*entries)) is None
    assert logged()[-1] == "<COR77850056E> Error creating catalog No default repo"


def test_credentials_never_reach_the_log(tmp_path, logged, monkeypatch):
    secrets = {"ARTIFACTORY_USERNAME": USERNAME, "ARTIFACTORY_API_KEY": API_KEY,
               "AWS_ACCESS_KEY_ID": ACCESS_KEY_ID, "AWS_SECRET_ACCESS_KEY": SECRET_ACCESS_KEY}
    for name, value in secrets.items():
        monkeypatch.setenv(name, value)
    blocker = tmp_path / "file"
    blocker.write_text("")
    artifactory = {"type": "artifactory", "url": "http://127.0.0.1:9", "path": REPO}
    s3 = {"type": "s3", "bucket": BUCKET, "endpoints": "http://127.0.0.1:9"}
    assert build_catalog_from_config(config_of(
        entry(blocker / "a", artifactory), entry(tmp_path / "b", s3, drop=["nickname"]),
        entry(tmp_path / "c", s3, default=None), entry(7, artifactory))) is None
    text = "\n".join(logged())
    assert len(logged()) == 4 and not any(value in text for value in secrets.values())


# --- two machines -----------------------------------------------------------------------------------------------------


@pytest.fixture(params=["artifactory", "s3", "s3rver"])
def shared_remote(request, monkeypatch):
    """The remote description of a loopback server, with its credentials in the environment."""
    if request.param == "artifactory":
        server = request.getfixturevalue("artifactory_server")
        monkeypatch.setenv("ARTIFACTORY_USERNAME", USERNAME)
        monkeypatch.setenv("ARTIFACTORY_API_KEY", API_KEY)
        return {"type": "artifactory", "url": server.url, "path": REPO}
    if request.param == "s3rver":
        bucket = request.getfixturevalue("s3rver")
        monkeypatch.setenv("AWS_ACCESS_KEY_ID", bucket.access_key_id)
        monkeypatch.setenv("AWS_SECRET_ACCESS_KEY", bucket.secret_access_key)
        return {"type": "s3", "bucket": bucket.bucket, "endpoints": bucket.url}
    store = request.getfixturevalue("s3_store")
    store.buckets[BUCKET] = {}
    monkeypatch.setenv("AWS_ACCESS_KEY_ID", ACCESS_KEY_ID)
    monkeypatch.setenv("AWS_SECRET_ACCESS_KEY", SECRET_ACCESS_KEY)
    return {"type": "s3", "bucket": BUCKET, "endpoints": store.url}


def test_save_push_and_load_on_another_machine(tmp_path, shared_remote, monkeypatch, capsys):
    monkeypatch.setenv("DIVEVI_STORE_KEY", "the team's store key")  # the archives are signed and load as saved
    here = build_catalog_from_config(config_of(entry(tmp_path / "here" / "models", shared_remote, default=True)))
    there = build_catalog_from_config(config_of(entry(tmp_path / "there" / "models", shared_remote, default=True)))
    assert isinstance(here.repositories[0]._remote_client, ArtifactoryRemote if shared_remote["type"] ==
                      "artifactory" else S3Remote)
    v0 = here.save(ArimaBlock([1, 0, 0]), ["en"], model_name="sales")
    v1 = here.save(ArimaBlock([2, 1, 1]), ["en"], model_name="sales")
    assert not there.exists("sales")  # nothing reaches the remote before a push
    here.repositories[0].push()

    assert there.exists("sales") and there.exists(v1.uuid)
    assert [c.uuid for c in there.models()["sales"]] == [v0.uuid, v1.uuid]
    assert not there.cached("sales") and not there.cached(v1.uuid)
    folders = []
    real_load = brevane_core.load
    monkeypatch.setattr(brevane_core, "load", lambda path: folders.append(path) or real_load(path))
    loaded = there.load("sales")
    assert isinstance(loaded, ArimaBlock) and loaded.weights == [2, 1, 1]
    assert folders and not os.path.exists(folders[0])
    assert there.cached(v1.uuid) and not there.cached("sales")  # a name answers for its oldest version
    assert there.load(v0.uuid).weights == [1, 0, 0] and there.cached("sales")

    there.delete("sales")
    there.repositories[0].push()
    assert not here.exists("sales") and here.models(show_deleted=True)["sales"][-1].deleted
    capsys.readouterr()
    there.print_tree()
    out = capsys.readouterr().out
    assert "── sales (v1)\n" in out and "\x1b" not in out  # no colour codes where the output is no terminal
