"""What a remote's listing says of its files is a claim. A key below a folder is no file of that folder, and a name
that cannot be had stops no fetch or push; a name listed twice is known by its bytes alone; what a push learns of
a file holds for the bytes it downloaded, not for the tag the listing gave before; a file refused under any keys is
not downloaded again by the machine's later processes while the listing shows it unchanged, and a file at the name
of a key not held here is never downloaded at all; and at a key's own name only the file's top entry of that key
counts, so whatever a stranger writes there is undone by the next push of a holder of that key, and a machine
under another key never writes there. Machines are repository folders over our loopback S3 store, s3rver and the
Artifactory loopback."""
import json
import os
import uuid
import warnings

import pytest
from store_paths import (
    commit_signature, delete_signature, earlier_commit_signature, earlier_delete_signature, fingerprint, local)
from test_s3_stores import LoopbackBucket, remote_of
from test_store_convergence import CutRemote
from test_store_key_files import verifies as signature_verifies
from test_store_repairs import (  # noqa: F401 - fixtures
    MISTYPED, NEW_KEY, REPO, ArtifactoryBucket, Counted, Team, keys, scaler, team)
from test_store_signatures import KEY, TeamScaler, key, local_bytes, saved_and_pushed  # noqa: F401 - fixtures

from divevi_ro_zera.deps.brevane_core import signing
from divevi_ro_zera.deps.brevane_core.beta.catalog import ArtifactCatalog, Repository, _remote_files, _take_in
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


# The files of v2 a stranger overwrites: its withdrawal's and its commit's signature at the team key's own name, the
# same in the one file earlier versions of the library read (this version writes it beside them, and a push mends
# it), and its archive.
FILES = ["withdrawal", "commit signature", "withdrawal, earlier form", "commit signature, earlier form", "archive"]


def verifies(case, data, commit_uuid, folder):
    """Whether the bytes ``data`` of the file ``case`` verify under the key set now for ``commit_uuid``: at the key's
    own name through its entry of that key alone, in the earlier form through any of its entries."""
    at = None if case.endswith("earlier form") else signing.key_fingerprint()
    return signature_verifies(data, folder, ".deleted" if case.startswith("withdrawal") else ".models", commit_uuid, at)


def the_file(case, version):
    return {"withdrawal": delete_signature(version.uuid), "commit signature": commit_signature(version.uuid),
            "withdrawal, earlier form": earlier_delete_signature(version.uuid),
            "commit signature, earlier form": earlier_commit_signature(version.uuid),
            "archive": version.repo_path}[case]


def sound_on_the_remote(case, bucket, version, holder, tmp_path):
    data = bucket.get(the_file(case, version))
    if case == "archive":
        return data == local_bytes(holder, version.repo_path)
    return verifies(case, data, version.uuid, str(tmp_path))


def a_new_machine_sees_it(case, machine, version):
    """What a new machine of the team sees of ``version`` (v2 of `m`), whose file ``case`` was mended."""
    if case.startswith("withdrawal"):
        machine.models()
        assert not machine.exists(version.uuid)
    else:
        assert machine.load("m").state == TeamScaler(2.0)
        assert machine.load(version.uuid).state == TeamScaler(2.0)


def two_versions(catalog, case):
    saved_and_pushed(catalog, scaler(1), "m")
    v2 = catalog.save(scaler(2), ["en"], model_name="m")
    if case.startswith("withdrawal"):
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
@pytest.mark.parametrize("case", FILES)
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


@pytest.mark.parametrize("case", FILES)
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


# --- refused: downloaded once per machine; at another key's name: never ------------------------------------


# The key of someone outside the team, who signs files at its own key's name.
STRANGERS_KEY = "a stranger's key"


def junk_signature(commit_uuid, fingerprint=None):
    """A commit signature that holds its own record but verifies under no key (its entry names ``fingerprint``)."""
    record = {"repo_path": f"blocks/x/{commit_uuid}.zip", "name": f"junk-{commit_uuid.hex[:6]}", "kind": "block",
              "feature": "x", "algorithm": "x", "module_id": "x", "languages": ["en"], "library_version": "1",
              "uuid": str(commit_uuid), "parent_uuid": None}
    content = {"format": 1, "algorithm": "HMAC-SHA256", "hmac": os.urandom(32).hex(),
               "archive_sha256": os.urandom(32).hex(), "record": record}
    if fingerprint is not None:
        content["key"] = fingerprint
    return json.dumps(content).encode()


def junk_files(count):
    """The stranger's files: records that do not read, and commit signatures that hold their own record but verify
    under no key, at the team key's name and in the one file earlier versions read (each downloaded once per
    machine); and (second) signatures at the name of a key no machine of the team holds (never downloaded)."""
    read, never = {}, {}
    for _ in range(count):
        read[f".models/{uuid.uuid4()}"] = os.urandom(2048).hex().encode()
        commit_uuid = uuid.uuid4()
        read[commit_signature(commit_uuid, key=KEY)] = junk_signature(commit_uuid, fingerprint(KEY))
        commit_uuid = uuid.uuid4()
        read[earlier_commit_signature(commit_uuid)] = junk_signature(commit_uuid)
        commit_uuid = uuid.uuid4()
        never[commit_signature(commit_uuid, key=STRANGERS_KEY)] = junk_signature(commit_uuid,
                                                                                 fingerprint(STRANGERS_KEY))
    return read, never


@pytest.mark.parametrize("listing", [
    "checksums",
    "no checksums in listings",
    "no checksums at all"])
def test_junk_refused_once_is_not_downloaded_by_the_machines_later_processes(key, artifactory_server, tmp_path,
                                                                               listing):
    """The stranger plants junk records and junk commit signatures once. Each machine downloads each once: not again
    at its next fetch, in its later processes, or in a push, while the listing shows them unchanged (also where the
    listing gives no checksums, only sizes and times, whether or not its downloads name one). What sits at the name
    of a key no machine of the team holds is never downloaded."""
    artifactory_server.listing_checksums = listing == "checksums"
    artifactory_server.checksum_headers = listing != "no checksums at all"
    team = Team(ArtifactoryBucket(artifactory_server), tmp_path)
    alice = team.machine()
    for i in range(3):
        saved_and_pushed(alice, scaler(i), f"n{i}")
    read, never = junk_files(5)
    for path, data in {**read, **never}.items():
        artifactory_server.put(path, data)
        # Planted a while before (a listing of sizes and times tells the bytes of a file only once the reply comes
        # after the time it names, at the listing's resolution).
        artifactory_server.modified[(REPO, path)] -= 5_000
    planted = {**read, **never}

    def planted_downloads(action):
        before = len(artifactory_server.sent("GET"))
        action()
        return [path for raw in artifactory_server.sent("GET")[before:] for path in planted
                if raw.split("?", 1)[0].endswith("/" + path)]

    bob = team.machine()
    assert sorted(planted_downloads(bob.models)) == sorted(read)
    assert planted_downloads(bob.models) == []
    assert planted_downloads(again(bob).models) == []
    assert planted_downloads(again(bob).models) == []
    assert not set(planted_downloads(again(alice).repositories[0].push)) & set(never)  # her first look at them
    assert planted_downloads(again(alice).repositories[0].push) == []
    assert sorted(bob.models()) == ["n0", "n1", "n2"]
    assert not any(os.path.lexists(local(bob.repositories[0].root, path)) for path in planted)


def test_junk_over_a_withdrawal_made_here_is_downloaded_once_though_the_push_that_read_it_was_cut(
        key, bucket, tmp_path):
    """Alice withdraws v1; before her push the stranger writes bytes that read as no signature where its delete
    signature under the team's key goes. Her push reads them (to judge whether the remote holds a withdrawal as good
    as hers), and its upload is cut. The push of her next process does not download them again: it sends her
    withdrawal over them, and a new machine sees v1 withdrawn."""
    counted = Counted(bucket)
    wire = CutRemote(counted)
    team = Team(bucket, tmp_path)
    alice = machine_over(team, wire)
    v1 = saved_and_pushed(alice, scaler(1), "m")
    alice.delete(v1.uuid)
    path = delete_signature(v1.uuid)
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
    assert bucket.get(path) == local_bytes(alice, path)
    fresh = machine_over(team, remote_of(bucket))
    fresh.models()
    assert not fresh.exists(v1.uuid)


@pytest.mark.parametrize("form", ["its key's own file", "the earlier form"])
def test_a_push_cut_at_a_versions_signature_does_not_send_what_went_up_before_again(key, bucket, tmp_path, form):
    """Alice's push of v1 is cut at a commit signature (the one file earlier versions read, or the file of her key's
    own, which goes up after it), after its archive went up (the remote lists no record yet), and so is her next
    push. The push after that sends what did not go up and the record alone: what the remote holds as she sent it
    does not go up again."""
    wire = CutRemote(remote_of(bucket))
    alice = machine_over(Team(bucket, tmp_path), wire)
    v1 = alice.save(scaler(1), ["en"], model_name="m")
    own, earlier = commit_signature(v1.uuid), earlier_commit_signature(v1.uuid)
    for _ in range(2):
        wire.cut = own if form == "its key's own file" else earlier
        with pytest.raises(ConnectionError):
            alice.repositories[0].push()
    assert wire.uploads.count(v1.repo_path) == 1
    wire.uploads.clear()
    wire.cut = None
    alice.repositories[0].push()
    assert wire.uploads == ([earlier] if form == "the earlier form" else []) + [own, f".models/{v1.uuid}"]


# --- at a key's own name only its top entry counts, and only its holders write there -------------------------


def padded(entries, count=signing.MAX_ENTRIES):
    """A delete signature of ``count`` entries: entries under fingerprints no machine holds, then ``entries``."""
    strangers = [signing.Entry(os.urandom(32).hex(), os.urandom(8).hex()) for _ in range(count - len(entries))]
    return signing.signature_file_text(strangers + list(entries)).encode("ascii")


def entries_of(data):
    """The entries a signature file's bytes hold (its top entry, then those under "others")."""
    return signing.signature_entries(signing.signature_content(data))


def withdrawn_by_tom_and_alice(team, monkeypatch, bucket, tom_pushes):
    """Alice saves v1; Tom, whose key is mistyped, withdraws it under that key (and pushes, with ``tom_pushes``);
    Alice withdraws it under the team's key and pushes. Returns (Alice's machine, Tom's, v1, the path of the team
    key's file of the withdrawal, its bytes on the remote); the team's key is set."""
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
    path = delete_signature(v1.uuid)
    return alice, tom, v1, path, bucket.get(path)


def test_a_mistyped_machine_never_writes_the_teams_withdrawal_whatever_the_remote_holds_there(
        key, monkeypatch, bucket, tmp_path):
    """Tom's key is mistyped. He withdraws v1 under it and pushes; Alice withdraws v1 under the team's key and
    pushes. Tom's pushes write only his own key's file: the team key's file stays as Alice sent it, and stays as the
    stranger leaves it once he writes eight entries there, the team's last (at a key's own name only the top entry
    counts, so it is junk there), which Tom cannot judge; he is told nothing of it. Alice's next push puts hers
    back, and a new machine of the team sees v1 withdrawn; Tom's copy keeps his own file."""
    team = Team(bucket, tmp_path)
    alice, tom, v1, path, teams = withdrawn_by_tom_and_alice(team, monkeypatch, bucket, True)
    toms = delete_signature(v1.uuid, key=MISTYPED)
    keys(monkeypatch, MISTYPED)
    held = local_bytes(tom, toms)
    assert bucket.get(toms) == held
    tom.repositories[0].push()
    assert bucket.get(path) == teams
    full = padded([entry for entry in entries_of(teams) if entry.key == fingerprint(KEY)])
    bucket.put(path, full)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        tom.repositories[0].push()
        tom.repositories[0].push()
    assert bucket.get(path) == full and bucket.get(toms) == held and local_bytes(tom, toms) == held
    assert not os.path.lexists(local(tom.repositories[0].root, path))
    assert not [w for w in caught if issubclass(w.category, signing.StoreWarning) and path in str(w.message)]
    keys(monkeypatch, KEY)
    alice.repositories[0].push()
    assert bucket.get(path) == teams
    fresh = team.machine()
    fresh.models()
    assert not fresh.exists(v1.uuid)


def test_eight_entries_written_over_the_teams_withdrawal_are_undone_by_its_holders_next_push(key, bucket, tmp_path):
    """The stranger writes eight entries under keys no machine holds over the team's withdrawal of v1, at the team
    key's name and in the one file earlier versions read. Bob, who joins then, sees v1 live and holds nothing of
    what he could not verify. Alice's next push, with no warning and nothing to delete by hand, sends her withdrawal
    back over both (her copy stays as it is), and a new machine, and Bob's next process, see v1 withdrawn."""
    team = Team(bucket, tmp_path)
    alice = team.machine()
    v1 = saved_and_pushed(alice, scaler(1), "m")
    alice.delete(v1.uuid)
    alice.repositories[0].push()
    paths = [delete_signature(v1.uuid), earlier_delete_signature(v1.uuid)]
    held = {path: local_bytes(alice, path) for path in paths}
    for path in paths:
        bucket.put(path, padded([]))
    bob = team.machine()
    bob.models()
    assert bob.exists(v1.uuid)
    assert not any(os.path.lexists(local(bob.repositories[0].root, path)) for path in paths)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        alice.repositories[0].push()
    assert not [w for w in caught if issubclass(w.category, signing.StoreWarning)]
    assert {path: local_bytes(alice, path) for path in paths} == held and not alice.exists(v1.uuid)
    assert bucket.get(paths[0]) == held[paths[0]]
    assert verifies("withdrawal, earlier form", bucket.get(paths[1]), v1.uuid, str(tmp_path))
    for machine in (team.machine(), again(bob)):
        machine.models()
        assert not machine.exists(v1.uuid)


def test_a_withdrawal_under_a_key_listed_once_stays_held_through_runs_on_other_keys(key, monkeypatch, bucket,
                                                                                    tmp_path):
    """Carol, on the team's next key alone, joins once the stranger wrote eight entries over the team key's file of
    the withdrawal of v1, the team's last: she never downloads a file at a key's name she does not hold. Once she
    lists the team's key, what verifies of the withdrawal (the one file earlier versions read, as Alice wrote it)
    is held as that key's own file, and v1 is withdrawn for her. A run on the next key alone then takes a teammate's
    withdrawal under that key, and the file she held verified stays as it was."""
    team = Team(bucket, tmp_path)
    alice = team.machine()
    v1 = saved_and_pushed(alice, scaler(1), "m")
    alice.delete(v1.uuid)
    alice.repositories[0].push()
    path = delete_signature(v1.uuid, key=KEY)
    bucket.put(path, padded([entry for entry in entries_of(bucket.get(path)) if entry.key == fingerprint(KEY)]))
    keys(monkeypatch, NEW_KEY)
    remote = Counted(bucket)
    carol = machine_over(team, remote)
    carol.models()
    assert remote.gets(path) == [] and carol.exists(v1.uuid)
    keys(monkeypatch, NEW_KEY, KEY)
    again(carol).models()
    assert not again(carol).exists(v1.uuid)
    held = local_bytes(carol, path)
    assert signing.delete_record_fault(local(carol.repositories[0].root, path), v1.uuid, fingerprint(KEY)) is None
    bucket.put(delete_signature(v1.uuid, key=NEW_KEY), signing.delete_signature_text(NEW_KEY.encode(), v1.uuid))
    keys(monkeypatch, NEW_KEY)
    again(carol).models()
    assert not again(carol).exists(v1.uuid) and local_bytes(carol, path) == held
    keys(monkeypatch, NEW_KEY, KEY)
    assert not again(carol).exists(v1.uuid) and local_bytes(carol, path) == held


@pytest.mark.parametrize("form", ["its key's own file", "the earlier form"])
@pytest.mark.parametrize("place", ["top", "last of the entries read", "past the entries read"])
def test_which_entry_of_a_withdrawal_signature_counts(key, tmp_path, form, place):
    """At a key's own name only the file's top entry counts, and only where it names that key: an entry under
    "others" counts for nothing there, whatever it holds. In the one file earlier versions read, any of the first
    ``MAX_ENTRIES`` entries counts, and none after them."""
    commit_uuid = uuid.UUID(int=1)
    mine = signing._new_entry(KEY.encode(), signing.delete_message(commit_uuid))
    strangers = [signing.Entry(os.urandom(32).hex(), os.urandom(8).hex()) for _ in range(signing.MAX_ENTRIES)]
    entries = {"top": [mine] + strangers[:3], "last of the entries read": strangers[:signing.MAX_ENTRIES - 1] + [mine],
               "past the entries read": strangers + [mine]}[place]
    path = tmp_path / "withdrawal.sig"
    path.write_bytes(signing.signature_file_text(entries).encode("ascii"))
    at = fingerprint(KEY) if form == "its key's own file" else None
    counts = place == "top" or (at is None and place == "last of the entries read")
    assert (signing.delete_record_fault(str(path), commit_uuid, at) is None) == counts


# --- what a trusted load downloads ---------------------------------------------------------------------------


def test_a_trusted_load_downloads_no_more_than_an_archive_can_be(tmp_path, s3_store, monkeypatch):
    """``trusted=True`` is the caller's word for the store, not for any size: a remote archive larger than an
    archive of the store can be is refused as the transfer passes the bound, and nothing is kept."""
    for module in (_take_in, _remote_files):
        monkeypatch.setattr(module, "MAX_ARCHIVE_BYTES", 64 * 1024)
    bucket = LoopbackBucket(s3_store)
    alice = ArtifactCatalog([Repository(str(tmp_path / "alice"), remote_of(bucket), default_repository=True)])
    version = saved_and_pushed(alice, scaler(1), "m")
    bucket.put(version.repo_path, os.urandom(65 * 1024))
    fresh = ArtifactCatalog([Repository(str(tmp_path / "fresh"), remote_of(bucket), default_repository=True)])
    with pytest.raises(signing.AlteredArchiveError, match="larger than 65536 bytes"):
        fresh.load("m", trusted=True)
    assert not os.path.lexists(os.path.join(fresh.repositories[0].root, version.repo_path))
