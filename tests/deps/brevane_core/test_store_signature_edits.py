"""What a stranger who edits the store's signatures, without the team's key, cannot do: a record edited inside a
commit signature whose HMAC is kept is never taken in as one that authenticates; two versions in a row whose
signatures were altered still order the history around them, so the latest loads by name and a save goes on it;
a signature a fetch refused under the keys set then is taken in once the earlier key that signed it is listed,
in the same running process; a push puts back the files of the keys it holds and never writes, nor takes in, the
file of a key it does not hold; a one-file signature of two keys that an earlier version wrote is taken in by
each key's holder as the file of that key's own; and an archive signature of the earliest form is never signed
anew. Machines are repository folders over our loopback S3 store, s3rver and the Artifactory loopback."""
import json
import logging
import os

import pytest
from store_paths import (
    commit_signature, delete_signature, earlier_commit_signature, earlier_delete_signature, fingerprint, local)
from test_store_histories import run, versions, way_out
from test_store_repairs import NEW_KEY, Team, keys, scaler, team  # noqa: F401 - fixtures
from test_store_signatures import KEY, TeamScaler, key, local_bytes, saved_and_pushed  # noqa: F401 - fixtures

from divevi_ro_zera.deps.brevane_core import signing
from divevi_ro_zera.deps.brevane_core.beta.catalog import Repository
from divevi_ro_zera.deps.brevane_core.beta.catalog._send import commit_signature_fields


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


def commit_signatures(version):
    """The store paths of the commit signature of ``version``: the file of the team key's own, and the same text in
    the one file earlier versions of the library read (both written at the save)."""
    return [commit_signature(version.uuid), earlier_commit_signature(version.uuid)]


def holds_it_signed(catalog, version):
    """Whether ``catalog`` holds ``version`` as the team signed it: its record, authenticated."""
    repo = repository(catalog)
    return repo.commits.get(version.uuid) == version and repo.record_fault(version.uuid) is None


# --- a record edited inside its signature ----------------------------------------------------------------------


@pytest.mark.parametrize("edit", ["another name", "another parent"])
@pytest.mark.parametrize("record_file", ["kept", "removed"])
def test_a_record_edited_inside_its_signature_is_never_taken_in_as_one_that_authenticates(
        key, team, caplog, edit, record_file):
    """The stranger edits the record that v3's commit signatures hold (the file of the team key's own and the one
    file earlier versions read: its name, or its parent, moving it onto v1 beside v2) and keeps the HMAC and every
    other field. A fresh machine never holds the edited record as one that authenticates, and no name or place of
    the edit shows: it takes in no signature that misstates the record it holds, so v3 takes no part; where the
    record file is there, v3 stands in the way on v2 (no save goes on v2 beside it, and `m` does not load by name,
    its latest may be v3); where the stranger removed it too, the history is v1 -> v2. The push of its saver puts
    the file of the team key's own back, and the fresh machine then holds v3 as signed."""
    alice = team.machine()
    v1 = saved_and_pushed(alice, scaler(1), "m")
    v2 = saved_and_pushed(alice, scaler(2), "m")
    v3 = saved_and_pushed(alice, scaler(3), "m")
    changes = {"name": "m-stranger"} if edit == "another name" else {"parent_uuid": str(v1.uuid)}
    for path in commit_signatures(v3):
        team.bucket.put(path, edited_signature(team.bucket.get(path), **changes))
    if record_file == "removed":
        team.bucket.remove(f".models/{v3.uuid}")

    caplog.set_level(logging.WARNING)
    carol = team.machine()
    assert list(carol.models()) == ["m"]
    repo = repository(carol)
    assert versions(carol, "m") == [v1.uuid, v2.uuid] and carol.load(v2.uuid).state == TeamScaler(2.0)
    if record_file == "kept":
        held = repo.commits[v3.uuid]  # as its record file names it (held as a note: no key here verifies it)
        assert (held.uuid, held.name, held.parent_uuid) == (v3.uuid, v3.name, v3.parent_uuid)
        assert v3.uuid not in repo.members()
        assert repo.record_fault(v3.uuid) is not None
        with pytest.raises(signing.AlteredArchiveError, match="is not loaded by name") as info:
            carol.load("m")
        assert str(v3.uuid) in str(info.value)
        with pytest.raises(ValueError, match="^Parent already has child with this name") as info:
            carol.save(scaler(30), ["en"], model_name="m")
        assert str(v3.uuid) in str(info.value)
    else:
        assert v3.uuid not in repo.members() and carol.load("m").state == TeamScaler(2.0)
    assert repository(alice).push() == []
    path = commit_signature(v3.uuid)
    assert team.bucket.get(path) == local_bytes(alice, path)
    for catalog in (carol, team.machine()):
        assert list(catalog.models()) == ["m"] and holds_it_signed(catalog, v3)
        assert versions(catalog, "m") == [v1.uuid, v2.uuid, v3.uuid] and catalog.load("m").state == TeamScaler(3.0)
    v4 = saved_and_pushed(carol, scaler(4), "m")
    assert v4.parent_uuid == v3.uuid and team.machine().load("m").state == TeamScaler(4.0)


@pytest.mark.parametrize("edit", ["another name", "another parent"])
def test_the_one_file_whose_record_was_edited_is_put_back_by_its_writers_push(key, team, edit):
    """The stranger edits the record that the one file earlier versions read of v3's commit signature holds (its
    name, or its parent, moving it onto v1), and keeps its HMAC: the record it holds does not verify (earlier
    versions read no other file), and the push of v3's saver, who wrote that file, puts hers back."""
    alice = team.machine()
    v1 = saved_and_pushed(alice, scaler(1), "m")
    saved_and_pushed(alice, scaler(2), "m")
    v3 = saved_and_pushed(alice, scaler(3), "m")
    path = earlier_commit_signature(v3.uuid)
    changes = {"name": "m-stranger"} if edit == "another name" else {"parent_uuid": str(v1.uuid)}
    team.bucket.put(path, edited_signature(team.bucket.get(path), **changes))
    assert repository(alice).push() == []
    assert team.bucket.get(path) == local_bytes(alice, path)


@pytest.mark.parametrize("alteration", ["junk", "another name", "another parent"])
def test_a_version_the_stranger_hid_is_never_put_back_beside_a_teammates_save_on_its_parent(key, team, alteration):
    """The stranger removes the record file of the team's latest version v3 and junks its commit signatures (the
    file of the team key's own and the one file earlier versions read), or edits the record inside them, moving it
    to another name or parent: no teammate sees v3 as a version of `m` on v2, so Carol's save goes on v2 and her
    push sends it. Alice, who holds v3 signed, must then not put v3 back
    beside Carol's version (the name would branch on the remote, and no machine could load it by name): her push
    holds v3 back as a push of it would be, naming the way out, and every machine keeps the one history; the way
    out, run as it stands, keeps Alice's work."""
    alice = team.machine()
    v1 = saved_and_pushed(alice, scaler(1), "m")
    v2 = saved_and_pushed(alice, scaler(2), "m")
    v3 = saved_and_pushed(alice, scaler(3), "m")
    for path in commit_signatures(v3):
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
    """With A <- B <- C <- D of `m` pushed, the stranger alters the commit signatures of both B and C (the files of
    the team key's own and the one files earlier versions read). A fresh machine lists the history A, D (B and C
    order it, and take no part), loads D by name and saves on it; its push goes up beside nothing, and once a
    holder's push has put B's and C's signatures back every machine lists the whole history."""
    alice = team.machine()
    a, b, c, d = (saved_and_pushed(alice, scaler(i), "m") for i in range(1, 5))
    for version in (b, c):
        for path in commit_signatures(version):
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
    """Alice, still on the team's earlier key, saves `m` (and withdraws v2); the stranger junks the file of that
    key's own and the one file earlier versions read, and Carol, on the new key alone, fetches: she holds no copy of
    either (the first is at the name of a key she does not hold, the second verifies under none of hers). Alice's
    push puts the team's files back, and Carol's next fetch still takes nothing in of them. In the same running
    process Carol then lists the earlier key: her next load by name takes the team's copy in, as the file of the
    earlier key's own (never the one file itself)."""
    keys(monkeypatch, KEY)
    alice = team.machine()
    v1 = saved_and_pushed(alice, scaler(1), "m")
    v2 = saved_and_pushed(alice, scaler(2), "m")
    if what == "withdrawal":
        alice.delete(v2.uuid)
        repository(alice).push()
        path, one_file = delete_signature(v2.uuid, key=KEY), earlier_delete_signature(v2.uuid)
    else:
        path, one_file = commit_signature(v1.uuid, key=KEY), earlier_commit_signature(v1.uuid)
    good = {p: team.bucket.get(p) for p in (path, one_file)}
    for p in good:
        team.bucket.put(p, b"junk")

    def held_by_carol():
        return [p for p in good if os.path.lexists(local(repository(carol).root, p))]

    keys(monkeypatch, NEW_KEY)
    carol = team.machine()
    repository(carol).fetch()
    assert held_by_carol() == []
    keys(monkeypatch, KEY)
    assert repository(alice).push() == []
    for p, data in good.items():
        assert team.bucket.get(p) == data, p
    keys(monkeypatch, NEW_KEY)
    repository(carol).fetch()  # the team's copies, which do not verify under the new key alone: refused
    assert held_by_carol() == []

    keys(monkeypatch, NEW_KEY, KEY)  # as the team's refusals say: the earlier key listed
    if what == "commit signature":  # a load by name fetches
        assert carol.load("m").state == TeamScaler(2.0)
    else:
        assert list(carol.models()) == ["m"] and not carol.exists(v2.uuid)
    assert held_by_carol() == [path] and local_bytes(carol, path) == good[path]
    held = repository(carol)
    assert held.record_fault(v1.uuid) is None and held.record_fault(v2.uuid) is None
    assert held.commits[v2.uuid].deleted == (what == "withdrawal")
    assert Repository(held.root, held._remote_client).push() == []  # and her next process agrees
    fresh = team.machine()
    assert fresh.load("m").state == TeamScaler(2.0) if what == "commit signature" else not fresh.exists(v2.uuid)


# --- what a push puts back, and what it never writes ----------------------------------------------------------------


def verifies_under(monkeypatch, tmp_path, data, key_set, at=None):
    """Whether the commit signature ``data`` verifies the record it holds under the key ``key_set`` alone, read as
    the file at the name of the key ``at`` (None: as the one file earlier versions read)."""
    keys(monkeypatch, key_set)
    judged = tmp_path / "judged.sig"
    judged.write_bytes(data)
    signature = signing.read_record_signature(str(judged), fingerprint=None if at is None else fingerprint(at))
    return signing.record_signature_fault(signature, signature.record) is None


def signature_held(catalog, version):
    """The ``RecordSignature`` of ``version`` that ``catalog`` holds at the name of the key set now."""
    return signing.read_record_signature(local(repository(catalog).root, commit_signature(version.uuid)),
                                         fingerprint=signing.key_fingerprint())


def test_a_commit_signature_put_back_leaves_the_file_of_a_key_not_held_here_as_it_is(key, team, monkeypatch,
                                                                                     tmp_path):
    """Beside the team's file of v1's commit signature, the remote holds one at the name of a key Alice does not
    hold (the team's next key, under which a teammate signed it); the stranger alters the team's entry in the team's
    file. Alice's push puts her file back and never writes, nor takes in, the other key's: the remote's copies
    verify under either key, the other key's as it was, and machines of either key load v1."""
    alice, wire = team.wired()
    v1 = saved_and_pushed(alice, scaler(1), "m")
    mine = signature_held(alice, v1)
    theirs_path = commit_signature(v1.uuid, key=NEW_KEY)
    theirs = signing.record_signature_text(NEW_KEY.encode(), mine.archive_sha256, mine.record,
                                           mine.archive_size).encode("ascii")
    team.bucket.put(theirs_path, theirs)
    path = commit_signature(v1.uuid)
    content = json.loads(team.bucket.get(path))
    content["hmac"] = "0" * 64  # the team's entry, altered
    team.bucket.put(path, json.dumps(content).encode("ascii"))
    wire.uploads.clear()
    repository(alice).push()
    assert path in wire.uploads and theirs_path not in wire.uploads
    assert team.bucket.get(path) == local_bytes(alice, path) and team.bucket.get(theirs_path) == theirs
    assert not os.path.lexists(local(repository(alice).root, theirs_path))
    assert verifies_under(monkeypatch, tmp_path, team.bucket.get(path), KEY, at=KEY)
    assert verifies_under(monkeypatch, tmp_path, team.bucket.get(theirs_path), NEW_KEY, at=NEW_KEY)
    for key_set in (KEY, NEW_KEY):
        keys(monkeypatch, key_set)
        assert team.machine().load("m").state == TeamScaler(1.0), key_set


def test_a_one_file_signature_of_two_keys_is_taken_in_by_each_keys_holder_as_its_own_file(key, team, monkeypatch,
                                                                                          tmp_path):
    """A store an earlier version of the library wrote: v1's commit signature is the one file alone, holding the
    entries of the team's key and of its next key (a teammate signed it under that key too). Alice (the team's key)
    and Nick (the next key) each take in their own key's entry as the file of that key's own, and each push sends
    that file alone: never the other key's, nor the one file, which verifies under their keys and stays as it is.
    The stranger then junks both keys' files: each holder's next push puts back its own key's file alone, and
    machines of either key load v1 again."""
    saver = team.machine()
    v1 = saved_and_pushed(saver, scaler(1), "m")
    mine = signature_held(saver, v1)
    nexts = signing.record_signature_of(json.loads(signing.record_signature_text(
        NEW_KEY.encode(), mine.archive_sha256, mine.record, mine.archive_size)), fingerprint=fingerprint(NEW_KEY))
    one_file = signing.signature_file_text(
        [mine.entries[0], nexts.entries[0]], sort_keys=True, archive_sha256=mine.archive_sha256, record=mine.record,
        archive_size=mine.archive_size).encode("ascii")
    assert verifies_under(monkeypatch, tmp_path, one_file, KEY) and verifies_under(monkeypatch, tmp_path, one_file,
                                                                                    NEW_KEY)
    keys(monkeypatch, KEY)
    team.bucket.remove(commit_signature(v1.uuid))
    team.bucket.put(earlier_commit_signature(v1.uuid), one_file)
    holders = []
    for key_set in (KEY, NEW_KEY):
        keys(monkeypatch, key_set)
        machine, wire = team.wired()
        assert machine.load("m").state == TeamScaler(1.0), key_set
        holders.append((key_set, machine, wire))
    for first, (key_set, machine, wire) in [(True, holder) for holder in holders] + [(False, h) for h in holders]:
        keys(monkeypatch, key_set)
        wire.uploads.clear()
        assert repository(machine).push() == []
        own = commit_signature(v1.uuid, key=key_set)
        assert wire.uploads == ([own] if first else []), (key_set, wire.uploads)  # the second push: nothing new
        assert team.bucket.get(own) == local_bytes(machine, own), key_set
        assert json.loads(local_bytes(machine, own))["key"] == fingerprint(key_set) and \
            "others" not in json.loads(local_bytes(machine, own))
        assert not os.path.lexists(local(repository(machine).root, earlier_commit_signature(v1.uuid)))
    assert team.bucket.get(earlier_commit_signature(v1.uuid)) == one_file
    for key_set, _, _ in holders:
        team.bucket.put(commit_signature(v1.uuid, key=key_set), b"junk")
    for key_set, machine, wire in holders:
        keys(monkeypatch, key_set)
        wire.uploads.clear()
        repository(machine).push()
        assert wire.uploads == [commit_signature(v1.uuid, key=key_set)], (key_set, wire.uploads)
        assert team.bucket.get(commit_signature(v1.uuid, key=key_set)) == local_bytes(
            machine, commit_signature(v1.uuid, key=key_set))
    for key_set in (KEY, NEW_KEY):
        keys(monkeypatch, key_set)
        assert team.machine().load("m").state == TeamScaler(1.0), key_set


def fetched(catalog):
    """``catalog`` once it fetched (a load by commit id looks in what the repository holds)."""
    catalog.models()
    return catalog


def saved_in_the_earliest_form(team):
    """Alice's machine (wired) and v1 of `m` as the earliest versions of the library saved it: no commit
    signature, the archive's signature beside the archive, under the key set now; pushed. Returns (Alice, her
    remote, v1, the store path of the archive signature, its bytes)."""
    alice, wire = team.wired()
    v1 = alice.save(scaler(1), ["en"], model_name="m")
    root = repository(alice).root
    for path in (commit_signature(v1.uuid), earlier_commit_signature(v1.uuid)):
        os.remove(local(root, path))
    signing.write_signature(local(root, v1.repo_path), commit_signature_fields(v1))
    path = signing.signature_path(v1.repo_path)
    repository(alice).push()
    assert team.bucket.get(path) == local_bytes(alice, path)
    return alice, wire, v1, path, local_bytes(alice, path)


def test_an_archive_signature_of_the_earliest_form_is_never_signed_anew(key, team, monkeypatch):
    """Alice holds v1 as the earliest versions of the library saved it (``saved_in_the_earliest_form``). On the
    next key, the earlier one listed, her push writes no signature of v1 anew (neither an archive signature under
    the new key nor a commit signature: a version is signed at its save alone), and a machine still on the earlier
    key loads v1 by its commit id, as a rotated one does."""
    alice, wire, v1, path, held = saved_in_the_earliest_form(team)
    keys(monkeypatch, NEW_KEY, KEY)
    wire.uploads.clear()
    Repository(repository(alice).root, repository(alice)._remote_client, default_repository=True).push()
    assert wire.uploads == [] and team.bucket.get(path) == held and local_bytes(alice, path) == held
    assert not [p for p in team.bucket.keys() if p.startswith(f".models/{v1.uuid}.")]
    for key_set in ((KEY,), (NEW_KEY, KEY)):
        keys(monkeypatch, *key_set)
        assert fetched(team.machine()).load(v1.uuid).state == TeamScaler(1.0), key_set


def test_an_archive_signature_of_the_earliest_form_a_stranger_junked_is_put_back_by_its_holder(key, team):
    """The stranger junks the archive signature of Alice's v1 of the earliest form (its only signature): no machine
    loads v1 then; her next push puts hers back, so a fresh machine loads it again."""
    alice, _, v1, path, held = saved_in_the_earliest_form(team)
    team.bucket.put(path, b"junk")
    with pytest.raises(signing.AlteredArchiveError):
        fetched(team.machine()).load(v1.uuid)
    repository(alice).push()
    assert team.bucket.get(path) == held
    assert fetched(team.machine()).load(v1.uuid).state == TeamScaler(1.0)
