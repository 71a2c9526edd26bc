"""Model names with odd characters, in each remote kind (the Artifactory-like server and s3rver, both on 127.0.0.1).

A name is part of its archive's path (``<kind>/<feature>/<algorithm>/<name>_@<commit id>.zip``), the same path on
every remote. Each name either round-trips (two versions saved one on the other, pushed twice with nothing sent the
second time, each archive its own file at its record's path, listed under its own name, and a new machine lists the
name and loads both versions), or is refused at save before anything is written.
"""
import os
import posixpath
import re
import unicodedata
import uuid

import botocore.exceptions
import pytest
from artifactory_server import API_KEY, REPO, USERNAME
from catalog_blocks import ArimaBlock
from s3rver import s3rver_behind_proxy  # noqa: F401 - fixture

from divevi_ro_zera.deps.brevane_core.beta.catalog import ArtifactCatalog, ModelCommitMetadata, Repository
from divevi_ro_zera.deps.brevane_core.beta.catalog._names import check_archive_path
from divevi_ro_zera.deps.brevane_core.signing import shown
from divevi_ro_zera.deps.brevane_core.beta.remotes import ArtifactoryRemote, S3Remote

NFC, NFD = unicodedata.normalize("NFC", "café"), unicodedata.normalize("NFD", "café")
ROUND_TRIP, REFUSED = "round trip", "refused"

# The refusal at save needs the call ``check_archive_path(metadata.repo_path, metadata.name)`` in
# ``Repository._commit_locked``, before the archive is written. Delete this marker once that call is in.

# (name, a name saved beside it first, outcome)
NAMES = [
    ("plain", None, ROUND_TRIP),
    ("a/b", None, ROUND_TRIP),  # files the archive in a sub-folder "a"
    ("a\\b", None, ROUND_TRIP),
    ("x.", None, ROUND_TRIP),
    ("x ", None, ROUND_TRIP),
    (NFC, None, ROUND_TRIP),
    (NFD, NFC, ROUND_TRIP),  # two names that look alike stay apart
    ("M", "m", ROUND_TRIP),
    ("n" * 135, None, ROUND_TRIP),  # the longest name whose archive a new machine can pull
    ("model#2", None, ROUND_TRIP),
    ("what?if", None, ROUND_TRIP),
    ("50%41off", None, ROUND_TRIP),
    ("a;b=c", None, ROUND_TRIP),
    ("../x", None, REFUSED),
    ("a/./b", None, REFUSED),
    ("a//b", None, REFUSED),
    ("/x", None, REFUSED),
    ("n" * 136, None, REFUSED),  # saved and pushed, its archive could not be pulled on a new machine
    ("n" * 200, None, REFUSED),
]


def _id(name):
    return ascii(name)[1:-1] if len(name) < 40 else f"{name[0]}*{len(name)}"


@pytest.fixture
def key(monkeypatch):
    """The team's store key: what a machine saves is signed and loads as saved on the others."""
    monkeypatch.setenv("DIVEVI_STORE_KEY", "the team's store key")


class ArtifactoryStore:
    def __init__(self, server):
        self.server = server

    def remote(self):
        return ArtifactoryRemote(self.server.url, REPO, USERNAME, API_KEY)

    def uploads(self):
        return len(self.server.sent("PUT"))

    def stored(self, path):
        return self.server.get(path)

    def paths(self):
        return sorted(path for _, path in self.server.files)


class S3rverStore:
    """A bucket of s3rver reached through a recording proxy, which counts the uploads."""

    def __init__(self, bucket):
        self.bucket = bucket

    def remote(self):
        return S3Remote(self.bucket.bucket, self.bucket.access_key_id, self.bucket.secret_access_key, self.bucket.url)

    def uploads(self):
        return len(self.bucket.proxy.sent("PUT")) + len(self.bucket.proxy.sent("POST"))

    def stored(self, path):
        try:
            return self.bucket.get(path)
        except botocore.exceptions.ClientError:
            return None

    def paths(self):
        return self.bucket.keys()


@pytest.fixture(params=["artifactory", "s3rver"])
def store(request):
    if request.param == "artifactory":
        return ArtifactoryStore(request.getfixturevalue("artifactory_server"))
    return S3rverStore(request.getfixturevalue("s3rver_behind_proxy"))


def machine(store, root):
    return ArtifactCatalog([Repository(str(root), store.remote(), default_repository=True)])


def files_under(root):
    return sorted(os.path.relpath(os.path.join(folder, name), root)
                  for folder, _, names in os.walk(root) for name in names if name != ".remote-checks")


@pytest.mark.parametrize("name, neighbour, outcome",
                         [pytest.param(*case, id=_id(case[0]))
                          for case in NAMES])
def test_a_name_round_trips_or_is_refused_at_save(store, key, tmp_path, name, neighbour, outcome):
    alice = machine(store, tmp_path / "alice")
    if neighbour is not None:
        other = alice.save(ArimaBlock([0]), ["en"], model_name=neighbour)
    kept = [] if neighbour is None else [other.repo_path]
    if outcome != ROUND_TRIP:
        with pytest.raises(ValueError) as info:
            alice.save(ArimaBlock([1]), ["en"], model_name=name)
        assert str(info.value).startswith(f"Cannot save the model name {shown(name)!r}: its archive path ")
        assert all(record.name != name for record in alice.repositories[0].commits.values())
        alice.repositories[0].push()  # nothing of the name was written, so nothing of it reaches the remote
        assert [path for path in files_under(tmp_path / "alice") if path.endswith(".zip")] == kept
        assert [path for path in store.paths() if path.endswith(".zip")] == kept
        return
    v1 = alice.save(ArimaBlock([1]), ["en"], model_name=name)
    v2 = alice.save(ArimaBlock([2]), ["en"], parent=v1)
    alice.repositories[0].push()
    sent = store.uploads()
    alice.repositories[0].push()
    assert store.uploads() == sent, "the second push sent files again"

    remote, local = store.remote(), alice.repositories[0].root
    for version in (v1, v2):  # each archive is its own file, at its record's path and listed under its own name
        with open(os.path.join(local, version.repo_path), "rb") as fh:
            assert store.stored(version.repo_path) == fh.read()
        folder, file_name = posixpath.split(version.repo_path)
        assert file_name in remote.list(folder)

    bob = machine(store, tmp_path / "bob")
    models = bob.models()
    assert [record.uuid for record in models[name]] == [v1.uuid, v2.uuid]
    if neighbour is not None:
        assert [record.uuid for record in models[neighbour]] == [other.uuid]
        assert bob.load(neighbour).weights == [0]
    assert [bob.load(v1.uuid).weights, bob.load(v2.uuid).weights, bob.load(name).weights] == [[1], [2], [2]]


@pytest.mark.parametrize("name", [name for name, _, outcome in NAMES if outcome == REFUSED])
def test_the_archive_path_of_a_refused_name_is_refused(name):
    record = ModelCommitMetadata.from_loaded_module(ArimaBlock([1]), name)
    with pytest.raises(ValueError, match="^Cannot save the model name " + re.escape(repr(shown(name)))):
        check_archive_path(record.repo_path, record.name)


NNN = "0f6723ff-8d12-4d4a-9b1b-55d2c1e8a0b3"
FILE_NAME = "would give a file a name of"


@pytest.mark.parametrize("path, fault", [
    (f"blocks/forecasting/arima/sales_@{NNN}.zip", None),
    (f"blocks/forecasting/arima/a/b/x._@{NNN}.zip", None),
    (f"blocks/forecasting/arima/.._@{NNN}.zip", None),  # ".." followed by more is a file name like any other
    (f"blocks/forecasting/arima/x/._@{NNN}.zip", None),
    (f"blocks/forecasting/arima/../x_@{NNN}.zip", 'would hold a segment ".." (the folder above)'),
    (f"blocks/forecasting/arima/a/../../x_@{NNN}.zip", 'would hold a segment ".." (the folder above)'),
    (f"blocks/forecasting/arima/./x_@{NNN}.zip", 'would hold a segment "." (the folder itself)'),
    (f"blocks/forecasting/arima/a//x_@{NNN}.zip", "would hold an empty segment"),
    (f"/x_@{NNN}.zip", "would hold an empty segment"),
    ("blocks/forecasting/arima/x/", "would hold an empty segment"),
    ("", "would hold an empty segment"),
    # The archive's file name with what the store adds beside it, in bytes: "é" is two.
    (f"blocks/forecasting/arima/{'n' * 135}_@{NNN}.zip", None),
    (f"blocks/forecasting/arima/{'é' * 67}n_@{NNN}.zip", None),
    (f"blocks/forecasting/arima/{'n' * 136}_@{NNN}.zip", FILE_NAME + " 256 bytes"),
    (f"blocks/forecasting/arima/{'é' * 68}_@{NNN}.zip", FILE_NAME + " 256 bytes"),
    (f"blocks/forecasting/arima/{'n' * 255}/x_@{NNN}.zip", None),  # a folder's name has nothing added
    (f"blocks/forecasting/arima/{'n' * 256}/x_@{NNN}.zip", FILE_NAME + " 256 bytes"),
    # The whole path, with the signature's ".sig", is a remote's key.
    ("blocks/" + "a/" * 485 + f"n_@{NNN}.zip", None),  # 1020 bytes
    ("blocks/" + "a/" * 485 + f"nn_@{NNN}.zip", "would be 1021 bytes long, more than the 1020"),
])
def test_check_archive_path(path, fault):
    if fault is None:
        assert check_archive_path(path, "sales") is None
        return
    with pytest.raises(ValueError) as info:
        check_archive_path(path, "sales")
    assert str(info.value).startswith(f"Cannot save the model name 'sales': its archive path {fault}")
    assert f"The path {shown(path, 120)!r}" in str(info.value)
    with pytest.raises(ValueError, match="^Cannot save a model: its archive path"):
        check_archive_path(path)


def test_check_archive_path_takes_text_only():
    with pytest.raises(TypeError, match="^An archive path must be text, got bytes$"):
        check_archive_path(b"blocks/a/b/x_@1.zip")


# --- how the Artifactory remote puts a path into its URLs ---------------------------------------------------------

@pytest.mark.parametrize("path, in_url", [
    # An ordinary path goes as it is, byte for byte.
    ("blocks/forecasting/arima/sales_@0f6723ff-8d12-4d4a-9b1b-55d2c1e8a0b3.zip", None),
    ("d/it's (1)+2=3,$&*!:@~", "d/it's%20(1)+2=3,$&*!:@~"),
    ("d/model#2_@1.zip", "d/model%232_@1.zip"),  # unescaped, the rest would be a fragment, never sent
    ("d/what?if", "d/what%3Fif"),  # ... or a query
    ("d/50%41off", "d/50%2541off"),  # ... or the server would read "A"
    ("d/a;b=c", "d/a%3Bb=c"),  # ... or the server would read a property of the file "d/a"
    ("d/50%/x#1", "d/50%25/x%231"),  # in the folder's name too
    ("d/a\\b", "d/a%5Cb"),
    ("d/[x] {y}", "d/%5Bx%5D%20%7By%7D"),
    ("d/" + NFC, "d/caf%C3%A9"),
    ("d/" + NFD, "d/cafe%CC%81"),
])
def test_artifactory_paths_in_urls(artifactory_server, tmp_path, path, in_url):
    in_url = path if in_url is None else in_url
    remote = ArtifactoryRemote(artifactory_server.url, REPO, USERNAME, API_KEY)
    data = uuid.uuid4().bytes
    (tmp_path / "source").write_bytes(data)
    remote.upload(str(tmp_path / "source"), path)
    folder, name = posixpath.split(path)
    assert artifactory_server.get(path) == data
    assert remote.list(folder) == [name]  # the file list gives the file's own name, not escaped
    remote.download(path, str(tmp_path / "back"))
    assert (tmp_path / "back").read_bytes() == data
    assert artifactory_server.sent() == [f"/artifactory/{REPO}/{in_url}",
                                         f"/artifactory/api/storage/{REPO}/{posixpath.dirname(in_url)}/?list",
                                         f"/artifactory/{REPO}/{in_url}"]
