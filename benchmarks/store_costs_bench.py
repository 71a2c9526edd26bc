"""What a model store costs as it grows, side by side with how the catalog worked before, as ratios.

1. Writing a saved model's archive: each member deflated at level 1, or stored when a sample of it does not
   shrink (``repository.DEFLATE_LEVEL``, ``COMPRESSED_SHARE``), against every member deflated at level 6 (as
   before), for a fitted random forest's pickle, random weights that do not compress and a zero-filled array;
   time and bytes. A table of the levels on the forest's pickle is printed too: the measurement the level was
   chosen by.
2. A fresh machine's fetch of 1,000 records from our loopback S3 store (in a child process, plain HTTP with
   signed requests), with the store key set: one GetObject per file (the commit's signature, which holds the
   record) against the earlier download of each record (a HeadObject for its size, then boto3's managed
   transfer, which asks for the size again before its GetObject); requests counted on the client.
3. A save into a history of 1,000 versions over that store: one fetch of the repository against two (as
   before: one fetch before the commit and one more in the lookup of the name).
4. The first load of an archive that lies in a folder of 1,000 archives: the commit's signature came with its
   record, against listing the archive's folder to learn whether its signature is there and downloading it
   (as before).
5. The requests of a push with nothing new from the machine that saved the 1,000 versions, after someone who can
   write the store re-uploaded every signature file unchanged, each in one part of a multipart upload (its ETag
   is then "<hex>-1", no MD5), against the same push before the re-uploads; requests counted on the client, the
   second push after them shown too.

Run: .venv/bin/python benchmarks/store_costs_bench.py
"""
import logging
import os
import pathlib
import pickle
import posixpath
import sys
import tempfile
import uuid
import zipfile
import zlib

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "tests" / "platform_layers"))
from catalog_save_bench import loopback_s3_store  # noqa: E402
from timing import report, timed  # noqa: E402

import numpy as np  # noqa: E402

from divevi_ro_zera.deps.brevane_core import ModuleBase, block, signing  # noqa: E402
from divevi_ro_zera.deps.brevane_core.beta.catalog import ArtifactCatalog, Repository  # noqa: E402
from divevi_ro_zera.deps.brevane_core.beta.catalog import repository as repository_module  # noqa: E402
from divevi_ro_zera.deps.brevane_core.beta.remotes import S3Remote  # noqa: E402
from divevi_ro_zera.deps.brevane_core.beta.remotes.s3 import ProgressPercentage  # noqa: E402

RECORDS = 1000


@block("bench.store.pickled", "store cost benchmark block", "0.0.1")
class PickledBlock(ModuleBase):
    __module__ = "divevi_ro_zera.blocks.forecasting.pickled"

    def __init__(self, state=None):
        self.state = state

    def save(self, path):
        super().save(path)
        with open(os.path.join(path, "state.pkl"), "wb") as fh:
            pickle.dump(self.state, fh, protocol=5)


# --- 1. archives ---------------------------------------------------------------------------------------------

def payloads():
    from sklearn.ensemble import RandomForestRegressor

    rng = np.random.default_rng(0)
    features = rng.normal(size=(20_000, 10))
    forest = RandomForestRegressor(n_estimators=30, random_state=0, n_jobs=4).fit(
        features, features[:, 0] + rng.normal(size=20_000))
    return {"random forest": forest, "random weights": rng.normal(size=5_000_000),
            "zeros": np.zeros(2_000_000)}


def level_six(zip_path, zip_file):
    """The earlier archive writer: every member deflated at zlib's default level."""
    length = len(zip_path)
    for root, _dirs, files in os.walk(zip_path):
        for file_name in files:
            zip_file.write(os.path.join(root, file_name), os.path.join(root[length:], file_name).lstrip(os.sep),
                           compress_type=zipfile.ZIP_DEFLATED, compresslevel=6)


def archives(work):
    for label, state in payloads().items():
        model = PickledBlock(state)
        saved = os.path.join(work, f"saved-{label}")
        os.mkdir(saved)
        model.save(saved)
        raw = sum(os.path.getsize(os.path.join(saved, name)) for name in os.listdir(saved))

        def write(zipdir, target):
            with zipfile.ZipFile(target, "w", compression=zipfile.ZIP_DEFLATED) as zip_file:
                zipdir(saved, zip_file)
            return os.path.getsize(target)

        ours, ours_bytes = timed(lambda: write(Repository._zipdir, os.path.join(work, "ours.zip")), repeat=3)
        theirs, theirs_bytes = timed(lambda: write(level_six, os.path.join(work, "theirs.zip")), repeat=3)
        dump, _ = timed(lambda: pickle.dumps(state, protocol=5), repeat=3)
        report(f"archive of {label} ({raw / 1e6:.0f} MB)", ours, theirs,
               against=f"deflate level 6; bytes {ours_bytes / theirs_bytes:.3f}x of it, "
                       f"{ours / dump:.1f}x pickle.dumps")
        if label == "random forest":
            with open(os.path.join(saved, "state.pkl"), "rb") as fh:
                data = fh.read()
            for level in (1, 2, 3, 6, 9):
                seconds, size = timed(lambda: len(zlib.compress(data, level)))
                print(f"    level {level}: {seconds * 1e3:8.1f} ms, {size / len(data):.3f} of the bytes")


# --- 2. to 4. a store that grows -------------------------------------------------------------------------------

class CountedRemote(S3Remote):
    """Our S3 remote, counting the requests its client sends."""

    def __init__(self, *args):
        super().__init__(*args)
        self.requests = 0
        self.client.meta.events.register("before-send", self._count)

    def _count(self, **kwargs):
        self.requests += 1


class EarlierDownloads(CountedRemote):
    """The S3 remote's earlier download: a HeadObject for the size, then boto3's managed transfer."""

    def download(self, source_path, destination_path):
        from boto3.s3.transfer import TransferConfig

        from divevi_ro_zera.deps.brevane_core.toolkit import fileio

        with fileio.completed(destination_path) as partial:
            callback = ProgressPercentage(self.client, self.bucket, source_path, download=True)
            self.client.download_file(Bucket=self.bucket, Key=source_path, Filename=partial, Callback=callback,
                                      Config=TransferConfig(use_threads=False))

    def download_at_most(self, source_path, destination_path, limit):
        try:
            self.download(source_path, destination_path)
        except Exception as exc:  # noqa: BLE001 - the earlier remote did not tell a missing file apart
            raise FileNotFoundError(source_path) from exc
        return True


class EarlierSignatureLookup(Repository):
    """A repository whose first load of an archive lists the archive's folder to learn whether its signature
    is there, as before, instead of taking the signature its fetch brought."""

    def pull(self, commit, trusted=False):
        folder, name = posixpath.split(commit.repo_path)
        listed = name + signing.SIGNATURE_SUFFIX in self._remote_client.list(folder)
        signature = os.path.join(self.root, ".models", f"{commit.uuid}.sig")
        if listed and os.path.lexists(signature):
            os.rename(signature, signature + ".held")
            try:
                super().pull(commit, trusted=trusted)
            finally:
                if os.path.lexists(signature + ".held"):
                    os.replace(signature + ".held", signature)
        else:
            super().pull(commit, trusted=trusted)


def grown_store(keys, work):
    """The bucket filled by one machine: RECORDS versions of one name, their archives in one folder. Returns
    the folder of that machine's repository."""
    repo = Repository(os.path.join(work, "publisher"), S3Remote(*keys), default_repository=True)
    parent = None
    for index in range(RECORDS):
        parent = repo.commit(PickledBlock(index), "m", ["en"], parent=parent)
    repo.push()
    return repo.root


def reuploaded_in_one_part(keys):
    """Re-upload every signature file of the bucket unchanged, each as one part of a multipart upload, as
    someone who can write the store may; returns how many."""
    import boto3
    from concurrent.futures import ThreadPoolExecutor

    bucket, key_id, secret, url = keys
    client = boto3.client("s3", endpoint_url=url, aws_access_key_id=key_id, aws_secret_access_key=secret,
                          region_name="us-east-1")
    names = [item["Key"] for page in client.get_paginator("list_objects_v2").paginate(Bucket=bucket)
             for item in page.get("Contents", ()) if item["Key"].endswith(signing.SIGNATURE_SUFFIX)]

    def again(name):
        data = client.get_object(Bucket=bucket, Key=name)["Body"].read()
        upload = client.create_multipart_upload(Bucket=bucket, Key=name)["UploadId"]
        part = client.upload_part(Bucket=bucket, Key=name, UploadId=upload, PartNumber=1, Body=data)
        client.complete_multipart_upload(Bucket=bucket, Key=name, UploadId=upload,
                                         MultipartUpload={"Parts": [{"ETag": part["ETag"], "PartNumber": 1}]})

    with ThreadPoolExecutor(8) as pool:
        list(pool.map(again, names))
    return len(names)


def pushes_after_reuploads(keys, publisher):
    """Case 5: a push with nothing new from the publisher's folder, before and after the re-uploads."""
    remote = CountedRemote(*keys)
    repo = Repository(publisher, remote, default_repository=True)
    repo.push()  # takes in what the other cases saved

    def push():
        remote.requests = 0
        seconds, _ = timed(repo.push)
        return seconds, remote.requests

    before, before_requests = push()
    count = reuploaded_in_one_part(keys)
    after, after_requests = push()
    second, second_requests = push()
    report(f"push with nothing new after {count} re-uploads", after, before,
           against=f"the same push before the re-uploads; {after_requests} requests against {before_requests}, "
                   f"{second_requests} at the next push ({second * 1e3:.0f} ms)")


def growing_store(work):
    with loopback_s3_store() as keys:
        publisher = grown_store(keys, work)

        def fresh_fetch(remote_class, label):
            remote = remote_class(*keys)
            repo = Repository(os.path.join(work, f"{label}-{uuid.uuid4().hex}"), remote)
            seconds, _ = timed(repo.fetch)
            assert len(repo.members()) == RECORDS
            return seconds, remote.requests

        ours, ours_requests = fresh_fetch(CountedRemote, "ours")
        theirs, theirs_requests = fresh_fetch(EarlierDownloads, "earlier")
        report(f"fresh fetch of {RECORDS} records", ours, theirs,
               against=f"earlier downloads; {ours_requests} requests against {theirs_requests}")

        def shortest(repository_class, actions):
            """The shortest time of ``actions`` (calls on a fresh catalog over the store) after one listing."""
            catalog = ArtifactCatalog([repository_class(os.path.join(work, f"machine-{uuid.uuid4().hex}"),
                                                        CountedRemote(*keys), default_repository=True)])
            catalog.models()
            return min(timed(lambda: action(catalog))[0] for action in actions(catalog))

        def save(extra_fetch):
            def action(catalog):
                if extra_fetch:
                    catalog._update_all_repos()
                catalog.save(PickledBlock(-1), ["en"], model_name="m")
            return lambda catalog: [action] * 3

        report(f"save on {RECORDS} versions", shortest(Repository, save(False)), shortest(Repository, save(True)),
               against="two fetches per save")

        def first_loads(catalog):
            return [lambda catalog, commit_id=record.uuid: catalog.load(commit_id)
                    for record in catalog.models()["m"][-5:]]

        report(f"first load of an archive among {RECORDS}", shortest(Repository, first_loads),
               shortest(EarlierSignatureLookup, first_loads), against="listing its folder for its signature")

        pushes_after_reuploads(keys, publisher)


def main():
    logging.disable(logging.WARNING)
    os.environ.setdefault("TQDM_DISABLE", "1")
    os.environ[signing.KEY_VARIABLE] = "the benchmark's store key"
    assert repository_module.DEFLATE_LEVEL == 1
    with tempfile.TemporaryDirectory() as work:
        archives(work)
        growing_store(work)


if __name__ == "__main__":
    main()
