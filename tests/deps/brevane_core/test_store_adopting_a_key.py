"""A team that sets its store key on a store holding unsigned versions: a save that would start a name afresh beside
them is refused, since a machine without the key sees them and would see the name branch; the refusal's way to
adopt the key (the latest of them loaded with trusted=True and saved again on itself), followed as written, leaves
one history with the key and without it. Stores: the user's own folder, and a bucket several machines share (our
loopback S3 store and s3rver)."""
import os
import re
from uuid import UUID, uuid4

import pytest
from catalog_blocks import TeamBlock
from test_store_signatures import (  # noqa: F401 - fixtures
    KEY, SharedFolder, TeamScaler, bucket, forge, machines, shared)

from divevi_ro_zera.deps.brevane_core import signing

ADOPT = ("which signs it: ", "; then save again")


def code_of(message, before, after):
    return re.search(re.escape(before) + "(.*?)" + re.escape(after), message).group(1)


def history(catalog, name="co2"):
    return [record.uuid for record in catalog.models()[name]]


def files_of(root):
    return sorted(os.path.relpath(os.path.join(folder, name), root)
                  for folder, _, names in os.walk(root) for name in names if not name.startswith("."))


def withdraw_code(message):
    """The code of a refusal's way on for versions that are none of the team's: withdraw them."""
    return message.split("withdraw them and save again: ", 1)[1].split("\n", 1)[0]


# The refusal's step before adopting, where a version withdrawn without the key stands on the latest unsigned one
# (its withdrawal counts for nothing with the key, so a save on that latest would stand beside it).
FIRST_WITHDRAW = ("First withdraw under the key what stands on it without verifying here: ", "\n")

# (the unsigned versions saved before the key, by how: "line" a line of them, "withdrawn" the last one withdrawn)
CASES = {"one unsigned version": (1, False), "a line of three": (3, False), "the latest withdrawn": (2, True)}


@pytest.mark.parametrize("case", list(CASES.values()), ids=list(CASES))
def test_setting_a_key_in_ones_own_folder_never_branches_a_name(tmp_path, monkeypatch, case):
    count, withdraw_latest = case
    folder = SharedFolder(str(tmp_path / "own"))
    monkeypatch.delenv(signing.KEY_VARIABLE, raising=False)
    unsigned = [folder.machine().save(TeamBlock(TeamScaler(float(i))), ["en"], model_name="co2")
                for i in range(count)]
    if withdraw_latest:
        folder.machine().delete(unsigned[-1].uuid)
    latest = unsigned[-2] if withdraw_latest else unsigned[-1]
    monkeypatch.setenv(signing.KEY_VARIABLE, KEY)
    catalog = folder.machine()
    before = files_of(folder.root)
    with pytest.raises(ValueError) as info:
        catalog.save(TeamBlock(TeamScaler(10.0)), ["en"], model_name="co2")
    message = str(info.value)
    assert message.startswith("Model already exists: ") and type(info.value).__name__ == "UnsignedVersions"
    assert f"catalog.load(UUID('{latest.uuid}'), trusted=True)" in message  # adopting its latest version
    # No machine pushes to one's own folder: a signature removed there looks unsigned too, and nothing puts it back.
    assert message.index(signing.UNSIGNED_HERE) < message.index(signing.RUNS_CODE) < message.index("trusted=True")
    assert signing.LOOKS_UNSIGNED not in message
    assert files_of(folder.root) == before  # nothing was saved
    if withdraw_latest:  # the step the refusal gives first, then its code, each as written
        assert str(unsigned[-1].uuid) in code_of(message, *FIRST_WITHDRAW)
        exec(code_of(message, *FIRST_WITHDRAW), {"catalog": catalog, "UUID": UUID})
    else:
        assert FIRST_WITHDRAW[0] not in message
    signed = eval(code_of(message, *ADOPT), {"catalog": catalog, "UUID": UUID})
    mine = catalog.save(TeamBlock(TeamScaler(10.0)), ["en"], model_name="co2")
    assert (signed.parent_uuid, mine.parent_uuid) == (latest.uuid, signed.uuid)
    assert history(folder.machine()) == [signed.uuid, mine.uuid]
    assert folder.machine().load("co2").state == TeamScaler(10.0)
    monkeypatch.delenv(signing.KEY_VARIABLE)
    live = [record.uuid for record in unsigned if record is not unsigned[-1] or not withdraw_latest]
    assert history(folder.machine()) == live + [signed.uuid, mine.uuid]
    assert folder.machine().load("co2").state == TeamScaler(10.0)


def test_a_version_withdrawn_before_the_key_is_no_free_place_until_withdrawn_under_it(shared, monkeypatch):
    """Every unsigned version withdrawn without a key (a machine without the key sees none live). With the key the
    version does not verify and its withdrawal does not count, so nothing tells it from a version of the team whose
    signature and withdrawal a writer of the store replaced: a new start of the name is refused beside it, naming
    it; its way on, withdrawing it under the key, followed as written frees the name: one history with the key and
    without it. In one's own folder as in a store several machines share."""
    monkeypatch.delenv(signing.KEY_VARIABLE, raising=False)
    alice = shared.machine()
    old = alice.save(TeamBlock(TeamScaler(1.0)), ["en"], model_name="co2")
    alice.delete(old.uuid)
    alice.repositories[0].push()
    monkeypatch.setenv(signing.KEY_VARIABLE, KEY)
    bob = shared.machine()
    bob.repositories[0].fetch()  # what a save takes in first
    before = files_of(bob.repositories[0].root)
    with pytest.raises(ValueError) as info:
        bob.save(TeamBlock(TeamScaler(2.0)), ["en"], model_name="co2")
    message = str(info.value)
    assert message.startswith("Model already exists: ") and type(info.value).__name__ == "UnverifiedRival"
    assert str(old.uuid) in message and files_of(bob.repositories[0].root) == before  # nothing was saved
    exec(withdraw_code(message), {"catalog": bob, "UUID": UUID})
    fresh = bob.save(TeamBlock(TeamScaler(2.0)), ["en"], model_name="co2")
    bob.repositories[0].push()
    assert fresh.parent_uuid is None
    for key in (KEY, None):
        if key is None:
            monkeypatch.delenv(signing.KEY_VARIABLE)
        for catalog in (shared.machine(), alice, bob):
            assert history(catalog) == [fresh.uuid]
            trusted = key is None and not isinstance(shared, SharedFolder)  # a remote's load without a key
            assert catalog.load("co2", trusted=trusted).state == TeamScaler(2.0)


def test_a_team_adopting_its_key_on_a_shared_store_keeps_one_history_for_every_machine(machines, monkeypatch):
    """Alice saved `co2` without a key and pushed; Bob, with the team's new key, is refused a fresh history and
    follows the way on, pushing; machines with the key and without it then see one history."""
    monkeypatch.delenv(signing.KEY_VARIABLE, raising=False)
    alice = machines()
    first = alice.save(TeamBlock(TeamScaler(1.0)), ["en"], model_name="co2")
    alice.repositories[0].push()
    monkeypatch.setenv(signing.KEY_VARIABLE, KEY)
    bob = machines()
    with pytest.raises(ValueError, match="^Model already exists: ") as info:
        bob.save(TeamBlock(TeamScaler(2.0)), ["en"], model_name="co2")
    signed = eval(code_of(str(info.value), *ADOPT), {"catalog": bob, "UUID": UUID})
    mine = bob.save(TeamBlock(TeamScaler(2.0)), ["en"], model_name="co2")
    bob.repositories[0].push()
    assert history(machines()) == [signed.uuid, mine.uuid] and machines().load("co2").state == TeamScaler(2.0)
    monkeypatch.delenv(signing.KEY_VARIABLE)
    assert history(alice) == [first.uuid, signed.uuid, mine.uuid]
    assert alice.load("co2", trusted=True).state == TeamScaler(2.0)


def test_the_error_of_a_branched_history_says_what_it_sees(tmp_path, monkeypatch):
    """Two versions that each start a name, put into the folder without any key: the error names them and the way
    on, and guesses no cause."""
    monkeypatch.delenv(signing.KEY_VARIABLE, raising=False)
    folder = SharedFolder(str(tmp_path / "own"))
    first = folder.machine().save(TeamBlock(TeamScaler(1.0)), ["en"], model_name="co2")
    second = forge(folder, first, uuid=uuid4(), parent_uuid=None)
    with pytest.raises(AssertionError) as info:
        folder.machine().load("co2")
    message = str(info.value)
    assert message.startswith("The versions of model `co2` do not form one unbranched history; keep one line")
    where = message.split("\n  Where it branches: versions ", 1)[1].split("\n", 1)[0]
    assert f"{second.uuid}" in where and f"{first.uuid}" in where and where.endswith("each start it.")
    assert "machines" not in message and "by hand" not in message
