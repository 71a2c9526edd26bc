"""Paths of the store that only a rare sequence takes, each seen where a machine of the team would notice it: a
later process names a refusal it remembers for what it was (bytes that do not read, or a signature that does not
verify); a save refused beside a version that does not verify stays refused, in the same process, on the parent
of the version it was refused on once that version is withdrawn; a withdrawal's signature damaged on a machine's
disk is taken again from the store's file of the key; an archive signature of the earliest form removed from the
store is put back by its holder's push; a machine whose memory of the store was lost knows the files it holds by
their bytes, and so does one whose store changes the form of its tags (MD5, then SHA-256): neither downloads nor
sends anything again. Machines are repository folders over our loopback S3 store (MD5 ETags, or those of an
encrypting bucket) and the Artifactory loopback (SHA-256 listings)."""
import hashlib
import os
import posixpath
import uuid

import pytest
from store_paths import commit_signature, delete_signature, earlier_commit_signature, earlier_delete_signature, local
from test_s3_stores import LoopbackBucket, remote_of
from test_store_histories import again
from test_store_key_files import Wire
from test_store_memory import root_of, team, wired  # noqa: F401 - fixture
from test_store_repairs import ArtifactoryBucket, Team, remote_for, scaler
from test_store_signature_edits import fetched, saved_in_the_earliest_form
from test_store_signatures import TeamScaler, forge, key, local_bytes, saved_and_pushed  # noqa: F401 - fixture

from divevi_ro_zera.deps.brevane_core import signing
from divevi_ro_zera.deps.brevane_core.beta.catalog import ArtifactCatalog, Repository, _remote_files
from divevi_ro_zera.deps.brevane_core.beta.catalog.repository import UnverifiedRival
from divevi_ro_zera.deps.brevane_core.beta.remotes import base as remotes


def versions(catalog, name="m"):
    """The ids of the live versions of ``name`` that ``catalog`` lists, oldest first."""
    return [record.uuid for record in catalog.models().get(name, [])]


def two_versions(team):
    """Alice's machine and her v1 and v2 of `m`, pushed."""
    alice = team.machine()
    return alice, saved_and_pushed(alice, scaler(1), "m"), saved_and_pushed(alice, scaler(2), "m")


def memory_lost(catalog):
    """Remove what the machine of ``catalog`` remembers of its store (its memory file)."""
    os.remove(os.path.join(root_of(catalog), _remote_files.Memory.NAME))


# --- a refusal remembered --------------------------------------------------------------------------------------------


def test_a_later_process_names_each_refusal_it_remembers_for_what_it_was(key, team):
    """The stranger writes junk over the signature of v2 at the team key's name and v1's signature over v3's, and
    removes both versions' one file that earlier versions read. Bob's first process refuses both; his next process
    downloads neither again, and still says of v2 that its signature does not read, of v3 that it does not verify
    (the short reasons the memory keeps)."""
    alice, v1, v2 = two_versions(team)
    v3 = saved_and_pushed(alice, scaler(3), "m")
    team.bucket.put(commit_signature(v2.uuid), b"junk")
    team.bucket.put(commit_signature(v3.uuid), team.bucket.get(commit_signature(v1.uuid)))
    for version in (v2, v3):
        team.bucket.remove(earlier_commit_signature(version.uuid))
    bob, wire = wired(team)
    assert versions(bob) == [v1.uuid]
    assert {commit_signature(v2.uuid), commit_signature(v3.uuid)} <= set(wire.gets)
    later, wire = wired(team, root_of(bob))
    assert versions(later) == [v1.uuid]
    reasons = {}
    for version in (v2, v3):
        with pytest.raises(signing.AlteredArchiveError) as refused:
            later.load(version.uuid)
        reasons[version.uuid] = str(refused.value)
    assert wire.gets == []
    junk, altered = _remote_files.REASONS["junk"], _remote_files.REASONS["altered"]
    assert junk in reasons[v2.uuid] and altered not in reasons[v2.uuid], reasons[v2.uuid]
    assert altered in reasons[v3.uuid] and junk not in reasons[v3.uuid], reasons[v3.uuid]


# --- a save beside a version that does not verify ------------------------------------------------------------------


def test_a_save_refused_beside_a_planted_version_is_refused_on_the_parent_once_its_own_parent_is_withdrawn(
        key, team):
    """The stranger plants a version on Alice's v2. In one process Alice's save by name (on v2) is refused beside
    it; she withdraws v2 and saves on v1: the planted version stands on v2, which is withdrawn, so it stands on v1,
    and that save is refused too, naming it; so is the same save in her next process."""
    alice, v1, v2 = two_versions(team)
    planted_version = forge(team.bucket, v2, uuid=uuid.uuid4(), parent_uuid=v2.uuid)
    with pytest.raises(UnverifiedRival):
        alice.save(scaler(3), ["en"], model_name="m")
    alice.delete(v2.uuid)
    with pytest.raises(UnverifiedRival) as refused:
        alice.save(scaler(3), ["en"], model_name="m", parent=v1)
    assert str(planted_version.uuid) in str(refused.value)
    with pytest.raises(UnverifiedRival):
        again(alice).save(scaler(3), ["en"], model_name="m", parent=v1)
    assert versions(alice) == [v1.uuid]


# --- a withdrawal's signature damaged here ----------------------------------------------------------------------------


def damaged(data, how):
    """The held bytes ``data`` of a signature, damaged on the disk: junk over them, or cut in half."""
    return b"junk" if how == "junk" else data[: len(data) // 2]


def withdrawn_and_damaged_here(team, how):
    """Alice's v2, withdrawn and pushed; Bob's machine, which took the withdrawal in, and then his copy of its
    signature at the team key's name damaged on his disk (``how``: "junk" over it, or "cut" in half) and the store's
    one file of the withdrawal that earlier versions read removed. Returns (Bob, v1, v2, that signature's path, the
    bytes he held)."""
    alice, v1, v2 = two_versions(team)
    alice.delete(v2.uuid)
    alice.repositories[0].push()
    bob = team.machine()
    assert versions(bob) == [v1.uuid]
    path = delete_signature(v2.uuid)
    held = local_bytes(bob, path)
    with open(local(root_of(bob), path), "wb") as sink:
        sink.write(damaged(held, how))
    team.bucket.remove(earlier_delete_signature(v2.uuid))
    return bob, v1, v2, path, held


@pytest.mark.parametrize("how", ["junk", "cut"])
def test_a_withdrawal_s_signature_damaged_here_is_taken_again_from_the_store_s_file_of_the_key(key, team, how):
    """Bob's next process takes the signature again from the store's file of the team key (the one file being gone
    from the store): once it fetched, he holds the team's bytes, and his next process counts the withdrawal."""
    bob, v1, v2, path, held = withdrawn_and_damaged_here(team, how)
    later = again(bob)
    later.repositories[0].fetch()
    assert local_bytes(later, path) == held
    assert versions(again(bob)) == [v1.uuid]
    assert not again(bob).exists(v2.uuid)


def test_a_withdrawal_s_signature_taken_again_counts_in_the_process_that_fetched_it(key, team):
    """Bob's process that took the signature again counts the withdrawal at once: its listing leaves v2 out, and
    v2 does not exist for it."""
    bob, v1, v2, path, held = withdrawn_and_damaged_here(team, "junk")
    later = again(bob)
    assert versions(later) == [v1.uuid]
    assert not later.exists(v2.uuid)


# --- an archive signature of the earliest form removed -------------------------------------------------------------


def test_an_archive_signature_of_the_earliest_form_removed_from_the_store_is_put_back_by_its_holder(key, team):
    """The stranger removes the archive signature of Alice's v1 of the earliest form (its only signature): a new
    machine refuses v1; Alice's next push puts hers back, and a new machine loads v1 again."""
    alice, _, v1, path, held = saved_in_the_earliest_form(team)
    team.bucket.remove(path)
    with pytest.raises(signing.StoreRefusal):
        fetched(team.machine()).load(v1.uuid)
    alice.repositories[0].push()
    assert team.bucket.get(path) == held
    assert fetched(team.machine()).load(v1.uuid).state == TeamScaler(1.0)


# --- what a machine holds, known by its bytes -------------------------------------------------------------------------


def again_over(folder, remote):
    """A new process of the machine of ``folder`` over ``remote``."""
    return ArtifactCatalog([Repository(str(folder), remote, default_repository=True)])


def nothing_transferred(folder, remote):
    """Push from a new process of the machine of ``folder`` over ``remote`` (a ``Wire``): it downloads and sends
    nothing."""
    remote.clear()
    machine = again_over(folder, remote)
    assert machine.repositories[0].push() == []
    assert remote.gets == [] and remote.puts == [], (remote.gets, remote.puts)
    return machine


@pytest.fixture(params=["loopback", "loopback, encrypting", "artifactory"])
def holders(request, tmp_path):
    """Machines over our loopback S3 store (MD5 ETags, or the ETags of an encrypting bucket, which no bytes give)
    or the Artifactory loopback (SHA-256 listings)."""
    if request.param == "artifactory":
        return Team(ArtifactoryBucket(request.getfixturevalue("artifactory_server")), tmp_path)
    bucket = LoopbackBucket(request.getfixturevalue("s3_store"))
    bucket.store.sse_etags = request.param == "loopback, encrypting"
    return Team(bucket, tmp_path)


def test_a_machine_whose_memory_was_lost_knows_what_it_holds_by_its_bytes(key, holders):
    """Alice saved two versions, withdrew the second and pushed; the stranger planted a version on the first; Bob
    took them in and loaded the first. Each one's memory of the store is lost: the next push of each sends nothing,
    and downloads nothing where the listing's tags (MD5 ETags, SHA-256 checksums) are those of the bytes it holds;
    where they are not (an encrypting bucket's), it downloads each file once to compare it with its own, and each
    reads the planted record once more (it holds it as a note, which its memory held); their pushes after that
    download nothing."""
    team = holders
    alice, wire = wired(team)
    v1 = saved_and_pushed(alice, scaler(1), "m")
    v2 = saved_and_pushed(alice, scaler(2), "m")
    alice.delete(v2.uuid)
    alice.repositories[0].push()
    planted_version = forge(team.bucket, v1, uuid=uuid.uuid4(), parent_uuid=v1.uuid)
    bob, bob_wire = wired(team)
    assert fetched(bob).load(v1.uuid).state == TeamScaler(1.0)
    assert versions(alice) == [v1.uuid] and planted_version.uuid in bob.repositories[0].commits
    encrypting = getattr(getattr(team.bucket, "store", None), "sse_etags", False)
    for machine, remote in ((alice, wire), (bob, bob_wire)):
        memory_lost(machine)
        remote.clear()  # each holds the plant as a note, which its memory held: it reads the plant once more
        assert again_over(root_of(machine), remote).repositories[0].push() == []
        assert remote.puts == [] and len(remote.gets) == len(set(remote.gets)), (remote.gets, remote.puts)
        assert encrypting or remote.gets == [f".models/{planted_version.uuid}"], remote.gets
        nothing_transferred(root_of(machine), remote)
    assert fetched(team.machine()).load(v1.uuid).state == TeamScaler(1.0)


class ChangingTags(Wire):
    """A machine's remote over our loopback S3 store whose listings give each file's MD5 as S3's ETag, until
    ``sha256`` is set: from then on the SHA-256 of its bytes, as a checksum ("sha256:<hex>"), for the very same
    bytes (a store moved behind a front end that lists checksums, say)."""

    def __init__(self, bucket):
        super().__init__(remote_for(bucket))
        self.bucket, self.sha256 = bucket, False

    def list_files(self, folder):
        listed = remotes.list_files(self.client, folder)
        if not self.sha256:
            return listed
        files = []
        for item in listed:
            digest = hashlib.sha256(self.bucket.get(posixpath.join(folder, item.name))).hexdigest()
            files.append(remotes.RemoteFile(item.name, "sha256:" + digest, ("sha256", digest), item.size))
        return files


@pytest.fixture
def loopback(s3_store):
    return LoopbackBucket(s3_store)


def test_a_listing_whose_tags_change_form_for_the_same_bytes_costs_no_transfer(key, loopback, tmp_path):
    """Alice saves two versions, withdraws the second and pushes; Bob takes them in, loads the first and pushes
    (nothing new). Then the store's listings give SHA-256 checksums where they gave MD5 ETags, for the same bytes.
    Bob's next push in the same process, a push of his next process and one of Alice's download nothing and send
    nothing."""
    alice_wire = ChangingTags(loopback)
    alice = ArtifactCatalog([Repository(str(tmp_path / "alice"), alice_wire, default_repository=True)])
    v1 = saved_and_pushed(alice, scaler(1), "m")
    v2 = saved_and_pushed(alice, scaler(2), "m")
    alice.delete(v2.uuid)
    alice.repositories[0].push()
    wire = ChangingTags(loopback)
    bob = ArtifactCatalog([Repository(str(tmp_path / "bob"), wire, default_repository=True)])
    assert fetched(bob).load(v1.uuid).state == TeamScaler(1.0)
    assert bob.repositories[0].push() == []
    wire.clear()
    wire.sha256 = alice_wire.sha256 = True
    assert bob.repositories[0].push() == []
    assert wire.gets == [] and wire.puts == [], (wire.gets, wire.puts)
    nothing_transferred(tmp_path / "bob", wire)
    nothing_transferred(tmp_path / "alice", alice_wire)


@pytest.mark.parametrize("first", ["MD5", "SHA-256"])
@pytest.mark.parametrize("process", ["same", "next"])
def test_junk_refused_before_the_listing_s_tags_change_form_is_not_downloaded_again(key, loopback, tmp_path, first,
                                                                                      process):
    """The stranger plants junk records and junk over a signature; Bob refuses them while the listing gives tags
    of one form (MD5 ETags, or SHA-256 checksums). Once it gives the other form for the same bytes, his next listing
    (in the same process or the next) downloads none of them, and his push puts back the signature alone."""
    alice = ArtifactCatalog([Repository(str(tmp_path / "alice"), remote_of(loopback), default_repository=True)])
    v1, v2 = saved_and_pushed(alice, scaler(1), "m"), saved_and_pushed(alice, scaler(2), "m")
    junk = {f".models/{uuid.uuid4()}": os.urandom(32).hex().encode() for _ in range(5)}
    for path, data in junk.items():
        loopback.put(path, data)
    wire = ChangingTags(loopback)
    wire.sha256 = first == "SHA-256"
    bob = ArtifactCatalog([Repository(str(tmp_path / "bob"), wire, default_repository=True)])
    assert versions(bob) == [v1.uuid, v2.uuid] and set(junk) <= set(wire.gets)
    loopback.put(commit_signature(v2.uuid), b"junk")
    assert versions(bob) == [v1.uuid, v2.uuid] and commit_signature(v2.uuid) in wire.gets
    wire.clear()
    wire.sha256 = not wire.sha256
    if process == "next":
        bob = ArtifactCatalog([Repository(str(tmp_path / "bob"), wire, default_repository=True)])
    assert versions(bob) == [v1.uuid, v2.uuid]
    assert bob.repositories[0].push() == []
    assert not set(junk) & set(wire.gets) and wire.puts == [commit_signature(v2.uuid)], (wire.gets, wire.puts)
