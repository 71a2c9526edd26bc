"""Catalog saves of one name whose history holds 10, 100 and 1,000 versions, and the commit record's JSON
form read and written by the library beside the form a user would write by hand.

A save fetches the repositories, which reads every stored commit record again, so the time of a save grows
with the history; what a record costs decides how steeply. Each size is saved into a local repository with
no remote, and into one mirrored to our loopback S3 store (run in a child process, plain HTTP with signed
requests; the saves only list it). The reference is the same save with the repository's records read and
written by hand: ``json.loads`` and the record's constructor, ``dataclasses.asdict`` and ``json.dumps``. The
time per save, the time per stored version and the number of records read per save are printed.

With S3RVER_ENDPOINT set to a loopback address of a running s3rver (npm package ``s3rver``, an S3 server
written by others; its built-in key pair S3RVER / S3RVER), the saves are timed against it too, in a fresh
bucket.

Run: .venv/bin/python benchmarks/catalog_save_bench.py
"""
import contextlib
import dataclasses
import json
import logging
import multiprocessing
import os
import pathlib
import sys
import tempfile
import uuid

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "tests" / "platform_layers"))
from timing import best_of, report, timed  # noqa: E402

from divevi_ro_zera.deps.brevane_core import ModuleBase, block  # noqa: E402
from divevi_ro_zera.deps.brevane_core.beta.catalog import (  # noqa: E402
    ArtifactCatalog, ImmutableModelCommit, ModelCommitMetadata, Repository)
from divevi_ro_zera.deps.brevane_core.beta.catalog import repository as repository_module  # noqa: E402
from divevi_ro_zera.deps.brevane_core.beta.remotes import NoOpRemote, S3Remote  # noqa: E402

SIZES = (10, 100, 1000)
SAVES = 5  # saves timed per size and per form, alternating between the library and the reference
BUCKET = "models"


@block("bench.save.arima", "catalog save benchmark block", "0.0.1")
class ArimaBlock(ModuleBase):
    __module__ = "divevi_ro_zera.blocks.forecasting.arima"

    def __init__(self, weights=None):
        self.weights = weights

    def save(self, path):
        super().save(path)
        with open(os.path.join(path, "weights.json"), "w") as fh:
            json.dump(self.weights, fh)


class HandRecords:
    """What a user would write for the record's JSON form: the fields by name, UUIDs as text.
    ``reads`` counts the records read."""

    reads = 0

    @staticmethod
    def loads(text, cls=None, **kwargs):
        HandRecords.reads += 1
        data = json.loads(text)
        parent = data.get("parent_uuid")
        return ImmutableModelCommit(
            repo_path=data["repo_path"], name=data["name"], kind=data["kind"], feature=data["feature"],
            algorithm=data["algorithm"], module_id=data["module_id"], languages=data["languages"],
            library_version=data["library_version"], uuid=uuid.UUID(data["uuid"]),
            parent_uuid=None if parent is None else uuid.UUID(parent))

    @staticmethod
    def dumps(record, **kwargs):
        data = dataclasses.asdict(ImmutableModelCommit(
            **{f.name: getattr(record, f.name) for f in dataclasses.fields(ImmutableModelCommit)}))
        data["uuid"] = str(record.uuid)
        data["parent_uuid"] = None if record.parent_uuid is None else str(record.parent_uuid)
        return json.dumps(data)


def records(count, name="sales"):
    """A history of ``count`` versions of ``name``, oldest first."""
    made, parent = [], None
    for _ in range(count):
        commit_id = uuid.uuid4()
        made.append(ModelCommitMetadata(
            repo_path=f"blocks/forecasting/arima/{name}_@{commit_id}.zip", name=name, kind="block",
            feature="forecasting", algorithm="arima", module_id="bench.save.arima", languages=["en"],
            library_version="0.1.0", uuid=commit_id, parent_uuid=parent))
        parent = commit_id
    return made


def catalog_with_history(root, count, remote):
    repo = Repository(root, remote, "", False, True)
    for record in records(count):
        repo._persist_commit(record)
    return ArtifactCatalog([repo])


def with_hand_records(fn):
    def run():
        library = repository_module.jsons
        repository_module.jsons = HandRecords
        try:
            return fn()
        finally:
            repository_module.jsons = library
    return run


def time_saves(label, make_remote, work):
    for count in SIZES:
        ours = catalog_with_history(os.path.join(work, f"{label}-ours-{count}"), count, make_remote())
        theirs = catalog_with_history(os.path.join(work, f"{label}-hand-{count}"), count, make_remote())
        ours_best = theirs_best = float("inf")
        weights = iter(range(10 ** 9))
        reads_before = HandRecords.reads
        for _ in range(SAVES):
            ours_best = min(ours_best, timed(lambda: ours.save(ArimaBlock([next(weights)]), ["en"],
                                                               model_name="sales"))[0])
            theirs_best = min(theirs_best, timed(with_hand_records(
                lambda: theirs.save(ArimaBlock([next(weights)]), ["en"], model_name="sales")))[0])
        reads = (HandRecords.reads - reads_before) / SAVES
        versions = len(ours.models()["sales"])
        same = versions == len(theirs.models()["sales"]) == count + SAVES
        report(f"save, {count:>5} versions, {label}", ours_best, theirs_best,
               against=f"records by hand; {reads:.0f} record reads per save, "
                       f"{ours_best / (count + SAVES) * 1e6:.0f} us per version",
               agreement="same histories" if same else "DIFFERENT histories")


def _serve(conn):
    """Child process: the loopback S3 store with an empty bucket, until the parent says stop."""
    import object_store

    with object_store.serve() as store:
        store.buckets[BUCKET] = {}
        conn.send(store.url)
        conn.recv()


@contextlib.contextmanager
def loopback_s3_store():
    """Our loopback S3 store in a child process (plain HTTP with signed requests), with an empty bucket
    ``BUCKET``: gives the arguments of an ``S3Remote`` over it (bucket, access key id, secret, address)."""
    import object_store

    for name in ("HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "AWS_PROFILE"):
        os.environ.pop(name, None)
    os.environ.update(NO_PROXY="127.0.0.1,localhost", AWS_CONFIG_FILE="/nonexistent/aws-config",
                      AWS_SHARED_CREDENTIALS_FILE="/nonexistent/aws-credentials")
    parent_end, child_end = multiprocessing.Pipe()
    server = multiprocessing.get_context("spawn").Process(target=_serve, args=(child_end,), daemon=True)
    server.start()
    try:
        url = parent_end.recv()
        yield BUCKET, object_store.ACCESS_KEY_ID, object_store.SECRET_ACCESS_KEY, url
    finally:
        parent_end.send("stop")
        server.join(timeout=30)
        if server.is_alive():
            server.terminate()


def s3_saves(work):
    with loopback_s3_store() as keys:
        time_saves("loopback S3", lambda: S3Remote(*keys), work)


def s3rver_saves(endpoint, work):
    import boto3

    if not endpoint.startswith(("http://127.", "http://localhost", "http://[::1]")):
        raise SystemExit("S3RVER_ENDPOINT: loopback addresses only")
    bucket = f"save-bench-{uuid.uuid4().hex[:8]}"
    boto3.client("s3", endpoint_url=endpoint, aws_access_key_id="S3RVER", aws_secret_access_key="S3RVER",
                 region_name="us-east-1").create_bucket(Bucket=bucket)
    time_saves("s3rver", lambda: S3Remote(bucket, "S3RVER", "S3RVER", endpoint), work)


def record_forms():
    from divevi_ro_zera._platform import jsons

    stored = records(1000)
    texts = [jsons.dumps(record, cls=ImmutableModelCommit, strict=True) for record in stored]
    hand_texts = [HandRecords.dumps(record) for record in stored]
    ours = best_of(lambda: [jsons.loads(text, cls=ImmutableModelCommit) for text in texts])
    theirs = best_of(lambda: [HandRecords.loads(text) for text in texts])
    same = [jsons.loads(text, cls=ImmutableModelCommit) for text in texts] == [HandRecords.loads(t) for t in texts]
    report("read 1,000 commit records", ours, theirs, against="json.loads + the constructor by hand",
           agreement="same records" if same else "DIFFERENT records")
    ours = best_of(lambda: [jsons.dumps(record, cls=ImmutableModelCommit, strict=True) for record in stored])
    theirs = best_of(lambda: [HandRecords.dumps(record) for record in stored])
    report("write 1,000 commit records", ours, theirs, against="dataclasses.asdict + json.dumps",
           agreement="same texts" if texts == hand_texts else "DIFFERENT texts")


def main():
    logging.disable(logging.INFO)
    os.environ.setdefault("TQDM_DISABLE", "1")
    record_forms()
    with tempfile.TemporaryDirectory() as work:
        time_saves("local", NoOpRemote, work)
        s3_saves(work)
        if os.environ.get("S3RVER_ENDPOINT"):
            s3rver_saves(os.environ["S3RVER_ENDPOINT"], work)


if __name__ == "__main__":
    main()
