"""What a listing says of a folder and of a file's bytes is a claim, down to the remote's own answer: the S3
remote's files of a folder are its own keys (``list`` still gives the base name of every key under it); a record
swapped between the listing and its download is refused for the bytes read, not for the tag listed, so it is read
again once the listing shows other bytes; a reply's tag that is not the listed one stands for nothing (a server may
pair one write's bytes with another write's tag, as s3rver does while an object is written); a file that is no
signature at all, refused under any keys, is not downloaded again by the machine's later processes, and none of it
is held; and a machine without a key that sends a withdrawal made here writes only its own key's file, never the
team key's file or the one file earlier versions read. A version that does not verify here stands on the parent
its signature names as well as on its record file's, which the stranger may have edited, and a record file the
stranger rewrote is put back by its holder's push. Machines are repository folders over our loopback S3 store,
s3rver and the Artifactory loopback."""
import hashlib
import os
import sqlite3
import uuid

import pytest
from catalog_blocks import TeamBlock
from store_paths import (
    commit_signature, delete_signature, earlier_commit_signature, earlier_delete_signature, local)
from test_s3_stores import remote_of
from test_store_key_files import verifies as signature_verifies
from test_store_listings import (  # noqa: F401 - fixtures
    JUNK_SIGNATURE, Wrapped, a_new_machine_sees_it, again, bucket, machine_over, sound_on_the_remote, the_file,
    two_versions, withdrawn_by_tom_and_alice)
from test_store_repairs import MISTYPED, Counted, Team, keys, remote_for, scaler, team  # noqa: F401 - fixtures
from test_store_signatures import KEY, TeamScaler, forge, key, local_bytes, saved_and_pushed  # noqa: F401 - fixtures

from divevi_ro_zera.deps.brevane_core import signing
from divevi_ro_zera.deps.brevane_core.beta.catalog import ArtifactCatalog, Repository


def test_the_s3_remotes_files_of_a_folder_are_its_own_keys_and_list_names_every_key_under_it(bucket):
    """``list_files`` of a folder gives its own objects alone, whose base names a key of a sub-folder may share;
    ``list`` keeps giving the base name of every key under the folder (duplicates too), as its callers expect."""
    bucket.put(".models/a", b"1")
    bucket.put(".models/0/a", b"22")
    bucket.put(".models/0/b", b"333")
    bucket.put(".modelsx/c", b"4")
    remote = remote_of(bucket)
    files = remote.list_files(".models")
    assert [(item.name, item.size) for item in files] == [("a", 1)]
    assert sorted(remote.list(".models")) == ["a", "a", "b"]


def test_a_record_swapped_for_junk_between_the_listing_and_its_download_is_read_again_once_it_is_back(
        team, monkeypatch):
    """Without a key a machine reads the versions from their record files. The stranger puts junk over v2's record
    just after a new machine listed it, and the team's record back after its download: the junk is refused for its
    own bytes, so the record the listing names now is read, at the machine's next fetch and in its next process."""
    keys(monkeypatch, None)
    alice = team.machine()
    v1 = saved_and_pushed(alice, scaler(1), "m")
    v2 = saved_and_pushed(alice, scaler(2), "m")
    path = f".models/{v2.uuid}"
    good = team.bucket.get(path)
    armed = {path}

    def swap(source):
        if source in armed:
            armed.discard(source)
            team.bucket.put(source, b"{" + uuid.uuid4().hex.encode())

    carol = machine_over(team, Wrapped(remote_for(team.bucket), swap))
    assert [record.uuid for record in carol.models()["m"]] == [v1.uuid]  # the junk downloaded: v2 skipped
    assert not armed
    team.bucket.put(path, good)
    for catalog in (carol, again(carol)):
        assert [record.uuid for record in catalog.models()["m"]] == [v1.uuid, v2.uuid]
        assert catalog.load("m", trusted=True).state == TeamScaler(2.0)


class Mispaired(Wrapped):
    """A machine's remote over which, armed with (path, bytes, tag), the download of ``path`` puts ``bytes`` there
    first and its reply names ``tag``: a write landing between a listing and its download, answered with the tag
    of another write (s3rver pairs them so while an object is being written)."""

    def __init__(self, client, bucket):
        super().__init__(client)
        self.bucket, self.armed = bucket, None

    def download_tagged(self, source_path, destination_path, limit):
        armed, self.armed = self.armed, None
        if armed is None or armed[0] != source_path:
            self.armed = armed
            return self.client.download_tagged(source_path, destination_path, limit)
        path, data, tag = armed
        self.bucket.put(path, data)
        fitted, _ = self.client.download_tagged(source_path, destination_path, limit)
        return fitted, tag


@pytest.mark.parametrize("case", ["withdrawal", "commit signature"])
def test_a_reply_that_names_another_writes_tag_stands_for_nothing(key, bucket, tmp_path, case):
    """The remote holds junk over a file of v2 that Alice alone holds. Just before her push downloads it, the good
    bytes are put back, and the reply names the tag of other junk, which the stranger writes after the push: what
    the push learned of the good bytes holds for no tag but theirs, so her next push mends the file, and a new
    machine sees v2 as the team saved it."""
    team = Team(bucket, tmp_path)
    wire = Mispaired(remote_of(bucket), bucket)
    alice = machine_over(team, wire)
    v2 = two_versions(alice, case)
    path = the_file(case, v2)
    good, later = bucket.get(path), JUNK_SIGNATURE.replace(b"0", b"1")
    bucket.put(path, JUNK_SIGNATURE)
    wire.armed = (path, good, hashlib.md5(later).hexdigest())  # the ETag S3 gives ``later`` in one piece
    alice.repositories[0].push()
    assert wire.armed is None, "the push downloads the file it judges"
    bucket.put(path, later)
    alice.repositories[0].push()
    assert sound_on_the_remote(case, bucket, v2, alice, tmp_path)
    a_new_machine_sees_it(case, machine_over(team, remote_of(bucket)), v2)


@pytest.mark.parametrize("form", ["its key's own file", "the earlier form, its key's own file removed"])
@pytest.mark.parametrize("case", ["withdrawal", "commit signature"])
def test_junk_over_a_signature_held_here_is_downloaded_once_per_machine(key, bucket, tmp_path, case, form):
    """The stranger writes junk over a signature of v1 at the team key's name and in the one file earlier versions
    read (or removes the first and junks the second) before Carol joins: her fetch refuses it and holds nothing of
    it.
    The stranger writes other junk there, no signature file at all. Carol's next fetch downloads it once and
    refuses it under any keys: her later processes do not download it again while the listing shows it
    unchanged, and she never holds any of it."""
    team = Team(bucket, tmp_path)
    alice = team.machine()
    v1 = saved_and_pushed(alice, scaler(1), "m")
    if case == "withdrawal":
        saved_and_pushed(alice, scaler(2), "m")
        alice.delete(v1.uuid)
        alice.repositories[0].push()
    own = delete_signature(v1.uuid) if case == "withdrawal" else commit_signature(v1.uuid)
    earlier = earlier_delete_signature(v1.uuid) if case == "withdrawal" else earlier_commit_signature(v1.uuid)
    path = own if form == "its key's own file" else earlier
    if form == "its key's own file":
        bucket.put(earlier, b"junk")
    else:
        bucket.remove(own)
    bucket.put(path, b"junk, the first")
    remote = Counted(bucket)
    carol = machine_over(team, remote)
    carol.models()
    assert remote.gets(path) == [path]
    bucket.put(path, b"junk, the second")
    remote.clear()
    carol.models()
    assert remote.gets(path) == [path]
    for _ in range(2):
        remote.clear()
        again(carol).models()
        assert remote.gets(path) == []
    assert not any(os.path.lexists(local(carol.repositories[0].root, held)) for held in (own, earlier))


@pytest.mark.parametrize("there", ["the team's file as Alice sent it", "junk over the team's files"])
def test_a_machine_without_a_key_sends_its_withdrawal_at_its_own_keys_name_alone(key, monkeypatch, bucket,
                                                                                  tmp_path, there):
    """Tom withdraws v1 under his mistyped key and pushes later, once his key is unset. Meanwhile Alice withdrew v1
    under the team's key (and the stranger may have written junk over the team key's file and the one file earlier
    versions read). Tom's push sends his withdrawal at his own key's name alone: what the remote holds at the team
    key's name and in the one file stays as it was, and once Alice's push has mended what the stranger wrote, a new
    machine of the team sees v1 withdrawn."""
    team = Team(bucket, tmp_path)
    alice, tom, v1, path, _teams = withdrawn_by_tom_and_alice(team, monkeypatch, bucket, False)
    earlier = earlier_delete_signature(v1.uuid)
    if there == "junk over the team's files":
        for junked in (path, earlier):
            bucket.put(junked, b"junk")
    before = {junked: bucket.get(junked) for junked in (path, earlier)}
    keys(monkeypatch, MISTYPED)
    toms = delete_signature(v1.uuid)
    held = local_bytes(tom, toms)
    keys(monkeypatch, None)
    tom.repositories[0].push()
    assert {junked: bucket.get(junked) for junked in (path, earlier)} == before
    assert bucket.get(toms) == held
    keys(monkeypatch, KEY)
    if there == "junk over the team's files":
        alice.repositories[0].push()
    fresh = team.machine()
    fresh.models()
    assert not fresh.exists(v1.uuid)


@pytest.mark.parametrize("process", ["the fetching process", "a later process", "a later process, the note lost"])
def test_a_version_whose_record_file_the_stranger_edited_stands_where_its_signature_says_too(
        key, bucket, tmp_path, monkeypatch, process):
    """A teammate on the new key saves v2 on v1 and pushes; the stranger edits v2's record file so that it starts
    the name. A machine on the earlier key alone verifies neither, but the one signature file of the earlier form
    names v1 as v2's parent: v2 stands on both, so a save on v1 is refused, also in a later process of that
    machine, which does not download the refused signature again (unless it lost what it noted of it)."""
    def machine(name):
        return ArtifactCatalog([Repository(str(tmp_path / name), remote_of(bucket), default_repository=True)])

    alice, bob = machine("alice"), machine("bob")
    v1 = saved_and_pushed(alice, TeamBlock(TeamScaler(1.0)), "m")
    bob.repositories[0].fetch()
    monkeypatch.setenv(signing.KEY_VARIABLE, KEY + " (rotated)")
    monkeypatch.setenv(signing.OLD_KEYS_VARIABLE, KEY)
    v2 = saved_and_pushed(alice, TeamBlock(TeamScaler(2.0)), "m")
    assert v2.parent_uuid == v1.uuid
    forge(bucket, v2, uuid=v2.uuid, parent_uuid=None)
    monkeypatch.setenv(signing.KEY_VARIABLE, KEY)
    monkeypatch.delenv(signing.OLD_KEYS_VARIABLE)
    bob.repositories[0].fetch()
    assert bob.repositories[0].commits[v2.uuid].parent_uuid is None  # the record file, as the stranger left it
    if process != "the fetching process":
        lost = process.endswith("the note lost")
        if lost:  # what the signature claims is forgotten: it is read again, never taken as claiming nothing
            with sqlite3.connect(tmp_path / "bob" / ".remote-checks") as memory:
                memory.execute("UPDATE remote SET c_tag = NULL, c_name = NULL, c_parent = NULL")
        remote = Counted(bucket)
        bob = ArtifactCatalog([Repository(str(tmp_path / "bob"), remote, default_repository=True)])
        bob.repositories[0].fetch()
        assert len(remote.gets(earlier_commit_signature(v2.uuid))) == (1 if lost else 0)
    with pytest.raises(ValueError, match=str(v2.uuid)):
        bob.save(TeamBlock(TeamScaler(3.0)), ["en"], model_name="m", parent=bob.repositories[0].commits[v1.uuid])


@pytest.mark.parametrize("written", ["an edited record", "junk", "a cut record"])
def test_a_record_file_the_stranger_rewrote_is_put_back_by_its_holders_push(key, bucket, tmp_path, written):
    """The stranger rewrites v2's record file: a record of its own that starts the name again, junk, or the first
    half of it. The holder's next push puts the record it signed back, and a new machine reads one history."""
    def machine(name):
        return ArtifactCatalog([Repository(str(tmp_path / name), remote_of(bucket), default_repository=True)])

    alice = machine("alice")
    v2 = two_versions(alice, "commit signature")
    path = f".models/{v2.uuid}"
    signed = bucket.get(path)
    bucket.put(path, {"an edited record": signed.replace(str(v2.parent_uuid).encode(), b"null").replace(
        b'"null"', b"null"), "junk": b"junk", "a cut record": signed[:len(signed) // 2]}[written])
    assert bucket.get(path) != signed
    alice.repositories[0].push()
    assert bucket.get(path) == signed
    bob = machine("bob")
    assert [record.uuid for record in bob.models()["m"]][-1] == v2.uuid
    assert bob.load("m").state == TeamScaler(2.0)


def test_a_withdrawal_taken_in_under_an_earlier_key_is_in_the_one_file_a_holder_puts_back(key, bucket, tmp_path,
                                                                                         monkeypatch):
    """Alice (the team's key) and Ada (a new key) each withdraw v2 before seeing the other's withdrawal, Ada in a
    process that does not list the team's key; her next process lists it, and its fetch takes Alice's in. When the stranger junks the one file earlier versions read, Ada's
    push puts back a copy that verifies under the team's key too, as the one it replaces did, so a machine of an
    earlier version on that key still sees v2 withdrawn."""
    def machine(name):
        return ArtifactCatalog([Repository(str(tmp_path / name), remote_of(bucket), default_repository=True)])

    alice = machine("alice")
    v2 = two_versions(alice, "commit signature")
    monkeypatch.setenv(signing.KEY_VARIABLE, KEY + " (rotated)")
    monkeypatch.setenv(signing.OLD_KEYS_VARIABLE, KEY)
    ada = machine("ada")
    ada.models()
    monkeypatch.delenv(signing.OLD_KEYS_VARIABLE)  # a process that forgot the earlier key
    ada.repositories[0].delete(ada.repositories[0].commits[v2.uuid])
    monkeypatch.setenv(signing.KEY_VARIABLE, KEY)
    alice.delete(v2.uuid)
    alice.repositories[0].push()
    monkeypatch.setenv(signing.KEY_VARIABLE, KEY + " (rotated)")
    monkeypatch.setenv(signing.OLD_KEYS_VARIABLE, KEY)
    ada.repositories[0].push()
    path = earlier_delete_signature(v2.uuid)
    bucket.put(path, b"junk")
    ada.repositories[0].push()
    monkeypatch.delenv(signing.OLD_KEYS_VARIABLE)
    for team_key in (KEY, KEY + " (rotated)"):
        monkeypatch.setenv(signing.KEY_VARIABLE, team_key)
        assert signature_verifies(bucket.get(path), tmp_path, ".deleted", v2.uuid), team_key


def test_a_signature_a_load_refused_is_not_downloaded_again_while_the_remote_holds_it(
        key, bucket, tmp_path, monkeypatch):
    """Bob took v1 in without a key; the stranger junks its signatures. With the key set, his load of v1 by
    commit id downloads the file at the key's name, refuses it and remembers so: neither his push after it nor a
    later process's fetch downloads those bytes again."""
    def machine(name, remote=None):
        return ArtifactCatalog([Repository(str(tmp_path / name), remote or remote_of(bucket), default_repository=True)])

    v1 = saved_and_pushed(machine("alice"), TeamBlock(TeamScaler(1.0)), "m")
    monkeypatch.delenv(signing.KEY_VARIABLE)
    machine("bob").repositories[0].fetch()
    monkeypatch.setenv(signing.KEY_VARIABLE, KEY)
    for path in (commit_signature(v1.uuid), earlier_commit_signature(v1.uuid)):
        bucket.put(path, JUNK_SIGNATURE)
    remote = Counted(bucket)
    bob = machine("bob", remote)
    with pytest.raises(signing.StoreRefusal, match=str(v1.uuid)):
        bob.load(v1.uuid)
    assert len(remote.gets(commit_signature(v1.uuid))) == 1
    bob.repositories[0].push()
    remote = Counted(bucket)
    machine("bob", remote).repositories[0].fetch()  # a later process
    assert remote.gets(commit_signature(v1.uuid)) == []
