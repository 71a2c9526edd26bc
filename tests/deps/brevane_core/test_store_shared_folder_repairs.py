"""A folder that several machines name as their path (a shared drive) holds one copy of each file: what a stranger
overwrites there no push can put back. A withdrawal whose signature no longer verifies is said where it is met,
with the way that works there (withdraw it again under the key), and that way, followed as written, holds for every
machine of the folder; a version a teammate saved there without the key stops loads by name, and the refusal's way
of adopting it, followed as written, gives every machine, keyed or not, one history."""
import re
import warnings
from uuid import UUID, uuid4

import pytest
from catalog_blocks import TeamBlock
from store_paths import delete_signature, earlier_delete_signature
from test_store_signatures import KEY, SharedFolder, TeamScaler

from divevi_ro_zera.deps.brevane_core import signing


def said(call):
    """What ``call`` returns, and the store warnings it gives."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = call()
    return result, [str(w.message) for w in caught if issubclass(w.category, signing.StoreWarning)]


def code_after(text, marker):
    """The code that follows ``marker`` in ``text``, to the end of its line."""
    return text.split(marker, 1)[1].split("\n", 1)[0]


@pytest.fixture
def folder(tmp_path, monkeypatch):
    monkeypatch.setenv(signing.KEY_VARIABLE, KEY)
    return SharedFolder(str(tmp_path / "shared"))


def test_a_junked_withdrawal_is_said_where_it_is_met_and_withdrawing_again_holds_for_every_machine(folder):
    alice = folder.machine()
    w1 = alice.save(TeamBlock(TeamScaler(1.0)), ["en"], model_name="n")
    w2 = alice.save(TeamBlock(TeamScaler(2.0)), ["en"], model_name="n")
    alice.delete(w2.uuid)
    assert not folder.machine().exists(w2.uuid)
    for path in (delete_signature(w2.uuid), earlier_delete_signature(w2.uuid)):  # both forms of the withdrawal
        folder.put(path, b"junk")

    carol, told = said(folder.machine)
    live, more = said(lambda: carol.exists(w2.uuid))
    assert live and not more  # nothing holds another copy: the withdrawn version is live for every machine
    (warning,) = [text for text in told if str(w2.uuid) in text]
    assert warning.startswith(f"Ignored the delete record of version {w2.uuid} (model `n`)")
    assert 'See docs/store.md, "A shared folder".' in warning and "nothing in a shared folder puts" in warning
    dave, again = said(folder.machine)
    assert said(dave.models)[1] == [] and again == []  # once for the folder, while its files are unchanged

    exec(code_after(warning, "withdraw it again under the key: "), {"catalog": carol, "UUID": UUID})
    for machine in (folder.machine(), carol, dave):  # dave looked before: the folder changed, so he judges again
        withdrawn, given = said(lambda: machine.exists(w2.uuid))
        assert withdrawn is False and not any(str(w2.uuid) in text for text in given)
    assert folder.machine().load(w1.uuid).state == TeamScaler(1.0)


def test_one_keyless_save_stops_loads_by_name_until_it_is_adopted_as_the_refusal_says(folder, monkeypatch):
    alice = folder.machine()
    v1 = alice.save(TeamBlock(TeamScaler(1.0)), ["en"], model_name="m")
    monkeypatch.delenv(signing.KEY_VARIABLE)  # a teammate who has not set the key
    bobs = folder.machine().save(TeamBlock(TeamScaler(2.0)), ["en"], model_name="m")
    monkeypatch.setenv(signing.KEY_VARIABLE, KEY)

    carol = folder.machine()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", signing.StoreWarning)
        with pytest.raises(signing.AlteredArchiveError, match="^Model `m` is not loaded by name") as info:
            carol.load("m")
    message = str(info.value)
    assert str(v1.uuid) in message and str(bobs.uuid) in message and "the remote" not in message
    withdraw, adopt = message.index("withdraw them: "), message.index("A teammate saved it without the key")
    assert withdraw < adopt < message.index(signing.RUNS_CODE) < message.index("trusted=True)")
    assert message.endswith('See docs/store.md, "A shared folder".')

    with warnings.catch_warnings():
        warnings.simplefilter("ignore", signing.StoreWarning)
        adopted = eval(code_after(message, "which signs it: "), {"catalog": carol, "UUID": UUID})
        assert adopted.parent_uuid == bobs.uuid
        for machine in (carol, folder.machine()):
            assert machine.load("m").state == TeamScaler(2.0)
        monkeypatch.delenv(signing.KEY_VARIABLE)  # and without the key, one history too
        assert [version.uuid for version in folder.machine().models()["m"]] == [v1.uuid, bobs.uuid, adopted.uuid]


def test_the_withdrawal_a_refusal_names_first_frees_the_name_in_a_shared_folder(folder):
    """A stranger's record on the latest version: the way that loads nothing, as written, and the name is free."""
    from test_store_signatures import forge
    alice = folder.machine()
    v1 = alice.save(TeamBlock(TeamScaler(1.0)), ["en"], model_name="m")
    planted = forge(folder, v1, uuid=uuid4(), parent_uuid=v1.uuid)
    bob = folder.machine()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", signing.StoreWarning)
        with pytest.raises(ValueError, match="^Parent already has child with this name") as info:
            bob.save(TeamBlock(TeamScaler(2.0)), ["en"], model_name="m")
        message = str(info.value)
        assert re.search(f"In the folder of repository `shared`, on {v1.uuid}: {planted.uuid} \\(unsigned\\)", message)
        exec(code_after(message, "withdraw them and save again: "), {"catalog": bob, "UUID": UUID})
        v2 = bob.save(TeamBlock(TeamScaler(2.0)), ["en"], model_name="m")
        assert v2.parent_uuid == v1.uuid and folder.machine().load("m").state == TeamScaler(2.0)
