"""What makes a machine judge a store's file, or what takes part, again: a verdict stands only for the bytes and the
keys it was reached with, and for what the store listed when it was reached.

- A refusal made under other keys is not the refusal under the keys set now, and a load by commit id asks for the
  signature of a key listed since (no fetch in between).
- Where a store's listing gives tags of a form the library cannot work out, bytes swapped in between the listing
  and the download are never taken for what the listing named: the junk put back after the download is mended.
- A push replaces, at its key's name, a signature that verifies but names no archive size where its own does.
- A change in what the store lists decides again which versions stand in the way of a save.
- A folder whose time of change says nothing new is listed again where the last listing came too soon after that
  time to prove it (a file system of coarse times gives a later write the same time).
"""
import hashlib
import os
import time

import pytest
from store_paths import commit_signature, delete_signature, earlier_delete_signature, local
from test_s3_stores import LoopbackBucket, remote_of
from test_store_histories import again
from test_store_repairs import KEY, MISTYPED, NEW_KEY, Team, keys, scaler, team  # noqa: F401 - a fixture
from test_store_signatures import TeamScaler

from divevi_ro_zera.deps.brevane_core import signing
from divevi_ro_zera.deps.brevane_core.beta.catalog import ArtifactCatalog, Repository
from divevi_ro_zera.deps.brevane_core.beta.catalog.repository import UnverifiedRival
from divevi_ro_zera.deps.brevane_core.beta.remotes import NoOpRemote, base


def test_a_refusal_under_other_keys_is_not_taken_for_one_under_the_keys_set_now(team, monkeypatch):
    """Carol, on the team's new key alone, fetches versions signed under the earlier key: she refuses the one file
    they are in (it verifies under no key of hers). Once she lists the earlier key, a load by commit id (which
    fetches nothing) asks for the signature of that key and loads: the refusal she made under her new key alone is
    not the verdict under both."""
    keys(monkeypatch, KEY)
    alice = team.machine()
    v1 = alice.save(scaler(1), ["en"], model_name="m")
    alice.repositories[0].push()
    keys(monkeypatch, NEW_KEY)
    carol = team.machine()
    carol.models()
    with pytest.raises(signing.AlteredArchiveError, match="signed under a key this machine does not hold"):
        carol.load(v1.uuid)
    keys(monkeypatch, NEW_KEY, KEY)
    assert carol.load(v1.uuid).state == TeamScaler(1.0)
    assert os.path.isfile(local(carol.repositories[0].root, commit_signature(v1.uuid, KEY)))


class OpaqueTags:
    """A remote over our loopback S3 store whose listing and replies tag each object by a digest of its bytes in a
    form the library cannot work out (as some stores' tags are); ``swap(path, before, after)`` has the next
    download of ``path`` find ``before`` there and leave ``after``."""

    def __init__(self, bucket):
        self.bucket, self.client, self.swaps = bucket, remote_of(bucket), {}

    @staticmethod
    def tag(data):
        return "opaque-" + hashlib.sha1(data).hexdigest()

    def __getattr__(self, attribute):
        return getattr(self.client, attribute)

    def list_files(self, path):
        found = []
        for listed in base.list_files(self.client, path):
            key = f"{path.rstrip('/')}/{listed.name}"
            found.append(base.RemoteFile(listed.name, self.tag(self.bucket.get(key)), None, listed.size))
        return found

    def download_at_most(self, source_path, destination_path, limit):
        return self.download_tagged(source_path, destination_path, limit)[0]

    def download_tagged(self, source_path, destination_path, limit):
        swap = self.swaps.pop(source_path, None)
        if swap is not None:
            self.bucket.put(source_path, swap[0])
        try:
            fitted = base.download_at_most(self.client, source_path, destination_path, limit)
            served = self.tag(open(destination_path, "rb").read()) if fitted and os.path.isfile(destination_path) \
                else None
        finally:
            if swap is not None:
                self.bucket.put(source_path, swap[1])
        return fitted, served

    def swap(self, path, before, after):
        self.swaps[path] = (before, after)


def test_bytes_swapped_in_just_for_a_download_are_not_taken_for_what_the_listing_named(s3_store, tmp_path,
                                                                                       monkeypatch):
    """Alice withdrew v2 and pushed; a stranger junks its withdrawal at her key's name and in the one file, and when
    her push downloads the junked file, puts the good bytes back just for that download. Her push after that
    mends both files (what she saw stands for the bytes she was served, not for the tag the listing gave the junk),
    and a new machine sees v2 withdrawn."""
    keys(monkeypatch, KEY)
    bucket = LoopbackBucket(s3_store)
    remote = OpaqueTags(bucket)
    team = Team(bucket, tmp_path)
    alice = team.machine(remote)
    v1 = alice.save(scaler(1), ["en"], model_name="m")
    v2 = alice.save(scaler(2), ["en"], model_name="m")
    alice.delete(v2.uuid)
    alice.repositories[0].push()
    junk = b'{"format": 1, "hmac": "' + b"0" * 64 + b'"}'
    for path in (delete_signature(v2.uuid), earlier_delete_signature(v2.uuid)):
        good = bucket.get(path)
        bucket.put(path, junk)
        remote.swap(path, good, junk)
    alice.repositories[0].push()  # served the good bytes: nothing to mend, as far as it saw
    alice.repositories[0].push()  # the junk is there again, under the tag the listing gave it before
    for path in (delete_signature(v2.uuid), earlier_delete_signature(v2.uuid)):
        assert bucket.get(path) == open(local(alice.repositories[0].root, path), "rb").read()
    carol = team.machine(OpaqueTags(bucket))
    carol.models()
    assert not carol.exists(v2.uuid) and carol.exists(v1.uuid)


def test_a_signature_at_the_push_keys_name_that_names_no_archive_size_gives_way_to_one_that_does(team, monkeypatch):
    """A signature of Alice's version under her key that names no archive size (as the library wrote before it
    signed sizes) stands at her key's name: it verifies, but a download it bounds may run past the archive's size.
    Her push puts hers, which names the size, in its place; the next sends nothing."""
    keys(monkeypatch, KEY)
    alice = team.machine()
    v1 = alice.save(scaler(1), ["en"], model_name="m")
    alice.repositories[0].push()
    root = alice.repositories[0].root
    held = signing.read_record_signature(local(root, commit_signature(v1.uuid)),
                                         fingerprint=signing.key_fingerprint())
    unsized = signing.record_signature_text(KEY.encode(), held.archive_sha256, held.record)
    assert signing.record_signature_fault(signing.record_signature_of(signing.signature_content(
        unsized.encode())), held.record) is None  # it verifies
    team.bucket.put(commit_signature(v1.uuid), unsized.encode())
    alice.repositories[0].push()
    assert team.bucket.get(commit_signature(v1.uuid)) == open(local(root, commit_signature(v1.uuid)), "rb").read()


def test_versions_a_stranger_removed_and_put_back_stand_in_the_way_again(team, monkeypatch):
    """Tom, whose key is mistyped, saved on the team's v1 and pushed: to Alice his version does not verify and
    stands in the way of a save on v1. A stranger removes its files, and Alice's next process lists the models
    meanwhile (its fetch finds them gone); the stranger puts them back as they were: that process's save on v1 is
    refused beside it (what the store lists decides again what stands in the way, though nothing she holds
    changed)."""
    keys(monkeypatch, KEY)
    alice = team.machine()
    v1 = alice.save(scaler(1), ["en"], model_name="m")
    alice.repositories[0].push()
    keys(monkeypatch, MISTYPED)
    tom = team.machine()
    toms = tom.repositories[0]
    toms.fetch()
    tommy = toms.commit(scaler(9), "m", ["en"], parent=toms.commits[v1.uuid])
    toms.push()
    keys(monkeypatch, KEY)
    repository = alice.repositories[0]
    repository.fetch()
    with pytest.raises(UnverifiedRival, match=str(tommy.uuid)):
        repository.commit(scaler(2), "m", ["en"], parent=repository.commits[v1.uuid])
    files = {path: team.bucket.get(path) for path in team.bucket.keys() if str(tommy.uuid) in path}
    assert f".models/{tommy.uuid}" in files
    for path in files:
        team.bucket.remove(path)
    later = again(alice)  # Alice's next process: what takes part is worked out while Tom's version is gone
    assert [version.uuid for version in later.models()["m"]] == [v1.uuid]
    for path, data in files.items():
        team.bucket.put(path, data)
    with pytest.raises(UnverifiedRival, match=str(tommy.uuid)):
        later.save(scaler(2), ["en"], model_name="m")


def test_a_file_written_within_the_step_of_a_coarse_folder_time_is_seen_at_the_next_look(tmp_path, monkeypatch):
    """A folder of one's own on a file system that keeps times of whole seconds: a record written there by another
    process right after a look leaves the folder's time as it was. The next look lists the folder again (the last
    listing came too soon after that time to prove anything), so the record takes part."""
    monkeypatch.delenv(signing.KEY_VARIABLE, raising=False)
    root = tmp_path / "own"
    catalog = ArtifactCatalog([Repository(str(root), NoOpRemote(), default_repository=True)])
    v1 = catalog.save(scaler(1), ["en"], model_name="m")
    folder = root / ".models"
    second = int(time.time())
    os.utime(folder, ns=(second * 10 ** 9, second * 10 ** 9))  # a time of whole seconds, as such a system keeps
    assert catalog.models()["m"] == [v1]  # a look: the folder listed at this time
    other = ArtifactCatalog([Repository(str(root), NoOpRemote(), default_repository=True)])
    v2 = other.save(scaler(2), ["en"], model_name="m")  # another process's save
    os.utime(folder, ns=(second * 10 ** 9, second * 10 ** 9))  # the same time of change as before
    assert [version.uuid for version in catalog.models()["m"]] == [v1.uuid, v2.uuid]

