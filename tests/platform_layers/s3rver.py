"""s3rver, an S3 server written by others, on 127.0.0.1 for the tests.

``scripts/bootstrap`` installs it from npm into the work tree's ``.tools/npm``; each test worker starts
one server on a free port with its data in a temporary folder, and every test gets a fresh bucket. The
server keeps objects on disk, answers ListObjectsV2 in pages of at most 1,000 keys and refuses an
unknown access key id. Without node or s3rver the tests that need it are skipped, except under CI
(CI=true), where they fail.
"""

import os
import queue
import re
import shutil
import subprocess
import threading
import time
import uuid
from concurrent.futures import ThreadPoolExecutor

import pytest

from object_store import without_aws_settings

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), os.pardir, os.pardir))
SCRIPT = os.path.join(ROOT, ".tools", "npm", "node_modules", "s3rver", "bin", "s3rver.js")
# s3rver's built-in key pair.
ACCESS_KEY_ID = SECRET_ACCESS_KEY = "S3RVER"
_START_SECONDS = 60


def _node_command():
    """The command that runs node, or None; ``--openssl-legacy-provider`` where OpenSSL 3 needs it
    (s3rver's continuation tokens use a cipher that OpenSSL 3 refuses without it)."""
    node = shutil.which("node") or shutil.which("nodejs")
    if node is None:
        return None
    version = subprocess.run([node, "--version"], capture_output=True, text=True).stdout
    major = int(re.match(r"v(\d+)", version).group(1)) if re.match(r"v(\d+)", version) else 0
    return [node, "--openssl-legacy-provider"] if major >= 17 else [node]


def _unavailable(node):
    if node is None:
        return "node is not installed (scripts/bootstrap installs it)"
    if not os.path.exists(SCRIPT):
        return f"s3rver is not installed at {SCRIPT} (scripts/bootstrap installs it)"
    return None


@pytest.fixture(scope="session")
def s3rver_endpoint(tmp_path_factory):
    """The address of a running s3rver on 127.0.0.1."""
    node = _node_command()
    reason = _unavailable(node)
    if reason is not None:
        if os.environ.get("CI") == "true":
            pytest.fail(reason)
        pytest.skip(reason)
    data = tmp_path_factory.mktemp("s3rver")
    server = subprocess.Popen(node + [SCRIPT, "-d", str(data), "-a", "127.0.0.1", "-p", "0", "--silent"],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        yield f"http://127.0.0.1:{_port_announced(server)}"
    finally:
        server.terminate()
        try:
            server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()


def _port_announced(server):
    """The port of the line "S3rver listening on 127.0.0.1:<port>" that the starting server prints."""
    lines = queue.Queue()
    threading.Thread(target=lambda: [lines.put(line) for line in server.stdout] + [lines.put("")],
                     daemon=True).start()
    deadline, seen = time.monotonic() + _START_SECONDS, []
    while time.monotonic() < deadline:
        try:
            line = lines.get(timeout=max(deadline - time.monotonic(), 0))
        except queue.Empty:
            break
        match = re.search(r"listening on 127\.0\.0\.1:(\d+)", line)
        if match is not None:
            return int(match.group(1))
        if not line:  # the server ended
            break
        seen.append(line.strip())
    raise RuntimeError("s3rver did not start: " + (" ".join(filter(None, seen)) or "no answer"))


def client_of(endpoint, access_key_id=ACCESS_KEY_ID, secret_access_key=SECRET_ACCESS_KEY):
    import boto3

    return boto3.client("s3", endpoint_url=endpoint, aws_access_key_id=access_key_id,
                        aws_secret_access_key=secret_access_key, region_name="us-east-1")


class S3rverBucket:
    """A fresh bucket of the running s3rver."""

    access_key_id = ACCESS_KEY_ID
    secret_access_key = SECRET_ACCESS_KEY

    def __init__(self, endpoint):
        self.url = endpoint
        self.client = client_of(endpoint)
        self.bucket = "b-" + uuid.uuid4().hex[:16]
        self.client.create_bucket(Bucket=self.bucket)

    def put(self, key, data):
        self.client.put_object(Bucket=self.bucket, Key=key, Body=data)

    def put_many(self, items):
        """Store every (key, data) pair of ``items``, several at a time."""
        with ThreadPoolExecutor(8) as pool:
            list(pool.map(lambda item: self.put(*item), items))

    def keys(self):
        pages = self.client.get_paginator("list_objects_v2").paginate(Bucket=self.bucket)
        return sorted(item["Key"] for page in pages for item in page.get("Contents", ()))

    def get(self, key):
        return self.client.get_object(Bucket=self.bucket, Key=key)["Body"].read()

    def remove(self, key):
        self.client.delete_object(Bucket=self.bucket, Key=key)


@pytest.fixture
def s3rver(s3rver_endpoint, monkeypatch):
    """A fresh bucket of s3rver, with no AWS settings from the environment or the user's files."""
    without_aws_settings(monkeypatch)
    return S3rverBucket(s3rver_endpoint)
