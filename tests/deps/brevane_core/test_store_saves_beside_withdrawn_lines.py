"""A save by name on a withdrawn version, beside a line of versions that follows it through withdrawn versions.
A machine still on an earlier key withdraws a version signed under a newer key (which it cannot verify) and the
name's latest version it verifies; a teammate on the newer key had saved on the first of them. A version on the
latest would branch the name for the teammate, whose version, live, follows that latest through the withdrawn
one: the save is refused (``UnverifiedRival``), and goes through once that version is withdrawn too. A folder of
one's own, each machine a catalog over it with its own keys."""
import pytest
from catalog_blocks import TeamBlock

from divevi_ro_zera.deps.brevane_core import signing
from divevi_ro_zera.deps.brevane_core.beta.catalog import ArtifactCatalog, Repository
from divevi_ro_zera.deps.brevane_core.beta.catalog.repository import UnverifiedRival
from divevi_ro_zera.deps.brevane_core.beta.remotes import NoOpRemote

FIRST, SECOND, THIRD = (f"the team's {which} key" for which in ("first", "second", "third"))


def test_a_save_on_a_withdrawn_latest_is_refused_beside_a_live_version_standing_on_it_through_withdrawn_ones(
        tmp_path, monkeypatch):
    root = str(tmp_path / "own")

    def machine(key, *earlier):
        monkeypatch.setenv(signing.KEY_VARIABLE, key)
        monkeypatch.setenv(signing.OLD_KEYS_VARIABLE, ",".join(earlier))
        return ArtifactCatalog([Repository(root, NoOpRemote(), default_repository=True)])

    start = machine(FIRST).save(TeamBlock(1), ["en"], model_name="n")
    latest = machine(SECOND, FIRST).save(TeamBlock(2), ["en"], model_name="n")
    newer = machine(THIRD, FIRST, SECOND).save(TeamBlock(3), ["en"], model_name="n")
    theirs = machine(THIRD, FIRST, SECOND).save(TeamBlock(4), ["en"], model_name="n")
    assert (latest.parent_uuid, newer.parent_uuid, theirs.parent_uuid) == (start.uuid, latest.uuid, newer.uuid)
    behind = machine(SECOND)  # the earlier key alone: neither the first nor the third verifies here
    behind.delete(newer.uuid)
    behind.delete(latest.uuid)

    with pytest.raises(UnverifiedRival):
        machine(SECOND).save(TeamBlock(5), ["en"], model_name="n")
    history = machine(THIRD, FIRST, SECOND).models(show_deleted=True)["n"]  # one line for the teammate
    assert [r.uuid for r in history] == [start.uuid, latest.uuid, newer.uuid, theirs.uuid]

    machine(SECOND).delete(theirs.uuid)
    saved = machine(SECOND).save(TeamBlock(6), ["en"], model_name="n")
    assert saved.parent_uuid == latest.uuid
    assert machine(THIRD, FIRST, SECOND).models()["n"][-1].uuid == saved.uuid
