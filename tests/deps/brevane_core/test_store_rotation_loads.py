"""After the team rotates its key, a load by name never gives a version that versions of the name this machine
cannot verify follow: a machine whose new key is mistyped (the earlier key listed, as the rotation says) is refused
by name, naming the versions it cannot verify, instead of loading the version the team withdrew; one that lists no
earlier key verifies none of the name's versions and is refused as such; a machine with the right keys loads the
latest. Each machine is a folder of its own over one bucket (our loopback S3 store and s3rver), with its own keys
in turn."""
import warnings

import pytest
from test_store_repairs import keys, scaler
from test_store_signatures import KEY, TeamScaler, bucket, machines  # noqa: F401 - fixtures

from divevi_ro_zera.deps.brevane_core import signing
from divevi_ro_zera.deps.brevane_core.beta.catalog import Repository

ROTATED = "the team's key after the rotation"
MISTYPED = "the team's key after the rotatoin"


@pytest.fixture
def rotated(machines, monkeypatch):
    """Alice, on the team's key, saves v1 and v2 of `m`, withdraws v2 and pushes; the team rotates and she saves v3
    under the new key (the earlier listed) and pushes: (v1, v2, v3)."""
    keys(monkeypatch, KEY)
    alice = machines()
    v1 = alice.save(scaler(1), ["en"], model_name="m")
    v2 = alice.save(scaler(2), ["en"], model_name="m")
    alice.delete(v2.uuid)
    alice.repositories[0].push()
    keys(monkeypatch, ROTATED, KEY)
    v3 = alice.save(scaler(3), ["en"], model_name="m")
    alice.repositories[0].push()
    return v1, v2, v3


def test_a_mistyped_new_key_is_refused_by_name_and_the_right_keys_load_the_latest(rotated, machines, monkeypatch):
    """Carol (the new key, the earlier listed) loads v3 by name. Bob, whose new key is mistyped, is refused by name
    (he would get an earlier version than the team's latest), the refusal naming v3, which he cannot verify, and
    saying that the latest version he verifies is withdrawn; v1 loads by its commit id. Erin, mistyped and listing no earlier key,
    is refused: none of the name's versions authenticates for her. Neither gets the withdrawn v2."""
    v1, v2, v3 = rotated
    keys(monkeypatch, ROTATED, KEY)
    carol = machines()
    assert carol.load("m").state == TeamScaler(3.0)

    keys(monkeypatch, MISTYPED, KEY)
    bob = machines()
    for _ in range(2):
        with pytest.raises(signing.AlteredArchiveError, match="is not loaded by name") as refused:
            bob.load("m")
        text = str(refused.value)
        assert str(v3.uuid) in text
        # The latest version he verifies is v2, which the team withdrew: the refusal says so and offers no load of it.
        assert f"{v2.uuid} (withdrawn)" in text and f"catalog.load(UUID('{v2.uuid}'))" not in text
    with pytest.raises(signing.AlteredArchiveError, match="is not loaded by name"):
        bob.cache("m")
    assert bob.load(v1.uuid).state == TeamScaler(1.0)

    keys(monkeypatch, MISTYPED)
    erin = machines()
    with pytest.raises(signing.AlteredArchiveError, match="none of its versions authenticates") as refused:
        erin.load("m")
    assert str(v3.uuid) in str(refused.value)

    keys(monkeypatch, ROTATED, KEY)
    assert machines().load("m").state == TeamScaler(3.0)


def store_warnings(step):
    """(what ``step()`` gives, the texts of the store warnings it gives)."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        given = step()
    return given, [str(warning.message) for warning in caught if warning.category is signing.StoreWarning]


def test_a_withdrawal_under_the_earlier_key_is_said_as_it_counts_before_and_after_the_key_is_listed(
        rotated, machines, monkeypatch, bucket):
    """Carol, a new machine on the new key alone, lists `m`: v2 (withdrawn under the earlier key) is left out as
    signed under a key not set here, and no warning says that its withdrawal does not count. She lists the earlier
    key in the same process: her load of v1 by commit id says nothing of v2's withdrawal, which counts (v2 does not
    exist for her, by commit id or by name), nor does her next listing. A withdrawal that truly does not count (the
    stranger's unsigned delete record of v1) is still warned about, once the listing has taken it in."""
    v1, v2, v3 = rotated
    keys(monkeypatch, ROTATED)
    carol = machines()
    _, said = store_warnings(lambda: carol.models())
    assert not [text for text in said if text.startswith("Ignored the delete record")]
    assert any(str(v2.uuid) in text and text.startswith("Left out") for text in said)
    keys(monkeypatch, ROTATED, KEY)
    loaded, said = store_warnings(lambda: carol.load(v1.uuid))
    assert loaded.state == TeamScaler(1.0) and not [text for text in said if str(v2.uuid) in text]
    assert not carol.exists(v2.uuid)
    with pytest.raises(ValueError, match="Model does not exist"):
        carol.load(v2.uuid)
    listed, said = store_warnings(lambda: [version.uuid for version in carol.models()["m"]])
    assert listed == [v1.uuid, v3.uuid] and not said
    bucket.put(f".deleted/{v1.uuid}", Repository._record_text(v1).encode())
    listed, said = store_warnings(lambda: [version.uuid for version in carol.models()["m"]])
    assert listed == [v1.uuid, v3.uuid]
    assert [text.splitlines()[0] for text in said] == [
        f"Ignored the delete record of version {v1.uuid} (model `m`): it does not verify here, so the version stays "
        "live; if nobody on your team withdrew it, ignore it."]
