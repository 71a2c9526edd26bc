"""An HTTPS object store on 127.0.0.1 for the tests: a throwaway certificate
authority, an endpoints document, a token endpoint that exchanges API keys
for bearer tokens, and the S3 calls the library makes (GetObject with
ranges, HeadObject, PutObject, multipart uploads and ListObjectsV2 in pages of
at most 1,000 keys), each refused without a valid bearer token. In plain-HTTP
mode the same store takes requests signed with Signature Version 4 instead
(in the Authorization header or presigned in the address), and checks each
signature against its access keys.

ETags are those S3 gives: the MD5 of an object stored in one piece, and for one
completed by a multipart upload the MD5 of its parts' binary MD5s followed by
"-" and the number of parts. The switch ``sse_etags`` gives ETags as a bucket
with server-side encryption does instead: an opaque value of 32 hex digits (and
"-<parts>" for a multipart upload) that is no MD5 of the bytes, the same for
one stored object and another for each upload."""

import contextlib
import datetime
import hashlib
import hmac
import ipaddress
import json
import re
import secrets
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, quote, unquote, urlsplit
from xml.etree import ElementTree

import pytest
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID

from harnock_botocore.oauth import GRANT_TYPE

API_KEY = "key-" + "7f3a9c" * 4
INSTANCE_ID = "crn:instance:0001"
ACCESS_KEY_ID = "AKIA" + "Q7XK2M" * 2 + "TEST"
SECRET_ACCESS_KEY = "s3cr3t/" + "Zb8pLw" * 5
# Keys in one ListObjectsV2 page, the service's default and largest page.
LIST_PAGE = 1000
_S3_NAMESPACE = "http://s3.amazonaws.com/doc/2006-03-01/"


def _certificate(subject, issuer, public_key, signing_key, *, ca, san=None):
    now = datetime.datetime.utcnow()
    builder = (x509.CertificateBuilder()
               .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, subject)]))
               .issuer_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, issuer)]))
               .public_key(public_key)
               .serial_number(x509.random_serial_number())
               .not_valid_before(now - datetime.timedelta(minutes=5))
               .not_valid_after(now + datetime.timedelta(days=1))
               .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True))
    if san:
        builder = builder.add_extension(x509.SubjectAlternativeName(san), critical=False)
    return builder.sign(signing_key, hashes.SHA256())


def make_tls_files(directory):
    """A throwaway CA and a server certificate for 127.0.0.1 and localhost,
    written under ``directory``; returns (ca file, cert file, key file)."""
    ca_key = ec.generate_private_key(ec.SECP256R1())
    ca_cert = _certificate("test CA", "test CA", ca_key.public_key(), ca_key, ca=True)
    key = ec.generate_private_key(ec.SECP256R1())
    san = [x509.IPAddress(ipaddress.ip_address("127.0.0.1")), x509.DNSName("localhost")]
    cert = _certificate("127.0.0.1", "test CA", key.public_key(), ca_key, ca=False, san=san)
    paths = directory / "ca.pem", directory / "server.pem", directory / "server.key"
    paths[0].write_bytes(ca_cert.public_bytes(serialization.Encoding.PEM))
    paths[1].write_bytes(cert.public_bytes(serialization.Encoding.PEM))
    paths[2].write_bytes(key.private_bytes(serialization.Encoding.PEM,
                                           serialization.PrivateFormat.PKCS8,
                                           serialization.NoEncryption()))
    return paths


class Stored(bytes):
    """The bytes of one stored object: each upload stores a new one (an ETag of the encrypting mode is drawn
    per stored object). ``parts`` holds the binary MD5s of the parts of an object completed by a multipart
    upload, in order, else None."""

    parts = None


def _error_xml(code, message):
    return ("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>{}</Code><Message>{}</Message>"
            "</Error>".format(code, message)).encode()


class ObjectStore:
    """State of the store and the record of what reached it."""

    def __init__(self):
        self.lock = threading.Lock()
        self.api_keys = {API_KEY}
        self.token_lifetime = 3600.0
        self.tokens = {}  # token -> monotonic expiry
        self.exchanges = []  # form fields of every token request
        self.requests = []  # (method, path, authorization, instance header) of storage calls
        self.buckets = {}
        self.uploads = {}
        self.document = None
        self.port = None
        self.tls = True  # False: plain HTTP, requests signed with Signature Version 4
        self.credentials = {ACCESS_KEY_ID: SECRET_ACCESS_KEY}
        self.etags = {}  # (id of stored bytes, encrypting mode) -> (the bytes, their ETag)
        self.sse_etags = False  # True: ETags as a bucket with server-side encryption gives them (no MD5)
        self.cut_bodies = None  # a test on keys: GETs of those objects send half the body, then close

    @property
    def host(self):
        return "127.0.0.1:{}".format(self.port)

    @property
    def url(self):
        return ("https://" if self.tls else "http://") + self.host

    def default_document(self):
        return {
            "identity-endpoints": {"iam-token": self.host, "iam-policy": "unused"},
            "service-endpoints": {
                "cross-region": {"us": {"public": {"us-geo": self.host},
                                        "private": {"us-geo": self.host}}},
                "regional": {"eu": {"public": {"eu-de": self.host}}},
            },
        }

    def put(self, bucket, key, data):
        """Store ``data`` under ``key`` as a new object, as a PutObject does."""
        self.buckets.setdefault(bucket, {})[key] = Stored(data)

    def etag(self, data):
        """The quoted ETag of the stored object ``data``, worked out once per object and mode (large objects
        are served many times in ranges): its MD5, the MD5 of its part MD5s and "-<parts>" for an object
        uploaded in parts, or in the encrypting mode a value drawn at random."""
        slot = (id(data), self.sse_etags)
        with self.lock:
            known = self.etags.get(slot)
        if known is not None and known[0] is data:
            return known[1]
        parts = getattr(data, "parts", None)
        if self.sse_etags:
            value = secrets.token_hex(16)
        elif parts is not None:
            value = hashlib.md5(b"".join(parts)).hexdigest()
        else:
            value = hashlib.md5(data).hexdigest()
        etag = '"{}"'.format(value if parts is None else "{}-{}".format(value, len(parts)))
        with self.lock:
            self.etags[slot] = (data, etag)
        return etag

    def part_etag(self, body):
        """The quoted ETag of an uploaded part: its MD5, or a value drawn at random in the encrypting mode."""
        return '"{}"'.format(secrets.token_hex(16) if self.sse_etags else hashlib.md5(body).hexdigest())

    def storage_requests(self):
        with self.lock:
            return list(self.requests)


def request_body(handler):
    """The whole body of the request ``handler`` reads: of its Content-Length, or chunked."""
    if handler.headers.get("Transfer-Encoding", "").lower() == "chunked":
        chunks = []
        while True:
            size = int(handler.rfile.readline().split(b";")[0], 16)
            if size == 0:
                while handler.rfile.readline() not in (b"\r\n", b"\n", b""):
                    pass
                return b"".join(chunks)
            chunks.append(handler.rfile.read(size))
            handler.rfile.readline()
    return handler.rfile.read(int(handler.headers.get("Content-Length") or 0))


class LoopbackHandler(BaseHTTPRequestHandler):
    """HTTP/1.1 with keep-alive, no request log, and whole replies of known length."""

    protocol_version = "HTTP/1.1"
    content_type = "application/octet-stream"
    write_chunk = 1 << 20
    # A reply's head and body leave in separate writes: without this, each reply waits for the
    # client's delayed acknowledgement (tens of milliseconds).
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def _send(self, status, body=b"", headers=None, content_type=None):
        self.send_response(status)
        self.send_header("Content-Type", content_type or self.content_type)
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            view = memoryview(body)
            for start in range(0, len(view), self.write_chunk):
                self.wfile.write(view[start:start + self.write_chunk])

    def _send_cut(self, body):
        """A 200 reply that announces the whole ``body``, sends its first half and closes the connection."""
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body[:len(body) // 2])
        self.close_connection = True


class _Handler(LoopbackHandler):
    content_type = "application/xml"

    @property
    def store(self):
        return self.server.store

    def _body(self):
        return self.rfile.read(int(self.headers.get("Content-Length") or 0))

    def _route(self):
        parts = urlsplit(self.path)
        query = parse_qs(parts.query, keep_blank_values=True)
        path = unquote(parts.path)
        if path == "/endpoints" and self.command == "GET":
            return self._send(200, json.dumps(self.store.document).encode(),
                              content_type="application/json")
        if path == "/oidc/token" and self.command == "POST":
            return self._token()
        authorization = self.headers.get("Authorization", "")
        body = self._body() if self.command in ("PUT", "POST") else b""
        with self.store.lock:
            self.store.requests.append((self.command, self.path, authorization,
                                        self.headers.get("harnock-service-instance-id")))
            if self.store.tls:
                token = authorization[len("Bearer "):] if authorization.startswith("Bearer ") else None
                valid = token in self.store.tokens and self.store.tokens[token] > time.monotonic()
            else:
                valid = self._signed(authorization, body)
        if not valid:
            return self._send(403, _error_xml("AccessDenied", "Access Denied"))
        bucket, _, key = path.lstrip("/").partition("/")
        return self._storage(bucket, key, query, body)

    def _token(self):
        form = parse_qs(self._body().decode())
        fields = {name: values[0] for name, values in form.items()}
        with self.store.lock:
            self.store.exchanges.append(fields)
            if fields.get("grant_type") != GRANT_TYPE or fields.get("apikey") not in self.store.api_keys:
                answer = json.dumps({"errorMessage": "Provided API key could not be found"}).encode()
                return self._send(400, answer, content_type="application/json")
            token = secrets.token_hex(16)
            self.store.tokens[token] = time.monotonic() + self.store.token_lifetime
            answer = {"access_token": token, "token_type": "Bearer",
                      "expires_in": self.store.token_lifetime}
        return self._send(200, json.dumps(answer).encode(), content_type="application/json")

    def _storage(self, bucket, key, query, body):
        store = self.store
        if self.command == "PUT" and not key:
            store.buckets.setdefault(bucket, {})
            return self._send(200)
        if bucket not in store.buckets:
            return self._send(404, _error_xml("NoSuchBucket", "The specified bucket does not exist."))
        objects = store.buckets[bucket]
        if self.command == "GET" and not key and query.get("list-type") == ["2"]:
            return self._list(bucket, objects, query)
        if self.command in ("GET", "HEAD"):
            if key not in objects:
                return self._send(404, _error_xml("NoSuchKey", "The specified key does not exist."))
            if self.command == "GET" and store.cut_bodies is not None and store.cut_bodies(key):
                return self._send_cut(objects[key])
            return self._object(objects[key])
        if self.command == "PUT" and "uploadId" in query:
            upload = store.uploads[query["uploadId"][0]]
            upload[int(query["partNumber"][0])] = body
            return self._send(200, headers={"ETag": store.part_etag(body)})
        if self.command == "PUT":
            objects[key] = Stored(body)
            return self._send(200, headers={"ETag": store.etag(objects[key])})
        if self.command == "POST" and "uploads" in query:
            upload_id = secrets.token_hex(8)
            store.uploads[upload_id] = {}
            answer = ("<InitiateMultipartUploadResult><Bucket>{}</Bucket><Key>{}</Key><UploadId>{}"
                      "</UploadId></InitiateMultipartUploadResult>".format(bucket, key, upload_id))
            return self._send(200, answer.encode())
        if self.command == "POST" and "uploadId" in query:
            upload = store.uploads.pop(query["uploadId"][0])
            numbers = [int(node.text) for node in ElementTree.fromstring(body).iter()
                       if node.tag.endswith("PartNumber")]
            stored = Stored(b"".join(upload[number] for number in numbers))
            stored.parts = tuple(hashlib.md5(upload[number]).digest() for number in numbers)
            objects[key] = stored
            answer = ("<CompleteMultipartUploadResult><Bucket>{}</Bucket><Key>{}</Key><ETag>{}"
                      "</ETag></CompleteMultipartUploadResult>".format(bucket, key, store.etag(stored)))
            return self._send(200, answer.encode())
        if self.command == "DELETE" and "uploadId" in query:
            store.uploads.pop(query["uploadId"][0], None)
            return self._send(204)
        return self._send(501, _error_xml("NotImplemented", "Not implemented"))

    def _signed(self, authorization, body):
        """Whether the request carries a valid Signature Version 4 of one of the store's keys,
        in its Authorization header or, for a presigned address, in its query."""
        parts = urlsplit(self.path)
        pairs = sorted(pair.partition("=")[::2] for pair in parts.query.split("&") if pair)
        query = dict(pairs)
        if "X-Amz-Signature" in query:
            credential = unquote(query.get("X-Amz-Credential", ""))
            authorization = "AWS4-HMAC-SHA256 Credential={}, SignedHeaders={}, Signature={}".format(
                credential, unquote(query.get("X-Amz-SignedHeaders", "")), query["X-Amz-Signature"])
            payload, amz_date = "UNSIGNED-PAYLOAD", query.get("X-Amz-Date", "")
            pairs = [pair for pair in pairs if pair[0] != "X-Amz-Signature"]
        else:
            payload, amz_date = self.headers.get("x-amz-content-sha256", ""), self.headers.get("x-amz-date", "")
        match = re.fullmatch(r"AWS4-HMAC-SHA256 Credential=([^/]+)/(\d{8})/([^/]+)/s3/aws4_request, "
                             r"SignedHeaders=([^,]+), Signature=([0-9a-f]{64})", authorization)
        if not match:
            return False
        key_id, day, region, signed_headers, signature = match.groups()
        secret = self.store.credentials.get(key_id)
        if secret is None or (payload != "UNSIGNED-PAYLOAD" and payload != hashlib.sha256(body).hexdigest()):
            return False
        names = signed_headers.split(";")
        canonical = "\n".join([
            self.command, parts.path, "&".join("{}={}".format(k, v) for k, v in pairs),
            "".join("{}:{}\n".format(name, " ".join((self.headers.get(name) or "").split())) for name in names),
            signed_headers, payload])
        scope = "{}/{}/s3/aws4_request".format(day, region)
        to_sign = "\n".join(["AWS4-HMAC-SHA256", amz_date, scope,
                             hashlib.sha256(canonical.encode()).hexdigest()])
        key = ("AWS4" + secret).encode()
        for step in (day, region, "s3", "aws4_request"):
            key = hmac.new(key, step.encode(), hashlib.sha256).digest()
        expected = hmac.new(key, to_sign.encode(), hashlib.sha256).hexdigest()
        return hmac.compare_digest(expected, signature)

    def _list(self, bucket, objects, query):
        """One ListObjectsV2 page: keys after the continuation token, in key order."""
        prefix = query.get("prefix", [""])[0]
        limit = min(int(query.get("max-keys", [LIST_PAGE])[0]), LIST_PAGE)
        after = query.get("continuation-token", query.get("start-after", [""]))[0]
        keys = sorted(key for key in list(objects) if key.startswith(prefix) and key > after)
        page, truncated = keys[:limit], len(keys) > limit
        encode = (lambda text: quote(text, safe="/")) if query.get("encoding-type") == ["url"] else (lambda t: t)
        root = ElementTree.Element("ListBucketResult", xmlns=_S3_NAMESPACE)
        for name, value in (("Name", bucket), ("Prefix", encode(prefix)), ("KeyCount", len(page)),
                            ("MaxKeys", limit), ("IsTruncated", "true" if truncated else "false")):
            ElementTree.SubElement(root, name).text = str(value)
        if query.get("encoding-type") == ["url"]:
            ElementTree.SubElement(root, "EncodingType").text = "url"
        if truncated:
            ElementTree.SubElement(root, "NextContinuationToken").text = page[-1]
        for key in page:
            item = ElementTree.SubElement(root, "Contents")
            for name, value in (("Key", encode(key)), ("LastModified", "2024-01-01T00:00:00.000Z"),
                                ("ETag", self.store.etag(objects[key])),
                                ("Size", len(objects[key])), ("StorageClass", "STANDARD")):
                ElementTree.SubElement(item, name).text = str(value)
        return self._send(200, ElementTree.tostring(root, xml_declaration=True, encoding="UTF-8"))

    def _object(self, data):
        headers = {"ETag": self.store.etag(data), "Accept-Ranges": "bytes",
                   "Last-Modified": "Mon, 01 Jan 2024 00:00:00 GMT"}
        match = re.fullmatch(r"bytes=(\d+)-(\d*)", self.headers.get("Range", ""))
        if match and self.command == "GET":
            first = int(match.group(1))
            last = int(match.group(2)) if match.group(2) else len(data) - 1
            last = min(last, len(data) - 1)
            headers["Content-Range"] = "bytes {}-{}/{}".format(first, last, len(data))
            return self._send(206, data[first:last + 1], headers, "binary/octet-stream")
        if self.command == "HEAD":
            self.send_response(200)
            for name, value in headers.items():
                self.send_header(name, value)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            return None
        return self._send(200, data, headers, "binary/octet-stream")

    do_GET = do_HEAD = do_PUT = do_POST = do_DELETE = _route


class LoopbackServer(ThreadingHTTPServer):
    """A threaded HTTP server on a free port of 127.0.0.1 that stays quiet when a
    client drops its connection."""

    daemon_threads = True

    def __init__(self, handler):
        super().__init__(("127.0.0.1", 0), handler)

    def handle_error(self, request, client_address):
        if not isinstance(sys.exc_info()[1], (ConnectionError, ssl.SSLError)):
            super().handle_error(request, client_address)


@contextlib.contextmanager
def running(server):
    """Serve ``server`` on a thread for the duration of the block."""
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        yield server
    finally:
        server.shutdown()
        server.server_close()
        thread.join()


@contextlib.contextmanager
def serve(tls_files=None):
    """Run an ``ObjectStore`` on a free port of 127.0.0.1: over HTTPS with bearer
    tokens, or without ``tls_files`` over plain HTTP with signed requests."""
    store = ObjectStore()
    server = LoopbackServer(_Handler)
    server.store = store
    if tls_files is None:
        store.tls = False
    else:
        _, cert, key = tls_files
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(str(cert), str(key))
        server.socket = context.wrap_socket(server.socket, server_side=True)
    store.port = server.server_address[1]
    store.document = store.default_document()
    with running(server):
        yield store


@pytest.fixture(scope="session")
def tls_files(tmp_path_factory):
    return make_tls_files(tmp_path_factory.mktemp("tls"))


@pytest.fixture
def object_store(tls_files, monkeypatch):
    """A fresh store whose CA the HTTP clients trust."""
    monkeypatch.setenv("AWS_CA_BUNDLE", str(tls_files[0]))
    monkeypatch.setenv("REQUESTS_CA_BUNDLE", str(tls_files[0]))
    monkeypatch.setenv("NO_PROXY", "127.0.0.1,localhost")
    for name in ("HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"):
        monkeypatch.delenv(name, raising=False)
    with serve(tls_files) as store:
        yield store


def without_aws_settings(monkeypatch):
    """Keep proxies, AWS settings of the environment and the user's AWS files away from the clients."""
    monkeypatch.setenv("NO_PROXY", "127.0.0.1,localhost")
    for name in ("HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "AWS_PROFILE", "AWS_DEFAULT_REGION",
                 "AWS_REGION", "AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN"):
        monkeypatch.delenv(name, raising=False)
    monkeypatch.setenv("AWS_CONFIG_FILE", "/nonexistent/aws-config")
    monkeypatch.setenv("AWS_SHARED_CREDENTIALS_FILE", "/nonexistent/aws-credentials")


@pytest.fixture
def s3_store(monkeypatch):
    """A fresh plain-HTTP store taking signed requests, with no AWS settings from
    the environment or the user's files reaching the clients."""
    without_aws_settings(monkeypatch)
    with serve() as store:
        yield store
