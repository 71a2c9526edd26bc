"""The module manager against its loopback model store: a module loads as saved when its signature verifies and
is refused otherwise (naming it and the ways out); a download is put in place whole or not at all, also when the
process is killed midway; a signature reply cut short keeps nothing; an update replaces the folder whole; the
singleton cache cannot be claimed by another module's configuration."""
import hashlib
import io
import json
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
                       match="no store key is set" if not with_key else
                       "no receipt of a download checked under the store key.*force_overwrite=True downloads"):
        manager.download_and_load(TEAM, USERNAME, API_KEY, there)
    assert TEAM in listing(there)
    # A folder given by path is the caller's own: as saved.
    assert manager.resolve_and_load(os.path.join(there, TEAM)).state.value == 5.0


def test_a_signature_that_does_not_verify_is_refused(key, store, tmp_path, monkeypatch):  # noqa: F811
    server, manager = store
    published(server, manager, tmp_path, TeamBlock(Factor(5.0)), TEAM, signed=True)
    there = machine(tmp_path)
    monkeypatch.setenv(signing.KEY_VARIABLE, "a rotated key")
    with pytest.raises(signing.AlteredArchiveError, match=f"(?s)`{TEAM}`.*altered, or signed with another key"):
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
    with pytest.raises(signing.AlteredArchiveError, match=f"(?s)`{SCALER}`.*cannot be read.*Nothing of the download"):
        manager.download_and_load(SCALER, USERNAME, API_KEY, there)
    assert listing(there) == []
    server.put(f"models/blocks/{SCALER}.zip.sig", good)
    assert at_zero(manager.download_and_load(SCALER, USERNAME, API_KEY, there)) == pytest.approx(-2.0)


@pytest.mark.parametrize("signature", [b"{}", b'{"format": 1, "algorithm": "HMAC-SHA256", "hm',
                                       b'{"format": 1, "algorithm": "HMAC-SHA256", "hmac": "' + b"0" * 64 + b'"}'])
def test_a_signature_cut_or_altered_is_refused_without_advice_to_load_it_anyway(key, store, tmp_path,  # noqa: F811
                                                                                signature):
    # A stranger swaps the archive for a pickle that runs code and cuts or replaces its signature. The refusal
    # may not send the user to trusted=True (which would run it); the way out it gives is the team uploading the
    # module again.
    server, manager = store
    published(server, manager, tmp_path, TeamBlock(Factor(5.0)), TEAM, signed=True)
    there = machine(tmp_path)
    assert manager.download_and_load(TEAM, USERNAME, API_KEY, there).state.value == 5.0
    marker = tmp_path / "code ran"
    server.put(f"models/blocks/{TEAM}.zip", open(zipped(tmp_path, TeamBlock(Mark(str(marker))), TEAM), "rb").read())
    server.put(f"models/blocks/{TEAM}.zip.sig", signature)
    elsewhere = machine(tmp_path, "elsewhere")
    for parent, kw in ((there, {"force_overwrite": True}), (elsewhere, {})):
        with pytest.raises(signing.AlteredArchiveError) as info:
            manager.download_and_load(TEAM, USERNAME, API_KEY, parent, **kw)
        message = str(info.value)
        assert f"`{TEAM}`" in message and "Nothing of the download was kept" in message
        assert "trusted=True" not in message and not marker.exists()
        if b"hmac\": \"0000" not in signature:
            assert "altered or cut" in message and "can upload it again" in message
    assert listing(elsewhere) == []
    assert manager.download_and_load(TEAM, USERNAME, API_KEY, there).state.value == 5.0  # the folder there
    # The way out, followed: the team uploads the module again, and it loads as saved everywhere.
    published(server, manager, tmp_path, TeamBlock(Factor(5.0)), TEAM, signed=True)
    assert manager.download_and_load(TEAM, USERNAME, API_KEY, elsewhere).state.value == 5.0
    assert not marker.exists()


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

    monkeypatch.setattr(bosvex.ModelManager, "_receipt_content", classmethod(no_receipt_read))
    assert manager.download_and_load(TEAM, USERNAME, API_KEY, there).state.value == 5.0
    monkeypatch.undo()
    monkeypatch.setenv(signing.KEY_VARIABLE, KEY)
    # An unsigned update, while a concurrent download puts the signed archive's good receipt in place as the
    # folder is swapped in: that receipt does not vouch for this call's archive.
    unsigned_update(server, tmp_path)
    swap = bosvex.ModelManager._swap

    def swapping_with_a_concurrent_receipt(unpacked, receipt_bytes, model_path, *args, **kwargs):
        swap(unpacked, receipt_bytes, model_path, *args, **kwargs)
        with open(bosvex._receipt_path(model_path), "wb") as sink:
            sink.write(good_receipt)

    monkeypatch.setattr(bosvex.ModelManager, "_swap", staticmethod(swapping_with_a_concurrent_receipt))
    fresh = machine(tmp_path, "fresh")
    with pytest.raises(signing.UnsignedArchiveError, match="Nothing of the download was kept"):
        manager.download_and_load(TEAM, USERNAME, API_KEY, fresh)
    assert listing(fresh) == []


KILLED_CHILD = """
    import os, signal
    from divevi_ro_zera.deps.brevane_core import ModelManager, bosvex
    from divevi_ro_zera.deps.brevane_core.config.catalog.model import ModelCatalog
    from divevi_ro_zera.deps.brevane_core.config.catalog.resource import ResourceCatalog
    from divevi_ro_zera.deps.brevane_core.config.catalog.workflow import WorkflowCatalog
    base, name, parent, where, user, password = sys.argv[1:7]
    folder = os.path.join(parent, name)

    def killed():
        os.kill(os.getpid(), signal.SIGKILL)

    if where == "while unpacking":  # the second member
        write, count = bosvex._write_file, [0]
        def writing(*args, **kwargs):
            count[0] += 1
            if count[0] == 2:
                killed()
            return write(*args, **kwargs)
        bosvex._write_file = writing
    elif where == "before the receipt":
        bosvex._receipt_text = lambda *args, **kwargs: killed()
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


# --- a folder there already loads only as its download unpacked it --------------------------------------------------

class Mark:
    """A stranger's pickle: loading it leaves a mark (it opens a file for writing)."""

    def __init__(self, path):
        self.path = path

    def __reduce__(self):
        return (open, (self.path, "w"))


def plant_state(folder, marker):
    with open(os.path.join(folder, "state.pkl"), "wb") as sink:
        pickle.dump(Mark(str(marker)), sink)


def receipt_of(parent, name):
    return os.path.join(parent, f".{name}.store-signature")


def edit_receipt(path, **changes):
    content = json.load(open(path))
    content["fields"].update(changes)
    json.dump(content, open(path, "w"))


CHANGES = {
    "a file replaced": lambda folder, marker: plant_state(folder, marker),
    "a file added": lambda folder, marker: open(os.path.join(folder, "extra.pkl"), "wb").write(b"x"),
    "a file removed": lambda folder, marker: os.remove(os.path.join(folder, "state.pkl")),
    "a folder added": lambda folder, marker: os.mkdir(os.path.join(folder, "more")),
    # a link to a file holding the very bytes of the file it replaces
    "a link": lambda folder, marker: (shutil.copy(os.path.join(folder, "state.pkl"), str(marker) + ".copy"),
                                      os.remove(os.path.join(folder, "state.pkl")),
                                      os.symlink(str(marker) + ".copy", os.path.join(folder, "state.pkl"))),
    "its receipt's sizes edited": lambda folder, marker: edit_receipt(
        receipt_of(*os.path.split(folder)), bytes=1 << 40, entries=1 << 30),
}


@pytest.mark.parametrize("change", list(CHANGES))
def test_a_folder_changed_after_its_download_is_refused_and_the_way_out_works(key, store, tmp_path, change):  # noqa: F811
    server, manager = store
    published(server, manager, tmp_path, TeamBlock(Factor(5.0)), TEAM, signed=True)
    there = machine(tmp_path)
    load = lambda **kw: manager.download_and_load(TEAM, USERNAME, API_KEY, there, **kw)  # noqa: E731
    assert load().state.value == 5.0
    marker = tmp_path / "code ran"
    CHANGES[change](os.path.join(there, TEAM), marker)
    with pytest.raises(signing.AlteredArchiveError) as info:
        load()
    message = str(info.value)
    assert f"`{TEAM}`" in message and "force_overwrite=True downloads the module again" in message
    assert "trusted=True" not in message and not marker.exists()
    # The way out, followed literally: the signed module is downloaded again, and loads by name from then on.
    assert load(force_overwrite=True).state.value == 5.0
    assert load().state.value == 5.0


def test_what_loads_is_what_was_compared(key, store, tmp_path, monkeypatch):  # noqa: F811
    server, manager = store
    published(server, manager, tmp_path, TeamBlock(Factor(5.0)), TEAM, signed=True)
    there = machine(tmp_path)
    assert manager.download_and_load(TEAM, USERNAME, API_KEY, there).state.value == 5.0
    marker, compare = tmp_path / "code ran", bosvex._copy_compared

    def replaced_once_compared(folder, *args, **kwargs):
        content = compare(folder, *args, **kwargs)
        plant_state(folder, marker)  # a writer of the folder, right after the comparison
        return content

    monkeypatch.setattr(bosvex, "_copy_compared", replaced_once_compared)
    assert manager.download_and_load(TEAM, USERNAME, API_KEY, there, load_singleton=True).state.value == 5.0
    assert not marker.exists()


def public_receipt(server, parent, name, of):
    """A receipt for the folder ``name`` made of what the store shows anyone: its signature of the archive of
    ``of``, that archive's digest and names, the planted folder's own digest and size."""
    archive = server.get(f"models/blocks/{of}.zip")
    content = bosvex._folder_content(os.path.join(parent, name))
    return {"format": 1, "algorithm": "HMAC-SHA256",
            "hmac": json.loads(server.get(f"models/blocks/{of}.zip.sig"))["hmac"], "folder_sha256": content.digest,
            "fields": {"receipt": "module folder", "module": name, "store_path": f"blocks/{of}.zip",
                       "archive": hashlib.sha256(archive).hexdigest(), "entries": len(content.entries),
                       "bytes": content.bytes}}


@pytest.mark.parametrize("receipt, refusal", [
    ("another module's, copied with its folder", r"is that of module `team_block"),
    ("made of the store's public files", "its folder's receipt does not verify"),
    ("of an earlier form, made of the store's public files", "no receipt of a download checked under the store key"),
])
def test_a_folder_planted_under_another_name_is_refused_without_asking_the_store(key, store, tmp_path,  # noqa: F811
                                                                                receipt, refusal):
    server, manager = store
    published(server, manager, tmp_path, TeamBlock(Factor(5.0)), TEAM, signed=True)
    published(server, manager, tmp_path, scaler(1.0), SCALER, signed=True)
    there = machine(tmp_path)
    assert manager.download_and_load(TEAM, USERNAME, API_KEY, there).state.value == 5.0
    marker, planted = tmp_path / "code ran", os.path.join(there, SCALER)
    shutil.copytree(os.path.join(there, TEAM), planted)
    if receipt.startswith("another module's"):
        shutil.copy(receipt_of(there, TEAM), receipt_of(there, SCALER))
    else:
        plant_state(planted, marker)
        content = public_receipt(server, there, SCALER, TEAM)
        if receipt.startswith("of an earlier form"):
            content = {"format": 1, "algorithm": "HMAC-SHA256", "hmac": content["hmac"],
                       "archive_sha256": content["fields"]["archive"],
                       "fields": {"module": TEAM, "store_path": f"blocks/{TEAM}.zip"}}
        json.dump(content, open(receipt_of(there, SCALER), "w"))
    sent = len(server.requests)
    with pytest.raises(signing.StoreRefusal, match=f"(?s)`{SCALER}`.*{refusal}.*force_overwrite=True downloads"):
        manager.download_and_load(SCALER, USERNAME, API_KEY, there)
    assert len(server.requests) == sent and not marker.exists()
    assert at_zero(manager.download_and_load(SCALER, USERNAME, API_KEY, there, force_overwrite=True)) == \
        pytest.approx(-2.0)


@pytest.mark.parametrize("with_key", [True, False])
def test_resolve_and_load_of_a_name_never_loads_an_unchecked_folder(store, tmp_path, monkeypatch,  # noqa: F811
                                                                     with_key):
    server, manager = store
    published(server, manager, tmp_path, TeamBlock(Factor(5.0)), TEAM, signed=True)
    if with_key:
        monkeypatch.setenv(signing.KEY_VARIABLE, KEY)
    there = machine(tmp_path)
    monkeypatch.chdir(there)  # the download folder by default
    marker = tmp_path / "code ran"
    for name in ("detector", "mine"):
        os.mkdir(os.path.join(there, name))
        TeamBlock(Factor(3.0)).save(os.path.join(there, name))
    plant_state(os.path.join(there, "detector"), marker)
    # With or without a key (needed by no folder of one's own), the refusal says that a bare name is a name in
    # the store and how a folder of one's own loads.
    for name in ("detector", "mine"):
        with pytest.raises(signing.UnsignedArchiveError) as info:
            manager.resolve_and_load(name)
        message = str(info.value)
        assert f"`{name}`" in message and ("no receipt" if with_key else "no store key is set") in message
        assert f"A bare name such as `{name}` is always the name of a module in the model store" in message
        assert f"a folder of your own loads by its path (`load`, or `resolve_and_load` of a path such as " \
               f"`./{name}`)" in message
    assert not marker.exists()
    # A folder of one's own loads by its path, key or no key.
    assert manager.resolve_and_load("./mine").state.value == 3.0
    assert manager.resolve_and_load(os.path.join(there, "mine")).state.value == 3.0
    if not with_key:  # a module of the store loads only on the caller's word
        assert manager.resolve_and_load(TEAM, username=USERNAME, password=API_KEY, trusted=True).state.value == 5.0
        return
    # A module downloaded here loads by its name.
    assert manager.resolve_and_load(TEAM, username=USERNAME, password=API_KEY).state.value == 5.0
    assert manager.resolve_and_load(TEAM).state.value == 5.0  # the folder there: no credentials needed
    assert manager.resolve_and_load(TEAM, trusted=True).state.value == 5.0


def test_a_folder_downloaded_under_an_earlier_key_loads_once_that_key_is_listed(key, store, tmp_path,  # noqa: F811
                                                                               monkeypatch):
    server, manager = store
    published(server, manager, tmp_path, TeamBlock(Factor(5.0)), TEAM, signed=True)
    there = machine(tmp_path)
    assert manager.download_and_load(TEAM, USERNAME, API_KEY, there).state.value == 5.0
    monkeypatch.setenv(signing.KEY_VARIABLE, "the team's next key")
    with pytest.raises(signing.AlteredArchiveError, match=f"nor listed in {signing.OLD_KEYS_VARIABLE}"):
        manager.download_and_load(TEAM, USERNAME, API_KEY, there)
    monkeypatch.setenv(signing.OLD_KEYS_VARIABLE, KEY)
    assert manager.download_and_load(TEAM, USERNAME, API_KEY, there).state.value == 5.0


IN_CHILD = """
    import json
    from divevi_ro_zera.deps.brevane_core import ModelManager
    from divevi_ro_zera.deps.brevane_core.config.catalog.model import ModelCatalog
    from divevi_ro_zera.deps.brevane_core.config.catalog.resource import ResourceCatalog
    from divevi_ro_zera.deps.brevane_core.config.catalog.workflow import WorkflowCatalog
    base, parent, user, password = sys.argv[1:5]
    manager = ModelManager(base, ModelCatalog({}, "3.0.0", base), ResourceCatalog({}, "3.0.0", base),
                           WorkflowCatalog({}, "3.0.0", base))
    outcomes = []
    for call in sys.argv[5:]:
        try:
            eval(call)
            outcomes.append("returned")
        except Exception as exc:
            outcomes.append(f"{type(exc).__name__}: {exc}")
    print(json.dumps(outcomes))
"""


def outcomes_in_child(manager, parent, calls, timeout=120):
    """How each call (an expression of ``manager``, ``user``, ``password`` and ``parent``) ends in a fresh
    process under an address-space cap that has the store key: "returned", or the error's type and text."""
    result = in_child(IN_CHILD, manager.artifact_path, parent, USERNAME, API_KEY, *calls, timeout=timeout,
                      keep_key=True)
    assert result.returncode == 0, result.stderr[-3000:]
    return json.loads(result.stdout.splitlines()[-1])


def test_a_pipe_in_a_downloaded_folder_is_refused_and_never_waited_on(key, store, tmp_path):  # noqa: F811
    server, manager = store
    published(server, manager, tmp_path, TeamBlock(Factor(5.0)), TEAM, signed=True)
    there = machine(tmp_path)
    assert manager.download_and_load(TEAM, USERNAME, API_KEY, there).state.value == 5.0
    state = os.path.join(there, TEAM, "state.pkl")
    os.remove(state)
    os.mkfifo(state)
    [outcome] = outcomes_in_child(manager, there, [f"manager.download_and_load({TEAM!r}, user, password, parent)"])
    assert outcome.startswith("AlteredArchiveError") and "`state.pkl` is no regular file" in outcome


BOMB = "tagger_bomb_v1-0-0_lang_en_news_2021-05-12-093000"
SIGNED_BOMB = "tagger_signedbomb_v1-0-0_lang_en_news_2021-05-12-093000"


def test_a_configuration_of_merge_keys_is_refused_before_it_grows_and_read_only_once_accepted(key, store,  # noqa: F811
                                                                                             tmp_path):
    # Each line merges the mapping before it twice: 30 lines of about 40 bytes stand for 2**30 entries.
    lines = ["a0: &a0 {k0: 0, k1: 1}"] + [f"a{i}: &a{i} {{<<: [*a{i - 1}, *a{i - 1}], x{i}: {i}}}" for i in range(1, 30)]
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as zf:
        zf.writestr("config.yml", "module_id: test.store.team_block\n" + "\n".join(lines) + "\n")
    server, manager = store
    server.put(f"models/blocks/{BOMB}.zip", buffer.getvalue())  # by a writer without the key: unsigned
    signed = tmp_path / f"{SIGNED_BOMB}.zip"  # the same, signed by the team
    signed.write_bytes(buffer.getvalue())
    manager.upload(str(signed), "blocks", USERNAME, API_KEY)
    there = machine(tmp_path)
    archive = tmp_path / "bomb.zip"
    archive.write_bytes(buffer.getvalue())
    calls = {
        # An archive of one's own is read before it is unpacked.
        "load": (f"manager.load({str(archive)!r})", True),
        "load of bytes": (f"manager.load(open({str(archive)!r}, 'rb').read())", True),
        "extract": (f"manager.extract({str(archive)!r}, parent + '/unpacked')", True),
        # Of a download, only what its signature accepted is read: the unsigned archive is refused as such, or
        # (download alone) put there unread, without a receipt, so that no load by name takes it.
        "download_and_load": (f"manager.download_and_load({BOMB!r}, user, password, parent)", False),
        "download": (f"manager.download({BOMB!r}, user, password, parent)", False),
        "download_and_load of the folder there": (f"manager.download_and_load({BOMB!r}, user, password, parent)",
                                                  False),
        "download of the signed one": (f"manager.download({SIGNED_BOMB!r}, user, password, parent)", True),
        # The folder there, loaded by its path or on the caller's word, is read as it loads.
        "load of the folder there": (f"manager.load(parent + '/' + {BOMB!r})", True),
        "download_and_load, trusted": (f"manager.download_and_load({BOMB!r}, user, password, parent, trusted=True)",
                                       True),
    }
    outcomes = dict(zip(calls, outcomes_in_child(manager, there, [call for call, _ in calls.values()])))
    refused = "may not use anchors, aliases or merge keys"
    assert {name: refused in outcome for name, outcome in outcomes.items()} == \
        {name: expected for name, (_, expected) in calls.items()}, outcomes
    assert outcomes["download_and_load"].startswith("UnsignedArchiveError")
    assert "Nothing of the download was kept" in outcomes["download_and_load"]
    assert outcomes["download"] == "returned"
    assert "no receipt" in outcomes["download_and_load of the folder there"]
    assert listing(there) == [BOMB]
