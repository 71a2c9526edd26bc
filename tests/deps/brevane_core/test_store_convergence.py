"""The team's machines converge on what verifies, whatever someone without the key overwrites or removes among the
files the team already holds, and however a push is cut: a push puts back, at the name of each key it holds, every
signature the remote holds that does not verify under that key (and, where it wrote it, the one file earlier
versions read where the remote's verifies under none of its keys), a fetch reads again every signature it refused
once the listing shows other bytes there, and a version the remote lists whose signatures do not verify here is no
free place beside which to save. Machines are repository folders over one bucket: our loopback S3 store and
s3rver."""
import logging
import os
from uuid import UUID

import pytest
from catalog_blocks import TeamBlock
from store_paths import commit_signature, delete_signature, earlier_commit_signature, earlier_delete_signature
from test_s3_stores import remote_of
from test_store_histories import run, state, versions, way_out
from test_store_signatures import (  # noqa: F401 - fixtures
    KEY, TeamScaler, bucket, key, local_bytes, machines, saved_and_pushed, unsigned_archive)

from divevi_ro_zera.deps.brevane_core import signing
from divevi_ro_zera.deps.brevane_core.beta.catalog import ArtifactCatalog, Repository

NEW_KEY = "the team's next store key"


def scaler(factor):
    return TeamBlock(TeamScaler(float(factor)))


def overwrite(bucket, path, content, other):
    """What a stranger does to the file ``path`` of the store: ``content`` "junk", "removed", or the bytes of the
    file ``other`` (a signature of another version, well formed and signed under the team's key)."""
    if content == "removed":
        bucket.remove(path)
    elif content == "junk":
        bucket.put(path, b"junk")
    else:
        bucket.put(path, bucket.get(other))


class CutRemote:
    """A machine's remote whose connection breaks at one upload: the ``cut``-th from now on (counting from 1), or
    the upload of the path ``cut``. That upload raises ``ConnectionError`` and sends nothing."""

    def __init__(self, client, cut=None):
        self.client, self.cut, self.uploads = client, cut, []

    def __getattr__(self, attribute):
        return getattr(self.client, attribute)

    def upload(self, source_file, destination_path):
        self.uploads.append(destination_path)
        if self.cut in (len(self.uploads), destination_path):
            raise ConnectionError(f"connection cut while sending {destination_path}")
        return self.client.upload(source_file, destination_path)


def machine_over(folder, remote):
    return ArtifactCatalog([Repository(str(folder), remote, default_repository=True)])


def pushed_but_its_record(catalog, wire, value, name):
    """Save ``value`` as ``name`` on ``catalog``, whose remote is the ``CutRemote`` ``wire``, and push it with the
    connection cut at its record: the remote then lists the version by its archive and signatures alone."""
    version = catalog.save(value, ["en"], model_name=name)
    wire.cut = f".models/{version.uuid}"
    with pytest.raises(ConnectionError):
        catalog.repositories[0].push()
    wire.cut = None
    return version


# --- a stranger overwrites or removes what the team holds ------------------------------------------------------


def stored(bucket, path):
    """The bytes the store holds at ``path``, or None."""
    return bucket.get(path) if path in bucket.keys() else None


def commit_signatures(version):
    """The store paths of the commit signature of ``version``: the file of the team key's own, and the same text in
    the one file earlier versions of the library read."""
    return [commit_signature(version.uuid), earlier_commit_signature(version.uuid)]


def nothing_sent_again(catalog, remote):
    """Push ``catalog`` (whose remote is the ``Counted`` remote ``remote``) once more: it has nothing new, so it
    downloads nothing and sends nothing."""
    remote.clear()
    assert catalog.repositories[0].push() == []
    assert remote.gets() == [] and remote.uploads() == [], remote.sent


# The files of v2 a stranger overwrites or removes: its commit signature at the team key's name, the same in the one
# file earlier versions read (written beside it at the save), both, an archive signature of the earliest form (which
# no version writes any more, and which is never read for a version with a commit signature), and its archive.
TARGETS = {
    "its key's signature": lambda version: [commit_signature(version.uuid)],
    "its one-file signature": lambda version: [earlier_commit_signature(version.uuid)],
    "both its signatures": commit_signatures,
    "an archive signature of the earliest form": lambda version: [signing.signature_path(version.repo_path)],
    "its archive": lambda version: [version.repo_path],
}


@pytest.mark.parametrize("target, content", [
    ("its key's signature", "junk"),
    ("its key's signature", "the version before it's"),
    ("its key's signature", "removed"),
    ("its one-file signature", "junk"),
    ("its one-file signature", "the version before it's"),
    ("its one-file signature", "removed"),
    ("both its signatures", "junk"),
    ("both its signatures", "the version before it's"),
    ("both its signatures", "removed"),
    ("an archive signature of the earliest form", "junk"),
    ("its archive", "the version before it's"),
    ("its archive", "removed"),
])
def test_an_overwritten_signature_splits_no_one_and_the_next_push_of_a_holder_puts_it_back(
        key, machines, bucket, tmp_path, caplog, target, content):
    """The team's latest version v2 of `m` loses files on the remote. Where one of its commit signatures that
    verifies is left (the file of the team key's own, or the one file earlier versions read), a fresh machine holds
    v2 as signed; where neither is, it does not save `m` as if v2 were not there (no save on v1 beside it), and
    does not load `m` by name (its latest may be v2). The push of Bob, who fetched v2, puts back the file of the
    team key's own and the archive; the push of Alice, who saved v2 and so wrote its one file too, puts that back
    (their next pushes download and send nothing). Every machine, the one that fetched the stranger's files
    included, then holds the one history v1 -> v2 and saves on v2."""
    from test_store_repairs import counted_machine  # (that module imports this one)
    alice, alices_remote = counted_machine(bucket, tmp_path / "alice")
    v1 = saved_and_pushed(alice, scaler(1), "m")
    v2 = saved_and_pushed(alice, scaler(2), "m")
    bob, bobs_remote = counted_machine(bucket, tmp_path / "bob")
    assert state(bob, "m") == TeamScaler(2.0)  # Bob holds v2's files as the team signed them
    paths = TARGETS[target](v2)
    good = {path: stored(bucket, path) for path in paths}
    for path in paths:
        overwrite(bucket, path, content, path.replace(str(v2.uuid), str(v1.uuid)))

    caplog.set_level(logging.WARNING)
    carol = machines()
    if target == "both its signatures":  # v2 takes no part, but is no free place: a save beside it is refused
        assert versions(carol, "m") == [v1.uuid] and state(carol, v1.uuid) == TeamScaler(1.0)
        with pytest.raises(signing.AlteredArchiveError, match="is not loaded by name") as info:
            carol.load("m")
        assert str(v2.uuid) in str(info.value)
        with pytest.raises(ValueError, match="^Parent already has child with this name") as info:
            carol.save(scaler(30), ["en"], model_name="m")
        assert str(v2.uuid) in str(info.value)
    elif target == "its archive":  # v2 is the latest version, and its archive is not the one signed, or gone
        with pytest.raises((signing.StoreRefusal, FileNotFoundError)) as info:
            carol.load("m")
        assert "trusted=True" not in str(info.value)
    else:  # a commit signature of v2 that verifies is left, and it names the archive's digest: v2 authenticates
        assert versions(carol, "m") == [v1.uuid, v2.uuid] and state(carol, "m") == TeamScaler(2.0)
    for message in (r.getMessage() for r in caplog.records if "trusted=True" in r.getMessage()):
        # no bare advice to trust it: the first "trusted=True" is the one that says what such a load runs
        assert message.index("trusted=True") == message.index(signing.RUNS_CODE) + len("A load with ")

    assert bob.repositories[0].push() == []
    for path, data in good.items():
        if path != earlier_commit_signature(v2.uuid):  # (a fetch holds no copy of the one file)
            assert stored(bucket, path) == (b"junk" if data is None else data), path  # (the team wrote no junk)
    assert alice.repositories[0].push() == []
    for path, data in good.items():
        assert stored(bucket, path) == (b"junk" if data is None else data), path
    nothing_sent_again(bob, bobs_remote)
    nothing_sent_again(alice, alices_remote)
    for catalog in (carol, machines(), alice, bob):  # Carol reads again what she refused, now that it changed
        assert versions(catalog, "m") == [v1.uuid, v2.uuid] and state(catalog, "m") == TeamScaler(2.0)
    assert saved_and_pushed(carol, scaler(3), "m").parent_uuid == v2.uuid
    for catalog in (alice, bob, machines()):
        assert state(catalog, "m") == TeamScaler(3.0)


def test_a_team_that_goes_on_saving_over_an_overwritten_signature_leaves_one_history(key, machines, bucket):
    """The author of v2 saves v3 on it while the remote's signatures of v2 (the file of the team key's own and the
    one file earlier versions read) are junk: its push puts v2's back, and a fresh machine finds one history, not
    two starts."""
    alice = machines()
    v1 = saved_and_pushed(alice, scaler(1), "m")
    v2 = saved_and_pushed(alice, scaler(2), "m")
    for path in commit_signatures(v2):
        bucket.put(path, b"junk")
    v3 = saved_and_pushed(alice, scaler(3), "m")
    for path in commit_signatures(v2):
        assert bucket.get(path) == local_bytes(alice, path), path
    dave = machines()
    assert versions(dave, "m") == [v1.uuid, v2.uuid, v3.uuid] and state(dave, "m") == TeamScaler(3.0)


@pytest.mark.parametrize("put_back", ["the file of the team key's own", "the one file earlier versions read"])
def test_a_signature_put_back_by_hand_is_read_again_by_a_machine_that_refused_the_junk(key, machines, bucket,
                                                                                       put_back):
    """Both commit signatures of v2 are junk when Carol fetches: v2 takes no part for her. Someone puts one of them
    back by hand: Carol's same catalog object takes v2 in at its next fetch, and holds it as the file of the team
    key's own (what of the one file verifies is held so, never the one file itself)."""
    alice = machines()
    v1 = saved_and_pushed(alice, scaler(1), "m")
    v2 = saved_and_pushed(alice, scaler(2), "m")
    good = {path: bucket.get(path) for path in commit_signatures(v2)}
    for path in good:
        bucket.put(path, b"junk")
    carol = machines()
    assert versions(carol, "m") == [v1.uuid]
    path = commit_signatures(v2)[0 if put_back == "the file of the team key's own" else 1]
    bucket.put(path, good[path])
    assert versions(carol, "m") == [v1.uuid, v2.uuid] and state(carol, "m") == TeamScaler(2.0)
    held = carol.repositories[0]
    signature = signing.read_record_signature(os.path.join(held.root, commit_signature(v2.uuid)),
                                              fingerprint=signing.key_fingerprint())
    assert signing.record_signature_fault(signature, Repository._record_object(v2)) is None
    if put_back == "the file of the team key's own":
        assert local_bytes(carol, commit_signature(v2.uuid)) == good[commit_signature(v2.uuid)]
    assert not os.path.lexists(os.path.join(held.root, earlier_commit_signature(v2.uuid)))


def held_back(alice, bob):
    """Alice and Bob both save `m` on v1 and Alice pushes first: Bob's push is held back. Returns (v1, a2, b2, the
    lines of the way out its refusal gives)."""
    v1 = saved_and_pushed(alice, scaler(1), "m")
    assert state(bob, "m") == TeamScaler(1.0)
    b2 = bob.save(scaler(20), ["en"], model_name="m")
    a2 = saved_and_pushed(alice, scaler(2), "m")
    with pytest.raises(ValueError) as info:
        bob.repositories[0].push()
    return v1, a2, b2, way_out(str(info.value))


def rival_withdrawn(machines):
    """Bob runs the way out of his held-back push as written (his work saved again on Alice's a2, his b2
    withdrawn, pushed). Returns (alice, bob, v1, a2, b2, Bob's new version)."""
    alice, bob = machines(), machines()
    v1, a2, b2, lines = held_back(alice, bob)
    run(lines, bob)
    return alice, bob, v1, a2, b2, versions(bob, "m")[-1]


def withdrawal_signatures(version):
    """The store paths of the signature of the withdrawal of ``version``: the file of the team key's own, and the
    one file earlier versions of the library read."""
    return [delete_signature(version.uuid), earlier_delete_signature(version.uuid)]


@pytest.mark.parametrize("content, files", [
    ("junk", "both signatures"),
    ("removed", "both signatures and the delete record"),
    ("junk", "the file of the team key's own"),
    ("junk", "the one file earlier versions read"),
])
def test_a_withdrawal_a_stranger_undid_is_sent_again_by_a_machine_that_holds_it(key, machines, bucket, tmp_path,
                                                                                 content, files):
    """Bob withdrew his b2 as his push's way out said; the stranger junks (or removes) the signatures of that
    withdrawal on the remote. Where neither verifies any more, a fresh machine finds `m` branched, and says what may
    have happened; where one is left, it sees the withdrawal. Alice, who holds the withdrawal as Bob signed it,
    puts back the file of the team key's own and the delete record at her next push, and Bob, who withdrew b2 and
    so wrote its one file too, puts that back at his (their pushes after that download and send nothing): every
    machine then holds one history."""
    from test_store_repairs import counted_machine  # (that module imports this one)
    alice, bob, v1, a2, b2, b3 = rival_withdrawn(machines)
    alice, alices_remote = counted_machine(bucket, alice.repositories[0].root)  # their folders, requests counted
    bob, bobs_remote = counted_machine(bucket, bob.repositories[0].root)
    assert state(alice, "m") == TeamScaler(20.0)  # Alice fetched Bob's withdrawal
    paths = {"both signatures": withdrawal_signatures(b2),
             "both signatures and the delete record": withdrawal_signatures(b2) + [f".deleted/{b2.uuid}"],
             "the file of the team key's own": [delete_signature(b2.uuid)],
             "the one file earlier versions read": [earlier_delete_signature(b2.uuid)]}[files]
    good = {path: bucket.get(path) for path in paths}
    for path in paths:
        overwrite(bucket, path, content, None)
    carol = machines()
    if files.startswith("both"):
        with pytest.raises(AssertionError, match="do not form one unbranched history") as info:
            carol.load("m")
        if content == "junk":  # the branched error says what may have happened, before anything is withdrawn
            assert f"Live here, its delete record's signature not verifying: {b2.uuid}" in str(info.value)
    else:
        assert versions(carol, "m") == [v1.uuid, a2.uuid, b3] and state(carol, "m") == TeamScaler(20.0)
    assert alice.repositories[0].push() == []  # Alice holds the withdrawal as Bob signed it
    for path, data in good.items():
        if path != earlier_delete_signature(b2.uuid):  # (a fetch holds no copy of the one file)
            assert stored(bucket, path) == data, path
    assert bob.repositories[0].push() == []
    for path, data in good.items():
        assert stored(bucket, path) == data, path
    nothing_sent_again(alice, alices_remote)
    nothing_sent_again(bob, bobs_remote)
    for catalog in (carol, machines(), alice, bob):
        assert versions(catalog, "m") == [v1.uuid, a2.uuid, b3] and state(catalog, "m") == TeamScaler(20.0)


def test_a_delete_record_a_stranger_cut_is_put_back_and_read_again_by_a_machine_that_refused_it(key, machines,
                                                                                                bucket):
    """A fetch keeps only a delete record that reads as its commit's record, so a cut one hides the withdrawal
    from every machine that fetches it: a holder's push puts the record back, and a machine that refused the cut
    copy takes it in at its next fetch (the listing shows other bytes there)."""
    alice, bob, v1, a2, b2, b3 = rival_withdrawn(machines)
    assert state(alice, "m") == TeamScaler(20.0)  # Alice fetched Bob's withdrawal
    path = f".deleted/{b2.uuid}"
    bucket.put(path, bucket.get(path)[:20])
    carol = machines()
    with pytest.raises(AssertionError, match="do not form one unbranched history"):
        carol.load("m")
    assert alice.repositories[0].push() == []
    assert Repository._parse_record(bucket.get(path).decode()).uuid == b2.uuid
    for catalog in (carol, machines(), alice, bob):
        assert versions(catalog, "m") == [v1.uuid, a2.uuid, b3] and state(catalog, "m") == TeamScaler(20.0)


# --- a key rotation in progress --------------------------------------------------------------------------------


def test_a_machine_that_has_not_rotated_yet_saves_nothing_beside_the_new_keys_version(key, machines, monkeypatch):
    """Alice moves to the new key (the earlier one listed) and saves v3 on v2; Bob and Ben, still on the earlier key,
    cannot verify v3. Bob's save on v2, and the push of the version Ben saved on v2 before, are held back instead
    of branching `m`; once they rotate too, the team has one history."""
    alice, bob, ben = machines(), machines(), machines()
    v1 = saved_and_pushed(alice, scaler(1), "m")
    v2 = saved_and_pushed(alice, scaler(2), "m")
    assert state(bob, "m") == TeamScaler(2.0)
    offline = ben.save(scaler(20), ["en"], model_name="m")  # on v2, before Alice's v3

    def rotated(yes):
        monkeypatch.setenv(signing.KEY_VARIABLE, NEW_KEY if yes else KEY)
        if yes:
            monkeypatch.setenv(signing.OLD_KEYS_VARIABLE, KEY)
        else:
            monkeypatch.delenv(signing.OLD_KEYS_VARIABLE, raising=False)

    rotated(True)
    v3 = saved_and_pushed(alice, scaler(3), "m")
    assert v3.parent_uuid == v2.uuid
    rotated(False)
    with pytest.raises(ValueError, match=signing.OLD_KEYS_VARIABLE) as info:
        bob.save(scaler(30), ["en"], model_name="m")
    assert str(v3.uuid) in str(info.value)
    with pytest.raises(ValueError, match=f"Cannot push commit {offline.uuid}"):
        ben.repositories[0].push()
    assert str(offline.uuid) not in bucket_keys(ben)
    rotated(True)  # Ben's version is a rival of v3 now, and its push's way out keeps his work
    assert versions(bob, "m") == [v1.uuid, v2.uuid, v3.uuid] and state(bob, "m") == TeamScaler(3.0)
    with pytest.raises(ValueError, match=f"Cannot push commit {offline.uuid}") as info:
        ben.repositories[0].push()
    assert str(v3.uuid) in str(info.value)
    run(way_out(str(info.value)), ben)
    history = versions(ben, "m")
    assert history[:3] == [v1.uuid, v2.uuid, v3.uuid] and len(history) == 4
    later = saved_and_pushed(bob, scaler(4), "m")
    for catalog in (alice, ben, machines()):
        assert versions(catalog, "m") == history + [later.uuid] and state(catalog, "m") == TeamScaler(4.0)


@pytest.mark.parametrize("when", ["before its first fetch of it", "after it"])
def test_a_junked_record_of_the_new_keys_version_leaves_no_free_place_for_a_machine_that_has_not_rotated(
        key, machines, bucket, monkeypatch, when):
    """Alice moves to the new key and saves v2 on v1; someone without the key overwrites v2's record file with junk
    (its signatures, which also hold the record, stay: the file of the new key's own, never downloaded by a machine
    that does not hold that key, and the one file earlier versions read, which such a machine reads). Bob, still on
    the earlier key, verifies none of them, but the one file tells him v2 follows v1: his save by name is refused
    naming the earlier keys rather than going on v1 beside v2, whether he fetched v2 before the junk or not; once
    he rotates, the team has one history."""
    alice, bob = machines(), machines()
    v1 = saved_and_pushed(alice, scaler(1), "m")
    assert state(bob, "m") == TeamScaler(1.0)
    monkeypatch.setenv(signing.KEY_VARIABLE, NEW_KEY)
    monkeypatch.setenv(signing.OLD_KEYS_VARIABLE, KEY)
    v2 = saved_and_pushed(alice, scaler(2), "m")
    monkeypatch.setenv(signing.KEY_VARIABLE, KEY)
    monkeypatch.delenv(signing.OLD_KEYS_VARIABLE)
    if when == "after it":
        bob.repositories[0].fetch()
    bucket.put(f".models/{v2.uuid}", b"junk")
    with pytest.raises(ValueError, match=signing.OLD_KEYS_VARIABLE) as info:
        bob.save(scaler(10), ["en"], model_name="m")
    assert str(v2.uuid) in str(info.value)
    assert versions(bob, "m") == [v1.uuid]
    monkeypatch.setenv(signing.KEY_VARIABLE, NEW_KEY)
    monkeypatch.setenv(signing.OLD_KEYS_VARIABLE, KEY)
    later = saved_and_pushed(bob, scaler(3), "m")
    assert later.parent_uuid == v2.uuid
    for catalog in (alice, bob, machines()):
        assert versions(catalog, "m") == [v1.uuid, v2.uuid, later.uuid] and state(catalog, "m") == TeamScaler(3.0)


def test_a_machine_that_withdrew_the_new_keys_version_saves_nothing_beside_what_follows_it(key, machines,
                                                                                          monkeypatch):
    """Alice moves to the new key and saves v3 on v2; Bob, still on the earlier key, withdraws v3 (his withdrawal
    verifies under Alice's listed earlier key), and Alice saves v4 on v3, her latest. For Bob v3 and v4 take no
    part, but v4 stands on v2 through v3: his save on v2 is refused naming v4, as one beside v3 would be."""
    alice, bob = machines(), machines()
    v1 = saved_and_pushed(alice, scaler(1), "m")
    v2 = saved_and_pushed(alice, scaler(2), "m")
    assert state(bob, "m") == TeamScaler(2.0)
    monkeypatch.setenv(signing.KEY_VARIABLE, NEW_KEY)
    monkeypatch.setenv(signing.OLD_KEYS_VARIABLE, KEY)
    v3 = saved_and_pushed(alice, scaler(3), "m")
    monkeypatch.setenv(signing.KEY_VARIABLE, KEY)
    monkeypatch.delenv(signing.OLD_KEYS_VARIABLE)
    bob.repositories[0].fetch()
    bob.delete(v3.uuid)
    assert bob.repositories[0].push() == []
    monkeypatch.setenv(signing.KEY_VARIABLE, NEW_KEY)
    monkeypatch.setenv(signing.OLD_KEYS_VARIABLE, KEY)
    v4 = saved_and_pushed(alice, scaler(4), "m")
    assert v4.parent_uuid == v3.uuid
    monkeypatch.setenv(signing.KEY_VARIABLE, KEY)
    monkeypatch.delenv(signing.OLD_KEYS_VARIABLE)
    with pytest.raises(ValueError, match=signing.OLD_KEYS_VARIABLE) as info:
        bob.save(scaler(30), ["en"], model_name="m")
    assert str(v4.uuid) in str(info.value)
    assert versions(bob, "m") == [v1.uuid, v2.uuid]


def bucket_keys(catalog):
    return " ".join(catalog.repositories[0]._remote_client.list(".models"))


# --- pushes cut halfway ----------------------------------------------------------------------------------------


# The uploads of Bob's way out, in order: b2's archive, the signature of its withdrawal at the team key's name and in
# the one file earlier versions read, its delete record, its commit signature in the one file and at the key's name,
# its record; then his new version's archive, its two commit signatures and its record.
CUTS = range(1, 12)


@pytest.mark.parametrize("cut", CUTS)
def test_a_push_cut_while_it_sends_a_withdrawn_version_never_shows_it_live(key, bucket, tmp_path, cut):
    """Bob follows a hold-back's way out (his work saved again on Alice's latest, his version withdrawn) and his
    push is cut at its ``cut``-th upload. Until he pushes again, Alice and a fresh machine hold one history, and
    Alice's push takes nothing of Bob's for her own work; after it, everyone holds Bob's saved-again work."""
    alice = machine_over(tmp_path / "alice", remote_of(bucket))
    wire = CutRemote(remote_of(bucket))
    bob = machine_over(tmp_path / "bob", wire)
    v1, a2, b2, lines = held_back(alice, bob)
    wire.uploads.clear()
    wire.cut = cut
    try:
        run(lines, bob)
    except ConnectionError:
        pass
    for catalog in (alice, machine_over(tmp_path / f"fresh{cut}", remote_of(bucket))):
        history = versions(catalog, "m")
        assert history[:2] == [v1.uuid, a2.uuid] and b2.uuid not in history
        assert state(catalog, "m") in (TeamScaler(2.0), TeamScaler(20.0))
    assert alice.repositories[0].push() == []
    wire.cut = None
    assert bob.repositories[0].push() == []
    for catalog in (alice, bob, machine_over(tmp_path / f"after{cut}", remote_of(bucket))):
        history = versions(catalog, "m")
        assert history[:2] == [v1.uuid, a2.uuid] and len(history) == 3 and state(catalog, "m") == TeamScaler(20.0)


# The files of a new version its push sends, each one where a push may be cut.
PUSHED_FILES = {
    "its archive": lambda version: version.repo_path,
    "its one-file signature": lambda version: earlier_commit_signature(version.uuid),
    "its key's signature": lambda version: commit_signature(version.uuid),
    "its record": lambda version: f".models/{version.uuid}",
}


@pytest.mark.parametrize("cut", sorted(PUSHED_FILES))
def test_a_push_of_the_new_keys_version_cut_at_any_file_leaves_no_free_place_beside_what_it_shows(
        key, bucket, tmp_path, monkeypatch, cut):
    """Alice moves to the new key (the earlier one listed) and her push of v2 on v1 is cut at the upload of one of
    v2's files. Bob, still on the earlier key, never reads the file at the new key's name, but reads the one file
    earlier versions read, which goes up first: where the remote shows a signature of v2, his save by name is
    refused naming the earlier keys rather than going on v1 beside v2; where it shows none, v2 was never shown, and
    his save goes on v1."""
    wire = CutRemote(remote_of(bucket))
    alice = machine_over(tmp_path / "alice", wire)
    v1 = saved_and_pushed(alice, scaler(1), "m")
    bob = machine_over(tmp_path / "bob", remote_of(bucket))
    assert state(bob, "m") == TeamScaler(1.0)
    monkeypatch.setenv(signing.KEY_VARIABLE, NEW_KEY)
    monkeypatch.setenv(signing.OLD_KEYS_VARIABLE, KEY)
    v2 = alice.save(scaler(2), ["en"], model_name="m")
    wire.cut = PUSHED_FILES[cut](v2)
    with pytest.raises(ConnectionError):
        alice.repositories[0].push()
    shown = [path for path in commit_signatures(v2) if path in bucket.keys()]
    monkeypatch.setenv(signing.KEY_VARIABLE, KEY)
    monkeypatch.delenv(signing.OLD_KEYS_VARIABLE)
    if not shown:
        assert bob.save(scaler(10), ["en"], model_name="m").parent_uuid == v1.uuid
        return
    with pytest.raises(ValueError, match=signing.OLD_KEYS_VARIABLE) as info:
        bob.save(scaler(10), ["en"], model_name="m")
    assert str(v2.uuid) in str(info.value)
    assert versions(bob, "m") == [v1.uuid]


def test_the_next_machine_pushes_its_work_on_a_version_whose_push_was_cut(key, bucket, tmp_path):
    """Alice's push of v2 is cut before v2's record reached the remote (its archive and signatures did), and she
    does not push again. Bob takes v2 in from its signature, saves v3 on it, and his push sends v2's record with
    his v3: a fresh machine holds v1 -> v2 -> v3, and Alice's next push has nothing left to do."""
    wire = CutRemote(remote_of(bucket))
    alice = machine_over(tmp_path / "alice", wire)
    v1 = saved_and_pushed(alice, scaler(1), "m")
    v2 = pushed_but_its_record(alice, wire, scaler(2), "m")
    assert set(commit_signatures(v2)) <= set(bucket.keys()) and f".models/{v2.uuid}" not in bucket.keys()
    bob = machine_over(tmp_path / "bob", remote_of(bucket))
    assert state(bob, "m") == TeamScaler(2.0)
    v3 = bob.save(scaler(3), ["en"], model_name="m")
    assert v3.parent_uuid == v2.uuid and bob.repositories[0].push() == []
    fresh = machine_over(tmp_path / "fresh", remote_of(bucket))
    assert versions(fresh, "m") == [v1.uuid, v2.uuid, v3.uuid] and state(fresh, "m") == TeamScaler(3.0)
    assert alice.repositories[0].push() == [] and state(alice, "m") == TeamScaler(3.0)


# --- what a download takes ------------------------------------------------------------------------------------


def test_a_swapped_archive_is_refused_after_no_more_than_its_signed_size(key, machines, bucket, tmp_path):
    alice = machines()
    v1 = saved_and_pushed(alice, scaler(1), "m")
    signed = len(bucket.get(v1.repo_path))
    bucket.put(v1.repo_path, os.urandom(4 * 1024 * 1024))
    bounds = []

    class Bounded:
        """The remote of a machine, with the bound of every archive download it is asked for."""

        def __init__(self, client):
            self.client = client

        def __getattr__(self, attribute):
            return getattr(self.client, attribute)

        def download_at_most(self, source_path, destination_path, limit):
            if source_path == v1.repo_path:
                bounds.append(limit)
            return self.client.download_at_most(source_path, destination_path, limit)

    carol = machine_over(tmp_path / "carol", Bounded(remote_of(bucket)))
    for _ in range(2):
        with pytest.raises(signing.AlteredArchiveError, match=f"larger than the {signed} bytes its signature names"):
            carol.load("m")
        with pytest.raises(signing.AlteredArchiveError):
            carol.load(UUID(str(v1.uuid)))
    assert bounds and all(limit is not None and limit <= signed for limit in bounds)
    assert not os.path.exists(os.path.join(carol.repositories[0].root, v1.repo_path))


def test_a_stripped_version_is_put_back_as_the_team_signed_it_by_a_holders_push(key, machines, bucket, tmp_path):
    """The stranger swaps the archive of the team's v1 for its own and removes its commit signatures (the file of
    the team key's own and the one file earlier versions read; no archive signature of the earliest form was
    written): on a fresh machine that looks like a version saved before the key was set, and the refusal says so
    before it names trusted=True; the push of a machine that holds v1 puts back what the team signed, and no
    machine then loads the stranger's archive: its archive too."""
    alice = machines()
    v1 = saved_and_pushed(alice, scaler(1), "m")
    assert signing.signature_path(v1.repo_path) not in bucket.keys()
    bucket.put(v1.repo_path, unsigned_archive(TeamScaler(666.0), tmp_path))
    for path in commit_signatures(v1):
        bucket.remove(path)
    carol = machines()
    with pytest.raises(signing.UnsignedArchiveError) as info:
        carol.load("m")
    message = str(info.value)
    assert message.index(signing.LOOKS_UNSIGNED) < message.index("trusted=True")
    assert alice.repositories[0].push() == []
    for path in commit_signatures(v1):
        assert bucket.get(path) == local_bytes(alice, path), path
    assert bucket.get(v1.repo_path) == local_bytes(alice, v1.repo_path)
    for catalog in (carol, machines()):
        assert state(catalog, "m") == TeamScaler(1.0)
