"""Tags of remote files: what a listing and a download say of a file's bytes, and the tag a local file would have,
against the tags real servers on 127.0.0.1 give: our loopback S3 store (also with the ETags of an encrypting
bucket), s3rver alone and behind the proxy that gives objects uploaded in parts S3's ETag, and the Artifactory
loopback with and without checksums."""
import hashlib
import os
import re
import time

import boto3
import pytest
from artifactory_server import API_KEY, REPO, USERNAME
from object_store import ACCESS_KEY_ID, SECRET_ACCESS_KEY
from s3rver import multipart_etag, s3rver_behind_proxy  # noqa: F401 - fixture

from divevi_ro_zera.deps.brevane_core.beta.remotes import ArtifactoryRemote, S3Remote, base
from divevi_ro_zera.deps.brevane_core.beta.remotes import s3 as s3_module

MiB = 1024 * 1024


def data_of(size, seed):
    """``size`` bytes that differ with ``seed`` and from part to part."""
    block = hashlib.sha256(b"%d" % seed).digest() * 4096  # 128 KiB
    return (block * (size // len(block) + 1))[:size]


class Store:
    """One server as these tests use it: the library's remote over it, and a stranger's plain and multipart
    uploads (``parts`` False where the server has none)."""

    parts = True

    def __init__(self, remote, client=None, bucket=None):
        self.remote, self.client, self.bucket = remote, client, bucket

    def put(self, key, data):
        self.client.put_object(Bucket=self.bucket, Key=key, Body=data)

    def put_in_parts(self, key, data, part_bytes):
        return put_in_parts(self.client, self.bucket, key, data, part_bytes)


def put_in_parts(client, bucket, key, data, part_bytes):
    """A stranger's multipart upload of ``data`` to ``key`` in parts of ``part_bytes`` (the last one holds the rest)
    with the boto3 client ``client``; returns the ETags the server gave the parts."""
    upload = client.create_multipart_upload(Bucket=bucket, Key=key)["UploadId"]
    etags = []
    for number, start in enumerate(range(0, max(len(data), 1), part_bytes), 1):
        reply = client.upload_part(Bucket=bucket, Key=key, UploadId=upload, PartNumber=number,
                                   Body=data[start:start + part_bytes])
        etags.append(reply["ETag"])
    client.complete_multipart_upload(
        Bucket=bucket, Key=key, UploadId=upload,
        MultipartUpload={"Parts": [{"ETag": etag, "PartNumber": n} for n, etag in enumerate(etags, 1)]})
    return etags


class ArtifactoryStore(Store):
    parts = False

    def __init__(self, server):
        super().__init__(ArtifactoryRemote(server.url, REPO, USERNAME, API_KEY))
        self.server = server

    def put(self, key, data):
        self.server.put(key, data)


SERVERS = ["loopback", "loopback, encrypting", "s3rver", "s3rver behind the proxy", "artifactory",
           "artifactory without checksums"]


@pytest.fixture(params=SERVERS)
def store(request):
    kind = request.param
    if kind.startswith("artifactory"):
        server = request.getfixturevalue("artifactory_server")
        if kind == "artifactory without checksums":
            server.listing_checksums = server.checksum_headers = False
        return ArtifactoryStore(server)
    if kind.startswith("loopback"):
        server = request.getfixturevalue("s3_store")
        server.buckets["models"] = {}
        server.sse_etags = kind == "loopback, encrypting"
        client = boto3.client("s3", endpoint_url=server.url, aws_access_key_id=ACCESS_KEY_ID,
                              aws_secret_access_key=SECRET_ACCESS_KEY, region_name="us-east-1")
        found = Store(S3Remote("models", ACCESS_KEY_ID, SECRET_ACCESS_KEY, server.url), client, "models")
        found.server = server
        return found
    bucket = request.getfixturevalue("s3rver_behind_proxy" if "proxy" in kind else "s3rver")
    return Store(S3Remote(bucket.bucket, bucket.access_key_id, bucket.secret_access_key, bucket.url),
                 bucket.client, bucket.bucket)


def kind_of(request):
    return request.node.callspec.params["store"]


def listed(remote, key):
    folder, name = key.rsplit("/", 1)
    found = [item for item in base.list_files(remote, folder) if item.name == name]
    assert len(found) == 1
    return found[0]


def local(tmp_path, name, data):
    path = tmp_path / name
    path.write_bytes(data)
    return str(path)


# How the file got onto the server, and whether ``local_tag`` of a local file of the same bytes gives the listed tag
# on a store that gives S3's ETags ("same"; None: not worked out); of a local file of other bytes it then gives
# another tag (or None too).
CASES = [
    # the library's uploads: in one piece, and in parts of its own size (6 MiB here: none of the common sizes)
    ("library, one piece", 300_000, None, "same"),
    ("library, in parts", 13 * MiB, None, "same"),
    # a stranger's: in one part of a multipart upload, in parts of a size the library does not try, in one piece
    ("stranger, one part", 300_000, 300_000, "same"),
    ("stranger, 1 MiB parts", 2 * MiB + 1000, MiB, None),
    ("stranger, one piece", 1000, 0, "same"),
]


@pytest.mark.parametrize("case, size, part_bytes, same", CASES, ids=[c[0] for c in CASES])
def test_a_local_file_has_the_listed_tag_exactly_where_the_server_holds_its_bytes(
        request, store, tmp_path, monkeypatch, case, size, part_bytes, same):
    kind = kind_of(request)
    monkeypatch.setattr(s3_module, "UPLOAD_PART_BYTES", 6 * MiB)
    data, key = data_of(size, 1), "blocks/f/m.zip"
    source = local(tmp_path, "source", data)
    if case.startswith("library"):
        store.remote.upload(source, key)
    elif part_bytes and not store.parts:
        pytest.skip("the server takes no multipart uploads")
    elif part_bytes:
        store.put_in_parts(key, data, part_bytes)
    else:
        store.put(key, data)
    found = listed(store.remote, key)
    assert (found.name, found.size) == ("m.zip", size)
    parts = {"library, in parts": 3, "stranger, one part": 1, "stranger, 1 MiB parts": 3}.get(case)
    if kind.startswith("artifactory"):  # checksums of the content, however it got there, or its size and time
        assert found.tag.startswith("size:" if "without" in kind else "sha256:")
        same = None if "without" in kind else "same"
    elif kind == "s3rver":  # s3rver gives the MD5 of the content to objects uploaded in parts too
        assert found.tag == hashlib.md5(data).hexdigest() == found.digest[1]
        same = "same"
    elif parts is not None:
        assert found.tag.endswith(f"-{parts}") and found.digest is None
    else:
        assert found.digest == ("md5", found.tag) and len(found.tag) == 32
    mine = base.local_tag(source, found)
    theirs = base.local_tag(local(tmp_path, "other", data_of(size, 2)), found)
    if kind == "loopback, encrypting" and same == "same":  # 32 hex digits that are no MD5: never a local file's tag
        assert mine not in (None, found.tag) and theirs not in (None, found.tag)
    elif same == "same":
        assert mine == found.tag and theirs not in (None, found.tag)
    else:
        assert mine is None and theirs is None
    if kind in ("loopback", "s3rver behind the proxy", "artifactory") and found.digest is not None:
        algorithm, value = found.digest
        assert value == hashlib.new(algorithm, data).hexdigest()


def test_the_library_uploads_in_parts_of_its_own_size_as_boto3_makes_it(s3_store, tmp_path, monkeypatch):
    """The parts that reach the store are of the remote's part size (boto3 raises one below S3's smallest part,
    5 MiB, to that), and the tag worked out from the local file is the store's."""
    s3_store.buckets["models"] = {}
    remote = S3Remote("models", ACCESS_KEY_ID, SECRET_ACCESS_KEY, s3_store.url)
    for asked, size, sizes in [(6 * MiB, 13 * MiB, [6 * MiB, 6 * MiB, MiB]),
                               (MiB, 7 * MiB, [5 * MiB, 2 * MiB]),
                               (MiB, 3 * MiB, [3 * MiB]),
                               (MiB, MiB - 1, None)]:  # below the threshold: one piece
        monkeypatch.setattr(s3_module, "UPLOAD_PART_BYTES", asked)
        data = data_of(size, asked)
        source = local(tmp_path, "source", data)
        before = len(s3_store.storage_requests())
        remote.upload(source, "blocks/m.zip")
        stored = s3_store.buckets["models"]["blocks/m.zip"]
        sent = [request[0] for request in s3_store.storage_requests()[before:]]
        assert stored == data
        if sizes is None:
            assert sent == ["PUT"] and stored.parts is None
        else:
            assert sent == ["POST"] + ["PUT"] * len(sizes) + ["POST"]
            starts = [sum(sizes[:i]) for i in range(len(sizes))]
            assert stored.parts == tuple(hashlib.md5(data[a:a + n]).digest() for a, n in zip(starts, sizes))
            assert s3_module.upload_part_bytes(size) == sizes[0] or sizes == [size]
        item = listed(remote, "blocks/m.zip")
        assert base.local_tag(source, item) == item.tag


@pytest.mark.parametrize("size", [0, 1, 999, 1000, 1001, 3000, 3001])
def test_the_multipart_tag_against_a_naive_form(tmp_path, size):
    """``local_tag`` of "<hex>-<N>" against the formula done by hand, for parts of 1,000 bytes, and None where no
    part size tried splits the file into N parts."""
    data = data_of(size, size)
    path = local(tmp_path, "f", data)
    chunks = [data[i:i + 1000] for i in range(0, size, 1000)] or [b""]
    naive = hashlib.md5(b"".join(hashlib.md5(c).digest() for c in chunks)).hexdigest() + f"-{len(chunks)}"
    assert base.local_tag(path, base.RemoteFile("f", naive), part_sizes=[1000]) == naive
    assert base.local_tag(path, base.RemoteFile("f", naive), part_sizes=[7, 1000, 100_000]) == naive
    one = hashlib.md5(hashlib.md5(data).digest()).hexdigest() + "-1"
    assert base.local_tag(path, base.RemoteFile("f", "0" * 32 + "-1"), part_sizes=[1]) == one  # any size
    if len(chunks) > 1:
        assert base.local_tag(path, base.RemoteFile("f", naive), part_sizes=[100_000]) is None
        assert base.local_tag(path, base.RemoteFile("f", naive)) is None  # no part of a MiB or more splits it


@pytest.mark.parametrize("tag, expected", [
    (None, None), ("", None), ("size:3:modified:2024-01-01T00:00:00.000Z", None), ("opaque", None),
    ("0" * 31, None), ("0" * 32 + "-0", None), ("0" * 32 + "-x", None), ("sha512:" + "0" * 128, None),
    ("sha256:" + "0" * 64, "sha256:" + hashlib.sha256(b"abc").hexdigest()),
    ("sha1:" + "0" * 40, "sha1:" + hashlib.sha1(b"abc").hexdigest()),
    ("0" * 32, hashlib.md5(b"abc").hexdigest()),
])
def test_the_forms_of_tags(tmp_path, tag, expected):
    assert base.local_tag(local(tmp_path, "f", b"abc"), base.RemoteFile("f", tag)) == expected


def test_multipart_tags_of_the_servers_that_work_them_out_match_the_formula(s3_store, s3rver_behind_proxy, tmp_path):
    """s3rver works out the MD5 of each part it receives; the loopback store works out the whole multipart ETag.
    The tag of the local file, the tag made of s3rver's part ETags, the proxy's and the loopback store's agree."""
    data = data_of(11 * MiB + 5, 7)
    path = local(tmp_path, "f", data)
    bucket = s3rver_behind_proxy
    stores = [Store(S3Remote(bucket.bucket, bucket.access_key_id, bucket.secret_access_key, bucket.url),
                    bucket.client, bucket.bucket)]
    s3_store.buckets["models"] = {}
    stores.append(Store(S3Remote("models", ACCESS_KEY_ID, SECRET_ACCESS_KEY, s3_store.url),
                        boto3.client("s3", endpoint_url=s3_store.url, aws_access_key_id=ACCESS_KEY_ID,
                                     aws_secret_access_key=SECRET_ACCESS_KEY, region_name="us-east-1"), "models"))
    for found in stores:
        part_etags = found.put_in_parts("d/f", data, 5 * MiB)
        assert [e.strip('"') for e in part_etags] == [hashlib.md5(data[i:i + 5 * MiB]).hexdigest()
                                                      for i in range(0, len(data), 5 * MiB)]
        item = listed(found.remote, "d/f")
        assert item.tag == multipart_etag(part_etags) == base.local_tag(path, item)
        assert item.tag.endswith("-3")
        assert base.download_tagged(found.remote, "d/f", str(tmp_path / "back"), len(data)) == (True, item.tag)


def test_encrypting_etags_are_one_per_stored_object(s3_store, tmp_path):
    s3_store.buckets["models"] = {}
    s3_store.sse_etags = True
    remote = S3Remote("models", ACCESS_KEY_ID, SECRET_ACCESS_KEY, s3_store.url)
    source = local(tmp_path, "f", b"the same bytes")
    remote.upload(source, "d/f")
    first = listed(remote, "d/f")
    assert listed(remote, "d/f") == first and first.tag != hashlib.md5(b"the same bytes").hexdigest()
    assert base.download_tagged(remote, "d/f", str(tmp_path / "back"), 100) == (True, first.tag)
    remote.upload(source, "d/f")
    assert listed(remote, "d/f").tag != first.tag


def test_a_size_and_time_tag_changes_with_bytes_of_the_same_size(artifactory_server, tmp_path):
    artifactory_server.listing_checksums = False
    remote = ArtifactoryRemote(artifactory_server.url, REPO, USERNAME, API_KEY)
    tags = []
    for data in (b"first", b"other", b"other"):
        remote.upload(local(tmp_path, "f", data), "d/f")
        item = listed(remote, "d/f")
        assert item.tag == f"size:5:modified:{artifactory_server.last_modified('d/f')}" and item.digest is None
        tags.append(item.tag)
    assert len(set(tags)) == 3  # every upload gives a new tag, even of the same bytes


# --- listings and downloads through every kind of client -------------------------------------------------------


def test_list_files_is_what_list_and_list_with_digests_say(request, store, tmp_path):
    for name, data in (("a", b"x" * 10), ("b", data_of(9 * MiB, 3)), ("c", b"")):
        store.remote.upload(local(tmp_path, name, data), f"d/{name}")
    files = base.list_files(store.remote, "d")
    assert [f.name for f in files] == store.remote.list("d") == ["a", "b", "c"]
    assert [(f.name, f.digest) for f in files] == store.remote.list_with_digests("d")
    assert [f.size for f in files] == [10, 9 * MiB, 0]
    assert all(f.tag is not None for f in files)
    assert base.list_files(store.remote, "nothing") == []


class ListingWrapper:
    """A wrapper of a remote that counts listings and hands everything else on."""

    def __init__(self, client):
        self.client, self.listings = client, 0

    def __getattr__(self, attribute):
        return getattr(self.client, attribute)

    def list(self, path):
        self.listings += 1
        return self.client.list(path)


class Handing:
    """A wrapper that defines no listing or transfer of its own."""

    def __init__(self, client):
        self.client = client

    def __getattr__(self, attribute):
        return getattr(self.client, attribute)


def test_list_files_of_clients_that_define_less(s3_store, tmp_path):
    s3_store.buckets["models"] = {}
    remote = S3Remote("models", ACCESS_KEY_ID, SECRET_ACCESS_KEY, s3_store.url)
    remote.upload(local(tmp_path, "f", b"abc"), "d/f")
    whole = base.list_files(remote, "d")
    assert whole == [base.RemoteFile("f", hashlib.md5(b"abc").hexdigest(), ("md5", hashlib.md5(b"abc").hexdigest()),
                                     3)]
    assert base.list_files(Handing(remote), "d") == whole  # handed on whole
    counting = ListingWrapper(remote)
    assert base.list_files(counting, "d") == [base.RemoteFile("f")] and counting.listings == 1  # not bypassed

    class Digests:
        def list_with_digests(self, path):
            return [("f", ("sha256", "ab" * 32)), ("g", None)]

    assert base.list_files(Digests(), "d") == [base.RemoteFile("f", "sha256:" + "ab" * 32, ("sha256", "ab" * 32)),
                                               base.RemoteFile("g")]
    assert repr(whole[0]) == "RemoteFile(name='f', tag='{0}', digest=('md5', '{0}'), size=3)".format(
        hashlib.md5(b"abc").hexdigest())


class BoundingWrapper:
    """A wrapper of a remote whose own bounded download cuts every transfer to the remote path ``cut``."""

    def __init__(self, client, cut):
        self.client, self.cut, self.calls = client, cut, []

    def __getattr__(self, attribute):
        return getattr(self.client, attribute)

    def download_at_most(self, source_path, destination_path, limit):
        self.calls.append(source_path)
        if source_path == self.cut:
            raise ConnectionError("cut")
        return self.client.download_at_most(source_path, destination_path, limit)


def undated(tag):
    """A tag without the second its reply was sent (``date:<s>``), which two replies need not share."""
    return None if tag is None else re.sub(r"(^| )?date:[0-9]+", "", tag)


def sent(tag):
    """The second a tag says its reply was sent, or 0 where it says none."""
    found = re.search(r"date:([0-9]+)", tag or "")
    return int(found.group(1)) if found else 0


def test_download_tagged_gives_the_tag_of_the_bytes_served(request, store, tmp_path):
    kind = kind_of(request)
    data = data_of(300_000, 4)
    store.remote.upload(local(tmp_path, "f", data), "d/f")
    if store.parts:
        store.put_in_parts("d/parts", data, 100_000)
    for key in ("d/f", "d/parts") if store.parts else ("d/f",):
        destination = local(tmp_path, "out", b"kept")
        item = listed(store.remote, key)
        fitted, tag = base.download_tagged(store.remote, key, destination, len(data) - 1)
        assert fitted is False and (tmp_path / "out").read_bytes() == b"kept"
        fitted, served = base.download_tagged(store.remote, key, destination, len(data))
        assert fitted is True and (tmp_path / "out").read_bytes() == data
        if kind == "artifactory without checksums":  # no digest: when the reply was sent, from its Date
            assert re.fullmatch(r"date:[0-9]+", tag) and re.fullmatch(r"date:[0-9]+", served)
            assert abs(int(served[len("date:"):]) - time.time()) < 600
        elif kind == "artifactory":  # the checksum, then when the reply was sent
            assert tag.split(" ")[0] == served.split(" ")[0] == item.tag == "sha256:" + hashlib.sha256(data).hexdigest()
            assert re.fullmatch(r"date:[0-9]+", served.split(" ")[1])
        else:
            assert tag == served == item.tag
    with pytest.raises(FileNotFoundError):
        base.download_tagged(store.remote, "d/absent", destination, 10)
    wrapper = BoundingWrapper(store.remote, cut="d/f")
    with pytest.raises(ConnectionError):  # the wrapper's own download is used: it cuts the transfer
        base.download_tagged(wrapper, "d/f", destination, len(data))
    assert wrapper.calls == ["d/f"]
    wrapper.cut = None
    assert base.download_tagged(wrapper, "d/f", destination, len(data)) == (True, None)
    whole = base.download_tagged(store.remote, "d/f", destination, len(data))
    handed = base.download_tagged(Handing(store.remote), "d/f", destination, len(data))
    # the same answer, but for the second of the reply where a tag holds when it was sent
    assert handed[0] == whole[0] and undated(handed[1]) == undated(whole[1])
    assert abs(sent(handed[1]) - sent(whole[1])) <= 2


def test_download_tagged_of_clients_that_define_less(tmp_path):
    class Plain:  # the three operations of the contract
        def list(self, path):
            return ["f"]

        def download(self, source, target):
            with open(target, "wb") as sink:
                sink.write(b"12345")

    assert base.download_tagged(Plain(), "d/f", str(tmp_path / "a"), 5) == (True, None)
    assert base.download_tagged(Plain(), "d/f", str(tmp_path / "b"), 4) == (False, None)
    assert not (tmp_path / "b").exists() and (tmp_path / "a").read_bytes() == b"12345"
    assert base.list_files(Plain(), "d") == [base.RemoteFile("f")]

    class Patched(S3Remote):
        def __init__(self):
            self.calls = []

        def download_at_most(self, source_path, destination_path, limit):  # more specific than download_tagged
            self.calls.append(source_path)
            return Plain().download(source_path, destination_path) or True

    patched = Patched()
    assert base.download_tagged(patched, "d/f", str(tmp_path / "c"), 5) == (True, None) and patched.calls == ["d/f"]
