"""A version without a signature that someone without the key plants under a name the team has not saved yet: a
keyed save of the name is refused (``UnsignedVersions``) and a keyed load of it too, each naming first the way on
that loads nothing (withdrawing it), and saying that a trusted load runs the archive's code before any code that
loads with trusted=True; the withdrawal, run as the refusal writes it, lets the save go on, and nothing the
stranger's pickle names ever runs. Machines are repository folders over our loopback S3 store, s3rver and the
Artifactory loopback."""
import re
from uuid import UUID

import pytest
from catalog_blocks import TeamBlock
from store_model import Tripwire
from test_store_repairs import keys, scaler, team  # noqa: F401 - fixtures
from test_store_signatures import KEY, TeamScaler, saved_and_pushed

from divevi_ro_zera.deps.brevane_core import signing
from divevi_ro_zera.deps.brevane_core.beta.catalog import ArtifactCatalog, Repository
from divevi_ro_zera.deps.brevane_core.beta.catalog.repository import UnsignedVersions
from divevi_ro_zera.deps.brevane_core.beta.remotes import NoOpRemote


def statements(code):
    """The statements of a refusal's code, as a user copies them (separated by "; ")."""
    return [part.strip() for part in code.split("; ") if part.strip()]


def run_as_written(code, catalog):
    for statement in statements(code):
        eval(statement, {"catalog": catalog, "UUID": UUID})  # noqa: S307 - the refusal's own code, run as a user would


def the_way_first(text, withdrawal):
    """Whether the refusal ``text`` names the withdrawal ``withdrawal`` first, and says that a trusted load runs
    the archive's code (``signing.RUNS_CODE``) before any code that loads with trusted=True."""
    runs_code = text.find(signing.RUNS_CODE)
    return 0 <= text.find(withdrawal) < runs_code and "trusted=True" not in text[:runs_code]


def test_the_tripwire_fires_when_its_pickle_is_read(tmp_path):
    tripwire = tmp_path / "read"
    own = ArtifactCatalog([Repository(str(tmp_path / "own"), NoOpRemote(), default_repository=True)])
    saved = own.save(TeamBlock(Tripwire(str(tripwire), "value")), ["en"], model_name="t")
    assert not tripwire.exists()
    assert own.load(saved.uuid).state == "value" and tripwire.exists()


def test_an_unsigned_version_planted_under_a_new_name_is_withdrawn_as_the_refusal_says_and_never_run(
        team, monkeypatch, tmp_path):
    """Alice (the team's key) saves `m`. The stranger, without a key, saves `forecast` with the library's own calls,
    a block whose pickle creates a file when it is read, and pushes. Bob's keyed save of `forecast` and Erin's
    keyed load of it are refused, each naming first the withdrawal, and saying what a trusted load runs before any
    code that runs one. Bob runs the withdrawal as written and saves again: it goes on, and new machines load his
    `forecast`. The stranger's pickle is never read ."""
    tripwire = tmp_path / "the stranger's code ran"
    keys(monkeypatch, KEY)
    saved_and_pushed(team.machine(), scaler(1), "m")
    keys(monkeypatch, None)
    plant = saved_and_pushed(team.machine(), TeamBlock(Tripwire(str(tripwire), "planted")), "forecast")

    keys(monkeypatch, KEY)
    bob = team.machine()
    with pytest.raises(UnsignedVersions) as refused:
        bob.save(scaler(2), ["en"], model_name="forecast")
    text = str(refused.value)
    assert str(plant.uuid) in text
    withdrawal = re.search(r"withdraw them and save again: (.*)", text).group(1)
    assert the_way_first(text, withdrawal), text

    erin = team.machine()
    with pytest.raises(signing.UnsignedArchiveError) as load_refused:
        erin.load("forecast")
    load_text = str(load_refused.value)
    load_withdrawal = re.search(r"withdraw it, which loads nothing: (.*)", load_text).group(1)
    assert str(plant.uuid) in load_withdrawal and the_way_first(load_text, load_withdrawal), load_text
    assert not tripwire.exists()

    run_as_written(withdrawal, bob)
    saved = bob.save(scaler(2), ["en"], model_name="forecast")
    bob.repositories[0].push()
    assert bob.load("forecast").state == TeamScaler(2.0)
    for machine in (team.machine(), team.machine()):
        assert machine.load("forecast").state == TeamScaler(2.0)
        assert [record.uuid for record in machine.models()["forecast"]] == [saved.uuid]
    run_as_written(load_withdrawal, erin)  # her own way out, as written: it loads nothing either
    assert not tripwire.exists()
