"""Cases the model of the store (``store_model``) found, each replayed step by step on its state machine, with its
invariants checked after every step as hypothesis checks them, and the checks of a sync where a case syncs.
Every case starts, as every example does, from names the team saved and pushed (the ``start`` rule); the
picks of a rule are worked out from the versions the case saved, so that each step acts on the version meant.
"""
import pytest
from store_model import ELSEWHERE_WAYS, Replay, S3rverStore, one_file, world_of  # noqa: F401 - a fixture


def started(world, team=3, m_versions=1, n_versions=1, second=False, encrypted=False):
    state = Replay(world)
    state.start(team=team, m_versions=m_versions, n_versions=n_versions, second=second, encrypted=encrypted)
    return state


def rotate_all(state, listed, style="a,b"):
    """Every machine of the team moves to a new key, listing the earlier ones or forgetting to."""
    for seat in range(len(state.machine.machines)):
        state.rotate(machine=seat, listed=listed, style=style)


def saved(state, name, seat=None):
    """The versions of ``name`` the team saved (on ``seat``), in the order saved."""
    return [v for v in state.machine.versions.values() if v.name == name and seat in (None, v.seat)]


def target(state, version):
    """The pick by which the stranger's rules act on ``version`` (among the versions the remote shows)."""
    model = state.machine
    keys = model._remote_keys()
    shown = [v.uuid for v in model.versions.values() if model._visible(v.uuid, keys)]
    return shown.index(version.uuid)


def held_here(state, seat, commit_id):
    """The pick by which ``delete`` withdraws ``commit_id`` on ``seat``."""
    model = state.machine
    commits = model._repo(seat).commits
    live = [u for u in list(model.versions) + list(model.planted) if u in commits and not commits[u].deleted]
    return live.index(commit_id)


def unpushed(state, seat, commit_id):
    """The pick by which ``push_one`` pushes ``commit_id`` on ``seat``."""
    model = state.machine
    keys = model._remote_keys()
    candidates = [u for u in model.versions if u in model._repo(seat).commits and not model._visible(u, keys)]
    return candidates.index(commit_id)


def way_of(state, seat):
    """The pick by which ``follow_way_out`` follows the way out of ``seat``."""
    return sorted(state.machine.way).index(seat)


@pytest.mark.parametrize("way", ELSEWHERE_WAYS)
def test_a_save_while_the_earlier_key_is_not_listed_leaves_one_history_once_it_is(world_of, way):
    """The team rotates its key and forgets to list the earlier one. A save of a name whose versions were all
    signed under it is refused ("Model already exists") instead of starting a second history, which would branch
    the name once the earlier key is listed; both ways on that the refusal names keep one history."""
    state = started(world_of(True), team=2)
    rotate_all(state, listed=False)
    state.save(machine=0, name="n", way=way)
    first, second = saved(state, "n")
    assert second.record.parent_uuid == first.uuid
    state.sync(rotated=False)
    rotate_all(state, listed=True)
    state.sync(rotated=False)
    state.teardown()


def test_a_name_whose_only_version_was_withdrawn_does_not_exist_on_a_machine_with_the_key(world_of):
    """A machine saves a new name and another machine with the key withdraws that version: a load of the name is
    no refusal naming a way out (a load of that version with trusted=True, which would say the model does not
    exist), but "Model does not exist" itself, on every machine. (The earlier model had the version saved by a
    member of the team without the key; the stranger's unsigned record of the name stands for it here.)"""
    state = started(world_of(True))
    state.save(machine=2, name="q")
    state.push(machine=2)
    (version,) = saved(state, "q")
    state.plant(shape="an unsigned child", pick=target(state, version))
    state.fetch(machine=0)
    state.delete(machine=0, pick=held_here(state, 0, version.uuid))
    state.push(machine=0)
    for seat in range(3):
        state.fetch(machine=seat)
        state.load_by_name(machine=seat, name="q")
        _, error = state.machine._checked_load(seat, "q", trusted=False)
        assert type(error) is ValueError and str(error) == "Model does not exist", error
    state.sync(rotated=False)
    state.teardown()


def test_versions_saved_on_two_machines_before_a_forgotten_key_rotation_never_branch_the_remote(world_of):
    """Two machines save a new name, neither pushes, and the team rotates its key without listing the earlier one.
    The second push holds its version back (it is signed under a key that is not listed, so nothing shows that it
    branches the name) instead of sending a second start of the name, which would be there once the key is
    listed; listing it, as the refusal says, turns it into a hold-back whose way out keeps one history."""
    state = started(world_of(True))
    state.save(machine=0, name="q")
    state.save(machine=1, name="q")
    rotate_all(state, listed=False)
    state.sync(rotated=False)
    rotate_all(state, listed=True)
    state.sync(rotated=False)
    state.teardown()


def test_two_machines_that_withdrew_their_first_versions_of_a_name_push_and_the_name_stays_savable(world_of):
    """Without a key, two machines each save a new name and withdraw it before pushing. The second push once held
    its withdrawn line back for good (the remote's withdrawn start and its own formed no one history, with no way
    out); withdrawn lines from several starts are the name's history by one of them."""
    state = started(world_of(False))
    state.save(machine=2, name="q")
    state.save(machine=1, name="q")
    for seat in (1, 2):
        (version,) = saved(state, "q", seat)
        state.delete(machine=seat, pick=held_here(state, seat, version.uuid))
    state.sync(rotated=False)
    state.save(machine=0, name="q")
    state.sync(rotated=False)
    assert not saved(state, "q", 0)[0].withdrawals
    state.teardown()


def test_a_record_fetched_while_its_key_was_not_listed_gives_way_to_its_signed_record(world_of):
    """After a rotation that forgot the earlier key, a machine fetches a version whose record file the stranger
    edited (a parent it never had): the signature does not verify yet, so the record file is what it holds. Once
    the earlier key is listed the signed record replaces it; it once stayed, and the version after it started a
    second history of the name."""
    state = started(world_of(True))
    state.sync(rotated=False)
    rotate_all(state, listed=False)
    state.overwrite(pick=target(state, saved(state, "m")[-1]), file="record", content="its own")
    state.save(machine=0, name="m")
    state.sync(rotated=False)
    state.sync(rotated=True)
    state.teardown()


def test_a_version_held_back_before_a_forgotten_key_rotation_loads_once_the_key_is_listed(world_of):
    """push_one holds back a version that would branch the name; then the team rotates its key and forgets the
    earlier one. The held-back version is refused saying to list the earlier key, and loads once it is."""
    state = started(world_of(True))
    state.save(machine=0, name="m")
    state.save(machine=1, name="m")
    state.push(machine=1)
    (mine,) = [v for v in saved(state, "m", 0) if v.uuid in state.machine._repo(0).commits][-1:]
    state.push_one(machine=0, parent_first=False, pick=unpushed(state, 0, mine.uuid))
    assert 0 in state.machine.way
    rotate_all(state, listed=False)
    state.sync(rotated=False)
    state.teardown()


def test_a_machine_without_a_way_to_verify_meets_a_record_edited_by_a_stranger_as_it_stands(world_of, s3rver):
    """Without a key, a record the stranger edited in the store is, for the team, as it stands: a way out that
    saves on it may be refused (another kind, another parent) and is no fault, and the team's machines are not
    misled into loading the stranger's archive. (The earlier model met this with a member of a keyed team who
    never set the key; the new model's machines all share their team's mode.)"""
    state = started(world_of(False, S3rverStore(s3rver)))
    state.save(machine=0, name="m")
    state.push(machine=0)
    state.save(machine=0, name="m")
    state.push(machine=0)
    state.overwrite(pick=target(state, saved(state, "m")[-1]), file="record", content="its own")
    for seat in range(3):
        state.load_by_name(machine=seat, name="m")
    state.sync(rotated=False)
    state.teardown()


def test_held_back_work_whose_records_a_stranger_removed_from_the_remote_is_not_held_to_be_there(world_of, s3rver):
    """Without a key: a version saved again by a hold-back's way out, on a name whose records the stranger removed
    from the remote and beside which it planted a rival, is not required to be on the remote (the remote no longer
    serves what it removed)."""
    state = started(world_of(False, S3rverStore(s3rver)))
    state.load_by_commit_id(machine=0, pick=0, trusted=True)
    state.sync(rotated=False)
    state.save(machine=0, name="m")
    state.overwrite(pick=target(state, saved(state, "m")[0]), file="record", content="removed")
    state.plant(shape="a child with a copied signature", pick=0)
    state.sync(rotated=False)
    state.teardown()


def test_a_version_left_out_for_a_parent_the_stranger_removed_is_settled_by_a_later_round_of_pushes(world_of):
    """Without a key: the stranger removes the record of a name's latest version from the remote; a machine that
    saved on it leaves its version out of its push (it holds the parent's record, not its archive), and the
    machine that saved the parent pushes it again beside a rival and follows its way out. The first machine's
    next push then holds its version back, and its way out settles the name before the names are checked."""
    state = started(world_of(False))
    state.save(machine=2, name="m")
    state.sync(rotated=False)
    state.sync(rotated=False)
    state.save(machine=1, name="m")
    state.overwrite(pick=target(state, saved(state, "m", 2)[-1]), file="record", content="removed")
    state.save(machine=2, name="m")
    state.save(machine=0, name="n")
    state.sync(rotated=False)
    state.teardown()


def test_a_push_refused_for_a_key_not_listed_is_followed_after_the_team_listed_it(world_of):
    """A push holds back a version signed under a key the team forgot to list; the team then rotates again,
    listing every earlier key. Following the refusal afterwards is pushing again, which sends the version."""
    state = started(world_of(True))
    state.save(machine=2, name="m")
    rotate_all(state, listed=False)
    state.push(machine=2)
    assert state.machine.way[2].message.startswith("Cannot push commit")
    rotate_all(state, listed=True)
    state.follow_way_out(pick=way_of(state, 2), stop=None)
    assert 2 not in state.machine.way
    assert state.machine._visible(saved(state, "m", 2)[-1].uuid, state.machine._remote_keys())
    state.teardown()


def test_a_held_back_version_its_machine_withdrew_is_pushed_as_a_withdrawal(world_of, s3rver):
    """A machine's version of a new name is held back by push_one (another machine pushed a start of the name
    first); the machine then withdraws it instead of following the way out. Its next push sends the withdrawal,
    which branches nothing. (The earlier model had a member without the key in a keyed team save it; here it is a
    machine of the team.)"""
    state = started(world_of(True, S3rverStore(s3rver)))
    state.save(machine=1, name="q")
    state.save(machine=0, name="q")
    (first,), (second,) = saved(state, "q", 0), saved(state, "q", 1)
    state.push_one(machine=0, parent_first=True, pick=unpushed(state, 0, first.uuid))
    state.push_one(machine=1, parent_first=True, pick=unpushed(state, 1, second.uuid))
    assert 1 in state.machine.way
    state.delete(machine=1, pick=held_here(state, 1, second.uuid))
    assert 1 not in state.machine.way
    state.push(machine=1)
    state.sync(rotated=False)
    state.teardown()


def test_a_push_restores_a_removed_record_where_it_once_left_out_the_version_saved_on_it(world_of, s3rver):
    """Without a key: the stranger removes a name's record from the remote while a machine that holds that record
    (without its archive) saved its own version on it, and the same push holds back a version of another name.
    The earlier store left the version out and had to name it in the refusal; a push now pulls the archive of
    the version whose record was removed, checks it and sends the record again, so nothing is left out: the
    record is back and the refusal names only the version it holds back. (This case once checked that a push
    that holds a version back also names the versions it left out.)"""
    state = started(world_of(False, S3rverStore(s3rver)), team=2, n_versions=1)
    state.save(machine=1, name="n")
    state.save(machine=1, name="m")
    state.save(machine=0, name="n")
    state.push(machine=1)
    state.save(machine=0, name="m")
    removed = saved(state, "m", 1)[-1]
    state.overwrite(pick=target(state, removed), file="record", content="removed")
    message = state.machine._push(0)  # the push rule, its refusal at hand
    state.check()
    assert "left out" not in message
    assert message.count("Cannot push commit") == 1 and "of model `n`" in message, message
    assert state.machine.world.store.get(f".models/{removed.uuid}") is not None
    assert state.machine._visible(saved(state, "m", 0)[-1].uuid, state.machine._remote_keys())
    state.teardown()


def test_a_version_on_the_remote_after_one_held_back_is_not_reported_left_out(world_of):
    """After a rotation that forgot the earlier key, the stranger removes the record of a name's first version
    from the remote; push holds that version back (signed under a key not listed), and the versions after it,
    which the remote holds, are neither reported as left out nor kept from sending what they lack there."""
    state = started(world_of(True), m_versions=2)
    state.sync(rotated=False)
    rotate_all(state, listed=False)
    state.overwrite(pick=target(state, saved(state, "m")[0]), file="record", content="removed")
    message = state.machine._push(0)
    state.check()
    assert message.count("Cannot push commit") <= 1 and "left out" not in message, message
    state.sync(rotated=False)
    state.teardown()


def test_a_way_out_that_loads_a_version_signed_under_a_forgotten_key_works_once_the_key_is_listed(world_of):
    """A push is held back with a way out that loads the held version; the team rotates its key and forgets the
    earlier one before following it. The load in the way out is refused saying to list the earlier key; once it
    is, the way out works as written."""
    state = started(world_of(True))
    state.save(machine=0, name="m")
    state.save(machine=1, name="m")
    state.push(machine=0)
    state.push(machine=1)
    assert state.machine.way[1].lines
    rotate_all(state, listed=False)
    state.follow_way_out(pick=way_of(state, 1), stop=None)
    assert state.machine.machines[1].listed
    state.sync(rotated=False)
    state.teardown()


def test_a_hold_back_on_a_name_a_stranger_edited_does_not_stop_another_name_without_a_key(world_of):
    """Without a key, a record that the stranger edited in the store is taken as it stands, so a machine's version
    of that name may stay held back; its pushes still send every version of the other names."""
    state = started(world_of(False))
    state.save(machine=1, name="m")
    state.save(machine=0, name="m")
    state.push(machine=0)
    state.overwrite(pick=target(state, saved(state, "m", 0)[-1]), file="record", content="its own")
    state.save(machine=0, name="n")
    state.sync(rotated=False)
    keys = state.machine._remote_keys()
    assert all(state.machine._visible(v.uuid, keys) for v in saved(state, "n"))
    state.teardown()


def test_withdrawing_the_copy_a_way_out_saved_gives_up_the_held_back_work(world_of, s3rver):
    """A machine follows a hold-back's way out as far as saving its version again and withdrawing the held one,
    and ends there; then the user withdraws the copy too. The work is given up on purpose: nothing is held to
    load."""
    state = started(world_of(True, S3rverStore(s3rver)))
    state.save(machine=0, name="m")
    state.save(machine=1, name="m")
    state.push(machine=0)
    state.push(machine=1)
    assert len(state.machine.way[1].lines) >= 2 and 1 in state.machine.pending
    state.follow_way_out(pick=way_of(state, 1), stop=2)
    copy = saved(state, "m", 1)[-1]
    state.delete(machine=1, pick=held_here(state, 1, copy.uuid))
    assert not state.machine.pending.get(1)
    state.sync(rotated=False)
    state.teardown()


@pytest.mark.parametrize("file", ["commit signature", "commit signature, one file"])
def test_a_commit_signature_the_stranger_junked_is_put_back_by_its_holder_after_a_rotation(world_of, file):
    """The stranger junks the commit signature of a version the second machine saved (at its key's name, or the
    one file of the earlier form); the team rotates its key, listing the earlier one, and syncs. The machine that
    saved the version holds it, verifying under the listed key: its push puts it back."""
    state = started(world_of(True), team=2, second=True)
    state.overwrite(content="junk", file=file, pick=target(state, saved(state, "n", 1)[-1]))
    state.rotate(listed=True, machine=0, style="a,b")
    state.sync(rotated=True)
    state.teardown()


@pytest.mark.parametrize("s3", [False, True], ids=["loopback", "s3rver"])
def test_a_machine_that_withdrew_a_version_under_a_key_it_does_not_list_saves_nothing_beside_its_followers(
        world_of, s3rver, s3):
    """One machine moves to a new key, listing the earlier one, and saves on the team's latest version; a machine
    still on the earlier key withdraws that version, and the first machine's next version follows the withdrawn
    one (a name's latest version, also a withdrawn one, is what a save by name follows). For the machine that
    has not rotated, neither takes part; its save by name went on the version before them, branching the name
    once it rotates, where it is refused naming the version that follows the withdrawn one."""
    world = world_of(True, S3rverStore(s3rver) if s3 else None)
    state = started(world, n_versions=2)
    state.join(like=1)
    state.rotate(listed=True, machine=0, style="a,b")
    state.sync(rotated=False)
    rotated = saved(state, "n", 0)[-1]
    assert rotated.signer != saved(state, "n")[0].signer
    state.delete(machine=1, pick=held_here(state, 1, rotated.uuid))
    state.sync(rotated=False)
    state.sync(rotated=True)
    state.teardown()


@pytest.mark.parametrize("restored", [False, True])
def test_without_a_key_a_machine_holds_the_archive_it_downloaded_while_the_stranger_had_swapped_it(world_of,
                                                                                                restored):
    """Without a key, the stranger swaps a version's archive for its own; a sync downloads it where the version
    was not held, and a load by name there gives the stranger's value: nothing tells it from the team's. Once the
    archive is put back on the remote, what a machine downloaded stays: the version is excused there for good
    (without the key, only trusted=True loads, on the caller's word)."""
    state = started(world_of(False), team=2, m_versions=2, n_versions=2, second=True)
    state.overwrite(content="its own", file="archive", pick=target(state, saved(state, "n")[-1]))
    state.sync(rotated=False)
    if restored:
        state.restore(pick=0)
        state.sync(rotated=False)
    state.teardown()


def test_without_a_key_a_record_refused_while_cut_stays_out_of_that_process_once_put_back(world_of, s3rver):
    """Without a key, the stranger cuts the record of a version and a machine that joins fetches it: the record
    does not read, and the process does not ask for it again (records do not change on the remote), even once it
    is put back. The machine then sees the versions after it start the name afresh; the version is excused."""
    state = started(world_of(False, S3rverStore(s3rver)), team=2, m_versions=2, n_versions=2, second=True)
    state.overwrite(content="cut", file="record", pick=target(state, saved(state, "n")[-1]))
    state.join(like=1)
    state.fetch(machine=2)
    state.save(machine=1, name="m")
    state.restore(pick=0)
    state.sync(rotated=False)
    state.teardown()


def test_a_withdrawal_the_stranger_forged_is_none_of_the_teams_files_to_put_back(world_of):
    """The stranger forges a withdrawal of a live version (a delete record and a junk signature) and then writes
    a well-formed signature of its own over it. No machine of the team withdrew the version: a sync puts nothing
    back there, and the version stays live on every machine that verifies its key."""
    state = started(world_of(True), team=2, m_versions=3, n_versions=2, second=True)
    version = saved(state, "m")[-1]
    state.overwrite(content="another version's", file="delete signature", pick=target(state, version))
    state.overwrite(content="its own", file="delete signature", pick=target(state, version))
    state.sync(rotated=True)
    state.teardown()


def test_a_machine_on_the_earlier_key_saves_nothing_beside_new_key_versions_on_a_withdrawn_leaf(world_of):
    """A name's history holds two withdrawn versions that nothing a machine on the earlier key verifies continues,
    so that machine's history leaves them out; a machine on the new key saved on one of them (the latest, also a
    withdrawn one, is what a save by name follows). A machine that starts over on the earlier key saved on the
    version before the withdrawn one, beside the new key's line; it is refused, naming that line."""
    state = Replay(world_of(True))
    state.start(team=3, m_versions=2, n_versions=2, second=True)
    state.overwrite(content="another version's", file="commit signature, one file", pick=35502)
    state.save(machine=1, name="n", way="save on their latest")
    state.save(machine=0, name="n", way="list the earlier key")
    state.fetch(machine=3)
    state.push_one(machine=1, parent_first=False, pick=28248)
    state.rotate(listed=True, machine=1, style=" a , b ")
    state.push(machine=2)
    state.push_one(machine=0, parent_first=True, pick=47515)
    state.load_by_name(machine=0, name="q")
    state.sync(rotated=False)
    state.delete(machine=3, pick=31568)
    state.push(machine=1)
    state.rotate(listed=True, machine=3, style="a,b")
    state.start_over(machine=2)
    state.sync(rotated=False)
    state.teardown()


@pytest.mark.parametrize("content", ["junk", "its own"])
def test_a_withdrawals_signature_the_stranger_overwrote_is_put_back_by_a_push(world_of, content):
    """A machine withdraws a version and pushes; the stranger overwrites the withdrawal's signature on the remote
    (junk, its own, another withdrawal's). Every machine holds the withdrawal as signed: a sync puts it back, and
    the version stays withdrawn everywhere, a machine that starts over included."""
    state = started(world_of(True), m_versions=2)
    for version in saved(state, "m")[:2]:
        state.delete(machine=0, pick=held_here(state, 0, version.uuid))
    state.push(machine=0)
    state.fetch(machine=1)
    state.overwrite(content=content, file="delete signature", pick=1)
    assert state.machine.altered
    state.start_over(machine=2)
    state.sync(rotated=False)
    assert not state.machine.altered
    state.teardown()


@pytest.mark.parametrize("content", ["junk", "its own", "cut"])
def test_a_commit_signature_a_machine_fetched_overwritten_is_read_again_once_a_holder_put_it_back(world_of,
                                                                                                 content):
    """The stranger overwrites the commit signature of a version on the remote, and a machine that starts over
    fetches it: it holds what the stranger wrote, which does not verify. The machine that saved the version puts
    it back at its push, and the next fetch of the first machine reads it again: the version loads there."""
    state = started(world_of(True))
    version = saved(state, "n")[-1]
    state.overwrite(content=content, file="commit signature", pick=target(state, version))
    state.start_over(machine=2)
    state.fetch(machine=2)
    state.sync(rotated=False)
    assert not state.machine.altered
    state.teardown()


def test_a_withdrawal_whose_only_holder_started_over_is_not_held_to_be_put_back(world_of):
    """A machine withdraws a version, pushes and starts over in a fresh folder; then the stranger writes its own
    signature over the withdrawal's. No machine holds the withdrawal as signed any more: nothing can put it back,
    and the version, excused, is not held to stay withdrawn."""
    state = started(world_of(True))
    state.delete(machine=1, pick=40874)
    state.start_over(machine=1)
    state.undo_withdrawal(content="its own", pick=35115)
    state.sync(rotated=False)
    state.teardown()


def test_a_withdrawal_made_before_a_rotation_that_forgot_its_key_still_reaches_the_team(world_of):
    """A machine withdraws a version, then moves to a new key without listing the earlier one, under which it
    signed the withdrawal: its own withdrawal no longer verifies there, but its push still sends it (it was written
    there), so the machines that list the earlier key hold the version withdrawn."""
    state = started(world_of(True), team=2)
    state.delete(machine=1, pick=0)
    state.rotate(listed=True, machine=0, style="a,b")
    state.rotate(listed=False, machine=1, style="a,b")
    state.sync(rotated=False)
    state.teardown()


@pytest.mark.parametrize("how", ["the earlier key not listed", "a mistyped key"])
@pytest.mark.parametrize("file", ["commit signature", "delete signature"])
def test_a_fetch_under_keys_that_do_not_verify_a_held_signature_keeps_it_as_it_is(world_of, file, how):
    """The stranger overwrites with junk the commit signature of a version, or the delete signature of a withdrawal,
    that a machine holds verified; the machine rotates without listing the earlier key (or runs with its key
    mistyped) and fetches. Its copy does not verify under the keys set now, so the fetch downloaded the remote's
    junk over it: the machine lost the only good copy it held (with its right keys nothing verifies, and no push
    of it can put the team's file back). A fetch replaces a held signature only with a copy that verifies here,
    and keeps one that does not verify under the keys set now as it is."""
    state = started(world_of(True), team=2)
    (version,) = saved(state, "n")
    if file == "delete signature":
        state.delete(machine=0, pick=held_here(state, 0, version.uuid))
        state.push(machine=0)
    state.overwrite(pick=1 if file == "delete signature" else target(state, version), file=file, content="junk")
    if how == "a mistyped key":
        state.keys_go_wrong(machine=0, how=how, style="a,b", run=[("fetch", "n", 0)])
    else:
        state.rotate(machine=0, listed=False, style="a,b")
        state.fetch(machine=0)
    state.sync(rotated=True)
    state.teardown()


def test_a_withdrawal_under_a_mistyped_key_keeps_the_teams_signature_of_it(world_of):
    """A machine holds the team's withdrawal of a version, signed; it runs with its key mistyped, where that
    withdrawal does not count, and withdraws the version. The delete signature it wrote under the mistyped key
    replaced the team's: with its right key again the version is live there. A signature file holds an entry per
    key, and a withdrawal under another key adds its own and keeps the others."""
    state = started(world_of(True), team=2, m_versions=2)
    _, latest = saved(state, "m")
    state.delete(machine=0, pick=held_here(state, 0, latest.uuid))
    state.push(machine=0)
    state.fetch(machine=1)
    state.keys_go_wrong(machine=1, how="a mistyped key", style="a,b", run=[])
    state.wrong_keys_step(pick=0, run=[("withdraw", "m", held_here(state, 1, latest.uuid))])
    state.sync(rotated=False)
    state.teardown()


@pytest.mark.parametrize("how", ["a mistyped key", "rotated, the earlier key listed", "rotated, it not listed"])
def test_a_push_keeps_the_teams_withdrawal_counting_for_every_key_it_counted_under(world_of, how):
    """The team withdraws a version under its key and pushes. Another machine, whose key is mistyped (it follows
    the withdrawal code of its refused save, as written, and saves again), or that rotated to a new key (listing
    the earlier one or not) before it fetched, withdraws the version too and pushes: its push replaced the
    remote's delete signature by its own, so the withdrawal no longer counts on any machine with the team's
    earlier key. A push adds or mends only its own key's entry and keeps the others."""
    state = started(world_of(True), team=2, m_versions=2)
    _, latest = saved(state, "m")
    state.delete(machine=0, pick=held_here(state, 0, latest.uuid))
    state.push(machine=0)
    if how == "a mistyped key":
        state.keys_go_wrong(machine=1, how=how, style="a,b", run=[("save", "m", 0), ("push", "m", 0)])
    else:
        state.rotate(machine=1, listed=how == "rotated, the earlier key listed", style="a,b")
        state.delete(machine=1, pick=held_here(state, 1, latest.uuid))
        state.push(machine=1)
    state.sync(rotated=True)
    state.teardown()


def test_push_one_beside_a_version_withdrawn_here_sends_the_withdrawal_first(world_of):
    """A machine that rotated without listing the earlier key saves on the name's latest version and pushes; a
    machine on the earlier key, where that version does not verify, withdraws it (as the refusal of a save beside
    it says to, for a version that is none of the team's), saves on the same parent and pushes its version alone.
    push_one sent the version beside the other while the withdrawal stayed here: the remote holds two live versions
    on one parent, a branch for every machine that verifies both keys. (A whole push sends the withdrawal first.)"""
    state = started(world_of(True), team=2)
    state.rotate(machine=1, listed=False, style="a,b")
    state.save(machine=1, name="m", way=ELSEWHERE_WAYS[1])
    state.push(machine=1)
    first, theirs = saved(state, "m")
    state.fetch(machine=0)
    state.delete(machine=0, pick=held_here(state, 0, theirs.uuid))
    state.save(machine=0, name="m")
    ours = saved(state, "m", 0)[-1]
    assert theirs.record.parent_uuid == ours.record.parent_uuid == first.uuid
    state.push_one(machine=0, pick=unpushed(state, 0, ours.uuid), parent_first=False)
    state.sync(rotated=True)
    state.teardown()


def test_a_signature_refused_as_too_large_is_read_again_once_its_holder_put_it_back(world_of):
    """A machine saves a version and pushes; the stranger makes its commit signature on the remote larger than a
    signature can be; another machine's fetch refuses it (nothing is kept) and remembers the path as refused. The
    holder's push puts the signature back, but the machine that refused it never reads it again: after the sync
    the version does not load there ("larger than a signature can be"), while its refusal said that a teammate's
    push restores it. A refused remote file is read again once the listing shows it changed."""
    state = started(world_of(True), team=2)
    state.save(machine=0, name="m")
    state.push(machine=0)
    newest = saved(state, "m")[-1]
    state.overwrite(content="too large", file="commit signature", pick=target(state, newest))
    state.fetch(machine=1)
    state.sync(rotated=False)
    state.teardown()


def test_a_version_withdrawn_under_a_mistyped_key_is_not_pushed_beside_a_rival(world_of):
    """Two machines save on the same version; one pushes its version alone. The other runs with its key mistyped:
    its push holds its version back (signed under a key it does not list) and says to withdraw it if it should not
    reach the remote; it does, as written, and pushes again. The push sends the withdrawn line, but the withdrawal
    is signed under the mistyped key, which no machine of the team verifies: the team sees two live versions on
    one parent, a branched name. A run with a wrong key never changes what the right keys verify: the version
    should stay here (held back) until it can be judged."""
    state = started(world_of(True), team=2)
    state.save(machine=1, name="m")
    state.save(machine=0, name="m")
    theirs = saved(state, "m", 1)[-1]
    state.push_one(machine=1, pick=unpushed(state, 1, theirs.uuid), parent_first=False)
    state.keys_go_wrong(machine=0, how="a mistyped key", style="a,b", run=[("push", "m", 0)])
    state.sync(rotated=False)
    state.teardown()


def test_a_withdrawal_a_machine_wrote_under_a_mistyped_key_goes_up_beside_the_teams(world_of):
    """A machine whose key is mistyped follows its refused save's withdrawal code (withdrawing versions under that
    key) and saves; the team withdraws one of those versions under its key and pushes. At the sync the machine has
    its right key again, and its push sends the withdrawal written under the mistyped key: merged with the remote's
    copy, its entry goes up beside the team's, which stays (an entry of a key the machine now holds is kept where
    the machine's own entries are of another key)."""
    state = Replay(world_of(True))
    state.start(team=2, m_versions=1, n_versions=1, second=False, encrypted=False)
    state.keys_go_wrong(how="a mistyped key", machine=1, run=[("save", "n", 0)], style="a,b")
    state.delete(machine=0, pick=1, unpushed=False)
    state.sync(rotated=False)
    state.teardown()


def test_without_a_key_a_record_the_stranger_edited_into_a_ring_is_read_as_it_stands(world_of):
    """Without a key the stranger overwrites, in parts, the record of a version with a parent link that closes a
    ring of the name's versions. A machine that joined fresh takes the edit in (nothing can be checked), so the
    name's versions are no history there and it is refused ("Model does not exist"); the name is not judged after
    the sync, since nothing tells the edit from the team's."""
    state = Replay(world_of(False))
    state.start(team=2, m_versions=2, n_versions=1, second=False, encrypted=False)
    state.forget_archives(machine=1)
    state.sync(rotated=False)
    state.join(like=0)
    state.cut_push(how="cut", k=4, machine=3)
    state.push_one(kind="any", machine=1, parent_first=False, pick=258)
    state.overwrite(content="its own", file="record", newest=False, parts=3, pick=39083)
    state.sync(rotated=True)
    state.teardown()


def test_a_withdrawal_the_stranger_replaced_by_its_own_twice_is_put_back_beside_its_entry(world_of):
    """The stranger plants a withdrawal signed under its own key, a machine of the team withdraws the version, and
    the stranger overwrites the delete signature with its own again before the push: the push sends the team's
    entry beside the stranger's (an entry of a key nobody holds is kept), and every machine with the team's key
    sees the version withdrawn."""
    state = Replay(world_of(True))
    state.start(team=3, m_versions=1, n_versions=2, second=False, encrypted=False)
    state.undo_withdrawal(content="its own", pick=52961)
    state.delete(machine=0, pick=260, unpushed=False)
    state.undo_withdrawal(content="its own", pick=0)
    state.sync(rotated=False)
    state.teardown()


def test_a_teammates_version_withdrawn_under_a_mistyped_key_frees_no_place_for_one_under_the_earlier_key(world_of):
    """One machine saves, not pushed, and rotates its key, listing the earlier one; another machine, still under the
    earlier key, saves on the same parent and pushes that version alone. The first machine runs with its key
    mistyped: its push is refused beside that version, which does not verify there, and it withdraws what it is
    told. Its own version is signed under the earlier key, which the team verifies; a withdrawal signed under the
    mistyped key alone would leave that version live for the team once pushed, and branch the name. The withdrawal
    is signed under the earlier key too, so every machine that verifies the version sees it withdrawn."""
    state = started(world_of(True), team=2)
    state.save(machine=0, name="m")
    state.rotate(machine=0, listed=True, style="a,b")
    state.save(machine=1, name="m")
    theirs = saved(state, "m", 1)[-1]
    state.push_one(machine=1, kind="any", pick=unpushed(state, 1, theirs.uuid), parent_first=False)
    state.keys_go_wrong(machine=0, how="a mistyped key", style="a,b", run=[("push", "m", 0)])
    state.sync(rotated=False)
    state.teardown()


def test_a_withdrawal_counts_again_once_a_refused_load_has_the_earlier_key_listed(world_of):
    """A machine withdraws a version under the team's key, rotates without listing the earlier key and loads the
    version by its commit id: the load is refused naming the earlier key, which the machine then lists in the same
    process; the second load must say the model does not exist, since under the keys set now the withdrawal
    counts (whether a version is withdrawn follows the keys set at each look, not those of the last fetch)."""
    state = started(world_of(True), team=2, m_versions=2)
    model = state.machine
    withdrawn = saved(state, "m")[-1]
    state.delete(machine=0, pick=held_here(state, 0, withdrawn.uuid), unpushed=False)
    state.keys_go_wrong(machine=0, how="the earlier keys not listed", style="a,b", run=[("fetch", "m", 0)])
    candidates = list(model.versions) + list(model.planted)
    state.load_by_commit_id(machine=0, pick=candidates.index(withdrawn.uuid), trusted=False)
    assert model.machines[0].listed  # the refusal named the earlier key, and the machine listed it
    state.sync(rotated=False)
    state.teardown()


def test_a_junked_record_file_of_a_version_under_the_new_key_leaves_no_free_place_behind_it(world_of):
    """One machine rotates to a new key, listing the earlier one, saves a version and pushes it; the stranger junks
    that version's record file before the other machine, still on the earlier key, fetched it. That machine
    verifies neither the record file nor the signature, but the signature holds the record: the version is known
    there, so its save of the name is refused instead of going on the parent beside the version."""
    state = started(world_of(True), team=2)
    state.rotate(listed=True, machine=0, style="a,b")
    state.refused_then_put_back(by="its holder's push", content="junk", file="record", machine=1, parts=0, pick=0)
    state.teardown()


def test_a_withdrawal_made_under_the_earlier_key_is_signed_again_for_a_version_under_the_new_key(world_of):
    """Two machines withdraw one version, one of them after it rotated; the stranger plants an unsigned child of a
    version, which a machine withdraws under the earlier key as its save's refusal says; then every machine takes
    the new key, listing the earlier one. A version saved under the new key beside that withdrawn child would be
    held back for ever, since its withdrawal was signed under the earlier key alone: the push signs the withdrawal
    again under the new key and sends both."""
    state = started(world_of(True), team=3, m_versions=2, n_versions=1, second=True)
    state.withdrawn_under_two_keys(pick=54173, style="a, b")
    state.plant(pick=9257, shape="an unsigned child")
    state.refused_then_put_back(by="a hand", content="its own", file="record", machine=1, parts=0, pick=37757)
    state.sync(rotated=True)
    state.teardown()


def test_a_withdrawal_signed_under_two_keys_keeps_both_after_a_machine_with_a_mistyped_key_replaced_a_cut_copy(
        world_of):
    """A version withdrawn under the new key and the earlier one; the stranger cuts its delete signature; a
    machine whose key is mistyped (the earlier one listed) withdraws it again and pushes over the cut copy, with
    its own entry and the earlier key's only. A machine that holds the team's copy verifies the remote's under the
    earlier key, but its push puts the new key's entry back beside the others: the machines that hold only the new
    key see the version withdrawn too."""
    state = started(world_of(True), team=2, m_versions=1, n_versions=2, second=True)
    state.rotate(listed=True, machine=1, style="a, b")
    state.join(like=2)
    state.stranger_then_wrong_keys(content="cut", file="commit signature", how="no key", machine=0, parts=3,
                                   pick=51165, run=[("fetch", "m", 21726)], style="a, b")
    state.delete(machine=2, pick=2661, unpushed=False)
    state.start_over(machine=0)
    state.plant(pick=22653, shape="a name of its own")
    state.killed_save(at="after its archive", machine=3, name="m")
    state.stranger_then_wrong_keys(content="cut", file="delete signature", how="a mistyped key", machine=2, parts=0,
                                   pick=30661, run=[("list", "m", 11362), ("withdraw", "n", 38696),
                                                    ("list", "m", 4359), ("withdraw", "m", 65536)], style="a,b",
                                   holding=False)
    state.sync(rotated=False)
    state.teardown()


def test_a_withdrawal_of_an_unsigned_record_under_the_new_key_is_signed_again_under_the_earlier_key(world_of):
    """A machine saves a version on the team's, not pushed, under the earlier key; a machine without a key puts an
    unsigned version beside it, which the team withdraws; the first machine rotates, listing the earlier key, and
    withdraws it under the new key. Its own version, under the earlier key, would be held back for ever beside a
    withdrawal that machines holding only the earlier key do not verify: an unsigned record can be no one's, so
    the push signs the withdrawal under the earlier key too, and the version goes up."""
    state = started(world_of(True), team=2, m_versions=2, n_versions=2, encrypted=True)
    state.save(machine=3, name="q", size="small", way="list the earlier key")
    state.push_one(kind="any", machine=3, parent_first=False, pick=4255)
    state.join(like=2)
    state.save(machine=2, name="q", size="small", way="list the earlier key")
    state.stranger_then_wrong_keys(content="another version's", file="archive", how="no key", machine=1, parts=1,
                                   pick=48853, run=[("push", "m", 529), ("save", "q", 65536)], style="a, b",
                                   holding=False)
    state.keys_right_again(pick=18791)
    state.rotate(listed=True, machine=2, style="a, b")
    state.archive_changed_then_synced(again=False, content="another version's", parts=0, pick=24551, twice=True,
                                       damaged=False)
    state.teardown()


def test_a_save_on_a_withdrawn_latest_is_refused_beside_a_version_under_a_key_not_listed(world_of):
    """A name whose latest version is withdrawn; a machine that rotated saves the name on the version before it
    (it holds a withdrawn line beside, so its history leaves the withdrawn latest out), under the new key. A
    machine that has not rotated holds the withdrawn latest as its latest: a save there would continue the
    withdrawn version beside the new one, branching the name for the team; it is refused instead, naming the new
    version as signed under a key not listed."""
    state = started(world_of(True), team=3, m_versions=2, n_versions=2)
    state.push_one(kind="after a parent left out", machine=3, parent_first=True, pick=4037)
    state.join(like=2)
    state.save(machine=1, name="m", size="in parts", way="save on their latest")
    state.sync(rotated=True)
    state.sync(rotated=False)
    state.rotate(listed=True, machine=0, style="a, b")
    state.delete(machine=3, pick=24044, unpushed=False)
    state.archive_changed_then_synced(again=False, content="another version's", parts=3, pick=23292, twice=True,
                                       damaged=False)
    state.teardown()


def test_a_record_file_the_stranger_moved_to_another_parent_leaves_no_free_place_at_the_signed_one(world_of):
    """A version signed under the new key, whose record file the stranger replaced by one naming another parent;
    a machine that joins on the earlier key verifies neither the record file nor the signature. The signature it
    holds names the version's true parent, so the version stands there too: the machine's save by name is refused
    instead of going on that parent beside it."""
    state = started(world_of(True), team=3, m_versions=3, n_versions=1)
    state.withdrawn_under_two_keys(pick=49261, style=" a , b ")
    state.forget_archives(machine=0)
    state.forget_archives(machine=2)
    state.undo_withdrawal(content="junk", pick=14927)
    state.plant(pick=35996, shape="a cycle")
    state.overwrite(content="its own", file="record", newest=True, parts=0, pick=50745)
    state.join(like=0)
    state.archive_changed_then_synced(again=True, content="junk", parts=0, pick=12, twice=True)
    state.teardown()


def test_a_withdrawal_a_teammate_made_under_the_earlier_key_is_signed_again_under_the_new_key(world_of):
    """One machine rotates, listing the earlier key; the stranger plants a child of a version, signed under its
    own key; the other machine, on the earlier key, withdraws it as its save's refusal says. A version the first
    machine saves beside it under the new key goes up: the withdrawal verifies there under the earlier key, which
    the team shares, so the push signs it under the new key too."""
    state = started(world_of(True), team=2, m_versions=2, n_versions=2, second=True)
    state.rotate(listed=True, machine=0, style=" a , b ")
    state.plant(pick=22499, shape="a child")
    state.refused_then_put_back(by="a hand", content="its own", file="delete signature", machine=0, parts=0,
                                pick=43033)
    state.teardown()


def test_a_delete_signature_refused_as_too_large_is_not_downloaded_again_by_the_push_that_follows(world_of):
    """The stranger replaces a withdrawal's delete signature by one larger than a signature can be; a machine whose
    key is mistyped fetches (refusing it as too large), saves and pushes in the same process: its push does not
    download that file again, since the listing shows it unchanged."""
    state = started(world_of(True), team=2, m_versions=1, n_versions=2, second=True)
    state.stranger_then_wrong_keys(content="too large", file="delete signature", how="a mistyped key", machine=3,
                                   parts=0, pick=0, run=[("fetch", "m", 16568), ("save", "m", 10070),
                                                         ("save", "n", 38666), ("push", "m", 61791)], style="a,b")
    state.teardown()


def test_a_save_after_a_withdrawal_beside_an_unsigned_child_goes_on_the_version_under_the_new_key(world_of):
    """On an encrypting store, one machine rotates without listing the earlier key, the stranger plants an unsigned
    child, another machine rotates listing it and withdraws a version, and the team syncs: no machine's save by
    name goes on a parent beside a version saved under a key it does not list."""
    state = started(world_of(True), team=3, m_versions=1, n_versions=2, encrypted=True)
    state.rotate(machine=0, listed=False, style="a,b")
    state.plant(pick=37900, shape="an unsigned child")
    state.rotate(machine=1, listed=True, style="a, b")
    state.delete(machine=1, pick=0, unpushed=False)
    state.sync(rotated=False)
    state.teardown()


def moved_record_withdrawn_by_a_joiner(state):
    """The stranger puts its own record under the newest version's commit id; a machine withdraws a version and
    rotates, a machine joins on the earlier key, a sync with an archive changed twice, and a withdrawal pushed."""
    state.overwrite(content="its own", file="record", newest=True, parts=0, pick=50745)
    state.delete(machine=1, pick=38441, unpushed=True)
    state.rotate(listed=True, machine=1, style=" a , b ")
    state.join(like=0)
    state.archive_changed_then_synced(again=True, content="another version's", parts=0, pick=3281, twice=True)
    state.delete(machine=3, pick=35433, unpushed=False)


def test_versions_that_follow_a_moved_record_stand_where_its_signature_says(world_of):
    """The stranger moves the record file of a version signed under the new key to the start of the name; a machine
    that joins on the earlier key withdraws that version and the team saves on after it. The versions that follow
    it do not verify there either: reached through it, they stand both where its record file and where its
    signature puts it, so that machine's save by name is refused instead of going on the parent beside them."""
    state = started(world_of(True), team=3, m_versions=3, n_versions=1, second=True)
    state.withdrawn_under_two_keys(pick=49261, style=" a , b ")
    moved_record_withdrawn_by_a_joiner(state)
    state.archive_changed_then_synced(again=False, content="another version's", parts=0, pick=770, twice=False)
    state.teardown()


def test_a_withdrawal_made_beside_the_strangers_record_under_the_teams_commit_id_still_counts(world_of):
    """The stranger forges a withdrawal of a version (its delete record, a junk signature) and replaces the
    version's record file by its own under the same commit id; a machine that joins holds that record and withdraws
    the version under the team's key. Its push sends its own delete record (the stranger's record text), the others'
    pushes send the team's record text: either way the delete record names the commit and its signature verifies
    under the team's key, so the withdrawal counts for every machine with the team's key after each push."""
    state = started(world_of(True), team=3, m_versions=3, n_versions=1, second=True)
    state.withdrawn_under_two_keys(pick=49261, style=" a , b ")
    state.overwrite(content="another version's", file="delete record", newest=True, parts=0, pick=51340)
    moved_record_withdrawn_by_a_joiner(state)
    state.stranger_then_wrong_keys(content="its own", file="commit signature, one file", how="no key", machine=0, parts=3,
                                   pick=61061, run=[("fetch", "m", 50288), ("list", "q", 45750),
                                                    ("fetch", "m", 39207)], style="a,b", holding=False)
    state.stranger_then_wrong_keys(content="cut", file="commit signature, one file", how="a mistyped key", machine=2, parts=1,
                                   pick=18659, run=[("save", "m", 11933), ("save", "m", 19347),
                                                    ("withdraw", "n", 23804)], style=" a , b ", holding=False)
    state.withdrawn_under_two_keys(pick=23531, style="a, b")
    state.teardown()


def test_a_strangers_start_withdrawn_under_the_new_key_alone_is_signed_again_once_the_key_is_confirmed(world_of):
    """A machine saves a first version of a new name, not pushed, and rotates without listing the earlier key; the
    stranger starts the same name under a key of its own. In the sync the machine lists the earlier key and
    withdraws the stranger's start, both as the refusals say: that withdrawal is signed under the new key alone,
    and nothing there shows the key is not mistyped, so the push holds the version back beside it. Once its key's
    fingerprint is the team's, the refusal's code signs the withdrawal under the earlier key too, and the version
    goes up."""
    state = started(world_of(True), team=3, m_versions=2, n_versions=2, second=True, encrypted=True)
    state.save(machine=0, name="q", size="small", way="save on their latest")
    state.rotate(listed=False, machine=0, style="a,b")
    state.plant(pick=65536, shape="a name of its own")
    state.archive_changed_then_synced(again=True, content="too large", parts=3, pick=64717, twice=True)
    state.teardown()


def test_a_withdrawal_restored_by_its_holders_counts_under_the_keys_they_verify_it_under(world_of):
    """A machine on the new key (listing the earlier) withdrew a version of the earlier key; the stranger removes the
    remote's delete signature, and another machine, moved to the newest key without listing the earlier ones, puts
    its own copy back; then the stranger puts a withdrawal of its own first. After the sync the remote's withdrawal
    verifies under every key under which a machine holding it verifies it; the entry of a key that only a machine
    not listing it holds stays on that machine until it lists the key again."""
    state = started(world_of(True), team=3, m_versions=3, n_versions=1, second=True)
    state.rotate(listed=True, machine=1, style=" a , b ")
    state.withdrawal_replaced_under_the_new_key_alone(content="removed", pick=1)
    state.undo_withdrawal(content="its own", pick=318)
    state.record_cut_then_archive_changed(content="another version's", machine=0, name="m", parts=3)
    state.teardown()


def test_a_withdrawal_left_under_a_later_key_alone_is_signed_for_the_machine_still_on_the_earlier_key(world_of):
    """As above, up to the copy put back under the newest key alone; then that machine lists the earlier keys and
    another version is withdrawn on two machines under two keys. No push leaves a withdrawal this machine made off
    the remote where the copy it holds verifies there, and in the sync a machine that verifies the remote's
    withdrawal under an earlier key it lists gives it the entry of the key that signed the version, so the machine
    still on that key sees the version withdrawn."""
    state = started(world_of(True), team=3, m_versions=3, n_versions=1, second=True)
    state.rotate(listed=True, machine=1, style=" a , b ")
    state.withdrawal_replaced_under_the_new_key_alone(content="removed", pick=39682)
    state.rotate(listed=True, machine=0, style="a, b")
    state.withdrawn_under_two_keys(pick=7680, style="a, b")
    state.teardown()


def test_a_withdrawal_made_under_a_later_key_alone_counts_for_the_versions_key_once_its_maker_lists_it(world_of):
    """A machine moves to a new key, forgetting to list the earlier one, and withdraws a version signed under the
    earlier key: the withdrawal counts under the new key alone. Later that machine lists the earlier key; its push
    signs the withdrawal under the version's key too, so every machine still on the earlier key sees the version
    withdrawn (as the model must then expect)."""
    state = started(world_of(True), team=3, m_versions=1, n_versions=2)
    state.stranger_then_wrong_keys(content="another version's", file="commit signature", how="a mistyped key",
                                   machine=3, parts=3, pick=52111, run=[("withdraw", "n", 32792), ("list", "m", 65242)],
                                   style="a, b")
    state.withdrawal_cut_then_mistyped(pick=9986)
    state.teardown()


def test_a_withdrawal_made_under_an_earlier_key_counts_for_the_current_key_that_signed_the_version(world_of):
    """A machine on the earlier key withdraws a version signed under the new key (saves on a withdrawn latest,
    under two keys); a machine on the new key that lists the earlier one signs the withdrawal for the key that
    signed the version, its current key, so a machine that forgot to list the earlier key sees it withdrawn too."""
    state = started(world_of(True), team=3, m_versions=1, n_versions=1)
    state.saves_on_a_withdrawn_latest(name="m", pick=7150)
    state.keys_go_wrong(how="the earlier keys not listed", machine=1,
                        run=[("fetch", "n", 42564), ("save", "m", 53193), ("save", "m", 63689)], style="a, b")
    state.saves_on_a_withdrawn_latest(name="n", pick=40820)
    state.teardown()


def test_a_withdrawal_made_without_the_earlier_key_listed_is_signed_for_the_versions_key_later(world_of):
    """A machine moves to a new key forgetting the earlier one; the stranger puts a withdrawal of its own in place
    of the team's, and the machine withdraws what it holds; after a sync a machine listing both keys signs the
    withdrawals for the keys that signed their versions."""
    state = started(world_of(True), team=3, m_versions=1, n_versions=1, encrypted=True)
    state.join(like=0)
    state.rotate(listed=False, machine=0, style=" a , b ")
    state.archive_changed_then_synced(again=False, content="junk", parts=0, pick=16411, twice=False)
    state.delete(machine=1, pick=65536, unpushed=True)
    state.stranger_then_wrong_keys(content="its own", file="delete signature", how="the earlier keys not listed",
                                   machine=0, parts=3, pick=51005, run=[("withdraw", "q", 29570)], style="a, b")
    state.sync(rotated=False)
    state.withdrawal_cut_then_mistyped(pick=11009)
    state.teardown()


def test_a_line_saved_before_a_teammates_version_under_the_new_key_is_held_back_on_the_first_machine(world_of):
    """A machine on the earlier key saves a version it does not push; a teammate on the new key saves on the same
    parent and pushes. In the names' checks after the sync the first machine (the first to save by name) saves on
    its own line, which its push holds back beside the teammate's version under a key not listed there."""
    state = started(world_of(True), team=3, m_versions=2, n_versions=2)
    state.save(machine=3, name="m", size="in parts", way="list the earlier key")
    state.stranger_then_wrong_keys(content="its own", file="delete signature", how="no key", machine=3, parts=0,
                                   pick=40544, run=[("save", "m", 20402)], style="a,b")
    state.rotate(listed=True, machine=1, style="a, b")
    state.save(machine=3, name="m", size="small", way="save on their latest")
    state.save(machine=3, name="m", size="in parts", way="list the earlier key")
    state.strangers_record_withdrawn_under_one_key(pick=20441, signed=True)
    state.teardown()


def test_a_machine_that_forgot_the_earlier_key_withdraws_only_a_latest_it_verifies_before_saving_afresh(world_of):
    """A machine moves to a new key forgetting the earlier one and pushes one version saved just after withdrawing
    its name's latest: the latest it verifies, none signed under the earlier key (which it does not list)."""
    state = started(world_of(True), team=3, m_versions=3, n_versions=1)
    state.keys_go_wrong(how="the earlier keys not listed", machine=2, run=[("save", "q", 52342), ("list", "m", 58052)],
                        style=" a , b ")
    state.push_one(kind="after its name's latest was withdrawn here", machine=2, parent_first=False, pick=20633)
    state.refused_then_put_back(by="its holder's push", content="junk", file="commit signature", machine=1, parts=3,
                                pick=32425)
    state.teardown()


def test_a_record_the_stranger_removed_where_no_machine_holds_it_is_not_expected_back(world_of):
    """Without a key: both machines start over in fresh folders (they hold nothing yet), and the stranger removes a
    record; after the sync nothing of the team can put it back, and the model expects nothing."""
    state = started(world_of(False), team=2, m_versions=3, n_versions=2, encrypted=True)
    state.start_over(machine=0)
    state.start_over(machine=1)
    state.overwrite(content="removed", file="record", newest=False, parts=0, pick=4531)
    state.archive_changed_then_synced(again=False, content="cut", parts=0, pick=44301, twice=True)
    state.teardown()


def test_a_withdrawal_whose_earlier_keys_entry_only_a_machine_not_listing_that_key_holds_waits_on_it(world_of):
    """The stranger junks a withdrawal the team made under the first key; a machine that moved to the new key
    without listing the first withdraws the version again and pushes, and the holder of the team's copy moves so
    too and fetches. After the sync the entry of the first key is held only by a machine that does not list it:
    the withdrawal waits on that machine for the machines still on the first key (no push may send an entry it
    cannot verify as the team's)."""
    state = started(world_of(True), team=3, m_versions=3, n_versions=1, encrypted=True)
    state.withdrawal_replaced_under_the_new_key_alone(content="junk", pick=24419)
    state.sync(rotated=False)
    state.teardown()


@pytest.mark.parametrize("content", ["removed", "junk"])
def test_a_withdrawal_put_back_as_a_copy_a_machine_checked_before_gets_its_entries_again(world_of, content):
    """A withdrawal cut by the stranger is made again by a machine with a mistyped key; in the sync a machine on
    the new key puts its entry back beside that copy. The stranger then removes (or junks) the file, and the
    mistyped machine's copy goes up again, the very bytes the first machine checked before: its push still gives
    the copy its entry back."""
    if content == "removed":
        state = started(world_of(True), team=2, m_versions=2, n_versions=2)
        state.withdrawal_cut_then_mistyped(pick=62838)
        state.undo_withdrawal(content="removed", pick=10645)
        state.refused_then_put_back(by="a hand", content="its own", file="delete record", machine=0, parts=3,
                                    pick=56058)
    else:
        state = started(world_of(True), team=2, m_versions=3, n_versions=2)
        state.withdrawal_cut_then_mistyped(pick=16351)
        state.undo_withdrawal(content="junk", pick=15761)
        state.cut_push(how="cut", k=11, machine=2)
        state.mistyped_beside_a_teammates_version(name="m", pick=0)
    state.teardown()


def test_a_way_out_that_saves_on_a_parent_the_stranger_then_put_a_record_beside_is_refused_as_disturbed(world_of):
    """A push held back gives a way out that saves the work on the name's latest; the stranger then puts a record of
    its own on that latest (beside a version another machine pushes alone). The way out's save is refused, as
    any save beside a record that does not verify: the model counts it the stranger's doing."""
    state = started(world_of(True), team=2, m_versions=2, n_versions=1)
    state.save(machine=1, name="m", size="in parts", way="list the earlier key")
    state.save(machine=2, name="m", size="in parts", way="save on their latest")
    state.push_one(kind="any", machine=3, parent_first=False, pick=51800)
    state.join(like=3)
    state.save(machine=2, name="m", size="in parts", way="list the earlier key")
    state.push_one(kind="beside one that does not verify", machine=2, parent_first=True, pick=35125)
    state.save(machine=3, name="m", size="small", way="list the earlier key")
    state.teardown()


def test_a_push_cut_after_the_signature_of_a_version_signed_under_a_key_then_forgotten_leaves_it_out(world_of):
    """A push is cut after the commit signature of a new version (the reply lost); the machine then moves to a
    new key without listing the one it signed the version under, and pushes: the version, which no longer
    verifies there, is left out, as a version signed under a key not listed is (its signature alone is on the
    remote)."""
    state = started(world_of(True), team=2, m_versions=2, n_versions=1, second=True)
    state.overwrite(content="its own", file="commit signature", newest=False, parts=0, pick=44426)
    state.save(machine=0, name="m", size="small", way="save on their latest")
    state.cut_push(how="reply lost", k=4, machine=0)
    state.keys_go_wrong(how="the earlier keys not listed", machine=2, run=[("fetch", "n", 44152)], style=" a , b ")
    state.teardown()


def test_work_whose_way_out_a_record_without_the_key_blocks_is_given_up_and_the_sync_goes_on(world_of):
    """A machine without a key saves records beside a teammate's versions; in the sync another machine's push is
    held back beside a version of the team and its way out, which saves on that version, is refused for the
    record without the key standing on it: the user gives the work up. A round that only puts back what the
    stranger changed (an archive) still counts as moving the remote on."""
    state = started(world_of(True), team=2, m_versions=3, n_versions=2, encrypted=True)
    state.withdrawal_cut_then_mistyped(pick=7850)
    state.stranger_then_wrong_keys(content="cut", file="commit signature, one file", how="the earlier keys not listed",
                                   machine=2, parts=0, pick=9486, run=[("save", "n", 53339)], style="a,b")
    state.keys_right_again(pick=34404)
    state.keys_go_wrong(how="no key", machine=1,
                        run=[("fetch", "n", 47832), ("push", "m", 63517), ("save", "n", 50587), ("save", "m", 33994)],
                        style=" a , b ")
    state.archive_changed_then_synced(again=True, content="junk", parts=0, pick=61498, twice=False)
    state.teardown()


def test_a_push_without_a_key_never_rewrites_a_withdrawal_held_here(world_of):
    """A machine withdraws a version under the team's key, and its run without a key pushes after the stranger put
    another version's delete signature on the remote: the copy it holds stays as it was (nothing there can judge
    the remote's entries), so it still verifies there once the key is set again."""
    state = started(world_of(True), team=2, m_versions=1, n_versions=1)
    state.archive_changed_then_synced(again=True, content="cut", parts=3, pick=26018, twice=True)
    state.save(machine=3, name="q", size="small", way="list the earlier key")
    state.push_one(kind="after a parent left out", machine=2, parent_first=True, pick=14373)
    state.keys_go_wrong(how="a mistyped key", machine=2,
                        run=[("push", "m", 19552), ("save", "m", 48647), ("list", "m", 33467), ("list", "n", 64813)],
                        style=" a , b ")
    state.cut_push(how="reply lost", k=3, machine=1)
    state.push_one(kind="after its name's latest was withdrawn here", machine=0, parent_first=False, pick=12205)
    state.join(like=0)
    state.push_one(kind="after its name's latest was withdrawn here", machine=0, parent_first=True, pick=26350)
    state.keys_go_wrong(how="the earlier keys not listed", machine=1, run=[("push", "n", 62073), ("save", "m", 21028)],
                        style="a, b")
    state.undo_withdrawal(content="its own", pick=11732)
    state.withdrawn_under_two_keys(pick=30328, style="a,b")
    state.stranger_then_wrong_keys(content="another version's", file="delete signature", how="a mistyped key",
                                   machine=3, parts=0, pick=63377,
                                   run=[("list", "m", 16914), ("save", "n", 41646), ("withdraw", "n", 24107),
                                        ("fetch", "m", 25049)], style="a,b")
    state.stranger_then_wrong_keys(content="cut", file="commit signature, one file", how="no key", machine=0, parts=0,
                                   pick=3020, run=[("push", "m", 58279), ("save", "m", 24891)], style="a, b")
    state.teardown()


def test_a_withdrawal_made_here_goes_up_from_a_run_without_a_key_where_the_remote_holds_one(world_of):
    """A machine withdraws a version under the team's key; then a run of it without a key pushes where the remote
    already holds a delete signature of that version: the push sends the withdrawal made here, its entries first,
    beside the remote copy's entries of other keys, so the team sees the version withdrawn."""
    state = started(world_of(True), team=3, m_versions=3, n_versions=1, second=True)
    state.rotate(listed=True, machine=2, style="a, b")
    state.record_cut_then_archive_changed(content="junk", machine=2, name="n", parts=0)
    state.saves_on_a_withdrawn_latest(name="m", pick=33337)
    state.keys_go_wrong(how="no key", machine=0, run=[("withdraw", "m", 23083), ("fetch", "m", 41487)], style="a,b")
    state.teardown()


def test_a_delete_record_a_fetch_refused_is_not_downloaded_again_by_the_push_that_follows(world_of):
    """On an encrypting store, the stranger junks a delete record (uploaded in parts); a machine that moves to a
    new key fetches, refusing it, then withdraws that version and pushes in the same process: the push puts the
    record back without downloading the unchanged junk again."""
    state = started(world_of(True), team=2, m_versions=3, n_versions=1, encrypted=True)
    state.stranger_then_wrong_keys(content="cut", file="delete signature", how="a mistyped key", machine=2, parts=1,
                                   pick=1141, run=[("withdraw", "m", 691), ("push", "q", 5653)], style="a, b")
    state.join(like=0)
    state.overwrite(content="junk", file="delete record", newest=False, parts=3, pick=4843)
    state.withdrawal_replaced_under_the_new_key_alone(content="junk", pick=1280)
    state.teardown()


def test_a_machine_that_cannot_verify_a_withdrawal_of_its_latest_saves_nothing_beside_what_follows_its_parent(
        world_of):
    """A machine on the new key (listing the earlier) saves a version of "n" and pushes; a machine on the earlier
    key withdraws it (under the earlier key alone) and saves "n" on its parent in the sync. The first machine, now
    without the earlier key listed, holds that withdrawal but cannot verify it: a save of "n" on its latest would
    stand beside the versions on that parent for every machine that verifies the withdrawal, so it is refused
    (the save that lists the earlier key, as its refusal says, goes on the team's latest)."""
    state = started(world_of(True))
    state.rotate(machine=2, listed=True, style="a,b")
    state.save(machine=2, name="m")
    state.save(machine=2, name="n")
    state.push(machine=2)
    (latest,) = saved(state, "n", seat=2)
    state.fetch(machine=0)
    state.delete(machine=0, pick=held_here(state, 0, latest.uuid))
    state.push(machine=0)
    state.keys_go_wrong(machine=2, how="the earlier keys not listed", style="a,b", run=[("fetch", "m", 0)])
    state.sync(rotated=False)
    state.teardown()


def test_a_save_on_a_withdrawn_latest_whose_parent_is_withdrawn_under_a_key_not_listed_leaves_one_history(world_of):
    """A machine saves two versions of "m" under two keys (the first under the earlier key, the second after it
    moved to the new key); a teammate on the earlier key saves "m" on the same parent and pushes first, so the
    first machine's line is held back, and it withdraws both versions and pushes them withdrawn. A machine on the
    new key alone then saves "m": its latest is the withdrawn second version, which follows the first, withdrawn
    under a key it does not list. A save there would continue that line beside the teammate's version for every
    machine with both keys, so it is refused, and the remote keeps one history."""
    state = started(world_of(True))
    state.save(machine=2, name="m")
    state.rotate(machine=2, listed=True, style="a,b")
    state.save(machine=2, name="m")
    first, second = saved(state, "m", seat=2)
    state.save(machine=1, name="m")
    state.push(machine=1)
    state.push(machine=2)
    for version in (second, first):
        state.delete(machine=2, pick=held_here(state, 2, version.uuid))
    state.push(machine=2)
    state.rotate(machine=0, listed=False, style="a,b")
    state.save(machine=0, name="m")
    state.push(machine=0)
    state.sync(rotated=False)
    state.teardown()


def test_a_delete_record_a_push_sent_is_known_as_sent_where_the_table_holds_another_record(world_of):
    """Without a key, the stranger replaces records and withdrawals of the team's versions, and the machines take
    some of its records in; a machine then holds a delete record that is not the record its table holds. Its push
    sends the delete record held and judges the remote's copy against that one, not against the table's: no push
    of it sends the same bytes again over its own upload."""
    state = started(world_of(False), team=2, m_versions=3, n_versions=2, second=True, encrypted=True)
    state.restart(machine=1)
    state.push_one(kind='any', machine=2, parent_first=False, pick=52637)
    state.undo_withdrawal(content='junk', pick=47786)
    state.undo_withdrawal(content='removed', pick=65536)
    state.save(machine=2, name='m', size='small', way='save on their latest')
    state.join(like=0)
    state.plant_junk(count=3, kind='a signature that reads as none', parts=3)
    state.push(machine=3)
    state.archive_changed_then_synced(again=False, content="another version's", parts=3, pick=53473, twice=True)
    state.undo_withdrawal(content='junk', pick=22268)
    state.refused_then_put_back(by="its holder's push", content='its own', file='record', machine=1, parts=0, pick=1)
    state.archive_changed_then_synced(again=False, content='cut', parts=0, pick=22671, twice=True)
    state.delete(machine=1, pick=5480, unpushed=False)
    state.load_by_name(machine=2, name='n')
    state.load_by_commit_id(machine=0, pick=774, trusted=True)
    state.plant_junk(count=3, kind='junk', parts=1)
    state.save(machine=2, name='m', size='small', way='save on their latest')
    state.fetch(machine=2)
    state.load_by_commit_id(machine=2, pick=42752, trusted=True)
    state.archive_changed_then_synced(again=True, content='cut', parts=0, pick=10501, twice=True)
    state.teardown()


def test_a_withdrawal_listed_twice_that_a_fetch_refused_is_read_again_once_put_back(world_of):
    """Without a key, machines withdraw versions, one push's reply is lost, and the stranger junks a withdrawal
    and puts a copy of it in a sub-folder, which the listing names too (the name twice, so nothing of its bytes is
    known). A machine's fetch refuses the junk; once a holder's push puts the withdrawal back, the next fetch of
    that process reads it again: the version is withdrawn there too."""
    state = started(world_of(False), team=2, m_versions=3, n_versions=1, second=True)
    state.sync(rotated=False)
    state.sync(rotated=True)
    state.sync(rotated=False)
    state.refused_then_put_back(by='a hand', content='its own', file='delete signature', machine=0, parts=0,
                                pick=35089)
    state.fetch(machine=0)
    state.delete(machine=2, pick=25945, unpushed=True)
    state.fetch(machine=0)
    state.delete(machine=1, pick=46408, unpushed=True)
    state.fetch(machine=2)
    state.cut_push(how='reply lost', k=11, machine=1)
    state.delete(machine=2, pick=5464, unpushed=False)
    state.fetch(machine=1)
    state.delete(machine=0, pick=10301, unpushed=True)
    state.delete(machine=1, pick=12096, unpushed=True)
    state.stray(content='a copy, the file junked', flattened=True, folder='withdrawals', parts=0, pick=0)
    state.sync(rotated=True)
    state.teardown()


def test_a_machine_whose_held_back_line_is_given_up_is_told_its_own_line_branches_the_name(world_of):
    """A machine on the new key alone, refused a save of `m` (signed under the earlier key), saves on the team's
    latest as the refusal's last way allows and does not push; a teammate saves there too, then, without a key,
    saves on that and pushes. The first machine's push is held back, and its way out is blocked by the unsigned
    version: its work is given up, and its load by name refuses the branch its own line makes, saying to keep one
    line, as the push did."""
    state = started(world_of(True), team=3, m_versions=1, n_versions=2)
    state.stranger_then_wrong_keys(content="another version's", file='commit signature', how='no key', machine=2,
                                   parts=0, pick=61167, run=[('fetch', 'm', 0), ('save', 'm', 0)], style='a, b')
    state.keys_go_wrong(how='no key', machine=0, run=[('fetch', 'm', 8192), ('save', 'm', 0)], style='a,b')
    state.sync(rotated=False)
    state.teardown()


def test_a_line_beside_a_strangers_version_withdrawn_under_other_keys_waits_for_its_machine_to_rotate(world_of):
    """A machine's line stands beside a version of the stranger's that a teammate on the team's newest key
    withdrew; the withdrawal verifies on the machine, but under none of the keys that signed its line, and the
    machine is not on the newest key yet. Its push holds the line back, naming the countersign the user confirms
    once the fingerprints match (the team's key set first, as the refusal says): a save of the name after the sync
    waits with it."""
    state = started(world_of(True), team=3, m_versions=2, n_versions=2, encrypted=True)
    state.mistyped_beside_a_teammates_version(name='q', pick=259)
    state.keys_go_wrong(how='a mistyped key', machine=3, run=[('list', 'm', 26328)], style='a, b')
    state.withdrawal_replaced_under_the_new_key_alone(content='cut', pick=27831)
    state.strangers_record_withdrawn_under_one_key(pick=39519, signed=True)
    state.teardown()


def test_a_version_signed_under_a_key_and_withdrawn_without_one_is_not_pushed(world_of):
    """A machine saves a version of `m` under the team's key beside a teammate's on the same parent; its push holds
    it back; later, in a run without a key, it withdraws both and pushes. The withdrawal made without the key counts
    for no machine that holds it, where the version would stand live beside the teammate's: it stays here, and the
    remote keeps one history."""
    state = started(world_of(True), team=3, m_versions=2)
    state.load_by_commit_id(machine=3, pick=7660, trusted=True)
    state.stranger_then_wrong_keys(content='its own', file='delete signature', how='the earlier keys not listed',
                                   machine=2, parts=3, pick=62927, run=[('withdraw', 'n', 50950)], style='a, b')
    state.plant_junk(count=1, kind='a signature holding its record', parts=1)
    state.stray(content='one byte', flattened=False, folder='records', parts=0, pick=51553)
    state.stranger_then_wrong_keys(content='junk', file='delete signature', how='the earlier keys not listed',
                                   machine=2, parts=0, pick=33646, run=[('load', 'm', 308)], style='a, b')
    state.keys_go_wrong(how='the earlier keys not listed', machine=1, run=[('save', 'm', 1018), ('list', 'm', 46869)],
                        style='a,b')
    state.plant_junk(count=2, kind='a signature holding its record', parts=0)
    state.keys_go_wrong(how='no key', machine=0, run=[('list', 'm', 15935)], style='a,b')
    state.withdrawal_replaced_under_the_new_key_alone(content='removed', pick=46825)
    state.plant_junk(count=1, kind='junk', parts=0)
    state.follow_way_out(pick=12544, stop=None)
    state.stray(content='one byte', flattened=False, folder='withdrawals', parts=0, pick=9017)
    state.plant_junk(count=2, kind='junk', parts=0)
    state.forget_archives(machine=3)
    state.keys_go_wrong(how='the earlier keys not listed', machine=2, run=[('load', 'q', 37897)], style=' a , b ')
    state.keys_go_wrong(how='no key', machine=2, run=[('push', 'q', 7703)], style=' a , b ')
    state.teardown()


def test_a_push_never_downloads_a_withdrawals_file_at_the_name_of_a_key_not_set_there(world_of):
    """A machine holds a withdrawal the team made under the first key (its file at that key's name). The stranger
    junks the remote's copy; the machine moves to a new key, forgetting to list the first, withdraws the version
    again (under the new key: the first key's file no longer verifies here) and pushes. The push sends what it
    wrote, but must not download the remote's file at the first key's name, which no key set here reads: what
    anyone writes at another key's name is never downloaded."""
    state = started(world_of(True), team=2)
    state.refused_then_put_back(by="its holder's push", content="junk", file="delete signature", machine=0, parts=0,
                                pick=0)
    state.withdrawal_replaced_under_the_new_key_alone(content="junk", pick=0)
    state.teardown()


@pytest.mark.parametrize("withdrawal", [False, True], ids=["commit", "withdrawal"])
def test_one_push_of_a_machine_that_fetched_a_version_mends_the_one_file_of_the_earlier_form(world_of, withdrawal):
    """The stranger junks the one signature file of the earlier form (``.models/<uuid>.sig``, or the withdrawal's
    ``.deleted/<uuid>.sig``) of a version the first machine saved (and withdrew); the second machine, which fetched
    the version and holds it verified under the team's key, pushes once. Earlier versions of the library read only
    that file: after the push it verifies again under the team's key, as the file at the key's name does."""
    state = started(world_of(True), team=2)
    model = state.machine
    version = saved(state, "m")[0]
    if withdrawal:
        state.delete(machine=0, pick=held_here(state, 0, version.uuid))
        state.push(machine=0)
        state.fetch(machine=1)
    path = one_file(".deleted" if withdrawal else ".models", version.uuid)
    original = bytes(model.world.store.get(path))
    model._alter(version, path, b"junk", "junk")
    state.push(machine=1)
    assert model._is_teams(path, version, original, model.world.store.get(path)), \
        f"{path} is still junk after bo's push"
    state.teardown()


def test_the_refusal_of_a_load_without_a_key_says_what_a_trusted_load_runs_before_it_advises_one(world_of):
    """Without a key a load of a remote's version is refused; its text offers trusted=True, and says first (before
    it names trusted=True, or in that very sentence) that a trusted load runs whatever code the archive names."""
    state = started(world_of(False), team=2)
    state.load_by_commit_id(machine=1, pick=0, trusted=False)
    state.teardown()


@pytest.mark.parametrize("archive", [None, "another version's", "junk of its size"],
                         ids=["as signed", "another version's", "junk of its size"])
def test_a_push_without_a_key_pulls_an_archive_only_as_the_signature_held_here_names_it(world_of, archive):
    """The first machine's push of a new version of `m` ends after its archive and its signature went up, before
    its record; the second machine fetches with the team's key (it takes the version in from its signature and
    holds the signature, but not the archive), and the stranger may then replace the archive (another version's,
    or junk of its size). The second machine, now without a key, pushes: it pulls the archive to send the record
    after it, at most the size the signature held here names (not the 16 GiB of an archive that no signature
    names), and keeps it, and sends the record, only where it is the archive that signature names."""
    state = started(world_of(True), team=2)
    state.save(machine=0, name="m")
    state.cut_push(how="process ends", k=4, machine=0)
    state.fetch(machine=1)
    if archive is not None:
        state.overwrite(pick=target(state, saved(state, "m")[-1]), file="archive", content=archive)
    state.keys_go_wrong(how="no key", machine=1, run=[("push", "m", 0)], style="a,b")
    state.teardown()


def test_a_version_withdrawn_before_its_first_push_under_a_new_key_alone_reaches_the_remote_withdrawn(world_of):
    """A machine saves a version under the team's key and, before pushing it, moves to a new key without listing
    the earlier one and withdraws it: the withdrawal is signed under the new key alone. Once it lists the earlier key
    its push sends the version with its signature at the earlier key's name: the withdrawal goes up signed under
    that key too (the version and its withdrawal are this machine's alone), so no machine still on the earlier key
    sees the version live."""
    state = started(world_of(True), team=2)
    mine = state.machine._save(1, "m")
    state.rotate(machine=1, listed=False, style="a,b")
    state.delete(machine=1, pick=held_here(state, 1, mine.uuid))
    state.keys_right_again(pick=0)
    state.push(machine=1)
    state.sync(rotated=False)
    state.teardown()


def test_a_withdrawal_signed_again_under_the_versions_keys_is_held_so_in_the_one_file_earlier_versions_read(
        world_of):
    """Machines withdraw versions under two keys, one of them having forgotten to list the earlier key; the first
    push of a version withdrawn so signs its withdrawal under the earlier key too. Then the stranger junks the one
    file of a withdrawal that earlier versions of the library read, and a holder pushes once: the copy it puts back
    holds every key's entry the withdrawal is signed under here (a withdrawal signed again under a key is so in
    that file too), so it counts there for every key it counted under."""
    state = started(world_of(True), m_versions=1, n_versions=2, second=True, encrypted=True)
    state.unsigned_chain_on_the_latest(count=5, pick=25335)
    state.join(like=2)
    state.unsigned_chain_on_the_latest(count=2, pick=34810)
    state.keys_go_wrong(how="the earlier keys not listed", machine=2, style="a, b",
                        run=[("list", "n", 3145), ("withdraw", "n", 34318), ("save", "q", 20091), ("fetch", "n", 27648)])
    for pick, style in ((5079, " a , b "), (6241, " a , b "), (257, "a,b")):
        state.withdrawn_under_two_keys(pick=pick, style=style)
    state.saves_on_a_withdrawn_latest(name="n", pick=257)
    state.unsigned_chain_on_the_latest(count=2, pick=257)
    state.unsigned_chain_on_the_latest(count=5, pick=250)
    state.junk_then_one_push(parts=0, pick=1121, shape="junk", where="the one file", withdrawal=True)
    state.teardown()


def test_a_push_that_mends_a_record_and_its_archive_puts_the_archive_up_first(world_of):
    """The stranger junks the record file of a version and replaces its archive; a holder's push mends both, the
    archive first, so that at no point of the push does the remote show a readable record whose archive is not
    the one its signature names."""
    state = started(world_of(True), m_versions=3, n_versions=2)
    state.keys_change_between_listings(how="a mistyped key", machine=0, pick=0)
    state.sync(rotated=True)
    state.fetch(machine=1)
    state.stray(content="a copy, the file junked", flattened=False, folder="records", parts=0, pick=40050)
    state.archive_changed_then_synced(again=False, content="junk", parts=0, pick=27136, twice=False)
    state.teardown()


def test_a_holder_without_the_archive_leaves_a_junked_record_beside_a_junked_archive_for_a_holder_of_it(world_of):
    """The stranger junks a version's archive and its record. A machine that holds the record and its signature
    but never pulled the archive pulls it to mend the record; the remote's is not the signed one, so it sends no
    record beside it: the remote never shows a readable record whose archive is other bytes."""
    state = started(world_of(True))
    state.stranger_then_wrong_keys(content="junk", file="archive", how="a mistyped key", machine=0, parts=0, pick=0,
                                   run=[("fetch", "m", 0)], style="a,b")
    state.stray(content="a copy, the file junked", flattened=False, folder="records", parts=0, pick=0)
    state.push(machine=0)
    state.teardown()


def test_a_load_that_refuses_a_signature_remembers_it_so_a_push_does_not_download_it_again(world_of):
    """A load by commit id that finds no signature verifying the version here downloads the file at each key's
    name set here and refuses one that does not verify; the push after it, in the same process, knows those bytes
    refused while the remote holds them and downloads nothing again."""
    state = Replay(world_of(True))
    state.start(team=2, m_versions=1, n_versions=2, second=True, encrypted=True)
    state.unsigned_chain_on_the_latest(count=5, pick=44478)
    state.sync(rotated=False)
    state.stray(content="a copy of a good file", flattened=False, folder="records", parts=0, pick=60791)
    state.swap_archive(pick=59987)
    state.refused_then_put_back(by="a hand", content="its own", file="record", machine=2, parts=0, pick=0)
    state.swapped_at_download(file="commit signature, one file", machine=0, pick=46658)
    state.withdrawal_replaced_under_the_new_key_alone(content="cut", pick=32793)
    state.cut_push(how="process ends", k=1, machine=0)
    state.undo_withdrawal(content="removed", pick=42857)
    state.removed_at_download(like=2, pick=53027)
    state.mistyped_versions_removed_and_put_back(machine=1, name="n", pick=13303)
    state.delete(machine=3, pick=49879, unpushed=True)
    state.load_by_commit_id(machine=0, pick=61548, trusted=True)
    state.junk_between_listing_and_download(file="commit signature", like=1, odd=True, pick=34668)
    state.archive_changed_then_synced(again=False, content="too large", parts=0, pick=24957, twice=False)
    state.restart(machine=3)
    state.plant_junk(count=2, kind="junk", parts=0)
    state.load_by_commit_id(machine=2, pick=63197, trusted=True)
    state.archive_changed_then_synced(again=False, content="junk", parts=0, pick=4607, twice=True)
    state.teardown()


def test_a_teammates_version_whose_record_the_stranger_edited_still_stands_where_its_signature_says(
        world_of, s3rver):
    """A teammate on the new key saves a version and pushes it; the stranger edits its record file to start the
    name; a machine still on the earlier key, which cannot verify the version, pushes its own version on the same
    parent before the teammate puts the record back. The signature of the earlier form, which it cannot verify
    either, names the parent too: the version stands on both, so the push is held back and the name never
    branches (also in the machine's later processes, which do not download the refused signature again)."""
    state = Replay(world_of(True, S3rverStore(s3rver)))
    state.start(team=3, m_versions=2, n_versions=2, second=True, encrypted=False)
    state.swap_archive(pick=4635)
    state.removed_at_download(like=1, pick=65536)
    state.start_over(machine=0)
    state.overwrite(content="unchanged", file="record", newest=False, parts=1, pick=58358)
    state.start_over(machine=0)
    state.start_over(machine=0)
    for seat in (0, 0, 1, 0):
        state.push(machine=seat)
    state.rotate(listed=False, machine=0, style="a,b")
    state.overwrite(content="removed", file="delete record", newest=True, parts=1, pick=53599)
    state.unsigned_chain_on_the_latest(count=5, pick=32725)
    state.swap_archive(pick=28968)
    state.start_over(machine=2)
    state.rotate(listed=True, machine=2, style=" a , b ")
    state.refused_then_put_back(by="its holder's push", content="its own", file="record", machine=1, parts=0,
                                pick=55005)
    state.teardown()


def test_a_record_no_key_here_verifies_is_judged_once_under_a_tag_nothing_here_works_out(world_of):
    """The stranger swaps a junk record in between a push's listing and its download and back right after; a
    machine then moves to a new key alone, so that no version verifies there. Each look compares the record held
    with the remote's, whose tag nothing here works out: it is downloaded once, and known by its tag after that."""
    state = started(world_of(True), team=2, m_versions=1, n_versions=1)
    state.junk_between_listing_and_download(file="record", like=0, odd=True, pick=0)
    state.withdrawal_replaced_under_the_new_key_alone(content="junk", pick=0)
    state.teardown()


def test_a_record_withdrawn_under_a_mistyped_key_is_no_news_once_that_key_is_set_again(world_of):
    """A machine whose key is mistyped saves beside the stranger's record (signed under the stranger's own key)
    and pushes; its refusal names the stranger's record, and the machine withdraws it as written, under the
    mistyped key. Under the right keys that withdrawal counts for no one, and a listing warns that the record
    takes no part; once a machine runs under that mistyped key again, the withdrawal verifies there: the record is
    withdrawn, and a listing does not warn of it (a version withdrawn by a withdrawal that verifies is no news)."""
    state = started(world_of(True), n_versions=2)
    state.mistyped_beside_a_teammates_version(name="m", pick=36407)
    state.load_by_commit_id(machine=0, pick=256, trusted=True)
    state.keys_change_between_listings(how="the earlier keys not listed", machine=3, pick=27566)
    state.join(like=0)
    state.second_process(action="end", machine=2, name="q")
    state.overwrite(content="cut", file="commit signature", newest=False, parts=0, pick=25856)
    state.mistyped_versions_removed_and_put_back(machine=2, name="m", pick=8961)
    model = state.machine
    withdrawn = [p for p in model.planted.values() if p.key is None and p.wrong_withdrawals]
    assert withdrawn, "the stranger's record was not withdrawn under the mistyped key: the case is not met"
    state.keys_change_between_listings(how="a mistyped key", machine=3, pick=48367)
    state.teardown()


def test_a_save_on_a_withdrawn_latest_is_refused_beside_a_teammates_line_on_a_version_withdrawn_here(world_of):
    """A machine on an earlier key withdraws a teammate's version signed under a newer key (not pushed yet), on
    which the teammate has saved. The teammate moves to a newer key still, withdraws the latest version the remote
    shows and pushes, its own version with it; the machine on the earlier key saves the name: its save would go
    on that withdrawn latest, beside the teammate's version, which follows it through the version withdrawn here,
    and is refused; the name never branches, and the teammate's save goes on its own line."""
    state = started(world_of(True), team=2, m_versions=3)
    state.withdrawal_replaced_under_the_new_key_alone(content="cut", pick=26466)
    state.saves_on_a_withdrawn_latest(name="m", pick=15415)
    state.unsigned_chain_on_the_latest(count=5, pick=28163)
    state.stranger_then_wrong_keys(content="junk", file="commit signature, one file",
                                   how="the earlier keys not listed", machine=2, parts=1, pick=48510,
                                   run=[("withdraw", "m", 58301), ("withdraw", "m", 49894)], style="a,b")
    state.saves_on_a_withdrawn_latest(name="n", pick=0)
    state.teardown()


def test_a_withdrawal_of_a_planted_version_held_as_a_note_reads_its_record_once(world_of):
    """The stranger plants a signature of the earlier form holding its own record (no record file): a keyed machine
    holds that version as a note. The machine then forgets to list its earlier key and, in a new process, lists
    and withdraws the planted version: the withdrawal needs the record's fields, so it reads the signature once
    more (the step's one download); nothing else downloads what it refused again."""
    state = started(world_of(True), team=2, encrypted=True)
    state.plant_junk(count=1, kind="a signature holding its record", parts=0)
    state.keys_go_wrong(how="the earlier keys not listed", machine=1,
                        run=[("load", "m", 41192), ("withdraw", "q", 54623)], style="a,b")
    state.teardown()


def test_a_save_on_the_machine_s_own_line_of_a_name_branched_by_the_team_stands_beside_no_chain(world_of):
    """Two machines of the team save `n` on one version (one of them under a newer key the other does not hold);
    the stranger plants a chain of unsigned records on the newer key's version. The machine without that key saves
    `n` by name on its own line, beside no record of the chain: it is not refused for the chain."""
    state = started(world_of(True), team=3, n_versions=2, encrypted=True)
    state.join(like=3)
    state.refused_then_put_back(by="a hand", content="junk", file="commit signature, one file", machine=2, parts=0,
                                pick=65535)
    state.stranger_then_wrong_keys(content="its own", file="commit signature, one file",
                                   how="the earlier keys not listed", machine=3, parts=1, pick=28335,
                                   run=[("fetch", "n", 26602), ("fetch", "q", 28788), ("fetch", "q?%", 61277),
                                        ("withdraw", "m#2", 47453)], style=" a , b ")
    state.unsigned_chain_on_the_latest(count=5, pick=55389)
    state.countersigned_then_pushed(name="n", pick=34106)
    state.unsigned_chain_on_the_latest(count=25, pick=63857)
    state.teardown()


def test_a_push_holds_back_a_save_on_a_withdrawn_version_once_the_remote_holds_a_sibling_of_that_version(world_of):
    """Without a key: a teammate's version is withdrawn and pushed while this machine holds a save of its own on
    the same parent, which its next push then sends beside the withdrawn one (a withdrawn version takes no place).
    The teammate's save by name goes on the withdrawn version, the latest it holds; its push is held back, since
    it would make that version live again beside the one now on the remote, and the refusal says how to save it
    again on the remote's latest."""
    state = started(world_of(False), team=2, n_versions=2)
    state.save(machine=0, name="m", size="small", way="list the earlier key")
    state.refused_then_put_back(by="its holder's push", content="junk", file="delete signature", machine=0, parts=0,
                                pick=0)
    state.save(machine=1, name="m", size="small", way="list the earlier key")
    state.refused_then_put_back(by="its holder's push", content="junk", file="commit signature", machine=1, parts=0,
                                pick=0)
    state.push(machine=1)
    state.teardown()


def test_held_back_work_a_machine_withdrew_as_its_refusal_told_under_a_team_key_is_gone_for_the_team(world_of):
    """A machine rotated to the team's second key, listing the first, holds back its push; then, under a mistyped
    key, it withdraws as its refusal names the version it holds back, which the first key signed: that withdrawal
    is signed under the first key too, so it counts for the team, and once the machine's keys are right again the
    work is withdrawn, by the machine's own hand, not lost by the store."""
    state = started(world_of(True), team=2, m_versions=2)
    state.keys_go_wrong(how="the earlier keys not listed", machine=0, run=[("fetch", "m", 8192)], style="a,b")
    state.keys_change_between_listings(how="a mistyped key", machine=0, pick=1)
    state.push(machine=0)
    state.mistyped_versions_removed_and_put_back(machine=0, name="n", pick=0)
    state.teardown()


def test_the_one_file_a_push_puts_back_holds_every_key_the_withdrawal_verifies_under_here(world_of):
    """A machine moved to a new key without listing the earlier ones withdraws a version again under that key
    alone, so the one file of the earlier form it writes holds that key's entry only, beside the files of the
    earlier keys it took in before. Once it lists the earlier keys, the stranger fills the remote's one file with
    entries of its own, and the machine's one push puts back a file that holds every key it verifies the
    withdrawal under, so it counts for whoever the remote's file counted for before."""
    state = started(world_of(True), team=2, m_versions=2, second=True, encrypted=True)
    state.rotate(listed=True, machine=3, style="a,b")
    state.withdrawal_replaced_under_the_new_key_alone(content="junk", pick=27011)
    state.record_cut_then_archive_changed(content="too large", machine=0, name="m", parts=0)
    state.restore(parts=0, pick=0)
    state.rotate(listed=True, machine=2, style="a,b")
    for pick in (275, 256, 154, 257):
        state.withdrawal_replaced_under_the_new_key_alone(content="cut", pick=pick)
    state.restore(parts=1, pick=257)
    state.withdrawal_replaced_under_the_new_key_alone(content="cut", pick=257)
    state.withdrawal_replaced_under_the_new_key_alone(content="junk", pick=1)
    state.restore(parts=1, pick=0)
    state.record_cut_then_archive_changed(content="removed", machine=1, name="m", parts=1)
    state.rotate(listed=True, machine=0, style="a,b")
    state.junk_then_one_push(parts=0, pick=60458, shape="eight junk entries", where="the one file", withdrawal=True)
    state.teardown()


def test_a_version_a_machine_withdrew_under_its_new_key_alone_before_its_first_push_is_withdrawn_for_the_team(
        world_of):
    """A machine whose keys went wrong (the earlier keys not listed) withdraws a version of its own that it never
    pushed, under its new key alone; once its keys are right, its first push signs that withdrawal under the key
    that signed the version too (the version and its withdrawal are both its own), so a teammate holding that key
    finds the name withdrawn, as it should."""
    state = started(world_of(True), team=3)
    state.removed_at_download(like=0, pick=20600)
    state.killed_save(at="after its signatures", machine=1, name="n")
    state.swapped_at_download(file="delete signature, one file", machine=0, pick=65536)
    state.withdrawal_cut_then_mistyped(pick=17929)
    state.withdrawal_cut_then_mistyped(pick=19914)
    state.load_by_name(machine=2, name="q?%")
    state.keys_go_wrong(how="the earlier keys not listed", machine=0,
                        run=[("withdraw", "m#2", 29714), ("load", "m#2", 516)], style="a,b")
    state.start_over(machine=1)
    state.swap_archive(pick=65536)
    state.undo_withdrawal(content="junk", pick=65536)
    state.delete(machine=1, pick=50356, unpushed=False)
    state.record_cut_then_archive_changed(content="junk", machine=3, name="n", parts=0)
    state.swap_archive(pick=1537)
    state.withdrawal_replaced_under_the_new_key_alone(content="cut", pick=10457)
    state.withdrawal_cut_then_mistyped(pick=65183)
    state.record_cut_then_archive_changed(content="junk", machine=3, name="n", parts=0)
    state.teardown()


@pytest.mark.parametrize("on_s3rver", [False, True], ids=["loopback", "s3rver"])
def test_a_record_the_stranger_edited_is_remembered_refused_beside_the_record_a_push_holds(world_of, request,
                                                                                           on_s3rver):
    """The stranger writes its own record (another parent) over a team version's record; where no machine holds
    the archive its signature names, no push mends the record, and a machine that holds the team's record
    remembers the stranger's as refused, under any keys, as not the record it holds: those bytes are not the
    team's."""
    world = world_of(True, S3rverStore(request.getfixturevalue("s3rver"))) if on_s3rver else world_of(True)
    state = started(world, team=3, second=True)
    state.swap_archive(pick=36727)
    state.forget_archives(machine=3)
    state.push(machine=1)
    state.killed_save(at="before its record", machine=0, name="m")
    state.mistyped_versions_removed_and_put_back(machine=0, name="n", pick=830)
    state.forget_archives(machine=0)
    state.unsigned_chain_on_the_latest(count=5, pick=38675)
    state.junk_between_listing_and_download(file="commit signature", like=3, odd=False, pick=61389)
    state.stray(content="a copy of a good file", flattened=False, folder="withdrawals", parts=3, pick=512)
    state.overwrite(content="its own", file="record", newest=False, parts=0, pick=49177)
    state.plant(pick=29214, shape="a rival")
    state.sync(rotated=True)
    state.teardown()


def test_a_load_by_name_beside_a_line_held_back_until_the_machine_rotates_names_that_line(world_of):
    """A machine saves `n` and the stranger puts a version signed under its own key on the same parent; the team
    rotates twice, the machine once. Its push holds its line back beside the stranger's version, which it
    withdraws as told but under its new key alone, and its way out (the withdrawal signed again under the
    line's key) waits for it to move to the team's newest key. A teammate on the first key then withdraws the
    stranger's version and saves on that parent, and the machine's load by name says that its own line
    branches the name there, as after any push race: keep one line, withdraw the others."""
    state = started(world_of(True))
    state.save(machine=1, name="n")
    (first,) = saved(state, "n", 0)
    state.plant(shape="a child", pick=target(state, first))
    for seat in (2, 1, 2):
        state.rotate(machine=seat, listed=True, style="a,b")
    state.sync(rotated=False)
    state.teardown()


# The steps of a first fetch in the case below (with a key: six requests, seven files written; fewer without).
FIRST_FETCH_STEPS = {"request fails": 6, "process ends": 13, "warning made an error": 1}


@pytest.mark.parametrize("how", sorted(FIRST_FETCH_STEPS))
@pytest.mark.parametrize("keyed", [True, False], ids=["key", "no key"])
def test_a_first_fetch_cut_at_any_step_leaves_a_later_process_finding_what_it_found_before_or_after_it(world_of,
                                                                                                      keyed, how):
    """A teammate withdraws a version and pushes; a machine that joins then has its first fetch cut at each of its
    steps in turn: a request fails, or the process ends before a request or before a file is written, or (over a
    junk record of the stranger's) a store warning made an error by the warnings filter is raised. A later process
    of that machine finds, by commit id and by name, what it found before the fetch or what it finds after it: never
    the withdrawn version live, nor some of the records without the rest."""
    world = world_of(keyed)
    for pick in range(FIRST_FETCH_STEPS[how]):
        state = started(world, team=2)
        (first,) = saved(state, "m", 0)
        state.delete(machine=1, pick=held_here(state, 1, first.uuid))
        state.push(machine=1)
        if how == "warning made an error":
            state.plant_junk(kind="junk", count=1)
        state.fetch_cut(machine=0, how=how, pick=pick, fresh=True)
        state.teardown()


@pytest.mark.parametrize("on_s3rver", [False, True], ids=["loopback", "s3rver"])
def test_a_withdrawal_killed_before_its_delete_record_is_not_completed_by_one_the_stranger_writes(world_of, request,
                                                                                                 on_s3rver):
    """A machine's withdrawal of a version is killed as it writes the delete record, after its signatures: a later
    process finds the version live, as before the call. The stranger then writes a delete record of that version
    (its text is the version's record) with junk at the team key's signature. What the killed withdrawal wrote
    once completed it: the machine took the stranger's record in as signed by its own signatures and pushed them,
    and the team found the version withdrawn. It stays live on every machine after the sync."""
    world = world_of(True, S3rverStore(request.getfixturevalue("s3rver"))) if on_s3rver else world_of(True)
    state = started(world, team=2, m_versions=1, n_versions=2, second=True)
    latest = saved(state, "n", 1)[-1]
    # The fourth write of the withdrawal (two signatures and its mark before it) is its delete record.
    state.withdrawal_cut(machine=1, pick=held_here(state, 1, latest.uuid), how="process ends", at=3)
    assert not latest.withdrawals
    state.overwrite(pick=target(state, latest), file="delete signature", content="junk")
    state.sync(rotated=False)


@pytest.mark.parametrize("before", ["keys changed between listings", "countersigned", "saved on a withdrawn latest"])
def test_a_fetch_cut_by_a_warning_made_an_error_leaves_a_later_process_finding_what_it_finds_after_it(world_of,
                                                                                                     before):
    """The stranger plants a version that a fetch holds as a note (signed under its own key, beside a listing whose
    keys then change; or beside a teammate's countersigned withdrawal, or a save on a withdrawn latest version),
    then a junk record. A fetch under a warnings filter that makes store warnings errors raises the junk's warning
    once the take-in is whole; a later process, while that one still holds its catalog, finds the planted version
    by commit id as after a fetch that raised nothing: it exists, and its load is refused. (The warning was once
    raised before the memory held what the take-in noted, so a later process found the version missing.)"""
    state = started(world_of(True), team=2)
    if before == "keys changed between listings":
        state.keys_change_between_listings(how="a mistyped key", machine=1, pick=0)
        state.fetch_cut(fresh=False, how="warning made an error", machine=0, pick=0, withdrawn=False)
    elif before == "countersigned":
        state.countersigned_then_pushed(name="m", pick=0)
        state.fetch_cut(fresh=False, how="warning made an error", machine=1, pick=0, withdrawn=False)
    else:
        state.saves_on_a_withdrawn_latest(name="m", pick=1)
        state.fetch_cut(fresh=True, how="warning made an error", machine=0, pick=0, withdrawn=False)
    state.teardown()


def test_a_fetch_cut_by_a_failed_request_leaves_a_later_process_finding_every_planted_version_as_before_or_after(
        world_of):
    """A machine pushes with its key mistyped beside a teammate's version; the stranger plants fifty unsigned
    versions under a new name, which a teammate withdraws before saving that name. Another machine's fetch fails at
    a request part way; what its memory noted of the first plants is written all the same (notes only save work).
    A later process, listing the store for the lookup by commit id of a version held as a note, finds
    every plant as before that fetch: none of them as after it (it once found those first ones)."""
    state = started(world_of(True), team=3, m_versions=1, n_versions=2, second=True)
    state.mistyped_beside_a_teammates_version(name="m", pick=65536)
    state.unsigned_under_a_new_name(count=50, pick=30231)
    state.fetch_cut(fresh=False, how="request fails", machine=2, pick=22282, withdrawn=False)


def test_a_push_that_holds_back_a_long_line_counts_the_versions_it_does_not_name_among_those_that_follow_it(
        world_of):
    """A machine saves five versions of `m` on its latest and the stranger puts a version signed under its own key
    on that parent. The push holds the line back beside it; its refusal names the first version and a few of the
    four that follow it here, and counts the rest ("… and 1 more"): each is named as held back, as the one it
    follows is, and none is lost; the team then syncs."""
    state = started(world_of(True), team=2)
    latest = saved(state, "m")[-1]
    for _ in range(5):
        state.save(machine=1, name="m")
    state.plant(shape="a child", pick=target(state, latest))
    state.push(machine=1)
    state.sync(rotated=False)
    state.teardown()


def test_a_sync_cut_after_rotations_and_plants_holds_back_a_line_beside_versions_under_a_key_not_set_there(world_of):
    """Over rotations that forget the earlier keys, plants, cut pushes and cut syncs, a machine's push holds back a
    line of `m` beside seven versions signed under a key not set there, with the four versions that follow it; the
    refusal names one of those and counts the others, which follow it here and are held back with it."""
    state = started(world_of(True), team=3, m_versions=2, n_versions=2, second=True, encrypted=True)
    state.keys_change_between_listings(how="the earlier keys not listed", machine=1, pick=1352)
    state.rotate(listed=True, machine=0, style="a, b")
    state.archive_changed_then_synced(again=False, content="its own", parts=1, pick=26949, twice=True)
    state.withdrawal_replaced_under_the_new_key_alone(content="junk", pick=33465)
    state.restore(parts=0, pick=42723)
    state.keys_change_between_listings(how="the earlier keys not listed", machine=2, pick=63034)
    state.overwrite(content="too large", file="record", newest=True, parts=0, pick=24661)
    state.sync_cut(call=0, how="process ends", pick=12267)
    state.unsigned_chain_on_the_latest(count=2, pick=42745)
    state.plant_junk(count=1, kind="too large", parts=3)
    state.save(machine=0, name="m", size="in parts", way="list the earlier key")
    state.record_cut_then_archive_changed(content="another version's", machine=3, name="q", parts=1)
    state.rotate(listed=True, machine=2, style="a,b")
    state.sync(rotated=False)
    state.record_cut_then_archive_changed(content="junk", machine=0, name="n", parts=0)
    state.stranger_then_wrong_keys(content="junk", file="commit signature", how="a mistyped key", machine=3, parts=1,
                                   pick=35676, run=[("list", "q?%", 24945), ("load", "q", 40950)], style="a, b")
    state.cut_push(how="reply lost", k=8, machine=0)
    state.wrong_keys_step(pick=52770, run=[("push", "m", 53047), ("save", "n", 58348), ("withdraw", "m", 21600),
                                           ("load", "n", 65535)])
    state.push_cut_at_any_step(how="request fails", machine=1, pick=0)
    state.killed_save(at="before its record", machine=3, name="m")
    state.mistyped_beside_a_teammates_version(name="m", pick=32503)
    state.push_cut_at_any_step(how="warning made an error", machine=0, pick=42670)
    state.rotate(listed=False, machine=1, style="a,b")
    state.swapped_at_download(file="commit signature", machine=0, pick=20682)
    state.unsigned_under_a_new_name(count=1, pick=17369)
    state.wrong_keys_step(pick=28722, run=[("list", "n", 65535)])
    state.sync_cut(call=19, how="request fails", pick=65535)


def test_a_push_killed_at_its_take_in_leaves_a_later_process_finding_every_version_as_before_or_after_it(world_of):
    """A push whose take-in brings a teammate's withdrawal and a record no key here verifies (held as a note) is
    killed once that take-in is whole but for its journal: the next process undoes it. The machine's memory had
    written the note part way; a later process whose lookup by commit id lists the store (a version that does not
    verify here) once found the noted version too, beside the version whose withdrawal was undone: a take-in cut
    part way adds no version to a later lookup."""
    state = started(world_of(True), team=3, m_versions=3, n_versions=1, second=True, encrypted=True)
    state.withdrawn_under_two_keys(pick=3259, style="a, b")
    state.withdrawn_under_two_keys(pick=512, style="a, b")
    state.keys_change_between_listings(how="the earlier keys not listed", machine=0, pick=21749)
    state.swapped_at_download(file="delete signature", machine=0, pick=28491)
    state.fetch_cut(fresh=False, how="request fails", machine=0, pick=1, withdrawn=True)
    state.push_cut_at_any_step(how="process ends", machine=1, pick=8)
    state.teardown()


def test_a_save_cut_at_a_request_leaves_a_later_process_finding_every_version_as_before_or_after_it(world_of):
    """The stranger plants fifty unsigned records of a new name; a machine's save of that name fails at a download
    of its fetch, part way through them. A later process that lists the store in a lookup by commit id finds none of
    the records the fetch noted before it failed, as before the save; it once found those noted, and not the rest."""
    state = started(world_of(True), team=3, m_versions=2, n_versions=2, second=False, encrypted=True)
    state.save_cut(how="process ends", machine=0, name="m", pick=311)
    state.withdrawal_cut_then_mistyped(pick=256)
    state.unsigned_under_a_new_name(count=50, pick=39077)
    state.save_cut(how="request fails", machine=3, name="q", pick=1960)
    state.teardown()


@pytest.mark.parametrize("before", ["a mistyped key", "countersigned"])
def test_a_fetch_whose_warning_made_an_error_is_raised_once_it_is_whole_leaves_what_it_noted_held(world_of, before):
    """A teammate's versions no key here verifies (under a mistyped key, or signed under a key not set here) are
    held as notes by a fetch that then raises, once whole, the warning of the stranger's junk record (a warnings
    filter of error). A later process finds them by commit id as after the fetch: the memory is written once a
    take-in is whole, before the warning is raised; it once held them only in the process that raised."""
    state = started(world_of(True), team=2)
    if before == "a mistyped key":
        state.keys_change_between_listings(how="a mistyped key", machine=1, pick=0)
    else:
        state.countersigned_then_pushed(name="m", pick=1)
    state.fetch_cut(fresh=False, how="warning made an error", machine=0, pick=0, withdrawn=False)


def test_a_record_counted_in_a_warning_under_some_keys_is_not_warned_of_again_under_those_keys(world_of):
    """A machine on the team's first key moves to a new key without listing the earlier ones, and a listing warns
    of the many records that take no part there, naming a few and counting the rest (a record signed under the
    stranger's own key among those counted). Under its keys made right again a listing warns of that record; once
    more without the earlier keys listed, it is not warned of again: it was said under those very keys, and the
    machine says it once while the file is unchanged, whether a warning named it or counted it."""
    state = started(world_of(True), team=3, second=True, encrypted=True)
    state.delete(machine=1, pick=48735, unpushed=False)
    state.swapped_at_download(file="commit signature, one file", machine=3, pick=4329)
    state.rotate(listed=True, machine=0, style=" a , b ")
    state.join(like=3)
    state.mistyped_beside_a_teammates_version(name="m", pick=50863)
    state.sync(rotated=False)
    state.plant_junk(count=3, kind="a signature holding its record", parts=3)
    state.rotate(listed=True, machine=1, style=" a , b ")
    state.push(machine=0)
    state.stranger_then_wrong_keys(content="too large", file="delete signature", how="no key", machine=3, parts=3,
                                   pick=27244, run=[("list", "q", 31658), ("save", "n", 53565),
                                                    ("withdraw", "n", 60518)], style="a, b")
    state.delete(machine=1, pick=29952, unpushed=False)
    state.fetch(machine=0)
    state.fetch(machine=1)
    state.unsigned_chain_on_the_latest(count=2, pick=53948)
    state.killed_save(at="after its archive", machine=2, name="m")
    state.unsigned_chain_on_the_latest(count=5, pick=4895)
    state.record_cut_then_archive_changed(content="too large", machine=3, name="q", parts=3)
    state.strangers_record_withdrawn_under_one_key(pick=21450, signed=False)
    state.strangers_record_withdrawn_under_one_key(pick=256, signed=True)
    state.keys_change_between_listings(how="the earlier keys not listed", machine=2, pick=55136)
    state.keys_change_between_listings(how="the earlier keys not listed", machine=2, pick=1)
    state.teardown()


def test_a_push_killed_after_its_memory_wrote_a_checkpoint_by_seconds_leaves_each_version_as_before_or_after(
        world_of):
    """The stranger plants fifty unsigned versions under a new name beside the team's work; a machine pushes, and
    its fetch takes long enough (the memory's clock moves on at each request) that the memory writes a checkpoint
    of what the take-in noted before the process is killed at a later download. A later process finds
    each version by commit id as before the push or as after it, never the plants the checkpoint named as after
    and the rest as before. (The memory once checkpointed by the machine's own clock, so that a run of this example
    on a busy machine found what a run on an idle one did not.)"""
    state = started(world_of(True), team=3, m_versions=2, n_versions=1, second=True, encrypted=True)
    state.archive_changed_then_synced(again=False, content="another version's", parts=0, pick=32674, twice=False)
    state.keys_change_between_listings(how="a mistyped key", machine=0, pick=53817)
    state.withdrawal_cut(at=1871, how="request fails", machine=2, pick=1)
    state.saves_on_a_withdrawn_latest(name="m", pick=61208)
    state.cut_push(how="process ends", k=1, machine=0)
    state.save(machine=2, name="q?%", size="small", way="list the earlier key")
    state.overwrite(content="removed", file="delete signature", newest=True, parts=3, pick=29324)
    state.withdrawal_cut_then_mistyped(pick=24370)
    state.unsigned_under_a_new_name(count=50, pick=32841)
    state.delete(machine=2, pick=28760, unpushed=True)
    state.fetch(machine=3)
    state.mistyped_beside_a_teammates_version(name="q?%", pick=45650)
    state.stray(content="a copy, the file junked", flattened=False, folder="archives", parts=0, pick=8699)
    state.withdrawal_cut(at=20371, how="process ends", machine=2, pick=12331)
    state.join(like=1)
    state.push_cut_at_any_step(how="process ends", machine=1, pick=56631)
    state.teardown()


def test_a_fetch_raising_a_warning_an_earlier_cut_fetch_met_leaves_a_later_process_as_after_it(world_of, s3rver):
    """Without a key, over s3rver: a machine's save fails at a request of its fetch, which had met the stranger's
    junk record, so the process holds that warning. A teammate then withdraws one of the machine's versions and
    pushes, and the machine's next fetch, under a warnings filter of error, raises the held warning: once it is
    whole, so a later process finds the version withdrawn, as after the fetch. (The held warning was once raised
    before the fetch took anything in, and a later process found the version live and loaded it.)"""
    state = Replay(world_of(False, S3rverStore(s3rver)))
    state.start(team=3, m_versions=1, n_versions=2, second=False, encrypted=False)
    state.push_one(kind="after its name's latest was withdrawn here", machine=1, parent_first=True, pick=52470)
    state.push_one(kind="any", machine=0, parent_first=True, pick=8826)
    state.fetch_cut(fresh=True, how="process ends", machine=2, pick=56117, withdrawn=False)
    state.files_at_keys_nobody_holds(content="junk", parts=3, pick=65536, withdrawal=True)
    state.files_at_keys_nobody_holds(content="too large", parts=0, pick=9474, withdrawal=False)
    state.files_at_keys_nobody_holds(content="too large", parts=0, pick=8382, withdrawal=False)
    state.files_at_keys_nobody_holds(content="too large", parts=0, pick=9216, withdrawal=True)
    state.fetch_cut(fresh=False, how="warning made an error", machine=2, pick=59068, withdrawn=True)
    state.save_cut(how="request fails", machine=0, name="m#2", pick=21730)
    state.files_at_keys_nobody_holds(content="junk", parts=0, pick=1, withdrawal=False)
    state.files_at_keys_nobody_holds(content="junk", parts=0, pick=263, withdrawal=True)
    state.files_at_keys_nobody_holds(content="too large", parts=0, pick=247, withdrawal=False)
    state.files_at_keys_nobody_holds(content="junk", parts=0, pick=32398, withdrawal=False)
    state.fetch_cut(fresh=True, how="warning made an error", machine=0, pick=47580, withdrawn=True)


def test_a_sync_leaves_off_the_remote_a_version_counted_among_those_that_follow_a_held_back_line(world_of):
    """Over plants, cut withdrawals and pushes, a forgotten earlier key and a sync cut where its process ends, a
    machine's push holds back a line of `m` beside versions signed under a key not set there (its way out waits on
    that key), with the four versions that follow it here, the last saved during the cut sync. The refusal names
    three of them and counts the fourth ("and 1 more"); after the sync that version is not on the
    remote, held back with the line it follows as the refusal says (the check after a sync once looked only for
    its id in the refusal)."""
    state = started(world_of(True), team=3, m_versions=1, n_versions=2, second=True, encrypted=False)
    state.files_at_keys_nobody_holds(content="junk", parts=0, pick=0, withdrawal=False)
    state.plant_junk(count=1, kind="a signature that reads as none", parts=1)
    state.files_at_keys_nobody_holds(content="too large", parts=0, pick=65536, withdrawal=True)
    state.withdrawal_cut_then_mistyped(pick=41917)
    state.withdrawal_replaced_under_the_new_key_alone(content="junk", pick=13920)
    state.push(machine=3)
    state.restore(parts=0, pick=24608)
    state.removed_at_download(like=1, pick=23986)
    state.delete(machine=0, pick=7668, unpushed=True)
    state.stranger_then_wrong_keys(content="cut", file="delete signature", how="the earlier keys not listed", machine=0,
                                   parts=0, pick=32608, run=[("save", "q", 56719), ("load", "m", 30285),
                                                             ("save", "m#2", 21661), ("save", "m", 51164)], style="a,b")
    state.withdrawal_replaced_under_the_new_key_alone(content="cut", pick=542)
    state.forget_archives(machine=0)
    state.record_cut_then_archive_changed(content="another version's", machine=2, name="m", parts=0)
    state.archive_changed_then_synced(again=False, content="its own", parts=0, pick=54876, twice=False)
    state.save_cut(how="request fails", machine=1, name="n", pick=20044)
    state.sync_cut(call=8, how="process ends", pick=25459)
    state.sync(rotated=False)
    state.teardown()


def test_a_sync_leaves_off_the_remote_a_version_of_n_counted_among_those_that_follow_a_held_back_line(world_of):
    """Over unsigned chains, plants, a forgotten earlier key, cut pushes and a mistyped key, a machine's push holds
    back a line of `n` beside six versions signed under a key not set there, with the four versions that follow it
    here; the refusal names three and counts the last ("and 1 more"). After the sync that
    version is held back with its line, not on the remote, and every check of the sync finds it so."""
    state = started(world_of(True), team=2, m_versions=3, n_versions=1, second=True, encrypted=True)
    state.unsigned_chain_on_the_latest(count=25, pick=62057)
    state.keys_change_between_listings(how="the earlier keys not listed", machine=2, pick=21237)
    state.unsigned_chain_on_the_latest(count=5, pick=20189)
    state.files_at_keys_nobody_holds(content="junk", parts=1, pick=31014, withdrawal=True)
    state.record_cut_then_archive_changed(content="junk", machine=2, name="n", parts=3)
    state.stray(content="a copy of a good file", flattened=False, folder="archives", parts=0, pick=12213)
    state.push_cut_at_any_step(how="warning made an error", machine=0, pick=34899)
    state.archive_changed_then_synced(again=False, content="its own", parts=0, pick=27588, twice=False)
    state.stray(content="one byte", flattened=True, folder="withdrawals", parts=3, pick=55561)
    state.plant(pick=26824, shape="an unsigned child")
    state.record_cut_then_archive_changed(content="removed", machine=0, name="m", parts=0)
    state.record_cut_then_archive_changed(content="junk", machine=2, name="m#2", parts=0)
    state.second_process(action="push", machine=0, name="q?%")
    state.stray(content="a copy, the file junked", flattened=True, folder="records", parts=0, pick=15507)
    state.withdrawal_cut(at=65536, how="request fails", machine=0, pick=14076)
    state.save(machine=2, name="n", size="small", way="list the earlier key")
    state.mistyped_versions_removed_and_put_back(machine=0, name="n", pick=20373)
    state.plant(pick=30208, shape="a rival")
    state.unsigned_chain_on_the_latest(count=5, pick=46999)
    state.save_cut(how="request fails", machine=0, name="m", pick=10726)
    state.keys_change_between_listings(how="a mistyped key", machine=3, pick=34998)
    state.restore(parts=1, pick=40636)
    state.archive_changed_then_synced(again=True, content="another version's", parts=3, pick=17205, twice=True)


def test_a_push_leaves_a_teammates_version_whose_record_the_remote_lost_to_the_teammate(world_of):
    """Bo's push is cut before a version's record, so the remote lists it by its signatures alone; a later process
    of ada's, after a push of hers is cut, loads the name and so holds that version's archive. Ada then moves to a
    new key and forgets the earlier one, under which bo's version is signed, and pushes: it once left bo's version
    out as work of her own not on the remote ("the remote lists only its signature, which does not verify here"),
    since she held its archive; a version she did not save is bo's to send, and her push leaves it alone."""
    state = started(world_of(True), team=3, m_versions=2, n_versions=2, second=True, encrypted=True)
    state.mistyped_beside_a_teammates_version(name="m", pick=39349)
    state.load_by_name(machine=0, name="m")
    state.load_by_name(machine=1, name="n")
    state.forget_archives(machine=0)
    state.withdrawn_under_two_keys(pick=32689, style="a, b")
    state.saves_on_a_withdrawn_latest(name="m", pick=24389)
    state.second_process(action="load", machine=1, name="n")
    state.cut_push(how="process ends", k=5, machine=2)
    state.unsigned_chain_on_the_latest(count=5, pick=23791)
    state.swap_archive(pick=25408)
    state.save_cut(how="request fails", machine=3, name="n", pick=31607)
    state.cut_push(how="reply lost", k=1, machine=2)
    state.push_cut_at_any_step(how="request fails", machine=1, pick=57037)
    state.junk_between_listing_and_download(file="commit signature", like=0, odd=False, pick=769)
    state.push_cut_at_any_step(how="request fails", machine=0, pick=1227)
    state.second_process(action="start", machine=1, name="n")
    state.forget_archives(machine=0)
    state.mistyped_beside_a_teammates_version(name="m", pick=5544)


def test_a_fetch_cut_at_the_listing_of_withdrawals_leaves_a_later_process_finding_a_refused_version_refused(
        world_of):
    """A teammate moves to a new key, countersigns a withdrawal and saves `m` under that key alone; a machine that
    joins on the first key has its first fetch fail at a request, and a later process of it, fetching whole, holds
    that version of `m` as a note (it does not verify there). The joiner's next fetch fails at the listing of the
    withdrawals after its memory wrote a checkpoint: a later process finds that version by commit id as before and
    after the fetch (it exists, its load is refused). The first fetch had left its notes of that version unheld in
    the joiner's memory object, and the checkpoint once wrote them over the row the whole fetch held, so that a
    later process found the version missing."""
    state = started(world_of(True), team=3, m_versions=1, n_versions=1)
    state.countersigned_then_pushed(name="m", pick=1)
    state.fetch_cut(fresh=True, how="request fails", machine=0, pick=3, withdrawn=False)
    state.keys_go_wrong(how="a mistyped key", machine=0, run=[("fetch", "m", 4096)], style="a,b")
    state.fetch_cut(fresh=False, how="request fails", machine=2, pick=2, withdrawn=False)
    state.teardown()


def test_a_fetch_cut_at_the_write_of_a_withdrawal_leaves_a_later_process_finding_a_refused_version_refused(
        world_of):
    """The same over a save on a withdrawn latest version, a start over, a plant and a mistyped machine's versions
    removed and put back: a joiner's first fetch fails at a request, a later process of it holds a version as a
    note, and the joiner's next fetch is killed at the write of a delete record after its memory wrote a
    checkpoint. A later process finds that version by commit id as before and after the fetch, never missing."""
    state = started(world_of(True), team=2, m_versions=2, n_versions=1)
    state.record_cut_then_archive_changed(content="another version's", machine=1, name="n", parts=1)
    state.saves_on_a_withdrawn_latest(name="m", pick=0)
    state.start_over(machine=0)
    state.plant(pick=15756, shape="a child")
    state.push(machine=1)
    state.fetch_cut(fresh=True, how="request fails", machine=2, pick=7172, withdrawn=False)
    state.mistyped_versions_removed_and_put_back(machine=1, name="m", pick=0)
    state.fetch_cut(fresh=False, how="process ends", machine=2, pick=57103, withdrawn=True)


def test_a_push_beside_a_branched_history_gives_a_way_out_that_finds_each_line_and_says_first_what_trusted_runs(
        world_of):
    """A machine without a key pushes beside a history of `n` that branched (a save on a withdrawn latest, a
    stranger's child, an archive changed and synced twice): the refusal says what a load with trusted=True runs
    before its code, and its code finds the versions of each line it withdraws from the line's first."""
    state = started(world_of(True), team=2, m_versions=3, n_versions=2, second=False, encrypted=False)
    state.saves_on_a_withdrawn_latest(name="n", pick=41241)
    state.fetch(machine=1)
    for _ in range(4):
        state.fetch(machine=0)
    state.keys_go_wrong(how="no key", machine=3, run=[("list", "n", 17205), ("save", "n", 64980)], style="a,b")
    state.plant(pick=256, shape="a child")
    state.archive_changed_then_synced(again=True, content="junk", parts=0, pick=45, twice=True)
    state.teardown()


def downloads_of_junk_a_kill_lost(state, seat, step, paths=None):
    """Run ``step`` and return the downloads it made on ``seat`` of ``paths`` (default: the stranger's junk files
    as they stood before it), a list of remote paths."""
    wire = state.machine.machines[seat].wire
    paths, start = set(wire.junk if paths is None else paths), len(wire.fetched)
    step()
    return [path for path in wire.fetched[start:] if path in paths]


def test_junk_a_push_killed_before_its_memory_wrote_is_downloaded_once_more_and_then_never(world_of):
    """The stranger writes junk over the commit signature of a version at the team key's name. A machine's push
    downloads it to judge it, and is killed at the upload of its own copy, before its memory wrote what it
    learned: the kill leaves the machine as before the push, so its next push downloads the junk once more (the
    kill's cost, not the stranger's) and puts its copy back, and no push downloads it after that. (The model once
    asked the next push to know the junk without a download, which only a write of the memory at each refusal
    could give.)"""
    state = started(world_of(True), team=2, m_versions=2, n_versions=2, second=False, encrypted=True)
    state.withdrawal_cut(at=55653, how="process ends", machine=0, pick=512)
    state.stranger_then_wrong_keys(content="cut", file="delete signature, one file", how="a mistyped key", machine=1,
                                   parts=0, pick=56202, run=[("save", "m", 65536), ("list", "m", 39039)],
                                   style=" a , b ")
    state.stranger_then_wrong_keys(content="too large", file="commit signature", how="no key", machine=1, parts=0,
                                   pick=25068, run=[("fetch", "m", 768)], style="a, b")
    state.junk_between_listing_and_download(file="commit signature", like=3, odd=True, pick=60967)
    killed = downloads_of_junk_a_kill_lost(
        state, 0, lambda: state.push_cut_at_any_step(how="process ends", machine=0, pick=256))
    assert len(killed) == 1, killed
    assert downloads_of_junk_a_kill_lost(state, 0, lambda: state.push(machine=3)) == killed
    assert downloads_of_junk_a_kill_lost(state, 0, lambda: state.push(machine=0), killed) == []
    state.teardown()


def tags_known_after_a_killed_push(state, seat, commit_id):
    """The remote's files of the withdrawal of ``commit_id`` and whether the memory of ``seat`` holds a note of each
    under the tag the store lists now ({path: bool})."""
    model, store = state.machine, state.machine.world.store
    notes = model._memory_of(model.machines[seat])
    return {path: (notes.get(path) or [None])[0] == store.tag(path)
            for path in sorted(model._remote_keys()) if path.startswith(f".deleted/{commit_id}")}


def test_a_withdrawal_whose_push_was_killed_before_its_memory_was_written_is_sent_again_once(world_of):
    """Over an encrypting store (its tags are no digests of the bytes), a machine's withdrawal of its own version
    goes up in a sync whose push is killed after the withdrawal's signatures and before its delete record: the
    memory had not written the tags those uploads gave, so nothing tells the machine's next process that the
    remote holds them. Its next push, with its key mistyped (the signature's key no longer set there, so the
    file is never downloaded to be judged), sends the signature it wrote here again, once, with the delete record;
    its memory then holds the tag of each, so no later push sends them again. (The model once counted that upload
    as made over an object the machine knew it had left.)"""
    state = started(world_of(True), team=2, m_versions=3, n_versions=1, second=False, encrypted=True)
    state.rotate(listed=True, machine=0, style="a, b")
    state.sync_cut(call=9, how="warning made an error", pick=45132)
    state.record_cut_then_archive_changed(content="junk", machine=2, name="m", parts=1)
    state.withdrawal_cut(at=55114, how="request fails", machine=2, pick=30976)
    (version,) = [v for v in saved(state, "m", 0) if v.withdrawals]
    state.forget_archives(machine=3)
    state.forget_archives(machine=0)
    state.killed_save(at="after its archive", machine=1, name="m#2")
    state.rotate(listed=True, machine=1, style="a,b")
    state.join(like=0)
    state.sync_cut(call=0, how="process ends", pick=32268)
    known = tags_known_after_a_killed_push(state, 0, version.uuid)
    assert known and f".deleted/{version.uuid}" not in known and not any(known.values()), known
    state.forget_archives(machine=2)
    state.mistyped_versions_removed_and_put_back(machine=0, name="n", pick=8937)
    known = tags_known_after_a_killed_push(state, 0, version.uuid)
    assert f".deleted/{version.uuid}" in known and all(known.values()), known
    state.teardown()


def test_a_line_beside_a_teammates_save_on_a_withdrawn_latest_under_a_key_not_listed_is_held_back(world_of):
    """Bo saves `n` and does not push; di saves `n` on the same parent and pushes first, then moves to a newer key
    (listing the earlier ones), withdraws its version and saves `n` on it, the withdrawn latest, under the newer
    key, and pushes. Bo's line stands beside di's newer version: that one follows a version withdrawn here, so it
    stands on the parent bo's line starts on, and a push of that line would branch `n` for every machine on the
    newer key. Bo's push holds its line back, with what it saved on it in the sync, naming di's version and the
    fingerprints; once bo rotates too, the team keeps one history of `n`. (The model once looked for such a
    version on the line's parent alone, and took the held-back save for a version the push failed to send.)"""
    state = started(world_of(True), team=3, m_versions=2, n_versions=2, second=True, encrypted=True)
    state.join(like=0)
    state.mistyped_versions_removed_and_put_back(machine=0, name="n", pick=30617)
    state.second_process(action="load", machine=3, name="m")
    state.second_process(action="push", machine=2, name="q")
    state.push_cut_at_any_step(how="process ends", machine=1, pick=10758)
    state.second_process(action="load", machine=2, name="n")
    state.push(machine=1)
    state.fetch(machine=3)
    state.swap_archive(pick=36344)
    state.junk_then_one_push(parts=0, pick=57797, shape="its own", where="the one file", withdrawal=True)
    state.overwrite(content="cut", file="delete signature, one file", newest=True, parts=0, pick=7782)
    state.unsigned_chain_on_the_latest(count=25, pick=59057)
    state.undo_withdrawal(content="its own", pick=37425)
    state.rotate(listed=True, machine=1, style="a, b")
    state.refused_then_put_back(by="its holder's push", content="cut", file="delete signature", machine=0, parts=0,
                                pick=30773)
    state.withdrawal_cut(at=12240, how="process ends", machine=1, pick=15910)
    state.delete(machine=0, pick=65536, unpushed=True)
    state.plant(pick=11272, shape="its own parent")
    state.save(machine=1, name="n", size="small", way="list the earlier key")
    state.keys_go_wrong(how="the earlier keys not listed", machine=3, run=[("save", "n", 19085)], style="a, b")
    state.countersigned_then_pushed(name="m", pick=3335)
    state.saves_on_a_withdrawn_latest(name="n", pick=10731)
    model, keys = state.machine, state.machine._remote_keys()
    line = [v for v in saved(state, "n", 1) if not model._visible(v.uuid, keys)]
    withdrawn = next(v for v in saved(state, "n", 3) if v.record.parent_uuid == line[0].record.parent_uuid)
    theirs = next(v for v in saved(state, "n", 3) if v.record.parent_uuid == withdrawn.uuid)
    assert model._withdrawn_for(withdrawn, 1) and theirs.signer not in model._verifying(1)
    assert len(line) == 2 and line[1].record.parent_uuid == line[0].uuid
    message = model.way[1].message
    assert message.startswith(f"Cannot push commit {line[0].uuid} of model `n`: 1 version(s) beside it are signed "
                              "under a key not set here"), message
    assert str(line[1].uuid) in message and f"catalog.delete(UUID('{theirs.uuid}'))" in message, message
    state.sync(rotated=True)
    state.teardown()


def listed_by_signatures_alone(state):
    """The team's versions that the remote lists by signatures alone, no record file (a push cut before it)."""
    model = state.machine
    keys = model._remote_keys()
    return [v for v in model.versions.values() if f".models/{v.uuid}" not in keys and model._visible(v.uuid, keys)]


def test_a_save_is_refused_beside_a_version_whose_push_was_cut_after_a_signature_under_a_key_not_set_there(world_of):
    """A machine moves to the team's next key (the earlier one listed later) and a sync is cut where its process
    ends, in its push of a version of `m` on the latest: its archive and one of its signatures are up, its record
    is not. A teammate still on the earlier key then saves `m`. It never reads a file at the name of a key it does
    not hold, but the one file of the earlier form goes up first, and it reads that one: its save is refused beside
    the version it cannot verify. (The file of the key's own went up first, so the teammate saw nothing there and
    saved on that parent beside it.)"""
    state = started(world_of(True), team=2)
    state.junk_between_listing_and_download(file="record", like=0, odd=False, pick=9541)
    state.keys_go_wrong(how="the earlier keys not listed", machine=2, run=[("withdraw", "m", 0)], style="a,b")
    state.sync_cut(call=11, how="process ends", pick=6)
    (cut,) = listed_by_signatures_alone(state)
    assert cut.name == "m" and cut.seat == 2 and not state.machine._counts(cut, 1)
    state.refused_then_put_back(by="its holder's push", content="junk", file="commit signature", machine=0, parts=0,
                                pick=0)
    assert [v for v in saved(state, "m", 1) if v.record.parent_uuid == cut.record.parent_uuid] == []
    state.teardown()


def test_a_push_after_one_cut_between_a_versions_two_signatures_does_not_upload_its_archive_again(world_of):
    """On a store that encrypts (its tags tell nothing of the bytes), a sync is cut where its process ends in a
    machine's push of a version, after the one file of the earlier form went up and before the file of its key's
    own. That machine's next push finds the version shown by that file, which verifies here: it checks the
    archive its upload left, once, and sends the key's file and the record, not the archive again."""
    state = started(world_of(True), team=2, encrypted=True)
    state.fetch(machine=0)
    state.junk_between_listing_and_download(file="record", like=0, odd=False, pick=5)
    state.keys_go_wrong(how="the earlier keys not listed", machine=2, run=[("withdraw", "m", 0)], style="a,b")
    state.sync_cut(call=11, how="process ends", pick=6)
    (cut,) = listed_by_signatures_alone(state)
    state.push(machine=2)
    assert f".models/{cut.uuid}" in state.machine._remote_keys()
    state.teardown()


def test_a_sync_cut_by_a_warning_made_an_error_leaves_off_the_remote_a_version_counted_after_a_held_back_line(
        world_of):
    """Over unsigned chains, withdrawals under two keys, pushes and syncs cut where their process ends and
    forgotten earlier keys, a machine's push holds back a line of `m` beside six versions signed under a key not
    set there, with the four versions that follow it here; the refusal names three and counts the fourth ("and 1
    more"). After a sync cut by a warning made an error, that version is held back with its line, not on the
    remote, and the sync's checks find it so."""
    state = started(world_of(True), team=3, m_versions=2, n_versions=2, second=True, encrypted=True)
    state.stranger_then_wrong_keys(content="junk", file="delete signature", how="no key", machine=3, parts=0,
                                   pick=63647, run=[("withdraw", "m", 34721)], style="a, b")
    state.mistyped_versions_removed_and_put_back(machine=0, name="m", pick=8817)
    state.stray(content="one byte", flattened=True, folder="archives", parts=0, pick=15061)
    state.unsigned_chain_on_the_latest(count=25, pick=52608)
    state.withdrawn_under_two_keys(pick=17873, style=" a , b ")
    state.sync_cut(call=24, how="process ends", pick=34296)
    state.keys_go_wrong(how="the earlier keys not listed", machine=0,
                        run=[("list", "m", 59748), ("withdraw", "m", 11094), ("list", "n", 25396)], style=" a , b ")
    state.push_cut_at_any_step(how="process ends", machine=0, pick=2100)
    state.stray(content="a copy, the file junked", flattened=False, folder="records", parts=0, pick=6439)
    state.second_process(action="load", machine=2, name="q")
    state.load_by_name(machine=1, name="q")
    state.push(machine=2)
    state.unsigned_chain_on_the_latest(count=2, pick=44489)
    state.unsigned_chain_on_the_latest(count=25, pick=26262)
    state.countersigned_then_pushed(name="m", pick=12345)
    state.keys_go_wrong(how="the earlier keys not listed", machine=0,
                        run=[("list", "m", 45878), ("push", "q?%", 7254), ("push", "m", 32088)], style="a, b")
    state.withdrawn_under_two_keys(pick=32018, style="a,b")
    state.load_by_name(machine=2, name="n")
    state.push(machine=3)
    state.archive_changed_then_synced(again=True, content="junk", parts=3, pick=21198, twice=True)
    state.archive_changed_then_synced(again=True, content="its own", parts=3, pick=45390, twice=True)
    state.cut_push(how="reply lost", k=1, machine=3)
    state.sync_cut(call=1, how="warning made an error", pick=17920)
    state.teardown()


def test_a_sync_over_s3rver_leaves_off_the_remote_a_version_counted_after_a_held_back_line(world_of, s3rver):
    """With a key, over s3rver: over the stranger's records withdrawn under one key, withdrawals under two keys,
    forgotten and mistyped keys, a machine's push holds back a line of `m` beside four versions signed under a key
    not set there, with the four versions that follow it here; the refusal names three and counts the fourth ("and
    1 more"). After the sync of a withdrawal under two keys, that version is held back with its line, not on the
    remote, and the sync's checks find it so."""
    state = Replay(world_of(True, S3rverStore(s3rver)))
    state.start(team=3, m_versions=1, n_versions=2, second=False, encrypted=False)
    state.join(like=0)
    state.strangers_record_withdrawn_under_one_key(pick=48236, signed=False)
    state.archive_changed_then_synced(again=False, content="too large", parts=0, pick=11328, twice=True)
    state.strangers_record_withdrawn_under_one_key(pick=47546, signed=True)
    state.withdrawn_under_two_keys(pick=24498, style=" a , b ")
    state.forget_archives(machine=1)
    state.stranger_then_wrong_keys(content="another version's", file="commit signature, one file",
                                   how="the earlier keys not listed", machine=1, parts=0, pick=9471,
                                   run=[("fetch", "q?%", 3872), ("save", "m", 1)], style=" a , b ")
    state.withdrawn_under_two_keys(pick=667, style="a, b")
    state.stranger_then_wrong_keys(content="too large", file="delete signature, one file",
                                   how="the earlier keys not listed", machine=1, parts=3, pick=23966,
                                   run=[("list", "q", 17197)], style=" a , b ")
    state.stranger_then_wrong_keys(content="cut", file="commit signature", how="the earlier keys not listed",
                                   machine=3, parts=1, pick=59105, run=[("withdraw", "q", 14017)], style="a, b")
    state.withdrawn_under_two_keys(pick=17022, style="a, b")
    state.stranger_then_wrong_keys(content="too large", file="delete signature, one file", how="a mistyped key",
                                   machine=0, parts=0, pick=58646, run=[("push", "m", 8421), ("push", "q?%", 43604),
                                                                        ("push", "q", 56559), ("push", "m", 35518)],
                                   style=" a , b ")
    state.wrong_keys_step(pick=28425, run=[("push", "n", 65536), ("push", "m#2", 14796), ("fetch", "m", 31464),
                                           ("list", "m", 2294)])
    state.wrong_keys_step(pick=21996, run=[("save", "n", 33130)])
    state.strangers_record_withdrawn_under_one_key(pick=2074, signed=True)
    state.archive_changed_then_synced(again=False, content="cut", parts=3, pick=48425, twice=False)
    state.stranger_then_wrong_keys(content="its own", file="delete signature", how="the earlier keys not listed",
                                   machine=1, parts=0, pick=63364, run=[("push", "q?%", 8332)], style="a, b")
    state.archive_changed_then_synced(again=False, content="too large", parts=0, pick=0, twice=False)
    state.forget_archives(machine=1)
    state.stranger_then_wrong_keys(content="junk", file="commit signature, one file",
                                   how="the earlier keys not listed", machine=0, parts=1, pick=60238,
                                   run=[("save", "q", 58363)], style=" a , b ")
    state.strangers_record_withdrawn_under_one_key(pick=24361, signed=False)
    state.withdrawn_under_two_keys(pick=45532, style=" a , b ")


def named_beyond_the_way_followed(state, seat):
    """The versions saved on ``seat`` that the remote lacks and that its last refusal names in another part than
    the one whose way out the machine follows."""
    model = state.machine
    keys, way = model._remote_keys(), model.way[seat]
    return [v for v in model.versions.values() if v.seat == seat and not model._visible(v.uuid, keys)
            and str(v.uuid) in way.refusal and str(v.uuid) not in way.message]


def test_a_version_held_back_in_the_second_refusal_of_a_push_counts_as_named(world_of):
    """A machine that forgot to list the earlier key saves `q?%` on a version beside which stand a teammate's
    version signed under that key and a stranger's: its push holds it back, in the second refusal of its message
    (the first holds back a version of `n` for the same reason, and gives the way out the machine follows). The
    version is named, not left unsent in silence: after the sync it is off the remote and named in the push's
    refusal, which is what the store promises."""
    state = Replay(world_of(True))
    state.start(team=3, m_versions=3, n_versions=1, second=True, encrypted=False)
    state.swap_archive(pick=34353)
    state.stray(content="a copy, the file junked", flattened=True, folder="archives", parts=0, pick=56084)
    state.mistyped_versions_removed_and_put_back(machine=0, name="n", pick=45029)
    state.record_cut_then_archive_changed(content="removed", machine=0, name="q?%", parts=0)
    state.stray(content="a copy, the file junked", flattened=False, folder="records", parts=0, pick=17409)
    state.second_process(action="push", machine=2, name="q?%")
    state.strangers_record_withdrawn_under_one_key(pick=7929, signed=False)
    state.rotate(listed=False, machine=1, style="a, b")
    state.junk_then_one_push(parts=0, pick=16022, shape="eight junk entries", where="both", withdrawal=False)
    state.unsigned_chain_on_the_latest(count=5, pick=29005)
    state.unsigned_chain_on_the_latest(count=25, pick=58113)
    state.mistyped_versions_removed_and_put_back(machine=2, name="m", pick=59849)
    state.forget_archives(machine=0)
    state.forget_archives(machine=1)
    state.keys_right_again(pick=13939)
    state.countersigned_then_pushed(name="n", pick=29270)
    state.mistyped_versions_removed_and_put_back(machine=2, name="m", pick=11264)
    state.swap_archive(pick=22037)
    state.unsigned_chain_on_the_latest(count=25, pick=55291)
    state.removed_at_download(like=0, pick=16664)
    state.junk_then_one_push(parts=0, pick=51598, shape="cut", where="both", withdrawal=True)
    state.strangers_record_withdrawn_under_one_key(pick=56751, signed=True)
    named = [v for v in named_beyond_the_way_followed(state, 1) if v.name == "q?%"]
    first = next(v for v in named if v.record.parent_uuid not in {w.uuid for w in named})
    refusal = state.machine.way[1].refusal
    assert state.machine.way[1].name == "n" and f"Cannot push commit {first.uuid} of model `q?%`: " in refusal
    part = refusal[refusal.index(f"Cannot push commit {first.uuid}"):]
    assert "version(s) beside it are signed under a key not set here" in part.splitlines()[0], part



def teammates_saves_on_one_parent_then_a_keyless_push(state):
    """The steps before the push of the finding: the stranger chains unsigned records on `m`'s latest; two machines
    save `m` there (each withdrawing, under the key, the first of the chain, as the refusal says), and one of them
    (bo) fails to push beside a record the stranger just put on that parent. Neither version is on the remote."""
    state.unsigned_chain_on_the_latest(count=25, pick=65536)
    state.unsigned_under_a_new_name(count=1, pick=1)
    state.junk_between_listing_and_download(file="record", like=1, odd=True, pick=1)
    state.save(machine=1, name="m", size="small", way="save on their latest")
    state.start_over(machine=2)
    state.save(machine=3, name="m", size="small", way="save on their latest")
    state.push_one(kind="beside one that does not verify", machine=1, parent_first=False, pick=49854)
    state.unsigned_chain_on_the_latest(count=5, pick=241)


def test_a_keyless_push_beside_a_teammates_version_it_withdrew_without_a_key_holds_its_signed_line_back(world_of):
    """Ada and bo save `m` on the same version, signed, and neither pushes. Bo pushes (after a withdrawal of his);
    then ada's key is unset, and her push is held back beside bo's version ("Without a key nothing shows who saved
    it"). She follows that refusal's code, which withdraws bo's version without a key, and pushes again: that push
    once sent her line, signed under the team's key, beside bo's, whose withdrawal (unsigned) counts for no machine
    with the key, so that the team's versions of `m` branched on the remote. It holds her line back until the key is
    set ("withdrawn here without a store key"), and a sync, with the keys right again, mends it by the usual way
    out."""
    state = started(world_of(True), team=2, m_versions=2, n_versions=1, second=False, encrypted=False)
    teammates_saves_on_one_parent_then_a_keyless_push(state)
    state.stranger_then_wrong_keys(content="its own", file="delete signature", how="no key", machine=0, parts=0,
                                   pick=33004, run=[("push", "m", 65536)], style="a,b")
    (_, _, ada, _), (bos,) = saved(state, "m", 0), saved(state, "m", 1)
    assert ada.record.parent_uuid == bos.record.parent_uuid
    model = state.machine
    assert not model._visible(ada.uuid, model._remote_keys())
    state.sync(rotated=False)
    state.teardown()


def test_a_push_of_a_version_withdrawn_before_a_rotation_sends_its_one_file_once_that_keys_withdrawal_is_there(
        world_of):
    """Ada saves `m` under the team's first key and withdraws it unpushed; the team moves to the second key, listing
    the first. Her push sends the withdrawal first, signed under the first key alone (the key that signed it),
    then its one-file signature, whose one entry is the first key's: for the machines of that key its withdrawal is
    there already, and a machine of the second key alone cannot verify the version at all."""
    state = started(world_of(True), team=2)
    state.save(machine=0, name="m", size="small", way="list the earlier key")
    state.delete(machine=0, pick=0, unpushed=True)
    state.withdrawal_cut_then_mistyped(pick=0)
    state.teardown()
