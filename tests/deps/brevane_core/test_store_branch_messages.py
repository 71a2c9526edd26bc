"""The error of a name whose history branches names each line by its first version, and its way out finds the
line's versions from there, so that it can be followed as written however long the lines are, and stays as
long. Machines are repository folders over one bucket: our loopback S3 store and s3rver."""
import re
import uuid
from uuid import UUID

import pytest
from catalog_blocks import TeamBlock
from test_store_signatures import (  # noqa: F401 - fixtures
    TeamScaler, bucket, forge, machines, no_key, saved_and_pushed, unsigned_archive)

ID = r"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"


def test_a_long_line_is_named_by_its_first_version_and_its_way_out_withdraws_it_whole(no_key, machines, bucket,
                                                                                     tmp_path):
    """Without a key: a line of 30 versions put into the store beside the team's version on the same parent. The
    error names neither more versions nor more characters than for a line of one; its code, run as written,
    withdraws all 30."""
    alice = machines()
    v1 = saved_and_pushed(alice, TeamBlock(TeamScaler(1.0)), "m")
    v2 = saved_and_pushed(alice, TeamBlock(TeamScaler(2.0)), "m")
    archive, parent, planted = unsigned_archive(TeamScaler(666.0), tmp_path), v1.uuid, []
    for _ in range(30):
        commit_id = uuid.uuid4()
        record = forge(bucket, v1, uuid=commit_id, parent_uuid=parent,
                       repo_path=v1.repo_path.replace(str(v1.uuid), str(commit_id)))
        bucket.put(record.repo_path, archive)
        planted.append(commit_id)
        parent = commit_id
    bob = machines()
    with pytest.raises(AssertionError) as info:
        bob.load("m", trusted=True)
    message = str(info.value)
    assert f"{planted[0]} (and 29 after it, the latest {planted[-1]})" in message
    named = {str(planted[0]), str(planted[-1]), str(v2.uuid), str(v1.uuid)}  # the lines, and where they fork
    assert set(re.findall(ID, message)) == named and len(message) < 1000
    code = re.search(r"then withdraw each other line \((for version in .*?\.delete\(version\))\) and push", message)
    exec(code.group(1).replace("<its first version>", str(planted[0])), {"catalog": bob, "UUID": UUID})
    assert not any(bob.exists(UUID(str(commit_id))) for commit_id in planted)
    bob.repositories[0].push()
    for catalog in (bob, alice, machines()):
        assert catalog.load("m", trusted=True).state == TeamScaler(2.0)


@pytest.mark.parametrize("live", [1, 4])
def test_a_note_that_would_take_the_error_past_its_bound_counts_what_it_would_name(live):
    """A branched history's error adds a note of the versions live here whose withdrawal does not verify. Where
    naming them fits, it names them; where beside two long lines and more at the fork it would pass 1,000
    characters, it counts them, and where even that would, it leaves the note out (the fetch's warnings name
    them); every other line stays as it was."""
    from types import SimpleNamespace as Record

    from divevi_ro_zera.deps.brevane_core.beta.catalog._histories import WayOut, branched_message
    ids = [uuid.uuid4() for _ in range(12)]
    fork = Record(uuid=ids[0], parent_uuid=None)
    records = [fork] + [Record(uuid=ids[i], parent_uuid=ids[0] if i in (1, 5) else ids[i - 1]) for i in range(1, 9)]
    records += [Record(uuid=ids[9 + i], parent_uuid=ids[0]) for i in range(2)]  # a fork of four lines
    live_ids = [uuid.uuid4() for _ in range(live)]
    note = (f"Live here, its delete record's signature not verifying: {', '.join(map(str, live_ids))}; if your "
            "team withdrew it, fetch after a push of a machine holding the withdrawal signed.",
            f"Live here, {live} version(s) whose withdrawal does not verify; if your team withdrew them, fetch "
            "after a push of a machine holding them signed.")
    for name, kept in (("m", note[1]), ("a somewhat longer name", None)):
        message = branched_message(name, records, WayOut(), [note])
        assert len(message) <= 1000 and (kept is None or f"  {kept}\n" in message)
        assert message.replace(f"  {note[0]}\n", "").replace(f"  {note[1]}\n", "") == \
            branched_message(name, records, WayOut())
    two = [fork, Record(uuid=ids[1], parent_uuid=ids[0]), Record(uuid=ids[5], parent_uuid=ids[0])]
    assert f"  {note[0 if live == 1 else 1]}\n" in branched_message("m", two, WayOut(), [note])
