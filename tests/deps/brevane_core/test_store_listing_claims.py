"""What a listing says of a folder and of a file's bytes is a claim, down to the remote's own answer: the S3
remote's files of a folder are its own keys (``list`` still gives the base name of every key under it); a record
swapped between the listing and its download is refused for the bytes read, not for the tag listed, so it is read
again once the listing shows other bytes; a reply's tag that is not the listed one stands for nothing (a server may
pair one write's bytes with another write's tag, as s3rver does while an object is written); a file that is no
signature at all, refused under any keys, is not downloaded again by the machine's later processes; and a machine
without a key that sends a withdrawal made here never cuts an entry of the remote's full copy. Machines are repository folders over our loopback S3 store, s3rver and the Artifactory
loopback."""
import hashlib
import uuid

import pytest
from test_s3_stores import remote_of
from test_store_listings import (  # noqa: F401 - fixtures
    JUNK_SIGNATURE, Wrapped, a_new_machine_sees_it, again, bucket, entries_of, machine_over,
    sound_on_the_remote, the_file, two_versions, withdrawn_by_tom_and_alice_then_padded)
from test_store_repairs import Counted, Team, keys, remote_for, scaler, team  # noqa: F401 - fixtures
from test_store_signatures import KEY, TeamScaler, key, saved_and_pushed  # noqa: F401 - fixtures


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


@pytest.mark.parametrize("case", ["withdrawal", "commit signature"])
def test_junk_over_a_signature_held_here_is_downloaded_once_per_machine(key, bucket, tmp_path, case):
    """Carol holds the stranger's first junk over a signature of v1 (it was all there was); the stranger writes
    other junk there, no signature file at all. Carol's next fetch downloads it once and refuses it under any keys:
    her later processes do not download it again while the listing shows it unchanged."""
    team = Team(bucket, tmp_path)
    alice = team.machine()
    v1 = saved_and_pushed(alice, scaler(1), "m")
    if case == "withdrawal":
        saved_and_pushed(alice, scaler(2), "m")
        alice.delete(v1.uuid)
        alice.repositories[0].push()
    path = f".deleted/{v1.uuid}.sig" if case == "withdrawal" else f".models/{v1.uuid}.sig"
    bucket.put(path, b"junk, the first")
    remote = Counted(bucket)
    carol = machine_over(team, remote)
    carol.models()
    bucket.put(path, b"junk, the second")
    remote.clear()
    carol.models()
    assert remote.gets(path) == [path]
    for _ in range(2):
        remote.clear()
        again(carol).models()
        assert remote.gets(path) == []


def test_a_machine_without_a_key_never_cuts_an_entry_of_the_remotes_full_withdrawal(key, monkeypatch, bucket,
                                                                                    tmp_path):
    """Tom withdraws v1 under his mistyped key and pushes later, once his key is unset. Meanwhile Alice withdrew v1
    under the team's key, and the stranger padded the remote's withdrawal to as many entries as a file holds, the
    team's entry last. Tom's push sends no copy that lacks one of them (his entry is left out), and a new machine
    of the team sees v1 withdrawn."""
    team = Team(bucket, tmp_path)
    tom, v1, path, _teams, full = withdrawn_by_tom_and_alice_then_padded(team, monkeypatch, bucket, False)
    keys(monkeypatch, None)
    tom.repositories[0].push()
    assert set(entries_of(full)) <= set(entries_of(bucket.get(path)))
    keys(monkeypatch, KEY)
    fresh = team.machine()
    fresh.models()
    assert not fresh.exists(v1.uuid)
