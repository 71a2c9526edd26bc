"""A store that lists no checksums, only each file's size and time of change, and that to the whole second: such a
tag stands for the bytes a download read only where a listing made before the download names a file written at
least one step of the listing's time resolution after the time listed (the store's own clock had passed it, so no
later write can be listed under that time); the Date of the store's replies, which may come from another clock, is
not trusted for it. So junk of the same size written within the second of the team's upload is judged again,
and put back by the next push, also where the server's replies are dated seconds ahead of the times it lists; a
file judged is known without a download once a later write is listed; and a good file written within the second of
a refusal is not taken for the refused bytes. The Artifactory loopback without checksums, its times in whole
seconds; the server's clock (the times it lists and the Date of its replies, which may run ahead of them) is the
test's, so that "within the same second" holds however slowly the machine runs."""
import datetime
import email.utils
import hashlib
import json
import uuid

import artifactory_server
import pytest
from artifactory_server import REPO
from store_paths import delete_signature, earlier_delete_signature, fingerprint
from test_store_histories import again
from test_store_key_files import Wire, verifies
from test_store_repairs import ArtifactoryBucket, Team, scaler
from test_store_signatures import KEY, key, local_bytes  # noqa: F401 - fixtures

from divevi_ro_zera.deps.brevane_core.beta.catalog import _remote_files
from divevi_ro_zera.deps.brevane_core.beta.remotes.base import RemoteFile


class ServerClock:
    """The clock of an Artifactory loopback: the time of each PUT it stores and lists (in whole seconds) and the
    Date of its replies. It stands still until the test moves it."""

    def __init__(self, server, monkeypatch, start=1_767_225_600.25):
        self.server, self.now, self.ahead = server, start, 0
        clock = self

        def put(path, data, repo=REPO):
            with server.lock:
                server.files[(repo, path.strip("/"))] = data
                server.modified[(repo, path.strip("/"))] = int(clock.now * 1000)

        def last_modified(path, repo=REPO):
            with server.lock:
                stamp = server.modified.get((repo, path.strip("/")), 0)
            return datetime.datetime.fromtimestamp(stamp // 1000, datetime.timezone.utc).strftime(
                "%Y-%m-%dT%H:%M:%SZ")

        monkeypatch.setattr(server, "put", put)
        monkeypatch.setattr(server, "last_modified", last_modified)
        monkeypatch.setattr(artifactory_server._Handler, "date_time_string",
                            lambda handler, timestamp=None: email.utils.formatdate(clock.now + clock.ahead,
                                                                                   usegmt=True))

    def advance(self, seconds):
        self.now += seconds


@pytest.fixture
def timed(artifactory_server, monkeypatch, tmp_path):
    """Machines over the Artifactory loopback without checksums, its listed times in whole seconds: (the team,
    the server's clock)."""
    artifactory_server.listing_checksums = artifactory_server.checksum_headers = False
    return Team(ArtifactoryBucket(artifactory_server), tmp_path), ServerClock(artifactory_server, monkeypatch)


def same_size_junk(data):
    """A signature file of the same size that verifies for no one: its HMAC's hex digits changed."""
    text = data.decode("ascii")
    start = text.index('"hmac": "') + len('"hmac": "')
    flipped = "".join("0123456789abcdef"[("0123456789abcdef".index(c) + 1) % 16] for c in text[start:start + 64])
    return (text[:start] + flipped + text[start + 64:]).encode("ascii")


def withdrawn_v2(team):
    """Alice, on the team's key, saves v1 and v2 of `m`, withdraws v2 and pushes: (her machine, its wire, v2)."""
    wire = Wire(team.bucket.remote())
    alice = team.machine(wire)
    alice.save(scaler(1), ["en"], model_name="m")
    v2 = alice.save(scaler(2), ["en"], model_name="m")
    alice.delete(v2.uuid)
    alice.repositories[0].push()
    return alice, wire, v2


@pytest.mark.parametrize("ahead", [0, 1, 2])
def test_same_size_junk_written_within_the_second_of_the_upload_is_put_back_by_the_next_push(key, timed, ahead):
    """Alice pushes v2's withdrawal, and at once pushes again (which reads it back within the same second); the
    server's replies are dated 0, 1 or 2 seconds ahead of the times it lists (a front end ahead of its storage).
    The stranger, within that second too, writes junk of the same size over the withdrawal's files (at the team
    key's name and the one file earlier versions read): the listing shows the very tags it showed. Alice's next
    push reads the files again and puts hers back, the pushes after it leave them, they send nothing and, once a
    later write is listed, download nothing of them either; a new machine sees v2 withdrawn."""
    team, clock = timed
    clock.ahead = ahead
    alice, wire, v2 = withdrawn_v2(team)
    paths = (delete_signature(v2.uuid), earlier_delete_signature(v2.uuid))
    clock.advance(0.1)
    alice.repositories[0].push()
    good = {path: team.bucket.get(path) for path in paths}
    listed = {path: team.bucket.server.last_modified(path) for path in paths}
    clock.advance(0.1)
    for path in paths:
        team.bucket.put(path, same_size_junk(good[path]))
        assert team.bucket.server.last_modified(path) == listed[path]
        assert len(team.bucket.get(path)) == len(good[path]) and team.bucket.get(path) != good[path]
    clock.advance(1.2)
    wire.clear()
    alice.repositories[0].push()
    assert {path: team.bucket.get(path) for path in paths} == good and set(paths) <= set(wire.puts)
    for _ in range(2):
        clock.advance(1.5)
        alice.repositories[0].push()
        again(alice).repositories[0].push()
        assert {path: team.bucket.get(path) for path in paths} == good
    wire.clear()
    alice.repositories[0].push()
    assert wire.puts == []  # the latest writes the store lists are read again, and left
    clock.advance(1.5)
    alice.save(scaler(3), ["en"], model_name="m")
    alice.repositories[0].push()
    clock.advance(1.5)
    alice.repositories[0].push()
    wire.clear()
    alice.repositories[0].push()
    assert wire.puts == [] and not set(paths) & set(wire.gets)  # known once a later write is listed
    fresh = team.machine()
    fresh.models()
    assert not fresh.exists(v2.uuid)


def test_a_good_file_written_within_the_second_of_a_refusal_is_not_taken_for_the_refused_bytes(key, timed, tmp_path):
    """The stranger writes same-size junk over v2's withdrawal (both files) within the second of Alice's push. Bob joins in that
    second and refuses the junk; Alice's push, in that second still, puts her withdrawal back: the listing shows
    the tag Bob refused under. Once a second has passed, Bob (in the same process, and in a new one) reads the
    file again, holds the withdrawal verified and sees v2 withdrawn."""
    team, clock = timed
    alice, _, v2 = withdrawn_v2(team)
    paths = (delete_signature(v2.uuid), earlier_delete_signature(v2.uuid))
    path = paths[0]
    good = {path: team.bucket.get(path) for path in paths}
    listed = {path: team.bucket.server.last_modified(path) for path in paths}
    clock.advance(0.1)
    for each in paths:
        team.bucket.put(each, same_size_junk(good[each]))
    bob = team.machine()
    bob.models()
    assert bob.exists(v2.uuid)
    clock.advance(0.1)
    alice.repositories[0].push()
    assert {each: team.bucket.get(each) for each in paths} == good
    assert {each: team.bucket.server.last_modified(each) for each in paths} == listed
    clock.advance(1.2)
    for machine in (bob, again(bob)):
        machine.models()
        assert not machine.exists(v2.uuid)
    assert verifies(local_bytes(bob, path), tmp_path, ".deleted", v2.uuid, fingerprint(KEY))


# --- which tag stands for the bytes read ------------------------------------------------------------------------


LISTED = datetime.datetime(2026, 5, 1, 10, 0, 0, tzinfo=datetime.timezone.utc)
SECOND = int(LISTED.timestamp())
DATA = b"a signature's bytes"
SHA256 = "sha256:" + hashlib.sha256(DATA).hexdigest()


def timed_tag(modified, size=len(DATA)):
    return f"size:{size}:modified:{modified}"


def at(seconds):
    """The time ``seconds`` after the second ``LISTED``: what a listing made before the download names last."""
    return LISTED + datetime.timedelta(seconds=seconds)


@pytest.mark.parametrize("listed, clock, stands", [
    # Whole seconds: a listing must name a write a whole second after the time listed.
    (timed_tag("2026-05-01T10:00:00Z"), at(-5), False),
    (timed_tag("2026-05-01T10:00:00Z"), at(0), False),
    (timed_tag("2026-05-01T10:00:00Z"), at(0.999), False),
    (timed_tag("2026-05-01T10:00:00Z"), at(1), True),
    (timed_tag("2026-05-01T10:00:00Z"), at(3600), True),
    (timed_tag("2026-05-01T10:00:00+00:00"), at(1), True),
    (timed_tag("2026-05-01T12:00:00+02:00"), at(0), False),
    (timed_tag("2026-05-01T12:00:00+02:00"), at(1), True),
    (timed_tag("2026-05-01T10:00:00"), at(1), True),  # no zone: UTC
    # Fraction digits give the resolution: a step of 0.1 s, of 1 ms.
    (timed_tag("2026-05-01T10:00:00.5Z"), at(0.55), False),
    (timed_tag("2026-05-01T10:00:00.5Z"), at(0.6), True),
    (timed_tag("2026-05-01T10:00:00.000Z"), at(0), False),
    (timed_tag("2026-05-01T10:00:00.000Z"), at(0.001), True),
    (timed_tag("2026-05-01T10:00:00.999Z"), at(0.999), False),
    (timed_tag("2026-05-01T10:00:00.999Z"), at(1), True),
    # No listing before the download that names a time.
    (timed_tag("2026-05-01T10:00:00Z"), None, False),
    # Another size than the bytes', or a time that does not read.
    (timed_tag("2026-05-01T10:00:00Z", size=len(DATA) + 1), at(60), False),
    (timed_tag("2026-05-01T10:00:00Z", size=len(DATA) - 1), at(60), False),
    (timed_tag("yesterday"), at(60), False),
])
@pytest.mark.parametrize("served", [None, f"date:{SECOND - 5}", f"date:{SECOND + 3600}", SHA256])
def test_a_size_and_time_tag_stands_for_the_bytes_read_only_once_a_listing_names_a_write_a_step_later(
        tmp_path, listed, clock, stands, served):
    """Whatever the reply's Date says (before the time listed, an hour after it, or nothing), only the times the
    listings made before the download name count."""
    path = tmp_path / "downloaded"
    path.write_bytes(DATA)
    item = RemoteFile("f", listed, None, len(DATA))
    assert _remote_files.tag_of_bytes("d/f", str(path), served, item, clock) == (listed if stands else None)


def test_the_store_clock_a_download_is_judged_by_is_the_latest_time_its_listings_named_before_it(timed):
    """A machine's remote files know, of a store that lists sizes and times, the latest time its listings named
    (of any folder), and no more: a listing of an empty folder, or of one written earlier, leaves it."""
    team, clock = timed
    remote = team.bucket.remote()
    source = team.tmp_path / "f"
    source.write_bytes(b"12345")
    remote.upload(str(source), "a/f")
    clock.advance(2)
    remote.upload(str(source), "b/f")
    files = team.machine().repositories[0]._sync.files
    assert files.clock is None
    files.list("b")
    assert files.clock == datetime.datetime(2026, 1, 1, 0, 0, 2, tzinfo=datetime.timezone.utc)
    files.list("a")
    files.list("empty")
    assert files.clock == datetime.datetime(2026, 1, 1, 0, 0, 2, tzinfo=datetime.timezone.utc)


@pytest.mark.parametrize("listed, served, expected", [
    (SHA256, SHA256, SHA256),  # a checksum of the bytes read
    (SHA256, None, SHA256),
    ("sha256:" + "0" * 64, "date:1", SHA256),  # a checksum of other bytes: the bytes' own
    (None, f"date:{SECOND + 60}", None),  # a reply's date alone, with no listing, names no bytes
    (None, SHA256, SHA256),
])
def test_a_tag_of_a_digest_stands_for_the_bytes_it_is_the_digest_of(tmp_path, listed, served, expected):
    path = tmp_path / "downloaded"
    path.write_bytes(DATA)
    item = None if listed is None else RemoteFile("f", listed, None, len(DATA))
    assert _remote_files.tag_of_bytes("d/f", str(path), served, item) == expected


def test_the_server_lists_whole_seconds_and_replies_at_its_clock(timed):
    """The fixture's server: times listed to the whole second, the Date of its replies from the test's clock."""
    team, clock = timed
    remote = team.bucket.remote()
    source = team.tmp_path / "f"
    source.write_bytes(b"12345")
    remote.upload(str(source), "d/f")
    (item,) = remote.list_files("d")
    assert item.tag == "size:5:modified:2026-01-01T00:00:00Z" and item.digest is None
    fitted, served = remote.download_tagged("d/f", str(team.tmp_path / "back"), 10)
    assert fitted and served == f"date:{int(clock.now)}"


@pytest.mark.parametrize("kind", ["junk", "records of new names"])
def test_records_the_stranger_writes_in_the_store_s_latest_second_are_downloaded_once_per_machine(key, timed, kind):
    """The stranger writes 40 record files within one second, the store's latest (nothing is written after them).
    A machine's first listing downloads each once; its later processes download none of them, though the store's
    clock has not passed their second: a record file's bytes decide nothing a key verifies (with a key, a record is
    held as its verified signature holds it), so what is learned of them holds at once. A new machine downloads
    each once too."""
    team, clock = timed
    alice = team.machine()
    alice.save(scaler(1), ["en"], model_name="m")
    alice.repositories[0].push()
    clock.advance(2)
    records = [f".models/{uuid.uuid4()}" for _ in range(40)]
    for path in records:
        commit_id = path.rsplit("/", 1)[1]
        team.bucket.put(path, b"junk%04d" % len(path) if kind == "junk" else json.dumps({
            "repo_path": f"blocks/forecasting/team/j_@{commit_id}.zip", "name": f"j-{commit_id[:8]}", "kind": "block",
            "feature": "forecasting", "algorithm": "team", "module_id": "test.store.team_block",
            "languages": ["en"], "library_version": "0.1.0", "uuid": commit_id, "parent_uuid": None}).encode())
    for _ in range(2):
        wire = Wire(team.bucket.remote())
        first = team.machine(wire)
        assert sorted(first.models()) == ["m"]
        assert set(records) <= set(wire.gets)
        for _ in range(2):
            wire.gets.clear()
            later = again(first)
            assert sorted(later.models()) == ["m"] and later.load("m") is not None
            assert not set(wire.gets) & set(records)
