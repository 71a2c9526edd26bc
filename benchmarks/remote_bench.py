"""A 200 MB download through each remote file store against a plain urllib download
(``urlopen`` + ``shutil.copyfileobj``) of the same file from the same loopback server.
Prints reference time / our time, and the peak Python memory of each remote's download
(tracemalloc) against three of its transfer chunks.

The servers run in a child process, so the parent's memory figures hold the client alone.

Run: .venv/bin/python benchmarks/remote_bench.py
"""
import base64
import multiprocessing
import os
import pathlib
import shutil
import sys
import tempfile
import tracemalloc
import urllib.request

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "tests" / "platform_layers"))
from timing import report, timed  # noqa: E402

import boto3  # noqa: E402
from boto3.s3.transfer import TransferConfig  # noqa: E402
from botocore.client import Config  # noqa: E402

import artifactory_server  # noqa: E402
import object_store  # noqa: E402
from divevi_ro_zera.deps.brevane_core.beta.remotes import ArtifactoryRemote, S3Remote  # noqa: E402
from divevi_ro_zera.deps.brevane_core.beta.remotes import artifactory as artifactory_module  # noqa: E402

SIZE = 200 * 1000 * 1000
KEY = "blocks/forecasting/arima/model.zip"
BUCKET = "models"


def _serve(conn):
    """Child process: both servers holding the same file, until the parent says stop."""
    data = bytes(range(256)) * (SIZE // 256) + bytes(SIZE % 256)
    with artifactory_server.serve() as art, object_store.serve() as store:
        art.put(KEY, data)
        store.buckets[BUCKET] = {KEY: data}
        conn.send((art.url, store.url))
        conn.recv()


def _plain(url, destination, headers=None):
    request = urllib.request.Request(url, headers=headers or {})
    with urllib.request.urlopen(request) as response, open(destination, "wb") as out:
        shutil.copyfileobj(response, out)


def _peak(fn):
    tracemalloc.start()
    try:
        fn()
        return tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()


def _check(destination):
    assert os.path.getsize(destination) == SIZE


def main():
    context = multiprocessing.get_context("fork")
    parent, child = context.Pipe()
    server = context.Process(target=_serve, args=(child,), daemon=True)
    server.start()
    art_url, s3_url = parent.recv()
    work = tempfile.mkdtemp(prefix="remote_bench")
    destination = os.path.join(work, "out")
    try:
        art = ArtifactoryRemote(art_url, artifactory_server.REPO, artifactory_server.USERNAME,
                                artifactory_server.API_KEY)
        basic = base64.b64encode("{}:{}".format(artifactory_server.USERNAME,
                                                artifactory_server.API_KEY).encode()).decode()
        file_url = art.file_io_base_url + "/" + KEY
        ours, _ = timed(lambda: art.download(KEY, destination), repeat=3)
        _check(destination)
        reference, _ = timed(lambda: _plain(file_url, destination, {"Authorization": "Basic " + basic}), repeat=3)
        _check(destination)
        report("artifactory download 200 MB", ours, reference, against="urllib + copyfileobj")
        chunk = artifactory_module._CHUNK_SIZE
        peak = _peak(lambda: art.download(KEY, destination))
        print(f"{'artifactory download peak memory':<48}  {peak / 1e6:8.2f} MB  limit {3 * chunk / 1e6:6.2f} MB "
              f"(3 chunks)  {'ok' if peak < 3 * chunk else 'OVER'}")

        s3 = S3Remote(BUCKET, object_store.ACCESS_KEY_ID, object_store.SECRET_ACCESS_KEY, s3_url)
        presigner = boto3.client("s3", config=Config(signature_version="s3v4"),
                                 aws_access_key_id=object_store.ACCESS_KEY_ID,
                                 aws_secret_access_key=object_store.SECRET_ACCESS_KEY, endpoint_url=s3_url)
        signed_url = presigner.generate_presigned_url("get_object", Params={"Bucket": BUCKET, "Key": KEY})
        quiet = open(os.devnull, "w")
        stderr, sys.stderr = sys.stderr, quiet  # the transfer's console bar
        try:
            ours, _ = timed(lambda: s3.download(KEY, destination), repeat=3)
            _check(destination)
            peak = _peak(lambda: s3.download(KEY, destination))
        finally:
            sys.stderr = stderr
            quiet.close()
        reference, _ = timed(lambda: _plain(signed_url, destination), repeat=3)
        _check(destination)
        report("s3 download 200 MB", ours, reference, against="urllib + copyfileobj")
        chunk = TransferConfig().multipart_chunksize
        print(f"{'s3 download peak memory':<48}  {peak / 1e6:8.2f} MB  limit {3 * chunk / 1e6:6.2f} MB "
              f"(3 chunks)  {'ok' if peak < 3 * chunk else 'OVER'}")
    finally:
        parent.send("stop")
        server.join(timeout=30)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
