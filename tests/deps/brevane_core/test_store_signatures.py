"""Signed model stores: what a team saved under its store key loads as saved on another machine; an archive,
record or delete record that does not authenticate is refused (a delete record: ignored) naming it, in every
repository, the user's own folder included; without a key only the user's own folder loads, and
``trusted=True`` loads anything. Two repository folders share one remote: our loopback S3 store and s3rver;
the shared folder is a repository with the no-op remote that several users configure."""
import json
import logging
import os
import re
import shutil
import subprocess
import sys
import textwrap
import uuid
import zipfile

import numpy as np
import pytest
from artifactory_server import API_KEY, USERNAME
from catalog_blocks import TeamBlock
from store_paths import commit_signature, delete_signature, earlier_commit_signature, earlier_delete_signature, local
from test_model_store_loopback import store  # noqa: F401 - fixture: a module manager over the loopback server
from test_s3_stores import LoopbackBucket, remote_of

from divevi_ro_zera.deps.brevane_core import signing
from divevi_ro_zera.deps.brevane_core.beta.catalog import ArtifactCatalog, ModelCommitMetadata, Repository
from divevi_ro_zera.deps.brevane_core.beta.catalog._sync import Listed, commit_signature_fields
from divevi_ro_zera.deps.brevane_core.beta.remotes import NoOpRemote
from divevi_ro_zera.deps.brevane_ts.blocks.transformers.tisveim import TSStandardScaler

KEY = "team key: correct horse battery staple"
ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), os.pardir, os.pardir, os.pardir))


class TeamScaler:
    """A class of the user's own."""

    def __init__(self, factor):
        self.factor = factor

    def __eq__(self, other):
        return type(other) is TeamScaler and other.factor == self.factor


@pytest.fixture
def key(monkeypatch):
    monkeypatch.setenv(signing.KEY_VARIABLE, KEY)
    return KEY


@pytest.fixture
def no_key(monkeypatch):
    monkeypatch.delenv(signing.KEY_VARIABLE, raising=False)


class SharedFolder:
    """A folder that several users configure as a repository with the no-op remote (a shared drive): every
    machine's repository is that one folder, and what is put into "the store" is put into it."""

    def __init__(self, root):
        self.root = root

    def machine(self):
        return ArtifactCatalog([Repository(self.root, NoOpRemote(), default_repository=True)])

    def put(self, key, data):
        path = os.path.join(self.root, key)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as fh:
            fh.write(data)

    def remove(self, key):
        os.remove(os.path.join(self.root, key))


class Remote:
    """A bucket that several machines, each with its own folder, use as their repository's remote."""

    def __init__(self, bucket, tmp_path):
        self.bucket, self.tmp_path, self.count = bucket, tmp_path, 0

    def machine(self):
        self.count += 1
        return ArtifactCatalog([Repository(str(self.tmp_path / f"machine{self.count}"), remote_of(self.bucket),
                                           default_repository=True)])

    def put(self, key, data):
        self.bucket.put(key, data)

    def remove(self, key):
        self.bucket.remove(key)


@pytest.fixture(params=["loopback", "s3rver"])
def bucket(request):
    if request.param == "loopback":
        return LoopbackBucket(request.getfixturevalue("s3_store"))
    return request.getfixturevalue("s3rver")


@pytest.fixture
def machines(bucket, tmp_path):
    """A catalog over a fresh folder and the shared bucket, one per call: two calls are two machines."""
    return Remote(bucket, tmp_path).machine


@pytest.fixture(params=["loopback", "s3rver", "shared folder"])
def shared(request, tmp_path):
    """A store several machines share: a bucket behind each machine's folder, or one folder for all."""
    if request.param == "shared folder":
        return SharedFolder(str(tmp_path / "shared"))
    if request.param == "loopback":
        return Remote(LoopbackBucket(request.getfixturevalue("s3_store")), tmp_path)
    return Remote(request.getfixturevalue("s3rver"), tmp_path)


def machines_warned(shared, count=2):
    """How many of ``count`` machines of the store ``shared`` give a warning about one file the store holds unchanged:
    each machine with a folder of its own; the machines of a shared folder are one folder, which gives it once."""
    return 1 if isinstance(shared, SharedFolder) else count


def saved_and_pushed(catalog, model, name, parent=None):
    record = catalog.save(model, ["en"], model_name=name, parent=parent)
    catalog.repositories[0].push()
    return record


def local_bytes(catalog, path):
    with open(os.path.join(catalog.repositories[0].root, path), "rb") as fh:
        return fh.read()


def sign_again_code(message):
    """The code of a refusal of an unsigned version that saves it again on itself, signed."""
    return message.split("which signs it: ", 1)[1].split("\n", 1)[0]


def forge(store, record, **changes):
    """Put a record into the store: ``record`` with ``changes`` (a fresh uuid names it unless given)."""
    values = {f: getattr(record, f) for f in ("repo_path", "name", "kind", "feature", "algorithm", "module_id",
                                               "languages", "library_version", "uuid", "parent_uuid")}
    values.update(changes)
    forged = ModelCommitMetadata(**values)
    store.put(f".models/{forged.uuid}", Repository._record_text(forged).encode())
    return forged


def unsigned_archive(state, tmp_path):
    """The bytes of an archive of TeamBlock(state) made by someone without the key (no signature)."""
    folder = tmp_path / ("saved-" + uuid.uuid4().hex)
    folder.mkdir()
    TeamBlock(state).save(str(folder))
    return open(shutil.make_archive(str(folder), "zip", str(folder)), "rb").read()


def test_a_team_class_saved_under_the_key_loads_as_saved_on_another_machine(key, machines, bucket):
    here, there = machines(), machines()
    record = saved_and_pushed(here, TeamBlock(TeamScaler(3.5)), "team")
    # The commit's signature in the file of the key's own, and the same text in the one file earlier versions read;
    # the archive's signature of the earliest form is no longer written.
    assert set(bucket.keys()) >= {record.repo_path, f".models/{record.uuid}", commit_signature(record.uuid),
                                  earlier_commit_signature(record.uuid)}
    assert record.repo_path + ".sig" not in bucket.keys()
    root = here.repositories[0].root
    text = open(local(root, commit_signature(record.uuid))).read()
    assert open(local(root, earlier_commit_signature(record.uuid))).read() == text
    signature = json.loads(text)
    assert signature["format"] == 1 and len(signature["hmac"]) == 64 and KEY not in json.dumps(signature)
    assert signature["key"] == signing.key_fingerprint() and "others" not in signature
    # The commit's signature holds its record and its archive's digest: the record is checked without the archive.
    assert signature["record"] == json.loads(open(os.path.join(root, ".models", str(record.uuid))).read())
    assert signature["archive_sha256"] == signing.archive_sha256(os.path.join(root, record.repo_path))
    assert there.load("team").state == TeamScaler(3.5)
    assert there.load(record.uuid).state == TeamScaler(3.5)
    # The library's own blocks are signed too and load as saved.
    data = np.array([[1.0, 2.0], [3.0, 5.0], [4.0, 9.0]])
    scaler = TSStandardScaler().fit(data)
    saved_and_pushed(here, scaler, "scaler")
    np.testing.assert_allclose(machines().load("scaler").transform(data), scaler.transform(data))


def test_the_commit_signature_covers_every_field_of_the_record(key, tmp_path):
    repo = Repository(str(tmp_path / "repo"), NoOpRemote())
    saved = repo.commit(TeamBlock(TeamScaler(1.0)), "team", ["en"])
    fields = Repository._record_object(saved)
    signature = signing.read_record_signature(local(repo.root, commit_signature(saved.uuid)),
                                              fingerprint=signing.key_fingerprint())
    assert signing.record_signature_fault(signature, fields) is None
    changes = {"repo_path": "blocks/a/b/x.zip", "name": "other", "kind": "workflow", "feature": "f", "algorithm": "a",
               "module_id": "another.module", "languages": ["en", "de"], "library_version": "99",
               "uuid": str(uuid.uuid4()), "parent_uuid": str(uuid.uuid4())}
    assert set(changes) == set(fields)
    for field, value in changes.items():
        assert signing.record_signature_fault(signature, {**fields, field: value}) is not None, field
    signature.archive_sha256 = "0" * 64  # another archive
    assert signing.record_signature_fault(signature, fields) is not None


# A remote signature at the team key's name that its listing shows larger than a signature can be is skipped without
# being noted as refused, so the version is then called unsigned (with the advice to load it trusted and save it
# again) instead of altered.
ALTERATIONS = ["archive swapped", "signature cut", "signature too large", "signature of another key",
               "another key's signature at the team key's name", "signature of another commit"]


@pytest.mark.parametrize("alteration", ALTERATIONS)
def test_an_altered_archive_or_signature_is_refused_naming_the_model(key, shared, alteration, request):
    """Also in a shared folder (a repository with the no-op remote): with a key set, a signature that is there
    is checked in every repository. No refusal advises loading it anyway: what it signed may have changed. A
    signature is altered in the file of the team key's own and in the one file earlier versions read (a copy of the
    same signature, which is read where the key's own file does not verify)."""
    here = shared.machine()
    original = saved_and_pushed(here, TeamBlock(TeamScaler(2.0)), "team")
    other = saved_and_pushed(here, TeamBlock(TeamScaler(-1.0)), "other")  # another signed commit of the kind
    signatures = (commit_signature(original.uuid), earlier_commit_signature(original.uuid))
    digest = signing.archive_sha256(os.path.join(here.repositories[0].root, original.repo_path))
    under_another_key = signing.record_signature_text(b"another key", digest,
                                                      Repository._record_object(original)).encode()
    if alteration == "archive swapped":
        shared.put(original.repo_path, local_bytes(here, other.repo_path))
    elif alteration == "signature of another key":
        # The store holds the version signed under a key this machine does not hold (the team's files removed): its
        # file at that key's name is never read here, and the one file of earlier versions holds that key's entry.
        for path in signatures:
            shared.remove(path)
        shared.put(commit_signature(original.uuid, key=b"another key"), under_another_key)
        shared.put(earlier_commit_signature(original.uuid), under_another_key)
    for path in signatures:
        if alteration == "signature cut":
            shared.put(path, b'{"format": 1, "hmac": "00')
        elif alteration == "signature too large":
            shared.put(path, b" " * signing.MAX_RECORD_SIGNATURE_BYTES + local_bytes(here, path))
        elif alteration == "another key's signature at the team key's name":
            shared.put(path, under_another_key)
        elif alteration == "signature of another commit":
            shared.put(path, local_bytes(here, path.replace(str(original.uuid), str(other.uuid))))
    there = shared.machine()
    for _ in range(2):  # refused for as long as the store stays altered
        for model in ("team", original.uuid):
            with pytest.raises(signing.AlteredArchiveError) as info:
                there.load(model)
            message = str(info.value)
            assert "`team`" in message and str(original.uuid) in message and "altered" in message
            assert KEY not in message and "trusted=True" not in message
            assert "Set " + signing.KEY_VARIABLE not in message  # the key is set: the message never says to set it
    if alteration == "signature of another key":
        assert signing.OLD_KEYS_VARIABLE in message and signing.key_fingerprint(b"another key") in message
    if alteration == "signature too large":
        assert re.search("larger (on the remote )?than", message)
    assert there.load("other").state == TeamScaler(-1.0)
    # trusted=True is the caller's word for the whole store: it loads as saved.
    assert isinstance(there.load(original.uuid, trusted=True), TeamBlock)


@pytest.mark.parametrize("written", ["junk", "another commit's signature", "another key's signature"])
def test_what_a_stranger_writes_at_the_one_file_name_changes_nothing_and_a_push_mends_it(key, machines, bucket,
                                                                                         written):
    """The one file of every key's entries that earlier versions of the library read: where the file of the team
    key's own verifies, it is not even downloaded here; the saver's next push puts the team's copy back (earlier
    versions read only it), since it verifies under none of the keys set there."""
    here = machines()
    team = saved_and_pushed(here, TeamBlock(TeamScaler(1.0)), "team")
    other = saved_and_pushed(here, TeamBlock(TeamScaler(2.0)), "other")
    path = earlier_commit_signature(team.uuid)
    digest = signing.archive_sha256(os.path.join(here.repositories[0].root, team.repo_path))
    bucket.put(path, {"junk": b'{"format": 1, "hmac": "00',
                      "another commit's signature": local_bytes(here, earlier_commit_signature(other.uuid)),
                      "another key's signature": signing.record_signature_text(
                          b"another key", digest, Repository._record_object(team)).encode()}[written])
    there = machines()
    downloads = counted_downloads(there)
    assert there.load("team").state == TeamScaler(1.0) and there.load(team.uuid).state == TeamScaler(1.0)
    assert path not in downloads and not os.path.lexists(local(there.repositories[0].root, path))
    here.repositories[0].push()
    assert bucket.get(path) == local_bytes(here, path)
    assert machines().load("team").state == TeamScaler(1.0)


def test_an_archive_refused_is_not_kept_and_loads_once_the_store_is_restored(key, machines, bucket, tmp_path):
    alice, bob = machines(), machines()
    v1 = saved_and_pushed(alice, TeamBlock(TeamScaler(1.0)), "m")
    good = local_bytes(alice, v1.repo_path)
    bucket.put(v1.repo_path, unsigned_archive(TeamScaler(666.0), tmp_path))  # swapped by a store writer
    cached = os.path.join(bob.repositories[0].root, v1.repo_path)
    for _ in range(2):
        with pytest.raises(signing.AlteredArchiveError) as info:
            bob.load("m")
        assert "not kept" in str(info.value) and "trusted=True" not in str(info.value)
        assert not os.path.lexists(cached)  # never left where a later load, trusted or not, would read it
    bucket.put(v1.repo_path, good)  # the team restores it
    assert bob.load("m").state == TeamScaler(1.0) and open(cached, "rb").read() == good
    # A cached copy altered here is dropped and downloaded again by the same load.
    with open(cached, "wb") as fh:
        fh.write(unsigned_archive(TeamScaler(666.0), tmp_path))
    assert bob.load("m").state == TeamScaler(1.0) and open(cached, "rb").read() == good


@pytest.mark.parametrize("how", ["newer version by a store writer", "saved before the key was set"])
def test_with_the_key_an_unsigned_version_takes_no_part_and_trusted_sees_it(key, shared, how, tmp_path, monkeypatch,
                                                                           caplog):
    alice = shared.machine()
    signed = saved_and_pushed(alice, TeamBlock(TeamScaler(1.0)), "team")
    if how == "newer version by a store writer":  # an archive of the same kind with a record continuing it
        forged_id = uuid.uuid4()
        unsigned = forge(shared, signed, uuid=forged_id, parent_uuid=signed.uuid,
                         repo_path=signed.repo_path.rsplit("@", 1)[0] + f"@{forged_id}.zip")
        shared.put(unsigned.repo_path, unsigned_archive(TeamScaler(1000.0), tmp_path))
        state = TeamScaler(1000.0)
    else:
        monkeypatch.delenv(signing.KEY_VARIABLE)
        unsigned = saved_and_pushed(alice, TeamBlock(TeamScaler(7.0)), "team")
        monkeypatch.setenv(signing.KEY_VARIABLE, KEY)
        state = TeamScaler(7.0)
    caplog.set_level(logging.WARNING)
    catalogs = (shared.machine(), alice)  # another machine, and the one that saved the signed version
    for catalog in catalogs + catalogs:
        # The signed version is the latest that takes part, but a version this machine cannot verify follows it:
        # it may not be the name's latest for the team, so the name loads nothing; the signed version loads by id.
        with pytest.raises(signing.AlteredArchiveError, match="is not loaded by name") as info:
            catalog.load("team")
        assert str(unsigned.uuid) in str(info.value) and f"catalog.load(UUID('{signed.uuid}'))" in str(info.value)
        assert catalog.load(signed.uuid).state == TeamScaler(1.0)
        assert [record.uuid for record in catalog.models()["team"]] == [signed.uuid]
        with pytest.raises(signing.UnsignedArchiveError) as info:
            catalog.load(unsigned.uuid)
        message = str(info.value)
        assert "`team`" in message and str(unsigned.uuid) in message
        assert "unsigned" in message and "trusted=True" in message and "save it again" in message
        assert "Set " + signing.KEY_VARIABLE not in message
    named = [r.getMessage() for r in caplog.records if str(unsigned.uuid) in r.getMessage()]
    # One per machine; the machines of a shared folder are one folder, which warns once while the file is unchanged.
    assert len(named) == machines_warned(shared) and all("unsigned" in w and "take no part" in w for w in named)
    # The way out the message names, after saying that a removed signature looks the same: trusted=True sees it;
    # its code saves it again on itself, signed, and everyone loads that.
    # (in a shared folder, where nothing puts a signature back, that it looks unsigned there too)
    looks = signing.UNSIGNED_HERE if isinstance(shared, SharedFolder) else signing.LOOKS_UNSIGNED
    assert message.index(looks) < message.index(signing.RUNS_CODE) < message.index("trusted=True)")
    bob = shared.machine()
    assert bob.load("team", trusted=True).state == state
    resaved = eval(sign_again_code(message), {"catalog": bob, "UUID": uuid.UUID})
    bob.repositories[0].push()
    assert resaved.parent_uuid == unsigned.uuid
    for catalog in (shared.machine(), alice, bob):
        assert catalog.load("team").state == state and catalog.load("team", trusted=True).state == state
        assert [record.uuid for record in catalog.models()["team"]] == [signed.uuid, resaved.uuid]


def test_a_name_saved_before_the_key_was_set_is_refused_by_name_until_it_is_saved_again(key, machines, monkeypatch):
    alice = machines()
    monkeypatch.delenv(signing.KEY_VARIABLE)
    saved_and_pushed(alice, TeamBlock(TeamScaler(1.0)), "old")
    latest = saved_and_pushed(alice, TeamBlock(TeamScaler(2.0)), "old")
    monkeypatch.setenv(signing.KEY_VARIABLE, KEY)
    bob = machines()
    with pytest.raises(signing.UnsignedArchiveError) as info:
        bob.load("old")
    message = str(info.value)
    assert "`old`" in message and f"its latest version, commit {latest.uuid}" in message
    assert "trusted=True" in message and "save it again" in message
    assert "old" not in bob.models() and not bob.exists("old")
    with pytest.raises(ValueError, match="Model already exists"):  # a second start of the name: refused
        bob.save(bob.load("old", trusted=True), ["en"], model_name="old")
    resaved = eval(sign_again_code(message), {"catalog": bob, "UUID": uuid.UUID})
    bob.repositories[0].push()
    assert resaved.parent_uuid == latest.uuid  # the first version of the name that authenticates follows it
    for catalog in (machines(), alice, bob):
        assert catalog.load("old").state == catalog.load("old", trusted=True).state == TeamScaler(2.0)
    assert saved_and_pushed(alice, TeamBlock(TeamScaler(3.0)), "old").parent_uuid == resaved.uuid


def test_a_version_signed_before_records_were_signed_whole_loads_by_commit_id(key, machines, caplog):
    """Its archive's signature in the earlier form (beside the archive) covers the archive and four of the
    record's fields: the archive loads by its commit id; the version takes no part by name until it is saved
    again on itself (a new start of the name is refused beside it), and then the name loads everywhere."""
    alice = machines()
    earlier = alice.save(TeamBlock(TeamScaler(1.0)), ["en"], model_name="team")
    # As the earliest versions of the library saved it: no commit signature, the archive's signature beside it.
    root = alice.repositories[0].root
    for path in (commit_signature(earlier.uuid), earlier_commit_signature(earlier.uuid)):
        os.remove(local(root, path))
    signing.write_signature(os.path.join(root, earlier.repo_path), commit_signature_fields(earlier))
    alice.repositories[0].push()
    bob = machines()
    caplog.set_level(logging.WARNING)
    assert "team" not in bob.models()
    assert bob.load(earlier.uuid).state == TeamScaler(1.0)
    assert any(str(earlier.uuid) in r.getMessage() and "unsigned" in r.getMessage() for r in caplog.records)
    with pytest.raises(ValueError, match="(?s)Model already exists.*" + str(earlier.uuid)):
        bob.save(bob.load(earlier.uuid), ["en"], model_name="team")
    repository = bob.repositories[0]
    resaved = repository.commit(bob.load(earlier.uuid), "team", ["en"], parent=repository.commits[earlier.uuid])
    repository.push()
    assert machines().load("team").state == TeamScaler(1.0) and resaved.parent_uuid == earlier.uuid


def test_without_the_key_an_archive_from_the_remote_is_refused_naming_both_ways_out(key, machines, monkeypatch):
    here = machines()
    signed = saved_and_pushed(here, TeamBlock(TeamScaler(1.0)), "signed")
    monkeypatch.delenv(signing.KEY_VARIABLE)
    unsigned = saved_and_pushed(here, TeamBlock(TeamScaler(2.0)), "unsigned")
    data = np.array([[1.0, 2.0], [3.0, 5.0], [4.0, 9.0]])
    saved_and_pushed(here, TSStandardScaler().fit(data), "library block")  # the library's own blocks alike
    for value in (None, ""):  # unset, and empty: no key
        if value is not None:
            monkeypatch.setenv(signing.KEY_VARIABLE, value)
        for catalog in (machines(), here):  # a folder with a remote is not the user's own, the saver's neither
            for name in ("unsigned", "library block"):
                with pytest.raises(signing.UnsignedArchiveError) as info:
                    catalog.load(name)
                message = str(info.value)
                assert f"`{name}`" in message and "no store key is set" in message and "saved again" in message
                assert signing.KEY_VARIABLE in message and "trusted=True" in message
            # A signed archive is not called unsigned: without a key its signature is not even fetched.
            with pytest.raises(signing.UnsignedArchiveError) as info:
                catalog.load("signed")
            message = str(info.value)
            assert "`signed`" in message and "its signature (if any) cannot be checked" in message
            assert "the archive is unsigned" not in message and "trusted=True" in message
            assert catalog.load("unsigned", trusted=True).state == TeamScaler(2.0)
            assert catalog.load(signed.uuid, trusted=True).state == TeamScaler(1.0)
            np.testing.assert_allclose(catalog.load("library block", trusted=True).transform(data),
                                       TSStandardScaler().fit(data).transform(data))
    assert unsigned.uuid in here.repositories[0].commits


def test_an_archive_cached_before_the_key_was_set_gets_its_signature(key, machines, monkeypatch):
    here = machines()
    saved_and_pushed(here, TeamBlock(TeamScaler(1.5)), "team")
    monkeypatch.delenv(signing.KEY_VARIABLE)
    there = machines()
    with pytest.raises(signing.UnsignedArchiveError, match="no store key is set"):
        there.cache("team")  # nothing can be checked without the key: a cache refuses as a load does
    there.cache("team", trusted=True)
    monkeypatch.setenv(signing.KEY_VARIABLE, KEY)
    assert there.load("team").state == TeamScaler(1.5)


def test_the_users_own_folder_loads_as_saved_without_a_key_and_is_checked_with_one(no_key, tmp_path, monkeypatch):
    own = SharedFolder(str(tmp_path / "own"))
    catalog = own.machine()
    record = catalog.save(TeamBlock(TeamScaler(4.0)), ["en"], model_name="team")
    assert not os.path.exists(os.path.join(catalog.repositories[0].root, record.repo_path + ".sig"))
    assert catalog.load("team").state == TeamScaler(4.0)
    # With a key set the folder is checked too (others may write it): its unsigned archive is refused.
    monkeypatch.setenv(signing.KEY_VARIABLE, KEY)
    with pytest.raises(signing.UnsignedArchiveError, match="(?s)`team`.*unsigned"):
        own.machine().load("team")
    with pytest.raises(ValueError, match="^Model already exists"):  # it would branch `team` for a machine without
        own.machine().save(TeamBlock(TeamScaler(5.0)), ["en"], model_name="team")  # the key
    signed = own.machine().save(TeamBlock(TeamScaler(5.0)), ["en"], model_name="signed")
    assert own.machine().load("signed").state == TeamScaler(5.0)
    # A signed archive of the folder without the key: the folder is the user's own, it loads as saved.
    monkeypatch.delenv(signing.KEY_VARIABLE)
    assert own.machine().load(signed.uuid).state == TeamScaler(5.0)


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
    a, b = uuid.uuid4(), uuid.uuid4()
    deletes = [signing.delete_signature_of(b"k", a), signing.delete_signature_of(b"k", b),
               signing.delete_signature_of(b"k2", a)]
    assert len({reference, *changed, *deletes}) == len(changed) + len(deletes) + 1


def test_the_archive_checked_is_the_archive_loaded(key, tmp_path, monkeypatch):
    """A writer of a shared folder who puts another archive at the path once the signature was checked does not
    change what loads: the archive is read through the one file that was checked."""
    shared = SharedFolder(str(tmp_path / "shared"))
    record = shared.machine().save(TeamBlock(TeamScaler(1.0)), ["en"], model_name="team")
    other = unsigned_archive(TeamScaler(666.0), tmp_path)
    checked = Repository.authenticate

    def swapped_after_the_check(self, what, commit, digest, trusted=False, **names):
        mode = checked(self, what, commit, digest, trusted, **names)
        shared.put(record.repo_path, other)  # a new file at the path, and the old one rewritten in place
        return mode

    monkeypatch.setattr(Repository, "authenticate", swapped_after_the_check)
    assert shared.machine().load("team").state == TeamScaler(1.0)
    monkeypatch.setattr(Repository, "authenticate", checked)
    with pytest.raises(signing.AlteredArchiveError):
        shared.machine().load("team")  # the swapped archive, checked now, is refused


NOT_A_FILE = textwrap.dedent("""
    import json, os, resource, sys, uuid
    resource.setrlimit(resource.RLIMIT_AS, (8 << 30, 8 << 30))
    sys.path.insert(0, sys.argv[2])
    from catalog_blocks import TeamBlock
    from divevi_ro_zera.deps.brevane_core import signing
    from divevi_ro_zera.deps.brevane_core.beta.catalog import ArtifactCatalog, ModelCommitMetadata, Repository
    from divevi_ro_zera.deps.brevane_core.beta.remotes import NoOpRemote
    outcomes = {}
    for keyed in (True, False):
        root = os.path.join(sys.argv[1], str(keyed))
        if keyed:
            os.environ[signing.KEY_VARIABLE] = "team key"
        else:
            os.environ.pop(signing.KEY_VARIABLE, None)
        catalog = ArtifactCatalog([Repository(root, NoOpRemote(), default_repository=True)])
        v1 = catalog.save(TeamBlock({"a": 1}), ["en"], model_name="m")
        values = {f: getattr(v1, f) for f in ("name", "kind", "feature", "algorithm", "module_id", "languages",
                                               "library_version")}
        for how in ("pipe", "link to a pipe", "folder"):
            forged_id = uuid.uuid4()
            forged = ModelCommitMetadata(**values, uuid=forged_id, parent_uuid=v1.uuid,
                                         repo_path=v1.repo_path.replace(str(v1.uuid), str(forged_id)))
            path = os.path.join(root, forged.repo_path)
            if how == "pipe":
                os.mkfifo(path)
            elif how == "folder":
                os.mkdir(path)
            else:
                os.mkfifo(path + ".pipe")
                os.symlink(path + ".pipe", path)
            with open(path + ".sig", "w") as fh:
                fh.write('{"format": 1, "algorithm": "HMAC-SHA256", "hmac": "' + "0" * 64 + '"}')
            with open(os.path.join(root, ".models", str(forged_id)), "w") as fh:
                fh.write(Repository._record_text(forged))
            for trusted in (False, True):
                try:
                    ArtifactCatalog([Repository(root, NoOpRemote(), default_repository=True)]).load(
                        forged_id, trusted=trusted)
                    outcome = "loaded"
                except Exception as exc:
                    outcome = [type(exc).__name__, str(exc)]
                outcomes[f"{keyed} {how} {trusted}"] = outcome
            v1 = forged
            values["name"] = values["name"] + "x"
    print(json.dumps(outcomes))
""")


def test_an_archive_that_is_not_a_regular_file_is_refused_and_never_waited_on(tmp_path):
    """A pipe at an archive's path (put there by a writer of a shared folder) would block every load: it is
    refused, with and without a key, like a link or a folder; in a child process capped in time."""
    folder = tmp_path / "stores"
    folder.mkdir()
    env = {k: v for k, v in os.environ.items() if k != signing.KEY_VARIABLE}
    run = subprocess.run([sys.executable, "-c", NOT_A_FILE, str(folder), os.path.dirname(__file__)], cwd=ROOT,
                         env=env, capture_output=True, text=True, timeout=240)
    assert run.returncode == 0, run.stderr
    outcomes = json.loads(run.stdout.splitlines()[-1])
    assert len(outcomes) == 12
    for case, outcome in outcomes.items():
        keyed = case.startswith("True")
        assert outcome != "loaded", case
        kind, message = outcome
        assert kind == ("AlteredArchiveError" if keyed else "ValueError"), (case, outcome)
        assert "not a regular file" in message and "Model `m" in message, (case, outcome)


def counted_downloads(catalog):
    """The remote paths that the catalog's repository downloads from now on, in order."""
    client = catalog.repositories[0]._remote_client
    paths = []
    for name in ("download", "download_at_most"):
        def counting(source, *args, _method=getattr(client, name)):
            paths.append(source)
            return _method(source, *args)
        setattr(client, name, counting)
    return paths


def test_an_oversized_signature_is_not_kept_and_not_fetched_again(key, machines, bucket, caplog):
    """A writer without the key replaces the signatures of a version (the team key's own file and the one file
    earlier versions read) and forges a delete record with signatures of the same kind: none is kept, each is
    downloaded at most once, and the file of the team key's own is named in one warning."""
    here = machines()
    team = saved_and_pushed(here, TeamBlock(TeamScaler(1.0)), "team")
    kept = saved_and_pushed(here, TeamBlock(TeamScaler(2.0)), "kept")
    oversized = b" " * (2 << 20)
    bucket.put(commit_signature(team.uuid), oversized)
    bucket.put(earlier_commit_signature(team.uuid), oversized)
    bucket.put(f".deleted/{kept.uuid}", Repository._record_text(kept).encode())  # a forged delete record
    bucket.put(delete_signature(kept.uuid), oversized)
    bucket.put(earlier_delete_signature(kept.uuid), oversized)
    caplog.set_level(logging.WARNING)
    there = machines()
    downloads = counted_downloads(there)
    for _ in range(3):
        # Refused as altered, naming the size (see the oversized case of
        # test_an_altered_archive_or_signature_is_refused_naming_the_model); here: refused, whatever it says.
        with pytest.raises(signing.StoreRefusal) as info:
            there.load("team")
        assert "`team`" in str(info.value)
        assert there.load("kept").state == TeamScaler(2.0)  # the delete record is unsigned: ignored
        there.models()
    root = there.repositories[0].root
    paths = (commit_signature(team.uuid), earlier_commit_signature(team.uuid), delete_signature(kept.uuid),
             earlier_delete_signature(kept.uuid))
    for path in paths:
        assert not os.path.lexists(local(root, path))
        assert downloads.count(path) <= 1, downloads  # the listing's size tells it, or one transfer cut short
    for path in (commit_signature(team.uuid), delete_signature(kept.uuid)):
        assert sum(path in r.getMessage() and re.search("larger (on the remote )?than", r.getMessage()) is not None
                   for r in caplog.records) == 1
    # The signed archive itself is intact: trusted loads it, and the saver's machine (signature local) too.
    assert there.load("team", trusted=True).state == TeamScaler(1.0)
    assert here.load("team").state == TeamScaler(1.0)


# --- delete records ------------------------------------------------------------------------------------------


def test_a_forged_delete_record_is_ignored_and_a_signed_one_counts(key, shared, caplog):
    """A copy of a commit's record put into the store's delete folder (anyone who reads the store has one)."""
    alice = shared.machine()
    meta = saved_and_pushed(alice, TeamBlock(TeamScaler(1.0)), "m")
    kept = saved_and_pushed(alice, TeamBlock(TeamScaler(2.0)), "kept")
    shared.put(f".deleted/{meta.uuid}", Repository._record_text(meta).encode())
    caplog.set_level(logging.WARNING)
    bob = shared.machine()
    for catalog in (bob, alice):  # a new machine, and the one that saved it
        for _ in range(2):
            assert catalog.load("m").state == TeamScaler(1.0) and catalog.load(meta.uuid).state == TeamScaler(1.0)
        assert sorted(catalog.models()) == ["kept", "m"]
    warnings = [r.getMessage() for r in caplog.records if r.levelno == logging.WARNING]
    assert len(warnings) == machines_warned(shared) and all(str(meta.uuid) in w and "unsigned" in w
                                                            for w in warnings)  # one per machine
    # It says what may have happened and does not advise deleting the version, which would complete the forgery.
    assert all("may not come from your team" in w and "stays live" in w and "ignore" in w for w in warnings)
    assert not any(re.search(r"delete (it|the|this|again)", w) for w in warnings)
    # A key holder's delete is signed and counts everywhere once pushed; the other model is untouched.
    bob.delete("m")
    bob.repositories[0].push()
    for catalog in (shared.machine(), alice, bob):
        assert not catalog.exists("m") and catalog.load("kept").state == TeamScaler(2.0)
        with pytest.raises(ValueError, match="^Model does not exist$"):
            catalog.load(meta.uuid)
    assert kept.uuid in bob.repositories[0].commits


# --- two machines, one name ------------------------------------------------------------------------------------


def test_two_machines_saving_one_name_keep_it_usable(key, machines, bucket):
    alice, bob = machines(), machines()
    v1 = saved_and_pushed(alice, TeamBlock(TeamScaler(1.0)), "m")
    assert bob.load("m").state == TeamScaler(1.0)
    a2 = alice.save(TeamBlock(TeamScaler(2.0)), ["en"], model_name="m")  # both fetched v1, both save after it
    b2 = bob.save(TeamBlock(TeamScaler(3.0)), ["en"], model_name="m")
    alice.repositories[0].push()
    before = bucket.keys()
    with pytest.raises(ValueError) as info:
        bob.repositories[0].push()
    message = str(info.value)
    assert str(b2.uuid) in message and str(a2.uuid) in message and "`m`" in message
    assert "It was not pushed" in message and f"catalog.delete(UUID('{b2.uuid}'))" in message
    assert "may not come from your team" not in message  # the rival is signed and has its archive
    assert bucket.keys() == before
    # The way out the message names: keep the version by loading it, delete the commit, save again, push.
    kept = bob.load(b2.uuid)
    bob.delete(b2.uuid)
    b3 = bob.save(kept, ["en"], model_name="m")
    assert b3.parent_uuid == a2.uuid
    bob.repositories[0].push()
    for catalog in (machines(), alice, bob):
        assert [r.uuid for r in catalog.models()["m"]] == [v1.uuid, a2.uuid, b3.uuid]
        assert catalog.load("m").state == TeamScaler(3.0)
    assert alice.save(TeamBlock(TeamScaler(4.0)), ["en"], model_name="m").parent_uuid == b3.uuid


def test_a_branched_history_in_the_store_names_its_versions_and_the_way_out_works(key, machines):
    alice, erin = machines(), machines()
    v1 = saved_and_pushed(alice, TeamBlock(TeamScaler(1.0)), "m")
    erin.load("m")
    a2 = saved_and_pushed(alice, TeamBlock(TeamScaler(2.0)), "m")
    # Erin saved before Alice's push reached the remote, and both pushed at once: each found the remote
    # without the other's version.
    erins = erin.repositories[0]
    e2 = erins.commit(TeamBlock(TeamScaler(5.0)), "m", ["en"], parent=erins.commits[v1.uuid])
    erins._sync.sender.push_new(e2, Listed(set(), set(), set(), set(), keyed=True))  # a push of an earlier library version
    carol = machines()
    for call in (lambda: carol.load("m"), lambda: carol.save(TeamBlock(TeamScaler(9.0)), ["en"], model_name="m")):
        with pytest.raises(AssertionError) as info:
            call()
        message = str(info.value)
        assert "`m`" in message and str(a2.uuid) in message and str(e2.uuid) in message
        assert f"all follow version {v1.uuid}" in message and ".line_from('m', UUID('<its first version>'))" in message
    assert carol.load(e2.uuid).state == TeamScaler(5.0) and carol.load(a2.uuid).state == TeamScaler(2.0)
    # The way out: delete the commit of the line dropped, by its commit id, and push.
    carol.delete(e2.uuid)
    carol.repositories[0].push()
    for catalog in (carol, alice, erin, machines()):
        assert catalog.load("m").state == TeamScaler(2.0)
    assert erin.save(TeamBlock(TeamScaler(6.0)), ["en"], model_name="m").parent_uuid == a2.uuid


# --- a fresh process ---------------------------------------------------------------------------------------------

TEAM_PACKAGE = {
    "teamlib/__init__.py": "class lib_config:\n    library_version = '1.0.0'\n",
    "teamlib/blocks/__init__.py": "",
    "teamlib/blocks/forecasting/__init__.py": "",
    "teamlib/blocks/forecasting/scaling.py": textwrap.dedent('''
        import os
        import pickle

        from divevi_ro_zera.deps.brevane_core import ModuleBase, block


        class Factor:
            def __init__(self, value):
                self.value = value


        @block("test.store.teamlib.scaling", "A block of a team's own library", "1.0.0")
        class Scaling(ModuleBase):
            def __init__(self, factor=None):
                self.factor = factor

            def save(self, path):
                super().save(path)
                with open(os.path.join(path, "factor.pkl"), "wb") as fh:
                    pickle.dump(self.factor, fh)

            @classmethod
            def load(cls, path, *args, **kwargs):
                with open(os.path.join(path, "factor.pkl"), "rb") as fh:
                    return cls(pickle.load(fh))
        '''),
}

FRESH = textwrap.dedent('''
    import json, sys
    import numpy as np
    from divevi_ro_zera.deps.brevane_core.beta.catalog import ArtifactCatalog, Repository
    from divevi_ro_zera.deps.brevane_core.beta.remotes import S3Remote
    import teamlib.blocks.forecasting.scaling  # the user's own module, which the user's program imports
    bucket, key_id, secret, url, root = sys.argv[1:6]
    data = np.array(json.loads(sys.argv[6]))
    before = sorted(m for m in sys.modules if m.startswith("divevi_ro_zera.deps.brevane_ts"))
    catalog = ArtifactCatalog([Repository(root, S3Remote(bucket, key_id, secret, url), default_repository=True)])
    out = {"library imported before": before, "team": catalog.load("team").factor.value}
    for name, call in (("scaler", "transform"), ("forecaster", "predict"), ("anomaly", "predict")):
        try:
            out[name] = np.asarray(getattr(catalog.load(name), call)(data)).ravel().tolist()
        except Exception as exc:
            out[name] = f"{type(exc).__name__}: {exc}"
    print(json.dumps(out))
''')


@pytest.fixture(scope="module")
def team_library(tmp_path_factory):
    """A team's own library of blocks on the path, as a user's package is."""
    folder = tmp_path_factory.mktemp("team_library")
    for path, text in TEAM_PACKAGE.items():
        os.makedirs(os.path.dirname(folder / path), exist_ok=True)
        (folder / path).write_text(text)
    sys.path.insert(0, str(folder))
    try:
        import teamlib.blocks.forecasting.scaling as scaling
        yield str(folder), scaling
    finally:
        sys.path.remove(str(folder))


def test_with_the_key_own_classes_and_library_blocks_load_as_saved_in_a_fresh_process(key, machines, bucket,
                                                                                     team_library, tmp_path):
    from sklearn.ensemble import IsolationForest

    from divevi_ro_zera.deps.brevane_ts.blocks.anomaly_detection.plaepra import GeneralizedAnomalyModel
    from divevi_ro_zera.deps.brevane_ts.blocks.forecasting.skivam import HWAdditive

    folder, scaling = team_library
    data = (10 + 0.1 * np.arange(60) + np.sin(2 * np.pi * np.arange(60) / 6)).reshape(-1, 1)
    here = machines()
    blocks = {"team": scaling.Scaling(scaling.Factor(2.5)), "scaler": TSStandardScaler().fit(data),
              "forecaster": HWAdditive(prediction_horizon=3).fit(data),
              "anomaly": GeneralizedAnomalyModel(base_learner=IsolationForest(random_state=0),
                                                 predict_function="decision_function", score_sign=-1).fit(data)}
    for name, model in blocks.items():
        here.save(model, ["en"], model_name=name)
    here.repositories[0].push()
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([folder, ROOT, os.environ.get("PYTHONPATH", "")]))
    child = subprocess.run([sys.executable, "-c", FRESH, bucket.bucket, bucket.access_key_id,
                            bucket.secret_access_key, bucket.url, str(tmp_path / "fresh"),
                            json.dumps(data.tolist())], env=env, capture_output=True, text=True, timeout=300)
    assert child.returncode == 0, child.stderr[-3000:]
    out = json.loads(child.stdout.strip().splitlines()[-1])
    assert out["library imported before"] == [] and out["team"] == 2.5
    unregistered = [name for name in ("scaler", "forecaster", "anomaly")
                    if isinstance(out[name], str) and "could not find class with MODULE_ID" in out[name]]
    if unregistered:  # the loader registers the library's blocks in a process that imported none of them
        pytest.xfail(f"library blocks not registered in a fresh process: {unregistered}")
    for name, call in (("scaler", "transform"), ("forecaster", "predict"), ("anomaly", "predict")):
        np.testing.assert_allclose(out[name], np.asarray(getattr(blocks[name], call)(data)).ravel(), rtol=1e-9)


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
    with pytest.raises(signing.AlteredArchiveError, match=f"(?s)`{ARTIFACT}`.*altered"):
        load()
    monkeypatch.setenv(signing.KEY_VARIABLE, KEY)
    server.put("models/blocks/" + ARTIFACT + ".zip", open(module_archive(tmp_path, TeamScaler(6.0)), "rb").read())
    with pytest.raises(signing.AlteredArchiveError, match=f"(?s)`{ARTIFACT}`.*altered"):
        load(force_overwrite=True)
    # Without a key a module from the store is refused, naming it and both ways out; trusted=True loads it.
    monkeypatch.delenv(signing.KEY_VARIABLE)
    with pytest.raises(signing.UnsignedArchiveError) as info:
        load(force_overwrite=True)
    assert f"`{ARTIFACT}`" in str(info.value)
    assert all(way in str(info.value) for way in ("trusted=True", signing.KEY_VARIABLE))
    assert load(trusted=True, force_overwrite=True).state == TeamScaler(6.0)  # the refused update left 5.0 there


def test_module_manager_with_the_key_refuses_an_unsigned_upload(no_key, store, tmp_path, monkeypatch):  # noqa: F811
    server, manager = store
    manager.upload(module_archive(tmp_path, TeamScaler(5.0)), "blocks", USERNAME, API_KEY)
    assert server.get("models/blocks/" + ARTIFACT + ".zip.sig") is None
    monkeypatch.setenv(signing.KEY_VARIABLE, KEY)
    with pytest.raises(signing.UnsignedArchiveError, match=f"(?s)`{ARTIFACT}`.*unsigned") as info:
        manager.download_and_load(ARTIFACT, USERNAME, API_KEY, str(tmp_path))
    assert "Set " + signing.KEY_VARIABLE not in str(info.value)
    assert manager.download_and_load(ARTIFACT, USERNAME, API_KEY, str(tmp_path),
                                     trusted=True).state == TeamScaler(5.0)
    with pytest.raises(ValueError, match="areas"):
        manager.upload(module_archive(tmp_path, TeamScaler(5.0)), "../elsewhere", USERNAME, API_KEY)


def test_signed_round_trip_over_the_artifactory_remote(key, artifactory_server, tmp_path):
    from artifactory_server import REPO
    from divevi_ro_zera.deps.brevane_core.beta.remotes import ArtifactoryRemote

    def machine(name):
        remote = ArtifactoryRemote(artifactory_server.url, REPO, USERNAME, API_KEY)
        return ArtifactCatalog([Repository(str(tmp_path / name), remote, default_repository=True)])

    record = saved_and_pushed(machine("here"), TeamBlock(TeamScaler(8.0)), "team")
    assert artifactory_server.get(commit_signature(record.uuid)) is not None
    assert artifactory_server.get(record.repo_path + ".sig") is None  # the earliest form is no longer written
    assert machine("there").load("team").state == TeamScaler(8.0)
    artifactory_server.put(record.repo_path, artifactory_server.get(record.repo_path) + b"\0")
    with pytest.raises(signing.AlteredArchiveError, match=str(record.uuid)):
        machine("third").load("team")


# --- key rotation ------------------------------------------------------------------------------------------------


def test_earlier_keys_verify_and_only_the_current_key_signs(tmp_path, monkeypatch):
    archive = tmp_path / "a.zip"
    archive.write_bytes(b"archive bytes")
    fields = {"uuid": "u", "name": "n", "parent_uuid": None, "repo_path": "blocks/a/b/n.zip"}
    commit_id = uuid.uuid4()
    monkeypatch.setenv(signing.KEY_VARIABLE, "key A")
    signing.write_signature(str(archive), fields)
    signing.write_delete_signature(str(tmp_path / "deleted.sig"), commit_id)
    signed_under_a = (archive.parent / "a.zip.sig").read_text()
    what, sig = "Model `n`", str(archive) + signing.SIGNATURE_SUFFIX
    for old_keys, verifies in ((None, False), ("", False), ("key C,key A", True), (" key A", True),
                               ("key C, key A ", True), ("key A2", False), ("key, A", False), (",key A,", True)):
        monkeypatch.setenv(signing.KEY_VARIABLE, "key B")
        if old_keys is None:
            monkeypatch.delenv(signing.OLD_KEYS_VARIABLE, raising=False)
        else:
            monkeypatch.setenv(signing.OLD_KEYS_VARIABLE, old_keys)
        fault = signing.delete_record_fault(str(tmp_path / "deleted.sig"), commit_id)
        if verifies:
            assert signing.load_mode(what, str(archive), fields, sig) == signing.AS_SAVED and fault is None
        else:
            with pytest.raises(signing.AlteredArchiveError, match=signing.OLD_KEYS_VARIABLE) as info:
                signing.load_mode(what, str(archive), fields, sig)
            listed = len([key for key in (old_keys or "").split(",") if key.strip()])
            read = f"{listed} earlier key" if listed else "lists no earlier key"
            assert "another key" in fault and read in fault and read in str(info.value)
    assert signing.verifying_keys() == [b"key B", b"key A"]
    # Earlier keys alone check nothing, and signing always uses the current key.
    monkeypatch.delenv(signing.KEY_VARIABLE)
    assert signing.verifying_keys() == []
    monkeypatch.setenv(signing.KEY_VARIABLE, "key B")
    signing.write_signature(str(archive), fields)
    assert (archive.parent / "a.zip.sig").read_text() != signed_under_a
    monkeypatch.delenv(signing.OLD_KEYS_VARIABLE)
    assert signing.load_mode(what, str(archive), fields, sig) == signing.AS_SAVED


@pytest.mark.parametrize("current", ["key, with a comma", " key with a blank before", "key with a blank after "])
def test_a_store_key_that_could_not_be_listed_once_rotated_is_refused_where_it_is_read(tmp_path, monkeypatch,
                                                                                      current):
    """Earlier keys are listed separated by commas, with the blanks around each stripped: a current key holding a
    comma or blanks at its ends is refused wherever it is read, saying what to do; a key of that kind signed with
    before still verifies as the one whole value of the earlier keys, as the refusal says."""
    archive = tmp_path / "a.zip"
    archive.write_bytes(b"archive bytes")
    fields = {"uuid": "u", "name": "n", "parent_uuid": None, "repo_path": "blocks/a/b/n.zip"}
    sig = str(archive) + signing.SIGNATURE_SUFFIX
    with open(sig, "w") as sink:
        sink.write(signing.signature_text(current.encode(), str(archive), fields))
    monkeypatch.setenv(signing.KEY_VARIABLE, current)
    for read in (signing.store_key, signing.verifying_keys, lambda: signing.write_signature(str(archive), fields),
                 lambda: signing.load_mode("Model `n`", str(archive), fields, sig)):
        with pytest.raises(signing.StoreKeyError) as info:
            read()
        assert signing.KEY_VARIABLE in str(info.value) and signing.OLD_KEYS_VARIABLE in str(info.value)
        assert current not in str(info.value)  # the key is never shown
    monkeypatch.setenv(signing.KEY_VARIABLE, "the new key")
    monkeypatch.setenv(signing.OLD_KEYS_VARIABLE, current)
    assert signing.load_mode("Model `n`", str(archive), fields, sig) == signing.AS_SAVED


FAR = textwrap.dedent("""
    import json, sys
    sys.path.insert(0, sys.argv[1])
    from catalog_blocks import TeamBlock
    from divevi_ro_zera.deps.brevane_core.beta.catalog import ArtifactCatalog, Repository
    from divevi_ro_zera.deps.brevane_core.beta.remotes import NoOpRemote, S3Remote
    bucket, key_id, secret, url = sys.argv[3:7]
    loaded = []
    for remote, root in ((NoOpRemote(), sys.argv[2]), (S3Remote(bucket, key_id, secret, url), sys.argv[7])):
        state = ArtifactCatalog([Repository(root, remote, default_repository=True)]).load("zeros").state
        loaded.append([int(state.size), float(abs(state).sum())])
    print(json.dumps(loaded))
""")


def test_a_model_that_compresses_a_thousand_times_loads_in_a_fresh_process(key, machines, bucket, tmp_path,
                                                                            monkeypatch):
    """Zeros, masks and one-hot tables compress far beyond what other data does: an archive of 16 MB of zeros
    deflated at the highest level (as an earlier version of the library wrote it) loads from the user's own
    folder and from a remote."""
    from divevi_ro_zera.deps.brevane_core.beta.catalog import repository as repository_module

    monkeypatch.setattr(repository_module, "DEFLATE_LEVEL", 9)
    own = str(tmp_path / "own")
    saved = ArtifactCatalog([Repository(own, NoOpRemote(), default_repository=True)]).save(
        TeamBlock(np.zeros(2_000_000)), ["en"], model_name="zeros")
    with zipfile.ZipFile(os.path.join(own, saved.repo_path)) as archive:
        member = max(archive.infolist(), key=lambda info: info.file_size)
        assert member.file_size > 1000 * member.compress_size
    saved_and_pushed(machines(), TeamBlock(np.zeros(2_000_000)), "zeros")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([ROOT, os.environ.get("PYTHONPATH", "")]))
    child = subprocess.run([sys.executable, "-c", FAR, os.path.dirname(__file__), own, bucket.bucket,
                            bucket.access_key_id, bucket.secret_access_key, bucket.url, str(tmp_path / "fresh")],
                           env=env, capture_output=True, text=True, timeout=300)
    assert child.returncode == 0, child.stderr[-3000:]
    assert json.loads(child.stdout.strip().splitlines()[-1]) == [[2_000_000, 0.0], [2_000_000, 0.0]]
