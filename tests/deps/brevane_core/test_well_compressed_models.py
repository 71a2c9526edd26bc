"""A saved model whose state compresses a thousand times (a block holding a large array of zeros, as masks,
zero-initialised buffers and sparse weights are) loads back in a fresh process: from the user's own folder without
a key, and from a remote with the team's key, through the artifact catalog and through the module manager."""
import json
import os
import shutil
import zipfile

import numpy as np
import pytest
from artifactory_server import API_KEY, USERNAME
from test_model_store_loopback import store  # noqa: F401 - fixture: a module manager over the loopback server
from test_module_registry import in_child
from test_s3_stores import LoopbackBucket

from divevi_ro_zera.deps.brevane_core import signing

KEY = "the team's store key"
ZEROS = 2_000_000
X = np.arange(40.0).reshape(20, 2)

BLOCK = """
    import json
    import numpy as np
    from divevi_ro_zera.deps.brevane_ts.blocks.transformers.tisveim import TSStandardScaler
    X = np.arange(40.0).reshape(20, 2)

    def well_compressed():
        block = TSStandardScaler().fit(X)
        block._wrapped_model.mask_ = np.zeros(%d)  # part of the fitted state
        return block

    def seen(block):
        mask = block._wrapped_model.mask_
        return [len(mask), float(np.abs(mask).sum()), np.asarray(block.transform(X)).ravel()[:4].tolist()]
""" % ZEROS

CATALOG = BLOCK + """
    from divevi_ro_zera.deps.brevane_core.beta.catalog import ArtifactCatalog, Repository
    from divevi_ro_zera.deps.brevane_core.beta.remotes import NoOpRemote, S3Remote
    root, action, *remote = sys.argv[1:]
    catalog = ArtifactCatalog([Repository(root, S3Remote(*remote) if remote else NoOpRemote(),
                                          default_repository=True)])
    if action == "save":
        record = catalog.save(well_compressed(), ["en"], model_name="scaler")
        if remote:
            catalog.repositories[0].push()
        print(json.dumps(record.repo_path))
    else:
        print(json.dumps(seen(catalog.load("scaler"))))
"""

MANAGER = BLOCK + """
    from divevi_ro_zera.deps.brevane_core import ModelManager
    from divevi_ro_zera.deps.brevane_core.config.catalog.model import ModelCatalog
    from divevi_ro_zera.deps.brevane_core.config.catalog.resource import ResourceCatalog
    from divevi_ro_zera.deps.brevane_core.config.catalog.workflow import WorkflowCatalog
    base, parent, user, password, name = sys.argv[1:6]
    manager = ModelManager(base, ModelCatalog({}, "3.0.0", base), ResourceCatalog({}, "3.0.0", base),
                           WorkflowCatalog({}, "3.0.0", base))
    # Downloaded and loaded, then loaded again from the folder its download left.
    print(json.dumps([seen(manager.download_and_load(name, user, password, parent)) for _ in range(2)]))
"""



def run(code, *args):
    result = in_child(code, *args, keep_key=True)
    assert result.returncode == 0, result.stderr[-3000:]
    return json.loads(result.stdout.splitlines()[-1])


def assert_seen(seen):
    from divevi_ro_zera.deps.brevane_ts.blocks.transformers.tisveim import TSStandardScaler

    assert seen[:2] == [ZEROS, 0.0]  # the state as saved, and it transforms as the block it was saved from
    np.testing.assert_allclose(seen[2], np.asarray(TSStandardScaler().fit(X).transform(X)).ravel()[:4], rtol=1e-12)


def largest_ratio(archive):
    with zipfile.ZipFile(archive) as zf:
        member = max(zf.infolist(), key=lambda info: info.file_size)
        return member.file_size / member.compress_size


def recompressed(archive, level=9):
    """The archive rewritten with every member deflated at ``level``, as a release that deflated harder wrote it."""
    with zipfile.ZipFile(archive) as source:
        members = [(info, source.read(info)) for info in source.infolist()]
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED, compresslevel=level) as sink:
        for info, data in members:
            sink.writestr(info.filename, data)
    return archive


def test_from_the_users_own_folder_without_a_key(tmp_path):
    root = str(tmp_path / "models")
    archive = os.path.join(root, run(CATALOG, root, "save"))
    assert largest_ratio(archive) > 200  # past the 200:1 unpacking once refused, at whatever level the catalog deflates
    assert_seen(run(CATALOG, root, "load"))
    assert largest_ratio(recompressed(archive)) > 900
    assert_seen(run(CATALOG, root, "load"))


@pytest.fixture(params=["loopback", "s3rver"])
def bucket(request):
    if request.param == "loopback":
        return LoopbackBucket(request.getfixturevalue("s3_store"))
    return request.getfixturevalue("s3rver")


def test_from_a_remote_with_the_key_through_the_catalog(bucket, tmp_path, monkeypatch):
    monkeypatch.setenv(signing.KEY_VARIABLE, KEY)
    remote = [bucket.bucket, bucket.access_key_id, bucket.secret_access_key, bucket.url]
    here = str(tmp_path / "here")
    repo_path = run(CATALOG, here, "save", *remote)
    assert largest_ratio(os.path.join(here, repo_path)) > 200
    assert_seen(run(CATALOG, str(tmp_path / "there"), "load", *remote))


def test_from_a_remote_with_the_key_through_the_module_manager(store, tmp_path, monkeypatch):  # noqa: F811
    server, manager = store
    monkeypatch.setenv(signing.KEY_VARIABLE, KEY)
    name = "tagger_scaler_v1-0-0_lang_en_news_2021-05-12-093000"
    saved = tmp_path / "saved"
    saved.mkdir()
    run(BLOCK + "\n    well_compressed().save(sys.argv[1])\n    print('[]')", str(saved))
    archive = shutil.make_archive(str(tmp_path / name), "zip", str(saved))
    assert largest_ratio(archive) > 900
    manager.upload(archive, "blocks", USERNAME, API_KEY)
    parent = tmp_path / "downloads"
    parent.mkdir()
    for seen in run(MANAGER, manager.artifact_path, str(parent), USERNAME, API_KEY, name):
        assert_seen(seen)
