"""The web client and the module manager's downloads against a loopback Artifactory-like server."""
import io
import os
import zipfile

import pytest
import yaml
from artifactory_server import API_KEY, REPO, USERNAME

from divevi_ro_zera.deps.brevane_core import ModelManager, ModuleBase, block
from divevi_ro_zera.deps.brevane_core.config.catalog.model import ModelCatalog
from divevi_ro_zera.deps.brevane_core.config.catalog.resource import ResourceCatalog
from divevi_ro_zera.deps.brevane_core.config.catalog.workflow import WorkflowCatalog
from divevi_ro_zera.deps.brevane_core.toolkit.errors import error_code_of
from divevi_ro_zera.deps.brevane_core.toolkit.web import WebClient

T1, T2 = "2020-06-18-143720", "2021-05-12-093000"


@block("test.store_text", "Stored text", "0.0.1")
class StoredText(ModuleBase):
    def __init__(self, text):
        self.text = text

    @classmethod
    def load(cls, path, *args, **kwargs):
        return cls(open(os.path.join(path, "text.txt")).read())


def module_zip(text, prefix=""):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as zf:
        zf.writestr(prefix + "config.yml", yaml.safe_dump({"module_id": "test.store_text"}))
        zf.writestr(prefix + "text.txt", text)
        zf.writestr("../escape.txt", "kept inside")
    return buffer.getvalue()


class TestWebClient:
    def test_credentials_are_required_before_any_request(self, artifactory_server):
        for user, password in ((None, None), ("u", None), (None, "p")):
            with pytest.raises(ValueError, match="^Please provide username & password.$") as info:
                WebClient.request(artifactory_server.url + "/artifactory/" + REPO + "/x", user, password)
            assert error_code_of(info.value) == "<COR07530365E>"
        assert artifactory_server.sent() == []

    def test_chunks_and_empty_bodies(self, artifactory_server, tmp_path):
        data = os.urandom(2_500_000)
        artifactory_server.put("big.bin", data)
        artifactory_server.put("empty.bin", b"")
        url = artifactory_server.url + "/artifactory/" + REPO + "/"
        target = str(tmp_path / "big.bin")
        assert WebClient.request_chunks(url + "big.bin", USERNAME, API_KEY, target, show_progress_bar=True) == target
        assert open(target, "rb").read() == data
        assert WebClient.request_chunks(url + "empty.bin", USERNAME, API_KEY, str(tmp_path / "e")) == str(tmp_path / "e")
        assert os.path.getsize(tmp_path / "e") == 0
        # Credentials travel with the first request: no challenge round trip.
        assert all(auth.startswith("Basic ") for _, _, auth in artifactory_server.requests)

    @pytest.mark.parametrize("show_progress_bar", [False, True])
    def test_a_body_cut_short_fails_and_keeps_the_file_as_it_was(self, artifactory_server, tmp_path,
                                                                  show_progress_bar):
        artifactory_server.put("m.zip", os.urandom(3_000_001))
        artifactory_server.cut_bodies = lambda path: True
        target = tmp_path / "m.zip"
        target.write_bytes(b"older")
        url = artifactory_server.url + "/artifactory/" + REPO + "/m.zip"
        with pytest.raises(ConnectionError, match="ended after 1500000 of the 3000001 bytes"):
            WebClient.request_chunks(url, USERNAME, API_KEY, str(target), show_progress_bar=show_progress_bar)
        assert target.read_bytes() == b"older" and os.listdir(tmp_path) == ["m.zip"]

    def test_headers_upload_and_no_process_wide_opener(self, artifactory_server, tmp_path):
        import urllib.request
        before = urllib.request._opener
        upload = tmp_path / "up.bin"
        upload.write_bytes(b"payload")
        response, handle = WebClient.request(artifactory_server.url + "/artifactory/" + REPO + "/up.bin", USERNAME,
                                             API_KEY, headers={"X-Test": "1"}, filename=str(upload), method="PUT")
        response.close()
        assert not handle.closed
        handle.close()
        assert artifactory_server.get("up.bin") == b"payload" and urllib.request._opener is before

    def test_failed_write_closes_the_response(self, artifactory_server, tmp_path, monkeypatch):
        artifactory_server.put("f.bin", b"x" * 10)
        closed = []
        original = WebClient.request

        def tracking(*args, **kwargs):
            response, upload = original(*args, **kwargs)
            real_close = response.close
            response.close = lambda: (closed.append(True), real_close())
            return response, upload

        monkeypatch.setattr(WebClient, "request", staticmethod(tracking))
        with pytest.raises(OSError):
            WebClient.request_chunks(artifactory_server.url + "/artifactory/" + REPO + "/f.bin", USERNAME, API_KEY,
                                     str(tmp_path / "missing-dir" / "f.bin"))
        assert closed == [True]


@pytest.fixture
def store(artifactory_server, monkeypatch):
    monkeypatch.delenv("ARTIFACTORY_USERNAME", raising=False)
    monkeypatch.delenv("ARTIFACTORY_API_KEY", raising=False)
    base = artifactory_server.url + "/artifactory/api/storage/" + REPO + "/models"
    catalogs = (ModelCatalog({}, "3.0.0", base), ResourceCatalog({}, "3.0.0", base), WorkflowCatalog({}, "3.0.0", base))
    return artifactory_server, ModelManager(base, *catalogs)


def test_catalog_listings(store):
    server, manager = store
    server.put("models/blocks/tagger_fastcrf_v2-1-0_lang_en_news_" + T1 + ".zip", b"a")
    server.put("models/blocks/tagger_fastcrf_v2-2-0_lang_en_news_" + T2 + ".zip", b"b")
    server.put("models/blocks/notes.txt", b"c")
    models = manager.model_catalog.get_models(USERNAME, API_KEY)
    assert models["tagger_fastcrf_en_news"].endswith("/models/blocks/tagger_fastcrf_v2-2-0_lang_en_news_" + T2 + ".zip")
    assert list(manager.model_catalog.get_alias_models(USERNAME, API_KEY)) == ["tagger_fastcrf_en_news"]


def test_download_by_alias_and_reuse(store, tmp_path):
    server, manager = store
    server.put("models/blocks/tagger_fastcrf_v2-1-0_lang_en_news_" + T1 + ".zip", module_zip("old"))
    server.put("models/blocks/tagger_fastcrf_v2-2-0_lang_en_news_" + T2 + ".zip", module_zip("new", "inner/"))
    server.put("models/workflows/tagger_fastcrf_v2-2-0_lang_en_news_" + T2 + ".zip", module_zip("workflow"))
    folder = manager.download("tagger_fastcrf_en_news", USERNAME, API_KEY, str(tmp_path))
    assert folder == str(tmp_path / "tagger_fastcrf_en_news") and not os.path.exists(folder + ".zip")
    assert open(os.path.join(folder, "escape.txt")).read() == "kept inside"  # "../escape.txt" stays inside
    assert not os.path.exists(tmp_path / "escape.txt")
    sent = len(server.requests)
    assert manager.download("tagger_fastcrf_en_news", parent_dir=str(tmp_path)) == folder  # no credentials needed
    assert len(server.requests) == sent
    # A name in the model and workflow catalogs takes the workflow's archive. The archives are unsigned: they
    # load from the store only trusted.
    loaded = manager.download_and_load("tagger_fastcrf_v2-2-0_lang_en_news_" + T2, USERNAME, API_KEY, str(tmp_path),
                                       trusted=True)
    assert loaded.text == "workflow"
    assert manager.resolve_and_load(loaded) is loaded
    # The alias is in both catalogs too, so its folder holds the workflow's archive.
    assert manager.resolve_and_load(folder).text == "workflow"


@pytest.mark.parametrize("name, code, error", [
    ("nothing_here", "<COR22599008E>", ValueError),
    ("../outside", None, ValueError),
])
def test_refused_downloads(store, tmp_path, name, code, error):
    server, manager = store
    with pytest.raises(error) as info:
        manager.download(name, USERNAME, API_KEY, str(tmp_path))
    assert error_code_of(info.value) == code
    assert os.listdir(tmp_path) == []


def test_download_checks_before_any_request(store, tmp_path):
    server, manager = store
    with pytest.raises(FileNotFoundError) as info:
        manager.download("x", USERNAME, API_KEY, str(tmp_path / "missing"))
    assert error_code_of(info.value) == "<COR17079245E>" and server.requests == []
    with pytest.raises(ValueError) as info:
        manager.fetch("x", USERNAME, None)
    assert error_code_of(info.value) == "<COR30723302E>" and server.requests == []
    with pytest.raises(TypeError) as info:
        manager.resolve_and_load(b"bytes")
    assert error_code_of(info.value) == "<COR50266694E>"
