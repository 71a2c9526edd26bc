"""Models from a remote store authenticate or are refused: signed fitted blocks load as saved on another
machine, and an archive the store serves unsigned is refused before anything in it is unpickled (so a pickle
that runs code never runs), unless the caller trusts the store."""
import io
import os
import pickle
import uuid
import zipfile

import numpy as np
import pytest
import yaml
from artifactory_server import API_KEY, REPO, USERNAME
from test_model_store_loopback import store  # noqa: F401 - fixture: a module manager over the loopback server
from sklearn.ensemble import RandomForestRegressor
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import StandardScaler

from divevi_ro_zera.deps.brevane_core import signing
from divevi_ro_zera.deps.brevane_core.beta.catalog import ArtifactCatalog, ModelCommitMetadata, Repository
from divevi_ro_zera.deps.brevane_core.beta.remotes import ArtifactoryRemote
from divevi_ro_zera.deps.brevane_ts.blocks.transformers.tisveim import TSStandardScaler

SCALER_ID = "7c633854-a064-4099-9590-ea8e2f565901"
SCALER, HOSTILE = ("tagger_{}_v1-0-0_lang_en_news_2021-05-12-093000".format(kind) for kind in ("scaler", "hostile"))


class WritesMarker:
    """Unpickling this writes a file: what a store that serves hostile archives would send."""

    def __init__(self, path):
        self.path = path

    def __reduce__(self):
        return exec, (f"open({self.path!r}, 'w').write('from the store')",)


def block_archive(model_pickle):
    """A saved TSStandardScaler archive whose estimator file holds ``model_pickle``."""
    archive = io.BytesIO()
    with zipfile.ZipFile(archive, "w") as z:
        z.writestr("config.yml", yaml.safe_dump({"module_id": SCALER_ID, "model_binary": "artifacts/model.pkl"}))
        z.writestr("artifacts/model.pkl", model_pickle)
    return archive.getvalue()


@pytest.fixture
def data():
    rng = np.random.default_rng(1)
    return np.abs(rng.normal(5.0, 1.0, size=(30, 3))) + 1.0


@pytest.fixture
def machine(artifactory_server, tmp_path):
    """A catalog over a fresh folder and the loopback store, one per call: two calls are two machines."""
    count = iter(range(100))

    def make():
        remote = ArtifactoryRemote(artifactory_server.url, REPO, USERNAME, API_KEY)
        return ArtifactCatalog([Repository(str(tmp_path / f"machine{next(count)}"), remote,
                                           default_repository=True)])
    return make


def test_fitted_blocks_pushed_from_one_machine_load_on_another(machine, data, monkeypatch):
    monkeypatch.setenv(signing.KEY_VARIABLE, "the team's store key")  # signed, so they load as saved
    here, there = machine(), machine()
    scaler = TSStandardScaler().fit(data)
    regressor = make_pipeline(StandardScaler(), RandomForestRegressor(n_estimators=3, random_state=0))
    regressor.fit(data[:, :2], data[:, 2])
    here.save(scaler, ["python"], model_name="scaler")
    here.save(TSStandardScaler(model=regressor), ["python"], model_name="forest")
    here.repositories[0].push()

    loaded = there.load("scaler")
    np.testing.assert_allclose(loaded.transform(data), scaler.transform(data))
    forest = there.load("forest")._wrapped_model
    np.testing.assert_array_equal(forest.predict(data[:, :2]), regressor.predict(data[:, :2]))


def serve_hostile_record(server, marker):
    commit_id = uuid.uuid4()
    repo_path = f"blocks/transformers/tisveim/m_@{commit_id}.zip"
    record = ModelCommitMetadata(repo_path=repo_path, name="m", kind="block", feature="transformers",
                                 algorithm="tisveim", module_id=SCALER_ID, languages=["python"],
                                 library_version="0.0.1", uuid=commit_id)
    server.put(f".models/{commit_id}", Repository._record_text(record).encode())
    server.put(repo_path, block_archive(pickle.dumps(WritesMarker(marker))))


@pytest.mark.parametrize("store_key", [None, "the team's store key"])
def test_catalog_load_refuses_code_the_store_serves_unless_trusted(artifactory_server, machine, tmp_path,
                                                                   monkeypatch, store_key):
    if store_key is not None:
        monkeypatch.setenv(signing.KEY_VARIABLE, store_key)
    marker = str(tmp_path / "CODE_RAN")
    serve_hostile_record(artifactory_server, marker)
    catalog = machine()
    with pytest.raises(signing.UnsignedArchiveError) as info:
        catalog.load("m")
    assert "`m`" in str(info.value) and "unsigned" in str(info.value) and "trusted=True" in str(info.value)
    assert not os.path.exists(marker)
    try:
        catalog.load("m", trusted=True)  # the caller vouches for the store: the pickle runs as saved
    except Exception:
        pass  # the payload gives no estimator, so the block may not build; what matters is that it ran
    assert os.path.exists(marker)


def test_download_and_load_refuses_what_the_store_serves_unsigned(store, tmp_path, data):
    artifactory_server, manager = store
    scaler = TSStandardScaler().fit(data)
    artifactory_server.put("models/blocks/" + SCALER + ".zip",
                           block_archive(pickle.dumps(scaler._wrapped_model)))
    marker = str(tmp_path / "CODE_RAN")
    artifactory_server.put("models/blocks/" + HOSTILE + ".zip",
                           block_archive(pickle.dumps(WritesMarker(marker))))
    credentials = (USERNAME, API_KEY, str(tmp_path))

    for load in (lambda name: manager.download_and_load(name, *credentials),
                 lambda name: manager.resolve_and_load(name, username=USERNAME, password=API_KEY,
                                                       parent_dir=str(tmp_path))):
        for name in (HOSTILE, SCALER):  # a library block as well: nothing unsigned from the store is unpickled
            with pytest.raises(signing.UnsignedArchiveError, match=f"(?s)`{name}`.*trusted=True"):
                load(name)
    assert not os.path.exists(marker)
    loaded = manager.download_and_load(SCALER, *credentials, trusted=True)
    np.testing.assert_allclose(loaded.transform(data), scaler.transform(data))
    # A folder on disk is the caller's own: it loads as saved, and the keywords of the name road are accepted.
    folder = str(tmp_path / SCALER)
    np.testing.assert_allclose(manager.resolve_and_load(folder, trusted=False).transform(data),
                               scaler.transform(data))
