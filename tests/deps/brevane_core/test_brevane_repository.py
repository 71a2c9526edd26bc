import json
import logging
import os
import shutil
import sys
import uuid
import zipfile
from dataclasses import FrozenInstanceError, fields

import pytest

import divevi_ro_zera
from divevi_ro_zera import lib_config
from divevi_ro_zera._platform import jsons as jsons_layer
from divevi_ro_zera.deps import brevane_core
from divevi_ro_zera.deps.brevane_core import ModuleBase, ModuleConfig, signing
from divevi_ro_zera.deps.brevane_core.beta import catalog, remotes
from divevi_ro_zera.deps.brevane_core.beta.catalog import ImmutableModelCommit, ModelCommitMetadata, Repository
from divevi_ro_zera.deps.brevane_core.beta.catalog import repository as repository_module
from divevi_ro_zera.deps.brevane_core.beta.remotes import NoOpRemote, RemoteClient
from divevi_ro_zera.deps.brevane_core.beta.remotes.base import file_digest
from store_paths import delete_signature, earlier_delete_signature, fingerprint, local

FIELDS = ["repo_path", "name", "kind", "feature", "algorithm", "module_id", "languages", "library_version",
          "uuid", "parent_uuid"]


class SentimentCnn(ModuleBase):
    """A block whose save writes a file at the top, one in a subfolder and an empty folder."""
    __module__ = "divevi_ro_zera.blocks.sentiment.cnn"
    MODULE_ID = "sentiment.cnn"

    def save(self, path):
        super().save(path)
        os.makedirs(os.path.join(path, "sub"))
        os.makedirs(os.path.join(path, "empty"))
        with open(os.path.join(path, "f"), "w") as fh:
            fh.write("top " * 100)
        with open(os.path.join(path, "sub", "g"), "w") as fh:
            fh.write("inner")


class SentimentEsa(SentimentCnn):
    __module__ = "divevi_ro_zera.blocks.sentiment.esa"
    MODULE_ID = "sentiment.esa"


class FailingSave(SentimentCnn):
    __module__ = "divevi_ro_zera.blocks.sentiment.cnn"

    def save(self, path):
        raise OSError("disk full")


class FolderRemote(RemoteClient):
    """A remote kept in a local folder that records every call."""

    def __init__(self, base):
        self.base, self.calls = str(base), []
        os.makedirs(self.base, exist_ok=True)

    def list(self, path):
        self.calls.append(("list", path))
        folder = os.path.join(self.base, path)
        return sorted(os.listdir(folder)) if os.path.isdir(folder) else []

    def list_with_digests(self, path):
        """The listing with each file's SHA-256, as a server's file list gives it (still one call)."""
        folder = os.path.join(self.base, path)
        return [(name, ("sha256", file_digest(os.path.join(folder, name), "sha256"))) for name in self.list(path)]

    def upload(self, source_file, destination_path):
        self.calls.append(("upload", destination_path))
        target = os.path.join(self.base, destination_path)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(source_file, target)

    def download(self, source_path, destination_path):
        self.calls.append(("download", source_path))
        shutil.copyfile(os.path.join(self.base, source_path), destination_path)

    def transfers(self):
        return [c for c in self.calls if c[0] != "list"]


def record(**overrides):
    values = dict(repo_path="blocks/a/b/m_@x.zip", name="m", kind="block", feature="a", algorithm="b",
                  module_id="a.b", languages=["en"], library_version="0.1.0", uuid=uuid.uuid4())
    values.update(overrides)
    return ModelCommitMetadata(**values)


# --- commit records ----------------------------------------------------------------------------------

def test_record_fields_frozen_equality_and_deleted_flag():
    assert [f.name for f in fields(ImmutableModelCommit)] == FIELDS
    r = record()
    assert r.parent_uuid is None and r.deleted is False
    with pytest.raises(FrozenInstanceError):
        r.name = "other"
    twin = ModelCommitMetadata(*[getattr(r, f) for f in FIELDS])
    r.set_deleted(True)
    assert r.deleted is True and r == twin
    r.set_deleted(deleted=True)
    for bad in ({}, {"nope": 1}):
        with pytest.raises(TypeError):
            ModelCommitMetadata(**{**{f: 1 for f in FIELDS[:8]}, **bad})
    assert "deleted" not in jsons_layer.dumps(r, cls=ImmutableModelCommit, strict=True)


@pytest.mark.parametrize("module_path, expected", [
    ("divevi_ro_zera.blocks.sentiment.cnn", ("block", "sentiment", "cnn", "blocks/sentiment/cnn")),
    ("divevi_ro_zera.workflows.forecasting.ensemble.impl",
     ("workflow", "forecasting", "ensemble", "workflows/forecasting/ensemble")),
    ("divevi_ro_zera.resources.lexicon.basic", ("resource", "lexicon", "basic", "resources/lexicon/basic")),
    ("divevi_ro_zera.resources.blocks.lexicon.basic", ("block", "lexicon", "basic", "blocks/lexicon/basic")),
    ("divevi_ro_zera.blocks.x.blocks.y", ("block", "x", "blocks", "blocks/x/blocks")),
    ("divevi_ro_zera.blocks.syntax", IndexError),
    ("divevi_ro_zera.myblocks.syntax.bilstm", ValueError),
    ("not_loaded_pkg.blocks.a.b", AssertionError),
])
def test_from_loaded_module(module_path, expected):
    model = type("M", (ModuleBase,), {"__module__": module_path, "MODULE_ID": "mid"})()
    if isinstance(expected, type):
        with pytest.raises(expected):
            ModelCommitMetadata.from_loaded_module(model=model, name="n")
        return
    first = ModelCommitMetadata.from_loaded_module(model=model, name="n")
    second = ModelCommitMetadata.from_loaded_module(model=model, name="n", parent_uuid=first.uuid,
                                                    languages_supported=["en"])
    kind, feature, algorithm, bit = expected
    assert (first.kind, first.feature, first.algorithm, first.module_id) == (kind, feature, algorithm, "mid")
    assert first.repo_path == f"{bit}/n_@{first.uuid}.zip" and first.uuid.version == 4
    assert first.library_version == lib_config.library_version
    assert first.parent_uuid is None and first.languages is None and first.deleted is False
    assert second.parent_uuid == first.uuid and second.languages == ["en"] and second != first
    assert type(first) is ModelCommitMetadata


def test_from_loaded_module_refuses_non_text_name():
    with pytest.raises(TypeError):
        ModelCommitMetadata.from_loaded_module(model=SentimentCnn(), name=5)
    with pytest.raises(TypeError):
        ModelCommitMetadata.from_loaded_module(model=SentimentCnn(), name=None)


def test_record_text_round_trip():
    r = record(parent_uuid=uuid.uuid4(), languages=["en", "fr"])
    text = jsons_layer.dumps(r, cls=ImmutableModelCommit, strict=True)
    parsed = json.loads(text)
    assert list(parsed) == FIELDS and parsed["uuid"] == str(r.uuid) and uuid.UUID(parsed["parent_uuid"]) == r.parent_uuid
    back = jsons_layer.loads(text, cls=ImmutableModelCommit)
    assert [getattr(back, f) for f in FIELDS] == [getattr(r, f) for f in FIELDS]
    orphan = record()
    assert json.loads(jsons_layer.dumps(orphan, cls=ImmutableModelCommit, strict=True))["parent_uuid"] is None
    assert jsons_layer.loads(jsons_layer.dumps(orphan, cls=ImmutableModelCommit), cls=ImmutableModelCommit).parent_uuid is None
    with pytest.raises(jsons_layer.DeserializationError):
        jsons_layer.loads('{"repo_path": "p"}', cls=ImmutableModelCommit)
    with pytest.raises(jsons_layer.DeserializationError):
        jsons_layer.loads(text.replace(str(r.uuid), "not-a-uuid"), cls=ImmutableModelCommit)


# --- framework services -------------------------------------------------------------------------------

def test_library_version_and_package_offers():
    assert divevi_ro_zera.lib_config is lib_config
    assert brevane_core.lib_config.library_version == lib_config.library_version == divevi_ro_zera.__version__
    assert brevane_core.lib_config.load_path is None
    assert brevane_core.ModuleBase is brevane_core.module.ModuleBase
    assert catalog.Repository is Repository and remotes.RemoteClient is RemoteClient
    assert NoOpRemote.__mro__[1] is RemoteClient


def test_module_config_and_module_base(tmp_path):
    with pytest.raises(FileNotFoundError):
        ModuleConfig.load(str(tmp_path))
    SentimentCnn().save(str(tmp_path))
    config = ModuleConfig.load(str(tmp_path))
    assert config["module_id"] == "sentiment.cnn" and config.get("nothing") is None
    assert len(config.unique_hash) == 64  # a hash of the file's bytes when the file names none
    assert isinstance(SentimentCnn.load(str(tmp_path)), SentimentCnn)
    with pytest.raises(ValueError):
        SentimentEsa.load(str(tmp_path))


def test_remote_contract_and_no_op_remote():
    base = RemoteClient()
    for call in (lambda: base.list(".models"), lambda: base.upload("a", "b"), lambda: base.download("a", "b")):
        with pytest.raises(NotImplementedError):
            call()
    noop = NoOpRemote()
    first = noop.list()
    first.append(1)
    assert noop.list(".models", extra=1) == [] and noop.list() is not first
    assert noop.upload() is None and noop.download("a", "b", "c", key=1) is None


# --- layout and records ---------------------------------------------------------------------------------

@pytest.mark.parametrize("root, home, expected_root, expected_name", [
    ("~/models", "HOME", "HOME/models", "models"),
    ("~/a~b", "HOME", "HOME/aHOMEb", "HOMEb"),
    ("REL/repo/", None, "REL/repo/", ""),
    ("REL/plain", None, "REL/plain", "plain"),
])
def test_root_expansion_and_name(tmp_path, monkeypatch, root, home, expected_root, expected_name):
    home_dir = str(tmp_path / "h")
    monkeypatch.setenv("HOME", home_dir)
    monkeypatch.chdir(tmp_path)
    root = root.replace("REL", "rel")
    expected_root = expected_root.replace("HOME", home_dir).replace("REL", "rel")
    expected_name = expected_name.replace("HOME", "h")  # every "~" is replaced, so the home's last part ends the name
    repo = Repository(local_repo_root=root, remote_client=NoOpRemote())
    assert repo.root == expected_root and repo.name == expected_name
    assert os.path.isdir(os.path.join(expected_root, ".models")) and os.path.isdir(os.path.join(expected_root, ".deleted"))
    assert repo.commits == {} and repo.nickname == "" and repo.read_only is False and repo.default_repository is False


@pytest.mark.parametrize("home", [None, ""])
def test_tilde_without_home(tmp_path, monkeypatch, home):
    if home is None:
        monkeypatch.delenv("HOME", raising=False)
    else:
        monkeypatch.setenv("HOME", home)
    monkeypatch.chdir(tmp_path)
    with pytest.raises(ValueError, match=r"Unable to use ~ in configured repo root because \$HOME is unset"):
        Repository("~/models", NoOpRemote())
    assert os.listdir(tmp_path) == []


def test_constructor_argument_types_and_folder_failures(tmp_path):
    for kwargs in ({"local_repo_root": None}, {"local_repo_root": 5}, {"nickname": 3}):
        args = {"local_repo_root": str(tmp_path / "r"), "remote_client": NoOpRemote(), **kwargs}
        with pytest.raises(TypeError, match=next(iter(kwargs))):
            Repository(**args)
    (tmp_path / "file").write_text("x")
    with pytest.raises(NotADirectoryError):
        Repository(str(tmp_path / "file" / "repo"), NoOpRemote())
    if os.geteuid() != 0:
        locked = tmp_path / "locked"
        locked.mkdir()
        locked.chmod(0o500)
        try:
            with pytest.raises(PermissionError):
                Repository(str(locked / "repo"), NoOpRemote())
        finally:
            locked.chmod(0o700)
    repo = Repository(str(tmp_path / "n"), NoOpRemote(), nickname=None, read_only=True, default_repository=True)
    assert repo.nickname is None and repo.read_only and repo.default_repository


def write_record(folder, r, file_name=None):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, file_name or str(r.uuid)), "w") as fh:
        fh.write(jsons_layer.dumps(r, cls=ImmutableModelCommit, strict=True))


def test_rebuild_from_record_folders(tmp_path):
    root = tmp_path / "repo"
    a, b = record(name="a"), record(name="b", parent_uuid=uuid.uuid4())
    write_record(root / ".models", a)
    write_record(root / ".models", b)
    (root / ".models" / "a_folder").mkdir()
    write_record(root / ".deleted", b)
    repo = Repository(str(root), NoOpRemote())
    assert set(repo.commits) == {a.uuid, b.uuid}
    assert repo.commits[a.uuid] == a and not repo.commits[a.uuid].deleted and repo.commits[b.uuid].deleted


def test_a_record_is_named_by_its_uuid_and_never_replaces_a_commit(tmp_path, caplog):
    """A record under another file name than its uuid (a copy of a commit's record pointing at another
    archive, say) is skipped with a warning, once per repository; the commit the table holds stays."""
    root = tmp_path / "repo"
    original = record(name="m")
    write_record(root / ".models", original)
    repo = Repository(str(root), NoOpRemote())
    held = repo.commits[original.uuid]
    forged = record(name="m", uuid=original.uuid, repo_path="blocks/a/b/elsewhere.zip")
    write_record(root / ".models", forged, file_name=str(uuid.uuid4()))
    write_record(root / ".models", record(name="renamed"), file_name="renamed")
    caplog.set_level(logging.WARNING)
    for _ in range(3):
        repo.fetch()  # each rebuild makes the entry afresh, from the commit held, not from another file
        assert list(repo.commits) == [original.uuid] and repo.commits[original.uuid] == held
        assert repo.commits[original.uuid].repo_path == original.repo_path
    assert Repository(str(root), NoOpRemote()).commits[original.uuid].repo_path == original.repo_path
    warnings = [r.getMessage() for r in caplog.records if r.levelno == logging.WARNING]
    assert len(warnings) == 2 + 2  # two refused files, once for each of the two repository objects
    assert all("not the uuid" in w for w in warnings)


def test_record_folders_and_lock_must_be_what_they_are(tmp_path, caplog):
    """A record file larger than a record is skipped unread; a record folder or lock of the wrong kind is
    an error naming it."""
    root = tmp_path / "repo"
    kept = record(name="kept")
    write_record(root / ".models", kept)
    big = tmp_path / "big"
    with open(big, "wb") as fh:
        fh.truncate(1 << 30)  # sparse: a link to it must not be read whole
    os.symlink(big, root / ".models" / str(uuid.uuid4()))
    caplog.set_level(logging.WARNING)
    repo = Repository(str(root), NoOpRemote())
    assert list(repo.commits) == [kept.uuid]
    assert ["more than a commit record can" in r.getMessage() for r in caplog.records] == [True]

    for name, make in ((".lock", os.mkdir), (".lock", lambda p: os.symlink(tmp_path / "elsewhere", p)),
                       (".lock", os.mkfifo)):
        other = tmp_path / f"r{abs(hash((name, str(make))))}"
        Repository(str(other), NoOpRemote())
        make(other / name)
        with pytest.raises(OSError, match=f"lock {other / name} is not a plain file"):
            Repository(str(other), NoOpRemote()).commit(SentimentCnn(), "m", ["en"])
        assert not os.path.exists(tmp_path / "elsewhere")
    bad = tmp_path / "bad"
    bad.mkdir()
    (bad / ".deleted").write_text("")
    with pytest.raises(NotADirectoryError, match="record folder") as info:
        Repository(str(bad), NoOpRemote())
    assert str(bad / ".deleted") in str(info.value)


@pytest.mark.parametrize("folder, name, content", [
    (".models", "broken", "{"),                                     # cut short
    (".models", "empty", ""),
    (".models", "not-utf8", b"\xff\xfe{"),
    (".models", "wrong-shape", '{"name": "m"}'),                     # fields missing
    (".deleted", "not-a-uuid", ""),
    (".deleted", str(uuid.UUID(int=7)), ""),                         # no commit record of that id
])
def test_an_unreadable_record_is_skipped_with_a_warning(tmp_path, caplog, folder, name, content):
    root = tmp_path / "repo"
    kept = record(name="kept")
    write_record(root / ".models", kept)
    os.makedirs(root / folder, exist_ok=True)
    path = root / folder / name
    path.write_bytes(content if isinstance(content, bytes) else content.encode())
    caplog.set_level(logging.WARNING)
    repo = Repository(str(root), NoOpRemote())
    assert list(repo.commits) == [kept.uuid]
    warnings = [r.getMessage() for r in caplog.records if r.levelno == logging.WARNING]
    assert len(warnings) == 1 and str(path) in warnings[0]


def test_hidden_files_are_writes_in_progress_and_not_read(tmp_path, caplog):
    root = tmp_path / "repo"
    kept = record(name="kept")
    write_record(root / ".models", kept)
    (root / ".models" / f".{uuid.uuid4()}.1234.part").write_text("{")
    os.makedirs(root / ".deleted")
    (root / ".deleted" / f".{kept.uuid}.5678.part").write_text("")
    caplog.set_level(logging.WARNING)
    repo = Repository(str(root), NoOpRemote())
    assert list(repo.commits) == [kept.uuid] and not repo.commits[kept.uuid].deleted and not caplog.records


# --- commit and delete ---------------------------------------------------------------------------------------

@pytest.fixture
def repo(tmp_path):
    return Repository(str(tmp_path / "repo"), FolderRemote(tmp_path / "remote"))


def test_commit_writes_record_and_archive(repo):
    r = repo.commit(SentimentCnn(), "model", ["en"])
    assert repo.commits[r.uuid] is r and r.languages == ["en"]
    text = open(os.path.join(repo.root, ".models", str(r.uuid))).read()
    assert list(json.loads(text)) == FIELDS
    archive = os.path.join(repo.root, r.repo_path)
    with zipfile.ZipFile(archive) as zf:
        infos = zf.infolist()
        assert sorted(i.filename for i in infos) == ["config.yml", "f", "sub/g"]
        assert all(i.compress_type == zipfile.ZIP_DEFLATED for i in infos)
        assert zf.read("sub/g") == b"inner"
    other = repo.commit(SentimentCnn(), "model2", ["en"])
    assert other.uuid != r.uuid and other.repo_path != r.repo_path
    reopened = Repository(repo.root, NoOpRemote())
    assert reopened.commits == repo.commits


def test_commit_checks(repo, tmp_path):
    v1 = repo.commit(SentimentCnn(), "m", ["en"])
    v2 = repo.commit(SentimentCnn(), "m", ["en"], parent=v1)
    assert v2.parent_uuid == v1.uuid
    assert repo.commit(SentimentCnn(), "m", ["en"], parent=v2).parent_uuid == v2.uuid
    assert repo.commit(SentimentCnn(), "renamed", ["en"], parent=v1).parent_uuid == v1.uuid
    repo.delete(v1)
    cases = [
        ({"model_name": "m"}, "Model already exists"),
        ({"model_name": "m", "parent": v1}, "Parent already has child with this name"),
        ({"model_name": "x", "parent": record()}, "Missing parent in repo"),
        ({"model_name": "fresh", "parent": v1, "loaded_model": SentimentEsa()}, "Cannot have parent of different model type"),
        ({"model_name": "../../../../escape"}, 'would hold a segment ".."'),  # refused before any path is made
    ]
    before = (dict(repo.commits), sorted(os.listdir(os.path.join(repo.root, ".models"))))
    for kwargs, message in cases:
        args = {"loaded_model": SentimentCnn(), "languages_supported": ["en"], **kwargs}
        with pytest.raises(ValueError, match=message):
            repo.commit(**args)
    assert (dict(repo.commits), sorted(os.listdir(os.path.join(repo.root, ".models")))) == before
    assert not os.path.exists(os.path.join(repo.root, "blocks", "sentiment", "esa"))
    assert not any("escape" in name for _, _, files in os.walk(tmp_path) for name in files)
    with pytest.raises(TypeError):
        repo.commit(SentimentCnn(), None, ["en"])
    # An archive path that leaves the root (a record of the store, say) is refused wherever a path is made of it.
    for repo_path in ("../../escape.zip", "/tmp/escape.zip", "blocks/../../escape.zip"):
        with pytest.raises(ValueError, match="leaves the repository root"):
            repo._absolute_model_path(record(repo_path=repo_path))


def test_read_only_refuses_first(tmp_path):
    ro = Repository(str(tmp_path / "ro"), NoOpRemote(), read_only=True)
    for call in (lambda: ro.commit(SentimentCnn(), "m", ["en"], parent=record()), lambda: ro.delete(record())):
        with pytest.raises(ValueError, match="Read only repo"):
            call()
    with pytest.raises(NotImplementedError):
        ro.clean()


def test_failing_save_leaves_no_record(repo):
    with pytest.raises(OSError, match="disk full"):
        repo.commit(FailingSave(), "broken", ["en"])
    assert repo.commits == {} and os.listdir(os.path.join(repo.root, ".models")) == []
    assert Repository(repo.root, NoOpRemote()).commits == {}
    assert [files for _, _, files in os.walk(os.path.join(repo.root, "blocks"))] == [[], [], []]
    # The name is free again and the next save of it starts a history.
    assert repo.commit(SentimentCnn(), "broken", ["en"]).parent_uuid is None


def test_delete(repo, caplog):
    caplog.set_level(logging.INFO, logger="divevi_ro_zera.channel.REPOSITORY")
    r = repo.commit(SentimentCnn(), "m", ["en"])
    with pytest.raises(ValueError, match="Model does not exist!"):
        repo.delete(record())
    assert repo.delete(r) is r and r.deleted
    path = os.path.join(repo.root, ".deleted", str(r.uuid))
    assert open(path).read() == open(os.path.join(repo.root, ".models", str(r.uuid))).read()
    os.remove(path)
    assert repo.delete(r) is r and not os.path.exists(path)
    assert [m.getMessage() for m in caplog.records] == ["Model is already deleted!"]


# --- remote synchronisation -------------------------------------------------------------------------------------

def test_push_order_and_what_the_remote_lacks(repo):
    remote = repo._remote_client
    pushed = repo.commit(SentimentCnn(), "pushed", ["en"])
    repo.push()
    assert remote.transfers() == [("upload", pushed.repo_path), ("upload", f".models/{pushed.uuid}")]
    remote.calls.clear()
    unpushed = repo.commit(SentimentCnn(), "unpushed", ["en"])
    repo.delete(unpushed)
    repo.delete(pushed)
    repo.push()
    assert remote.calls[:2] == [("list", ".models"), ("list", ".deleted")]
    # A commit deleted before it was ever pushed sends its delete record before its record: the remote never
    # shows it live.
    assert remote.transfers() == [("upload", f".deleted/{pushed.uuid}"), ("upload", unpushed.repo_path),
                                  ("upload", f".deleted/{unpushed.uuid}"), ("upload", f".models/{unpushed.uuid}")]
    remote.calls.clear()
    repo.push()
    repo.push_one(pushed)
    assert remote.transfers() == []
    with pytest.raises(ValueError, match="Model not committed to repo"):
        repo.push_one(record())
    assert remote.calls[-2:] == [("list", ".models"), ("list", ".deleted")] and remote.transfers() == []


def test_fetch_and_pull_into_a_new_root(repo, tmp_path):
    a = repo.commit(SentimentCnn(), "a", ["en"])
    b = repo.commit(SentimentCnn(), "b", ["en"])
    repo.delete(b)
    repo.push()
    remote = FolderRemote(tmp_path / "remote")
    clone = Repository(str(tmp_path / "clone"), remote)
    clone.fetch()
    assert clone.commits == repo.commits and clone.commits[b.uuid].deleted and not clone.commits[a.uuid].deleted
    assert sorted(remote.transfers()) == sorted([("download", f".models/{a.uuid}"), ("download", f".models/{b.uuid}"),
                                                 ("download", f".deleted/{b.uuid}")])
    remote.calls.clear()
    clone.fetch()
    assert remote.transfers() == []  # records never change: a delete record held here is not downloaded again
    assert not os.path.exists(os.path.join(clone.root, a.repo_path))
    clone.pull(clone.commits[a.uuid])
    pulled = os.path.join(clone.root, a.repo_path)
    assert open(pulled, "rb").read() == open(os.path.join(repo.root, a.repo_path), "rb").read()
    assert os.listdir(os.path.dirname(pulled)) == [os.path.basename(pulled)]
    remote.calls.clear()
    with open(pulled, "wb") as fh:
        fh.write(b"incomplete")
    clone.pull(a)
    assert remote.calls == [] and open(pulled, "rb").read() == b"incomplete"


class FailingDeletes(FolderRemote):
    def download(self, source_path, destination_path):
        if source_path.startswith(".deleted"):
            raise ConnectionError("connection reset")
        super().download(source_path, destination_path)


def test_fetch_failing_midway_leaves_the_folder_as_before_it(repo, tmp_path):
    a = repo.commit(SentimentCnn(), "a", ["en"])
    repo.delete(a)
    repo.push()
    clone = Repository(str(tmp_path / "clone"), FailingDeletes(tmp_path / "remote"))
    with pytest.raises(ConnectionError):
        clone.fetch()
    assert os.listdir(os.path.join(clone.root, ".models")) == [] and clone.commits == {}  # as before the fetch


def test_stray_names_in_the_remote_record_folders_are_skipped_with_one_warning(repo, tmp_path, caplog):
    a = repo.commit(SentimentCnn(), "a", ["en"])
    repo.push()
    stray = {".models": ["README", str(a.uuid).upper(), "{" + str(uuid.uuid4()) + "}", f"{uuid.uuid4()}.zip"],
             ".deleted": ["notes.txt", f"{uuid.uuid4()}.sig.sig", "x\nforged log line"]}
    for folder, names in stray.items():
        os.makedirs(tmp_path / "remote" / folder, exist_ok=True)
        for name in names:
            (tmp_path / "remote" / folder / name).write_text("anything")
    caplog.set_level(logging.WARNING)
    remote = FolderRemote(tmp_path / "remote")
    clone = Repository(str(tmp_path / "clone"), remote)
    for _ in range(2):  # every fetch and push goes on; each name is warned about once
        clone.fetch()
        clone.push()
    assert list(clone.commits) == [a.uuid]
    assert all(source.startswith((".models/", ".deleted/", "blocks/")) for _, source in remote.transfers())
    assert not any("README" in source or "notes" in source for _, source in remote.transfers())
    warnings = [r.getMessage() for r in caplog.records if r.levelno == logging.WARNING]
    assert len(warnings) == 7 and all("\n" not in w and "not a commit id" in w for w in warnings)
    assert all(any(repr(name) in w for w in warnings) for names in stray.values() for name in names)


class HostileRemote(FolderRemote):
    """A remote whose records point outside the repository root, or whose downloads break off."""

    def __init__(self, base, fail_after=None):
        super().__init__(base)
        self.fail_after = fail_after

    def download(self, source_path, destination_path):
        if self.fail_after is None:
            return super().download(source_path, destination_path)
        self.calls.append(("download", source_path))
        with open(destination_path, "wb") as fh:
            fh.write(open(os.path.join(self.base, source_path), "rb").read()[: self.fail_after])
        raise ConnectionError("connection reset")


@pytest.mark.parametrize("repo_path", ["../../outside.zip", "blocks/../../outside.zip", "ABS", ".", ""])
def test_pull_refuses_paths_leaving_the_root(tmp_path, repo_path):
    if repo_path == "ABS":
        repo_path = str(tmp_path / "abs_outside.zip")
    remote = HostileRemote(tmp_path / "remote")
    repo = Repository(str(tmp_path / "a" / "b" / "repo"), remote)
    with pytest.raises(ValueError, match="leaves the repository root"):
        repo.pull(record(repo_path=repo_path))
    assert remote.calls == []
    assert not os.path.exists(tmp_path / "outside.zip") and not os.path.exists(tmp_path / "a" / "outside.zip")
    assert not os.path.exists(tmp_path / "abs_outside.zip")


def test_interrupted_pull_leaves_nothing_and_is_retried(repo, tmp_path):
    a = repo.commit(SentimentCnn(), "a", ["en"])
    repo.push()
    remote = HostileRemote(tmp_path / "remote", fail_after=10)
    clone = Repository(str(tmp_path / "clone"), remote)
    target = os.path.join(clone.root, a.repo_path)
    with pytest.raises(ConnectionError):
        clone.pull(a)
    assert os.listdir(os.path.dirname(target)) == []
    remote.fail_after = None
    clone.pull(a)
    with zipfile.ZipFile(target) as zf:
        assert zf.read("f").startswith(b"top ")


def test_interrupted_fetch_leaves_no_record(repo, tmp_path):
    a = repo.commit(SentimentCnn(), "a", ["en"])
    repo.push()
    remote = HostileRemote(tmp_path / "remote", fail_after=10)
    clone = Repository(str(tmp_path / "clone"), remote)
    with pytest.raises(ConnectionError):
        clone.fetch()
    assert os.listdir(os.path.join(clone.root, ".models")) == []
    remote.fail_after = None
    clone.fetch()
    assert list(Repository(clone.root, NoOpRemote()).commits) == [a.uuid]


def test_received_records_and_archives_are_kept_only_when_they_read(repo, tmp_path, caplog):
    a = repo.commit(SentimentCnn(), "a", ["en"])
    b = repo.commit(SentimentCnn(), "b", ["en"])
    repo.push()
    remote_record = tmp_path / "remote" / ".models" / str(b.uuid)
    remote_archive = tmp_path / "remote" / a.repo_path
    good_record, good_archive = remote_record.read_bytes(), remote_archive.read_bytes()
    remote_record.write_bytes(good_record[:-20])
    remote_archive.write_bytes(good_archive[: len(good_archive) // 2])
    clone = Repository(str(tmp_path / "clone"), FolderRemote(tmp_path / "remote"))
    caplog.set_level(logging.WARNING)
    clone.fetch()
    assert list(clone.commits) == [a.uuid] and os.listdir(os.path.join(clone.root, ".models")) == [str(a.uuid)]
    assert [f".models/{b.uuid}" in r.getMessage() for r in caplog.records] == [True]
    target = os.path.join(clone.root, a.repo_path)
    with pytest.raises(zipfile.BadZipFile, match=a.repo_path):
        clone.pull(clone.commits[a.uuid])
    assert os.listdir(os.path.dirname(target)) == []
    # A record refused is not asked for again while the listing shows the same bytes; an archive refused is
    # downloaded again at the next pull. Once the remote serves whole files, the same object takes them.
    clone.fetch()
    assert list(clone.commits) == [a.uuid]
    assert clone._remote_client.transfers().count(("download", f".models/{b.uuid}")) == 1
    remote_record.write_bytes(good_record)
    remote_archive.write_bytes(good_archive)
    clone.fetch()
    clone.pull(clone.commits[a.uuid])
    assert set(clone.commits) == {a.uuid, b.uuid} and open(target, "rb").read() == good_archive


# --- signed delete records -------------------------------------------------------------------------------------

KEY = "the team's store key"


def test_a_delete_with_the_key_is_signed_and_pushed_signature_first(tmp_path, monkeypatch, caplog):
    remote = FolderRemote(tmp_path / "remote")
    repo = Repository(str(tmp_path / "repo"), remote)
    unsigned = repo.commit(SentimentCnn(), "unsigned", ["en"])
    repo.delete(unsigned)  # no key: no signature, and the delete record counts
    assert os.listdir(os.path.join(repo.root, ".deleted")) == [str(unsigned.uuid)]
    monkeypatch.setenv(signing.KEY_VARIABLE, KEY)
    signed = repo.commit(SentimentCnn(), "signed", ["en"])
    repo.push()
    remote.calls.clear()
    repo.delete(signed)
    signature = local(repo.root, delete_signature(signed.uuid))
    assert signing.delete_record_fault(signature, signed.uuid, fingerprint()) is None
    assert signing.delete_record_fault(signature, unsigned.uuid, fingerprint()) is not None  # that commit only
    # The one file earlier versions read holds the same withdrawal.
    assert signing.delete_record_fault(local(repo.root, earlier_delete_signature(signed.uuid)), signed.uuid) is None
    repo.push()
    assert remote.transfers() == [("upload", delete_signature(signed.uuid)),
                                  ("upload", earlier_delete_signature(signed.uuid)),
                                  ("upload", f".deleted/{signed.uuid}")]
    caplog.clear()
    reopened = Repository(repo.root, NoOpRemote())
    assert reopened.commits[signed.uuid].deleted
    # With the key set, the delete record written without it no longer counts: one warning names it.
    assert not reopened.commits[unsigned.uuid].deleted
    reopened.fetch()
    warnings = [r.getMessage() for r in caplog.records if r.levelno == logging.WARNING]
    assert len(warnings) == 1 and str(unsigned.uuid) in warnings[0] and "unsigned" in warnings[0]


@pytest.mark.parametrize("case, counts, reason", [
    ("signed", True, None),
    ("no key", True, None),                       # without a key nothing can be checked: every record counts
    ("unsigned", False, "it is unsigned"),
    ("another key", False, "or signed with another key"),  # at that key's name: never read here
    ("another key at the team key's name", False, "names no entry of the key"),
    ("signature of another commit", False, "or signed with another key"),
    ("cut signature", False, "cannot be read"),
    ("signature too large", False, "larger on the remote than such a file can be"),  # not kept
    # A store that earlier versions of the library wrote: the one file of every key's entries.
    ("signed in the earlier form", True, None),
    ("another key in the earlier form", False, "or signed with another key"),
    ("cut, in the earlier form", False, "does not read as a signature file"),
])
def test_a_delete_record_from_the_remote_counts_only_signed_when_a_key_is_set(tmp_path, monkeypatch, caplog, case,
                                                                            counts, reason):
    """A copy of a commit's record put into the remote's delete folder (anyone who reads the store has one), with
    a signature at the team key's name (or another key's, or in the one file earlier versions wrote)."""
    if case != "no key":
        monkeypatch.setenv(signing.KEY_VARIABLE, KEY)
    remote = FolderRemote(tmp_path / "remote")
    here = Repository(str(tmp_path / "here"), remote)
    target, other = here.commit(SentimentCnn(), "a", ["en"]), here.commit(SentimentCnn(), "b", ["en"])
    here.push()
    folder = tmp_path / "remote" / ".deleted"
    folder.mkdir(exist_ok=True)
    (folder / str(target.uuid)).write_bytes((tmp_path / "remote" / ".models" / str(target.uuid)).read_bytes())
    earlier_form = case.endswith("in the earlier form")
    signature = local(tmp_path / "remote", earlier_delete_signature(target.uuid) if earlier_form or case == "no key"
                      else delete_signature(target.uuid))
    if case in ("signed", "signed in the earlier form"):
        signing.write_delete_signature(signature, target.uuid)
    elif case == "another key":
        signing.write_delete_signature(local(tmp_path / "remote", delete_signature(target.uuid, key=b"another key")),
                                       target.uuid, key=b"another key")
    elif case in ("another key at the team key's name", "another key in the earlier form"):
        signing.write_delete_signature(signature, target.uuid, key=b"another key")
    elif case == "signature of another commit":
        signing.write_delete_signature(signature, other.uuid)
    elif case in ("cut signature", "cut, in the earlier form"):
        open(signature, "w").write('{"format": 1, "hmac": "ab')
    elif case == "signature too large":
        signing.write_delete_signature(signature, target.uuid)
        open(signature, "a").write(" " * (signing.MAX_SIGNATURE_BYTES + 1))
    caplog.set_level(logging.WARNING)
    for _ in range(2):
        here.fetch()
    warnings = [r.getMessage() for r in caplog.records if r.levelno == logging.WARNING]
    assert here.commits[target.uuid].deleted is counts and not here.commits[other.uuid].deleted
    if case == "signed in the earlier form":
        # What of it verifies is held as the file of the team key's own; its bytes are not kept as they are.
        assert signing.delete_record_fault(local(here.root, delete_signature(target.uuid)), target.uuid,
                                           fingerprint()) is None
        assert not os.path.lexists(local(here.root, earlier_delete_signature(target.uuid)))
    if counts:
        assert warnings == []
        return
    ignored = [w for w in warnings if "Ignored the delete record" in w]
    assert len(ignored) == 1 and str(target.uuid) in ignored[0] and "`a`" in ignored[0] and reason in ignored[0]
    assert "set the key" not in ignored[0].lower()
    # Nothing that did not verify is held here.
    assert sorted(os.listdir(os.path.join(here.root, ".deleted"))) == [str(target.uuid)]
    # A key holder who deletes the commit again signs its delete record; once the remote has no signature of
    # it at the team key's name, push sends the signature alone (and the one file earlier versions read, which the
    # remote lacks) and the delete counts on the other machines too.
    if case == "unsigned":
        there = Repository(str(tmp_path / "there"), remote)
        there.fetch()
        assert not there.commits[target.uuid].deleted
        remote.calls.clear()
        there.delete(there.commits[target.uuid])
        there.push()
        assert remote.transfers() == [("upload", delete_signature(target.uuid)),
                                      ("upload", earlier_delete_signature(target.uuid))]
        here.fetch()
        assert here.commits[target.uuid].deleted


def test_no_op_remote_repository(tmp_path):
    repo = Repository(str(tmp_path / "r"), NoOpRemote())
    a = repo.commit(SentimentCnn(), "a", ["en"])
    repo.fetch()
    assert list(repo.commits) == [a.uuid]
    repo.push()
    repo.push_one(a)
    ghost = record(repo_path="blocks/x/y/ghost.zip")
    repo.pull(ghost)
    assert os.path.isdir(os.path.join(repo.root, "blocks", "x", "y"))
    assert os.listdir(os.path.join(repo.root, "blocks", "x", "y")) == []


def test_module_globals():
    assert repository_module.log.name == "REPOSITORY" and not hasattr(repository_module, "error")
