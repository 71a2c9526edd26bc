"""A name's versions signed under a key that the team's machines do not list: a save never starts a second
history of the name and a push never sends such a version, since either would branch the name once the key is
listed; each refusal names the versions and ways on that work as written. And a load refused by name names a
version whose load with trusted=True works. Machines are repository folders over one bucket: our loopback S3
store and s3rver."""
import hashlib
import logging
import re
from uuid import UUID

import pytest
from catalog_blocks import TeamBlock
from store_paths import (
    commit_signature, delete_signature, earlier_commit_signature, earlier_delete_signature)
from test_s3_stores import remote_of
from test_store_convergence import CutRemote, pushed_but_its_record
from test_store_histories import versions
from test_store_signatures import (  # noqa: F401 - fixtures
    KEY, TeamScaler, bucket, forge, key, local_bytes, machines, saved_and_pushed, unsigned_archive)

from divevi_ro_zera.deps.brevane_core import signing
from divevi_ro_zera.deps.brevane_core.beta.catalog import ArtifactCatalog, Repository

NEW_KEY = "the team's new key"


def removed(bucket, key):
    """Remove the object ``key`` from ``bucket`` (our loopback store's or s3rver's), as a store writer can."""
    if hasattr(bucket, "store"):
        bucket.store.buckets[bucket.bucket].pop(key)
    else:
        bucket.client.delete_object(Bucket=bucket.bucket, Key=key)


def code_of(message, before, after):
    """The code that ``message`` gives between the texts ``before`` and ``after``."""
    return re.search(re.escape(before) + "(.*?)" + re.escape(after), message).group(1)


@pytest.mark.parametrize("where", ["at its key's own name", "in the earlier form"])
def test_a_record_signed_under_a_stranger_key_cannot_take_a_new_name_and_withdrawing_it_frees_it(
        key, machines, bucket, tmp_path, where):
    """Someone without the key puts a record of a name the team never saved into the store, with a signature that
    holds the record (an HMAC under another key), at that key's own name (never downloaded here: the listing's name
    is a claim) or in the one file earlier versions read. A save of that name is refused, since it could be the
    team's under a key not listed; the refusal's withdrawal, run as written, frees the name."""
    alice = machines()
    template = saved_and_pushed(alice, TeamBlock(TeamScaler(1.0)), "template")
    stranger = forge(bucket, template, uuid=UUID(int=7, version=4), name="fresh", parent_uuid=None,
                     repo_path="blocks/forecasting/team/fresh.zip")
    archive = unsigned_archive(TeamScaler(666.0), tmp_path)
    bucket.put(stranger.repo_path, archive)
    path = commit_signature(stranger.uuid, key="a stranger's key") if where == "at its key's own name" \
        else earlier_commit_signature(stranger.uuid)
    bucket.put(path, signing.record_signature_text(
        b"a stranger's key", hashlib.sha256(archive).hexdigest(), Repository._record_object(stranger)).encode())
    bob = machines()
    with pytest.raises(ValueError) as info:
        bob.save(TeamBlock(TeamScaler(2.0)), ["en"], model_name="fresh")
    message = str(info.value)
    assert message.startswith("Model already exists") and str(stranger.uuid) in message
    assert signing.OLD_KEYS_VARIABLE in message and "trusted=True" not in message
    exec(code_of(message, "withdraw them and save again: ", "\n"), {"catalog": bob, "UUID": UUID})
    mine = saved_and_pushed(bob, TeamBlock(TeamScaler(2.0)), "fresh")
    assert mine.parent_uuid is None
    for catalog in (alice, bob, machines()):
        assert catalog.load("fresh").state == TeamScaler(2.0)
        with pytest.raises(ValueError):  # withdrawn, and never loaded without trusted=True
            catalog.load(stranger.uuid)


@pytest.mark.parametrize("way", ["list the earlier key", "withdraw it"])
def test_a_version_signed_under_a_key_not_listed_is_held_back_by_push_and_push_one(key, machines, monkeypatch,
                                                                                   way):
    """A version saved, not pushed, before the team rotated its key without listing the earlier one: push_one and
    push send neither it nor what follows it, and name both ways on; each, followed as written, leaves one
    history on every machine (a version withdrawn under the new key only reaches the remote once the earlier key is
    listed)."""
    alice = machines()
    base = saved_and_pushed(alice, TeamBlock(TeamScaler(1.0)), "m")
    held = alice.save(TeamBlock(TeamScaler(2.0)), ["en"], model_name="m")
    monkeypatch.setenv(signing.KEY_VARIABLE, NEW_KEY)
    follower = alice.repositories[0].commit(TeamBlock(TeamScaler(3.0)), "m", ["en"], parent=held)  # new key
    repository = alice.repositories[0]
    with pytest.raises(ValueError, match=f"(?s)Cannot push commit {held.uuid} .*Nothing was pushed"):
        repository.push_one(held)
    with pytest.raises(ValueError) as info:
        repository.push()
    message = str(info.value)
    assert f"Cannot push commit {held.uuid} of model `m`" in message and str(follower.uuid) in message
    assert message.count("Cannot push commit") == 1 and "trusted=True" not in message
    bob = machines()
    assert not bob.repositories[0].commits.keys() - {base.uuid}  # neither reached the remote
    if way == "list the earlier key":
        assert f"list the earlier key in {signing.OLD_KEYS_VARIABLE} and push again" in message
        monkeypatch.setenv(signing.OLD_KEYS_VARIABLE, KEY)
        assert repository.push() == []
        live = [base.uuid, held.uuid, follower.uuid]
    else:
        exec(code_of(message, "withdraw it and push again: ", "; repository.push()"),
             {"repository": repository, "UUID": UUID})
        repository.delete(follower)  # what follows it goes too
        # Its withdrawal is signed under the new key only: both stay here, left out, so that no machine still on the
        # earlier key sees them live; once the earlier key is listed the next push sends them, withdrawn.
        assert [record.uuid for record in repository.push()] == [held.uuid, follower.uuid]
        assert not machines().repositories[0].commits.keys() - {base.uuid}
        monkeypatch.setenv(signing.OLD_KEYS_VARIABLE, KEY)  # once the earlier key is listed, nothing branches
        assert repository.push() == []
        live = [base.uuid]
    for catalog in (alice, bob, machines()):
        assert [record.uuid for record in catalog.models()["m"]] == live
        assert [catalog.exists(commit_id) for commit_id in (base.uuid, held.uuid, follower.uuid)] == [
            commit_id in live for commit_id in (base.uuid, held.uuid, follower.uuid)]
    assert machines().save(TeamBlock(TeamScaler(4.0)), ["en"], model_name="m").parent_uuid == follower.uuid


def test_a_name_whose_latest_version_was_withdrawn_is_refused_naming_a_version_that_loads(key, machines,
                                                                                         monkeypatch):
    """Two versions saved without the key; a machine with the key withdraws the latest. A load of the name is
    refused naming the earlier version, after saying that a removed signature looks the same; the code it gives
    to save that version again on itself, signed, runs as it stands, and the name then loads without
    trusted=True everywhere, one history for machines with the key and without it. (With every version
    withdrawn, the name does not exist: see the store model's replays.)"""
    writer = machines()
    monkeypatch.delenv(signing.KEY_VARIABLE)
    first = saved_and_pushed(writer, TeamBlock(TeamScaler(1.0)), "m")
    second = saved_and_pushed(writer, TeamBlock(TeamScaler(2.0)), "m")
    monkeypatch.setenv(signing.KEY_VARIABLE, KEY)
    alice = machines()
    alice.repositories[0].fetch()
    alice.delete(second.uuid)
    alice.repositories[0].push()
    bob = machines()
    with pytest.raises(signing.UnsignedArchiveError) as info:
        bob.load("m")
    message = str(info.value)
    assert f"its latest version not withdrawn, commit {first.uuid}" in message
    assert message.index(signing.LOOKS_UNSIGNED) < message.index("trusted=True")
    resaved = eval(code_of(message, "which signs it: ", "\n"), {"catalog": bob, "UUID": UUID})
    assert resaved.parent_uuid == first.uuid
    bob.repositories[0].push()
    assert machines().load("m").state == TeamScaler(1.0)
    monkeypatch.delenv(signing.KEY_VARIABLE)
    assert [record.uuid for record in machines().models()["m"]] == [first.uuid, resaved.uuid]


def test_what_follows_a_version_under_a_key_not_listed_is_held_back_with_it_and_named_once(key, machines,
                                                                                          monkeypatch):
    """A version saved under a key the machine does not list, on a version that does authenticate, with a version
    under the current key after it: push holds both back under one refusal (the one that says to list the key),
    not a second one that would have the follower saved again elsewhere."""
    monkeypatch.setenv(signing.KEY_VARIABLE, NEW_KEY)
    alice = machines()
    base = saved_and_pushed(alice, TeamBlock(TeamScaler(1.0)), "m")
    monkeypatch.setenv(signing.KEY_VARIABLE, KEY)  # a save signed under another key
    monkeypatch.setenv(signing.OLD_KEYS_VARIABLE, NEW_KEY)
    held = alice.save(TeamBlock(TeamScaler(2.0)), ["en"], model_name="m")
    monkeypatch.setenv(signing.KEY_VARIABLE, NEW_KEY)
    monkeypatch.delenv(signing.OLD_KEYS_VARIABLE)
    follower = alice.repositories[0].commit(TeamBlock(TeamScaler(3.0)), "m", ["en"], parent=held)
    with pytest.raises(ValueError) as info:
        alice.repositories[0].push()
    message = str(info.value)
    assert message.count("Cannot push commit") == 1 and f"Cannot push commit {held.uuid}" in message
    assert f"nor the 1 version(s) that follow it here ({follower.uuid})" in message
    assert [record.uuid for record in machines().models()["m"]] == [base.uuid]
    monkeypatch.setenv(signing.OLD_KEYS_VARIABLE, KEY)  # as the refusal says
    assert alice.repositories[0].push() == []
    assert machines().load("m").state == TeamScaler(3.0)


def test_a_withdrawal_reaches_the_remote_while_the_version_before_it_is_left_out(key, machines, bucket,
                                                                                 monkeypatch, caplog):
    """The remote lost the record of a name's first version (someone removed it; its signature stays), which its
    machine cannot send again while its key is not listed (it cannot check it): push leaves it out, saying why.
    Withdrawing the second version, which the remote holds, still reaches the remote with the same push."""
    alice = machines()
    first = saved_and_pushed(alice, TeamBlock(TeamScaler(1.0)), "m")
    second = saved_and_pushed(alice, TeamBlock(TeamScaler(2.0)), "m")
    removed(bucket, f".models/{first.uuid}")
    monkeypatch.setenv(signing.KEY_VARIABLE, NEW_KEY)
    monkeypatch.setenv(signing.OLD_KEYS_VARIABLE, KEY)
    alice.delete(second.uuid)  # signed under the new key
    monkeypatch.delenv(signing.OLD_KEYS_VARIABLE)
    caplog.set_level(logging.WARNING)
    assert alice.repositories[0].push() == [first]  # its signature is still on the remote: it is not sent again
    assert any(f"{first.uuid}" in r.getMessage() and signing.OLD_KEYS_VARIABLE in r.getMessage()
               for r in caplog.records if r.levelno == logging.WARNING)
    assert f".deleted/{second.uuid}" in set(bucket.keys())
    assert f".models/{first.uuid}" not in set(bucket.keys())


def test_a_teammates_version_withdrawn_under_a_mistyped_key_frees_no_place_for_a_version_under_the_earlier_key(
        key, machines, monkeypatch):
    """Alice saves a first version of a name, not pushed; the team rotates its key, listing the earlier one, and
    Bob starts the same name under the new key and pushes. Alice's current key is mistyped (the earlier one
    listed), so Bob's version does not verify there: her push is refused beside it, and she runs the withdrawal
    it offers. Her version, signed under the earlier key, which the team verifies, would branch the name for the
    team, where her withdrawal (under the mistyped key) does not count: push and push_one hold it back, saying
    the key may be mistyped. Set right, the push names the way on, and followed as written it leaves one history
    everywhere."""
    alice = machines()
    held = alice.save(TeamBlock(TeamScaler(1.0)), ["en"], model_name="m")  # under the earlier key
    monkeypatch.setenv(signing.KEY_VARIABLE, NEW_KEY)
    monkeypatch.setenv(signing.OLD_KEYS_VARIABLE, KEY)
    bob = machines()
    rival = saved_and_pushed(bob, TeamBlock(TeamScaler(2.0)), "m")
    monkeypatch.setenv(signing.KEY_VARIABLE, NEW_KEY + " (mistyped)")
    repository = alice.repositories[0]
    with pytest.raises(ValueError) as info:
        repository.push()
    exec(code_of(str(info.value), "None of your team's: ", "; repository.push()"),
         {"catalog": alice, "repository": repository, "UUID": UUID})
    for push in (repository.push, lambda: repository.push_one(held)):
        with pytest.raises(ValueError) as info:
            push()
        message = str(info.value)
        assert message.startswith(f"Cannot push commit {held.uuid} of model `m`") and str(rival.uuid) in message
        assert "withdrawn here under none of its keys" in message
        assert signing.key_fingerprint(KEY.encode()) in message and "mistyped" in message
    monkeypatch.setenv(signing.KEY_VARIABLE, NEW_KEY)  # the team's machines see one history
    assert [record.uuid for record in machines().models()["m"]] == [rival.uuid]
    with pytest.raises(ValueError) as info:  # set right: the push says how to go on
        repository.push()
    lines = re.split(r"skip the first line[^\n]*\):\n", str(info.value), maxsplit=1)[1].splitlines()
    resaved = eval(lines[0], {"catalog": alice, "repository": repository, "UUID": UUID})
    for line in lines[1:]:
        exec(line, {"catalog": alice, "repository": repository, "UUID": UUID})
    for catalog in (alice, bob, machines()):
        assert [record.uuid for record in catalog.models()["m"]] == [rival.uuid, resaved.uuid]
        assert catalog.load("m").state == TeamScaler(1.0)


def test_a_strangers_start_withdrawn_under_the_new_key_lets_a_line_under_the_earlier_key_go_up_once_confirmed(
        key, machines, monkeypatch):
    """Alice saves a first version of a name under the team's key, not pushed; a stranger starts the same name
    under a key of its own and pushes. The team rotates: Alice takes the new key, first without listing the
    earlier one. Each refusal's way out is followed as written: list the earlier key, withdraw the stranger's
    version. Her withdrawal is signed under the new key alone, and nothing here shows that this key is not
    mistyped, so the push still holds her version back; the refusal then offers, once her key's fingerprint is
    a teammate's, to sign the withdrawal under the earlier key too. Followed, the push goes up, and machines on
    either key see her version alone."""
    alice = machines()
    held = alice.save(TeamBlock(TeamScaler(1.0)), ["en"], model_name="m")  # under the earlier key
    after = alice.save(TeamBlock(TeamScaler(1.5)), ["en"], model_name="m")  # and on it, under the same key
    monkeypatch.setenv(signing.KEY_VARIABLE, "a stranger's key")
    stranger = saved_and_pushed(machines(), TeamBlock(TeamScaler(9.0)), "m")
    monkeypatch.setenv(signing.KEY_VARIABLE, NEW_KEY)
    repository = alice.repositories[0]
    with pytest.raises(ValueError, match=f"list the earlier key in {signing.OLD_KEYS_VARIABLE}"):
        repository.push()
    monkeypatch.setenv(signing.OLD_KEYS_VARIABLE, KEY)
    with pytest.raises(ValueError) as info:
        repository.push()
    scope = {"catalog": alice, "repository": repository, "UUID": UUID}
    exec(code_of(str(info.value), "None of your team's: ", "; repository.push()"), scope)
    assert repository.commits[stranger.uuid].deleted
    with pytest.raises(ValueError) as info:
        repository.push()
    message = str(info.value)
    assert "withdrawn here under none of its keys" in message and str(stranger.uuid) in message
    assert signing.key_fingerprint(NEW_KEY.encode()) in message
    code = code_of(message, "(`repository` being this repository): ", "; repository.push()")
    assert code.count(str(held.uuid)) == 1 and str(after.uuid) not in code  # one version of her line per key
    exec(code, scope)
    repository.push()
    for keys in ((NEW_KEY, KEY), (KEY, "")):
        monkeypatch.setenv(signing.KEY_VARIABLE, keys[0])
        monkeypatch.setenv(signing.OLD_KEYS_VARIABLE, keys[1])
        there = machines()
        assert [record.uuid for record in there.models()["m"]] == [held.uuid, after.uuid]
        assert there.load("m").state == TeamScaler(1.5)


def test_a_withdrawal_counts_under_the_keys_set_now_in_a_running_process(key, machines, monkeypatch):
    """A version withdrawn under the team's key, then a key set without the earlier one listed, then the earlier
    key listed again in the same process (as a refusal says to): the withdrawal counts again at once, without a
    fetch, so a load by commit id never gives the withdrawn version, and whether it is withdrawn follows the keys
    set at each look."""
    alice = machines()
    base = saved_and_pushed(alice, TeamBlock(TeamScaler(1.0)), "m")
    withdrawn = saved_and_pushed(alice, TeamBlock(TeamScaler(2.0)), "m")
    alice.delete(withdrawn.uuid)
    repository = alice.repositories[0]
    monkeypatch.setenv(signing.KEY_VARIABLE, NEW_KEY)
    with pytest.raises(ValueError) as info:  # signed under a key not listed: refused, whichever way
        alice.load(withdrawn.uuid)
    assert signing.OLD_KEYS_VARIABLE in str(info.value)
    assert withdrawn.uuid not in repository.members()
    monkeypatch.setenv(signing.OLD_KEYS_VARIABLE, KEY)
    assert repository.members()[withdrawn.uuid].deleted
    with pytest.raises(ValueError, match="^Model does not exist$"):
        alice.load(withdrawn.uuid)
    assert alice.load(base.uuid).state == TeamScaler(1.0)


def test_a_version_listed_by_its_signature_alone_under_a_key_not_listed_here_holds_back_a_push_beside_it(
        key, machines, bucket, tmp_path, monkeypatch):
    """Alice rotated to the team's new key (listing the earlier one), and her push of v2 on v1 was cut before its
    record: the remote lists v2 by its signatures alone. Bob, not rotated yet, saved his own version on v1. His
    push holds it back, naming alice's v2 (which does not verify here), rather than branch `m` for every machine
    that verifies both; it sends nothing of hers. Once alice's push sends her record, a rotated machine holds the
    one history v1 -> v2."""
    wire = CutRemote(remote_of(bucket))
    alice = ArtifactCatalog([Repository(str(tmp_path / "alice"), wire, default_repository=True)])
    v1 = saved_and_pushed(alice, TeamBlock(TeamScaler(1.0)), "m")
    bob = machines()
    mine = bob.save(TeamBlock(TeamScaler(3.0)), ["en"], model_name="m")
    assert mine.parent_uuid == v1.uuid
    monkeypatch.setenv(signing.KEY_VARIABLE, NEW_KEY)
    monkeypatch.setenv(signing.OLD_KEYS_VARIABLE, KEY)
    theirs = pushed_but_its_record(alice, wire, TeamBlock(TeamScaler(2.0)), "m")
    assert f".models/{theirs.uuid}" not in bucket.keys()
    assert {commit_signature(theirs.uuid, key=NEW_KEY), earlier_commit_signature(theirs.uuid)} <= set(bucket.keys())
    assert commit_signature(theirs.uuid, key=KEY) not in bucket.keys()  # only the current key signs
    monkeypatch.setenv(signing.KEY_VARIABLE, KEY)
    monkeypatch.delenv(signing.OLD_KEYS_VARIABLE)
    before = set(bucket.keys())
    with pytest.raises(ValueError) as info:
        bob.repositories[0].push()
    message = str(info.value)
    assert f"Cannot push commit {mine.uuid}" in message and str(theirs.uuid) in message
    assert set(bucket.keys()) == before
    monkeypatch.setenv(signing.KEY_VARIABLE, NEW_KEY)
    monkeypatch.setenv(signing.OLD_KEYS_VARIABLE, KEY)
    alice.repositories[0].push()
    assert f".models/{theirs.uuid}" in bucket.keys()
    assert versions(machines(), "m") == [v1.uuid, theirs.uuid]


@pytest.mark.parametrize("whose", ["a teammate's, loaded here", "its own"])
def test_a_push_under_a_key_not_listing_the_earlier_one_leaves_out_only_its_own_version_listed_by_its_signature_alone(
        whose, key, machines, bucket, tmp_path, monkeypatch):
    """A push of v2 on v1 was cut before its record: the remote lists v2 by its signatures alone. Bob loaded it
    (his fetch took its record in from its signature, his load its archive), or saved it himself; then he moves to
    the team's new key and forgets to list the earlier one, under which v2 is signed. His push cannot send v2's
    record, which does not verify here: his own v2 it leaves out, saying so; alice's is hers to send, and his push
    leaves it alone as it would had he never loaded it. The next push of the machine that saved it, under the
    earlier key, sends its record, and bob loads it once he lists that key."""
    wire = CutRemote(remote_of(bucket))
    alice, bob = (ArtifactCatalog([Repository(str(tmp_path / who), wire, default_repository=True)])
                  for who in ("alice", "bob"))
    saved_and_pushed(alice, TeamBlock(TeamScaler(1.0)), "m")
    saver = alice if whose.startswith("a teammate") else bob
    if saver is bob:
        bob.load("m")
    v2 = pushed_but_its_record(saver, wire, TeamBlock(TeamScaler(2.0)), "m")
    assert bob.load("m").state == TeamScaler(2.0)
    monkeypatch.setenv(signing.KEY_VARIABLE, NEW_KEY)
    before = set(bucket.keys())
    left_out = bob.repositories[0].push()
    assert [record.uuid for record in left_out] == ([v2.uuid] if saver is bob else [])
    assert {path for path in set(bucket.keys()) - before if str(v2.uuid) in path} == set()
    monkeypatch.setenv(signing.KEY_VARIABLE, KEY)
    assert saver.repositories[0].push() == []
    assert f".models/{v2.uuid}" in bucket.keys()
    monkeypatch.setenv(signing.KEY_VARIABLE, NEW_KEY)
    monkeypatch.setenv(signing.OLD_KEYS_VARIABLE, KEY)
    assert bob.load("m").state == machines().load("m").state == TeamScaler(2.0)


@pytest.mark.parametrize("form", ["its key's own file", "the earlier form"])
@pytest.mark.parametrize("rotated_again", [True, False], ids=["under an earlier key", "under the current key"])
def test_a_withdrawal_under_a_later_key_alone_is_signed_for_the_versions_key_where_the_team_made_it(
        key, machines, bucket, monkeypatch, rotated_again, form):
    """The remote's withdrawal of v, which was signed under the team's first key, is signed under the new key alone
    (the first key's file was lost): the new key's own file, or the one file earlier versions read holding its
    entry alone. Carol lists the first key and has rotated again: the withdrawal verifies under an earlier key she
    shares, so the team made it, and her push signs it under the key that signed v too, in that key's own file;
    alice, still on that key, then sees v withdrawn. Where it verifies under carol's current key alone, which may
    be mistyped, the push signs it under no other key."""
    alice = machines()
    v = saved_and_pushed(alice, TeamBlock(TeamScaler(1.0)), "m")
    bucket.put(delete_signature(v.uuid, key=NEW_KEY) if form == "its key's own file"
               else earlier_delete_signature(v.uuid), signing.delete_signature_text(NEW_KEY.encode(), v.uuid))
    bucket.put(f".deleted/{v.uuid}", Repository._record_text(v).encode())
    monkeypatch.setenv(signing.KEY_VARIABLE, "the team's newest key" if rotated_again else NEW_KEY)
    monkeypatch.setenv(signing.OLD_KEYS_VARIABLE, f"{NEW_KEY},{KEY}" if rotated_again else KEY)
    carol = machines()
    carol.repositories[0].fetch()
    assert carol.repositories[0].commits[v.uuid].deleted
    carol.repositories[0].push()
    assert (delete_signature(v.uuid, key=KEY) in bucket.keys()) is rotated_again
    monkeypatch.setenv(signing.KEY_VARIABLE, KEY)
    monkeypatch.delenv(signing.OLD_KEYS_VARIABLE)
    alice.repositories[0].fetch()
    assert alice.repositories[0].commits[v.uuid].deleted is rotated_again


def test_a_withdrawal_put_back_as_a_copy_checked_before_is_mended_again(key, machines, bucket, monkeypatch):
    """Carol, on the new key and listing the first, withdrew v (signed under the first key): she holds the
    withdrawal's file of each key. A teammate's copy in the one file earlier versions read, without the new key's
    entry (a key Carol does not hold first, then the first key's), goes up there, and the same bytes go up at the
    new key's name, where they count for nothing. Carol's push checks them and puts her new key's file back. The
    stranger removes that file and the teammate's copy goes up there again, the very bytes Carol checked before
    (the same tag): her next push still puts her file back, so a machine on the new key alone sees v withdrawn."""
    alice = machines()  # on the first key
    v = saved_and_pushed(alice, TeamBlock(TeamScaler(1.0)), "m")
    monkeypatch.setenv(signing.KEY_VARIABLE, NEW_KEY)
    monkeypatch.setenv(signing.OLD_KEYS_VARIABLE, KEY)
    carol = machines()
    repo = carol.repositories[0]
    repo.fetch()
    repo.delete(repo.commits[v.uuid])
    repo.push()
    path = delete_signature(v.uuid, key=NEW_KEY)
    held = local_bytes(carol, path)
    assert delete_signature(v.uuid, key=KEY) in bucket.keys()
    message = signing.delete_message(v.uuid)
    teammates = signing.signature_file_text([signing._new_entry(b"a key this machine does not hold", message),
                                             signing._new_entry(KEY.encode(), message)]).encode("ascii")
    bucket.put(earlier_delete_signature(v.uuid), teammates)

    def verifies_under_the_new_key_alone():
        monkeypatch.delenv(signing.OLD_KEYS_VARIABLE)
        dave = machines()
        dave.repositories[0].fetch()
        withdrawn = dave.repositories[0].commits[v.uuid].deleted
        monkeypatch.setenv(signing.OLD_KEYS_VARIABLE, KEY)
        return withdrawn

    for _ in range(2):
        removed(bucket, path)
        bucket.put(path, teammates)
        assert not verifies_under_the_new_key_alone()
        repo.push()
        assert bucket.get(path) == held
        assert verifies_under_the_new_key_alone()


def withdrawn_unpushed(machines):
    """Alice's machine, with v (of `m`) withdrawn there and not pushed, and another version (of `n`)."""
    alice = machines()
    v = saved_and_pushed(alice, TeamBlock(TeamScaler(1.0)), "m")
    other = saved_and_pushed(alice, TeamBlock(TeamScaler(2.0)), "n")
    alice.repositories[0].delete(alice.repositories[0].commits[v.uuid])
    return alice, v, other


def withdrawn_for_a_new_machine(machines, version):
    """Whether a new machine that fetches sees ``version`` withdrawn."""
    fresh = machines().repositories[0]
    fresh.fetch()
    return fresh.commits[version.uuid].deleted


def test_a_push_without_a_key_leaves_the_withdrawal_held_here_as_it_is(key, machines, bucket, monkeypatch):
    """Alice withdraws v (not pushed yet); the stranger puts another version's delete signature (an entry under
    the team key's fingerprint that does not verify for v) where v's would go, at the team key's name and in the
    one file earlier versions read. A run of Alice's without a key pushes: nothing there can be judged, so her
    copies are neither rewritten from the remote's nor lost; with the key set again she still sees v withdrawn,
    and her push sends the withdrawal for the team."""
    alice, v, other = withdrawn_unpushed(machines)
    repo = alice.repositories[0]
    paths = [delete_signature(v.uuid), earlier_delete_signature(v.uuid)]
    held = {path: local_bytes(alice, path) for path in paths}
    for path in paths:
        bucket.put(path, signing.delete_signature_text(KEY.encode(), other.uuid))
    monkeypatch.delenv(signing.KEY_VARIABLE)
    Repository(repo.root, remote_of(bucket), default_repository=True).push()
    assert {path: local_bytes(alice, path) for path in paths} == held
    monkeypatch.setenv(signing.KEY_VARIABLE, KEY)
    again = Repository(repo.root, remote_of(bucket), default_repository=True)
    assert again.commits[v.uuid].deleted
    again.push()
    assert withdrawn_for_a_new_machine(machines, v)


TEAMMATES_KEY = "a teammate's other key"


@pytest.mark.parametrize("there", ["another version's", "a teammate's under another key",
                                   "a teammate's in the earlier form"])
def test_a_withdrawal_made_here_goes_up_from_a_run_without_a_key_beside_what_the_remote_holds(
        key, machines, bucket, monkeypatch, there):
    """Alice withdraws v under the team's key and, before she pushes, the remote gets a delete signature of v
    already: the stranger's at the team key's name (another version's, under the team key's fingerprint), or a
    teammate's under a key Alice does not hold (at that key's own name, or in the one file earlier versions read).
    A run of hers without a key pushes: her withdrawal goes up at her key's name as she made it, whatever the remote
    held there, so the team sees v withdrawn without a push of hers with the key; and the teammate's file stays as
    it was, so nothing that verified for the teammate was replaced."""
    alice, v, other = withdrawn_unpushed(machines)
    repo = alice.repositories[0]
    own = delete_signature(v.uuid)
    held = local_bytes(alice, own)
    teammates = signing.delete_signature_text(TEAMMATES_KEY.encode(), v.uuid)
    theirs = {"another version's": own, "a teammate's under another key": delete_signature(v.uuid, TEAMMATES_KEY),
              "a teammate's in the earlier form": earlier_delete_signature(v.uuid)}[there]
    bucket.put(theirs, signing.delete_signature_text(KEY.encode(), other.uuid) if there == "another version's"
               else teammates)
    monkeypatch.delenv(signing.KEY_VARIABLE)
    Repository(repo.root, remote_of(bucket), default_repository=True).push()
    assert bucket.get(own) == held
    if there != "another version's":
        assert bucket.get(theirs) == teammates
    monkeypatch.setenv(signing.KEY_VARIABLE, KEY)
    assert withdrawn_for_a_new_machine(machines, v)


def test_a_version_signed_under_a_key_and_withdrawn_without_one_stays_here(key, machines, monkeypatch, caplog):
    """Bob saves v2 of `m` on v1 under the team's key and does not push; Alice saves hers on v1 and pushes. A run
    of Bob's without a key withdraws v2 and pushes: his withdrawal is unsigned, so it counts for no machine with
    the key, where v2 would stand live beside Alice's version. v2 stays here, named in a warning with the way on,
    and a new machine of the team sees one history; followed as written, the way on sends v2 withdrawn, and
    push_one refuses it as push does."""
    alice, bob = machines(), machines()
    v1 = saved_and_pushed(alice, TeamBlock(TeamScaler(1.0)), "m")
    bob.models()
    v2 = bob.save(TeamBlock(TeamScaler(2.0)), ["en"], model_name="m")
    saved_and_pushed(alice, TeamBlock(TeamScaler(3.0)), "m")
    monkeypatch.delenv(signing.KEY_VARIABLE)
    unkeyed = ArtifactCatalog([Repository(bob.repositories[0].root, bob.repositories[0]._remote_client,
                                          default_repository=True)])
    unkeyed.delete(v2.uuid)
    with caplog.at_level(logging.WARNING):
        left_out = unkeyed.repositories[0].push()
    assert [record.uuid for record in left_out] == [v2.uuid]
    (told,) = [message for message in caplog.messages if str(v2.uuid) in message and "without a store key" in message]
    with pytest.raises(ValueError, match="withdrawn here without a store key"):
        unkeyed.repositories[0].push_one(unkeyed.repositories[0].commits[v2.uuid])
    monkeypatch.setenv(signing.KEY_VARIABLE, KEY)
    fresh = machines()
    assert fresh.load("m").state == TeamScaler(3.0) and v2.uuid not in fresh.repositories[0].commits
    assert v1.uuid in fresh.repositories[0].commits
    catalog = ArtifactCatalog([Repository(bob.repositories[0].root, bob.repositories[0]._remote_client,
                                          default_repository=True)])
    exec(re.search(r"\((catalog\.delete\(UUID\('[0-9a-f-]+'\)\))\)", told).group(1), {"catalog": catalog, "UUID": UUID})
    assert catalog.repositories[0].push() == []
    fresh = machines()
    assert fresh.load("m").state == TeamScaler(3.0) and not fresh.exists(v2.uuid)
    assert fresh.repositories[0].commits[v2.uuid].deleted


def test_a_version_signed_under_a_key_is_not_pushed_without_one_beside_a_teammates_version_withdrawn_without_it(
        key, machines, monkeypatch):
    """Bob saves v2 of `m` on v1 under the team's key and does not push; Alice saves hers on v1 and pushes. A run
    of Bob's without a key withdraws Alice's version (the refusal of his push says how, if it is none of his team's)
    and pushes: that withdrawal is unsigned, so for every machine with the key Alice's version stays live, and v2
    beside it would branch the name. Push and push_one hold v2 back, saying to set the key; with it set, the push
    holds v2 back beside Alice's version as any push does, and the team's machines see one history throughout."""
    alice, bob = machines(), machines()
    v1 = saved_and_pushed(alice, TeamBlock(TeamScaler(1.0)), "m")
    bob.models()
    v2 = bob.save(TeamBlock(TeamScaler(2.0)), ["en"], model_name="m")
    hers = saved_and_pushed(alice, TeamBlock(TeamScaler(3.0)), "m")
    monkeypatch.delenv(signing.KEY_VARIABLE)
    unkeyed = ArtifactCatalog([Repository(bob.repositories[0].root, bob.repositories[0]._remote_client,
                                          default_repository=True)])
    repo = unkeyed.repositories[0]
    with pytest.raises(ValueError, match="another machine pushed"):
        repo.push()
    unkeyed.delete(hers.uuid)
    for push in (repo.push, lambda: repo.push_one(repo.commits[v2.uuid])):
        with pytest.raises(ValueError, match="withdrawn here without a key; set the team's key") as info:
            push()
        assert str(hers.uuid) in str(info.value) and "delete(" not in str(info.value)
    monkeypatch.setenv(signing.KEY_VARIABLE, KEY)

    def one_history():
        fresh = machines()
        return [version.uuid for version in fresh.models()["m"]] == [v1.uuid, hers.uuid] \
            and fresh.load("m").state == TeamScaler(3.0) and not fresh.exists(v2.uuid)
    assert one_history()
    keyed = ArtifactCatalog([Repository(repo.root, repo._remote_client, default_repository=True)])
    with pytest.raises(ValueError, match=f"another machine pushed {hers.uuid} on its parent first"):
        keyed.repositories[0].push()
    assert one_history()


def test_a_version_signed_under_a_key_goes_up_without_one_on_a_version_withdrawn_without_it(key, machines,
                                                                                            monkeypatch):
    """Alice pushes v2 of `m` and saves v3 on it under the team's key; a run of hers without a key withdraws v2 and
    pushes. For the team v2 stays live (the withdrawal is unsigned) and v3 continues it: what a line follows stands
    nowhere beside it, so v3 goes up, and a machine with the key sees one history."""
    alice = machines()
    v1 = saved_and_pushed(alice, TeamBlock(TeamScaler(1.0)), "m")
    v2 = saved_and_pushed(alice, TeamBlock(TeamScaler(2.0)), "m")
    v3 = alice.save(TeamBlock(TeamScaler(3.0)), ["en"], model_name="m")
    monkeypatch.delenv(signing.KEY_VARIABLE)
    unkeyed = ArtifactCatalog([Repository(alice.repositories[0].root, alice.repositories[0]._remote_client,
                                          default_repository=True)])
    unkeyed.delete(v2.uuid)
    assert unkeyed.repositories[0].push() == []
    monkeypatch.setenv(signing.KEY_VARIABLE, KEY)
    fresh = machines()
    assert [version.uuid for version in fresh.models()["m"]] == [v1.uuid, v2.uuid, v3.uuid]
    assert fresh.load("m").state == TeamScaler(3.0)
