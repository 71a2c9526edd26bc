"""The Artifactory and S3 remotes against real servers on 127.0.0.1."""
import gzip
import logging
import os
import threading
import zipfile

import botocore.client
import pytest
import requests

from artifactory_server import API_KEY, REPO, USERNAME
from object_store import ACCESS_KEY_ID, SECRET_ACCESS_KEY

from divevi_ro_zera.deps.brevane_core import ModuleBase
from divevi_ro_zera.deps.brevane_core.beta import remotes
from catalog_blocks import ArimaBlock
from store_paths import commit_signature

from divevi_ro_zera.deps.brevane_core.beta.catalog import ArtifactCatalog, Repository
from divevi_ro_zera.deps.brevane_core.beta.remotes import ArtifactoryRemote, RemoteClient, S3Remote
from divevi_ro_zera.deps.brevane_core.beta.remotes import artifactory as artifactory_module
from divevi_ro_zera.deps.brevane_core.beta.remotes import s3 as s3_module
from divevi_ro_zera.deps.brevane_core.beta.remotes.s3 import ProgressPercentage
from divevi_ro_zera.deps.brevane_core.toolkit.errors import error_code_of

BUCKET = "models"


def payload(size, seed=0):
    """``size`` bytes that differ from chunk to chunk, so misplaced chunks show."""
    block = bytes((seed + i * 7) % 251 for i in range(251))
    return (block * (size // len(block) + 1))[:size]


def write(path, data):
    with open(path, "wb") as fh:
        fh.write(data)
    return str(path)


def read(path):
    with open(path, "rb") as fh:
        return fh.read()


@pytest.fixture
def art(artifactory_server):
    return ArtifactoryRemote(artifactory_server.url, REPO, USERNAME, API_KEY)


@pytest.fixture
def s3(s3_store):
    s3_store.buckets[BUCKET] = {}
    return S3Remote(BUCKET, ACCESS_KEY_ID, SECRET_ACCESS_KEY, s3_store.url)


def test_package_offers_both_remotes():
    assert remotes.ArtifactoryRemote is ArtifactoryRemote and remotes.S3Remote is S3Remote
    assert ArtifactoryRemote.__bases__ == (RemoteClient,) and S3Remote.__bases__ == (RemoteClient,)
    assert s3_module.BotoClientConfig is botocore.client.Config
    assert s3_module.log.name == "S3REMOTE"


# --- Artifactory ----------------------------------------------------------------------------------------

@pytest.mark.parametrize("url, repo, api, files", [
    ("http://h:8081", "r", "http://h:8081/artifactory/api/storage/r", "http://h:8081/artifactory/r"),
    ("http://h:8081/", "r", "http://h:8081/artifactory/api/storage/r", "http://h:8081/artifactory/r"),
    ("http://h/prefix", "r", "http://h/prefix/artifactory/api/storage/r", "http://h/prefix/artifactory/r"),
    ("http://h", "/r", "/r", "/r"),
    ("http://h", "", "http://h/artifactory/api/storage/", "http://h/artifactory/"),
])
def test_base_addresses(url, repo, api, files):
    remote = ArtifactoryRemote(url, repo, "u", "secret")
    assert (remote.api_base_url, remote.file_io_base_url) == (api, files)
    assert (remote.username, remote.password) == ("u", "secret")
    assert "secret" not in repr(remote)


def test_artifactory_listing(art, artifactory_server, capsys):
    for name in ("b", "a", "sub/c"):
        artifactory_server.put(f"d/{name}", b"x")
    assert art.list("d") == ["a", "b"]
    # A folder ending with "/" is sent with two "/" before the query, as given.
    assert art.list("d/") == ["a", "b"]
    assert artifactory_server.sent()[-2:] == [f"/artifactory/api/storage/{REPO}/d/?list",
                                              f"/artifactory/api/storage/{REPO}/d//?list"]
    assert art.list("missing") == []
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("reply, expected", [
    ({"files": [{"uri": "/one"}, {"uri": "//two"}, {"uri": "three"}]}, ["one", "two", "three"]),
    ({"files": []}, []),
    ({"uri": "/x", "children": []}, KeyError),
    ({"files": [{"size": 1}]}, KeyError),
])
def test_artifactory_listing_replies(art, artifactory_server, capsys, reply, expected):
    artifactory_server.listing_reply = reply
    if isinstance(expected, type):
        with pytest.raises(expected):
            art.list("d")
    else:
        assert art.list("d") == expected
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("method, status, call, message", [
    ("GET", 403, lambda r, tmp: r.list("d"), "Failed to list files in d"),
    ("GET", 500, lambda r, tmp: r.list("d"), "Failed to list files in d"),
    ("PUT", 500, lambda r, tmp: r.upload(write(tmp / "src", b"abc"), "d/f"), "Failed to upload file {tmp}/src"),
    ("PUT", 403, lambda r, tmp: r.upload(write(tmp / "src", b"abc"), "d/f"), "Failed to upload file {tmp}/src"),
    ("GET", 403, lambda r, tmp: r.download("d/f", str(tmp / "out")), "Failed to download file d/f"),
])
def test_artifactory_error_status_prints_one_line_and_reraises(art, artifactory_server, capsys, tmp_path,
                                                               method, status, call, message):
    artifactory_server.put("d/f", b"stored")
    artifactory_server.fail_status[method] = status
    with pytest.raises(requests.exceptions.HTTPError) as info:
        call(art, tmp_path)
    assert info.value.response.status_code == status
    assert capsys.readouterr().out == message.format(tmp=tmp_path) + "\n"
    assert not (tmp_path / "out").exists()
    assert artifactory_server.get("d/f") == b"stored"


def test_bad_credentials_fail_without_showing_the_key(artifactory_server, capsys, tmp_path):
    remote = ArtifactoryRemote(artifactory_server.url, REPO, USERNAME, "wrong-" + API_KEY)
    artifactory_server.put("d/f", b"x")
    for call in (lambda: remote.list("d"), lambda: remote.download("d/f", str(tmp_path / "out"))):
        with pytest.raises(requests.exceptions.HTTPError) as info:
            call()
        assert info.value.response.status_code == 401
        assert "Basic" in info.value.response.headers["WWW-Authenticate"]
        assert API_KEY not in str(info.value)
    out = capsys.readouterr().out
    assert out == "Failed to list files in d\nFailed to download file d/f\n" and API_KEY not in out
    assert not (tmp_path / "out").exists()


def test_artifactory_upload(art, artifactory_server, capsys, tmp_path):
    source = write(tmp_path / "archive.zip", payload(2_500_000))
    assert art.upload(source, "blocks/a/b/m.zip") is None
    assert artifactory_server.get("blocks/a/b/m.zip") == read(source)
    # An upload replaces what the path held.
    art.upload(write(tmp_path / "small", b"new"), "blocks/a/b/m.zip")
    assert artifactory_server.get("blocks/a/b/m.zip") == b"new"
    assert artifactory_server.sent("PUT") == [f"/artifactory/{REPO}/blocks/a/b/m.zip"] * 2
    before = len(artifactory_server.sent())
    with pytest.raises(FileNotFoundError):
        art.upload(str(tmp_path / "absent"), "d/absent")
    assert len(artifactory_server.sent()) == before and capsys.readouterr().out == ""


@pytest.mark.parametrize("size", [0, 1, 1_000_000, 2_500_000])
def test_artifactory_download_replaces_the_file_whole(art, artifactory_server, tmp_path, size):
    data = payload(size, seed=3)
    artifactory_server.put("d/f", data)
    destination = write(tmp_path / "out", b"old content that is longer than one byte")
    assert art.download("d/f", destination) is None
    assert read(destination) == data


def test_artifactory_download_failures_leave_no_file(art, artifactory_server, capsys, tmp_path):
    with pytest.raises(requests.exceptions.HTTPError) as info:
        art.download("d/missing", str(tmp_path / "out"))
    assert info.value.response.status_code == 404
    assert capsys.readouterr().out == "Failed to download file d/missing\n"
    assert os.listdir(tmp_path) == []
    artifactory_server.put("d/f", b"x")
    with pytest.raises(FileNotFoundError):
        art.download("d/f", str(tmp_path / "no-folder" / "out"))
    assert capsys.readouterr().out == ""


def test_artifactory_download_keeps_the_body_as_transferred(art, artifactory_server, tmp_path):
    data = payload(300_000, seed=5)
    artifactory_server.put("d/f", data)
    artifactory_server.gzip_bodies = True
    art.download("d/f", str(tmp_path / "out"))
    written = read(tmp_path / "out")
    assert written != data and gzip.decompress(written) == data


class Stream:
    """A reply body that serves ``data`` and fails once ``fail_after`` reads were served."""

    def __init__(self, data, fail_after=None):
        self.data, self.fail_after, self.reads, self.closed = data, fail_after, [], False

    def read(self, amount):
        if self.fail_after is not None and len(self.reads) == self.fail_after:
            raise ConnectionResetError("connection lost")
        start = sum(len(r) for r in self.reads)
        chunk = self.data[start:start + amount]
        self.reads.append(chunk)
        return chunk

    def close(self):
        self.closed = True


class Reply:
    def __init__(self, stream, headers=None):
        self.raw, self.headers = stream, headers or {}


@pytest.mark.parametrize("fail_after", [None, 0, 2])
def test_download_chunks(tmp_path, fail_after):
    stream = Stream(payload(2_500_000), fail_after)
    destination = str(tmp_path / "out")
    if fail_after is None:
        assert ArtifactoryRemote._download_chunks(Reply(stream), destination) == destination
        assert read(destination) == stream.data
        assert [len(r) for r in stream.reads] == [1_000_000, 1_000_000, 500_000, 0]
    else:
        with pytest.raises(ConnectionResetError):
            ArtifactoryRemote._download_chunks(Reply(stream), destination)
        assert not os.path.exists(destination)
    assert stream.closed
    small = Stream(b"abcdefg")
    ArtifactoryRemote._download_chunks(Reply(small), destination, chunk_size=3)
    assert read(destination) == b"abcdefg" and [len(r) for r in small.reads] == [3, 3, 1, 0]


@pytest.mark.parametrize("announced, sent", [(2_500_000, 1_000_000), (10, 0), (10, 11), (0, 1)])
def test_download_chunks_refuses_a_body_of_another_length(tmp_path, announced, sent):
    destination = write(tmp_path / "out", b"kept")
    stream = Stream(payload(sent))
    with pytest.raises(ConnectionError, match=f"the {announced} bytes it announced"):
        ArtifactoryRemote._download_chunks(Reply(stream, {"Content-Length": str(announced)}), destination)
    assert read(destination) == b"kept" and os.listdir(tmp_path) == ["out"] and stream.closed
    whole = Stream(payload(sent))
    ArtifactoryRemote._download_chunks(Reply(whole, {"Content-Length": str(sent)}), destination)
    assert read(destination) == whole.data


def test_download_chunks_closes_the_stream_when_the_file_cannot_be_opened(tmp_path):
    stream = Stream(b"x")
    with pytest.raises(FileNotFoundError):
        ArtifactoryRemote._download_chunks(Reply(stream), str(tmp_path / "none" / "out"))
    assert stream.closed and stream.reads == []


def test_artifactory_chunk_size_is_a_decimal_million():
    assert artifactory_module._CHUNK_SIZE == 1000000


# --- S3 -------------------------------------------------------------------------------------------------

def test_s3_client_configuration(s3_store, monkeypatch):
    given = []

    def recording_config(**kwargs):
        given.append(kwargs)
        return botocore.client.Config(**kwargs)

    monkeypatch.setattr(s3_module, "BotoClientConfig", recording_config)
    environment = dict(os.environ)
    remote = S3Remote(BUCKET, ACCESS_KEY_ID, SECRET_ACCESS_KEY, s3_store.url)
    S3Remote(BUCKET, ACCESS_KEY_ID, SECRET_ACCESS_KEY, s3_store.url, 30, connect_timeout=3, max_attempts=2)
    assert given == [{"read_timeout": 120.0, "connect_timeout": 10.0, "retries": {"max_attempts": 0}},
                     {"read_timeout": 30.0, "connect_timeout": 3.0, "retries": {"max_attempts": 2}}]
    assert all(type(g["read_timeout"]) is float and type(g["connect_timeout"]) is float for g in given)
    assert remote.bucket == BUCKET and remote.client.meta.endpoint_url == s3_store.url
    assert remote.client.meta.config.read_timeout == 120.0 and remote.client.meta.config.connect_timeout == 10.0
    assert remote.client.meta.region_name == "us-east-1"
    # The credentials reach the client and nothing else.
    assert dict(os.environ) == environment
    assert vars(remote).keys() == {"bucket", "client"}


GOOD = dict(bucket=BUCKET, access_key_id="a", secret_access_key="s", endpoints="http://127.0.0.1:9",
            read_timeout=1, connect_timeout=1, max_attempts=1)


@pytest.mark.parametrize("bad, code", [
    ({"bucket": None, "access_key_id": 1}, "<COR00859207E>"),
    ({"access_key_id": b"a"}, "<COR67757676E>"),
    ({"secret_access_key": None}, "<COR38256218E>"),
    ({"endpoints": ["http://127.0.0.1:9"]}, "<COR02124016E>"),
    ({"read_timeout": 1.5}, "<COR36997701E>"),
    ({"connect_timeout": "10"}, "<COR17541074E>"),
    ({"max_attempts": 0.0}, "<COR98188577E>"),
])
def test_s3_constructor_checks(bad, code):
    with pytest.raises(TypeError) as info:
        S3Remote(**{**GOOD, **bad})
    assert error_code_of(info.value) == code


@pytest.mark.parametrize("call, code", [
    (lambda r: r.list(None), "<COR11286273E>"),
    (lambda r: r.upload(b"src", "k"), "<COR84770267E>"),
    (lambda r: r.upload("src", None), "<COR67235207E>"),
    (lambda r: r.download(1, "out"), "<COR35880262E>"),
    (lambda r: r.download("k", None), "<COR75081224E>"),
])
def test_s3_operation_checks_send_nothing(s3, s3_store, call, code):
    with pytest.raises(TypeError) as info:
        call(s3)
    assert error_code_of(info.value) == code and s3_store.storage_requests() == []


def test_s3_listing(s3, s3_store):
    for key in ("commits/", "commits/a", "commits/sub/b", "commits_old/c", "other/a",
                "blocks/categories/test.zip"):
        s3_store.put(BUCKET, key, b"x")
    assert s3.list("commits/") == ["a", "b"]
    # The prefix is a folder: its neighbour "commits_old/" is not listed.
    assert s3.list("commits") == ["a", "b"]
    assert s3.list("blocks/categories/") == ["test.zip"]
    assert s3.list("") == ["test.zip", "a", "b", "c", "a"]
    assert s3.list("nothing") == []


@pytest.mark.parametrize("count, pages", [(999, 1), (1000, 1), (1001, 2), (2005, 3)])
def test_s3_listing_reads_every_page(s3, s3_store, count, pages):
    s3_store.buckets[BUCKET] = {f"k/{i:05d}": b"" for i in range(count)}
    assert s3.list("k") == [f"{i:05d}" for i in range(count)]
    assert [r[0] for r in s3_store.storage_requests()] == ["GET"] * pages


@pytest.mark.parametrize("call, code, message", [
    (lambda r, tmp: r.list("k"), "<COR27484357E>", "Failed to list files in folder k."),
    (lambda r, tmp: r.upload(write(tmp / "src", b"abc"), "k"), "<COR85263832E>", "Failed to upload file {tmp}/src."),
    (lambda r, tmp: r.download("k", str(tmp / "out")), "<COR32359221E>", "Failed to download file k."),
])
@pytest.mark.parametrize("fault", ["no bucket", "wrong secret"])
def test_s3_store_failures_are_coded(s3_store, tmp_path, caplog, call, code, message, fault):
    s3_store.buckets["other"] = {"k": b"x"}
    bucket, secret = ("absent", SECRET_ACCESS_KEY) if fault == "no bucket" else ("other", "wrong")
    remote = S3Remote(bucket, ACCESS_KEY_ID, secret, s3_store.url)
    with pytest.raises(Exception) as info:
        call(remote, tmp_path)
    assert type(info.value) is Exception and str(info.value) == message.format(tmp=tmp_path)
    assert error_code_of(info.value) == code
    cause = info.value.__cause__
    chain = [cause, cause.__context__]
    # The store's refusal: boto3's error, or its upload error that quotes it (boto3 does not always chain
    # the error it wraps when the transfer ran in one of its worker threads).
    assert any(isinstance(e, botocore.exceptions.ClientError) for e in chain) \
        or "upload" in message and type(cause).__name__ == "S3UploadFailedError" \
        and ("AccessDenied" in str(cause) or "NoSuchBucket" in str(cause)), repr(chain)
    assert not (tmp_path / "out").exists()
    assert [r.getMessage().startswith(code) for r in caplog.records
            if r.name.endswith("S3REMOTE") and r.levelno == logging.ERROR] == [True]


def test_s3_download_is_one_request_and_a_missing_key_fails_coded(s3, s3_store, tmp_path):
    s3_store.put(BUCKET, "k", payload(1000))
    s3.download("k", str(tmp_path / "k"))
    assert read(tmp_path / "k") == payload(1000) and [r[0] for r in s3_store.storage_requests()] == ["GET"]
    with pytest.raises(Exception, match=r"^Failed to download file \.models/x\.$") as info:
        s3.download(".models/x", str(tmp_path / "out"))
    assert error_code_of(info.value) == "<COR32359221E>"
    assert [r[0] for r in s3_store.storage_requests()] == ["GET", "GET"]
    assert os.listdir(tmp_path) == ["k"]


@pytest.mark.parametrize("kind", ["artifactory", "s3", "a client of three operations"])
def test_a_bounded_download_keeps_nothing_past_its_bound_and_tells_absence(request, tmp_path, capsys, caplog, kind):
    if kind == "artifactory":
        remote, server = request.getfixturevalue("art"), request.getfixturevalue("artifactory_server")
        gets = lambda: [p for p in server.sent("GET") if "/api/" not in p]  # noqa: E731
    else:
        remote, server = request.getfixturevalue("s3"), request.getfixturevalue("s3_store")
        gets = lambda: [r for r in server.storage_requests() if r[0] == "GET"]  # noqa: E731
    if kind == "a client of three operations":
        class Plain:
            def list(self, path):
                return remote.list(path)

            def download(self, source, target):
                return remote.download(source, target)
        client = Plain()
    else:
        client = remote
    remote.upload(write(tmp_path / "src", payload(5000)), ".models/x")
    os.remove(tmp_path / "src")
    destination = write(tmp_path / "out", b"kept")
    before = len(gets())
    assert remotes.base.download_at_most(client, ".models/x", destination, 4999) is False
    assert read(destination) == b"kept" and os.listdir(tmp_path) == ["out"] and len(gets()) == before + 1
    assert remotes.base.download_at_most(client, ".models/x", destination, 5000) is True
    assert read(destination) == payload(5000)
    if kind != "a client of three operations":  # the library's remotes tell a missing file from a failure
        capsys.readouterr()
        caplog.clear()
        with pytest.raises(FileNotFoundError):
            remote.download_at_most(".models/absent", destination, 10)
        assert capsys.readouterr().out == "" and not [r for r in caplog.records if r.levelno >= logging.ERROR]
        assert read(destination) == payload(5000)


def test_s3_upload_of_a_missing_file_is_not_coded(s3, s3_store, tmp_path):
    with pytest.raises(FileNotFoundError) as info:
        s3.upload(str(tmp_path / "absent"), "k")
    assert error_code_of(info.value) is None and s3_store.storage_requests() == []


@pytest.mark.parametrize("size", [0, 1024, 9_000_000])
def test_s3_transfers(s3, s3_store, tmp_path, size):
    data = payload(size, seed=11)
    assert s3.upload(write(tmp_path / "src", data), "blocks/a/b/m.zip") is None
    assert s3_store.buckets[BUCKET]["blocks/a/b/m.zip"] == data
    destination = write(tmp_path / "out", b"older and longer content")
    assert s3.download("blocks/a/b/m.zip", destination) is None
    assert read(destination) == data


def progress_lines(caplog):
    return [r.getMessage() for r in caplog.records if r.name.endswith("S3REMOTE") and r.levelno == logging.INFO]


def test_progress_lines(s3, s3_store, tmp_path, caplog):
    caplog.set_level(logging.INFO, logger="divevi_ro_zera.channel.S3REMOTE")
    source = write(tmp_path / "src", payload(1024))
    s3_store.put(BUCKET, "k", payload(1024))
    up = ProgressPercentage(s3.client, BUCKET, source, download=False)
    down = ProgressPercentage(s3.client, BUCKET, "k", download=True)
    assert (up._size, type(up._size), up.progress_bar.total) == (1024.0, float, 1024.0)
    assert (down._size, type(down._size), down.progress_bar.total) == (1024, int, 1024)
    assert up.progress_bar.desc == f"Transfer progress for file: {source}: "  # the bar adds ": "
    assert down.progress_bar.desc == "Transfer progress for file: k: "
    assert up.progress_bar.bar_format == "{l_bar}{bar:20}{r_bar}"
    up(512)
    down(1024)
    assert progress_lines(caplog) == [f"File transfer progress: {source} 512 / 1024.0  50.00",
                                      "File transfer progress: k 1024 / 1024  100.00"]
    assert up.progress_bar.n == 512


def test_empty_transfers_report_complete(s3, s3_store, tmp_path, caplog):
    caplog.set_level(logging.INFO, logger="divevi_ro_zera.channel.S3REMOTE")
    source = write(tmp_path / "empty", b"")
    s3.upload(source, "e")
    s3.download("e", str(tmp_path / "back"))
    up = ProgressPercentage(s3.client, BUCKET, source, download=False)
    up(0)
    assert progress_lines(caplog)[-1] == f"File transfer progress: {source} 0 / 0.0  100.00"
    assert read(tmp_path / "back") == b""


def test_progress_from_many_threads(s3, s3_store, tmp_path, caplog):
    caplog.set_level(logging.INFO, logger="divevi_ro_zera.channel.S3REMOTE")
    first = ProgressPercentage(s3.client, BUCKET, write(tmp_path / "a", b"a" * 800), download=False)
    second = ProgressPercentage(s3.client, BUCKET, write(tmp_path / "b", b"b" * 400), download=False)

    def feed(callback, times):
        for _ in range(times):
            callback(1)

    threads = [threading.Thread(target=feed, args=(cb, 100)) for cb in [first] * 8 + [second] * 4]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert (first._seen_so_far, first.progress_bar.n, second._seen_so_far, second.progress_bar.n) == (800, 800, 400, 400)
    for name, total in (("a", 800), ("b", 400)):
        counts = [int(line.split()[-4]) for line in progress_lines(caplog) if line.split()[3].endswith("/" + name)]
        assert counts == list(range(1, total + 1))


@pytest.mark.parametrize("kind", ["artifactory", "s3"])
def test_a_download_cut_short_fails_and_leaves_the_file_as_it_was(request, tmp_path, kind):
    remote = {"artifactory": lambda: request.getfixturevalue("art"), "s3": lambda: request.getfixturevalue("s3")}[kind]()
    server = request.getfixturevalue("artifactory_server" if kind == "artifactory" else "s3_store")
    data = payload(300_000, seed=1)
    remote.upload(write(tmp_path / "src", data), "blocks/a/b/m.zip")
    os.remove(tmp_path / "src")
    destination = write(tmp_path / "out", b"older content")
    server.cut_bodies = lambda path: True
    with pytest.raises(Exception) as info:
        remote.download("blocks/a/b/m.zip", destination)
    if kind == "artifactory":
        assert type(info.value) is ConnectionError and "ended after 150000 of the 300000 bytes" in str(info.value)
    else:
        assert str(info.value) == "Failed to download file blocks/a/b/m.zip."
        assert error_code_of(info.value) == "<COR32359221E>"
    assert read(destination) == b"older content" and os.listdir(tmp_path) == ["out"]
    server.cut_bodies = None
    remote.download("blocks/a/b/m.zip", destination)
    assert read(destination) == data


# --- a repository mirrored through each remote ----------------------------------------------------------

class Forecaster(ModuleBase):
    __module__ = "divevi_ro_zera.blocks.forecasting.arima"
    MODULE_ID = "forecasting.arima"

    def __init__(self, size=0):
        self.size = size

    def save(self, path):
        super().save(path)
        with open(os.path.join(path, "weights.bin"), "wb") as fh:
            fh.write(payload(self.size, seed=self.size % 97))


@pytest.mark.parametrize("kind", ["artifactory", "s3"])
def test_push_fetch_pull_round_trip(request, tmp_path, kind):
    remote_of = {"artifactory": lambda: request.getfixturevalue("art"), "s3": lambda: request.getfixturevalue("s3")}
    origin = Repository(str(tmp_path / "origin"), remote_of[kind]())
    first = origin.commit(Forecaster(10), "daily", ["en"])
    second = origin.commit(Forecaster(3_000_000), "daily", ["en"], parent=first)
    gone = origin.commit(Forecaster(5), "weekly", None)
    origin.delete(gone)
    origin.push()

    clone = Repository(str(tmp_path / "clone"), remote_of[kind]())
    assert clone.commits == {}
    clone.fetch()
    assert clone.commits == origin.commits
    assert {u: c.deleted for u, c in clone.commits.items()} == {first.uuid: False, second.uuid: False,
                                                                gone.uuid: True}
    for record in (first, second, gone):
        clone.pull(clone.commits[record.uuid])
        pulled, original = (os.path.join(repo.root, record.repo_path) for repo in (clone, origin))
        assert read(pulled) == read(original)
        with zipfile.ZipFile(pulled) as archive:
            assert archive.testzip() is None


@pytest.mark.parametrize("kind", ["artifactory", "s3"])
@pytest.mark.parametrize("cut", ["archive", "record"])
def test_a_transfer_cut_short_is_not_kept_by_the_catalog(request, tmp_path, monkeypatch, kind, cut):
    monkeypatch.setenv("DIVEVI_STORE_KEY", "the team's store key")  # signed: it loads from the remote as saved
    remote = request.getfixturevalue("art" if kind == "artifactory" else "s3")
    server = request.getfixturevalue("artifactory_server" if kind == "artifactory" else "s3_store")
    publisher = Repository(str(tmp_path / "publisher"), remote, default_repository=True)
    saved = ArtifactCatalog([publisher]).save(ArimaBlock(list(range(20000))), ["python"], model_name="m")
    publisher.push()
    server.cut_bodies = (lambda path: path.endswith(".zip")) if cut == "archive" else \
        (lambda path: path.startswith(".models/"))
    reader = str(tmp_path / "reader")
    with pytest.raises(Exception):
        ArtifactCatalog([Repository(reader, remote, default_repository=True)]).load("m")
    # Kept: what verified, the record and its signature (of the key's own file) where the archive was cut; the
    # root's own hidden files (its lock, its memory of the remote) apart.
    kept = sorted(os.path.relpath(os.path.join(folder, name), reader)
                  for folder, _, names in os.walk(reader) for name in names
                  if name not in (".remote-checks", ".lock", ".take-in.lock") or folder != reader)
    assert kept == ([f".models/{saved.uuid}", commit_signature(saved.uuid)] if cut == "archive" else [])
    server.cut_bodies = None  # the server is well again: a new repository object of that folder loads the model
    assert ArtifactCatalog([Repository(reader, remote, default_repository=True)]).load("m").weights == \
        list(range(20000))
