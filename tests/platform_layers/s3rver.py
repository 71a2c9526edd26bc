"""s3rver, an S3 server written by others, on 127.0.0.1 for the tests.

``scripts/bootstrap`` installs it from npm into the work tree's ``.tools/npm``; each test worker starts
one server on a free port with its data in a temporary folder, and every test gets a fresh bucket. The
server keeps objects on disk, answers ListObjectsV2 in pages of at most 1,000 keys and refuses an
unknown access key id. Without node or s3rver the tests that need it are skipped, except under CI
(CI=true), where they fail.

s3rver gives an object completed by a multipart upload the MD5 of its whole content as its ETag, where
S3 gives the MD5 of the parts' binary MD5s followed by "-<parts>". ``S3rverProxy`` is a reverse proxy on
127.0.0.1 in front of it that gives such objects S3's ETag (fixture ``s3rver_behind_proxy``).

s3rver also answers a PUT before the object's bytes are all on its disk, so a read right after a write may
meet them cut (more often on a busy machine). A bucket's ``get`` reads until the bytes are the ones the ETag
names, and its ``put`` returns once the object reads whole: what a test writes and checks is what the server
holds. The library's own reads meet the cut bytes as any store's junk.

s3rver lists a page in the order of its own file names on disk (each key's name followed by a suffix of its
own), not in the byte order of the keys, and starts the next page after the last key of the page in byte order:
a listing of more keys than one page skips keys at each page's end wherever the two orders differ, as they do
for "<id>" and "<id>.<fingerprint>.sig" side by side. A test over s3rver therefore keeps its bucket within one
page (``PAGE`` keys): a bucket's ``keys`` refuses a bucket past one page, and so does the end of each test that
has a bucket of the fixtures ``s3rver`` and ``s3rver_behind_proxy``, unless the test checked what its listings
gave against what it wrote and says so (``bucket.pages_checked = True``). Real S3 lists in byte order; the
library's S3 remote reads every page as S3 gives them.
"""

import contextlib
import hashlib
import html
import http.client
import os
import queue
import re
import shutil
import subprocess
import threading
import time
import uuid
from concurrent.futures import ThreadPoolExecutor
from http.server import BaseHTTPRequestHandler
from urllib.parse import parse_qs, unquote, urlsplit
from xml.etree import ElementTree

import pytest

from object_store import LoopbackServer, request_body, running, without_aws_settings

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), os.pardir, os.pardir))
SCRIPT = os.path.join(ROOT, ".tools", "npm", "node_modules", "s3rver", "bin", "s3rver.js")
# s3rver's built-in key pair.
ACCESS_KEY_ID = SECRET_ACCESS_KEY = "S3RVER"
# The most keys one page of a listing gives (S3's bound, and s3rver's).
PAGE = 1000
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
        stop(server)


def stop(server):
    """End the server process ``server``: asked to, then killed if it has not ended within ten seconds."""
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
        # Set by a test that holds more than one page of keys and checked what each listing gave against what it
        # wrote (see ``within_one_page``).
        self.pages_checked = False

    def put(self, key, data):
        self.client.put_object(Bucket=self.bucket, Key=key, Body=data)
        self.get(key)  # returns once the server serves the object whole

    def _whole(self, key):
        """The object's bytes once they are the ones its ETag names (s3rver answers a PUT before the bytes are on
        its disk, so a read right after a write may meet them cut)."""
        deadline = time.monotonic() + 10
        while True:
            reply = self.client.get_object(Bucket=self.bucket, Key=key)
            data, etag = reply["Body"].read(), reply["ETag"].strip('"')
            if "-" in etag or hashlib.md5(data).hexdigest() == etag or time.monotonic() > deadline:
                return data
            time.sleep(0.02)

    def put_many(self, items):
        """Store every (key, data) pair of ``items``, several at a time."""
        with ThreadPoolExecutor(8) as pool:
            list(pool.map(lambda item: self.put(*item), items))

    def keys(self):
        """Every key of the bucket, sorted; refused (``AssertionError``) where the bucket holds more than one page
        of keys, which s3rver lists with keys left out."""
        reply = self.client.list_objects_v2(Bucket=self.bucket, MaxKeys=PAGE)
        if reply.get("IsTruncated"):
            raise AssertionError(past_one_page(self.bucket))
        return sorted(item["Key"] for item in reply.get("Contents", ()))

    def within_one_page(self):
        """Whether the bucket holds no more keys than one page of a listing gives."""
        return not self.client.list_objects_v2(Bucket=self.bucket, MaxKeys=PAGE).get("IsTruncated")

    def check_pages(self):
        """At the end of a test: a bucket past one page fails it, unless the test set ``pages_checked``."""
        if not self.pages_checked and not self.within_one_page():
            pytest.fail(past_one_page(self.bucket), pytrace=False)

    def get(self, key):
        return self._whole(key)

    def remove(self, key):
        self.client.delete_object(Bucket=self.bucket, Key=key)


def past_one_page(bucket):
    """What a bucket past one page of a listing is refused with."""
    return (f"s3rver's bucket {bucket} holds more than {PAGE:,} keys: s3rver lists a page in the order of its own "
            "file names and starts the next after the page's last key in byte order, so a listing past one page "
            "skips keys. Keep the test's bucket within one page, or check what the listings gave against what the "
            "test wrote and set bucket.pages_checked = True.")


@pytest.fixture
def s3rver(s3rver_endpoint, monkeypatch):
    """A fresh bucket of s3rver, with no AWS settings from the environment or the user's files; the test fails
    where it leaves the bucket past one page of a listing (``S3rverBucket.check_pages``)."""
    without_aws_settings(monkeypatch)
    bucket = S3rverBucket(s3rver_endpoint)
    yield bucket
    bucket.check_pages()


def multipart_etag(part_etags):
    """The ETag S3 gives an object completed from parts whose ETags (the MD5s of the parts, quoted or not)
    are ``part_etags``, in order: the MD5 of their binary digests, "-", their number."""
    digests = b"".join(bytes.fromhex(etag.strip().strip('"')) for etag in part_etags)
    return "{}-{}".format(hashlib.md5(digests).hexdigest(), len(part_etags))


_CONTENTS = re.compile(rb"<Contents>.*?</Contents>", re.S)
_KEY = re.compile(rb"<Key>(.*?)</Key>", re.S)
_ETAG = re.compile(rb"<ETag>.*?</ETag>", re.S)
# Headers that concern one connection, not the request or reply it carries.
_HOP_BY_HOP = {"connection", "keep-alive", "expect", "transfer-encoding", "content-length", "proxy-connection"}


class S3rverProxy:
    """A reverse proxy on 127.0.0.1 in front of the s3rver at ``upstream``. Requests and replies pass as they
    are, except that the ETag of the objects in ``etags`` ({(bucket, key): ETag without quotes}) is replaced
    by that one in listings, HEAD and GET replies. An object completed by a multipart upload through the
    proxy is put into ``etags`` with the ETag S3 gives it (``multipart_etag`` of the parts its completion
    names); a PUT, copy or DELETE of the key through the proxy takes it out. Every request is recorded in
    ``requests`` as (method, path, query)."""

    def __init__(self, upstream):
        self.upstream = urlsplit(upstream)
        self.lock = threading.Lock()
        self.etags = {}
        self.requests = []
        proxy = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"
            disable_nagle_algorithm = True

            def log_message(self, *args):
                pass

            def _route(self):
                proxy._forward(self)

            do_GET = do_HEAD = do_PUT = do_POST = do_DELETE = _route

        self.server = LoopbackServer(Handler)
        self.url = "http://127.0.0.1:{}".format(self.server.server_address[1])

    def sent(self, method=None):
        """The (method, path, query) of the requests received, of one method or all."""
        with self.lock:
            return [request for request in self.requests if method in (None, request[0])]

    def _forward(self, handler):
        parts = urlsplit(handler.path)
        query = parse_qs(parts.query, keep_blank_values=True)
        bucket, _, key = unquote(parts.path).lstrip("/").partition("/")
        with self.lock:
            self.requests.append((handler.command, parts.path, parts.query))
        body = request_body(handler)
        headers = {name: value for name, value in handler.headers.items() if name.lower() not in _HOP_BY_HOP}
        if body or handler.command in ("PUT", "POST"):
            headers["Content-Length"] = str(len(body))
        connection = http.client.HTTPConnection(self.upstream.hostname, self.upstream.port, timeout=120)
        try:
            connection.request(handler.command, handler.path, body=body, headers=headers)
            reply = connection.getresponse()
            data = reply.read()
            status, reply_headers = reply.status, reply.getheaders()
        finally:
            connection.close()
        etag = self._etag_after(handler.command, bucket, key, query, body, status, data)
        if handler.command == "GET" and not key and query.get("list-type") == ["2"] and status == 200:
            data = self._listing(bucket, data, query.get("encoding-type") == ["url"])
        if etag is not None and handler.command == "POST":
            data = _ETAG.sub(b"<ETag>&quot;" + etag.encode() + b"&quot;</ETag>", data, count=1)
        handler.send_response(status)
        for name, value in reply_headers:
            if name.lower() in _HOP_BY_HOP and not (name.lower() == "content-length" and handler.command == "HEAD"):
                continue
            if name.lower() == "etag" and etag is not None:
                value = '"{}"'.format(etag)
            handler.send_header(name, value)
        if handler.command != "HEAD":
            handler.send_header("Content-Length", str(len(data)))
        handler.end_headers()
        if handler.command != "HEAD":
            handler.wfile.write(data)

    def _etag_after(self, method, bucket, key, query, body, status, data):
        """Keep ``etags`` up to date with a request on ``key`` that the server answered; the ETag that the
        reply about ``key`` is to carry, or None to leave it as it is."""
        if not key or status >= 300 or "uploadId" in query and method != "POST":
            return None
        with self.lock:
            if method == "POST" and "uploadId" in query and b"<Error>" not in data:
                names = [(int(node.findtext("{*}PartNumber") or node.findtext("PartNumber")),
                          node.findtext("{*}ETag") or node.findtext("ETag"))
                         for node in ElementTree.fromstring(body).iter() if node.tag.split("}")[-1] == "Part"]
                self.etags[(bucket, key)] = multipart_etag([etag for _, etag in sorted(names)])
                return self.etags[(bucket, key)]
            elif method in ("PUT", "DELETE"):
                self.etags.pop((bucket, key), None)
            return self.etags.get((bucket, key)) if method in ("GET", "HEAD") else None

    def _listing(self, bucket, data, url_encoded):
        """A ListObjectsV2 page with the ETags of the keys in ``etags`` replaced."""
        def one(match):
            block = match.group(0)
            name = _KEY.search(block)
            if name is None:
                return block
            key = html.unescape(name.group(1).decode())
            key = unquote(key) if url_encoded else key
            with self.lock:
                etag = self.etags.get((bucket, key))
            if etag is None:
                return block
            return _ETAG.sub(b"<ETag>&quot;" + etag.encode() + b"&quot;</ETag>", block, count=1)
        return _CONTENTS.sub(one, data)

    @contextlib.contextmanager
    def serving(self):
        with running(self.server):
            yield self


@pytest.fixture
def s3rver_behind_proxy(s3rver_endpoint, monkeypatch):
    """A fresh bucket of s3rver reached through a fresh ``S3rverProxy`` (its ``proxy``): objects uploaded in
    parts through it have the ETags S3 gives them."""
    without_aws_settings(monkeypatch)
    with S3rverProxy(s3rver_endpoint).serving() as proxy:
        bucket = S3rverBucket(proxy.url)
        bucket.proxy = proxy
        yield bucket
        bucket.check_pages()
