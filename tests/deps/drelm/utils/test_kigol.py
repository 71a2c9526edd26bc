"""Object-storage access against the HTTPS store on loopback: endpoint
resolution from the endpoints document and the region table, the SDK calls,
transfer agents, and CSV objects read into data frames."""

import json
import logging

import pandas as pd
import pytest

import harnock_boto3
from divevi_ro_zera.deps.drelm.utils import kigol
from divevi_ro_zera.deps.drelm.utils.kigol import (
    boto3client, boto3resource, creds_details, csv_to_pandasdf, harnock_plim_s3_transfer_agent)
from harnock_boto3.s3.transfer import S3Transfer
from object_store import API_KEY, INSTANCE_ID

HINT = ("Please provide correct location. resiliency and region are optional but you can try to skip them "
        "if you are not sure of correct values.")


def credentials(store, **extra):
    return dict({"endpoints": store.url + "/endpoints", "apikey": API_KEY,
                 "resource_instance_id": INSTANCE_ID}, **extra)


@pytest.fixture
def no_table(monkeypatch, tmp_path):
    monkeypatch.setattr(kigol, "PLIM_REGIONS_FILE", str(tmp_path / "absent.json"))


@pytest.fixture
def table(monkeypatch, tmp_path):
    path = tmp_path / "plim_regions.json"
    path.write_text(json.dumps({"public": {"eu-de": {"resiliency": "regional", "region": "eu"},
                                           "ap-jp": {"resiliency": "regional", "region": "ap"}},
                                "private": {}}))
    monkeypatch.setattr(kigol, "PLIM_REGIONS_FILE", str(path))


@pytest.fixture
def sdk_calls(monkeypatch):
    """The SDK factories replaced by recorders."""
    calls = []

    def recorder(kind):
        def record(*args, **kwargs):
            calls.append((kind, args, kwargs))
            return "{} made".format(kind)
        return record

    monkeypatch.setattr(harnock_boto3, "client", recorder("client"))
    monkeypatch.setattr(harnock_boto3, "resource", recorder("resource"))
    monkeypatch.setattr(kigol, "S3Transfer", lambda client: ("transfer", client))
    return calls


def sdk_keywords(auth, storage, location):
    return [("harnock_api_key_id", API_KEY), ("harnock_service_instance_id", INSTANCE_ID),
            ("harnock_auth_endpoint", auth), ("config", "oauth"), ("region_name", location),
            ("endpoint_url", storage)]


def keywords(kwargs):
    return [(name, value.signature_version if name == "config" else value) for name, value in kwargs.items()]


def test_client_and_resource_calls(object_store, sdk_calls, no_table, caplog):
    object_store.document["service-endpoints"]["cross-region"]["us"]["public"]["us-geo"] = "s3.us.example"
    with caplog.at_level(logging.INFO, logger=kigol.__name__):
        assert boto3client(credentials(object_store)) == "client made"
        assert boto3resource(credentials(object_store)) == "resource made"
    expected = sdk_keywords("https://{}/oidc/token".format(object_store.host), "https://s3.us.example", "us-geo")
    for (kind, args, kwargs), made in zip(sdk_calls, ["client", "resource"]):
        assert kind == made and args == ("s3",) and keywords(kwargs) == expected
    assert caplog.messages == ["Creating client...", "Creating resources..."]


@pytest.mark.parametrize("options, host, location", [
    (dict(public=1), "private.us.example", "us-geo"),
    (dict(public="yes"), "private.us.example", "us-geo"),
    (dict(public=True), "public.us.example", "us-geo"),
    (dict(location="eu-de"), "public.eu.example", "eu-de"),  # through the region table
    (dict(resiliency="regional", region="eu", location="eu-de"), "public.eu.example", "eu-de"),
])
def test_endpoint_resolution(object_store, sdk_calls, table, options, host, location):
    object_store.document["service-endpoints"] = {
        "cross-region": {"us": {"public": {"us-geo": "public.us.example"},
                                "private": {"us-geo": "private.us.example"}}},
        "regional": {"eu": {"public": {"eu-de": "public.eu.example"}}},
    }
    boto3client(credentials(object_store), **options)
    [(_, _, kwargs)] = sdk_calls
    assert (kwargs["endpoint_url"], kwargs["region_name"]) == ("https://" + host, location)


def test_table_is_not_read_when_the_document_knows_the_location(object_store, sdk_calls, no_table):
    boto3client(credentials(object_store))
    assert len(sdk_calls) == 1


@pytest.mark.parametrize("options, error", [
    (dict(region="eu", location="eu-de"), KeyError),          # branch missing: the table is not consulted
    (dict(resiliency="nowhere", location="eu-de"), KeyError),
    (dict(location="xx-yy"), KeyError),                       # neither document nor table
])
def test_unknown_locations(object_store, sdk_calls, table, options, error):
    with pytest.raises(error):
        boto3client(credentials(object_store), **options)
    assert sdk_calls == []


def test_table_needed_and_absent(object_store, sdk_calls, no_table):
    with pytest.raises(FileNotFoundError):
        boto3client(credentials(object_store), location="eu-de")


def test_creds_details_ignores_options(object_store):
    record = creds_details(credentials(object_store))
    assert list(record.items()) == [("api_key", API_KEY), ("service_instance_id", INSTANCE_ID),
                                    ("auth_endpoint", object_store.url + "/oidc/token"),
                                    ("service_endpoint", object_store.url)]
    assert creds_details({"endpoints": object_store.url + "/endpoints"})["api_key"] is None
    with pytest.raises(TypeError):
        creds_details(credentials(object_store), "regional")


def test_endpoints_document_is_read_over_https_with_a_time_limit(object_store, monkeypatch, sdk_calls):
    plain = "http://{}/endpoints".format(object_store.host)
    for url in (plain, plain.encode(), "HTTP://{}/endpoints".format(object_store.host), "ftp://x/endpoints",
                b"//x/endpoints"):
        with pytest.raises(ValueError, match="only over https"):
            boto3client(credentials(object_store, endpoints=url))
    assert sdk_calls == [] and object_store.storage_requests() == []
    seen = []
    real_get = kigol.requests.get
    monkeypatch.setattr(kigol.requests, "get", lambda url, **kw: seen.append(kw) or real_get(url, **kw))
    creds_details(credentials(object_store))
    assert seen == [{"timeout": kigol.ENDPOINTS_TIMEOUT}]


def test_transfer_agent_forms(object_store, sdk_calls):
    direct = {"ENDPOINT": "https://direct.example", "HARNOCK_API_KEY_ID": "k2", "IAM_SERVICE_ID": "i2",
              "HARNOCK_AUTH_ENDPOINT": "https://auth.example/token"}
    assert harnock_plim_s3_transfer_agent(direct, "ignored", "ignored", False, "eu-de") == ("transfer",
                                                                                           "client made")
    [(kind, args, kwargs)] = sdk_calls
    assert args == () and [(n, v) for n, v in keywords(kwargs)] == [
        ("service_name", "s3"), ("harnock_api_key_id", "k2"), ("harnock_service_instance_id", "i2"),
        ("harnock_auth_endpoint", "https://auth.example/token"), ("config", "oauth"),
        ("region_name", "eu-de"), ("endpoint_url", "https://direct.example")]
    # An empty ENDPOINT selects the resolved form.
    harnock_plim_s3_transfer_agent(credentials(object_store, ENDPOINT=""))
    assert sdk_calls[1][1] == ("s3",) and sdk_calls[1][2]["endpoint_url"] == object_store.url
    incomplete = dict(direct)
    del incomplete["IAM_SERVICE_ID"]
    with pytest.raises(KeyError, match="IAM_SERVICE_ID"):
        harnock_plim_s3_transfer_agent(incomplete)
    assert len(sdk_calls) == 2


def test_transfer_agents_move_files(object_store, tmp_path):
    object_store.put("bucket", "seed", b"")
    source = tmp_path / "up.csv"
    source.write_bytes(b"a,b\n1,2\n")
    resolved = harnock_plim_s3_transfer_agent(credentials(object_store))
    assert isinstance(resolved, S3Transfer)
    resolved.upload_file(str(source), "bucket", "up.csv")
    direct = harnock_plim_s3_transfer_agent({
        "ENDPOINT": object_store.url, "HARNOCK_API_KEY_ID": API_KEY, "IAM_SERVICE_ID": INSTANCE_ID,
        "HARNOCK_AUTH_ENDPOINT": object_store.url + "/oidc/token"})
    direct.download_file("bucket", "up.csv", str(tmp_path / "down.csv"))
    assert (tmp_path / "down.csv").read_bytes() == b"a,b\n1,2\n"
    assert len(object_store.exchanges) == 2


def test_resource_reads_objects(object_store):
    object_store.put("bucket", "k", b"body")
    resource = boto3resource(credentials(object_store))
    assert resource.Object("bucket", "k").get()["Body"].read() == b"body"


CSV = "name;value;note\nä;1,5;x\nb;2,25;\"quoted;text\"\n"


@pytest.mark.parametrize("encoding, options", [
    (None, dict(sep=";", decimal=",")),
    ("latin-1", dict(sep=";", decimal=",", encoding="latin-1")),
    ("utf-16", dict(sep=";", decimal=",", encoding="utf-16")),
])
def test_csv_object_equals_read_csv_of_its_bytes(object_store, tmp_path, encoding, options):
    data = CSV.encode(encoding or "utf-8")
    object_store.put("bucket", "data.csv", data)
    frame = csv_to_pandasdf(credentials(object_store, bucket="bucket"), "data.csv", **options)
    (tmp_path / "data.csv").write_bytes(data)
    pd.testing.assert_frame_equal(frame, pd.read_csv(tmp_path / "data.csv", **options))
    assert frame["name"].tolist() == ["ä", "b"]


def test_upper_case_bucket_key(object_store, caplog):
    object_store.put("bucket", "d.csv", b"a\n1\n")
    creds = credentials(object_store, BUCKET="bucket")
    with caplog.at_level(logging.WARNING, logger=kigol.__name__):
        frame = csv_to_pandasdf(creds, "d.csv")
    assert frame["a"].tolist() == [1]
    assert caplog.messages == ['please use lower case "bucket" instead of "BUCKET",            fixing for '
                               'backward compatibility']
    assert creds["bucket"] == "bucket" and "BUCKET" not in creds
    both = credentials(object_store, BUCKET="other", bucket="bucket")
    caplog.clear()
    with caplog.at_level(logging.WARNING, logger=kigol.__name__):
        csv_to_pandasdf(both, "d.csv")
    assert caplog.messages == [] and both["BUCKET"] == "other"


def test_bucket_is_required_before_any_request(object_store):
    with pytest.raises(Exception) as info:
        csv_to_pandasdf(credentials(object_store), "d.csv")
    assert type(info.value) is Exception and info.value.args == ("credentials must bucket key",)
    assert info.value.__cause__ is None and info.value.__context__ is None
    assert object_store.exchanges == [] and object_store.storage_requests() == []


@pytest.mark.parametrize("creds, log, message", [
    (dict(bucket="bucket"), "Please provide correct location and object key",
     "Please provide correct location and object key"),
    (dict(bucket="no-bucket"), "boto3 client error: An error occurred (NoSuchBucket)",
     "Error in boto3 client"),
])
def test_service_errors(object_store, caplog, creds, log, message):
    object_store.put("bucket", "other.csv", b"a\n1\n")
    with caplog.at_level(logging.ERROR, logger=kigol.__name__), pytest.raises(Exception) as info:
        csv_to_pandasdf(credentials(object_store, **creds), "missing.csv")
    assert type(info.value) is Exception and info.value.args == (message,)
    assert info.value.__cause__ is None and info.value.__suppress_context__
    [record] = caplog.records
    assert record.levelno == logging.ERROR and record.getMessage().startswith(log)


def test_unknown_location_in_csv(object_store, caplog, table):
    with caplog.at_level(logging.ERROR, logger=kigol.__name__), pytest.raises(Exception) as info:
        csv_to_pandasdf(credentials(object_store, bucket="bucket"), "d.csv", location="xx-yy")
    assert info.value.args == ("Please provide correct location and object key",)
    assert info.value.__suppress_context__
    assert caplog.messages == [HINT]


def test_other_errors_pass(object_store):
    object_store.put("bucket", "bad.csv", b"\xff\xfe\x00bad")
    with pytest.raises(UnicodeDecodeError):
        csv_to_pandasdf(credentials(object_store, bucket="bucket"), "bad.csv")
    object_store.put("bucket", "empty.csv", b"")
    with pytest.raises(pd.errors.EmptyDataError):
        csv_to_pandasdf(credentials(object_store, bucket="bucket"), "empty.csv")
