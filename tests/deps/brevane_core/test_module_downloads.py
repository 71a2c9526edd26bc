"""The module manager against its loopback model store: a module loads as saved when its signature verifies and
is refused otherwise (naming it and the ways out); a download is put in place whole or not at all, also when the
process is killed midway; a signature reply cut short keeps nothing; an update replaces the folder whole; the
singleton cache cannot be claimed by another module's configuration."""
import hashlib
import io
import os
import pickle
import shutil
import signal
import uuid
import zipfile

import numpy as np
import pytest
import yaml
from artifactory_server import API_KEY, REPO, USERNAME
from catalog_blocks import TeamBlock
from test_module_registry import in_child
from test_model_store_loopback import store  # noqa: F401 - fixture: a module manager over the loopback server

from divevi_ro_zera.deps.brevane_core import bosvex, signing
from divevi_ro_zera.deps.brevane_ts.blocks.transformers.tisveim import TSStandardScaler

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), os.pardir, os.pardir, os.pardir))
KEY = "the team's store key"
TEAM = "team_block_v1-0-0_lang_en_news_2021-05-12-093000"
SCALER = "tagger_scaler_v1-0-0_lang_en_news_2021-05-12-093000"
HELPER = "tagger_helper_v1-0-0_lang_en_news_2021-05-12-093000"
WAYS_OUT = (signing.KEY_VARIABLE, "trusted=True")


class Factor:
    """A class of the user's own, pickled in the saved module."""

    def __init__(self, value):
        self.value = value


@pytest.fixture
def key(monkeypatch):
    monkeypatch.setenv(signing.KEY_VARIABLE, KEY)


def zipped(tmp_path, module, name, extra=None):
    """The archive ``<name>.zip`` of the saved ``module`` (its folder at the archive's top), with ``extra``
    members added."""
    folder = tmp_path / ("saved-" + uuid.uuid4().hex)
    folder.mkdir()
    module.save(str(folder))
    archive = tmp_path / uuid.uuid4().hex / (name + ".zip")
    archive.parent.mkdir()
    shutil.make_archive(str(archive)[: -len(".zip")], "zip", str(folder))
    if extra:
        with zipfile.ZipFile(archive, "a") as zf:
            for member, data in extra.items():
                zf.writestr(member, data)
    return str(archive)


def scaler(low):
    return TSStandardScaler().fit(np.array([[low], [low + 2.0]]))


def at_zero(block):
    return float(np.asarray(block.transform(np.array([[0.0]]))).ravel()[0])


def published(server, manager, tmp_path, module, name, signed, extra=None):
    """``module`` uploaded to the store as ``name``: with the key (signed) or without (unsigned)."""
    archive = zipped(tmp_path, module, name, extra)
    before = os.environ.pop(signing.KEY_VARIABLE, None)
    try:
        if signed:
            os.environ[signing.KEY_VARIABLE] = KEY
        manager.upload(archive, "blocks", USERNAME, API_KEY)
    finally:
        os.environ.pop(signing.KEY_VARIABLE, None)
        if before is not None:
            os.environ[signing.KEY_VARIABLE] = before
    assert (server.get(f"models/blocks/{name}.zip.sig") is not None) == signed
    return archive


def machine(tmp_path, name="machine"):
    folder = tmp_path / name
    folder.mkdir(exist_ok=True)
    return str(folder)


def listing(parent):
    return sorted(os.listdir(parent))


# --- authenticate or refuse ---------------------------------------------------------------------------------------

def test_a_signed_module_loads_as_saved_on_another_machine(key, store, tmp_path):  # noqa: F811
    server, manager = store
    published(server, manager, tmp_path, TeamBlock(Factor(5.0)), TEAM, signed=True)
    published(server, manager, tmp_path, scaler(1.0), SCALER, signed=True)
    there = machine(tmp_path, "there")
    load = lambda name, **kw: manager.download_and_load(name, USERNAME, API_KEY, there, **kw)  # noqa: E731
    assert load(TEAM).state.value == 5.0
    assert load(TEAM).state.value == 5.0  # the folder again: the receipt its download kept decides
    assert manager.resolve_and_load(TEAM, username=USERNAME, password=API_KEY, parent_dir=there).state.value == 5.0
    assert at_zero(load(SCALER)) == pytest.approx(-2.0)
    assert listing(there) == sorted([TEAM, SCALER, f".{TEAM}.store-signature", f".{SCALER}.store-signature"])


@pytest.mark.parametrize("with_key", [False, True])
def test_an_unsigned_module_is_refused_naming_it_and_the_ways_out(store, tmp_path, monkeypatch, with_key):  # noqa: F811
    server, manager = store
    published(server, manager, tmp_path, TeamBlock(Factor(5.0)), TEAM, signed=False)
    if with_key:
        monkeypatch.setenv(signing.KEY_VARIABLE, KEY)
    there = machine(tmp_path)
    for load in (lambda: manager.download_and_load(TEAM, USERNAME, API_KEY, there),
                 lambda: manager.resolve_and_load(TEAM, username=USERNAME, password=API_KEY, parent_dir=there)):
        with pytest.raises(signing.UnsignedArchiveError) as info:
            load()
        assert f"`{TEAM}`" in str(info.value) and all(way in str(info.value) for way in WAYS_OUT[with_key:])
        # What was fetched and refused is not kept: nothing can load it later as a folder of one's own.
        assert "Nothing of the download was kept" in str(info.value) and listing(there) == []
    assert manager.download_and_load(TEAM, USERNAME, API_KEY, there, trusted=True).state.value == 5.0
    # The folder a trusted call kept is the caller's; loaded by name without trust it is refused and kept.
    with pytest.raises(signing.UnsignedArchiveError,
                       match=r"no signature receipt \(it was downloaded unsigned, or made by hand\): "
                             "force_overwrite=True replaces it"):
        manager.download_and_load(TEAM, USERNAME, API_KEY, there)
    assert TEAM in listing(there)
    # A folder given by path is the caller's own: as saved.
    assert manager.resolve_and_load(os.path.join(there, TEAM)).state.value == 5.0


def test_a_signature_that_does_not_verify_is_refused(key, store, tmp_path, monkeypatch):  # noqa: F811
    server, manager = store
    published(server, manager, tmp_path, TeamBlock(Factor(5.0)), TEAM, signed=True)
    there = machine(tmp_path)
    monkeypatch.setenv(signing.KEY_VARIABLE, "a rotated key")
    with pytest.raises(signing.AlteredArchiveError, match=f"`{TEAM}`.*altered, or signed with another key"):
        manager.download_and_load(TEAM, USERNAME, API_KEY, there)
    monkeypatch.setenv(signing.KEY_VARIABLE, KEY)
    # Another archive served under the signature: refused, downloaded again or not.
    server.put(f"models/blocks/{TEAM}.zip", open(zipped(tmp_path, TeamBlock(Factor(6.0)), TEAM), "rb").read())
    with pytest.raises(signing.AlteredArchiveError):
        manager.download_and_load(TEAM, USERNAME, API_KEY, there, force_overwrite=True)
    assert manager.download_and_load(TEAM, USERNAME, API_KEY, there, trusted=True).state.value == 6.0


def test_a_library_block_loads_in_a_process_that_imported_only_the_manager(key, store, tmp_path):  # noqa: F811
    server, manager = store
    published(server, manager, tmp_path, scaler(1.0), SCALER, signed=True)
    code = f"""
        from divevi_ro_zera.deps.brevane_core import ModelManager
        from divevi_ro_zera.deps.brevane_core.config.catalog.model import ModelCatalog
        from divevi_ro_zera.deps.brevane_core.config.catalog.resource import ResourceCatalog
        from divevi_ro_zera.deps.brevane_core.config.catalog.workflow import WorkflowCatalog
        import numpy as np
        base = {manager.artifact_path!r}
        manager = ModelManager(base, ModelCatalog({{}}, "3.0.0", base), ResourceCatalog({{}}, "3.0.0", base),
                               WorkflowCatalog({{}}, "3.0.0", base))
        block = manager.download_and_load({SCALER!r}, {USERNAME!r}, {API_KEY!r}, {machine(tmp_path)!r})
        print(type(block).__name__, float(np.asarray(block.transform(np.array([[0.0]]))).ravel()[0]))
    """
    result = in_child(code, keep_key=True)
    assert result.returncode == 0, result.stderr[-3000:]
    assert result.stdout.split() == ["TSStandardScaler", "-2.0"]


# --- whole or nothing ---------------------------------------------------------------------------------------------

def test_a_signature_reply_cut_short_keeps_nothing(key, store, tmp_path):  # noqa: F811
    server, manager = store
    published(server, manager, tmp_path, scaler(1.0), SCALER, signed=True)
    there = machine(tmp_path)
    server.cut_bodies = lambda path: path.endswith(".sig")
    for _ in range(2):
        with pytest.raises(ConnectionError, match="ended after .* of the .* bytes it announced"):
            manager.download_and_load(SCALER, USERNAME, API_KEY, there)
        assert listing(there) == []
    server.cut_bodies = None
    assert at_zero(manager.download_and_load(SCALER, USERNAME, API_KEY, there)) == pytest.approx(-2.0)


def test_a_failed_signature_request_keeps_nothing(key, store, tmp_path):  # noqa: F811
    server, manager = store
    published(server, manager, tmp_path, scaler(1.0), SCALER, signed=True)
    there = machine(tmp_path)

    class SignatureUnavailable(dict):
        """Answers 503 to the request for a signature, the request the server recorded last."""

        def get(self, method, default=None):
            return 503 if server.requests[-1][1].endswith(".sig") else default

    server.fail_status = SignatureUnavailable()
    with pytest.raises(ConnectionError, match="HTTP 503"):
        manager.download_and_load(SCALER, USERNAME, API_KEY, there)
    assert listing(there) == []
    server.fail_status = {}
    assert at_zero(manager.download_and_load(SCALER, USERNAME, API_KEY, there)) == pytest.approx(-2.0)


@pytest.mark.parametrize("garbage", [b"not a signature", b'{"format": 1, "hmac": "00"}', b"x" * 4096])
def test_a_reply_that_is_no_signature_keeps_nothing(key, store, tmp_path, garbage):  # noqa: F811
    server, manager = store
    published(server, manager, tmp_path, scaler(1.0), SCALER, signed=True)
    good = server.get(f"models/blocks/{SCALER}.zip.sig")
    server.put(f"models/blocks/{SCALER}.zip.sig", garbage)
    there = machine(tmp_path)
    with pytest.raises(signing.AlteredArchiveError, match=f"`{SCALER}`.*cannot be read.*Nothing of the download"):
        manager.download_and_load(SCALER, USERNAME, API_KEY, there)
    assert listing(there) == []
    server.put(f"models/blocks/{SCALER}.zip.sig", good)
    assert at_zero(manager.download_and_load(SCALER, USERNAME, API_KEY, there)) == pytest.approx(-2.0)


def test_force_overwrite_replaces_the_folder_whole(key, store, tmp_path):  # noqa: F811
    server, manager = store
    # An unsigned module with a file of its own is downloaded (not loaded); the folder stays.
    published(server, manager, tmp_path, scaler(101.0), SCALER, signed=False,
              extra={"artifacts/stale.pkl": pickle.dumps("left by an earlier download")})
    there = machine(tmp_path)
    manager.download(SCALER, USERNAME, API_KEY, there)
    folder = os.path.join(there, SCALER)
    assert os.path.exists(os.path.join(folder, "artifacts", "stale.pkl"))
    # The signed update replaces it: exactly the new archive's members, loaded as saved.
    archive = published(server, manager, tmp_path, scaler(1.0), SCALER, signed=True)
    assert at_zero(manager.download_and_load(SCALER, USERNAME, API_KEY, there, force_overwrite=True)) == \
        pytest.approx(-2.0)
    with zipfile.ZipFile(archive) as zf:
        members = sorted(name for name in zf.namelist() if not name.endswith("/"))
    found = sorted(os.path.relpath(os.path.join(root, name), folder).replace(os.sep, "/")
                   for root, _, names in os.walk(folder) for name in names)
    assert found == members and "artifacts/stale.pkl" not in found
    assert listing(there) == sorted([SCALER, f".{SCALER}.store-signature"])
    # An update that fails to unpack (trusted, so that it gets that far) leaves the folder and its receipt
    # as they were.
    server.put(f"models/blocks/{SCALER}.zip", b"no zip archive")
    with pytest.raises(zipfile.BadZipFile):
        manager.download_and_load(SCALER, USERNAME, API_KEY, there, force_overwrite=True, trusted=True)
    assert listing(there) == sorted([SCALER, f".{SCALER}.store-signature"])
    assert at_zero(manager.download_and_load(SCALER, USERNAME, API_KEY, there)) == pytest.approx(-2.0)


def unsigned_update(server, tmp_path):
    """The store's archive replaced by a writer without the key, its signature dropped."""
    server.put(f"models/blocks/{TEAM}.zip", open(zipped(tmp_path, TeamBlock(Factor(6.0)), TEAM), "rb").read())
    server.files.pop((REPO, f"models/blocks/{TEAM}.zip.sig"))


def swapped_update(server, tmp_path):
    """Another archive served under the signature of the first."""
    server.put(f"models/blocks/{TEAM}.zip", open(zipped(tmp_path, TeamBlock(Factor(6.0)), TEAM), "rb").read())


def garbled_signature(server, tmp_path):
    server.put(f"models/blocks/{TEAM}.zip.sig", b"not a signature")


def folder_state(parent):
    """Every file under ``parent`` with its bytes."""
    state = {}
    for root, _, names in os.walk(parent):
        for name in names:
            path = os.path.join(root, name)
            state[os.path.relpath(path, parent)] = open(path, "rb").read()
    return state


@pytest.mark.parametrize("update, refusal", [(unsigned_update, signing.UnsignedArchiveError),
                                             (swapped_update, signing.AlteredArchiveError),
                                             (garbled_signature, signing.AlteredArchiveError)])
def test_a_refused_update_keeps_the_folder_there_and_its_receipt(key, store, tmp_path, update, refusal):  # noqa: F811
    server, manager = store
    published(server, manager, tmp_path, TeamBlock(Factor(5.0)), TEAM, signed=True)
    there = machine(tmp_path)
    assert manager.download_and_load(TEAM, USERNAME, API_KEY, there).state.value == 5.0
    before = folder_state(there)
    update(server, tmp_path)
    with pytest.raises(refusal) as info:
        manager.download_and_load(TEAM, USERNAME, API_KEY, there, force_overwrite=True)
    folder = os.path.join(there, TEAM)
    assert "Nothing of the download was kept" in str(info.value)
    assert f"The module folder {folder} that was there before is kept as it was" in str(info.value)
    # The signed folder and its receipt are as they were, and still load as saved.
    assert folder_state(there) == before
    assert manager.download_and_load(TEAM, USERNAME, API_KEY, there).state.value == 5.0
    # Where no folder was there, the refusal claims none.
    elsewhere = machine(tmp_path, "elsewhere")
    with pytest.raises(refusal) as info:
        manager.download_and_load(TEAM, USERNAME, API_KEY, elsewhere)
    assert "that was there before" not in str(info.value) and listing(elsewhere) == []


def test_a_download_is_decided_from_its_own_signature_and_archive(key, store, tmp_path, monkeypatch):  # noqa: F811
    server, manager = store
    published(server, manager, tmp_path, TeamBlock(Factor(5.0)), TEAM, signed=True)
    elsewhere = machine(tmp_path, "elsewhere")
    manager.download(TEAM, USERNAME, API_KEY, elsewhere)
    good_receipt = open(os.path.join(elsewhere, f".{TEAM}.store-signature"), "rb").read()
    # A fresh download loads without reading any receipt from the disk.
    there = machine(tmp_path)

    def no_receipt_read(*args, **kwargs):
        raise AssertionError("a receipt on the disk was read for this call's own download")

    monkeypatch.setattr(bosvex.ModelManager, "_receipt_mode", classmethod(no_receipt_read))
    assert manager.download_and_load(TEAM, USERNAME, API_KEY, there).state.value == 5.0
    monkeypatch.undo()
    monkeypatch.setenv(signing.KEY_VARIABLE, KEY)
    # An unsigned update, while a concurrent download puts the signed archive's good receipt in place as the
    # folder is swapped in: that receipt does not vouch for this call's archive.
    unsigned_update(server, tmp_path)
    swap = bosvex.ModelManager._swap

    def swapping_with_a_concurrent_receipt(unpacked, staged_receipt, model_path, *args, **kwargs):
        swap(unpacked, staged_receipt, model_path, *args, **kwargs)
        with open(bosvex._receipt_path(model_path), "wb") as sink:
            sink.write(good_receipt)

    monkeypatch.setattr(bosvex.ModelManager, "_swap", staticmethod(swapping_with_a_concurrent_receipt))
    fresh = machine(tmp_path, "fresh")
    with pytest.raises(signing.UnsignedArchiveError, match="Nothing of the download was kept"):
        manager.download_and_load(TEAM, USERNAME, API_KEY, fresh)
    assert listing(fresh) == []


KILLED_CHILD = """
    import os, shutil, signal
    from divevi_ro_zera.deps.brevane_core import ModelManager, bosvex
    from divevi_ro_zera.deps.brevane_core.config.catalog.model import ModelCatalog
    from divevi_ro_zera.deps.brevane_core.config.catalog.resource import ResourceCatalog
    from divevi_ro_zera.deps.brevane_core.config.catalog.workflow import WorkflowCatalog
    base, name, parent, where, user, password = sys.argv[1:7]
    folder = os.path.join(parent, name)

    def killed():
        os.kill(os.getpid(), signal.SIGKILL)

    if where == "while unpacking":  # the second member
        copy, count = shutil.copyfileobj, [0]
        def copying(*args, **kwargs):
            count[0] += 1
            if count[0] == 2:
                killed()
            return copy(*args, **kwargs)
        shutil.copyfileobj = copying
    elif where == "before the receipt":
        bosvex.ModelManager._keep_receipt = lambda *args, **kwargs: killed()
    else:
        rename = os.rename
        def renaming(source, target):
            if where == "after the old folder went aside" and source == folder:
                rename(source, target)
                killed()
            if where == "before the new folder goes in" and target == folder:
                killed()
            return rename(source, target)
        os.rename = renaming
    manager = ModelManager(base, ModelCatalog({}, "3.0.0", base), ResourceCatalog({}, "3.0.0", base),
                           WorkflowCatalog({}, "3.0.0", base))
    manager.download_and_load(name, user, password, parent, force_overwrite=where.startswith(("after", "before the new")))
    print("not killed")
"""


@pytest.mark.parametrize("where", ["while unpacking", "before the receipt", "after the old folder went aside",
                                   "before the new folder goes in"])
def test_a_download_killed_midway_leaves_nothing_a_later_call_takes(key, store, tmp_path, where):  # noqa: F811
    server, manager = store
    there = machine(tmp_path)
    replacing = where in ("after the old folder went aside", "before the new folder goes in")
    if replacing:  # an earlier, unsigned download of the module is being replaced by the signed one
        published(server, manager, tmp_path, scaler(101.0), SCALER, signed=False)
        manager.download(SCALER, USERNAME, API_KEY, there)
    published(server, manager, tmp_path, scaler(1.0), SCALER, signed=True)
    result = in_child(KILLED_CHILD, manager.artifact_path, SCALER, there, where, USERNAME, API_KEY, keep_key=True)
    assert result.returncode == -signal.SIGKILL, (result.stdout, result.stderr[-3000:])
    # No module folder (a partial or a receipt-less one) is left where a later call would take it.
    assert SCALER not in listing(there)
    assert all(name.startswith(f".{SCALER}.") or name == SCALER + ".zip" for name in listing(there))
    assert at_zero(manager.download_and_load(SCALER, USERNAME, API_KEY, there)) == pytest.approx(-2.0)
    assert {SCALER, f".{SCALER}.store-signature"} <= set(listing(there))


# --- the singleton cache ------------------------------------------------------------------------------------------

def test_another_modules_configuration_cannot_claim_its_cache_entry(key, store, tmp_path):  # noqa: F811
    server, manager = store
    team = published(server, manager, tmp_path, scaler(1.0), SCALER, signed=True)
    with zipfile.ZipFile(team) as zf:
        claimed = hashlib.sha256(zf.read("config.yml")).hexdigest()  # what the configuration hash was
    # A module that names the team module's hash in its configuration, loaded (trusted) first.
    helper = io.BytesIO()
    with zipfile.ZipFile(zipped(tmp_path, scaler(101.0), HELPER)) as source, zipfile.ZipFile(helper, "w") as zf:
        for member in source.namelist():
            data = source.read(member)
            if member == "config.yml":
                data = yaml.safe_dump({**yaml.safe_load(data), "unique_hash": claimed}).encode()
            zf.writestr(member, data)
    server.put(f"models/blocks/{HELPER}.zip", helper.getvalue())
    there = machine(tmp_path)
    first = manager.download_and_load(HELPER, USERNAME, API_KEY, there, load_singleton=True, trusted=True)
    got = manager.download_and_load(SCALER, USERNAME, API_KEY, there, load_singleton=True)
    assert got is not first and at_zero(got) == pytest.approx(-2.0) and at_zero(first) == pytest.approx(-102.0)
    assert manager.download_and_load(SCALER, USERNAME, API_KEY, there, load_singleton=True) is got
    assert claimed not in manager.get_singleton_model_cache_info()
