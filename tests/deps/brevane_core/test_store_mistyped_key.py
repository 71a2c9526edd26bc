"""A machine whose store key is mistyped: the refusal of its save says, before the code that saves on the team's
latest version without the team's key, what that does to the team; and once the team has withdrawn what such a
machine pushed, no machine is warned about it at every process. Machines are repository folders over one bucket:
our loopback S3 store and s3rver; a process is a new repository object over a machine's folder."""
import warnings
from uuid import UUID

import pytest
from catalog_blocks import TeamBlock
from store_paths import delete_signature, earlier_delete_signature
from test_s3_stores import remote_of
from test_store_signatures import KEY, TeamScaler, bucket, key, machines, saved_and_pushed  # noqa: F401 - fixtures

from divevi_ro_zera.deps.brevane_core import signing
from divevi_ro_zera.deps.brevane_core.beta.catalog import ArtifactCatalog, Repository

MISTYPED = "team key: correct horse battery stapel"
MIND = "it blocks each teammate's save on it until withdrawn"


def saved_on_the_teams_latest(catalog, message, state):
    """Follow the refusal's way on that saves on the latest of the versions under the team's key, as written."""
    code = message.split("without that key: ", 1)[1].split("\n", 1)[0]
    code = code.replace("<your model>", "block").replace("<its languages>", "['en']")
    return eval(code, {"catalog": catalog, "UUID": UUID, "block": TeamBlock(TeamScaler(state))})


def stray_versions(machines, monkeypatch):
    """The team's v1 of `m`, and a mistyped machine that was refused a save of `m`, followed the refusal's way on
    to save on v1 and saved once more by name, and pushed: its two versions and its refusal's message."""
    alice = machines()
    v1 = saved_and_pushed(alice, TeamBlock(TeamScaler(1.0)), "m")
    monkeypatch.setenv(signing.KEY_VARIABLE, MISTYPED)
    mallory = machines()
    with pytest.raises(ValueError) as info:
        mallory.save(TeamBlock(TeamScaler(2.0)), ["en"], model_name="m")
    message = str(info.value)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", signing.StoreWarning)
        first = saved_on_the_teams_latest(mallory, message, 2.0)
        second = saved_and_pushed(mallory, TeamBlock(TeamScaler(3.0)), "m")
    assert (first.parent_uuid, second.parent_uuid) == (v1.uuid, first.uuid)
    monkeypatch.setenv(signing.KEY_VARIABLE, KEY)
    return alice, mallory, v1, (first, second), message


def test_the_refusal_of_a_mistyped_machine_says_what_saving_on_the_teams_versions_does_to_the_team(
        key, machines, monkeypatch):
    """What the refusal says of that way on holds, followed as written: the team's saves of `m`, and the mistyped
    machine's own once its key is set right, are refused until someone withdraws the version."""
    alice, mallory, v1, (first, second), message = stray_versions(machines, monkeypatch)
    assert message.startswith("Model already exists")
    assert message.split("\n", 1)[0].endswith(f"; {signing.COMPARE_KEYS}.")  # the advice that helps first
    assert message.index(MIND) < message.index("without that key: ")
    for catalog in (machines(), mallory):  # a teammate, and the mistyped machine with its key set right
        with pytest.raises(ValueError, match="^Parent already has child with this name") as info:
            catalog.save(TeamBlock(TeamScaler(4.0)), ["en"], model_name="m")
        assert str(first.uuid) in str(info.value)
    alice.repositories[0].fetch()
    alice.delete(first.uuid)  # someone withdraws it (what follows it goes with it)
    alice.delete(second.uuid)
    alice.repositories[0].push()
    mine = saved_and_pushed(mallory, TeamBlock(TeamScaler(4.0)), "m")
    assert mine.parent_uuid == v1.uuid and machines().load("m").state == TeamScaler(4.0)


def store_warnings(catalog):
    """The store warnings of a listing of ``catalog``, each given however often it was given before."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        catalog.models()
    return [str(w.message) for w in caught if issubclass(w.category, signing.StoreWarning)]


def test_versions_the_team_withdrew_are_no_news_and_a_file_left_out_is_warned_of_once_per_machine(
        key, machines, bucket, monkeypatch):
    alice, mallory, v1, strays, _ = stray_versions(machines, monkeypatch)
    bob = machines()
    keys = {alice: KEY, bob: KEY, mallory: MISTYPED}

    def process(machine):
        """A new process of ``machine``: a new repository object over its folder, under its key."""
        monkeypatch.setenv(signing.KEY_VARIABLE, keys[machine])
        root = machine.repositories[0].root
        return ArtifactCatalog([Repository(root, remote_of(bucket), default_repository=True)])

    # Before the team withdraws them: a teammate is told of both strays once, a line each and the reason once.
    told = store_warnings(process(bob))
    assert len(told) == 1 and told[0].startswith("Left out 2 commit record(s) of repository")
    assert all(told[0].count(str(stray.uuid)) == 1 for stray in strays) and told[0].count("Why: ") == 1
    assert store_warnings(process(bob)) == []
    monkeypatch.setenv(signing.KEY_VARIABLE, KEY)
    alice.repositories[0].fetch()
    for stray in strays:
        alice.delete(stray.uuid)
    alice.repositories[0].push()
    for machine in (alice, bob):  # withdrawn by the team's key: no news, in no process
        for _ in range(2):
            assert store_warnings(process(machine)) == []
    # The mistyped machine holds the strays verified and the team's withdrawals unverified: told once.
    told = store_warnings(process(mallory))
    assert len(told) == 1 and told[0].startswith("Ignored the delete record of each of 2 versions")
    assert all(told[0].count(str(stray.uuid)) == 1 for stray in strays)
    assert told[0].count("Why: ") == 1 and len(told[0]) < 1000
    assert store_warnings(process(mallory)) == []
    # What anyone writes at the team key's name is never read there (its key is another): no news.
    team_file = delete_signature(strays[1].uuid, key=KEY)
    bucket.put(team_file, bucket.get(team_file) + b" ")
    assert store_warnings(process(mallory)) == []
    # The one file of every key's entries, which it reads since no file of its key verifies the withdrawal: once the
    # store shows other bytes there, it is told again, of that file alone.
    path = earlier_delete_signature(strays[0].uuid)
    bucket.put(path, bucket.get(path) + b" ")
    told = store_warnings(process(mallory))
    assert len(told) == 1 and str(strays[0].uuid) in told[0] and str(strays[1].uuid) not in told[0]
    assert store_warnings(process(mallory)) == []
    # Its key set right, it sees what the team sees.
    keys[mallory] = KEY
    assert store_warnings(process(mallory)) == []
    assert [record.uuid for record in process(mallory).models()["m"]] == [v1.uuid]


def test_the_refusal_beside_a_version_that_does_not_verify_says_what_saving_on_it_does_to_the_team(
        key, machines, monkeypatch):
    """A machine whose current key is mistyped, with the team's earlier key listed, verifies v1 but not the team's
    v2 (saved under the new key): its save by name on v1 is refused beside v2 (``UnverifiedRival``). Before the
    code that saves on v2 under its key, the refusal says what that does; followed as written, it holds: the
    team's save of `m` on v2 is refused until someone withdraws that version."""
    new_key = KEY + " (the next one)"
    alice = machines()
    v1 = saved_and_pushed(alice, TeamBlock(TeamScaler(1.0)), "m")
    monkeypatch.setenv(signing.KEY_VARIABLE, new_key)
    monkeypatch.setenv(signing.OLD_KEYS_VARIABLE, KEY)
    v2 = saved_and_pushed(alice, TeamBlock(TeamScaler(2.0)), "m")
    monkeypatch.setenv(signing.KEY_VARIABLE, MISTYPED)
    tom = machines()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", signing.StoreWarning)
        with pytest.raises(ValueError, match="^Parent already has child with this name") as info:
            tom.save(TeamBlock(TeamScaler(3.0)), ["en"], model_name="m")  # by name: on v1, the latest it verifies
    message = str(info.value)
    said = "Or save on it, which blocks each teammate's save on it until yours is withdrawn: "
    assert message.split("\n", 1)[0].endswith(f"; {signing.COMPARE_KEYS}.") and said in message
    code = message.split(said, 1)[1].split("\n", 1)[0]
    code = code.replace("<your model>", "block").replace("<its languages>", "['en']")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", signing.StoreWarning)
        mine = eval(code, {"catalog": tom, "UUID": UUID, "block": TeamBlock(TeamScaler(3.0))})
        tom.repositories[0].push()
    assert mine.parent_uuid == v2.uuid
    monkeypatch.setenv(signing.KEY_VARIABLE, new_key)
    for catalog in (alice, machines()):
        with pytest.raises(ValueError, match="^Parent already has child with this name"):
            catalog.save(TeamBlock(TeamScaler(4.0)), ["en"], model_name="m")
    alice.repositories[0].fetch()
    alice.repositories[0].delete(alice.repositories[0].commits[mine.uuid])
    alice.repositories[0].push()
    assert saved_and_pushed(alice, TeamBlock(TeamScaler(4.0)), "m").parent_uuid == v2.uuid
