"""Each key signs into a file of its own, so what a stranger without the key writes over the team's signatures is
undone by the next push of any machine that holds them verified, however many entries the junk holds: eight junk
entries over a withdrawal (at the team key's name and in the one file earlier versions read) and over a commit
signature are put back by one push, and the push after it sends nothing; junk over the latest version's signature
leaves the name loadable and savable once the holder pushed; padding the team's files with junk changes nothing a
rotation does (the new key's own file is always added); and a file at the name of a key nobody holds is never
downloaded. Machines are repository folders over our loopback S3 store, s3rver and the Artifactory loopback."""
import json
import os
import uuid
import warnings

import pytest
from store_paths import (
    commit_signature, delete_signature, earlier_commit_signature, earlier_delete_signature, fingerprint, local)
from test_store_histories import again
from test_store_repairs import keys, remote_for, scaler, team  # noqa: F401 - fixtures
from test_store_signatures import KEY, TeamScaler, key, local_bytes, saved_and_pushed  # noqa: F401 - fixtures

from divevi_ro_zera.deps.brevane_core import signing
from divevi_ro_zera.deps.brevane_core.beta.remotes import base

ROTATED = "the team's key after the rotation"
NOBODYS = "a key no machine of the team holds"


class Wire:
    """A machine's remote that records the paths it downloads (``gets``) and uploads (``puts``), each transfer
    handed on to ``client`` as the library would make it."""

    def __init__(self, client):
        self.client, self.gets, self.puts = client, [], []

    def __getattr__(self, attribute):
        return getattr(self.client, attribute)

    def download_tagged(self, source_path, destination_path, limit):
        self.gets.append(source_path)
        return base.download_tagged(self.client, source_path, destination_path, limit)

    def download_at_most(self, source_path, destination_path, limit):
        return self.download_tagged(source_path, destination_path, limit)[0]

    def download(self, source_path, destination_path):
        self.gets.append(source_path)
        return self.client.download(source_path, destination_path)

    def upload_tagged(self, source_file, destination_path):
        self.puts.append(destination_path)
        return base.upload_tagged(self.client, source_file, destination_path)

    def upload(self, source_file, destination_path):
        self.puts.append(destination_path)
        return self.client.upload(source_file, destination_path)

    def clear(self):
        self.gets.clear()
        self.puts.clear()


def wired(team):
    """A new machine of ``team`` whose remote records its transfers: (the machine, its ``Wire``)."""
    wire = Wire(remote_for(team.bucket))
    return team.machine(wire), wire


def eight_junk_entries(data):
    """The signature file ``data`` with its entries replaced by eight under fingerprints no machine holds (its top
    entry and seven "others"), as a stranger writes it in one PUT: what it says of the record stays."""
    content = json.loads(data)
    sized = "size_hmac" in content
    for field in ("hmac", "key", "size_hmac", "others"):
        content.pop(field, None)

    def junk():
        entry = {"hmac": os.urandom(32).hex(), "key": os.urandom(8).hex()}
        if sized:
            entry["size_hmac"] = os.urandom(32).hex()
        return entry

    content.update(junk())
    content["others"] = [junk() for _ in range(signing.MAX_ENTRIES - 1)]
    return json.dumps(content).encode()


def padded_behind_the_team(data):
    """The signature file ``data`` with seven junk entries put under "others", its top entry (the team's) kept."""
    content = json.loads(data)
    sized = "size_hmac" in content
    content["others"] = [dict({"hmac": os.urandom(32).hex(), "key": os.urandom(8).hex()},
                              **({"size_hmac": os.urandom(32).hex()} if sized else {}))
                         for _ in range(signing.MAX_ENTRIES - 1)]
    return json.dumps(content).encode()


def verifies(data, scratch, folder, commit_uuid, at=None):
    """Whether the signature bytes ``data`` of ``commit_uuid`` in ``folder`` (".models" or ".deleted"), judged in
    the folder ``scratch``, verify under the keys set now: through the entry of the key of fingerprint ``at`` (a
    key's own file), or, ``at`` None, through any of its entries (the one file earlier versions read)."""
    path = os.path.join(str(scratch), f"judged-{uuid.uuid4().hex}")
    with open(path, "wb") as sink:
        sink.write(data)
    if folder == ".deleted":
        return signing.delete_record_fault(path, commit_uuid, at) is None
    try:
        signature = signing.read_record_signature(path, fingerprint=at)
    except ValueError:
        return False
    return signature.record.get("uuid") == str(commit_uuid) and \
        signing.record_signature_fault(signature, signature.record) is None


def a_withdrawn_version(alice):
    """Alice saves v1 and v2 of `m`, withdraws v2 and pushes: (v1, v2)."""
    v1 = alice.save(scaler(1), ["en"], model_name="m")
    v2 = alice.save(scaler(2), ["en"], model_name="m")
    alice.delete(v2.uuid)
    alice.repositories[0].push()
    return v1, v2


def store_warnings(caught):
    return [str(w.message) for w in caught if issubclass(w.category, signing.StoreWarning)]


# --- eight junk entries over the team's files ------------------------------------------------------------------


def test_eight_junk_entries_over_a_withdrawal_and_a_commit_signature_are_put_back_by_one_push_of_a_holder(
        key, team, tmp_path):
    """The stranger writes eight junk entries, one PUT a file, over v2's withdrawal (at the team key's name and in
    the one file earlier versions read) and over v1's commit signature (both forms). A machine that joins then sees
    the withdrawn v2 live and cannot load v1. Alice's next push, with nothing to delete by hand and no warning,
    makes every one of those files verify for the team again (her own key's files are her very bytes); new machines
    see v2 withdrawn and load v1; her push after that sends nothing, and neither does one of her next process."""
    alice, wire = wired(team)
    v1, v2 = a_withdrawn_version(alice)
    fp = fingerprint(KEY)
    junked = {delete_signature(v2.uuid): (".deleted", v2.uuid, fp),
              earlier_delete_signature(v2.uuid): (".deleted", v2.uuid, None),
              commit_signature(v1.uuid): (".models", v1.uuid, fp),
              earlier_commit_signature(v1.uuid): (".models", v1.uuid, None)}
    for path in junked:
        team.bucket.put(path, eight_junk_entries(team.bucket.get(path)))
        assert not verifies(team.bucket.get(path), tmp_path, *junked[path])
    early = team.machine()
    early.models()
    assert early.exists(v2.uuid)
    with pytest.raises(signing.AlteredArchiveError):
        early.load(v1.uuid)

    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        alice.repositories[0].push()
    assert store_warnings(caught) == []
    for path, (folder, commit_uuid, at) in junked.items():
        assert verifies(team.bucket.get(path), tmp_path, folder, commit_uuid, at), path
        if at is not None:
            assert team.bucket.get(path) == local_bytes(alice, path)
    for machine in (team.machine(), team.machine()):
        machine.models()
        assert not machine.exists(v2.uuid)
        assert machine.load(v1.uuid).state == TeamScaler(1.0)
    for pusher in (alice, again(alice)):  # her next push, and the push of her next process
        wire.clear()
        pusher.repositories[0].push()
        assert wire.puts == []


def test_eight_junk_entries_over_the_latest_versions_commit_signature_leave_the_name_loadable_once_its_holder_pushed(
        key, team):
    """The stranger writes eight junk entries over the commit signature of v2, the latest version of `m` (both
    forms). After Alice's next push a new machine loads `m` by name (v2) and saves `m` on it."""
    alice = team.machine()
    saved_and_pushed(alice, scaler(1), "m")
    v2 = saved_and_pushed(alice, scaler(2), "m")
    for path in (commit_signature(v2.uuid), earlier_commit_signature(v2.uuid)):
        team.bucket.put(path, eight_junk_entries(team.bucket.get(path)))
    with pytest.raises(signing.AlteredArchiveError, match="is not loaded by name"):
        team.machine().load("m")  # v2 does not verify there, and follows v1
    alice.repositories[0].push()
    carol = team.machine()
    assert carol.load("m").state == TeamScaler(2.0)
    v3 = carol.save(scaler(3), ["en"], model_name="m")
    assert v3.parent_uuid == v2.uuid
    carol.repositories[0].push()
    assert team.machine().load("m").state == TeamScaler(3.0)


# --- a rotation over padded files -------------------------------------------------------------------------------


def rotated_view(team, monkeypatch, name, pad):
    """Alice (the team's key) saves v1 and v2 of ``name``, withdraws v2 and pushes; with ``pad`` the stranger then
    puts seven junk entries behind the team's entry in each of their signature files (both forms). The team
    rotates: Alice (the new key, the earlier one listed) saves v3 of ``name``, withdraws v1 and pushes twice.
    Returns (what a machine with the new key alone sees, what one with both keys sees, the versions); each view
    names the versions by their place (v1, v2, v3)."""
    keys(monkeypatch, KEY)
    alice = team.machine()
    v1, v2 = (alice.save(scaler(i), ["en"], model_name=name) for i in (1, 2))
    alice.delete(v2.uuid)
    alice.repositories[0].push()
    if pad:
        for path in (delete_signature(v2.uuid), earlier_delete_signature(v2.uuid), commit_signature(v1.uuid),
                     earlier_commit_signature(v1.uuid), commit_signature(v2.uuid), earlier_commit_signature(v2.uuid)):
            team.bucket.put(path, padded_behind_the_team(team.bucket.get(path)))
    keys(monkeypatch, ROTATED, KEY)
    v3 = alice.save(scaler(3), ["en"], model_name=name)
    alice.delete(v1.uuid)
    for _ in range(2):
        alice.repositories[0].push()
    versions = (v1, v2, v3)
    place = {version.uuid: f"v{i + 1}" for i, version in enumerate(versions)}

    def view(*machine_keys):
        keys(monkeypatch, *machine_keys)
        machine = team.machine()
        listed = [place.get(r.uuid, "other") for r in machine.models(show_deleted=True).get(name, [])]
        live = [machine.exists(version.uuid) for version in versions]
        loads = []
        for model in (name, *(version.uuid for version in versions)):
            try:
                loads.append(machine.load(model).state)
            except (signing.StoreRefusal, ValueError) as refusal:
                loads.append(type(refusal).__name__)
        return listed, live, loads

    return view(ROTATED), view(ROTATED, KEY), versions


def test_padding_the_teams_files_changes_nothing_a_rotation_signs(team, monkeypatch, tmp_path):
    """The team's files of `m` stay as the team wrote them; those of `p`, the stranger pads with seven junk entries
    behind the team's. After the same rotation of both, a machine with the new key alone, and one with both keys,
    see `p` as they see `m`; and the rotation's signatures of `p` are at the new key's own name, verifying under it
    (a full file of the earlier key's leaves its room as it was)."""
    control = rotated_view(team, monkeypatch, "m", pad=False)
    padded = rotated_view(team, monkeypatch, "p", pad=True)
    assert padded[:2] == control[:2]
    new_only, both, (v1, v2, v3) = padded
    assert both == (["v1", "v2", "v3"], [False, False, True], [TeamScaler(3.0), "ValueError", "ValueError",
                                                               TeamScaler(3.0)])
    keys(monkeypatch, ROTATED)
    rotated = fingerprint(ROTATED)
    for path, folder, commit_uuid in ((commit_signature(v3.uuid, ROTATED), ".models", v3.uuid),
                                      (delete_signature(v1.uuid, ROTATED), ".deleted", v1.uuid)):
        assert verifies(team.bucket.get(path), tmp_path, folder, commit_uuid, rotated), path
    assert new_only[0] == ["v3"] and new_only[2][0] == new_only[2][3] == TeamScaler(3.0)


# --- a file at the name of a key nobody holds --------------------------------------------------------------------


def test_files_at_the_name_of_a_key_nobody_holds_are_never_downloaded(key, team):
    """The stranger writes files at the name of a key no machine of the team holds: eight junk entries for v1's
    commit and v2's withdrawal, a large file for a version nobody saved. No fetch, load or push of a machine of the
    team downloads any of them (nor a later process's), and nothing of them is held."""
    alice, alices_wire = wired(team)
    v1, v2 = a_withdrawn_version(alice)
    keys_files = {
        commit_signature(v1.uuid, NOBODYS): eight_junk_entries(team.bucket.get(commit_signature(v1.uuid))),
        delete_signature(v2.uuid, NOBODYS): eight_junk_entries(team.bucket.get(delete_signature(v2.uuid))),
        commit_signature(uuid.uuid4(), NOBODYS): os.urandom(512 * 1024),
    }
    for path, data in keys_files.items():
        team.bucket.put(path, data)
    bob, bobs_wire = wired(team)
    bob.models()
    assert bob.load(v1.uuid).state == TeamScaler(1.0) and not bob.exists(v2.uuid)
    assert commit_signature(v1.uuid) in bobs_wire.gets  # the wire sees the machine's downloads
    again(bob).models()
    alices_wire.clear()
    alice.repositories[0].push()
    again(alice).repositories[0].push()
    for wire in (alices_wire, bobs_wire):
        assert not set(wire.gets) & set(keys_files)
        assert not set(wire.puts) & set(keys_files)
    for machine in (alice, bob):
        assert not any(os.path.lexists(local(machine.repositories[0].root, path)) for path in keys_files)
    assert all(team.bucket.get(path) == data for path, data in keys_files.items())
