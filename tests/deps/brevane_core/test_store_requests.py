"""What the catalog asks of a remote: one listing of each record folder per fetch, one fetch per save, one
request per file downloaded, never a listing of an archive's folder; and what a stranger who writes the store
can make it cost: a record larger than a record can be is cut short and not asked for again. Counted on our
loopback S3 store, which records every request."""
import logging
import os
import uuid
from urllib.parse import unquote

import pytest
from catalog_blocks import TeamBlock
from store_paths import commit_signature, earlier_commit_signature
from test_s3_stores import LoopbackBucket, remote_of

from divevi_ro_zera.deps.brevane_core import signing
from divevi_ro_zera.deps.brevane_core.beta.catalog import ArtifactCatalog, Repository
from divevi_ro_zera.deps.brevane_core.beta.catalog.repository import MAX_RECORD_BYTES


@pytest.fixture(params=["key", "no key"])
def keyed(request, monkeypatch):
    if request.param == "key":
        monkeypatch.setenv(signing.KEY_VARIABLE, "the team's store key")
        return {}
    monkeypatch.delenv(signing.KEY_VARIABLE, raising=False)
    return {"trusted": True}


@pytest.fixture
def bucket(s3_store):
    return LoopbackBucket(s3_store)


def machine(bucket, folder):
    return ArtifactCatalog([Repository(str(folder), remote_of(bucket), default_repository=True)])


class Requests:
    """The requests that reach one bucket of the loopback store from now on, as (method, what) pairs: what is
    "list <prefix>" for a listing and the object's key otherwise."""

    def __init__(self, bucket):
        self.bucket, self.start = bucket, len(bucket.store.storage_requests())

    def __call__(self):
        seen = []
        for method, path, _, _ in self.bucket.store.storage_requests()[self.start:]:
            target, _, query = path.partition("?")
            if not target.startswith(f"/{self.bucket.bucket}"):
                continue
            key = unquote(target[len(self.bucket.bucket) + 2:])
            if "list-type=2" in query:
                prefix = [part for part in query.split("&") if part.startswith("prefix=")][0][len("prefix="):]
                seen.append((method, "list " + unquote(prefix)))
            else:
                seen.append((method, key))
        return seen


def test_a_save_fetches_once_and_a_load_asks_for_each_file_once(keyed, bucket, tmp_path):
    here = machine(bucket, tmp_path / "here")
    records = [here.save(TeamBlock(i), ["en"], model_name="m") for i in range(3)]
    here.repositories[0].push()
    listings = [("GET", "list .models/"), ("GET", "list .deleted/")]
    requests = Requests(bucket)
    here.save(TeamBlock(3), ["en"], model_name="m")
    assert requests() == listings  # one fetch: the two record folders listed once each, nothing else
    there = machine(bucket, tmp_path / "there")
    requests = Requests(bucket)
    assert there.load("m", **keyed).state == 2
    latest = records[-1]
    # With the key each commit's signature alone comes, from the file of the key's own (it holds the record; the
    # one file earlier versions read is not asked for); without it the record. Then the archive: one GET per file,
    # no size query, and no listing of the archive's folder to find its signature.
    files = [commit_signature(r.uuid) if not keyed else f".models/{r.uuid}" for r in records]
    assert sorted(requests()) == sorted(listings + [("GET", name) for name in files] + [("GET", latest.repo_path)])
    requests = Requests(bucket)
    assert there.load(latest.uuid, **keyed).state == 2 and requests() == []  # by commit id: nothing asked


def test_a_fresh_machine_fetches_many_records_with_one_request_each(keyed, bucket, tmp_path):
    here = machine(bucket, tmp_path / "here")
    for i in range(25):
        here.save(TeamBlock(i), ["en"], model_name=f"m{i % 5}")
    here.repositories[0].push()
    requests = Requests(bucket)
    there = machine(bucket, tmp_path / "there")
    assert sorted(there.models()) == [f"m{i}" for i in range(5)]
    made = requests()
    assert len(made) == 2 + 25 and {method for method, _ in made} == {"GET"}


def test_an_oversized_record_in_the_store_is_cut_short_and_not_asked_for_again(keyed, bucket, tmp_path, caplog):
    here = machine(bucket, tmp_path / "here")
    here.save(TeamBlock(1), ["en"], model_name="m")
    here.repositories[0].push()
    large = uuid.uuid4()
    bucket.put(f".models/{large}", b"{" + b" " * (8 << 20) + b"}")  # put there by someone who writes the store
    # And signatures as large, without a record: at the team key's name, in the one file earlier versions read, and
    # at the name of a key no machine here holds.
    lone = uuid.uuid4()
    signatures = {"team": commit_signature(lone, key="the team's store key"), "earlier": earlier_commit_signature(lone),
                  "another": commit_signature(lone, key="another key")}
    for path in signatures.values():
        bucket.put(path, b" " * (2 << 20))
    caplog.set_level(logging.WARNING)
    there = machine(bucket, tmp_path / "there")
    requests = Requests(bucket)
    for _ in range(3):
        assert there.load("m", **keyed).state == 1
        there.models()
    made = [key for _, key in requests()]
    for path in (f".models/{large}", signatures["team"], signatures["earlier"]):
        assert made.count(path) <= 1  # the listing's size tells it (else the one transfer is cut short), never again
    assert signatures["another"] not in made  # a file at the name of a key not held here is never read
    assert not os.path.lexists(os.path.join(there.repositories[0].root, ".models", str(large)))
    assert all(os.path.getsize(os.path.join(folder, name)) <= MAX_RECORD_BYTES
               for folder, _, names in os.walk(there.repositories[0].root) for name in names if ".models" in folder)
    warned = [r.getMessage() for r in caplog.records if str(large) in r.getMessage()]
    assert len(warned) == 1 and "larger than a commit record can be" in warned[0]
