"""Catalogs built from configuration, and models moved between two machines through the loopback servers."""
import logging
import os
import stat
import warnings
from types import SimpleNamespace

import pytest

from artifactory_server import API_KEY, REPO, USERNAME
from catalog_blocks import ArimaBlock
from object_store import ACCESS_KEY_ID, SECRET_ACCESS_KEY

import divevi_ro_zera.deps.brevane_core as brevane_core
from divevi_ro_zera.deps.brevane_core import signing
from divevi_ro_zera.deps.brevane_core.beta.catalog import ArtifactCatalog, Repository, StoreWarning, factory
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


# --- what a wrong configuration says -----------------------------------------------------------------------------

def _a_file(tmp_path):
    (tmp_path / "file").write_text("not a folder")
    return tmp_path / "file"


# (store key, entries, the codes logged, fragments of the warnings given, whether the catalog is built)
MISCONFIGURED = {
    "key with a comma": ("team,key", lambda tmp: [entry(tmp / "a", default=True)],
                         ["<COR77850055E>", "<COR77850056E>"],
                         ["DIVEVI_STORE_KEY holds a comma", "choose a new key", "the one repository of "
                          "beta.catalog.repos could not be created (the warning before this one says why)"], False),
    "key ending in a blank": ("team key ", lambda tmp: [entry(tmp / "a", default=True), entry(tmp / "b")],
                              ["<COR77850055E>", "<COR77850055E>", "<COR77850056E>"],
                              ["DIVEVI_STORE_KEY begins or ends with a blank", "none of the 2 repositories of "
                               "beta.catalog.repos could be created (the warning before this one says why)"], False),
    "path is a file": (None, lambda tmp: [entry(_a_file(tmp), default=True)], ["<COR77850054E>", "<COR77850056E>"],
                       ["The repository beta.catalog.repos[0] (path '{tmp}/file') was left out: its path is, or "
                        "lies below, a file", 'Set its "path" to a folder'], False),
    "nickname missing": (None, lambda tmp: [entry(tmp / "a"), entry(tmp / "b", default=True, drop=["nickname"])],
                         ["<COR77850055E>", "<COR77850056E>"],
                         ["The repository beta.catalog.repos[1] (path '{tmp}/b') was left out: its entry has no "
                          '"nickname". Set "nickname" in it to a short name', 'the repository marked "default", '
                          "beta.catalog.repos[1] (path '{tmp}/b'), was left out"], False),
    "no default": (None, lambda tmp: [entry(tmp / "a"), entry(tmp / "b")], ["<COR77850056E>"],
                   ['no repository of beta.catalog.repos has "default": True', 'Set "default": True in the one '
                    "repository new models are saved in"], False),
    "two defaults": (None, lambda tmp: [entry(tmp / "a", default=True), entry(tmp / "b", default=True)],
                     ["<COR77850056E>"], ['2 of its repositories have "default": True', 'Set "default": False in '
                                          "the others"], False),
    "remote type S3": (None, lambda tmp: [entry(tmp / "a", {"type": "S3"}, default=True)], [],
                       ["The repository beta.catalog.repos[0] (path '{tmp}/a') has no remote: its remote type 'S3' "
                        'is none of those offered, "local", "artifactory" and "s3"', 'set its remote\'s "type" to '
                        '"s3"'], True),
    "remote type folder": (None, lambda tmp: [entry(tmp / "a", default=True), entry(tmp / "b", {"type": "folder"})],
                           [], ["beta.catalog.repos[1] (path '{tmp}/b') has no remote: its remote type 'folder'",
                                '"local" for a folder of your own'], True),
}


@pytest.mark.parametrize("key, entries, codes, fragments, built", MISCONFIGURED.values(), ids=MISCONFIGURED)
def test_a_wrong_configuration_says_what_to_set(tmp_path, logged, monkeypatch, key, entries, codes, fragments,
                                                built):
    monkeypatch.delenv("DIVEVI_STORE_KEY", raising=False)
    if key is not None:
        monkeypatch.setenv("DIVEVI_STORE_KEY", key)
    with pytest.warns(StoreWarning) as given:
        catalog = build_catalog_from_config(config_of(*entries(tmp_path)))
    texts = [str(warning.message) for warning in given]
    assert all(warning.category is StoreWarning and warning.filename == __file__ for warning in given), texts
    for fragment in fragments:
        assert any(fragment.format(tmp=tmp_path) in text for text in texts), (fragment, texts)
    assert [message.split()[0] for message in logged()] == codes  # the log records stay as they were
    if key is not None:
        with pytest.raises(signing.StoreKeyError) as refused:
            signing.store_key()
        assert texts[0] == str(refused.value) and len(texts) == 2  # said once, however many entries meet it
        assert not any(key in text for text in texts)
    if not built:
        assert catalog is None
        return
    assert isinstance(catalog, ArtifactCatalog) and len(texts) == 1
    odd = next(repo for repo in catalog.repositories if repo._remote_client is None)
    for use in (lambda: catalog.save(ArimaBlock([1, 0, 0]), ["en"], model_name="sales"),
                lambda: catalog.load("sales"), odd.fetch, odd.push):
        with pytest.raises(ValueError) as refused:
            use()
        assert str(refused.value) == texts[0]


@pytest.mark.parametrize("how", ["a record that does not read", "a remote type it does not know"])
def test_a_store_warning_made_an_error_leaves_no_repository_out_and_is_raised_by_the_next_lookup(tmp_path, how):
    """Under the store page's own filter that makes store warnings errors, the factory still gives the catalog, with
    every repository, and the warning it made an error is raised once, by the catalog's next lookup: the caller
    holds the catalog with which to act on it."""
    folder = tmp_path / "models"
    build_catalog_from_config(config_of(entry(folder, default=True)))
    (folder / ".models" / "00000000-0000-0000-0000-000000000007").write_text("not a record")
    remote = {"type": "S3"} if how == "a remote type it does not know" else None
    with pytest.warns(StoreWarning) as shown:  # without the filter: given at the factory's call
        build_catalog_from_config(config_of(entry(folder, remote, default=True)))
    with warnings.catch_warnings():
        warnings.filterwarnings("error", category=StoreWarning)
        catalog = build_catalog_from_config(config_of(entry(folder, remote, default=True), entry(tmp_path / "b")))
        assert isinstance(catalog, ArtifactCatalog) and len(catalog.repositories) == 2
        with pytest.raises(StoreWarning) as raised:
            catalog.exists("m")
        assert str(raised.value) == str(shown[0].message)
        if remote is None:
            assert catalog.models() == {} and catalog.delete("m") is None  # raised once: the catalog goes on
            catalog.save(ArimaBlock([1, 0, 0]), ["en"], model_name="m")
            assert catalog.exists("m")


def test_a_repository_built_without_a_remote_refuses_to_sync(tmp_path):
    repo = Repository(str(tmp_path / "mine"), None, default_repository=True)
    assert repo._remote_client is None
    for use in (repo.fetch, repo.push):
        with pytest.raises(ValueError, match=r"has no remote \(its remote_client is None\), so it cannot fetch, "
                                             r"pull or push: build it with a remote client, NoOpRemote\(\)"):
            use()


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
