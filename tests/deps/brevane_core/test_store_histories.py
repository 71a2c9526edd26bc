"""Histories of model names that someone who can write the store, without the team's key, cannot break: records
that do not authenticate, or whose parent links no commit makes, take no part; a withdrawal reaches every
machine whatever the store held before and after a key rotation; push never branches a name on the remote,
and the way out its refusal names, run as it stands, keeps the user's work at every step. Machines are
repository folders over one bucket: our loopback S3 store and s3rver."""
import logging
import os
import uuid
from uuid import UUID

import pytest
from catalog_blocks import TeamBlock
from store_paths import commit_signature, delete_signature, earlier_commit_signature, earlier_delete_signature
from test_store_signatures import (  # noqa: F401 - fixtures
    KEY, TeamScaler, bucket, forge, key, local_bytes, machines, no_key, saved_and_pushed)

from divevi_ro_zera.deps.brevane_core import signing
from divevi_ro_zera.deps.brevane_core.beta.catalog import ArtifactCatalog, Repository
from divevi_ro_zera.deps.brevane_core.beta.catalog._refusals import SHOWN


@pytest.fixture(params=["key", "no key"])
def keyed(request, monkeypatch):
    """Both ways a team works: with its store key set, and without one (then a load from a remote says
    ``trusted=True``)."""
    if request.param == "key":
        monkeypatch.setenv(signing.KEY_VARIABLE, KEY)
        return {}
    monkeypatch.delenv(signing.KEY_VARIABLE, raising=False)
    return {"trusted": True}


def state(catalog, model, **kwargs):
    return catalog.load(model, **kwargs).state


def versions(catalog, name):
    return [record.uuid for record in catalog.models()[name]]


def again(catalog):
    """A new catalog object over the same folder and remote: the machine after a restart."""
    repo = catalog.repositories[0]
    return ArtifactCatalog([Repository(repo.root, repo._remote_client, default_repository=True)])


def way_out(message):
    """The code that the refusal of a push gives as its way out, one statement per line (after the words that
    introduce it, which without a key also say what a trusted load runs)."""
    code = message.split("skip the first line", 1)[1].split("):\n", 1)[1]
    return code.split("\nCannot push commit", 1)[0].splitlines()


def run(lines, catalog):
    """Run the lines of a way out as they stand, with the names the message gives them."""
    exec("\n".join(lines), {"catalog": catalog, "repository": catalog.repositories[0], "UUID": UUID})


def planted(bucket, record, **changes):
    """A record put into the store by someone without the key, with a fresh id unless given."""
    commit_id = changes.pop("uuid", uuid.uuid4())
    changes.setdefault("repo_path", record.repo_path.replace(str(record.uuid), str(commit_id)))
    return forge(bucket, record, uuid=commit_id, **changes)


# --- records that take part ----------------------------------------------------------------------------------


@pytest.mark.parametrize("shape", ["its own parent", "a cycle of two"])
def test_a_planted_record_takes_no_name_away(keyed, machines, bucket, caplog, shape):
    """One record file (no archive, no signature) put into the store beside a model's latest version: every
    machine loads and saves the name as before, and a warning names the record."""
    alice = machines()
    v1 = saved_and_pushed(alice, TeamBlock(TeamScaler(1.0)), "m")
    if shape == "its own parent":
        commit_id = uuid.uuid4()
        plants = [planted(bucket, v1, uuid=commit_id, parent_uuid=commit_id)]
    else:
        x, y = uuid.uuid4(), uuid.uuid4()
        plants = [planted(bucket, v1, uuid=x, parent_uuid=y), planted(bucket, v1, uuid=y, parent_uuid=x)]
    caplog.set_level(logging.WARNING)
    bob = machines()
    for catalog in (bob, alice):
        assert state(catalog, "m", **keyed) == TeamScaler(1.0) and versions(catalog, "m") == [v1.uuid]
    assert all(any(str(p.uuid) in r.getMessage() for r in caplog.records) for p in plants)
    v2 = saved_and_pushed(bob, TeamBlock(TeamScaler(2.0)), "m")
    assert v2.parent_uuid == v1.uuid
    # Withdrawing the planted records, as a team may do, changes nothing for anyone.
    for record in plants:
        alice.delete(record.uuid)
    alice.repositories[0].push()
    for catalog in (machines(), alice, bob):
        assert state(catalog, "m", **keyed) == TeamScaler(2.0) and versions(catalog, "m") == [v1.uuid, v2.uuid]
    assert saved_and_pushed(alice, TeamBlock(TeamScaler(3.0)), "m").parent_uuid == v2.uuid


def test_record_fields_edited_in_the_store_change_nothing_on_a_machine_that_fetches_later(key, machines, bucket):
    alice = machines()
    v1 = saved_and_pushed(alice, TeamBlock(TeamScaler(1.0)), "m")
    forge(bucket, v1, kind="resource", feature="evil", algorithm="evil", languages=["cobol"],
          module_id="00000000-0000-0000-0000-000000000000", library_version="99")  # the same id: edited
    carol = machines()
    for criteria in ({"kind": "block"}, {"feature": v1.feature}, {"algorithm": v1.algorithm}, {"language": "en"}):
        assert list(carol.models(**criteria)) == ["m"], criteria
    assert carol.repositories[0].commits[v1.uuid] == v1  # the record as it was signed
    assert state(carol, "m") == TeamScaler(1.0)
    assert saved_and_pushed(carol, TeamBlock(TeamScaler(2.0)), "m").parent_uuid == v1.uuid
    assert state(alice, "m") == TeamScaler(2.0)


def withdraw_code(message):
    """The code of a refusal's way out for a version that is none of the team's: withdraw it."""
    return message.split("withdraw them and save again: ", 1)[1].split("\n", 1)[0]


@pytest.mark.parametrize("plant", ["unsigned, of the same kind", "unsigned, of another kind",
                                   "signed with the store key of a stranger",
                                   "signed with the store key of a stranger, at the team key's name",
                                   "signed with the store key of a stranger, in the one file earlier versions read",
                                   "with a signed version's signature"])
def test_a_planted_version_that_does_not_verify_is_no_free_place(key, machines, bucket, caplog, tmp_path, plant):
    """A record beside the latest version, which the key does not verify: it takes no part (the name lists as
    before, and loads by name nothing that may not be the team's latest: the version before it loads by its
    commit id), but nothing tells it from a version of the team whose signature the store lost, so a save beside
    it, and a push of a version saved beside it, are refused naming it until it is withdrawn, as the refusal's
    code does; then every machine saves and loads the name as one history."""
    alice = machines()
    v1 = saved_and_pushed(alice, TeamBlock(TeamScaler(1.0)), "m")
    offline = alice.save(TeamBlock(TeamScaler(2.0)), ["en"], model_name="m")  # saved before the plant was seen
    changes = {"kind": "workflow", "repo_path": "workflows/x/y/m.zip"} if plant.endswith("another kind") else {}
    rival = planted(bucket, v1, parent_uuid=v1.uuid, **changes)
    if plant.startswith("signed with"):
        stranger = b"a stranger's key"
        path = {"signed with the store key of a stranger": commit_signature(rival.uuid, key=stranger),
                "signed with the store key of a stranger, at the team key's name": commit_signature(rival.uuid),
                }.get(plant, earlier_commit_signature(rival.uuid))
        bucket.put(path, signing.record_signature_text(stranger, "0" * 64, Repository._record_object(rival)).encode())
    elif plant.startswith("with a signed"):
        bucket.put(rival.repo_path, local_bytes(alice, v1.repo_path))
        bucket.put(commit_signature(rival.uuid), local_bytes(alice, commit_signature(v1.uuid)))
    caplog.set_level(logging.WARNING)
    bob = machines()
    assert versions(bob, "m") == [v1.uuid]
    with pytest.raises(signing.AlteredArchiveError, match="is not loaded by name") as info:
        bob.load("m")
    assert str(rival.uuid) in str(info.value) and f"catalog.delete(UUID('{rival.uuid}'))" in str(info.value)
    assert state(bob, v1.uuid) == TeamScaler(1.0)
    assert any(str(rival.uuid) in r.getMessage() and "take no part" in r.getMessage() for r in caplog.records)
    with pytest.raises(signing.StoreRefusal):
        bob.load(rival.uuid)
    with pytest.raises(ValueError) as info:
        bob.save(TeamBlock(TeamScaler(3.0)), ["en"], model_name="m")
    message = str(info.value)
    assert message.startswith("Parent already has child with this name") and str(rival.uuid) in message
    with pytest.raises(ValueError) as info:
        alice.repositories[0].push()
    assert f"Cannot push commit {offline.uuid}" in str(info.value) and str(rival.uuid) in str(info.value)
    assert f".models/{offline.uuid}" not in set(bucket.keys())
    # Withdrawing it, as the refusal's code says, frees the place on every machine.
    exec(withdraw_code(message), {"catalog": bob, "UUID": UUID})
    bob.repositories[0].push()
    assert alice.repositories[0].push() == []
    for catalog in (machines(), alice, bob):
        assert state(catalog, "m") == TeamScaler(2.0) and versions(catalog, "m") == [v1.uuid, offline.uuid]
    assert saved_and_pushed(bob, TeamBlock(TeamScaler(3.0)), "m").parent_uuid == offline.uuid


def test_a_push_holding_back_two_lines_counts_each_line_s_own_followers(keyed, machines):
    """A machine saved two versions of `m` and one of `n` offline while a teammate pushed a version of each on
    the same parents: the push's refusal of each line counts the versions that follow that line, not the other's."""
    alice, bob = machines(), machines()
    m1 = saved_and_pushed(alice, TeamBlock(TeamScaler(1.0)), "m")
    n1 = saved_and_pushed(alice, TeamBlock(TeamScaler(1.0)), "n")
    bob.repositories[0].fetch()
    ours = [bob.save(TeamBlock(TeamScaler(9.0 + i)), ["en"], model_name=name) for i, name in enumerate("mmn")]
    for name, parent in (("m", m1), ("n", n1)):
        alice.save(TeamBlock(TeamScaler(2.0)), ["en"], model_name=name, parent=parent)
    alice.repositories[0].push()
    with pytest.raises(ValueError) as info:
        bob.repositories[0].push()
    parts = {part.split("`", 2)[1]: part for part in str(info.value).split("\nCannot push commit ")}
    assert "nor the 1 version(s) that follow it here" in parts["m"] and str(ours[1].uuid) in parts["m"]
    assert "It was not pushed; every other commit was." in parts["n"] and str(ours[1].uuid) not in parts["n"]


def test_a_push_beside_many_planted_versions_gives_code_that_finds_them(key, machines, bucket):
    """Forty records planted on the parent of a version saved offline: the push's refusal stays short, naming
    none of them one by one, and its code, run as written, withdraws them all and pushes the version."""
    alice = machines()
    v1 = saved_and_pushed(alice, TeamBlock(TeamScaler(1.0)), "m")
    offline = alice.save(TeamBlock(TeamScaler(2.0)), ["en"], model_name="m")
    rivals = [planted(bucket, v1, parent_uuid=v1.uuid) for _ in range(40)]
    with pytest.raises(ValueError) as info:
        alice.repositories[0].push()
    message = str(info.value)
    assert message.startswith(f"Cannot push commit {offline.uuid} of model `m`: 40 version(s) beside it")
    assert len(message) <= 1000 and not any(str(rival.uuid) in message for rival in rivals[SHOWN:])
    exec(message.split("\nSee ", 1)[1].split("\n", 1)[1], {"repository": alice.repositories[0], "UUID": UUID})
    for catalog in (machines(), alice):
        assert state(catalog, "m") == TeamScaler(2.0) and versions(catalog, "m") == [v1.uuid, offline.uuid]


def test_without_a_key_a_planted_child_of_another_kind_takes_part_as_the_listing_shows_it(no_key, machines,
                                                                                          bucket):
    """Without a key nothing is checked: a record of another kind on the latest version is the name's latest
    version, as one of the same kind would be; the kind filter goes by the oldest version, a save on it is
    refused for its kind, and after withdrawing it the name goes on from the version before it."""
    alice = machines()
    v1 = saved_and_pushed(alice, TeamBlock(TeamScaler(1.0)), "m")
    rival = planted(bucket, v1, parent_uuid=v1.uuid, kind="workflow", repo_path="workflows/x/y/m.zip")
    bob = machines()
    assert versions(bob, "m") == [v1.uuid, rival.uuid] and list(bob.models(kind=v1.kind)) == ["m"]
    with pytest.raises(ValueError, match="Cannot have parent of different model type"):
        bob.save(TeamBlock(TeamScaler(2.0)), ["en"], model_name="m")
    bob.delete(rival.uuid)
    bob.repositories[0].push()
    v2 = saved_and_pushed(bob, TeamBlock(TeamScaler(2.0)), "m", parent=bob.repositories[0].commits[v1.uuid])
    assert versions(machines(), "m") == [v1.uuid, v2.uuid]
    assert state(machines(), "m", trusted=True) == TeamScaler(2.0)


def test_without_a_key_a_planted_rival_is_named_with_both_ways_out(no_key, machines, bucket):
    """Without a key nothing shows who saved what: a record on the latest version's parent holds the local
    version back, and the message says how to withdraw it if it is not the team's, and how to keep one's work."""
    alice = machines()
    v1 = saved_and_pushed(alice, TeamBlock(TeamScaler(1.0)), "m")
    a2 = alice.save(TeamBlock(TeamScaler(2.0)), ["en"], model_name="m")
    rival = planted(bucket, v1, parent_uuid=v1.uuid)
    with pytest.raises(ValueError) as info:
        alice.repositories[0].push()
    message = str(info.value)
    assert "Without a key nothing shows who saved it" in message and f"catalog.delete(UUID('{rival.uuid}'))" in message
    assert f"catalog.load(UUID('{a2.uuid}'), trusted=True)" in message  # a load from a remote needs it here
    alice.delete(rival.uuid)
    assert alice.repositories[0].push() == []
    fresh = machines()
    assert state(fresh, "m", trusted=True) == TeamScaler(2.0) and versions(fresh, "m") == [v1.uuid, a2.uuid]


# --- withdrawals ---------------------------------------------------------------------------------------------------


def test_a_delete_signature_planted_beforehand_does_not_stop_the_withdrawal(key, machines, bucket):
    alice, bob = machines(), machines()
    v1 = saved_and_pushed(alice, TeamBlock(TeamScaler(1.0)), "m")
    v2 = saved_and_pushed(alice, TeamBlock(TeamScaler(2.0)), "m")
    v3 = saved_and_pushed(alice, TeamBlock(TeamScaler(3.0)), "m")
    for victim in (v2, v3):  # signatures for the team's future withdrawals, planted with junk in them
        bucket.put(delete_signature(victim.uuid), b"junk")
        bucket.put(earlier_delete_signature(victim.uuid), b"junk")
    bucket.put(f".deleted/{v3.uuid}", Repository._record_text(v3).encode())  # and a forged delete record
    assert versions(bob, "m") == [v1.uuid, v2.uuid, v3.uuid]  # the forged withdrawal counts for nothing
    alice.delete(v2.uuid)
    alice.delete(v3.uuid)
    alice.repositories[0].push()
    for catalog in (machines(), bob, alice):  # bob refused the junk of v3: he takes the team's once it is there
        assert versions(catalog, "m") == [v1.uuid] and not catalog.exists(v2.uuid) and not catalog.exists(v3.uuid)
    assert saved_and_pushed(bob, TeamBlock(TeamScaler(4.0)), "m").parent_uuid == v3.uuid


def test_a_withdrawal_signed_with_a_wrong_key_is_replaced_by_one_under_the_team_key(key, machines, monkeypatch):
    alice, erin = machines(), machines()
    v1 = saved_and_pushed(alice, TeamBlock(TeamScaler(1.0)), "m")
    v2 = saved_and_pushed(alice, TeamBlock(TeamScaler(2.0)), "m")
    erin.models()
    monkeypatch.setenv(signing.KEY_VARIABLE, "a mistyped key")
    erin.delete(v2.uuid)
    erin.repositories[0].push()
    monkeypatch.setenv(signing.KEY_VARIABLE, KEY)
    assert versions(machines(), "m") == [v1.uuid, v2.uuid]  # it does not count for the team
    erin = again(erin)
    assert erin.exists(v2.uuid)
    erin.delete(v2.uuid)  # done again with the team's key: the next push sends that key's own signature
    erin.repositories[0].push()
    for catalog in (machines(), alice, erin):
        assert versions(catalog, "m") == [v1.uuid]


def rival_lines(machines, keyed, followers=0):
    """Alice and Bob hold `m` at v1; both save before seeing the other's push (Bob ``1 + followers`` versions);
    Alice pushes. Returns (alice, bob, v1, a2, Bob's versions, the error of Bob's push)."""
    alice, bob = machines(), machines()
    v1 = saved_and_pushed(alice, TeamBlock(TeamScaler(1.0)), "m")
    assert state(bob, "m", **keyed) == TeamScaler(1.0)
    bobs = [bob.save(TeamBlock(TeamScaler(10.0 + i)), ["en"], model_name="m") for i in range(1 + followers)]
    a2 = saved_and_pushed(alice, TeamBlock(TeamScaler(2.0)), "m")
    with pytest.raises(ValueError) as info:
        bob.repositories[0].push()
    return alice, bob, v1, a2, bobs, str(info.value)


@pytest.mark.parametrize("old_key_listed", [True, False])
def test_after_a_key_rotation_withdrawn_versions_stay_withdrawn(key, machines, monkeypatch, caplog, old_key_listed):
    alice, bob, v1, a2, (b2,), message = rival_lines(machines, {})
    run(way_out(message), bob)
    b3 = versions(bob, "m")[-1]
    monkeypatch.setenv(signing.KEY_VARIABLE, "the team's new key")
    if old_key_listed:
        monkeypatch.setenv(signing.OLD_KEYS_VARIABLE, KEY)
    for catalog in (alice, bob, machines()):
        if old_key_listed:  # what the earlier key signed still verifies: nothing changes
            assert versions(catalog, "m") == [v1.uuid, a2.uuid, b3] and state(catalog, "m") == TeamScaler(10.0)
        else:  # nothing verifies any more: the refusal says how to list the earlier key, and no withdrawal revives
            with pytest.raises(signing.AlteredArchiveError, match=signing.OLD_KEYS_VARIABLE):
                catalog.load("m")
            assert state(catalog, "m", trusted=True) == TeamScaler(10.0)
    if not old_key_listed:  # a new history would branch the name once the earlier key is listed: refused
        with pytest.raises(ValueError, match=f"(?s)Model already exists: .*list the earlier key in "
                                             f"{signing.OLD_KEYS_VARIABLE} .*Then save again"):
            alice.save(TeamBlock(TeamScaler(3.0)), ["en"], model_name="m")
        monkeypatch.setenv(signing.OLD_KEYS_VARIABLE, KEY)  # as the refusal says
    latest = saved_and_pushed(alice, TeamBlock(TeamScaler(3.0)), "m")  # signed under the new key only
    assert latest.parent_uuid == b3
    monkeypatch.delenv(signing.OLD_KEYS_VARIABLE, raising=False)
    for catalog in (alice, bob, machines()):
        assert state(catalog, "m") == TeamScaler(3.0) and state(catalog, "m", trusted=True) == TeamScaler(3.0)


def test_withdrawing_the_latest_version_after_a_way_out_leaves_the_name_savable(keyed, machines):
    alice, bob, v1, a2, _, message = rival_lines(machines, keyed)
    run(way_out(message), bob)
    b3 = versions(bob, "m")[-1]
    bob.delete(b3)  # the latest version withdrawn, by its commit id
    bob.repositories[0].push()
    catalogs = (alice, bob, machines())
    for catalog in catalogs:
        assert versions(catalog, "m") == [v1.uuid, a2.uuid] and state(catalog, "m", **keyed) == TeamScaler(2.0)
    saved = [saved_and_pushed(catalog, TeamBlock(TeamScaler(5.0 + i)), "m") for i, catalog in enumerate(catalogs)]
    assert saved[0].parent_uuid == a2.uuid and [r.parent_uuid for r in saved[1:]] == [r.uuid for r in saved[:-1]]
    assert versions(machines(), "m") == [v1.uuid, a2.uuid] + [r.uuid for r in saved]


# --- the hold-back and its way out ------------------------------------------------------------------------------


def test_a_held_back_line_never_reaches_the_remote_and_its_way_out_keeps_the_work(keyed, machines, bucket):
    alice, bob, v1, a2, (b2, b3), message = rival_lines(machines, keyed, followers=1)
    assert f"Cannot push commit {b2.uuid}" in message and str(a2.uuid) in message
    assert "nor the 1 version(s) that follow it here" in message
    assert f"for commit_id in ['{b2.uuid}', '{b3.uuid}']: catalog.delete(UUID(commit_id))" in message
    held = lambda: [k for k in bucket.keys() if str(b2.uuid) in k or str(b3.uuid) in k]  # noqa: E731
    assert held() == []
    repository = bob.repositories[0]
    with pytest.raises(ValueError, match=f"its parent {b2.uuid} is not on the remote yet"):
        repository.push_one(repository.commits[b3.uuid])
    with pytest.raises(ValueError, match="Nothing was pushed"):
        repository.push_one(repository.commits[b2.uuid])
    # Withdrawing only the version named first (as an older message said) still keeps its follower back.
    bob.delete(b2.uuid)
    with pytest.raises(ValueError) as info:
        repository.push()
    assert "save your latest version again (skip the first line if done" in str(info.value) and held() == []
    assert f"repository.commit(catalog.load(UUID('{b3.uuid}')" in str(info.value)
    run(way_out(str(info.value)), bob)
    for catalog in (alice, bob, machines()):
        history = versions(catalog, "m")
        assert history[:2] == [v1.uuid, a2.uuid] and len(history) == 3
        assert state(catalog, "m", **keyed) == TeamScaler(11.0)  # b3's work, following a2
    assert saved_and_pushed(alice, TeamBlock(TeamScaler(4.0)), "m").parent_uuid == history[-1]


def test_the_way_out_keeps_the_version_reachable_when_stopped_after_any_step(keyed, machines, bucket):
    """Each line of the way out run by a new catalog object (the machine restarted in between): after every
    line the held-back work loads by a commit id that is live, and it is on the remote or named by the
    next push's refusal."""
    alice, bob, v1, a2, (b2,), message = rival_lines(machines, keyed)
    lines = way_out(message)
    assert len(lines) == 3 and lines[0].startswith("repository.commit(") and lines[-1] == "repository.push()"
    for step in range(len(lines) + 1):
        if step:
            bob = again(bob)
            run(lines[step - 1:step], bob)
        live = [record for record in bob.repositories[0].commits.values()
                if not record.deleted and state(bob, record.uuid, **keyed) == TeamScaler(10.0)]
        assert live, step
        bob = again(bob)
        try:
            bob.repositories[0].push()
            named = ""
        except ValueError as exc:
            named = str(exc)
        keys = bucket.keys()
        assert any(f".models/{record.uuid}" in keys or str(record.uuid) in named for record in live), step
    for catalog in (alice, bob, machines()):
        assert state(catalog, "m", **keyed) == TeamScaler(10.0) and versions(catalog, "m")[:2] == [v1.uuid, a2.uuid]


def test_a_commit_goes_after_its_parent_and_never_without_it(key, machines, bucket, monkeypatch):
    """Push sends parents first (the table's order is the folder's), and a commit whose parent could not be
    pushed (its archive missing) stays here with it, named in a warning."""
    alice = machines()
    v1 = saved_and_pushed(alice, TeamBlock(TeamScaler(1.0)), "m")
    v2 = alice.save(TeamBlock(TeamScaler(2.0)), ["en"], model_name="m")
    v3 = alice.save(TeamBlock(TeamScaler(3.0)), ["en"], model_name="m")
    reordered = again(alice)
    commits = reordered.repositories[0].commits
    for commit_id in (v1.uuid, v2.uuid):  # v3 first in the table
        commits[commit_id] = commits.pop(commit_id)
    uploads = []
    client = reordered.repositories[0]._remote_client
    upload = client.upload
    monkeypatch.setattr(client, "upload", lambda source, target: uploads.append(target) or upload(source, target))
    reordered.repositories[0].push()
    assert uploads.index(f".models/{v2.uuid}") < uploads.index(f".models/{v3.uuid}")
    v4 = alice.save(TeamBlock(TeamScaler(4.0)), ["en"], model_name="m")
    v5 = alice.save(TeamBlock(TeamScaler(5.0)), ["en"], model_name="m")
    os.remove(os.path.join(alice.repositories[0].root, v4.repo_path))
    left_out = alice.repositories[0].push()
    assert [record.uuid for record in left_out] == [v4.uuid, v5.uuid]
    assert not any(str(v5.uuid) in k for k in bucket.keys())
    assert versions(machines(), "m") == [v1.uuid, v2.uuid, v3.uuid]
