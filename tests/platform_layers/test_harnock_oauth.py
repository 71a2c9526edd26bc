"""The object-storage SDK layer against an HTTPS store on loopback: the API
key exchanged for a bearer token, kept until it nearly expires, sent with
every request, and never shown."""

import logging

import pytest

import harnock_boto3
import harnock_botocore.oauth as oauth
from harnock_boto3.s3.transfer import S3Transfer, TransferConfig
from harnock_botocore.client import Config
from harnock_botocore.exceptions import ClientError, TokenExchangeError
from object_store import API_KEY, INSTANCE_ID


def make_client(store, *, key=API_KEY, factory=harnock_boto3.client, **extra):
    return factory("s3", harnock_api_key_id=key, harnock_service_instance_id=INSTANCE_ID,
                   harnock_auth_endpoint=store.url + "/oidc/token",
                   config=Config(signature_version="oauth"), region_name="us-geo",
                   endpoint_url=store.url, **extra)


class Clock:
    def __init__(self):
        self.now = 1000.0

    def monotonic(self):
        return self.now


def test_requests_carry_one_bearer_token_and_the_instance(object_store):
    object_store.put("bucket", "a.csv", b"x,y\n1,2\n")
    client = make_client(object_store)
    assert client.get_object(Bucket="bucket", Key="a.csv")["Body"].read() == b"x,y\n1,2\n"
    client.put_object(Bucket="bucket", Key="b.bin", Body=b"\x00\x01")
    assert client.head_object(Bucket="bucket", Key="b.bin")["ContentLength"] == 2

    assert len(object_store.exchanges) == 1
    assert object_store.exchanges[0] == {"grant_type": oauth.GRANT_TYPE, "apikey": API_KEY}
    token = next(iter(object_store.tokens))
    seen = object_store.storage_requests()
    assert [method for method, *_ in seen] == ["GET", "PUT", "HEAD"]
    assert {(auth, instance) for _, _, auth, instance in seen} == {("Bearer " + token, INSTANCE_ID)}
    assert object_store.buckets["bucket"]["b.bin"] == b"\x00\x01"


def test_token_is_renewed_once_most_of_its_lifetime_has_passed(object_store, monkeypatch):
    clock = Clock()
    monkeypatch.setattr(oauth, "time", clock)
    object_store.token_lifetime = 100.0
    object_store.put("bucket", "k", b"v")
    client = make_client(object_store)
    for elapsed, exchanges in [(0, 1), (79, 1), (80.5, 2), (100, 2), (161, 3)]:
        clock.now = 1000.0 + elapsed
        client.get_object(Bucket="bucket", Key="k")
        assert len(object_store.exchanges) == exchanges, elapsed
    tokens = [auth for _, _, auth, _ in object_store.storage_requests()]
    assert tokens[0] == tokens[1] != tokens[2] == tokens[3] != tokens[4]


def test_resource_signs_like_a_client(object_store):
    object_store.put("bucket", "k", b"resource body")
    resource = make_client(object_store, factory=harnock_boto3.resource)
    assert resource.Object("bucket", "k").get()["Body"].read() == b"resource body"
    resource.Object("bucket", "new").put(Body=b"123")
    assert object_store.buckets["bucket"]["new"] == b"123"
    assert len(object_store.exchanges) == 1


def test_all_keyword_client(object_store):
    object_store.put("bucket", "k", b"v")
    client = harnock_boto3.client(service_name="s3", harnock_api_key_id=API_KEY,
                                  harnock_service_instance_id=INSTANCE_ID,
                                  harnock_auth_endpoint=object_store.url + "/oidc/token",
                                  config=Config(signature_version="oauth"),
                                  region_name="us-geo", endpoint_url=object_store.url)
    assert client.get_object(Bucket="bucket", Key="k")["Body"].read() == b"v"


def test_transfer_agent_uploads_and_downloads_in_parts(object_store, tmp_path):
    object_store.put("bucket", "seed", b"")
    mib = 1024 * 1024
    data = bytes(range(256)) * (11 * mib // 256 + 7)  # three parts of the smallest size, 5 MiB
    source = tmp_path / "source.bin"
    source.write_bytes(data)
    small_parts = TransferConfig(multipart_threshold=5 * mib, multipart_chunksize=5 * mib,
                                 max_concurrency=3)
    transfer = S3Transfer(make_client(object_store), small_parts)
    transfer.upload_file(str(source), "bucket", "big.bin")
    assert object_store.buckets["bucket"]["big.bin"] == data
    calls = [(method, "partNumber=" in path, path.endswith("?uploads"))
             for method, path, _, _ in object_store.storage_requests()]
    assert calls.count(("POST", False, True)) == 1 and calls.count(("PUT", True, False)) == 3

    target = tmp_path / "target.bin"
    transfer.download_file("bucket", "big.bin", str(target))
    assert target.read_bytes() == data
    assert len(object_store.exchanges) == 1


def test_service_errors_are_client_errors(object_store):
    object_store.put("bucket", "k", b"v")
    client = make_client(object_store)
    with pytest.raises(ClientError) as missing:
        client.get_object(Bucket="bucket", Key="absent")
    assert missing.value.response["Error"]["Code"] == "NoSuchKey"
    with pytest.raises(ClientError) as no_bucket:
        client.get_object(Bucket="nobucket", Key="k")
    assert no_bucket.value.response["Error"]["Code"] == "NoSuchBucket"


def test_refused_key_fails_before_storage_and_is_not_shown(object_store):
    wrong = "wrong-key-0123456789"
    client = make_client(object_store, key=wrong)
    with pytest.raises(TokenExchangeError) as refused:
        client.get_object(Bucket="bucket", Key="k")
    assert "HTTP status 400" in str(refused.value)
    assert wrong not in str(refused.value)
    assert object_store.storage_requests() == []


def test_key_and_token_never_reach_the_logs(object_store, caplog):
    object_store.put("bucket", "k", b"v")
    with caplog.at_level(logging.DEBUG):
        client = make_client(object_store)
        client.get_object(Bucket="bucket", Key="k")
        client.put_object(Bucket="bucket", Key="k2", Body=b"w")
    token = next(iter(object_store.tokens))
    text = "\n".join(record.getMessage() for record in caplog.records)
    assert "Sending http request" in text and "Bearer *****" in text
    assert API_KEY not in text and token not in text


@pytest.mark.parametrize("keywords, text", [
    (dict(harnock_api_key_id=None, harnock_auth_endpoint="https://127.0.0.1:1/oidc/token"),
     "needs an API key"),
    (dict(harnock_api_key_id=API_KEY, harnock_auth_endpoint="http://127.0.0.1:1/oidc/token"),
     "only to an https auth endpoint"),
    (dict(harnock_api_key_id=API_KEY, harnock_auth_endpoint=None), "only to an https auth endpoint"),
])
def test_oauth_needs_a_key_and_an_https_auth_endpoint(keywords, text):
    with pytest.raises(ValueError, match=text):
        harnock_boto3.client("s3", config=Config(signature_version="oauth"), region_name="us-geo",
                             endpoint_url="https://127.0.0.1:1", **keywords)


def test_oauth_keywords_without_the_oauth_signature_are_refused():
    with pytest.raises(ValueError, match="signature_version"):
        harnock_boto3.client("s3", harnock_api_key_id=API_KEY, region_name="us-geo",
                             endpoint_url="https://127.0.0.1:1")


def test_token_manager_shows_no_key():
    tokens = oauth.TokenManager(API_KEY, "https://auth.example/oidc/token")
    assert API_KEY not in repr(tokens)


def test_boto3_arguments_by_position(object_store):
    object_store.put("bucket", "k", b"v")
    session = harnock_boto3.Session()
    client = session.client("s3", "us-geo", None, True, None, object_store.url, None, None, None,
                            Config(signature_version="oauth"), harnock_api_key_id=API_KEY,
                            harnock_auth_endpoint=object_store.url + "/oidc/token")
    assert client.get_object(Bucket="bucket", Key="k")["Body"].read() == b"v"
    with pytest.raises(TypeError):
        session.client("s3", no_such_argument=1)
