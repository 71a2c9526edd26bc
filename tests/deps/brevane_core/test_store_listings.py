"""What a remote's listing says of its files is a claim. A key below a folder is no file of that folder, and a name
that cannot be had stops no fetch or push; a name listed twice is known by its bytes alone; what a push learns of
a file holds for the bytes it downloaded, not for the tag the listing gave before; a file refused under any keys is
not downloaded again by the machine's later processes while the listing shows it unchanged; and a signature file
that holds as many entries as a file can keeps every one of them, this machine's entry left out. Machines are
repository folders over our loopback S3 store, s3rver and the Artifactory loopback."""
import json
import os
import uuid
import warnings

import pytest
from test_s3_stores import LoopbackBucket, remote_of
from test_store_convergence import CutRemote
from test_store_repairs import (  # noqa: F401 - fixtures
    MISTYPED, NEW_KEY, REPO, ArtifactoryBucket, Counted, Team, keys, scaler, team)
from test_store_signatures import KEY, TeamScaler, key, local_bytes, saved_and_pushed  # noqa: F401 - fixtures

from divevi_ro_zera.deps.brevane_core import signing
from divevi_ro_zera.deps.brevane_core.beta.catalog import ArtifactCatalog, Repository, _sync
from divevi_ro_zera.deps.brevane_core.beta.remotes.base import RemoteFile

JUNK_SIGNATURE = b'{"format": 1, "hmac": "' + b"0" * 64 + b'"}'  # reads as an entry that verifies for no one


@pytest.fixture(params=["loopback", "s3rver"])
def bucket(request):
    if request.param == "loopback":
        return LoopbackBucket(request.getfixturevalue("s3_store"))
    return request.getfixturevalue("s3rver")


class Wrapped:
    """A machine's remote handed on to ``client``, which a test changes: ``before_download(path)`` runs just before
    each download (the stranger acting between the push's listing and its download)."""

    def __init__(self, client, before_download=None):
        self.client, self.before_download = client, before_download

    def __getattr__(self, attribute):
        return getattr(self.client, attribute)

    def download_tagged(self, source_path, destination_path, limit):
        if self.before_download is not None:
            self.before_download(source_path)
        return self.client.download_tagged(source_path, destination_path, limit)


class PrefixListing(Wrapped):
    """An S3 remote whose listing of a folder gives every key under it by its base name, those of its sub-folders
    too (as the S3 remote's ``list`` does): a name can be listed twice, with the tag and size of another key."""

    def list_files(self, path):
        return [item for _, item in self.client._objects(path)]


def machine_over(team, remote):
    team.count += 1
    return ArtifactCatalog([Repository(str(team.tmp_path / f"machine{team.count}"), remote, default_repository=True)])


def again(catalog):
    """A new process of the machine ``catalog``: a new catalog over its folder and remote."""
    repo = catalog.repositories[0]
    return ArtifactCatalog([Repository(repo.root, repo._remote_client, default_repository=True)])


def verifies(kind, data, commit_uuid, folder):
    """Whether the bytes ``data`` of a file of kind ``kind`` verify under the key set now for ``commit_uuid``."""
    path = os.path.join(folder, "judged")
    with open(path, "wb") as sink:
        sink.write(data)
    if kind == "withdrawal":
        return signing.delete_record_fault(path, commit_uuid) is None
    signature = signing.read_record_signature(path)
    return signature.record.get("uuid") == str(commit_uuid) and \
        signing.record_signature_fault(signature, signature.record) is None


def the_file(case, version):
    return {"withdrawal": f".deleted/{version.uuid}.sig", "commit signature": f".models/{version.uuid}.sig",
            "archive": version.repo_path}[case]


def sound_on_the_remote(case, bucket, version, holder, tmp_path):
    data = bucket.get(the_file(case, version))
    if case == "archive":
        return data == local_bytes(holder, version.repo_path)
    return verifies(case, data, version.uuid, str(tmp_path))


def a_new_machine_sees_it(case, machine, version):
    """What a new machine of the team sees of ``version`` (v2 of `m`), whose file ``case`` was mended."""
    if case == "withdrawal":
        machine.models()
        assert not machine.exists(version.uuid)
    else:
        assert machine.load("m").state == TeamScaler(2.0)
        assert machine.load(version.uuid).state == TeamScaler(2.0)


def two_versions(catalog, case):
    saved_and_pushed(catalog, scaler(1), "m")
    v2 = catalog.save(scaler(2), ["en"], model_name="m")
    if case == "withdrawal":
        catalog.delete(v2.uuid)
    catalog.repositories[0].push()
    return v2


# --- a key below a folder ------------------------------------------------------------------------------------


@pytest.mark.parametrize("folder", [".models", ".deleted"])
@pytest.mark.parametrize("keyed", [True, False], ids=["key", "no key"])
def test_an_object_below_a_record_folder_stops_no_listing_load_save_or_push(team, monkeypatch, folder, keyed):
    """One byte at `<record folder>/0/<a commit id>` (the S3 remote's listing once gave it as that record of the
    folder, which it does not hold) stops nothing: a new machine lists and loads, and the saver saves and pushes."""
    keys(monkeypatch, KEY if keyed else None)
    trusted = {} if keyed else {"trusted": True}
    alice = team.machine()
    saved_and_pushed(alice, scaler(1), "m")
    team.bucket.put(f"{folder}/0/{uuid.uuid4()}", b"x")
    fresh = team.machine()
    assert list(fresh.models()) == ["m"] and fresh.load("m", **trusted).state == TeamScaler(1.0)
    saved_and_pushed(alice, scaler(2), "m")
    assert fresh.load("m", **trusted).state == TeamScaler(2.0)
    assert team.machine().load("m", **trusted).state == TeamScaler(2.0)


def test_a_record_listed_but_not_there_is_skipped_with_a_warning_naming_it(key, tmp_path, s3_store, caplog):
    """A record a listing names that the remote cannot give (removed since, or a name the listing got wrong) is
    skipped, as one that does not read is: the fetch goes on, and a warning names it once."""
    bucket = LoopbackBucket(s3_store)
    alice = ArtifactCatalog([Repository(str(tmp_path / "alice"), remote_of(bucket), default_repository=True)])
    saved_and_pushed(alice, scaler(1), "m")
    missing = uuid.uuid4()

    class Phantom(Wrapped):
        def list_files(self, path):
            listed = self.client.list_files(path)
            return listed + ([RemoteFile(str(missing))] if path == ".models" else [])

    fresh = ArtifactCatalog([Repository(str(tmp_path / "fresh"), Phantom(remote_of(bucket)),
                                        default_repository=True)])
    for _ in range(2):
        assert list(fresh.models()) == ["m"] and fresh.load("m").state == TeamScaler(1.0)
    named = [record.getMessage() for record in caplog.records if str(missing) in record.getMessage()]
    assert len(named) == 1 and "holds no such file" in named[0]


def test_an_object_below_an_archive_folder_does_not_make_pushes_send_the_archive_again(key, bucket, tmp_path):
    """One byte at `<archive folder>/0/<archive name>` once lent its size to the archive's name: every push then
    sent the archive again. Now no push downloads or sends it while nothing changed (the listing of the folder
    gives the archive's own tag), and a new machine loads it."""
    remote = Counted(bucket)
    alice = ArtifactCatalog([Repository(str(tmp_path / "alice"), remote, default_repository=True)])
    version = saved_and_pushed(alice, scaler(1), "m")
    folder, name = version.repo_path.rsplit("/", 1)
    bucket.put(f"{folder}/0/{name}", b"x")
    for _ in range(2):
        remote.clear()
        alice.repositories[0].push()
        assert remote.gets(version.repo_path) == []
        assert [path for method, path, _ in remote.sent if method == "PUT"] == []
    assert bucket.get(version.repo_path) == local_bytes(alice, version.repo_path)
    fresh = ArtifactCatalog([Repository(str(tmp_path / "fresh"), remote_of(bucket), default_repository=True)])
    assert fresh.load("m").state == TeamScaler(1.0)


@pytest.mark.parametrize("listing", ["the folder's own keys", "every key under the folder"])
@pytest.mark.parametrize("case", ["withdrawal", "commit signature", "archive"])
def test_a_copy_of_a_good_file_in_a_sub_folder_does_not_hide_the_junk_over_it(key, bucket, tmp_path, case, listing):
    """The stranger copies the team's good file F to `<folder>/0/<name>` and puts junk over F. A listing entry
    stands for its own key alone, and a name listed twice is known by its bytes: the holder's next push mends F,
    and a new machine sees v2 withdrawn, or loads it."""
    wrap = PrefixListing if listing == "every key under the folder" else Wrapped
    team = Team(bucket, tmp_path)
    alice, bob = machine_over(team, wrap(remote_of(bucket))), machine_over(team, wrap(remote_of(bucket)))
    v2 = two_versions(alice, case)
    bob.models()
    path = the_file(case, v2)
    good = bucket.get(path)
    folder, name = path.rsplit("/", 1)
    bucket.put(f"{folder}/0/{name}", good)
    bucket.put(path, os.urandom(len(good)) if case == "archive" else JUNK_SIGNATURE)
    alice.repositories[0].push()
    assert sound_on_the_remote(case, bucket, v2, alice, tmp_path)
    a_new_machine_sees_it(case, machine_over(team, wrap(remote_of(bucket))), v2)


# --- a verdict holds for the bytes it was reached on ---------------------------------------------------------


@pytest.mark.parametrize("case", ["withdrawal", "commit signature", "archive"])
def test_a_file_swapped_between_the_listing_and_its_download_is_judged_again(key, bucket, tmp_path, case):
    """The remote holds junk J over a file of v2 that Alice alone holds. Just before her push downloads it, the
    stranger puts the good bytes back, and after the push J again (S3 gives the same bytes the same ETag). What the
    push learned holds for the good bytes it downloaded, not for J's tag: her next push mends the file, a push of
    a new process of hers leaves it mended, and a new machine sees v2 as the team saved it."""
    armed = {}

    def swap(path):
        if armed.pop(path, None) is not None:
            bucket.put(path, good)

    team = Team(bucket, tmp_path)
    alice = machine_over(team, Wrapped(remote_of(bucket), swap))
    v2 = two_versions(alice, case)
    path = the_file(case, v2)
    good = bucket.get(path)
    junk = os.urandom(len(good)) if case == "archive" else JUNK_SIGNATURE
    bucket.put(path, junk)
    armed[path] = True
    alice.repositories[0].push()
    assert not armed, "the push downloads the file it judges"
    bucket.put(path, junk)
    alice.repositories[0].push()
    assert sound_on_the_remote(case, bucket, v2, alice, tmp_path)
    bucket.put(path, junk)
    again(alice).repositories[0].push()
    assert sound_on_the_remote(case, bucket, v2, alice, tmp_path)
    a_new_machine_sees_it(case, machine_over(team, remote_of(bucket)), v2)


def test_on_a_store_that_lists_sizes_and_times_a_file_swapped_at_its_download_is_judged_again(
        key, artifactory_server, tmp_path):
    """The store lists no checksums, only each file's size and time, and its times may be to the second. The remote
    holds junk over v2's withdrawal; just before Alice's push downloads it the stranger puts the good bytes back,
    and after the push the junk again, within the same second. What the push learned of the good bytes, of another
    size, holds for nothing the listing names: her next push mends the file."""
    artifactory_server.listing_checksums = False
    bucket = ArtifactoryBucket(artifactory_server)
    armed = {}

    def swap(path):
        if armed.pop(path, None) is not None:
            bucket.put(path, good)

    team = Team(bucket, tmp_path)
    alice = machine_over(team, Wrapped(bucket.remote(), swap))
    v2 = two_versions(alice, "withdrawal")
    path = the_file("withdrawal", v2)
    good = bucket.get(path)
    bucket.put(path, JUNK_SIGNATURE)
    stamp = artifactory_server.modified[(REPO, path)]
    armed[path] = True
    alice.repositories[0].push()
    assert not armed, "the push downloads the file it judges"
    bucket.put(path, JUNK_SIGNATURE)
    artifactory_server.modified[(REPO, path)] = stamp  # the same second as the listing the push judged
    alice.repositories[0].push()
    assert sound_on_the_remote("withdrawal", bucket, v2, alice, tmp_path)


# --- refused under any keys: downloaded once per machine -----------------------------------------------------


def junk_files(count):
    """The stranger's files: records that do not read, and commit signatures that hold their own record but verify
    under no key (kept, to tell why the version takes no part)."""
    files = {}
    for _ in range(count):
        files[f".models/{uuid.uuid4()}"] = os.urandom(2048).hex().encode()
        commit_uuid = uuid.uuid4()
        record = {"repo_path": f"blocks/x/{commit_uuid}.zip", "name": f"junk-{commit_uuid.hex[:6]}", "kind": "block",
                  "feature": "x", "algorithm": "x", "module_id": "x", "languages": ["en"], "library_version": "1",
                  "uuid": str(commit_uuid), "parent_uuid": None}
        files[f".models/{commit_uuid}.sig"] = json.dumps({
            "format": 1, "algorithm": "HMAC-SHA256", "hmac": os.urandom(32).hex(),
            "archive_sha256": os.urandom(32).hex(), "record": record}).encode()
    return files


@pytest.mark.parametrize("listing", ["checksums", "no checksums"])
def test_junk_refused_once_is_not_downloaded_by_the_machines_later_processes(key, artifactory_server, tmp_path,
                                                                               listing):
    """The stranger plants junk records and junk commit signatures once. Each machine downloads each once: not again
    at its next fetch, in its later processes, or in a push, while the listing shows them unchanged (also where the
    listing gives no checksums, only sizes and times)."""
    artifactory_server.listing_checksums = listing == "checksums"
    team = Team(ArtifactoryBucket(artifactory_server), tmp_path)
    alice = team.machine()
    for i in range(3):
        saved_and_pushed(alice, scaler(i), f"n{i}")
    planted = junk_files(5)
    for path, data in planted.items():
        artifactory_server.put(path, data)

    def planted_downloads(action):
        before = len(artifactory_server.sent("GET"))
        action()
        return [path for raw in artifactory_server.sent("GET")[before:] for path in planted
                if raw.split("?", 1)[0].endswith("/" + path)]

    bob = team.machine()
    assert sorted(planted_downloads(bob.models)) == sorted(planted)
    assert planted_downloads(bob.models) == []
    assert planted_downloads(again(bob).models) == []
    assert planted_downloads(again(bob).models) == []
    again(alice).repositories[0].push()  # her first look at them
    assert planted_downloads(again(alice).repositories[0].push) == []
    assert sorted(bob.models()) == ["n0", "n1", "n2"]


# --- a full signature file keeps every entry -----------------------------------------------------------------


def padded(entries, count=signing.MAX_ENTRIES):
    """A delete signature of ``count`` entries: entries under fingerprints no machine holds, then ``entries``."""
    strangers = [signing.Entry(os.urandom(32).hex(), os.urandom(8).hex()) for _ in range(count - len(entries))]
    return signing.signature_file_text(strangers + list(entries)).encode("ascii")


def entries_of(data):
    return _sync._entries_of_bytes(data)


def withdrawn_by_tom_and_alice_then_padded(team, monkeypatch, bucket, tom_pushes):
    """Alice saves v1; Tom, whose key is mistyped, withdraws it under that key (and pushes, with
    ``tom_pushes``); Alice withdraws it under the team's key and pushes; the stranger pads the remote's withdrawal
    to the most entries a file holds, the team's entry last. Returns (Tom's machine, v1, the withdrawal's path,
    the team's entries, the padded bytes); the team's key is set."""
    alice = team.machine()
    v1 = saved_and_pushed(alice, scaler(1), "m")
    keys(monkeypatch, MISTYPED)
    tom = team.machine()
    tom.models()
    tom.repositories[0].delete(tom.repositories[0].commits[v1.uuid])
    if tom_pushes:
        tom.repositories[0].push()
    keys(monkeypatch, KEY)
    alice.delete(v1.uuid)
    alice.repositories[0].push()
    path = f".deleted/{v1.uuid}.sig"
    teams = [entry for entry in entries_of(bucket.get(path)) if entry.key == signing.key_fingerprint()]
    assert len(teams) == 1
    full = padded(teams)
    bucket.put(path, full)
    return tom, v1, path, teams, full


def test_junk_over_a_withdrawal_made_here_is_downloaded_once_though_the_push_that_read_it_was_cut(
        key, bucket, tmp_path):
    """Alice withdraws v1; before her push the stranger writes bytes that read as no signature where its delete
    signature goes. Her push reads them (to keep any entry they hold), and its upload is cut. The push of her next
    process does not download them again: it sends her withdrawal over them, and a new machine sees v1 withdrawn."""
    counted = Counted(bucket)
    wire = CutRemote(counted)
    team = Team(bucket, tmp_path)
    alice = machine_over(team, wire)
    v1 = saved_and_pushed(alice, scaler(1), "m")
    alice.delete(v1.uuid)
    path = f".deleted/{v1.uuid}.sig"
    bucket.put(path, b"junk")
    counted.clear()
    wire.cut = path
    with pytest.raises(ConnectionError):
        alice.repositories[0].push()
    assert counted.gets(path) == [path]
    counted.clear()
    wire.cut = None
    again(alice).repositories[0].push()
    assert counted.gets(path) == []
    fresh = machine_over(team, remote_of(bucket))
    fresh.models()
    assert not fresh.exists(v1.uuid)


def test_a_push_cut_at_a_versions_signature_does_not_send_what_went_up_before_again(key, bucket, tmp_path):
    """Alice's push of v1 is cut at its commit signature, after its archive and the archive's signature went up
    (the remote lists no version yet), and so is her next push. The push after that sends the commit signature
    and the record alone: what the remote holds as she sent it does not go up again."""
    wire = CutRemote(remote_of(bucket))
    alice = machine_over(Team(bucket, tmp_path), wire)
    v1 = alice.save(scaler(1), ["en"], model_name="m")
    for _ in range(2):
        wire.cut = f".models/{v1.uuid}.sig"
        with pytest.raises(ConnectionError):
            alice.repositories[0].push()
    assert wire.uploads.count(v1.repo_path) == 1
    wire.uploads.clear()
    wire.cut = None
    alice.repositories[0].push()
    assert wire.uploads == [f".models/{v1.uuid}.sig", f".models/{v1.uuid}"]


def test_a_mistyped_machine_never_cuts_the_teams_entry_out_of_a_full_withdrawal(key, monkeypatch, bucket, tmp_path):
    """Tom's key is mistyped. He withdraws v1 under it; Alice withdraws v1 under the team's key, so the remote's
    withdrawal holds both entries. The stranger pads it to the most entries a file holds, the team's entry last.
    Tom's push leaves every entry in place (his own is left out, and he is told so, with the fingerprints to
    compare), his copy keeps his entry, and a new machine of the team sees v1 withdrawn."""
    team = Team(bucket, tmp_path)
    tom, v1, path, teams, before = withdrawn_by_tom_and_alice_then_padded(team, monkeypatch, bucket, True)
    keys(monkeypatch, MISTYPED)
    held = local_bytes(tom, path)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        tom.repositories[0].push()
    assert bucket.get(path) == before and local_bytes(tom, path) == held
    told = [str(w.message) for w in caught if issubclass(w.category, signing.StoreWarning) and path in str(w.message)]
    assert len(told) == 1 and signing.key_fingerprint() in told[0] and teams[0].key in told[0]
    keys(monkeypatch, KEY)
    fresh = team.machine()
    fresh.models()
    assert not fresh.exists(v1.uuid)


def test_a_withdrawal_the_stranger_filled_is_put_back_once_the_file_is_deleted_as_the_warning_says(
        key, bucket, tmp_path):
    """The stranger fills the team's withdrawal with entries under keys no machine holds. Alice's push adds
    nothing to a full file (her copy stays as it is, and she is told so); following the warning, the file is
    deleted from the store, and her next push puts the withdrawal back for a new machine, and for Bob, who joined
    while the file was full and kept it to tell why the withdrawal does not count."""
    team = Team(bucket, tmp_path)
    alice = team.machine()
    v1 = saved_and_pushed(alice, scaler(1), "m")
    alice.delete(v1.uuid)
    alice.repositories[0].push()
    path = f".deleted/{v1.uuid}.sig"
    held = local_bytes(alice, path)
    bucket.put(path, padded([]))
    bob = team.machine()
    bob.models()
    assert bob.exists(v1.uuid) and local_bytes(bob, path) == bucket.get(path)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        alice.repositories[0].push()
        alice.repositories[0].push()
    told = [str(w.message) for w in caught if issubclass(w.category, signing.StoreWarning) and path in str(w.message)]
    assert len(told) == 1 and f"delete {path} from the store" in told[0]
    assert local_bytes(alice, path) == held and not alice.exists(v1.uuid)
    bucket.remove(path)
    alice.repositories[0].push()
    for machine in (team.machine(), again(bob)):
        machine.models()
        assert not machine.exists(v1.uuid)


def test_a_full_withdrawal_kept_unverified_that_verifies_later_is_kept_through_a_run_on_another_key(
        key, monkeypatch, bucket, tmp_path):
    """Carol, on the team's next key alone, joins while the team's withdrawal of v1 is padded to the most entries a
    file holds: her fetch keeps that copy, which she cannot verify. Once she lists the team's key, it verifies
    there. Later, on the next key alone again, her fetch meets a withdrawal under that key alone (a teammate's):
    the copy she held verified stays as it is, entries and all, rather than give way."""
    team = Team(bucket, tmp_path)
    alice = team.machine()
    v1 = saved_and_pushed(alice, scaler(1), "m")
    alice.delete(v1.uuid)
    alice.repositories[0].push()
    path = f".deleted/{v1.uuid}.sig"
    full = padded([entry for entry in entries_of(bucket.get(path)) if entry.key == signing.key_fingerprint()])
    bucket.put(path, full)
    keys(monkeypatch, NEW_KEY)
    carol = team.machine()
    carol.models()
    assert local_bytes(carol, path) == full
    keys(monkeypatch, NEW_KEY, KEY)
    again(carol).models()
    assert not again(carol).exists(v1.uuid)
    bucket.put(path, signing.delete_signature_text(NEW_KEY.encode(), v1.uuid))
    keys(monkeypatch, NEW_KEY)
    again(carol).models()
    assert local_bytes(carol, path) == full


@pytest.mark.parametrize("shared", [False, True], ids=["own entry alone", "own copy holds the copy's last entry"])
@pytest.mark.parametrize("room", [0, 1])
def test_merged_entries_leave_this_machines_entries_out_before_any_of_the_copy(room, shared):
    """``merged_entries``: the entries kept of the copy all stay, the copy's first entry first (also one that this
    machine's copy holds too: a teammate's entry it took in); this machine's own fill what room is left."""
    message = signing.delete_message(uuid.UUID(int=1))
    mine = signing._new_entry(b"a key of this machine", message)
    copy = [signing.Entry(os.urandom(32).hex(), os.urandom(8).hex()) for _ in range(signing.MAX_ENTRIES - room)]
    own = [mine] + (copy[-1:] if shared else [])
    merged = signing.merged_entries(own, copy, message)
    assert merged[0] == copy[0] and all(entry in merged for entry in copy)
    assert (mine in merged) == (room > 0) and len(merged) <= signing.MAX_ENTRIES


# --- what a trusted load downloads ---------------------------------------------------------------------------


def test_a_trusted_load_downloads_no_more_than_an_archive_can_be(tmp_path, s3_store, monkeypatch):
    """``trusted=True`` is the caller's word for the store, not for any size: a remote archive larger than an
    archive of the store can be is refused as the transfer passes the bound, and nothing is kept."""
    monkeypatch.setattr(_sync, "MAX_ARCHIVE_BYTES", 64 * 1024)
    bucket = LoopbackBucket(s3_store)
    alice = ArtifactCatalog([Repository(str(tmp_path / "alice"), remote_of(bucket), default_repository=True)])
    version = saved_and_pushed(alice, scaler(1), "m")
    bucket.put(version.repo_path, os.urandom(65 * 1024))
    fresh = ArtifactCatalog([Repository(str(tmp_path / "fresh"), remote_of(bucket), default_repository=True)])
    with pytest.raises(signing.AlteredArchiveError, match="larger than 65536 bytes"):
        fresh.load("m", trusted=True)
    assert not os.path.lexists(os.path.join(fresh.repositories[0].root, version.repo_path))
