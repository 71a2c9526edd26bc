"""What a stranger who edits the store's signatures, without the team's key, cannot do: a record edited inside a
commit signature whose HMAC is kept is never taken in as one that authenticates; two versions in a row whose
signatures were altered still order the history around them, so the latest loads by name and a save goes on it;
a signature a fetch refused under the keys set then is taken in once the earlier key that signed it is listed,
in the same running process; and a commit or archive signature put back keeps, or gets back, the entry of a key
not held here. Machines are repository folders over our loopback S3 store, s3rver and the Artifactory
loopback."""
import json
import logging

import pytest
from test_store_histories import run, versions, way_out
from test_store_repairs import NEW_KEY, Team, keys, scaler, team  # noqa: F401 - fixtures
from test_store_signatures import KEY, TeamScaler, key, local_bytes, saved_and_pushed  # noqa: F401 - fixtures

from divevi_ro_zera.deps.brevane_core import signing
from divevi_ro_zera.deps.brevane_core.beta.catalog import Repository
from divevi_ro_zera.deps.brevane_core.beta.catalog._sync import commit_signature_fields


def edited_signature(data, **changes):
    """The commit signature ``data`` with ``changes`` made to the record it holds, its HMACs and every other field
    as they were."""
    content = json.loads(data)
    content["record"].update(changes)
    return json.dumps(content, sort_keys=True, ensure_ascii=True).encode("ascii")


def altered_hmac(data):
    """The commit signature ``data`` with its first HMAC changed: it reads as one, and verifies for no one."""
    content = json.loads(data)
    content["hmac"] = ("0" if content["hmac"][0] != "0" else "1") + content["hmac"][1:]
    return json.dumps(content, sort_keys=True, ensure_ascii=True).encode("ascii")


def repository(catalog):
    return catalog.repositories[0]


def holds_it_signed(catalog, version):
    """Whether ``catalog`` holds ``version`` as the team signed it: its record, authenticated."""
    repo = repository(catalog)
    return repo.commits.get(version.uuid) == version and repo.record_fault(version.uuid) is None


# --- a record edited inside its signature ----------------------------------------------------------------------


@pytest.mark.parametrize("edit", ["another name", "another parent"])
@pytest.mark.parametrize("record_file", ["kept", "removed"])
def test_a_record_edited_inside_its_signature_is_never_taken_in_as_one_that_authenticates(
        key, team, caplog, edit, record_file):
    """The stranger edits the record that v3's commit signature holds (its name, or its parent, moving it onto v1
    beside v2) and keeps the HMAC and every other field. A fresh machine never holds the edited record as one that
    authenticates: where the record file is there, it holds v3 as signed, with the history v1 -> v2 -> v3; where
    the stranger removed it too, v3 takes no part, and no name or place of the edit shows. A holder's push puts
    the signature back, and the fresh machine then holds v3 as signed."""
    alice = team.machine()
    v1 = saved_and_pushed(alice, scaler(1), "m")
    v2 = saved_and_pushed(alice, scaler(2), "m")
    v3 = saved_and_pushed(alice, scaler(3), "m")
    path = f".models/{v3.uuid}.sig"
    changes = {"name": "m-stranger"} if edit == "another name" else {"parent_uuid": str(v1.uuid)}
    team.bucket.put(path, edited_signature(team.bucket.get(path), **changes))
    if record_file == "removed":
        team.bucket.remove(f".models/{v3.uuid}")

    caplog.set_level(logging.WARNING)
    carol = team.machine()
    assert list(carol.models()) == ["m"]
    repo = repository(carol)
    if record_file == "kept":
        assert holds_it_signed(carol, v3)
        assert versions(carol, "m") == [v1.uuid, v2.uuid, v3.uuid] and carol.load("m").state == TeamScaler(3.0)
    else:
        assert v3.uuid not in repo.members() and repo.record_fault(v3.uuid) is not None
        assert versions(carol, "m") == [v1.uuid, v2.uuid] and carol.load("m").state == TeamScaler(2.0)
    assert repository(alice).push() == []
    assert team.bucket.get(path) == local_bytes(alice, path)
    for catalog in (carol, team.machine()):
        assert list(catalog.models()) == ["m"] and holds_it_signed(catalog, v3)
        assert versions(catalog, "m") == [v1.uuid, v2.uuid, v3.uuid] and catalog.load("m").state == TeamScaler(3.0)
    v4 = saved_and_pushed(carol, scaler(4), "m")
    assert v4.parent_uuid == v3.uuid and team.machine().load("m").state == TeamScaler(4.0)


@pytest.mark.parametrize("alteration", ["junk", "another name", "another parent"])
def test_a_version_the_stranger_hid_is_never_put_back_beside_a_teammates_save_on_its_parent(key, team, alteration):
    """The stranger removes the record file of the team's latest version v3 and junks its commit signature (or
    edits the record inside it, moving it to another name or parent): no teammate sees v3 as a version of `m` on
    v2, so Carol's save goes on v2 and her push sends it. Alice, who holds v3 signed, must then not put v3 back
    beside Carol's version (the name would branch on the remote, and no machine could load it by name): her push
    holds v3 back as a push of it would be, naming the way out, and every machine keeps the one history; the way
    out, run as it stands, keeps Alice's work."""
    alice = team.machine()
    v1 = saved_and_pushed(alice, scaler(1), "m")
    v2 = saved_and_pushed(alice, scaler(2), "m")
    v3 = saved_and_pushed(alice, scaler(3), "m")
    path = f".models/{v3.uuid}.sig"
    if alteration == "junk":
        team.bucket.put(path, b"junk")
    else:
        changes = {"name": "m-stranger"} if alteration == "another name" else {"parent_uuid": str(v1.uuid)}
        team.bucket.put(path, edited_signature(team.bucket.get(path), **changes))
    team.bucket.remove(f".models/{v3.uuid}")

    carol = team.machine()
    assert carol.load("m").state == TeamScaler(2.0)
    v4 = saved_and_pushed(carol, scaler(4), "m")
    assert v4.parent_uuid == v2.uuid
    with pytest.raises(ValueError, match=f"^Cannot push commit {v3.uuid} of model `m`") as info:
        repository(alice).push()
    for catalog in (carol, team.machine()):
        assert versions(catalog, "m")[-2:] == [v2.uuid, v4.uuid] and catalog.load("m").state == TeamScaler(4.0)
    run(way_out(str(info.value)), alice)
    for catalog in (alice, carol, team.machine()):
        assert catalog.load("m").state == TeamScaler(3.0) and versions(catalog, "m")[-3:-1] == [v2.uuid, v4.uuid]


# --- two versions in a row altered -----------------------------------------------------------------------------


@pytest.mark.parametrize("alteration", ["junk", "an altered HMAC", "removed"])
def test_two_versions_in_a_row_whose_signatures_were_altered_leave_the_latest_loadable_and_savable(
        key, team, alteration):
    """With A <- B <- C <- D of `m` pushed, the stranger alters the commit signatures of both B and C. A fresh
    machine lists the history A, D (B and C order it, and take no part), loads D by name and saves on it; its
    push goes up beside nothing, and once a holder's push has put B's and C's signatures back every machine lists
    the whole history."""
    alice = team.machine()
    a, b, c, d = (saved_and_pushed(alice, scaler(i), "m") for i in range(1, 5))
    for version in (b, c):
        path = f".models/{version.uuid}.sig"
        if alteration == "removed":
            team.bucket.remove(path)
        else:
            team.bucket.put(path, b"junk" if alteration == "junk" else altered_hmac(team.bucket.get(path)))

    carol = team.machine()
    assert versions(carol, "m") == [a.uuid, d.uuid] and carol.load("m").state == TeamScaler(4.0)
    assert set(repository(carol).links()) == {b.uuid, c.uuid}
    e = saved_and_pushed(carol, scaler(5), "m")
    assert e.parent_uuid == d.uuid
    assert versions(team.machine(), "m") == [a.uuid, d.uuid, e.uuid]
    assert repository(alice).push() == []  # Alice fetches Carol's version and puts B's and C's signatures back
    for catalog in (carol, alice, team.machine()):
        assert versions(catalog, "m") == [a.uuid, b.uuid, c.uuid, d.uuid, e.uuid]
        assert catalog.load("m").state == TeamScaler(5.0)


# --- a refusal made under the keys set then -----------------------------------------------------------------------


@pytest.mark.parametrize("what", ["commit signature", "withdrawal"])
def test_a_copy_refused_before_its_key_was_listed_is_taken_in_once_it_is_in_the_same_process(
        team, monkeypatch, what):
    """Alice, still on the team's earlier key, saves `m` (and withdraws v2); the stranger junks the file, and Carol,
    on the new key alone, fetches the junk; Alice's push puts the team's copy back, signed under the earlier key,
    and Carol's next fetch refuses it (it does not verify under her keys). In the same running process Carol then
    lists the earlier key: her next load by name takes the team's copy in."""
    keys(monkeypatch, KEY)
    alice = team.machine()
    v1 = saved_and_pushed(alice, scaler(1), "m")
    v2 = saved_and_pushed(alice, scaler(2), "m")
    if what == "withdrawal":
        alice.delete(v2.uuid)
        repository(alice).push()
    path = f".models/{v1.uuid}.sig" if what == "commit signature" else f".deleted/{v2.uuid}.sig"
    good = team.bucket.get(path)
    team.bucket.put(path, b"junk")

    keys(monkeypatch, NEW_KEY)
    carol = team.machine()
    repository(carol).fetch()  # she holds the junk: there was none before
    keys(monkeypatch, KEY)
    assert repository(alice).push() == [] and team.bucket.get(path) == good
    keys(monkeypatch, NEW_KEY)
    repository(carol).fetch()  # the team's copy, which does not verify under the new key alone: refused
    assert local_bytes(carol, path) == b"junk"

    keys(monkeypatch, NEW_KEY, KEY)  # as the team's refusals say: the earlier key listed
    if what == "commit signature":  # a load by name fetches
        assert carol.load("m").state == TeamScaler(2.0)
    else:
        assert list(carol.models()) == ["m"] and not carol.exists(v2.uuid)
    assert local_bytes(carol, path) == good
    held = repository(carol)
    assert held.record_fault(v1.uuid) is None and held.record_fault(v2.uuid) is None
    assert held.commits[v2.uuid].deleted == (what == "withdrawal")
    assert Repository(held.root, held._remote_client).push() == []  # and her next process agrees
    fresh = team.machine()
    assert fresh.load("m").state == TeamScaler(2.0) if what == "commit signature" else not fresh.exists(v2.uuid)


# --- a commit signature put back ---------------------------------------------------------------------------------


def verifies_under(monkeypatch, tmp_path, data, key_set):
    """Whether the commit signature ``data`` verifies the record it holds under the key ``key_set`` alone."""
    keys(monkeypatch, key_set)
    judged = tmp_path / "judged.sig"
    judged.write_bytes(data)
    signature = signing.read_record_signature(str(judged))
    return signing.record_signature_fault(signature, signature.record) is None


def test_a_commit_signature_put_back_keeps_the_entry_of_a_key_not_held_here(key, team, monkeypatch, tmp_path):
    """v1's commit signature on the remote holds the team's entry and an entry under a key Alice does not hold (the
    team's next key, which a teammate signed it under); the stranger alters the team's entry. Alice's push puts
    her entry back and keeps the other: the remote's copy verifies under either key."""
    alice = team.machine()
    v1 = saved_and_pushed(alice, scaler(1), "m")
    path = f".models/{v1.uuid}.sig"
    mine = signing.read_record_signature(f"{repository(alice).root}/{path}")
    content = json.loads(signing.record_signature_text(NEW_KEY.encode(), mine.archive_sha256, mine.record,
                                                       mine.archive_size, keep=mine.entries))
    assert {content["key"], *(entry["key"] for entry in content["others"])} == {
        signing.key_fingerprint(), signing.key_fingerprint(NEW_KEY.encode())}
    team_entry = content if content["key"] == signing.key_fingerprint() else content["others"][0]
    team_entry["hmac"] = "0" * 64  # the team's entry, altered
    team.bucket.put(path, json.dumps(content).encode("ascii"))
    repository(alice).push()
    put_back = team.bucket.get(path)
    assert verifies_under(monkeypatch, tmp_path, put_back, KEY)
    assert verifies_under(monkeypatch, tmp_path, put_back, NEW_KEY)


def test_an_archive_signature_put_back_gets_the_entry_of_a_key_not_held_here_from_the_copy_held(
        key, team, monkeypatch, tmp_path):
    """Alice's archive signature of v1 holds the team's entry and an entry under a key she does not hold (the
    team's next key); the remote's copy holds the team's entry alone, which verifies here. Her push gives it the
    other entry back: the remote's copy verifies under either key."""
    alice = team.machine()
    v1 = saved_and_pushed(alice, scaler(1), "m")
    root, path = repository(alice).root, v1.repo_path + signing.SIGNATURE_SUFFIX
    digest = signing.read_record_signature(f"{root}/.models/{v1.uuid}.sig").archive_sha256
    fields = commit_signature_fields(v1)
    held = signing.signature_text(NEW_KEY.encode(), None, fields, archive_digest=digest,
                                  keep=signing.held_entries(f"{root}/{path}"))
    with open(f"{root}/{path}", "w", encoding="ascii") as sink:
        sink.write(held)
    team.bucket.put(path, signing.signature_text(KEY.encode(), None, fields, archive_digest=digest).encode("ascii"))
    repository(alice).push()
    judged = tmp_path / "judged.sig"
    judged.write_bytes(team.bucket.get(path))
    for key_set in (KEY, NEW_KEY):
        keys(monkeypatch, key_set)
        assert signing.archive_signature_fault(str(judged), digest, fields) is None


def test_an_archive_signature_the_remote_holds_as_held_here_gets_the_signers_entry(key, team, monkeypatch, tmp_path):
    """Alice saved v1 under the team's key; the archive signature she holds, and the remote's, the very same bytes,
    hold only an entry under the team's next key (written again while the earlier key was not listed). On the next
    key, the earlier one listed, her push gives the remote's copy the entry of the key that signed v1, read from her
    own copy: machines still on that key verify the archive again."""
    alice = team.machine()
    v1 = saved_and_pushed(alice, scaler(1), "m")
    root, path = repository(alice).root, v1.repo_path + signing.SIGNATURE_SUFFIX
    digest = signing.read_record_signature(f"{root}/.models/{v1.uuid}.sig").archive_sha256
    fields = commit_signature_fields(v1)
    only_next = signing.signature_text(NEW_KEY.encode(), None, fields, archive_digest=digest)
    with open(f"{root}/{path}", "w", encoding="ascii") as sink:
        sink.write(only_next)
    team.bucket.put(path, only_next.encode("ascii"))
    keys(monkeypatch, NEW_KEY, KEY)
    Repository(root, repository(alice)._remote_client, default_repository=True).push()
    judged = tmp_path / "judged.sig"
    judged.write_bytes(team.bucket.get(path))
    for key_set in (KEY, NEW_KEY):
        keys(monkeypatch, key_set)
        assert signing.archive_signature_fault(str(judged), digest, fields) is None
