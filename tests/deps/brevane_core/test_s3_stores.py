"""The S3 remote and a catalog over it, against two S3 servers: our loopback store and s3rver."""
import os
import uuid

import botocore.exceptions
import pytest

from catalog_blocks import ArimaBlock
from object_store import ACCESS_KEY_ID, SECRET_ACCESS_KEY

from divevi_ro_zera.deps.brevane_core.beta.catalog import ArtifactCatalog, ModelCommitMetadata, Repository
from divevi_ro_zera.deps.brevane_core.beta.remotes import S3Remote
from divevi_ro_zera.deps.brevane_core.toolkit.errors import error_code_of


class LoopbackBucket:
    """A fresh bucket of our loopback store, seen as the tests see an s3rver bucket."""

    access_key_id, secret_access_key = ACCESS_KEY_ID, SECRET_ACCESS_KEY

    def __init__(self, store):
        self.store, self.url, self.bucket = store, store.url, "b-" + uuid.uuid4().hex[:16]
        store.buckets[self.bucket] = {}

    def put(self, key, data):
        self.store.put(self.bucket, key, data)

    def put_many(self, items):
        for key, data in items:
            self.put(key, data)

    def keys(self):
        return sorted(self.store.buckets[self.bucket])

    def get(self, key):
        return self.store.buckets[self.bucket][key]

    def remove(self, key):
        del self.store.buckets[self.bucket][key]


@pytest.fixture(params=["loopback", "s3rver"])
def bucket(request):
    if request.param == "loopback":
        return LoopbackBucket(request.getfixturevalue("s3_store"))
    return request.getfixturevalue("s3rver")


def remote_of(bucket):
    return S3Remote(bucket.bucket, bucket.access_key_id, bucket.secret_access_key, bucket.url)


def test_remote_round_trip(bucket, tmp_path):
    remote = remote_of(bucket)
    for name, data in (("m.zip", os.urandom(4096)), ("empty", b"")):
        source = tmp_path / name
        source.write_bytes(data)
        remote.upload(str(source), f"blocks/a/b/{name}")
        remote.download(f"blocks/a/b/{name}", str(tmp_path / "back"))
        assert (tmp_path / "back").read_bytes() == data
    bucket.put_many([("blocks/a/b/sub/", b""), ("blocks/a/b/sub/deeper.zip", b"x"), ("blocks/a/bc/neighbour", b"x")])
    # Placeholders are skipped, sub-folders give base names, a neighbouring folder is not listed.
    for folder in ("blocks/a/b", "blocks/a/b/"):
        assert sorted(remote.list(folder)) == ["deeper.zip", "empty", "m.zip"]
    assert remote.list("blocks/nothing-here") == []
    with pytest.raises(Exception, match=r"^Failed to download file blocks/missing\.zip\.$") as info:
        remote.download("blocks/missing.zip", str(tmp_path / "missing"))
    assert error_code_of(info.value) == "<COR32359221E>" and not (tmp_path / "missing").exists()


def test_unknown_credentials_are_refused(bucket):
    remote = S3Remote(bucket.bucket, "NOT-A-KEY", "wrong-secret", bucket.url)
    with pytest.raises(Exception, match=r"^Failed to list files in folder \.models\.$") as info:
        remote.list(".models")
    assert isinstance(info.value.__cause__, botocore.exceptions.ClientError)


def chain(count, name="sales"):
    """``count`` commit records of one name, each the child of the one before, oldest first."""
    records, parent = [], None
    for _ in range(count):
        commit_id = uuid.uuid4()
        parent = ModelCommitMetadata(repo_path=f"blocks/forecasting/arima/{name}_@{commit_id}.zip", name=name,
                                     kind="block", feature="forecasting", algorithm="arima",
                                     module_id="test.catalog.arima", languages=["en"], library_version="0.1.0",
                                     uuid=commit_id, parent_uuid=parent.uuid if parent else None)
        records.append(parent)
    return records


def test_a_history_of_more_records_than_one_listing_page(bucket, tmp_path):
    older = chain(1000)
    here = Repository(str(tmp_path / "here"), remote_of(bucket), default_repository=True)
    here.commits[older[-1].uuid] = older[-1]
    latest = here.commit(ArimaBlock([1000]), "sales", ["en"], parent=older[-1])
    records = older + [latest]
    bucket.put_many([(f".models/{r.uuid}", Repository._record_text(r).encode()) for r in records])
    bucket.put(latest.repo_path, open(os.path.join(here.root, latest.repo_path), "rb").read())
    assert sorted(remote_of(bucket).list(".models")) == sorted(str(r.uuid) for r in records)
    bucket.pages_checked = True  # every record listed (record names alone sort alike on s3rver's disk and in bytes)
    # Another machine has read every record but the latest and those listed last (on the second page).
    there_root = tmp_path / "there"
    last_listed = {r.uuid for r in sorted(records, key=lambda r: str(r.uuid))[-5:]} | {latest.uuid}
    os.makedirs(there_root / ".models")
    for r in records:
        if r.uuid not in last_listed:
            (there_root / ".models" / str(r.uuid)).write_text(Repository._record_text(r))
    there = ArtifactCatalog([Repository(str(there_root), remote_of(bucket), default_repository=True)])
    assert [r.uuid for r in there.models()["sales"]] == [r.uuid for r in records]
    assert there.load("sales", trusted=True).weights == [1000]  # its archive was put into the store unsigned


def test_a_neighbouring_folder_does_not_disturb_the_catalog(bucket, tmp_path):
    here = ArtifactCatalog([Repository(str(tmp_path / "here"), remote_of(bucket), default_repository=True)])
    saved = here.save(ArimaBlock([7]), ["en"], model_name="sales")
    here.repositories[0].push()
    bucket.put_many([(".models_old/readme.txt", b"old records"), (".deleted_before/x", b"")])
    there = ArtifactCatalog([Repository(str(tmp_path / "there"), remote_of(bucket), default_repository=True)])
    assert [r.uuid for r in there.models()["sales"]] == [saved.uuid]
    assert there.load("sales", trusted=True).weights == [7]  # saved without a store key: unsigned
