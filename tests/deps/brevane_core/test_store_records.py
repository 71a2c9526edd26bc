"""Records and archives of a shared store: a forged record replaces no model, a save that fails or is killed
leaves no record, push goes on past a commit whose archive is missing, and what arrives from the store is
bounded and checked."""
import logging
import os
import shutil
import signal
import subprocess
import sys
import textwrap
import threading
import time
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import pytest
import yaml
from catalog_blocks import ArimaBlock
from test_s3_stores import LoopbackBucket, remote_of

from divevi_ro_zera.deps.brevane_core import ModelManager, ModuleConfig, module
from divevi_ro_zera.deps.brevane_core.beta.catalog import ArtifactCatalog, Repository
from divevi_ro_zera.deps.brevane_core.beta.remotes import S3Remote
from divevi_ro_zera.deps.brevane_core.toolkit.errors import error_code_of

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), os.pardir, os.pardir, os.pardir))


@pytest.fixture
def bucket(s3_store):
    return LoopbackBucket(s3_store)


@pytest.fixture
def key(monkeypatch):
    """The team's store key: what the machines save is signed and loads as saved on the others."""
    monkeypatch.setenv("DIVEVI_STORE_KEY", "the team's store key")


@pytest.fixture
def machines(bucket, tmp_path):
    count = iter(range(100))

    def make():
        return ArtifactCatalog([Repository(str(tmp_path / f"machine{next(count)}"), remote_of(bucket),
                                           default_repository=True)])
    return make


class FailingSave(ArimaBlock):
    __module__ = ArimaBlock.__module__

    def save(self, path):
        super().save(path)
        raise OSError(28, "No space left on device")


def test_a_record_under_a_fresh_name_claiming_a_commit_replaces_nothing(key, machines, bucket, caplog):
    here = machines()
    original = here.save(ArimaBlock([1, 2]), ["en"], model_name="m")
    here.repositories[0].push()
    forger = machines()
    elsewhere = forger.save(ArimaBlock([666]), ["en"], model_name="x")
    with open(os.path.join(forger.repositories[0].root, elsewhere.repo_path), "rb") as fh:
        bucket.put("blocks/forecasting/arima/elsewhere.zip", fh.read())
    forged = Repository._record_text(original).replace(original.repo_path, "blocks/forecasting/arima/elsewhere.zip")
    bucket.put_many([(f".models/{uuid.uuid4()}", forged.encode()) for _ in range(20)])
    caplog.set_level(logging.WARNING)
    there = machines()
    for catalog in (there, here):  # another machine, and the one that saved it, after its next fetches
        for reference in ("m", original.uuid):
            assert catalog.load(reference).weights == [1, 2]
        assert [r.uuid for r in catalog.models()["m"]] == [original.uuid]
        assert catalog.repositories[0].commits[original.uuid].repo_path == original.repo_path
    # Each refused file is named once per repository, not at every fetch.
    refused = [r.getMessage() for r in caplog.records if "does not read as its commit record" in r.getMessage()]
    assert len(refused) == 2 * 20 and all("not the uuid" in message for message in refused)


def test_a_failed_save_leaves_no_record_and_push_goes_on(key, machines, bucket, caplog):
    catalog = machines()
    with pytest.raises(OSError, match="No space left"):
        catalog.save(FailingSave([1]), ["en"], model_name="m")
    later = catalog.save(ArimaBlock([2]), ["en"], model_name="later")
    assert sorted(catalog.models()) == ["later"]
    with pytest.raises(ValueError, match="Model does not exist"):
        catalog.load("m")
    repo = catalog.repositories[0]
    # An archive lost from the folder: push names that commit and pushes the others.
    lost = catalog.save(ArimaBlock([3]), ["en"], model_name="lost")
    newer = catalog.save(ArimaBlock([4]), ["en"], model_name="newer")
    os.remove(os.path.join(repo.root, lost.repo_path))
    caplog.set_level(logging.WARNING)
    assert repo.push() == [lost]
    assert [str(lost.uuid) in r.getMessage() and "archive is missing" in r.getMessage()
            for r in caplog.records if r.levelno == logging.WARNING] == [True]
    keys = bucket.keys()
    assert {f".models/{later.uuid}", later.repo_path, f".models/{newer.uuid}", newer.repo_path} <= set(keys)
    assert f".models/{lost.uuid}" not in keys and not any(key.startswith("blocks/forecasting/arima/m_") for key in keys)
    with pytest.raises(FileNotFoundError, match=str(lost.uuid)):
        repo.push_one(lost)
    assert machines().load("newer").weights == [4]


CHILD = textwrap.dedent("""
    import os, sys, time
    sys.path.insert(0, {tests!r})
    from catalog_blocks import ArimaBlock
    from divevi_ro_zera.deps.brevane_core import signing
    from divevi_ro_zera.deps.brevane_core.beta.catalog import Repository
    from divevi_ro_zera.deps.brevane_core.beta.remotes import NoOpRemote

    marker, where = sys.argv[1], sys.argv[2]

    def stop_here():
        open(marker, "w").close()
        time.sleep(600)

    class SlowSave(ArimaBlock):
        __module__ = ArimaBlock.__module__

        def save(self, path):
            super().save(path)
            if where == "in save":
                stop_here()

    if where == "after the archive":
        zipped = Repository._zip_model

        def zipped_then_stopped(self, *args):
            zipped(self, *args)
            stop_here()
        Repository._zip_model = zipped_then_stopped
    elif where == "after the signatures":
        def stopped_before_the_record(self, commit):
            assert signing.store_key() is not None and os.listdir(self._commits_folder)  # the signatures are there
            stop_here()
        Repository._persist_commit = stopped_before_the_record
    Repository(sys.argv[3], NoOpRemote()).commit(SlowSave([1]), "m", ["en"])
""")


@pytest.mark.parametrize("where", ["in save", "after the archive", "after the signatures"])
def test_a_save_killed_midway_leaves_no_record(tmp_path, monkeypatch, where):
    """Killed in the model's save, after its archive is written, or (with a key) after its signatures are written:
    no record names what it left, so the name stays free."""
    root, marker = tmp_path / "repo", tmp_path / "stopped"
    Repository(str(root), None)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([ROOT, os.path.join(ROOT, "platform_layers"),
                                                       os.environ.get("PYTHONPATH", "")]))
    if where == "after the signatures":
        env["DIVEVI_STORE_KEY"] = "the team's store key"
    child = subprocess.Popen([sys.executable, "-c", CHILD.format(tests=os.path.dirname(__file__)), str(marker),
                              where, str(root)], env=env)
    try:
        deadline = time.monotonic() + 120
        while not marker.exists() and child.poll() is None and time.monotonic() < deadline:
            time.sleep(0.05)
        assert marker.exists(), "the child did not reach the point where it is killed"
    finally:
        child.send_signal(signal.SIGKILL)
        child.wait(timeout=60)
    if where == "after the signatures":
        monkeypatch.setenv("DIVEVI_STORE_KEY", env["DIVEVI_STORE_KEY"])  # the key that signed them
    assert Repository(str(root), None).commits == {}
    left = [name for name in os.listdir(root / ".models") if not name.startswith(".")]
    if where == "after the signatures":  # signatures that no record names, never read as a version
        assert left and all(name.endswith(".sig") for name in left)
    else:
        assert left == []
    fresh = Repository(str(root), None).commit(ArimaBlock([2]), "m", ["en"])  # the name is free
    assert fresh.parent_uuid is None


class _CutListing(BaseHTTPRequestHandler):
    """Answers every request with the start of a listing: cut XML, or a body shorter than announced."""

    mode = "cut xml"

    def log_message(self, *args):
        pass

    def do_GET(self):
        body = b'<?xml version="1.0" encoding="UTF-8"?><ListBucketResult><Name>b</Name><Contents><Key>.mo'
        self.send_response(200)
        self.send_header("Content-Type", "application/xml")
        self.send_header("Content-Length", str(len(body) * (2 if self.mode == "short body" else 1)))
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()
        self.close_connection = True


@pytest.mark.parametrize("mode", ["cut xml", "short body"])
def test_an_s3_listing_cut_short_raises_the_coded_list_error(mode, monkeypatch):
    from object_store import without_aws_settings
    without_aws_settings(monkeypatch)
    handler = type("Handler", (_CutListing,), {"mode": mode})
    server = ThreadingHTTPServer(("127.0.0.1", 0), handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        remote = S3Remote("b", "key", "secret", f"http://127.0.0.1:{server.server_address[1]}", read_timeout=10,
                          connect_timeout=10)
        with pytest.raises(Exception, match=r"^Failed to list files in folder \.models\.$") as info:
            remote.list(".models")
        assert error_code_of(info.value) == "<COR27484357E>"
    finally:
        server.shutdown()
        server.server_close()


@pytest.mark.parametrize("text, nested", [
    ("a: " + "[" * 63 + "]" * 63, False),  # a mapping and 63 lists: the deepest allowed
    ("a: " + "[" * 64 + "]" * 64, True),
    ("[" * 200_000, True),                        # not even closed: refused before it is built
    ("- " * 5_000 + "x", True),
    ("a:\n" + "".join("  " * i + f"k{i}:\n" for i in range(1, 80)), True),
])
def test_a_configuration_nested_too_deeply_is_refused(text, nested, tmp_path):
    if not nested:
        value, depth = ModuleConfig.parse(text.encode(), "config.yml")["a"], 0
        while value:
            value, depth = value[0], depth + 1
        assert depth == 62 and value == []
        return
    with pytest.raises(ValueError, match=f"nests deeper than the {module.MAX_CONFIG_DEPTH} levels"):
        ModuleConfig.parse(text.encode(), "config.yml")
    # The same text in a saved module's folder or archive.
    folder = tmp_path / "saved"
    folder.mkdir()
    (folder / "config.yml").write_text(text)
    manager = ModelManager("store", None, None, None)
    with pytest.raises(ValueError, match="nests deeper"):
        manager.load(str(folder))
    archive = shutil.make_archive(str(tmp_path / "saved"), "zip", str(folder))
    with pytest.raises(ValueError, match="nests deeper"):
        manager.load(archive)


def test_a_yaml_config_still_reads_as_before(tmp_path):
    config = ModuleConfig.parse(yaml.safe_dump({"module_id": "x", "nested": {"a": [1, {"b": 2}]}}).encode(), "c")
    assert config == {"module_id": "x", "nested": {"a": [1, {"b": 2}]}} and config.unique_hash

