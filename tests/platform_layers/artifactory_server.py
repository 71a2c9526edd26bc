"""An Artifactory-like file server on 127.0.0.1 for the tests.

It answers the storage listing ``GET /artifactory/api/storage/<repo>/<folder>?list``
with "files", each with its "uri", "size", "lastModified" and checksums "sha1" and
"sha2" (404 for a folder it does not hold), ``PUT`` and ``GET`` of files under
``/artifactory/<repo>/<path>`` (a GET's reply carries the file's checksums in
``X-Checksum-Sha1``, ``X-Checksum-Sha256`` and ``X-Checksum-Md5``), and refuses
requests without valid Basic credentials (401 with a challenge). As Artifactory does, it reads
a request's path with the parameters of each segment (";" and what follows it in that segment: the
file's properties) left out, then percent-escapes decoded (as UTF-8), and its file list gives each
"uri" as "/" and the file's own name, not escaped. Switches make it
answer a fixed error status, send file bodies gzip-encoded, cut file bodies short
(the full length announced, half the bytes sent, the connection closed), list
without checksums or send replies without checksum headers, or answer listings
with a reply of the test's choosing. Every request is recorded as it arrived.
"""

import base64
import contextlib
import datetime
import gzip
import hashlib
import json
import posixpath
import threading
from urllib.parse import unquote, urlsplit

import pytest

from object_store import LoopbackHandler, LoopbackServer, request_body, running

USERNAME = "deployer"
API_KEY = "AKCp" + "5e9d1b" * 8
REPO = "models-local"


class ArtifactoryState:
    """Files, accounts, switches and the record of requests of one server."""

    def __init__(self):
        self.lock = threading.Lock()
        self.users = {USERNAME: API_KEY}
        self.files = {}  # (repo, path without leading "/") -> bytes
        self.modified = {}  # (repo, path) -> the time of its last PUT, in milliseconds since 1970
        self._clock = 0  # the time of the last PUT
        self.listing_checksums = True  # False: the file list gives no "sha1" or "sha2"
        self.checksum_headers = True  # False: GET replies carry no X-Checksum-* headers
        self.requests = []  # (method, raw path with query, Authorization header)
        self.fail_status = {}  # method -> status answered to every request of that method
        self.gzip_bodies = False  # send file bodies gzip-encoded
        self.listing_reply = None  # a JSON value answered to every listing instead of the real one
        self.cut_bodies = None  # a test on file paths: the bodies of those files are sent cut short
        self.port = None

    @property
    def url(self):
        return "http://127.0.0.1:{}".format(self.port)

    def put(self, path, data, repo=REPO):
        """Store ``data`` at ``path``; its modification time is now, and later than that of any earlier put
        (at the server's resolution of milliseconds)."""
        with self.lock:
            now = int(datetime.datetime.now(datetime.timezone.utc).timestamp() * 1000)
            now = self._clock = max(now, self._clock + 1)
            self.files[(repo, path.strip("/"))] = data
            self.modified[(repo, path.strip("/"))] = now

    def last_modified(self, path, repo=REPO):
        """The "lastModified" of the file at ``path`` as the file list gives it (ISO 8601 with milliseconds)."""
        with self.lock:
            stamp = self.modified.get((repo, path.strip("/")), 0)
        moment = datetime.datetime.fromtimestamp(stamp / 1000, datetime.timezone.utc)
        return moment.strftime("%Y-%m-%dT%H:%M:%S.") + "{:03d}Z".format(stamp % 1000)

    def get(self, path, repo=REPO):
        with self.lock:
            return self.files.get((repo, path.strip("/")))

    def sent(self, method=None):
        """The raw paths of the requests received, of one method or all."""
        with self.lock:
            return [path for m, path, _ in self.requests if method in (None, m)]

    def children(self, repo, folder):
        """Names of the files directly in ``folder``, or None when no file lies under it."""
        folder = folder.strip("/")
        prefix = folder + "/" if folder else ""
        with self.lock:
            paths = sorted(path for r, path in self.files if r == repo and path.startswith(prefix))
        if not paths:
            return None
        return [path[len(prefix):] for path in paths if "/" not in path[len(prefix):]]


def _clean(path):
    """A repository path with repeated and trailing "/" removed."""
    return posixpath.normpath("/" + path).lstrip("/") if path.strip("/") else ""


class _Handler(LoopbackHandler):
    content_type = "application/json"

    @property
    def state(self):
        return self.server.state

    def _error(self, status, message, headers=None):
        body = json.dumps({"errors": [{"status": status, "message": message}]}).encode()
        return self._send(status, body, headers)

    def _body(self):
        return request_body(self)

    def _authorised(self, header):
        if not header.startswith("Basic "):
            return False
        try:
            user, _, password = base64.b64decode(header[len("Basic "):]).decode().partition(":")
        except ValueError:
            return False
        return self.state.users.get(user) == password

    def _route(self):
        state = self.state
        header = self.headers.get("Authorization", "")
        with state.lock:
            state.requests.append((self.command, self.path, header))
            failure = state.fail_status.get(self.command)
        body = self._body() if self.command == "PUT" else b""
        if not self._authorised(header):
            return self._error(401, "Bad credentials",
                               {"WWW-Authenticate": 'Basic realm="Artifactory Realm"'})
        if failure is not None:
            return self._error(failure, "Switched to fail")
        parts = urlsplit(self.path)
        path = unquote("/".join(segment.partition(";")[0] for segment in parts.path.split("/")))
        if not path.startswith("/artifactory/"):
            return self._error(404, "Not Found")
        path = path[len("/artifactory/"):]
        if path.startswith("api/storage/") and self.command == "GET":
            repo, _, folder = path[len("api/storage/"):].partition("/")
            return self._listing(repo, _clean(folder), parts.query)
        repo, _, file_path = path.partition("/")
        file_path = _clean(file_path)
        if not repo or not file_path:
            return self._error(400, "Missing file path")
        if self.command == "PUT":
            state.put(file_path, body, repo)
            answer = {"repo": repo, "path": "/" + file_path, "size": str(len(body))}
            return self._send(201, json.dumps(answer).encode())
        if self.command == "GET":
            data = state.get(file_path, repo)
            if data is None:
                return self._error(404, "Could not find resource")
            checksums = {"X-Checksum-Sha1": hashlib.sha1(data).hexdigest(),
                         "X-Checksum-Sha256": hashlib.sha256(data).hexdigest(),
                         "X-Checksum-Md5": hashlib.md5(data).hexdigest()} if state.checksum_headers else {}
            if state.gzip_bodies:
                return self._send(200, gzip.compress(data), {"Content-Encoding": "gzip", **checksums},
                                  "application/octet-stream")
            if state.cut_bodies is not None and state.cut_bodies(file_path):
                return self._send_cut(data)
            return self._send(200, data, checksums, content_type="application/octet-stream")
        return self._error(405, "Method not allowed")

    def _listing(self, repo, folder, query):
        if query.split("&")[0] != "list":
            return self._error(400, "Only file listings are served")
        if self.state.listing_reply is not None:
            return self._send(200, json.dumps(self.state.listing_reply).encode())
        names = self.state.children(repo, folder)
        if names is None:
            return self._error(404, "Unable to find item")
        files = []
        for name in names:  # as the server's file list gives them: the size, time and digests of each file
            path = posixpath.join(folder, name)
            data = self.state.get(path, repo) or b""
            item = {"uri": "/" + name, "size": len(data), "lastModified": self.state.last_modified(path, repo),
                    "folder": False}
            if self.state.listing_checksums:
                item.update(sha1=hashlib.sha1(data).hexdigest(), sha2=hashlib.sha256(data).hexdigest())
            files.append(item)
        answer = {"uri": "{}/artifactory/api/storage/{}/{}".format(self.state.url, repo, folder),
                  "created": "2024-01-01T00:00:00.000Z", "files": files}
        return self._send(200, json.dumps(answer).encode())

    do_GET = do_PUT = do_POST = do_DELETE = _route


@contextlib.contextmanager
def serve():
    """Run an Artifactory-like server on a free port of 127.0.0.1; yields its state."""
    state = ArtifactoryState()
    server = LoopbackServer(_Handler)
    server.state = state
    state.port = server.server_address[1]
    with running(server):
        yield state


@pytest.fixture
def artifactory_server(monkeypatch):
    """A fresh, empty server that the HTTP clients reach without a proxy."""
    monkeypatch.setenv("NO_PROXY", "127.0.0.1,localhost")
    for name in ("HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"):
        monkeypatch.delenv(name, raising=False)
    with serve() as state:
        yield state
