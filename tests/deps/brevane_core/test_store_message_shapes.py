"""The shape of the store's refusals and warnings, as a user reads them: each opens with one sentence of at most
about 200 characters that says what happened and the first step; a few short lines follow; a refusal or a warning
stays within about 1,000 characters, and one process's warnings within about 2,000; its last line names a section
of docs/store.md that the page has. Where what is refused was signed under a key not set here (a key mistyped here
is the likely case), the first sentence says to compare fingerprints; a way out that loads with trusted=True says
first that such a load runs the archive's code. Each case is made by the store's own operations: machines are
repository folders over one bucket of our loopback S3 store, or one shared folder. Every other message a user meets,
in the page's examples and in the store tests' scenarios, is held to the same bounds of length (``store_messages``:
the page's examples run here)."""
import logging
import os
import re
import textwrap
import warnings
from types import SimpleNamespace
from uuid import UUID, uuid4

import pytest
from catalog_blocks import TeamBlock
from store_paths import delete_signature, earlier_delete_signature
from test_s3_stores import LoopbackBucket
from test_store_signatures import KEY, Remote, SharedFolder, TeamScaler, forge, saved_and_pushed, unsigned_archive

from divevi_ro_zera.deps.brevane_core import signing
from divevi_ro_zera.deps.brevane_core.beta.catalog._sync import Listed
from divevi_ro_zera.deps.brevane_core.beta.catalog.factory import build_catalog_from_config

PAGE = os.path.join(os.path.dirname(__file__), os.pardir, os.pardir, os.pardir, "docs", "store.md")
HEADINGS = set(re.findall(r"^#{2,3} (.+)$", open(PAGE, encoding="utf-8").read(), re.M))
SECTION = re.compile(r'^See docs/store\.md, "([^"]+)"\.$', re.M)  # the last line of each
NEW_KEY = "team key: the second"
MISTYPED = "team key: correct horse battery stapel"
FIRST, REFUSAL, WARNING, PROCESS = 200, 1000, 1000, 2000


class Said:
    """What the store said in a case: a refusal (an exception) or a warning, and whether what it is about was signed
    under a key not set here."""

    def __init__(self, text, refusal, elsewhere=False, kind=None):
        self.text, self.refusal, self.elsewhere, self.kind = text, refusal, elsewhere, kind


def refused(call, kind=Exception, elsewhere=False):
    """The refusal ``call`` raises (of the type ``kind``), as said."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", signing.StoreWarning)
        with pytest.raises(kind) as info:
            call()
    return Said(str(info.value), True, elsewhere, type(info.value))


def warned(call, elsewhere=False):
    """The store warnings ``call`` gives, as said."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        call()
    said = [Said(str(w.message), False, elsewhere) for w in caught if issubclass(w.category, signing.StoreWarning)]
    assert said, "the case gives no store warning"
    return said


def first_sentence(text):
    """The message's first sentence: its first line, up to a full stop that ends a sentence."""
    return re.split(r"(?<=\.)\s+(?=[A-Z])", text.split("\n", 1)[0], maxsplit=1)[0]


def block(value):
    return TeamBlock(TeamScaler(value))


def team(s3_store, tmp_path):
    return Remote(LoopbackBucket(s3_store), tmp_path)


# --- the cases: each returns what the store said ----------------------------------------------------------------


def planted_on_the_latest(store):
    """A team's version of `m` and a stranger's record planted on it: (the team's machine, the version)."""
    alice = store.machine()
    v1 = saved_and_pushed(alice, block(1.0), "m")
    forge(store, v1, uuid=uuid4(), parent_uuid=v1.uuid)
    return alice, v1


def rotated(store, monkeypatch):
    """v1 of `m` under the team's first key, then v2 under its new key (the first listed): a machine with the
    first key alone verifies v1 and not v2."""
    alice = store.machine()
    v1 = saved_and_pushed(alice, block(1.0), "m")
    monkeypatch.setenv(signing.KEY_VARIABLE, NEW_KEY)
    monkeypatch.setenv(signing.OLD_KEYS_VARIABLE, KEY)
    v2 = saved_and_pushed(store.machine(), block(2.0), "m")
    monkeypatch.setenv(signing.KEY_VARIABLE, KEY)
    monkeypatch.delenv(signing.OLD_KEYS_VARIABLE)
    return v1, v2


def keyless_pushed(store, monkeypatch, name="u"):
    monkeypatch.delenv(signing.KEY_VARIABLE)
    version = saved_and_pushed(store.machine(), block(1.0), name)
    monkeypatch.setenv(signing.KEY_VARIABLE, KEY)
    return version


def case_save_beside_a_planted_version(s3_store, tmp_path, monkeypatch):
    store = team(s3_store, tmp_path)
    planted_on_the_latest(store)
    return [refused(lambda: store.machine().save(block(2.0), ["en"], model_name="m"))]


def case_save_beside_a_planted_version_in_a_shared_folder(s3_store, tmp_path, monkeypatch):
    store = SharedFolder(str(tmp_path / "shared"))
    planted_on_the_latest(store)
    said = refused(lambda: store.machine().save(block(2.0), ["en"], model_name="m"))
    assert "the remote of" not in said.text and "the folder of repository `shared`" in said.text
    return [said]


def case_save_beside_a_version_under_a_newer_key(s3_store, tmp_path, monkeypatch):
    store = team(s3_store, tmp_path)
    rotated(store, monkeypatch)
    return [refused(lambda: store.machine().save(block(3.0), ["en"], model_name="m"), elsewhere=True)]


def case_load_by_name_past_a_planted_version(s3_store, tmp_path, monkeypatch):
    store = team(s3_store, tmp_path)
    planted_on_the_latest(store)
    return [refused(lambda: store.machine().load("m"), signing.AlteredArchiveError)]


def case_load_by_name_past_a_keyless_save_in_a_shared_folder(s3_store, tmp_path, monkeypatch):
    store = SharedFolder(str(tmp_path / "shared"))
    store.machine().save(block(1.0), ["en"], model_name="m")
    monkeypatch.delenv(signing.KEY_VARIABLE)
    store.machine().save(block(2.0), ["en"], model_name="m")
    monkeypatch.setenv(signing.KEY_VARIABLE, KEY)
    said = refused(lambda: store.machine().load("m"), signing.AlteredArchiveError)
    assert "trusted=True" in said.text and "catalog.delete(UUID(" in said.text  # adopting it, or withdrawing it
    return [said]


def case_load_by_name_past_a_version_under_a_newer_key(s3_store, tmp_path, monkeypatch):
    store = team(s3_store, tmp_path)
    rotated(store, monkeypatch)
    return [refused(lambda: store.machine().load("m"), signing.AlteredArchiveError, elsewhere=True)]


def mistyped_machine(s3_store, tmp_path, monkeypatch):
    store = team(s3_store, tmp_path)
    v1 = saved_and_pushed(store.machine(), block(1.0), "m")
    monkeypatch.setenv(signing.KEY_VARIABLE, MISTYPED)
    return store.machine(), v1


def case_save_under_a_mistyped_key(s3_store, tmp_path, monkeypatch):
    erin, _ = mistyped_machine(s3_store, tmp_path, monkeypatch)
    return [refused(lambda: erin.save(block(2.0), ["en"], model_name="m"), elsewhere=True)]


def case_load_by_name_under_a_mistyped_key(s3_store, tmp_path, monkeypatch):
    erin, _ = mistyped_machine(s3_store, tmp_path, monkeypatch)
    return [refused(lambda: erin.load("m"), signing.AlteredArchiveError, elsewhere=True)]


def case_load_and_cache_by_commit_id_under_a_mistyped_key(s3_store, tmp_path, monkeypatch):
    erin, v1 = mistyped_machine(s3_store, tmp_path, monkeypatch)
    erin.models()
    return [refused(lambda: erin.load(v1.uuid), signing.AlteredArchiveError, elsewhere=True),
            refused(lambda: erin.cache(v1.uuid), signing.AlteredArchiveError, elsewhere=True)]


def case_mistyped_key_beside_made_up_fingerprints(s3_store, tmp_path, monkeypatch):
    """A stranger's files at 200 made-up fingerprints beside the team's version and at as many new ids: the
    machine names a few fingerprints and counts the rest."""
    store = team(s3_store, tmp_path)
    teams = signing.key_fingerprint()
    v1 = saved_and_pushed(store.machine(), block(1.0), "m")
    store.bucket.put_many((f".models/{uuid}.{os.urandom(8).hex()}.sig", b"x" * 200)
                          for _ in range(200) for uuid in (v1.uuid, uuid4()))
    monkeypatch.setenv(signing.KEY_VARIABLE, MISTYPED)
    erin = store.machine()
    said = warned(erin.models, elsewhere=True)
    said += [refused(lambda: erin.load(v1.uuid), signing.AlteredArchiveError, elsewhere=True),
             refused(lambda: erin.cache(v1.uuid), signing.AlteredArchiveError, elsewhere=True)]
    for one in said:
        theirs = re.search(r"Fingerprints: theirs (.*?) and (\d+) more named by files in the store", one.text)
        assert theirs and teams in theirs[1] and int(theirs[2]) > 190, one.text
    return said


def case_load_without_a_key(s3_store, tmp_path, monkeypatch):
    store = team(s3_store, tmp_path)
    saved_and_pushed(store.machine(), block(1.0), "m")
    monkeypatch.delenv(signing.KEY_VARIABLE)
    return [refused(lambda: store.machine().load("m"), signing.UnsignedArchiveError)]


def case_load_of_a_name_saved_without_the_key(s3_store, tmp_path, monkeypatch):
    store = team(s3_store, tmp_path)
    version = keyless_pushed(store, monkeypatch)
    bob = store.machine()
    return [refused(lambda: bob.load("u"), signing.UnsignedArchiveError),
            refused(lambda: bob.load(version.uuid), signing.UnsignedArchiveError)]


def case_save_of_a_name_saved_without_the_key(s3_store, tmp_path, monkeypatch):
    store = team(s3_store, tmp_path)
    keyless_pushed(store, monkeypatch)
    return [refused(lambda: store.machine().save(block(2.0), ["en"], model_name="u"))]


def case_save_of_a_name_saved_before_the_key_in_ones_own_folder(s3_store, tmp_path, monkeypatch):
    folder = SharedFolder(str(tmp_path / "own"))
    monkeypatch.delenv(signing.KEY_VARIABLE)
    folder.machine().save(block(1.0), ["en"], model_name="u")
    monkeypatch.setenv(signing.KEY_VARIABLE, KEY)
    said = refused(lambda: folder.machine().save(block(2.0), ["en"], model_name="u"))
    assert signing.LOOKS_UNSIGNED not in said.text  # no machine pushes to a folder of one's own
    return [said]


def case_load_of_a_swapped_archive(s3_store, tmp_path, monkeypatch):
    store = team(s3_store, tmp_path)
    alice = store.machine()
    small = saved_and_pushed(alice, block(1.0), "m")
    large = saved_and_pushed(alice, block(list(range(5000))), "n")
    with open(os.path.join(alice.repositories[0].root, large.repo_path), "rb") as source:
        store.put(small.repo_path, source.read())
    return [refused(lambda: store.machine().load("m"), signing.AlteredArchiveError)]


def case_push_beside_a_version_pushed_meanwhile(s3_store, tmp_path, monkeypatch):
    store = team(s3_store, tmp_path)
    alice, bob = store.machine(), store.machine()
    v1 = saved_and_pushed(alice, block(1.0), "m")
    bob.load("m")
    saved_and_pushed(alice, block(2.0), "m")
    bob.repositories[0].commit(block(3.0), "m", ["en"], parent=bob.repositories[0].commits[v1.uuid])
    return [refused(bob.repositories[0].push, ValueError)]


def case_push_beside_a_planted_version(s3_store, tmp_path, monkeypatch):
    store = team(s3_store, tmp_path)
    alice = store.machine()
    v1 = saved_and_pushed(alice, block(1.0), "m")
    alice.repositories[0].commit(block(2.0), "m", ["en"], parent=v1)
    forge(store, v1, uuid=uuid4(), parent_uuid=v1.uuid)
    return [refused(alice.repositories[0].push, ValueError)]


def case_push_of_a_version_under_a_key_not_listed(s3_store, tmp_path, monkeypatch):
    store = team(s3_store, tmp_path)
    alice = store.machine()
    alice.save(block(1.0), ["en"], model_name="m")
    monkeypatch.setenv(signing.KEY_VARIABLE, NEW_KEY)
    return [refused(alice.repositories[0].push, ValueError)]


def case_push_beside_a_version_withdrawn_under_a_mistyped_key(s3_store, tmp_path, monkeypatch):
    store = team(s3_store, tmp_path)
    alice = store.machine()
    alice.save(block(1.0), ["en"], model_name="m")  # under the earlier key, not pushed
    monkeypatch.setenv(signing.KEY_VARIABLE, NEW_KEY)
    monkeypatch.setenv(signing.OLD_KEYS_VARIABLE, KEY)
    rival = saved_and_pushed(store.machine(), block(2.0), "m")
    monkeypatch.setenv(signing.KEY_VARIABLE, NEW_KEY + " (mistyped)")
    repository = alice.repositories[0]
    repository.fetch()
    repository.delete(repository.commits[rival.uuid])
    said = refused(repository.push, ValueError)
    assert "withdrawn here under none of its keys" in said.text
    return [said]


def case_branched_history(s3_store, tmp_path, monkeypatch):
    store = team(s3_store, tmp_path)
    alice, erin = store.machine(), store.machine()
    v1 = saved_and_pushed(alice, block(1.0), "m")
    erin.load("m")
    saved_and_pushed(alice, block(2.0), "m")
    erins = erin.repositories[0]
    e2 = erins.commit(block(5.0), "m", ["en"], parent=erins.commits[v1.uuid])
    erins._sync.sender.push_new(e2, Listed(set(), set(), set(), set(), keyed=True))  # as an earlier library did
    carol = store.machine()
    return [refused(lambda: carol.load("m"), AssertionError), *warned(carol.models)]


def branched_in_long_lines(store, length=8):
    """`m` branched on the remote: v1, then a line of ``length`` versions of one machine and one of another on it,
    each pushed as an earlier library did (with the store key as set, or without one). Returns v1, and a machine
    (holding v1 alone) and its repository."""
    alice, erin, dave = store.machine(), store.machine(), store.machine()
    keyed = signing.store_key() is not None
    v1 = saved_and_pushed(alice, block(1.0), "m")
    erin.load("m", trusted=not keyed)
    dave.load("m", trusted=not keyed)
    for value in range(length):
        saved_and_pushed(alice, block(2.0 + value), "m")
    erins, parent = erin.repositories[0], v1.uuid
    for value in range(length):
        version = erins.commit(block(50.0 + value), "m", ["en"], parent=erins.commits[parent])
        erins._sync.sender.push_new(version, Listed(set(), set(), set(), set(), keyed=keyed))
        parent = version.uuid
    return v1, dave, dave.repositories[0]


def case_branched_history_of_long_lines(s3_store, tmp_path, monkeypatch):
    store = team(s3_store, tmp_path)
    branched_in_long_lines(store)
    carol = store.machine()
    said = refused(lambda: carol.load("m"), AssertionError)
    assert "(and 7 after it, the latest" in said.text and ".line_from('m', UUID('<its first version>'))" in said.text
    return [said, *warned(carol.models)]


def case_push_on_a_branched_history_of_long_lines(s3_store, tmp_path, monkeypatch):
    v1, _, repository = branched_in_long_lines(team(s3_store, tmp_path))
    repository.commit(block(9.0), "m", ["en"], parent=repository.commits[v1.uuid])
    said = refused(repository.push, ValueError)
    assert "the remote's versions of it branch" in said.text and "(and 7 after it, the latest" in said.text
    return [said]


def case_push_on_a_branched_history_of_long_lines_without_a_key(s3_store, tmp_path, monkeypatch):
    """A team without a key: the push of a version and the one that follows it, on a history whose long lines
    branch, counts the follower (mending the history and pushing again sends it), and its way out says first what
    its load runs."""
    monkeypatch.delenv(signing.KEY_VARIABLE)
    v1, _, repository = branched_in_long_lines(team(s3_store, tmp_path))
    mine = repository.commit(block(9.0), "m", ["en"], parent=repository.commits[v1.uuid])
    follower = repository.commit(block(10.0), "m", ["en"], parent=mine)
    said = refused(repository.push, ValueError)
    assert "the remote's versions of it branch" in said.text and "(and 7 after it, the latest" in said.text
    assert "nor the 1 version(s) that follow it here;" in said.text and str(follower.uuid) not in said.text
    return [said]


def case_push_of_a_long_line_another_machine_pushed_beside(s3_store, tmp_path, monkeypatch):
    store = team(s3_store, tmp_path)
    alice, bob = store.machine(), store.machine()
    v1 = saved_and_pushed(alice, block(1.0), "m")
    bob.load("m")
    saved_and_pushed(alice, block(2.0), "m")
    repository, parent = bob.repositories[0], v1.uuid
    for value in range(8):
        parent = repository.commit(block(50.0 + value), "m", ["en"], parent=repository.commits[parent]).uuid
    said = refused(repository.push, ValueError)
    assert "on its parent first" in said.text and ".line_from('m', UUID(" in said.text
    lines = re.split(r"skip the first line[^\n]*\):\n", said.text, maxsplit=1)[1].splitlines()
    scope = {"catalog": bob, "repository": repository, "UUID": UUID}
    resaved = eval(lines[0], scope)
    for line in lines[1:]:  # the loop withdraws all eight, the push sends the version saved again
        exec(line, scope)
    assert [record.uuid for record in store.machine().models()["m"]][-1] == resaved.uuid
    assert store.machine().load("m").state == TeamScaler(57.0)
    return [said]


def withdrawn_beside_many_starts(s3_store, tmp_path, monkeypatch, saves, on_pushed=False):
    """Alice's line of ``saves`` versions of `m` from a start under the team's earlier key (or, ``on_pushed``, on a
    version she pushed), not pushed, beside four versions under a stranger's key on the same parent; the team moves
    to a new key, listing the earlier one. Each refusal's code, run as written, finds the versions it acts on: it
    withdraws the four (under the new key alone), then signs those withdrawals again under the earlier key, and her
    line goes up alone."""
    store = team(s3_store, tmp_path)
    alice = store.machine()
    pushed = [saved_and_pushed(alice, block(0.5), "m")] if on_pushed else []
    held = [alice.save(block(1.0), ["en"], model_name="m", parent=pushed[0] if pushed else None)]
    for value in range(1, saves):
        held.append(alice.save(block(1.0 + value), ["en"], model_name="m", parent=held[-1]))
    strangers = [store.machine() for _ in range(4)]  # (each has read the team's version first)
    for stranger in strangers if pushed else ():
        stranger.models()
    monkeypatch.setenv(signing.KEY_VARIABLE, "a stranger's key")
    for value, stranger in enumerate(strangers):
        stranger = stranger.repositories[0]
        version = stranger.commit(block(90.0 + value), "m", ["en"],
                                  parent=stranger.commits[pushed[0].uuid] if pushed else None)
        stranger._sync.sender.push_new(version, Listed(set(), set(), set(), set(), keyed=True))
    monkeypatch.setenv(signing.KEY_VARIABLE, NEW_KEY)
    monkeypatch.setenv(signing.OLD_KEYS_VARIABLE, KEY)
    repository = alice.repositories[0]
    scope = {"catalog": alice, "repository": repository, "UUID": UUID}
    beside = refused(repository.push, ValueError, elsewhere=True)
    exec(re.search(r"^for version in repository\.beside\(.*$", beside.text, re.M).group(0), scope)
    withdrawn = refused(repository.push, ValueError, elsewhere=True)
    assert "withdrawn here under none of its keys" in withdrawn.text
    exec(re.search(r"\(`repository` being this repository\): (repository\.countersign_withdrawals\(repository\."
                   r"withdrawn_beside\(.*?, confirmed=True\)); repository\.push\(\)", withdrawn.text).group(1), scope)
    repository.push()
    assert [record.uuid for record in store.machine().models()["m"]] == [version.uuid for version in pushed + held]
    return [beside, withdrawn]


def case_push_beside_many_starts_withdrawn_under_the_new_key_alone(s3_store, tmp_path, monkeypatch):
    return withdrawn_beside_many_starts(s3_store, tmp_path, monkeypatch, saves=1)


def case_push_of_a_line_beside_many_starts_withdrawn_under_the_new_key_alone(s3_store, tmp_path, monkeypatch):
    """As above, her line three versions long on a version she pushed: the refusal that names the withdrawal to sign
    again counts the two versions held back with the first, since naming them would take it past its bound."""
    said = withdrawn_beside_many_starts(s3_store, tmp_path, monkeypatch, saves=3, on_pushed=True)
    assert "nor the 2 version(s) that follow it here; every other commit was." in said[1].text
    return said


def case_load_by_name_past_three_keyless_saves(s3_store, tmp_path, monkeypatch):
    """The team's version of `n`, then three a teammate saved on it without the key: a keyed machine's load by name
    is refused, and each way out works as written: the withdrawal finds the three and the load gives the team's
    version; on another machine, adopting their latest signs it and the load gives that."""
    store = team(s3_store, tmp_path)
    v1 = saved_and_pushed(store.machine(), block(1.0), "n")
    monkeypatch.delenv(signing.KEY_VARIABLE)
    bob = store.machine()
    for value in range(3):
        saved_and_pushed(bob, block(2.0 + value), "n")
    monkeypatch.setenv(signing.KEY_VARIABLE, KEY)
    carol, dave = store.machine(), store.machine()
    said = refused(lambda: carol.load("n"), signing.AlteredArchiveError)
    withdraw = re.search(r"withdraw them: (for version in .*)$", said.text, re.M).group(1)
    exec(withdraw, {"catalog": carol, "UUID": UUID})
    assert carol.load("n").state == TeamScaler(1.0) and carol.load(v1.uuid).state == TeamScaler(1.0)
    refused(lambda: dave.load("n"), signing.AlteredArchiveError)
    adopt = re.search(r"which signs it: (.*)$", said.text, re.M).group(1)
    eval(adopt, {"catalog": dave, "UUID": UUID})
    assert dave.load("n").state == TeamScaler(4.0)
    return [said]


def case_store_key_with_a_comma(s3_store, tmp_path, monkeypatch):
    monkeypatch.setenv(signing.KEY_VARIABLE, "team key, with a comma")
    return [refused(signing.store_key, signing.StoreKeyError)]


def case_listing_with_a_planted_version(s3_store, tmp_path, monkeypatch):
    store = team(s3_store, tmp_path)
    planted_on_the_latest(store)
    return warned(store.machine().models)


def case_listing_under_a_mistyped_key(s3_store, tmp_path, monkeypatch):
    erin, _ = mistyped_machine(s3_store, tmp_path, monkeypatch)
    return warned(erin.models, elsewhere=True)


def junked_withdrawals(store, count):
    alice = store.machine()
    versions = [saved_and_pushed(alice, block(float(i)), f"w{i}") for i in range(count)]
    for version in versions:
        alice.delete(version.uuid)
    alice.repositories[0].push()
    for version in versions:
        for path in (delete_signature(version.uuid), earlier_delete_signature(version.uuid)):
            store.put(path, b"junk")
    return versions


def case_listing_past_a_junked_withdrawal(s3_store, tmp_path, monkeypatch):
    store = team(s3_store, tmp_path)
    junked_withdrawals(store, 1)
    return warned(store.machine().models)


def case_listing_past_a_junked_withdrawal_in_a_shared_folder(s3_store, tmp_path, monkeypatch):
    store = SharedFolder(str(tmp_path / "shared"))
    (version,) = junked_withdrawals(store, 1)
    said = warned(lambda: store.machine().models())  # a new machine of the folder
    assert any(f"catalog.delete(UUID('{version.uuid}'))" in s.text for s in said)  # the way that works there
    return said


def case_listing_past_two_junked_withdrawals(s3_store, tmp_path, monkeypatch):
    store = team(s3_store, tmp_path)
    junked_withdrawals(store, 2)
    return warned(store.machine().models)


def case_listing_under_a_mistyped_key_past_the_teams_withdrawal(s3_store, tmp_path, monkeypatch):
    store = team(s3_store, tmp_path)
    monkeypatch.setenv(signing.KEY_VARIABLE, MISTYPED)
    mallory = store.machine()
    stray = saved_and_pushed(mallory, block(1.0), "m")
    monkeypatch.setenv(signing.KEY_VARIABLE, KEY)
    alice = store.machine()
    alice.repositories[0].fetch()
    alice.delete(stray.uuid)
    alice.repositories[0].push()
    monkeypatch.setenv(signing.KEY_VARIABLE, MISTYPED)
    said = warned(lambda: store.machine().models(), elsewhere=True)
    assert any(s.text.startswith(f"Ignored the delete record of version {stray.uuid}") for s in said)
    return said


def case_load_by_name_of_a_withdrawn_latest_version(s3_store, tmp_path, monkeypatch):
    folder = SharedFolder(str(tmp_path / "own"))
    catalog = folder.machine()
    catalog.save(block(1.0), ["en"], model_name="m")
    catalog.delete(catalog.save(block(2.0), ["en"], model_name="m").uuid)
    return warned(lambda: catalog.load("m"))


def case_listing_past_a_record_that_does_not_read(s3_store, tmp_path, monkeypatch):
    store = team(s3_store, tmp_path)
    saved_and_pushed(store.machine(), block(1.0), "m")
    store.put(f".models/{uuid4()}", b"not a record")
    return warned(store.machine().models)


def case_listing_past_many_files_that_do_not_read(s3_store, tmp_path, monkeypatch):
    """Junk at 30 record names and over 30 signatures: a few are named, the log names the rest."""
    store = team(s3_store, tmp_path)
    saved_and_pushed(store.machine(), block(1.0), "m")
    store.bucket.put_many([(f".models/{uuid4()}", b"not a record") for _ in range(30)] +
                          [(f".models/{uuid4()}.{signing.key_fingerprint()}.sig", b"junk") for _ in range(30)])
    said = warned(store.machine().models)
    assert "the log names each" in said[-1].text, [one.text for one in said]
    return said


def config(*entries):
    return SimpleNamespace(beta=SimpleNamespace(catalog=SimpleNamespace(repos=list(entries))))


def entry(path, remote="local", default=True):
    return {"path": str(path), "remote": {"type": remote}, "nickname": "", "readonly": False, "default": default}


def case_factory_remote_type_not_known(s3_store, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    return warned(lambda: build_catalog_from_config(config(entry("models", "S3"))))


def case_factory_entry_without_a_path_and_no_default(s3_store, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    broken = entry("models")
    del broken["path"]
    return warned(lambda: build_catalog_from_config(config(broken, entry("others", default=False))))


CASES = {name[len("case_"):]: function for name, function in dict(globals()).items() if name.startswith("case_")}


@pytest.fixture
def keyed(monkeypatch):
    monkeypatch.setenv(signing.KEY_VARIABLE, KEY)
    monkeypatch.delenv(signing.OLD_KEYS_VARIABLE, raising=False)


@pytest.mark.parametrize("case", CASES)
def test_each_refusal_and_warning_opens_with_what_happened_and_stays_short(case, keyed, s3_store, tmp_path,
                                                                          monkeypatch):
    said = CASES[case](s3_store, tmp_path, monkeypatch)
    for one in said:
        text, first = one.text, first_sentence(one.text)
        assert len(first) <= FIRST, (len(first), first)
        assert len(text) <= (REFUSAL if one.refusal else WARNING), (len(text), text)
        sections = SECTION.findall(text)
        assert sections and set(sections) <= HEADINGS, (sections, text)
        if one.elsewhere:
            assert signing.COMPARE_KEYS in first, text
        if "trusted=True" in text and one.refusal:  # (the words before the code that loads so)
            assert text[text.index("trusted=True"):].startswith("trusted=True runs whatever code the archive names"), \
                text
    assert sum(len(one.text) for one in said if not one.refusal) <= PROCESS


def test_a_mistyped_machine_reads_little_across_a_listing_a_load_a_cache_and_a_save(keyed, s3_store, tmp_path,
                                                                                   monkeypatch):
    """One process of a machine whose key is mistyped: what it reads in all, warnings and refusals, and that the
    advice that helps it comes first in each."""
    erin, v1 = mistyped_machine(s3_store, tmp_path, monkeypatch)
    said = warned(erin.models, elsewhere=True)
    said += [refused(lambda: erin.load("m"), signing.AlteredArchiveError, elsewhere=True),
             refused(lambda: erin.cache("m"), signing.AlteredArchiveError, elsewhere=True),
             refused(lambda: erin.cache(v1.uuid), signing.AlteredArchiveError, elsewhere=True),
             refused(lambda: erin.save(block(2.0), ["en"], model_name="m"), elsewhere=True)]
    assert all(signing.COMPARE_KEYS in first_sentence(one.text) for one in said)
    assert said[1].text == said[2].text  # a cache by name says what a load by name says
    assert sum(len(one.text) for one in said) <= 5000
    assert sum(len(one.text) for one in said if not one.refusal) <= PROCESS



PYTHON_BLOCK = re.compile(r"^```python\n(.*?)^```", re.S | re.M)


def test_every_message_of_the_pages_examples_stays_within_the_bounds(s3rver, store_messages, tmp_path, monkeypatch):
    """The page's examples, run as written in one interpreter (its bucket and its server's address those of our
    s3rver): every refusal a block prints, every warning, and each machine's warnings in all, within the bounds."""
    text = open(PAGE, encoding="utf-8").read()
    monkeypatch.chdir(tmp_path)
    for name in (signing.KEY_VARIABLE, signing.OLD_KEYS_VARIABLE, "AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY"):
        monkeypatch.setenv(name, "")  # the page sets them: given back as they were afterwards
    channel = logging.getLogger("divevi_ro_zera.channel")
    monkeypatch.setattr(channel, "level", channel.level)
    namespace = {"__name__": "store_page"}
    with warnings.catch_warnings():
        warnings.simplefilter("always")
        for code in PYTHON_BLOCK.findall(text):
            code = textwrap.dedent(code).replace("http://127.0.0.1:4568", s3rver.url)
            exec(compile(code.replace('"team-models"', repr(s3rver.bucket)), PAGE, "exec"), namespace)
    assert len(store_messages.refusals) >= text.count("print(refusal)") > 0 and len(store_messages.warnings) >= 5
    broken = store_messages.broken()
    assert not broken, "\n\n".join(broken)


@pytest.mark.parametrize("signed_elsewhere", [True, False], ids=["under other keys", "unsigned or altered"])
def test_a_warning_about_versions_of_several_reasons_names_fewer_where_naming_them_would_pass_the_bound(
        signed_elsewhere):
    """A warning about versions left out names a few of each reason and counts the rest. Under three reasons, long
    names and five fingerprints, naming six of them takes it past 1,000 characters: it names fewer, one of each
    reason at least, and says how many more; where six fit, it names six."""
    from divevi_ro_zera.deps.brevane_core.beta.catalog import _refusals
    from divevi_ro_zera.deps.brevane_core.beta.catalog._left_out import LeftOut
    reasons = ([signing.OTHER_KEY, signing.UNSIGNED_RECORD, "its signature does not verify here"] if signed_elsewhere
               else [signing.UNSIGNED_RECORD, "its signature does not verify here", "its record was altered"])
    items = [(SimpleNamespace(name=name, uuid=uuid4()), reason) for reason, count in zip(reasons, (15, 2, 3))
             for name in ("a model of the forecasting team", "n") for _ in range(count)]
    fingerprints = [f"{index:016x}" for index in range(1, 6)] if signed_elsewhere else []
    repository = SimpleNamespace(name="a-machine-named-at-length-1", own_folder=False,
                                 _signers=lambda records: fingerprints)
    message = _refusals.left_out_versions(repository, items, LeftOut._grouped)
    unbounded = _refusals.left_out_versions(repository, items, lambda lines, room=None: LeftOut._grouped(lines))
    assert len(message) <= 1000, message
    named = re.findall(r"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}", message)
    assert message.count("Why:") == unbounded.count("Why:")
    assert 3 <= len(named) < 6 if len(unbounded) > 1000 else message == unbounded
    assert len(unbounded) > 1000 or not signed_elsewhere  # (the case that needs the bound)
    more = sum(int(count) for count in re.findall(r"… and (\d+) more", message))
    assert len(named) + more == len(items)


@pytest.mark.parametrize("keys", [1, 5])
def test_a_save_refused_beside_versions_under_other_keys_withdraws_them_in_a_loop_where_their_ids_would_pass_the_bound(
        keys, keyed):
    """A save refused beside a line of three versions signed under keys not set here withdraws them by commit id;
    where their five fingerprints leave no room for the three ids, by a loop over the repository's finder."""
    from divevi_ro_zera.deps.brevane_core.beta.catalog._refusals import SignedUnderAnotherKey
    line, parent = [], uuid4()
    for _ in range(3):
        line.append(SimpleNamespace(name="n", uuid=uuid4(), parent_uuid=parent))
        parent = line[-1].uuid
    text = str(SignedUnderAnotherKey("bo", "n", line, "catalog.repositories[0]",
                                     [f"{index:016x}" for index in range(1, keys + 1)]))
    assert len(text) <= 1000, text
    loop = ("withdraw them and save again: for version in catalog.repositories[0].signed_under_another_key('n'): "
            "catalog.repositories[0].delete(version)")
    if keys == 1:
        assert loop not in text and all(f"catalog.delete(UUID('{record.uuid}'))" in text for record in line)
    else:
        assert loop in text and "catalog.delete(" not in text and f"UUID('{line[-1].uuid}')" in text
