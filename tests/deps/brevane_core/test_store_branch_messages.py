"""The error of a name whose history branches names every version of the lines it names, so that its way out
(delete every version of each other line by its commit id) can be followed as written however long the lines
are. Machines are repository folders over one bucket: our loopback S3 store and s3rver."""
import re
import uuid
from uuid import UUID

import pytest
from catalog_blocks import TeamBlock
from test_store_signatures import (  # noqa: F401 - fixtures
    TeamScaler, bucket, forge, machines, no_key, saved_and_pushed, unsigned_archive)

ID = r"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"


def test_every_version_of_a_long_line_is_named_and_withdrawing_them_by_id_mends_the_name(no_key, machines, bucket,
                                                                                         tmp_path):
    """Without a key: a line of 30 versions put into the store beside the team's version on the same parent."""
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
    listed = dict(re.findall(f"({ID}) \\(parent ({ID}|None)\\)", message.rsplit("Versions: ", 1)[1]))
    assert {str(commit_id) for commit_id in planted} <= set(listed) and str(v2.uuid) in listed
    assert f"{planted[0]} (and 29 after it, the latest {planted[-1]})" in message
    for commit_id in planted:  # the way out for the line not kept, as written
        bob.delete(UUID(str(commit_id)))
    bob.repositories[0].push()
    for catalog in (bob, alice, machines()):
        assert catalog.load("m", trusted=True).state == TeamScaler(2.0)
