"""The store's repairs of what someone who can write the store, without the team's key, overwrote: a fetch never
gives up a good copy for one that does not verify, a machine under another key never undoes what the team's key
verifies, an object uploaded in parts or encrypted by the store is compared by its tag and put back, a push with
nothing new downloads nothing it has seen before, and a file refused once is read again once it changed. Each key
signs into a file of its own: at a key's name only the file's top entry of that key counts, whatever is written
there is undone by the next push of any holder of that key (an earlier key listed in a rotation too), and what is
written at another key's name is never downloaded; the one file earlier versions read is mended by its writer, where
it verifies that version and the remote's copy verifies under none of its keys. Machines are repository folders over
one store: our loopback S3 store (with S3's ETags, also those of an encrypting bucket), s3rver (also behind the
proxy that gives objects uploaded in parts S3's ETag) and the Artifactory loopback (SHA-256 listings)."""
import hashlib
import hmac
import json
import logging
import os
import re
import zipfile
from urllib.parse import unquote, urlsplit
from uuid import UUID

import boto3
import pytest
from artifactory_server import API_KEY, REPO, USERNAME
from catalog_blocks import TeamBlock
from s3rver import s3rver_behind_proxy  # noqa: F401 - fixture
from store_paths import (
    commit_signature, delete_signature, earlier_commit_signature, earlier_delete_signature, local)
from test_remote_tags import put_in_parts
from test_s3_stores import LoopbackBucket, remote_of
from test_store_convergence import CutRemote, pushed_but_its_record
from test_store_forgotten_keys import code_of
from test_store_histories import again, versions
from test_store_signatures import (  # noqa: F401 - fixtures
    KEY, TeamScaler, bucket, key, local_bytes, machines, saved_and_pushed)

from divevi_ro_zera.deps.brevane_core import signing
from divevi_ro_zera.deps.brevane_core.beta.catalog import ArtifactCatalog, Repository
from divevi_ro_zera.deps.brevane_core.beta.catalog.repository import SignedUnderAnotherKey
from divevi_ro_zera.deps.brevane_core.beta.remotes import ArtifactoryRemote, S3Remote
from divevi_ro_zera.deps.brevane_core.beta.remotes import s3 as s3_module

NEW_KEY = "the team's next store key"
MISTYPED = KEY[:-1] + "X"
MiB = 1024 * 1024


def scaler(factor):
    return TeamBlock(TeamScaler(float(factor)))


def keys(monkeypatch, current, *earlier):
    """The keys of the machine that acts next: ``current`` (None: no key) and the ``earlier`` keys listed."""
    if current is None:
        monkeypatch.delenv(signing.KEY_VARIABLE, raising=False)
    else:
        monkeypatch.setenv(signing.KEY_VARIABLE, current)
    if earlier:
        monkeypatch.setenv(signing.OLD_KEYS_VARIABLE, ",".join(earlier))
    else:
        monkeypatch.delenv(signing.OLD_KEYS_VARIABLE, raising=False)


class ArtifactoryBucket:
    """The Artifactory loopback seen as the tests see a bucket, with the remote of a machine over it."""

    def __init__(self, server):
        self.server = server

    def remote(self):
        return ArtifactoryRemote(self.server.url, REPO, USERNAME, API_KEY)

    def put(self, key, data):
        self.server.put(key, data)

    def get(self, key):
        return self.server.get(key)

    def keys(self):
        with self.server.lock:
            return sorted(path for repo, path in self.server.files if repo == REPO)

    def remove(self, key):
        with self.server.lock:
            del self.server.files[(REPO, key)]


def remote_for(bucket):
    return bucket.remote() if hasattr(bucket, "remote") else remote_of(bucket)


class Team:
    """Machines over one store, each with its own folder: ``machine()`` is a new one, whose remote may be a
    wrapper made of the store's remote."""

    def __init__(self, bucket, tmp_path):
        self.bucket, self.tmp_path, self.count = bucket, tmp_path, 0

    def machine(self, remote=None):
        self.count += 1
        return ArtifactCatalog([Repository(str(self.tmp_path / f"machine{self.count}"),
                                           remote_for(self.bucket) if remote is None else remote,
                                           default_repository=True)])

    def wired(self):
        """A new machine whose remote records its uploads (``CutRemote``): (the machine, its remote)."""
        wire = CutRemote(remote_for(self.bucket))
        return self.machine(wire), wire


@pytest.fixture(params=["loopback", "s3rver", "artifactory"])
def team(request, tmp_path):
    """Machines over our loopback S3 store, s3rver or the Artifactory loopback (SHA-256 listings)."""
    if request.param == "artifactory":
        return Team(ArtifactoryBucket(request.getfixturevalue("artifactory_server")), tmp_path)
    if request.param == "s3rver":
        return Team(request.getfixturevalue("s3rver"), tmp_path)
    return Team(LoopbackBucket(request.getfixturevalue("s3_store")), tmp_path)


@pytest.fixture(params=["loopback", "loopback, encrypting", "s3rver behind the proxy"])
def tagged(request):
    """A bucket whose ETags are S3's: of objects uploaded in parts "<hex>-<parts>", or those of an encrypting
    bucket (no MD5 at all)."""
    if request.param == "s3rver behind the proxy":
        return request.getfixturevalue("s3rver_behind_proxy")
    bucket = LoopbackBucket(request.getfixturevalue("s3_store"))
    bucket.store.sse_etags = request.param == "loopback, encrypting"
    return bucket


def encrypting(bucket):
    return getattr(getattr(bucket, "store", None), "sse_etags", False)


def in_parts(bucket, key, data, parts):
    """A stranger's upload of ``data`` to ``key`` in ``parts`` parts of a multipart upload."""
    client = getattr(bucket, "client", None) or boto3.client(
        "s3", endpoint_url=bucket.url, aws_access_key_id=bucket.access_key_id,
        aws_secret_access_key=bucket.secret_access_key, region_name="us-east-1")
    put_in_parts(client, bucket.bucket, key, data, -(-len(data) // parts))


class Counted(S3Remote):
    """The S3 remote of a machine, recording each request it sends as (method, key, whether a listing)."""

    def __init__(self, bucket):
        super().__init__(bucket.bucket, bucket.access_key_id, bucket.secret_access_key, bucket.url)
        self.sent = []
        self.client.meta.events.register("before-send.s3", self._record)

    def _record(self, request, **kwargs):
        parts = urlsplit(request.url)
        key = unquote(parts.path).lstrip("/").partition("/")[2]
        self.sent.append((request.method, key, "list-type=2" in parts.query))

    def gets(self, key=None):
        """The keys of the objects downloaded since the last ``clear``, or of ``key`` alone."""
        return [k for method, k, listing in self.sent if method == "GET" and not listing and key in (None, k)]

    def uploads(self):
        """The keys of the objects uploaded (whole or in parts) since the last ``clear``."""
        return [k for method, k, listing in self.sent if method in ("PUT", "POST") and not listing]

    def listings(self):
        return sum(1 for method, _, listing in self.sent if listing)

    def clear(self):
        self.sent.clear()


def counted_machine(bucket, folder):
    remote = Counted(bucket)
    return ArtifactCatalog([Repository(str(folder), remote, default_repository=True)]), remote


def held_files(catalog, paths):
    return {path: local_bytes(catalog, path) for path in paths}


# --- a fetch never gives up a good copy ------------------------------------------------------------------------


@pytest.mark.parametrize("keys_of_the_run", ["the new key alone", "no key", "a mistyped key"])
def test_a_fetch_never_replaces_held_signatures_with_copies_that_do_not_verify(key, team, monkeypatch,
                                                                             keys_of_the_run):
    """Alice alone holds v2 of `m` and the withdrawal of w1; a stranger overwrites their signatures on the remote
    (the files of the team key's own, and the one files earlier versions read) with junk. One run of Alice's with
    keys that verify none of them (the team rotated and she forgot to list the earlier key; no key; a mistyped one)
    leaves her files as they were, so once the earlier key is listed she loads v2, w stays withdrawn and her push
    puts the team's files back for everyone."""
    alice = team.machine()
    v1 = saved_and_pushed(alice, scaler(1), "m")
    v2 = saved_and_pushed(alice, scaler(2), "m")
    w1 = alice.save(scaler(7), ["en"], model_name="w")
    alice.delete(w1.uuid)
    alice.repositories[0].push()
    signatures = [commit_signature(v2.uuid), earlier_commit_signature(v2.uuid), delete_signature(w1.uuid),
                  earlier_delete_signature(w1.uuid)]
    paths = signatures + [f".models/{v2.uuid}", f".deleted/{w1.uuid}"]
    held = held_files(alice, paths)
    for path in signatures:
        team.bucket.put(path, b"junk")
    keys(monkeypatch, {"the new key alone": NEW_KEY, "no key": None, "a mistyped key": MISTYPED}[keys_of_the_run])
    alice.models()
    assert held_files(alice, paths) == held
    keys(monkeypatch, NEW_KEY, KEY)
    assert versions(alice, "m") == [v1.uuid, v2.uuid] and alice.load("m").state == TeamScaler(2.0)
    assert not alice.exists("w")
    alice.repositories[0].push()
    for path in signatures:
        assert team.bucket.get(path) == held[path], path
    fresh = team.machine()
    assert fresh.load("m").state == TeamScaler(2.0) and not fresh.exists("w") and not fresh.exists(w1.uuid)


# --- a machine under another key never undoes what the team's key verifies ------------------------------------


def hmac_entries(data):
    """The distinct HMACs a signature file holds: the "hmac" of every object in it."""
    found = set()

    def walk(value):
        if isinstance(value, dict):
            if isinstance(value.get("hmac"), str):
                found.add(value["hmac"])
            for item in value.values():
                walk(item)
        elif isinstance(value, list):
            for item in value:
                walk(item)

    walk(json.loads(data))
    return found


def delete_signature_uploads(wire):
    return [path for path in wire.uploads if path.startswith(".deleted/") and path.endswith(".sig")]


TOM_KEYS = {"a mistyped key": MISTYPED, "the new key, the earlier one not listed": NEW_KEY}


def tom_and_alice_push_in_turn(team, monkeypatch, tom_keys):
    """Alice (the team's key) withdrew v2 of `m`. Tom's key ``tom_keys`` is another: his save of `m` is refused,
    saying first that the versions may be the team's under the right key; he withdraws them as the refusal says,
    saves and pushes, and he and Alice push in turn. After every push a fresh machine with the team's key sees v2
    withdrawn and loads v1 (Tom's withdrawal of v1 is signed under his key alone). Returns (Alice, v2, the delete
    signatures each push uploaded); the team's key is set."""
    alice, alice_wire = team.wired()
    v1 = saved_and_pushed(alice, scaler(1), "m")
    v2 = saved_and_pushed(alice, scaler(2), "m")
    alice.delete(v2.uuid)
    alice.repositories[0].push()
    keys(monkeypatch, tom_keys)
    tom, tom_wire = team.wired()
    with pytest.raises(SignedUnderAnotherKey) as info:
        tom.save(scaler(5), ["en"], model_name="m")
    message = str(info.value)
    assert str(v1.uuid) in message and "withdraw" in message
    assert message.split("\n", 1)[0].endswith(f"; {signing.COMPARE_KEYS}."), message  # they may be the team's
    exec(code_of(message, "withdraw them and save again: ", "\n").replace("; ", "\n"), {"catalog": tom, "UUID": UUID})
    tom.save(scaler(5), ["en"], model_name="m")

    uploads = []
    for who in ("tom", "alice", "tom", "alice", "tom"):
        machine, wire = (tom, tom_wire) if who == "tom" else (alice, alice_wire)
        keys(monkeypatch, tom_keys if who == "tom" else KEY)
        wire.uploads.clear()
        machine.repositories[0].push()
        uploads.append(delete_signature_uploads(wire))
        keys(monkeypatch, KEY)
        fresh = team.machine()
        # v2 is withdrawn, v1 live (Tom's withdrawal of it is signed under his key alone), Tom's version no part
        assert versions(fresh, "m") == [v1.uuid] and not fresh.exists(v2.uuid), (who, len(uploads))
        assert fresh.load(v1.uuid).state == TeamScaler(1.0), (who, len(uploads))
    return alice, v2, uploads


@pytest.mark.parametrize("tom_key", TOM_KEYS)
def test_a_machine_under_another_key_never_undoes_the_teams_withdrawal(key, team, monkeypatch, tom_key):
    """Tom, under another key than the team's, withdraws what the team withdrew, and he and Alice push in turn
    (``tom_and_alice_push_in_turn``): each key's withdrawal of v2 stays in the file of that key's own, Tom's push
    never writes the team's (nor the one file earlier versions read, which Alice wrote: Tom does not verify v2), and
    after the first push of each no push uploads a delete signature again."""
    tom_keys = TOM_KEYS[tom_key]
    alice, v2, uploads = tom_and_alice_push_in_turn(team, monkeypatch, tom_keys)
    teams, toms = delete_signature(v2.uuid), delete_signature(v2.uuid, key=tom_keys)
    assert team.bucket.get(teams) == local_bytes(alice, teams)  # as Alice signed it
    assert team.bucket.get(teams) == signing.delete_signature_text(KEY.encode(), v2.uuid)
    assert team.bucket.get(toms) == signing.delete_signature_text(tom_keys.encode(), v2.uuid)
    one_file = earlier_delete_signature(v2.uuid)
    assert team.bucket.get(one_file) == local_bytes(alice, one_file)
    for pushed in uploads[0::2]:  # Tom's
        assert teams not in pushed and one_file not in pushed, uploads
    for path in (teams, toms, one_file):
        data = team.bucket.get(path)
        assert all(k.encode() not in data and k.encode().hex().encode() not in data for k in (KEY, tom_keys))
    assert uploads[2:] == [[], [], []], uploads  # no ping-pong


def test_a_version_withdrawn_under_another_key_stays_here_until_it_can_be_judged(key, team, monkeypatch):
    """Alice and Bob save on v1 and Bob pushes. Alice's key is mistyped for a while: her push holds her version
    back (signed under a key not listed there) and says to withdraw it if it should not reach the remote; she does.
    Her withdrawal is signed under the mistyped key, which no machine of the team verifies, so the withdrawn version
    stays on her machine (her push returns it as left out) instead of showing beside Bob's for the team. With her
    key right again it is her live version beside Bob's, held back with the way out."""
    alice, bob = team.machine(), team.machine()
    v1 = saved_and_pushed(alice, scaler(1), "m")
    bob.load("m")
    hers = alice.save(scaler(2), ["en"], model_name="m")
    his = saved_and_pushed(bob, scaler(3), "m")
    keys(monkeypatch, MISTYPED)
    with pytest.raises(ValueError) as held:
        alice.repositories[0].push()
    way = code_of(str(held.value), "withdraw it and push again: ", "; repository.push()")
    exec(way.replace("repository", "catalog.repositories[0]"), {"catalog": alice, "UUID": UUID})
    left = alice.repositories[0].push()
    assert [record.uuid for record in left] == [hers.uuid]
    pushed_one = pytest.raises(ValueError, alice.repositories[0].push_one, alice.repositories[0].commits[hers.uuid])
    assert "stays here" in str(pushed_one.value)
    keys(monkeypatch, KEY)
    fresh = team.machine()
    assert versions(fresh, "m") == [v1.uuid, his.uuid] and fresh.load("m").state == TeamScaler(3.0)
    with pytest.raises(ValueError) as held:
        again(alice).repositories[0].push()
    assert str(his.uuid) in str(held.value) and "repository.push()" in str(held.value)
    assert versions(team.machine(), "m") == [v1.uuid, his.uuid]


@pytest.mark.parametrize("what", ["a withdrawal", "a commit"])
def test_a_signature_file_of_one_hmac_as_earlier_versions_wrote_it_still_counts(key, team, what):
    """A signature file of the form earlier versions of the library wrote, in the one file they read, one HMAC and
    no fingerprint of a key, written here by hand where no file of a key's own is (as in a store they wrote): the
    withdrawal it signs counts, the version it signs loads, and a fresh machine holds what of it verifies as the
    file of the team key's own, never the one file itself."""
    alice = team.machine()
    v1 = saved_and_pushed(alice, scaler(1), "m")
    v2 = saved_and_pushed(alice, scaler(2), "m")

    def signed(message):
        text = json.dumps(message, sort_keys=True, separators=(",", ":"), ensure_ascii=True).encode("ascii")
        return hmac.new(KEY.encode(), text, hashlib.sha256).hexdigest()

    if what == "a withdrawal":
        team.bucket.put(f".deleted/{v2.uuid}", team.bucket.get(f".models/{v2.uuid}"))
        team.bucket.put(earlier_delete_signature(v2.uuid), json.dumps({
            "format": 1, "algorithm": "HMAC-SHA256",
            "hmac": signed({"format": 1, "record": "deleted", "uuid": str(v2.uuid)})}).encode())
        fresh = team.machine()
        assert versions(fresh, "m") == [v1.uuid] and not fresh.exists(v2.uuid)
        own, earlier = delete_signature(v2.uuid), earlier_delete_signature(v2.uuid)
    else:
        record = json.loads(team.bucket.get(f".models/{v2.uuid}"))
        digest = hashlib.sha256(team.bucket.get(v2.repo_path)).hexdigest()
        team.bucket.remove(commit_signature(v2.uuid))
        team.bucket.put(earlier_commit_signature(v2.uuid), json.dumps({
            "format": 1, "algorithm": "HMAC-SHA256", "archive_sha256": digest, "record": record,
            "hmac": signed({"format": 1, "record": "commit", "archive_sha256": digest, "fields": record})},
            sort_keys=True).encode())
        fresh = team.machine()
        assert versions(fresh, "m") == [v1.uuid, v2.uuid] and fresh.load("m").state == TeamScaler(2.0)
        own, earlier = commit_signature(v2.uuid), earlier_commit_signature(v2.uuid)
    root = fresh.repositories[0].root
    assert json.loads(local_bytes(fresh, own))["key"] == signing.key_fingerprint()  # converted
    assert not os.path.lexists(os.path.join(root, earlier))


# --- objects uploaded in parts, and ETags that are no MD5 --------------------------------------------------------


@pytest.mark.parametrize("parts", [1, 3])
@pytest.mark.parametrize("junk", ["a larger file", "junk of its size"])
def test_a_stranger_s_archive_uploaded_in_parts_is_put_back_by_a_holder_s_push(key, tagged, tmp_path, parts, junk):
    """The stranger uploads junk over an archive in parts; a holder's push puts the signed archive back. The
    stranger then uploads the very same bytes in the same parts again (junk of the signed size is downloaded to be
    compared; its tag comes back the same): the next push puts the archive back again."""
    alice = ArtifactCatalog([Repository(str(tmp_path / "alice"), remote_of(tagged), default_repository=True)])
    v1 = saved_and_pushed(alice, scaler(1), "m")
    good = tagged.get(v1.repo_path)
    data = os.urandom(300_000 if junk == "a larger file" else len(good))
    for time in ("once", "again"):
        in_parts(tagged, v1.repo_path, data, parts)
        bob = ArtifactCatalog([Repository(str(tmp_path / f"bob {time}"), remote_of(tagged),
                                          default_repository=True)])
        with pytest.raises((signing.AlteredArchiveError, zipfile.BadZipFile)):  # junk is no zip archive
            bob.load("m")
        assert alice.repositories[0].push() == []
        assert tagged.get(v1.repo_path) == good, time
    fresh = ArtifactCatalog([Repository(str(tmp_path / "fresh"), remote_of(tagged), default_repository=True)])
    assert fresh.load("m").state == TeamScaler(1.0)
    assert bob.load("m").state == TeamScaler(1.0)


def test_the_library_s_own_archive_in_parts_is_compared_without_a_download(key, tagged, tmp_path, monkeypatch):
    """An archive of 12 MiB goes up in parts of 5 MiB: a push with nothing new neither sends it again nor
    downloads it (with the ETags of an encrypting bucket, it downloads it at most once, at the first push that
    cannot compare it)."""
    monkeypatch.setattr(s3_module, "UPLOAD_PART_BYTES", MiB)  # boto3 makes parts of at least 5 MiB
    alice, remote = counted_machine(tagged, tmp_path / "alice")
    weights = os.urandom(12 * MiB)
    big = saved_and_pushed(alice, TeamBlock(TeamScaler(weights)), "big")
    assert len(tagged.get(big.repo_path)) > 10 * MiB
    assert sum(1 for method, k, _ in remote.sent if method == "POST" and k == big.repo_path) == 2  # in parts
    archive_gets, archive_uploads = [], []
    for _ in range(3):
        remote.clear()
        assert alice.repositories[0].push() == []
        archive_gets += remote.gets(big.repo_path)
        archive_uploads += [method for method, k, _ in remote.sent if k == big.repo_path and method in ("PUT", "POST")]
    assert len(archive_gets) <= (1 if encrypting(tagged) else 0), archive_gets
    assert archive_uploads == [], archive_uploads  # nor sends it again
    assert ArtifactCatalog([Repository(str(tmp_path / "fresh"), remote_of(tagged),
                                       default_repository=True)]).load("big").state == TeamScaler(weights)


def signature_keys(bucket):
    return [k for k in bucket.keys() if k.endswith(signing.SIGNATURE_SUFFIX)]


def test_a_push_with_nothing_new_downloads_nothing_after_a_stranger_re_uploads_every_signature(key, tagged,
                                                                                              tmp_path):
    """The stranger re-uploads every signature file of the store unchanged, in one part each. A push with nothing
    new then sends about one listing per folder and downloads nothing (with the ETags of an encrypting bucket it
    downloads each file it cannot compare once, and remembers its tag, also in a new process)."""
    alice, remote = counted_machine(tagged, tmp_path / "alice")
    for index in range(4):
        saved_and_pushed(alice, scaler(index), f"n{index}")
    withdrawn = saved_and_pushed(alice, scaler(9), "w")
    alice.delete(withdrawn.uuid)
    alice.repositories[0].push()
    folders = {k.rsplit("/", 1)[0] for k in tagged.keys()}
    remote.clear()
    alice.repositories[0].push()
    listings_before = remote.listings()
    signatures = signature_keys(tagged)
    for path in signatures:
        in_parts(tagged, path, tagged.get(path), 1)
    pushes = []
    for machine in (alice, alice, again(alice)):  # the last: a new process on Alice's folder (the same remote)
        remote.clear()
        assert machine.repositories[0].push() == []
        pushes.append((remote.listings(), sorted(remote.gets())))
    for listings, _ in pushes:
        assert listings <= max(listings_before, len(folders)) + 1, pushes
    if encrypting(tagged):
        assert len(pushes[0][1]) == len(set(pushes[0][1])), pushes  # each file it cannot compare once at most
        assert pushes[1][1] == pushes[2][1] == [], pushes
    else:
        assert [gets for _, gets in pushes] == [[], [], []], pushes


@pytest.mark.parametrize("form", ["the file of the team key's own", "the one file earlier versions read"])
@pytest.mark.parametrize("how", ["in one piece", "in parts"])
def test_a_signature_the_stranger_changed_once_is_downloaded_once_and_put_back(key, tagged, tmp_path, how, form):
    """The stranger writes junk over a commit signature of the saver's v1 once: her next push downloads it once at
    most and puts hers back, and the pushes after that download nothing."""
    alice, remote = counted_machine(tagged, tmp_path / "alice")
    v1 = saved_and_pushed(alice, scaler(1), "m")
    path = commit_signature(v1.uuid) if form == "the file of the team key's own" else earlier_commit_signature(v1.uuid)
    if how == "in parts":
        in_parts(tagged, path, b"junk" * 1000, 2)
    else:
        tagged.put(path, b"junk")
    downloads = []
    for _ in range(3):
        remote.clear()
        assert alice.repositories[0].push() == []
        downloads.append(len(remote.gets(path)))
        assert tagged.get(path) == local_bytes(alice, path)
    assert downloads[0] <= 1 and downloads[1:] == [0, 0], downloads


@pytest.mark.parametrize("how", ["in one piece", "in parts"])
def test_a_delete_record_a_fetch_refused_is_not_downloaded_again_by_the_push_that_follows(key, tagged, tmp_path,
                                                                                         how):
    """The stranger overwrites the delete record of Alice's withdrawal of v2 with junk. Bob's fetch downloads it
    once and refuses it, so v2 is live for him; he withdraws v2 too and pushes in the same process: the push puts
    the record back without downloading the junk again, since the listing shows it unchanged."""
    alice, _ = counted_machine(tagged, tmp_path / "alice")
    saved_and_pushed(alice, scaler(1), "m")
    v2 = saved_and_pushed(alice, scaler(2), "m")
    alice.delete(v2.uuid)
    alice.repositories[0].push()
    path = f".deleted/{v2.uuid}"
    if how == "in parts":
        in_parts(tagged, path, b"junk" * 1000, 2)
    else:
        tagged.put(path, b"junk")
    bob, remote = counted_machine(tagged, tmp_path / "bob")
    bob.repositories[0].fetch()
    assert versions(bob, "m")[-1] == v2.uuid
    bob.delete(v2.uuid)
    bob.repositories[0].push()
    assert remote.gets(path) == [path]
    assert Repository._parse_record(tagged.get(path).decode()).uuid == v2.uuid


# --- a file refused once is read again once it changed -------------------------------------------------------


# What a warning says of a file refused as larger than a signature can be.
TOO_LARGE = re.compile(r"larger (on the remote )?than such a file can be")


def left_out_warnings(caplog, commit_id):
    return [r.getMessage() for r in caplog.records if r.levelno == logging.WARNING and str(commit_id) in r.getMessage()
            and "Left out" in r.getMessage()]


def test_a_signature_refused_as_too_large_is_read_again_once_a_holder_restored_it(key, machines, bucket, caplog):
    """The stranger writes 2 MiB over both commit signatures of the team's version (the file of the team key's own
    and the one file earlier versions read): another machine refuses it, saying why; once the saver's push put the
    signatures back, the same catalog object loads it at its next fetch."""
    here = machines()
    team_version = saved_and_pushed(here, scaler(1), "team")
    paths = [commit_signature(team_version.uuid), earlier_commit_signature(team_version.uuid)]
    good = {path: bucket.get(path) for path in paths}
    for path in paths:
        bucket.put(path, b" " * (2 * MiB))
    caplog.set_level(logging.WARNING)
    there = machines()
    with pytest.raises(signing.AlteredArchiveError):
        there.load("team")
    warnings = left_out_warnings(caplog, team_version.uuid)
    assert warnings and all(TOO_LARGE.search(m) for m in warnings), warnings
    here.repositories[0].push()
    for path, data in good.items():
        assert bucket.get(path) == data, path
    assert there.load("team").state == TeamScaler(1.0)  # the same catalog object, at its next fetch


def test_a_version_listed_by_its_junked_signature_alone_is_taken_in_once_its_push_is_mended(key, machines, bucket,
                                                                                          tmp_path, caplog):
    """A push cut before the record leaves the remote listing a version by its signatures alone, and a stranger
    junks them (the file of the team key's own and the one file earlier versions read): a teammate's fetch takes
    nothing of it in. The holder's next push restores the signature
    and sends the record; the teammate's same catalog object then takes the version in at its next fetch, and no
    warning says of the junk that it was larger than a signature can be."""
    wire = CutRemote(remote_of(bucket))
    here = ArtifactCatalog([Repository(str(tmp_path / "here"), wire, default_repository=True)])
    saved_and_pushed(here, scaler(1), "team")
    repository = here.repositories[0]
    version = pushed_but_its_record(here, wire, scaler(2), "other")
    signatures = [commit_signature(version.uuid), earlier_commit_signature(version.uuid)]
    assert set(signatures) <= set(bucket.keys()) and f".models/{version.uuid}" not in bucket.keys()
    for path in signatures:
        bucket.put(path, b"junk")
    caplog.set_level(logging.WARNING)
    there = machines()
    assert "other" not in there.models()
    repository.push()
    assert f".models/{version.uuid}" in bucket.keys()
    taken_in = there.models()
    warnings = left_out_warnings(caplog, version.uuid)
    assert not any(TOO_LARGE.search(m) for m in warnings), warnings  # it was junk, not large
    assert [r.uuid for r in taken_in.get("other", [])] == [version.uuid]
    assert there.load("other").state == TeamScaler(2.0)


@pytest.mark.parametrize("planted", ["a pipe", "a folder", "junk", "a link to a large file"])
def test_what_a_machine_learned_of_the_remote_is_read_only_from_a_plain_file_of_its_own(key, machines, bucket,
                                                                                        planted):
    """The repository folder's record of the remote's tags is read only where it is a plain file that reads as
    one: a pipe, a folder, a link or junk put there is passed over (the checks are only made again), and never
    waited on."""
    here = machines()
    saved_and_pushed(here, scaler(1), "m")
    root = here.repositories[0].root
    memory = os.path.join(root, ".remote-checks")
    if os.path.lexists(memory):
        os.remove(memory)
    if planted == "a pipe":
        os.mkfifo(memory)
    elif planted == "a folder":
        os.mkdir(memory)
    elif planted == "junk":
        with open(memory, "wb") as sink:
            sink.write(b"\x00not json, nor a database")
    else:
        large = os.path.join(root, os.pardir, "large")
        with open(large, "wb") as sink:
            sink.truncate(1 << 30)
        os.symlink(large, memory)
    again = ArtifactCatalog([Repository(root, remote_of(bucket), default_repository=True)])
    again.repositories[0].push()
    assert again.load("m").state == TeamScaler(1.0)


# --- at a key's name only its top entry counts; each key's holders mend its file ----------------------------


def delete_verifies(data, commit_uuid, folder):
    """Whether the bytes ``data``, as the file at the name of the key set now, sign the withdrawal of
    ``commit_uuid`` under that key."""
    path = os.path.join(str(folder), "judged.sig")
    with open(path, "wb") as sink:
        sink.write(data)
    return signing.delete_record_fault(path, commit_uuid, signing.key_fingerprint()) is None


def withdrawn_for(catalog, commit_uuid):
    """Whether ``catalog``, fetching first, holds ``commit_uuid`` withdrawn."""
    repository = catalog.repositories[0]
    repository.fetch()
    return repository.commits[commit_uuid].deleted


# The key of someone outside the team, at whose name a stranger also writes.
STRANGERS_KEY = "a key no machine of the team holds"


@pytest.mark.parametrize("written", [
    "the team's entry first, seven strangers' after it",
    "junk under the team key's fingerprint first, the team's entry among the others",
    "a stranger's entry first, the team's entry among the others",
    "eight junk entries",
])
def test_eight_entries_at_the_team_keys_name_count_by_their_top_entry_alone(key, bucket, tmp_path, written):
    """Alice withdrew v; the stranger writes a file of eight entries over the team key's file of the withdrawal
    (and the same at a stranger key's name), and removes the one file earlier versions read. Only the top entry of
    a file at a key's name counts, and only where it names that key: where it is the team's, the withdrawal
    verifies as the file stands, and Alice's push leaves the file; else it verifies for no one, whatever the
    entries under it, so v is live again for a new machine, and her push puts hers back. After her push new
    machines see v withdrawn; her next push downloads and sends nothing; and no machine ever downloads the file at
    the stranger key's name."""
    from test_store_convergence import nothing_sent_again
    alice, alices_remote = counted_machine(bucket, tmp_path / "alice")
    saved_and_pushed(alice, scaler(1), "m")
    v = saved_and_pushed(alice, scaler(2), "m")
    alice.delete(v.uuid)
    alice.repositories[0].push()
    path, elsewhere = delete_signature(v.uuid), delete_signature(v.uuid, key=STRANGERS_KEY)
    teams = signing.read_signature_file(local(alice.repositories[0].root, path),
                                        fingerprint=signing.key_fingerprint())[1][0]

    def junk(fingerprint):
        return signing.Entry(os.urandom(32).hex(), fingerprint)

    strangers = [junk(os.urandom(8).hex()) for _ in range(7)]
    entries = {"the team's entry first, seven strangers' after it": [teams] + strangers,
               "junk under the team key's fingerprint first, the team's entry among the others":
                   [junk(signing.key_fingerprint())] + strangers[:3] + [teams] + strangers[3:6],
               "a stranger's entry first, the team's entry among the others": strangers[:4] + [teams] + strangers[4:],
               "eight junk entries": [junk(signing.key_fingerprint())] + strangers}[written]
    assert len(entries) == signing.MAX_ENTRIES
    eight = signing.signature_file_text(entries).encode("ascii")
    bucket.put(path, eight)
    bucket.put(elsewhere, eight)
    bucket.remove(earlier_delete_signature(v.uuid))
    stands = written.startswith("the team's entry first")
    before, befores_remote = counted_machine(bucket, tmp_path / "before")
    assert withdrawn_for(before, v.uuid) == stands

    alices_remote.clear()
    alice.repositories[0].push()
    assert (path in alices_remote.uploads()) != stands and alices_remote.gets(elsewhere) == []
    assert bucket.get(path) == (eight if stands else local_bytes(alice, path))
    assert delete_verifies(bucket.get(path), v.uuid, tmp_path)
    assert bucket.get(earlier_delete_signature(v.uuid)) == local_bytes(alice, earlier_delete_signature(v.uuid))
    nothing_sent_again(alice, alices_remote)
    after, afters_remote = counted_machine(bucket, tmp_path / "after")
    for catalog in (before, after):
        assert withdrawn_for(catalog, v.uuid)
    for remote in (befores_remote, afters_remote):
        assert remote.gets(elsewhere) == []
    for catalog in (alice, before, after):
        assert not os.path.lexists(local(catalog.repositories[0].root, elsewhere))


def test_a_rotated_machine_s_withdrawal_gets_back_the_new_key_s_file_a_stranger_removed(key, team, monkeypatch):
    """Bob, rotated to the new key with the earlier one listed, withdrew v2 (signed under the earlier key): the
    withdrawal has a file of each key's own (the new key's, which signs, and the earlier key's, which signed the
    version) and the one file earlier versions read, with both entries. The stranger removes the new key's file and
    replaces the one file by one of the earlier key's entry alone (what a machine with only that key writes), which
    Bob verifies as it stands. A machine that holds only the new key then does not hold v2 withdrawn; Bob's next
    push sends the new key's file again, and leaves the one file (it verifies under a key set here: nothing is
    merged into it). Machines that hold either key alone then see the withdrawal, and Bob's push after that sends
    nothing."""
    alice = team.machine()
    saved_and_pushed(alice, scaler(1), "m")
    v2 = saved_and_pushed(alice, scaler(2), "m")
    keys(monkeypatch, NEW_KEY, KEY)
    bob, wire = team.wired()
    assert versions(bob, "m")[-1] == v2.uuid
    bob.delete(v2.uuid)
    bob.repositories[0].push()
    new_file, earlier_file = delete_signature(v2.uuid, key=NEW_KEY), delete_signature(v2.uuid, key=KEY)
    one_file = earlier_delete_signature(v2.uuid)
    for path, signer in ((new_file, NEW_KEY), (earlier_file, KEY)):
        assert team.bucket.get(path) == signing.delete_signature_text(signer.encode(), v2.uuid), path
    assert hmac_entries(team.bucket.get(one_file)) == hmac_entries(team.bucket.get(new_file)) | hmac_entries(
        team.bucket.get(earlier_file))
    earlier_only = signing.delete_signature_text(KEY.encode(), v2.uuid)
    team.bucket.remove(new_file)
    team.bucket.put(one_file, earlier_only)
    keys(monkeypatch, NEW_KEY)
    assert not withdrawn_for(team.machine(), v2.uuid)
    keys(monkeypatch, NEW_KEY, KEY)
    wire.uploads.clear()
    bob.repositories[0].push()
    assert delete_signature_uploads(wire) == [new_file]
    assert team.bucket.get(new_file) == local_bytes(bob, new_file)
    assert team.bucket.get(one_file) == earlier_only
    for only in (NEW_KEY, KEY):
        keys(monkeypatch, only)
        assert withdrawn_for(team.machine(), v2.uuid), only
    keys(monkeypatch, NEW_KEY, KEY)
    wire.uploads.clear()
    bob.repositories[0].push()
    assert wire.uploads == []


def test_a_commit_signature_a_stranger_junked_during_a_rotation_is_put_back_under_the_key_that_signed_it(
        key, team, monkeypatch):
    """The stranger junks v's commit signatures (the file of the earlier key's own and the one file) while the team
    rotates. Bob, on the new key with the earlier one listed, never held v: he takes nothing of it in, and his push
    writes nothing of v (a commit is signed at its save alone: no file of the new key's own appears for it). Carol
    held v signed under the earlier key; rotated too, her push puts that key's file back (she holds it as an earlier
    key), and the push of Alice, who saved v and wrote its one file, puts that back, so a machine that has not
    rotated yet loads v again, as a rotated one does. Their next pushes send nothing."""
    alice, alices_wire = team.wired()
    v = saved_and_pushed(alice, scaler(3), "m")
    carol, carols_wire = team.wired()
    assert carol.load("m").state == TeamScaler(3.0)
    files = [commit_signature(v.uuid, key=KEY), earlier_commit_signature(v.uuid)]
    good = {path: team.bucket.get(path) for path in files}
    for path in files:
        team.bucket.put(path, b"junk")
    keys(monkeypatch, NEW_KEY, KEY)
    bob, bobs_wire = team.wired()
    assert "m" not in bob.models()
    bob.repositories[0].push()
    assert bobs_wire.uploads == []
    carol.repositories[0].push()
    assert team.bucket.get(files[0]) == good[files[0]]
    alice.repositories[0].push()
    assert team.bucket.get(files[1]) == good[files[1]]
    assert commit_signature(v.uuid, key=NEW_KEY) not in team.bucket.keys()
    for rotated in (False, True):
        keys(monkeypatch, *((NEW_KEY, KEY) if rotated else (KEY,)))
        assert team.machine().load("m").state == TeamScaler(3.0), rotated
    keys(monkeypatch, NEW_KEY, KEY)
    for machine, wire in ((carol, carols_wire), (alice, alices_wire)):
        wire.uploads.clear()
        machine.repositories[0].push()
        assert wire.uploads == []


def with_junk_entry_of(data, key):
    """The signature file ``data`` with the HMAC of its entry under ``key`` made junk, the key's fingerprint and
    every other field as they were (what a stranger can write over a copy that verifies)."""
    content = json.loads(data)
    fingerprint = signing.key_fingerprint(key.encode())
    for item in [content] + content.get("others", []):
        if item.get("key") == fingerprint:
            item["hmac"] = "0" * 64
    return json.dumps(content).encode("ascii")


@pytest.mark.parametrize("what", ["withdrawal", "commit signature"])
def test_a_junk_entry_in_the_file_of_an_earlier_key_is_mended_by_a_rotated_holder(key, team, monkeypatch, what):
    """Bob, on the new key with the earlier one listed, holds a signature of v under the earlier key: the
    withdrawal of v he made (signed under both keys, each in its own file, and in the one file earlier versions
    read with both entries), or v's commit signature (the earlier key's alone: a commit is signed at its save). The
    stranger makes the earlier key's entry junk under its fingerprint, in the earlier key's file and in the one
    file, and leaves every other field: a machine that has not rotated yet sees the withdrawn v live again, or v
    take no part. Bob's push mends the earlier key's file (a file of a key he holds that does not verify under
    it); the one file of the withdrawal, which still verifies under the new key, is left as it stands (nothing is
    merged into it). The machine that has not rotated then sees v as the team made it; Bob's next push sends
    nothing."""
    alice = team.machine()
    v1 = saved_and_pushed(alice, scaler(1), "m")
    v = saved_and_pushed(alice, scaler(2), "m")
    keys(monkeypatch, NEW_KEY, KEY)
    bob, wire = team.wired()
    assert versions(bob, "m")[-1] == v.uuid
    if what == "withdrawal":
        bob.delete(v.uuid)
        bob.repositories[0].push()
        path, one_file = delete_signature(v.uuid, key=KEY), earlier_delete_signature(v.uuid)
        assert len(hmac_entries(team.bucket.get(one_file))) == 2
    else:
        path, one_file = commit_signature(v.uuid, key=KEY), earlier_commit_signature(v.uuid)
    junked = {p: with_junk_entry_of(team.bucket.get(p), KEY) for p in (path, one_file)}
    for p, data in junked.items():
        assert data != team.bucket.get(p)
        team.bucket.put(p, data)
    keys(monkeypatch, KEY)
    # the junk entry undid the withdrawal there, or took v out of the history
    assert versions(team.machine(), "m") == ([v1.uuid, v.uuid] if what == "withdrawal" else [v1.uuid])
    keys(monkeypatch, NEW_KEY, KEY)
    wire.uploads.clear()
    bob.repositories[0].push()
    assert path in wire.uploads and team.bucket.get(path) == local_bytes(bob, path)
    if what == "withdrawal":
        assert team.bucket.get(one_file) == junked[one_file]
    keys(monkeypatch, KEY)
    assert versions(team.machine(), "m") == ([v1.uuid] if what == "withdrawal" else [v1.uuid, v.uuid])
    keys(monkeypatch, NEW_KEY, KEY)
    wire.uploads.clear()
    bob.repositories[0].push()
    assert wire.uploads == []


@pytest.mark.parametrize("junk", [b"[]", b"[" * 100_000, b'{"format": 1, "record": []}'],
                         ids=["a list", "nested past the parser's depth", "a record that is no object"])
def test_a_signature_that_parses_as_something_else_is_refused_and_put_back(key, machines, bucket, junk):
    """The stranger writes text that parses as JSON but is no signature file over a version's commit signatures
    (the file of the team key's own and the one file earlier versions read), and under a fresh commit id at both
    names: a fetch refuses them all (the version takes no part, and nothing is taken in of the fresh id), and the
    saver's push puts the version's back."""
    alice = machines()
    v1 = saved_and_pushed(alice, TeamBlock(TeamScaler(1.0)), "m")
    planted = UUID(int=9, version=4)
    paths = [commit_signature(v1.uuid), earlier_commit_signature(v1.uuid)]
    for path in paths + [commit_signature(planted), earlier_commit_signature(planted)]:
        bucket.put(path, junk)
    bob = machines()
    bob.repositories[0].fetch()
    assert planted not in bob.repositories[0].commits and "m" not in bob.models()
    assert alice.repositories[0].push() == []
    for path in paths:
        assert bucket.get(path) == local_bytes(alice, path), path
    assert bob.load("m").state == TeamScaler(1.0)
