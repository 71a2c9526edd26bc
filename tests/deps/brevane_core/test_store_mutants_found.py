"""What the store keeps of every key's signature, what a fetch and a push compare before they download or send, and
the checks of push_one, each seen where a machine of the team would notice it: a machine under another key writes
only its own key's files of a withdrawal and never touches the team key's; a held signature that verifies is never
downloaded again and one listed alone is kept only once it verifies; an archive swapped on the remote is put back
however the listing tags it, and a download that compares it stops at its signed size; what a machine remembers of
a remote file holds for its tag's bytes and its keys only; push_one sends the withdrawals of its name first and
never stands beside a version that does not verify here. Machines are repository folders over one store: our loopback S3 store (also with the ETags
of an encrypting bucket), s3rver and the Artifactory loopback."""
import hashlib
import json
import os
import uuid

import pytest
from catalog_blocks import TeamBlock
from store_paths import (
    commit_signature, delete_signature, earlier_commit_signature, earlier_delete_signature, local)
from test_remote_tags import put_in_parts
from test_s3_stores import LoopbackBucket, remote_of
from test_store_convergence import CutRemote, machine_over, pushed_but_its_record
from test_store_histories import state, versions
from test_store_repairs import (  # noqa: F401 - fixtures
    MISTYPED, NEW_KEY, ArtifactoryBucket, counted_machine, keys, scaler, team)
from test_store_signatures import (  # noqa: F401 - fixtures
    KEY, TeamScaler, bucket, key, local_bytes, machines, saved_and_pushed)

from divevi_ro_zera.deps.brevane_core import signing
from divevi_ro_zera.deps.brevane_core.beta.catalog import Repository

MiB = 1024 * 1024
# A key the team listed as an earlier one and stopped listing once it leaked.
LEAKED = "the team's leaked store key"


def delete_hmac(key_text, commit_uuid):
    """The HMAC of the withdrawal of ``commit_uuid`` under ``key_text``: what an earlier version of the library reads
    at the top of the file."""
    return signing.delete_signature_of(key_text.encode(), commit_uuid)


def withdrawn(machines, monkeypatch, commit, current, *earlier):
    """Whether a fresh machine with the keys ``current`` and ``earlier`` counts the withdrawal of ``commit``."""
    keys(monkeypatch, current, *earlier)
    repository = machines().repositories[0]
    repository.fetch()
    return repository.commits[commit.uuid].deleted


def two_versions(machines):
    alice = machines()
    return alice, saved_and_pushed(alice, scaler(1), "m"), saved_and_pushed(alice, scaler(2), "m")


# --- a machine under another key writes only its own key's files -------------------------------------------------


@pytest.mark.parametrize("form", [
    "this version's",
    "earlier versions'"])
def test_a_withdrawal_made_again_under_another_key_leaves_the_teams_withdrawal_as_it_is(key, machines, bucket,
                                                                                     monkeypatch, form):
    """Alice withdraws v2: in this version's form (her key's own file, and the one file earlier versions read), or
    as earlier versions wrote it (one file, one HMAC, no fingerprint). Tom, whose key is another, holds nothing of it
    (it does not count for him) and withdraws v2 himself. His push writes his own key's file alone: what verifies
    for the team stays as it was, so after his push v2 is withdrawn under the team's key as under his."""
    alice, v1, v2 = two_versions(machines)
    alice.delete(v2.uuid)
    alice.repositories[0].push()
    if form == "earlier versions'":
        bucket.remove(delete_signature(v2.uuid))
        bucket.put(earlier_delete_signature(v2.uuid), json.dumps({
            "format": 1, "algorithm": "HMAC-SHA256", "hmac": delete_hmac(KEY, v2.uuid)}).encode())
    # What verifies for the team: its key's own file, or in an earlier version's store the one file.
    teams = delete_signature(v2.uuid, key=KEY) if form == "this version's" else earlier_delete_signature(v2.uuid)
    held = bucket.get(teams)
    keys(monkeypatch, MISTYPED)
    tom = machines().repositories[0]
    tom.fetch()
    assert not tom.commits[v2.uuid].deleted
    assert not os.path.lexists(local(tom.root, delete_signature(v2.uuid, key=KEY)))
    tom.delete(tom.commits[v2.uuid])
    tom.push()
    assert bucket.get(delete_signature(v2.uuid)) == local_bytes(machine_of(tom), delete_signature(v2.uuid))
    assert bucket.get(teams) == held
    assert withdrawn(machines, monkeypatch, v2, KEY) and withdrawn(machines, monkeypatch, v2, MISTYPED)


def machine_of(repository):
    """A catalog over the repository ``repository`` (to read its files as a machine's)."""
    return machine_over(repository.root, repository._remote_client)


@pytest.mark.parametrize("second", ["a mistyped key", "the next key, the earlier one listed"])
def test_two_machines_that_withdrew_a_version_before_either_pushed_leave_both_keys_files(key, machines, bucket,
                                                                                        monkeypatch, second):
    """Alice (the team's key) and a teammate under another key (mistyped; or the next key, with Alice's listed as
    the earlier one) each withdraw v2 before seeing the other's withdrawal; Alice pushes first. The teammate's push
    sends its own current key's file and leaves Alice's as she sent it: a machine on Alice's key alone (one that has
    not rotated yet) and one on the teammate's keys both see v2 withdrawn."""
    alice, v1, v2 = two_versions(machines)
    theirs = (MISTYPED,) if second == "a mistyped key" else (NEW_KEY, KEY)
    keys(monkeypatch, *theirs)
    other = machines().repositories[0]
    other.fetch()
    keys(monkeypatch, KEY)
    alice.delete(v2.uuid)
    alice.repositories[0].push()
    teams = bucket.get(delete_signature(v2.uuid, key=KEY))
    keys(monkeypatch, *theirs)
    other.delete(other.commits[v2.uuid])
    other.push()
    assert bucket.get(delete_signature(v2.uuid, key=KEY)) == teams
    assert bucket.get(delete_signature(v2.uuid, key=theirs[0])) == \
        signing.delete_signature_text(theirs[0].encode(), v2.uuid)
    assert withdrawn(machines, monkeypatch, v2, KEY) and withdrawn(machines, monkeypatch, v2, *theirs)


def test_a_fetch_takes_a_withdrawal_under_its_own_key_and_never_a_file_of_a_key_it_does_not_hold(
        key, machines, bucket, monkeypatch):
    """Bob moved to the next key and forgot to list the earlier one: Alice's withdrawal of v2, under the earlier
    key, does not count for him, and he holds none of it. A stranger junks it; Carol, on the next key too, withdraws
    v2 again. Bob's fetch takes her file, which verifies under his key, and nothing of the earlier key's: once he
    pushes over the stranger's next junk at his key's name, a machine on the next key sees v2 withdrawn, and the
    earlier key's file is left for its holders, whose next push puts it back for a machine still on that key."""
    alice, v1, v2 = two_versions(machines)
    alice.delete(v2.uuid)
    alice.repositories[0].push()
    earlier_keys = delete_signature(v2.uuid, key=KEY)
    keys(monkeypatch, NEW_KEY)
    bob = machines().repositories[0]
    bob.fetch()
    assert not bob.commits[v2.uuid].deleted
    bucket.put(earlier_keys, b"junk")
    carol = machines().repositories[0]
    carol.fetch()
    carol.delete(carol.commits[v2.uuid])
    carol.push()
    bob.fetch()
    assert bob.commits[v2.uuid].deleted
    assert not os.path.lexists(local(bob.root, earlier_keys))
    own = delete_signature(v2.uuid, key=NEW_KEY)
    bucket.put(own, b"junk")
    bob.push()
    assert bucket.get(own) == local_bytes(machine_of(bob), own) and bucket.get(earlier_keys) == b"junk"
    assert withdrawn(machines, monkeypatch, v2, NEW_KEY)
    keys(monkeypatch, KEY)
    alice.repositories[0].push()
    assert withdrawn(machines, monkeypatch, v2, KEY)


# --- what a fetch keeps and downloads ----------------------------------------------------------------------------


def test_a_record_fetched_without_a_key_gives_way_to_the_record_its_signature_verifies(key, machines, bucket,
                                                                                     monkeypatch):
    """A stranger edits the record file of v2 (no parent: a second start of `m`). Bob fetches without a key and
    holds that file; once his key is set, his next fetch replaces it by the record v2's signature verifies, and he
    holds the one history v1 -> v2."""
    alice, v1, v2 = two_versions(machines)
    signed = json.loads(bucket.get(f".models/{v2.uuid}"))
    bucket.put(f".models/{v2.uuid}", json.dumps(dict(signed, parent_uuid=None)).encode())
    keys(monkeypatch, None)
    bob = machines()
    bob.repositories[0].fetch()
    assert bob.repositories[0].commits[v2.uuid].parent_uuid is None
    keys(monkeypatch, KEY)
    assert versions(bob, "m") == [v1.uuid, v2.uuid] and state(bob, "m") == TeamScaler(2.0)
    assert json.loads(local_bytes(bob, f".models/{v2.uuid}")) == signed


@pytest.mark.parametrize("where", ["at the team key's name", "in the earlier form"])
@pytest.mark.parametrize("planted", ["junk", "the signature of another version"])
def test_a_signature_the_remote_lists_alone_is_not_kept_while_it_does_not_verify(key, machines, bucket, planted,
                                                                                where):
    """A stranger puts a signature under a fresh commit id, with no record beside it: a fetch keeps nothing of it
    (it tells nothing of a version here), whatever it holds, at the team key's name or in the one file earlier
    versions read."""
    alice, v1, v2 = two_versions(machines)
    stranger = uuid.uuid4()
    at = commit_signature if where == "at the team key's name" else lambda commit_uuid: \
        earlier_commit_signature(commit_uuid)
    bucket.put(at(stranger), b"junk" if planted == "junk" else bucket.get(at(v1.uuid)))
    bob = machines()
    assert versions(bob, "m") == [v1.uuid, v2.uuid]
    assert not [name for name in os.listdir(os.path.join(bob.repositories[0].root, ".models"))
                if name.startswith(str(stranger))]


def test_a_fetch_downloads_no_signature_it_holds_verified(key, bucket, tmp_path):
    """Bob holds the signatures of v1 and of the withdrawal of w at the team key's name, which verify; a stranger
    overwrites both on the remote, and their copies in the one file earlier versions read. Bob's fetches download
    none of them, and keep his copies."""
    alice = machine_over(tmp_path / "alice", remote_of(bucket))
    v1 = saved_and_pushed(alice, scaler(1), "m")
    w = saved_and_pushed(alice, scaler(7), "w")
    alice.delete(w.uuid)
    alice.repositories[0].push()
    bob, remote = counted_machine(bucket, tmp_path / "bob")
    bob.repositories[0].fetch()
    paths = [commit_signature(v1.uuid), delete_signature(w.uuid)]
    held = {path: local_bytes(bob, path) for path in paths}
    for path in paths + [earlier_commit_signature(v1.uuid), earlier_delete_signature(w.uuid)]:
        bucket.put(path, b"junk")
    remote.clear()
    for _ in range(2):
        bob.repositories[0].fetch()
    assert remote.gets() == [] and {path: local_bytes(bob, path) for path in paths} == held


# --- the archive signature of the earliest form ----------------------------------------------------------------


def test_an_archive_signature_held_as_junk_is_neither_written_anew_nor_sent_once_the_commit_signature_is_back(
        key, machines, bucket, tmp_path):
    """A stranger removed v1's commit signatures and junked its archive signature (the form the earliest versions
    wrote, read only for a version without a commit signature): Bob's load by commit id is refused. Someone puts
    the commit signatures back: Bob's push sends nothing, neither the junk he downloaded nor an archive signature
    written anew (no version writes that form any more), and he then loads v1 as saved."""
    alice = machines()
    v1 = saved_and_pushed(alice, scaler(1), "m")
    signatures = {path: bucket.get(path) for path in (commit_signature(v1.uuid), earlier_commit_signature(v1.uuid))}
    for path in signatures:
        bucket.remove(path)
    bucket.put(v1.repo_path + ".sig", b"junk")
    wire = CutRemote(remote_of(bucket))
    bob = machine_over(tmp_path / "bob", wire)
    bob.models()
    with pytest.raises(signing.AlteredArchiveError):
        bob.load(v1.uuid)
    for path, data in signatures.items():
        bucket.put(path, data)
    bob.repositories[0].push()
    assert wire.uploads == [] and bucket.get(v1.repo_path + ".sig") == b"junk"
    assert bob.load(v1.uuid).state == TeamScaler(1.0)
    assert machines().load("m").state == TeamScaler(1.0)


# --- a swapped archive is put back ----------------------------------------------------------------------------------


def test_an_archive_swapped_for_other_bytes_of_its_size_is_put_back_each_time(key, team):
    """The stranger swaps v1's archive for other bytes of the same size (a checksum of other bytes on Artifactory,
    another MD5 on S3), twice, the second time with the same bytes: each push of Alice's puts the signed archive
    back."""
    alice = team.machine()
    v1 = saved_and_pushed(alice, scaler(1), "m")
    good = team.bucket.get(v1.repo_path)
    middle = len(good) // 2
    other = good[:middle] + bytes([good[middle] ^ 0xFF]) + good[middle + 1:]
    for _ in range(2):
        team.bucket.put(v1.repo_path, other)
        assert alice.repositories[0].push() == []
        assert team.bucket.get(v1.repo_path) == good
    assert team.machine().load("m").state == TeamScaler(1.0)


def test_a_push_never_sends_an_archive_that_changed_here_since_its_digest_was_worked_out(key, team):
    """Alice's pushes work out the digest of her copy of v1's archive; then her copy is damaged on her disk (other
    bytes of the same size) and the stranger swaps the remote's. Her next push does not take her copy for the signed
    archive: the digest is worked out again since the file changed, so she sends nothing over the remote's. Bob,
    who holds the signed archive, puts it back."""
    alice = team.machine()
    v1 = saved_and_pushed(alice, scaler(1), "m")
    assert alice.repositories[0].push() == []
    bob = team.machine()
    assert bob.load("m").state == TeamScaler(1.0)
    good = team.bucket.get(v1.repo_path)
    middle = len(good) // 2
    damaged, swapped = (good[:middle] + bytes([good[middle] ^ flip]) + good[middle + 1:] for flip in (0x0F, 0xF0))
    held = os.path.join(alice.repositories[0].root, v1.repo_path)
    before = os.stat(held)
    with open(held, "wb") as sink:
        sink.write(damaged)
    os.utime(held, ns=(before.st_atime_ns, before.st_mtime_ns + 1_000_000_000))
    team.bucket.put(v1.repo_path, swapped)
    alice.repositories[0].push()
    assert team.bucket.get(v1.repo_path) == swapped
    bob.repositories[0].push()
    assert team.bucket.get(v1.repo_path) == good


def test_an_archive_swapped_for_a_file_of_another_size_is_put_back_without_downloading_it(key, bucket, tmp_path):
    alice, remote = counted_machine(bucket, tmp_path / "alice")
    v1 = saved_and_pushed(alice, scaler(1), "m")
    good = bucket.get(v1.repo_path)
    bucket.put(v1.repo_path, good + b"\0" * 1000)
    remote.clear()
    assert alice.repositories[0].push() == []
    assert bucket.get(v1.repo_path) == good and remote.gets(v1.repo_path) == []


class Untagged:
    """A machine's remote that offers the transfers of the contract and a bounded download only: its listings give
    names alone (no tag, no size); the bound of each bounded download is recorded, by remote path."""

    def __init__(self, client):
        self.client, self.bounds = client, []

    def list(self, path):
        return self.client.list(path)

    def upload(self, source_file, destination_path):
        self.client.upload(source_file, destination_path)

    def download(self, source_path, destination_path):
        self.client.download(source_path, destination_path)

    def download_at_most(self, source_path, destination_path, limit):
        self.bounds.append((source_path, limit))
        return self.client.download_at_most(source_path, destination_path, limit)

    def bounds_of(self, path):
        return [limit for source, limit in self.bounds if source == path]


def test_a_remote_that_lists_no_tags_has_a_swapped_archive_put_back_downloading_no_more_than_its_signed_size(
        key, bucket, tmp_path):
    wire = Untagged(remote_of(bucket))
    alice = machine_over(tmp_path / "alice", wire)
    v1 = saved_and_pushed(alice, scaler(1), "m")
    good = bucket.get(v1.repo_path)
    bucket.put(v1.repo_path, os.urandom(len(good) + 100_000))
    wire.bounds.clear()
    assert alice.repositories[0].push() == []
    assert bucket.get(v1.repo_path) == good
    assert wire.bounds_of(v1.repo_path) == [len(good)]


@pytest.mark.parametrize("swapped", ["a larger file", "the archive of the version before it"])
def test_a_push_that_pulls_the_archive_of_a_version_it_took_in_from_its_signature_checks_it_first(
        key, bucket, tmp_path, swapped):
    """Alice's push of v2 was cut before its record, and the stranger swapped its archive: for a larger file, or
    for v1's archive (a sound archive, of another version). Bob takes v2 in from its signature; his push pulls the
    remote's archive no further than the size v2's signature names, keeps nothing of it and does not send v2's
    record over it."""
    cut = CutRemote(remote_of(bucket))
    alice = machine_over(tmp_path / "alice", cut)
    v1 = saved_and_pushed(alice, scaler(2), "m")
    v2 = pushed_but_its_record(alice, cut, scaler(1), "m")
    signed = bucket.get(v2.repo_path)
    earlier = bucket.get(v1.repo_path)
    assert len(earlier) <= len(signed)
    bucket.put(v2.repo_path, os.urandom(len(signed) + 100_000) if swapped == "a larger file" else earlier)
    wire = Untagged(remote_of(bucket))
    bob = machine_over(tmp_path / "bob", wire)
    assert [record.uuid for record in bob.repositories[0].push()] == [v2.uuid]
    assert wire.bounds_of(v2.repo_path) == [len(signed)]
    assert f".models/{v2.uuid}" not in bucket.keys()
    assert not os.path.lexists(os.path.join(bob.repositories[0].root, v2.repo_path))


def test_an_archive_a_stranger_re_uploaded_in_parts_of_5_mib_is_known_without_a_download(key, s3_store, tmp_path):
    """An archive of about 9 MiB went up in the library's parts of 8 MiB; the stranger uploads the same bytes again in
    parts of 5 MiB, which also makes two parts. A push knows them for the signed archive from the ETag alone: it
    neither downloads nor sends the archive."""
    bucket = LoopbackBucket(s3_store)
    alice, remote = counted_machine(bucket, tmp_path / "alice")
    big = saved_and_pushed(alice, TeamBlock(TeamScaler(os.urandom(9 * MiB))), "big")
    data = bucket.get(big.repo_path)
    assert 8 * MiB < len(data) <= 10 * MiB
    put_in_parts(remote.client, bucket.bucket, big.repo_path, data, 5 * MiB)
    remote.clear()
    assert alice.repositories[0].push() == []
    assert [method for method, k, _ in remote.sent if k == big.repo_path] == []


# --- what a machine remembers of a remote file ---------------------------------------------------------------------


def test_a_remote_signature_found_to_verify_under_a_key_the_team_stopped_listing_is_judged_again(s3_store, tmp_path,
                                                                                                monkeypatch):
    """On an encrypting bucket (ETags that are no MD5), the stranger, who holds the team's leaked earlier key, signs
    v1's record under it in place of Alice's commit signature in the one file earlier versions read (where a
    verdict depends on the keys set; at a key's own name none does): it verifies while that key is listed, and
    Alice's push remembers so. Once the team stops listing the leaked key, her next push judges the file again and
    puts back a commit signature that the team's key verifies; a new machine on the team's key loads v1 from its
    key's own file throughout."""
    s3_store.sse_etags = True
    bucket = LoopbackBucket(s3_store)
    keys(monkeypatch, KEY, LEAKED)
    alice = machine_over(tmp_path / "alice", remote_of(bucket))
    v1 = saved_and_pushed(alice, scaler(1), "m")
    archive, path = bucket.get(v1.repo_path), earlier_commit_signature(v1.uuid)
    record = Repository._record_object(v1)
    bucket.put(path, signing.record_signature_text(LEAKED.encode(), hashlib.sha256(archive).hexdigest(), record,
                                                   archive_size=len(archive)).encode())

    def fault():
        copy = tmp_path / ("signature-" + uuid.uuid4().hex)
        copy.write_bytes(bucket.get(path))
        return signing.record_signature_fault(signing.read_record_signature(str(copy)), record)
    alice.repositories[0].push()
    keys(monkeypatch, KEY)
    assert fault() is not None
    assert machine_over(tmp_path / "fresh", remote_of(bucket)).load("m").state == TeamScaler(1.0)
    alice.repositories[0].push()
    assert fault() is None


class ChangedAfterListing:
    """A machine's remote over which ``change`` (a pair: a folder and a function) runs once, right after the next
    listing of that folder: another machine's upload between a listing and the downloads that follow it."""

    def __init__(self, client):
        self.client, self.change = client, None

    def __getattr__(self, attribute):
        return getattr(self.client, attribute)

    def list_files(self, path):
        found = self.client.list_files(path)
        if self.change is not None and self.change[0] == path:
            change, self.change = self.change[1], None
            change()
        return found


@pytest.mark.parametrize("form", ["its key's own file", "the earlier form"])
def test_a_signature_put_back_between_a_listing_and_its_download_is_not_taken_for_the_bytes_listed(
        key, artifactory_server, tmp_path, form):
    """On Artifactory (SHA-256 listings), the stranger junks v1's commit signature (at the team key's name, or in
    the one file earlier versions read), and a teammate puts it back right after Alice's push listed the junk: she
    downloads the good copy. When the stranger writes the same junk again (the tag the listing gave), her next push
    still puts the signature back."""
    bucket = ArtifactoryBucket(artifactory_server)
    wire = ChangedAfterListing(bucket.remote())
    alice = machine_over(tmp_path / "alice", wire)
    v1 = saved_and_pushed(alice, scaler(1), "m")
    path = commit_signature(v1.uuid) if form == "its key's own file" else earlier_commit_signature(v1.uuid)
    good = bucket.get(path)
    bucket.put(path, b"junk")
    wire.change = (".models", lambda: bucket.put(path, good))
    alice.repositories[0].push()
    bucket.put(path, b"junk")
    alice.repositories[0].push()
    assert bucket.get(path) == good


@pytest.mark.parametrize("form", [
    "its key's own file",
    "the earlier form"])
def test_a_push_after_the_keys_changed_sends_nothing_the_remote_holds_verified(key, bucket, tmp_path, monkeypatch,
                                                                               form):
    """A stranger adds an entry under a key nobody holds to the remote's signature of v1 (at the team key's name,
    where it counts for nothing, or in the one file earlier versions read), which still verifies. Alice, in one
    process, fetches once with a mistyped key (the one file is refused under it; the team key's file is one of a key
    it does not hold), then pushes with the team's key: the refusal made under the other key does not count, and
    the push sends nothing."""
    wire = CutRemote(remote_of(bucket))
    alice = machine_over(tmp_path / "alice", wire)
    v1 = saved_and_pushed(alice, scaler(1), "m")
    path = commit_signature(v1.uuid) if form == "its key's own file" else earlier_commit_signature(v1.uuid)
    content = json.loads(bucket.get(path))
    content["others"] = [{"hmac": "0" * 64, "key": "0123456789abcdef", "size_hmac": "0" * 64}]
    bucket.put(path, json.dumps(content, sort_keys=True).encode())
    keys(monkeypatch, MISTYPED)
    alice.repositories[0].fetch()
    keys(monkeypatch, KEY)
    wire.uploads.clear()
    assert alice.repositories[0].push() == []
    assert wire.uploads == []


# --- the size a commit signature names ------------------------------------------------------------------------------


def test_a_signature_whose_archive_size_was_changed_takes_no_part_until_a_holder_puts_it_back(key, machines, bucket):
    """The stranger raises the archive size v2's signature names (to make room for a larger archive), leaving its
    HMACs, at the team key's name and in the one file earlier versions read: v2 takes no part on a fresh machine,
    and Alice's push puts both back."""
    alice, v1, v2 = two_versions(machines)
    paths = [commit_signature(v2.uuid), earlier_commit_signature(v2.uuid)]
    good = {path: bucket.get(path) for path in paths}
    for path in paths:
        content = json.loads(good[path])
        content["archive_size"] += 50 * MiB
        bucket.put(path, json.dumps(content, sort_keys=True).encode())
    assert versions(machines(), "m") == [v1.uuid]
    alice.repositories[0].push()
    assert {path: bucket.get(path) for path in paths} == good
    assert versions(machines(), "m") == [v1.uuid, v2.uuid]


# --- push and push_one -------------------------------------------------------------------------------------------------


def test_without_a_key_a_version_the_remote_lists_by_its_signature_alone_is_still_this_machines_work(
        key, bucket, tmp_path, monkeypatch):
    """Alice's push of v2 was cut before its record. Without a key (no machine can take the version in from its
    signature), Bob saves on v1 and pushes. Alice's push, without a key, judges v2 as work the remote lacks: it is
    held back beside Bob's version, and the remote's history of `m` stays one."""
    cut = CutRemote(remote_of(bucket))
    alice = machine_over(tmp_path / "alice", cut)
    v1 = saved_and_pushed(alice, scaler(1), "m")
    v2 = pushed_but_its_record(alice, cut, scaler(2), "m")
    keys(monkeypatch, None)
    bob = machine_over(tmp_path / "bob", remote_of(bucket))
    rival = saved_and_pushed(bob, scaler(20), "m")
    assert rival.parent_uuid == v1.uuid
    with pytest.raises(ValueError, match=f"Cannot push commit {v2.uuid}"):
        alice.repositories[0].push()
    assert f".models/{v2.uuid}" not in bucket.keys()
    assert versions(machine_over(tmp_path / "fresh", remote_of(bucket)), "m") == [v1.uuid, rival.uuid]


def test_push_one_of_a_version_saved_beside_one_withdrawn_here_sends_that_withdrawal_first(key, machines):
    alice, v1, v2 = two_versions(machines)
    alice.delete(v2.uuid)
    v3 = alice.save(scaler(3), ["en"], model_name="m", parent=v1)
    repository = alice.repositories[0]
    repository.push_one(repository.commits[v3.uuid])
    fresh = machines()
    assert versions(fresh, "m") == [v1.uuid, v3.uuid] and state(fresh, "m") == TeamScaler(3.0)


def test_push_one_holds_back_a_version_beside_one_of_the_remote_that_does_not_verify_here(key, machines, bucket):
    """Ben saves on v2 while offline; Alice saves v3 on v2 and pushes, and the stranger junks v3's signatures (at the
    team key's name and in the one file earlier versions read). Ben's push_one of his version is refused naming
    v3, and sends nothing."""
    alice, v1, v2 = two_versions(machines)
    ben = machines()
    offline = ben.save(scaler(20), ["en"], model_name="m")
    assert offline.parent_uuid == v2.uuid
    v3 = saved_and_pushed(alice, scaler(3), "m")
    for path in (commit_signature(v3.uuid), earlier_commit_signature(v3.uuid)):
        bucket.put(path, b"junk")
    repository = ben.repositories[0]
    with pytest.raises(ValueError, match=f"Cannot push commit {offline.uuid}") as info:
        repository.push_one(repository.commits[offline.uuid])
    assert str(v3.uuid) in str(info.value)
    assert not any(str(offline.uuid) in k for k in bucket.keys())
