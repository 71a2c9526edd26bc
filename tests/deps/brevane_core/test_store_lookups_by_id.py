"""A lookup by commit id (a load, ``exists``, ``cache``) judges a version under the keys set at that moment: a version
the team withdrew under its earlier key stays withdrawn once that key is listed, whether the machine took in the
store's files before the key was listed in this process or in an earlier one, and a later process's first lookup of a
version whose signature the machine refused knows that refusal as a fetch would, without downloading the junk again.
Machines are folders of their own over one bucket (our loopback S3 store, which counts requests, and s3rver)."""
import warnings

import pytest
from store_paths import commit_signature, earlier_commit_signature
from test_s3_stores import LoopbackBucket, remote_of
from test_store_repairs import keys, scaler
from test_store_requests import Requests
from test_store_rotation_loads import ROTATED, rotated  # noqa: F401 - fixture
from test_store_signatures import KEY, TeamScaler, bucket, machines  # noqa: F401 - fixtures

from divevi_ro_zera.deps.brevane_core import signing
from divevi_ro_zera.deps.brevane_core.beta.catalog import ArtifactCatalog, Repository


def again(catalog):
    """The same machine in a new process: a new catalog over its folder."""
    repository = catalog.repositories[0]
    return ArtifactCatalog([Repository(repository.root, repository._remote_client, default_repository=True)])


def two_versions_pushed(s3_store, tmp_path, monkeypatch):
    """Alice saves v1 and v2 of `m` under the team's key and pushes: (the bucket, her machine, v2)."""
    bucket = LoopbackBucket(s3_store)
    keys(monkeypatch, KEY)
    alice = ArtifactCatalog([Repository(str(tmp_path / "alice"), remote_of(bucket), default_repository=True)])
    alice.save(scaler(1), ["en"], model_name="m")
    v2 = alice.save(scaler(2), ["en"], model_name="m")
    alice.repositories[0].push()
    return bucket, alice, v2


@pytest.mark.parametrize("when", ["in the same process", "in a later process"])
def test_a_version_withdrawn_under_a_key_listed_since_the_fetch_stays_withdrawn_by_commit_id(
        rotated, machines, monkeypatch, when):
    """Alice, on the team's first key, saves v1 and v2 of `m`, withdraws v2 and pushes; the team rotates and she
    saves v3 under the new key (the first listed). Carol, on the new key alone (she forgot to list the first), looks
    the name up: v3. Then the first key is listed, as the rotation says, in the same process or a later one whose
    first lookup is by commit id: v2, which the team withdrew under the first key, does not exist for her (a load,
    ``exists``), and nothing she is shown calls it live (``cache``, which does not ask whether a version is
    withdrawn, downloads it as verified); v1, signed under the first key, loads by its commit id."""
    v1, v2, v3 = rotated
    keys(monkeypatch, ROTATED)
    carol = machines()
    assert carol.load("m").state == TeamScaler(3.0)
    keys(monkeypatch, ROTATED, KEY)
    if when == "in a later process":
        carol = again(carol)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        with pytest.raises(ValueError, match="Model does not exist"):
            carol.load(v2.uuid)
        assert not carol.exists(v2.uuid)
        carol.cache(v2.uuid)  # a cache does not ask whether a version is withdrawn: it verifies, and is downloaded
    assert carol.cached(v2.uuid)
    assert not [str(w.message) for w in caught if str(v2.uuid) in str(w.message)]
    assert carol.load(v1.uuid).state == TeamScaler(1.0)
    assert [record.uuid for record in carol.models()["m"]] == [v1.uuid, v3.uuid]


def test_a_later_process_s_first_lookup_by_commit_id_knows_the_signature_refused_as_a_fetch_would(
        s3_store, tmp_path, monkeypatch):
    """Alice saves v1 and v2 of `m` and pushes. The stranger writes junk at v2's signature under the team's key and
    removes the one file of the earlier form. A machine lists the models: v2 is refused by commit id as altered.
    A later process of it whose first lookup is v2 by commit id says the same, and downloads neither the junk nor
    v2's record again; one that lists first says the same too. Once Alice's push puts the signature back, the next
    process loads v2 by commit id."""
    bucket, alice, v2 = two_versions_pushed(s3_store, tmp_path, monkeypatch)
    bucket.put(commit_signature(v2.uuid), b'{"format": 1, "junk": "' + b"j" * 600 + b'"}')
    bucket.remove(earlier_commit_signature(v2.uuid))

    first = ArtifactCatalog([Repository(str(tmp_path / "machine"), remote_of(bucket), default_repository=True)])
    first.models()
    with pytest.raises(signing.AlteredArchiveError):
        first.load(v2.uuid)
    for lists_first in (False, True):
        later = again(first)
        requests = Requests(bucket)
        if lists_first:
            later.models()
        with pytest.raises(signing.AlteredArchiveError):
            later.load(v2.uuid)
        fetched = [what for method, what in requests() if method == "GET" and not what.startswith("list ")]
        assert commit_signature(v2.uuid) not in fetched and f".models/{v2.uuid}" not in fetched, fetched

    alice.repositories[0].push()
    assert again(first).load(v2.uuid).state == TeamScaler(2.0)


@pytest.mark.parametrize("planted", ["a well-formed record", "junk"])
def test_a_stranger_s_delete_record_of_a_signed_version_costs_a_later_lookup_by_commit_id_no_request(
        s3_store, tmp_path, monkeypatch, planted):
    """Alice saves v1 and pushes; Bob lists. The stranger writes a delete record of v1 without a signature (v1's
    record text, or junk); Bob's next listing takes it in and it does not count. Each later process of Bob loads v1
    by commit id with no request of the store but the archive's first download: the delete record was judged under
    the keys set now at his last whole fetch. Once a key is listed since, the version's files are taken in."""
    bucket = LoopbackBucket(s3_store)
    keys(monkeypatch, KEY)
    alice = ArtifactCatalog([Repository(str(tmp_path / "alice"), remote_of(bucket), default_repository=True)])
    v1 = alice.save(scaler(1), ["en"], model_name="m")
    alice.repositories[0].push()
    bob = ArtifactCatalog([Repository(str(tmp_path / "bob"), remote_of(bucket), default_repository=True)])
    bob.models()
    bucket.put(f".deleted/{v1.uuid}", bucket.get(f".models/{v1.uuid}") if planted != "junk" else b"junk0001")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        again(bob).models()
        assert again(bob).load(v1.uuid).state == TeamScaler(1.0)  # (the archive's download)
        for _ in range(2):
            requests = Requests(bucket)
            assert again(bob).load(v1.uuid).state == TeamScaler(1.0)
            assert requests() == []
    if planted != "junk":  # (junk is no delete record: none is held)
        keys(monkeypatch, KEY + " (rotated)", KEY)
        requests = Requests(bucket)
        assert again(bob).load(v1.uuid).state == TeamScaler(1.0)  # a key listed since: the version's files taken in
        assert any(what.startswith("list ") for _, what in requests())


def test_a_later_lookup_by_commit_id_of_a_record_held_whole_knows_its_signature_refused(s3_store, tmp_path,
                                                                                       monkeypatch):
    """Bob takes v2 in without a key (its record held whole). The stranger writes junk at v2's signature under the
    team's key and removes the one file of the earlier form; Bob sets the key and lists. A later process of his,
    whose first lookup is v2 by commit id, refuses it as altered (as the listing did), not as unsigned."""
    bucket, alice, v2 = two_versions_pushed(s3_store, tmp_path, monkeypatch)
    keys(monkeypatch, None)
    bob = ArtifactCatalog([Repository(str(tmp_path / "bob"), remote_of(bucket), default_repository=True)])
    bob.repositories[0].fetch()
    bucket.put(commit_signature(v2.uuid, KEY), b'{"format": 1, "junk": "' + b"j" * 600 + b'"}')
    bucket.remove(earlier_commit_signature(v2.uuid))
    keys(monkeypatch, KEY)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        again(bob).models()
        with pytest.raises(signing.AlteredArchiveError):
            again(bob).load(v2.uuid)
