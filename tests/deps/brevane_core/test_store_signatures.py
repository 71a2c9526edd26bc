"""Signed model stores: what a team saved under its store key loads as saved on another machine, an altered
archive or record is refused naming the model, and without a key (or a signature) only the library's own
classes load. Two repository folders share one remote: our loopback S3 store and s3rver."""
import json
import os
import pickle
import shutil
import uuid

import numpy as np
import pytest
from artifactory_server import API_KEY, USERNAME
from test_model_store_loopback import store  # noqa: F401 - fixture: a module manager over the loopback server
from test_s3_stores import bucket, remote_of  # noqa: F401 - fixture: a fresh bucket of each S3 server

from divevi_ro_zera._safe_pickle import load_block_pickle
from divevi_ro_zera.deps.brevane_core import ModuleBase, block, signing
from divevi_ro_zera.deps.brevane_core.beta.catalog import ArtifactCatalog, ModelCommitMetadata, Repository
from divevi_ro_zera.deps.brevane_core.beta.catalog.repository import commit_signature_fields
from divevi_ro_zera.deps.brevane_core.beta.remotes import NoOpRemote
from divevi_ro_zera.deps.brevane_ts.blocks.transformers.tisveim import TSStandardScaler

KEY = "team key: correct horse battery staple"


class TeamScaler:
    """A class of the user's own: no allow-list of the library admits it."""

    def __init__(self, factor):
        self.factor = factor

    def __eq__(self, other):
        return type(other) is TeamScaler and other.factor == self.factor


@block("test.store.team_block", "A block holding the user's own class", "0.0.1")
class TeamBlock(ModuleBase):
    __module__ = "divevi_ro_zera.blocks.forecasting.team"  # the catalog files it under blocks/forecasting/team

    def __init__(self, state=None):
        self.state = state

    def save(self, path):
        super().save(path)
        with open(os.path.join(path, "state.pkl"), "wb") as fh:
            pickle.dump(self.state, fh)

    @classmethod
    def load(cls, path, *args, **kwargs):
        with open(os.path.join(path, "state.pkl"), "rb") as fh:
            return cls(load_block_pickle(fh, source=os.path.join(path, "state.pkl")))


TeamBlock.__qualname__ = TeamBlock.__name__


@pytest.fixture
def key(monkeypatch):
    monkeypatch.setenv(signing.KEY_VARIABLE, KEY)
    return KEY


@pytest.fixture
def no_key(monkeypatch):
    monkeypatch.delenv(signing.KEY_VARIABLE, raising=False)


@pytest.fixture
def machines(bucket, tmp_path):  # noqa: F811 - the bucket fixture
    """A catalog over a fresh folder and the shared bucket, one per call: two calls are two machines."""
    count = iter(range(100))

    def make():
        return ArtifactCatalog([Repository(str(tmp_path / f"machine{next(count)}"), remote_of(bucket),
                                           default_repository=True)])
    return make


def saved_and_pushed(catalog, model, name, parent=None):
    record = catalog.save(model, ["en"], model_name=name, parent=parent)
    catalog.repositories[0].push()
    return record


def test_a_team_class_saved_under_the_key_loads_as_saved_on_another_machine(key, machines, bucket):  # noqa: F811
    here, there = machines(), machines()
    record = saved_and_pushed(here, TeamBlock(TeamScaler(3.5)), "team")
    assert set(bucket.keys()) >= {record.repo_path, record.repo_path + ".sig", f".models/{record.uuid}"}
    signature = json.loads(open(os.path.join(here.repositories[0].root, record.repo_path + ".sig")).read())
    assert signature["format"] == 1 and len(signature["hmac"]) == 64 and KEY not in json.dumps(signature)
    assert there.load("team").state == TeamScaler(3.5)
    assert there.load(record.uuid).state == TeamScaler(3.5)
    # The library's own blocks are signed too and load as saved.
    data = np.array([[1.0, 2.0], [3.0, 5.0], [4.0, 9.0]])
    scaler = TSStandardScaler().fit(data)
    saved_and_pushed(here, scaler, "scaler")
    np.testing.assert_allclose(machines().load("scaler").transform(data), scaler.transform(data))


def other_archive(bucket, here, name):  # noqa: F811
    """The path of another signed archive in the store: a second model of the same kind."""
    return saved_and_pushed(here, TeamBlock(TeamScaler(-1.0)), name)


def forge(bucket, record, **changes):  # noqa: F811
    """Put a record into the store: ``record`` with ``changes`` (a fresh uuid names it unless given)."""
    values = {f: getattr(record, f) for f in ("repo_path", "name", "kind", "feature", "algorithm", "module_id",
                                               "languages", "library_version", "uuid", "parent_uuid")}
    values.update(changes)
    forged = ModelCommitMetadata(**values)
    bucket.put(f".models/{forged.uuid}", Repository._record_text(forged).encode())
    return forged


@pytest.mark.parametrize("alteration", ["archive swapped", "record re-pointed", "record's parent and name changed",
                                        "signature cut", "signature too large",
                                        "signature of another key"])
def test_an_altered_archive_or_record_is_refused_naming_the_model(key, machines, bucket, alteration):  # noqa: F811
    here = machines()
    original = saved_and_pushed(here, TeamBlock(TeamScaler(2.0)), "team")
    other = other_archive(bucket, here, "other")
    expected = original
    if alteration == "archive swapped":
        bucket.put(original.repo_path, open(os.path.join(here.repositories[0].root, other.repo_path), "rb").read())
    elif alteration == "record re-pointed":  # a newer version of "team" that names the other signed archive
        expected = forge(bucket, original, uuid=uuid.uuid4(), parent_uuid=original.uuid, repo_path=other.repo_path)
    elif alteration == "record's parent and name changed":  # "other" rewritten as the next version of "team"
        expected = forge(bucket, other, name="team", parent_uuid=original.uuid)
    elif alteration == "signature cut":
        bucket.put(original.repo_path + ".sig", b'{"format": 1, "hmac": "00')
    elif alteration == "signature too large":
        bucket.put(original.repo_path + ".sig", b" " * 100_000 + open(
            os.path.join(here.repositories[0].root, original.repo_path + ".sig"), "rb").read())
    else:
        fields = commit_signature_fields(original)
        archive = os.path.join(here.repositories[0].root, original.repo_path)
        bucket.put(original.repo_path + ".sig", signing.signature_text(b"another key", archive, fields).encode())
    there = machines()
    with pytest.raises(signing.AlteredArchiveError) as info:
        there.load("team")
    message = str(info.value)
    assert "`team`" in message and str(expected.uuid) in message and "altered" in message and KEY not in message
    with pytest.raises(signing.AlteredArchiveError):
        there.load("team", trusted=True)  # trusted admits any class, not an archive altered since it was signed


def test_without_the_key_library_blocks_load_and_the_users_classes_are_refused(key, machines, monkeypatch,
                                                                                 tmp_path):
    here = machines()
    data = np.array([[1.0, 2.0], [3.0, 5.0], [4.0, 9.0]])
    scaler = TSStandardScaler().fit(data)
    saved_and_pushed(here, scaler, "scaler")
    saved_and_pushed(here, TeamBlock(TeamScaler(1.0)), "team")
    for value in (None, ""):  # unset, and empty: no key
        if value is None:
            monkeypatch.delenv(signing.KEY_VARIABLE)
        else:
            monkeypatch.setenv(signing.KEY_VARIABLE, value)
        there = machines()
        np.testing.assert_allclose(there.load("scaler").transform(data), scaler.transform(data))
        with pytest.raises(pickle.UnpicklingError) as info:
            there.load("team")
        message = str(info.value)
        assert "TeamScaler" in message and "trusted=True" in message and "allowed_globals" in message
        assert signing.KEY_VARIABLE in message
        assert there.load("team", trusted=True).state == TeamScaler(1.0)
        assert there.load("team", allowed_globals=[f"{TeamScaler.__module__}.TeamScaler"]).state == TeamScaler(1.0)


def test_unsigned_archives_load_strictly_also_when_a_key_is_set(no_key, machines, monkeypatch):
    here = machines()
    saved_and_pushed(here, TeamBlock(TeamScaler(1.0)), "team")  # saved before the team had a key: unsigned
    monkeypatch.setenv(signing.KEY_VARIABLE, KEY)
    there = machines()
    with pytest.raises(pickle.UnpicklingError, match="TeamScaler"):
        there.load("team")
    assert not any(name.endswith(".sig") for _, _, files in os.walk(there.repositories[0].root) for name in files)


def test_an_archive_cached_before_the_key_was_set_gets_its_signature(key, machines, monkeypatch):
    here = machines()
    saved_and_pushed(here, TeamBlock(TeamScaler(1.5)), "team")
    monkeypatch.delenv(signing.KEY_VARIABLE)
    there = machines()
    there.cache("team")
    monkeypatch.setenv(signing.KEY_VARIABLE, KEY)
    assert there.load("team").state == TeamScaler(1.5)


def test_the_users_own_folder_loads_as_saved_without_a_key(no_key, tmp_path):
    catalog = ArtifactCatalog([Repository(str(tmp_path / "own"), NoOpRemote(), default_repository=True)])
    record = catalog.save(TeamBlock(TeamScaler(4.0)), ["en"], model_name="team")
    assert not os.path.exists(os.path.join(catalog.repositories[0].root, record.repo_path + ".sig"))
    assert catalog.load("team").state == TeamScaler(4.0)


def test_the_signature_covers_the_archive_and_the_naming_fields(tmp_path):
    archive = tmp_path / "a.zip"
    archive.write_bytes(b"archive bytes")
    fields = {"uuid": "u", "name": "n", "parent_uuid": None, "repo_path": "blocks/a/b/n.zip"}
    reference = signing.signature_of(b"k", str(archive), fields)
    changed = [signing.signature_of(b"k2", str(archive), fields)]
    for field, value in (("uuid", "v"), ("name", "m"), ("parent_uuid", "p"), ("repo_path", "blocks/a/b/m.zip")):
        changed.append(signing.signature_of(b"k", str(archive), {**fields, field: value}))
    archive.write_bytes(b"archive bytez")
    changed.append(signing.signature_of(b"k", str(archive), fields))
    assert len({reference, *changed}) == len(changed) + 1


# --- the module manager's model store ---------------------------------------------------------------------------

ARTIFACT = "team_block_v1-0-0_lang_en_news_2021-05-12-093000"


def module_archive(tmp_path, state, name=ARTIFACT):
    folder = tmp_path / ("saved-" + uuid.uuid4().hex)
    folder.mkdir()
    TeamBlock(state).save(str(folder))
    archive = tmp_path / (name + ".zip")
    shutil.make_archive(str(archive)[: -len(".zip")], "zip", str(folder))
    return str(archive)


def test_module_manager_uploads_signed_and_loads_as_saved(key, store, tmp_path, monkeypatch):  # noqa: F811
    server, manager = store
    url = manager.upload(module_archive(tmp_path, TeamScaler(5.0)), "blocks", USERNAME, API_KEY)
    assert url.endswith("/models/blocks/" + ARTIFACT + ".zip")
    assert json.loads(server.get("models/blocks/" + ARTIFACT + ".zip.sig"))["format"] == 1
    there = tmp_path / "there"
    there.mkdir()
    load = lambda **kw: manager.download_and_load(ARTIFACT, USERNAME, API_KEY, str(there), **kw)  # noqa: E731
    assert load().state == TeamScaler(5.0)
    assert load().state == TeamScaler(5.0)  # the downloaded folder again: its kept receipt decides
    assert manager.resolve_and_load(ARTIFACT, username=USERNAME, password=API_KEY,
                                    parent_dir=str(there)).state == TeamScaler(5.0)
    # The same archive under another key, or with its digest changed, is refused naming the module.
    monkeypatch.setenv(signing.KEY_VARIABLE, "another key")
    with pytest.raises(signing.AlteredArchiveError, match=f"`{ARTIFACT}`.*altered"):
        load()
    monkeypatch.setenv(signing.KEY_VARIABLE, KEY)
    server.put("models/blocks/" + ARTIFACT + ".zip", open(module_archive(tmp_path, TeamScaler(6.0)), "rb").read())
    with pytest.raises(signing.AlteredArchiveError, match=f"`{ARTIFACT}`.*altered"):
        load(force_overwrite=True)
    # Without a key the user's class is refused, naming the three ways to opt in.
    monkeypatch.delenv(signing.KEY_VARIABLE)
    with pytest.raises(pickle.UnpicklingError) as info:
        load(force_overwrite=True)
    assert all(way in str(info.value) for way in ("trusted=True", "allowed_globals", signing.KEY_VARIABLE))
    assert load(trusted=True).state == TeamScaler(6.0)


def test_module_manager_an_unsigned_upload_loads_strictly(no_key, store, tmp_path, monkeypatch):  # noqa: F811
    server, manager = store
    manager.upload(module_archive(tmp_path, TeamScaler(5.0)), "blocks", USERNAME, API_KEY)
    assert server.get("models/blocks/" + ARTIFACT + ".zip.sig") is None
    monkeypatch.setenv(signing.KEY_VARIABLE, KEY)
    with pytest.raises(pickle.UnpicklingError, match="TeamScaler"):
        manager.download_and_load(ARTIFACT, USERNAME, API_KEY, str(tmp_path))
    with pytest.raises(ValueError, match="areas"):
        manager.upload(module_archive(tmp_path, TeamScaler(5.0)), "../elsewhere", USERNAME, API_KEY)


def test_signed_round_trip_over_the_artifactory_remote(key, artifactory_server, tmp_path):
    from artifactory_server import REPO
    from divevi_ro_zera.deps.brevane_core.beta.remotes import ArtifactoryRemote

    def machine(name):
        remote = ArtifactoryRemote(artifactory_server.url, REPO, USERNAME, API_KEY)
        return ArtifactCatalog([Repository(str(tmp_path / name), remote, default_repository=True)])

    record = saved_and_pushed(machine("here"), TeamBlock(TeamScaler(8.0)), "team")
    assert artifactory_server.get(record.repo_path + ".sig") is not None
    assert machine("there").load("team").state == TeamScaler(8.0)
    artifactory_server.put(record.repo_path, artifactory_server.get(record.repo_path) + b"\0")
    with pytest.raises(signing.AlteredArchiveError, match=str(record.uuid)):
        machine("third").load("team")
