"""Access to S3-compatible object storage from service credentials: clients,
resources and transfer agents of the object-storage SDK on endpoints
resolved from the service's endpoints document, and a CSV object read into
a data frame."""

import json
import logging
import os
from io import StringIO
from urllib.parse import urlsplit

import pandas as pd
import requests

import harnock_boto3
from harnock_boto3.s3.transfer import S3Transfer
from harnock_botocore.client import Config
from harnock_botocore.exceptions import ClientError

LOGGER = logging.getLogger(__name__)

# The region table read when a location is missing under the requested
# branch of the endpoints document; not shipped with the package.
PLIM_REGIONS_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "plim_regions.json")

# Seconds to connect to, and then to hear from, the endpoints service.
ENDPOINTS_TIMEOUT = (10, 60)

_LOCATION_HINT = ("Please provide correct location. resiliency and region are optional"
                  " but you can try to skip them if you are not sure of correct values.")
_LOCATION_OR_KEY = "Please provide correct location and object key"


def _endpoints_document(credentials):
    """The endpoints document named by the credentials. The document says
    where the API key is sent, so it is only read over https."""
    url = credentials.get("endpoints")
    if isinstance(url, (str, bytes)):
        scheme = urlsplit(url).scheme
        if isinstance(scheme, bytes):
            scheme = scheme.decode("ascii", "replace")
        if scheme.lower() != "https":
            raise ValueError("the endpoints document is read only over https, got {}".format(url))
    return requests.get(url, timeout=ENDPOINTS_TIMEOUT).json()


def _endpoints(credentials, token_host, storage_host):
    return {
        "api_key": credentials.get("apikey"),
        "service_instance_id": credentials.get("resource_instance_id"),
        "auth_endpoint": "https://" + token_host + "/oidc/token",
        "service_endpoint": "https://" + storage_host,
    }


def _resolve(credentials, resiliency, region, public, location):
    """The resolved-endpoint record for the given endpoint options, through
    the region table when the location is missing under their branch."""
    document = _endpoints_document(credentials)
    token_host = document["identity-endpoints"]["iam-token"]
    visibility = "public" if public is True else "private"
    service_endpoints = document["service-endpoints"]
    if location not in service_endpoints[resiliency][region][visibility]:
        with open(PLIM_REGIONS_FILE) as stream:
            table = json.load(stream)
        resiliency = table[visibility][location]["resiliency"]
        region = table[visibility][location]["region"]
    storage_host = service_endpoints[resiliency][region][visibility][location]
    return _endpoints(credentials, token_host, storage_host)


def _sdk_arguments(endpoints, location):
    return dict(harnock_api_key_id=endpoints["api_key"],
                harnock_service_instance_id=endpoints["service_instance_id"],
                harnock_auth_endpoint=endpoints["auth_endpoint"],
                config=Config(signature_version="oauth"),
                region_name=location,
                endpoint_url=endpoints["service_endpoint"])


def creds_details(credentials):
    """The API key, service instance id, token endpoint and storage endpoint
    (always the cross-region, us, public, us-geo one) of the credentials."""
    document = _endpoints_document(credentials)
    token_host = document["identity-endpoints"]["iam-token"]
    storage_host = document["service-endpoints"]["cross-region"]["us"]["public"]["us-geo"]
    return _endpoints(credentials, token_host, storage_host)


def boto3client(credentials, resiliency="cross-region", region="us", public=True, location="us-geo"):
    """An SDK client of the storage endpoint resolved for the options."""
    endpoints = _resolve(credentials, resiliency, region, public, location)
    LOGGER.info("Creating client...")
    return harnock_boto3.client("s3", **_sdk_arguments(endpoints, location))


def boto3resource(credentials, resiliency="cross-region", region="us", public=True, location="us-geo"):
    """An SDK resource of the storage endpoint resolved for the options."""
    endpoints = _resolve(credentials, resiliency, region, public, location)
    LOGGER.info("Creating resources...")
    return harnock_boto3.resource("s3", **_sdk_arguments(endpoints, location))


def harnock_plim_s3_transfer_agent(credentials, resiliency="cross-region", region="us", public=True,
                                   location="us-geo"):
    """A transfer agent: on the credentials' own "ENDPOINT" when it is set,
    else on the endpoint resolved for the options."""
    if credentials.get("ENDPOINT"):
        return _harnock_plim_s3_transfer_agent_internal(credentials, resiliency, region, public, location)
    return _harnock_plim_s3_transfer_agent_external(credentials, resiliency, region, public, location)


def _harnock_plim_s3_transfer_agent_internal(credentials, resiliency="cross-region", region="us",
                                             public=True, location="us-geo"):
    client = harnock_boto3.client(service_name="s3",
                                  harnock_api_key_id=credentials["HARNOCK_API_KEY_ID"],
                                  harnock_service_instance_id=credentials["IAM_SERVICE_ID"],
                                  harnock_auth_endpoint=credentials["HARNOCK_AUTH_ENDPOINT"],
                                  config=Config(signature_version="oauth"),
                                  region_name=location,
                                  endpoint_url=credentials["ENDPOINT"])
    return S3Transfer(client)


def _harnock_plim_s3_transfer_agent_external(credentials, resiliency="cross-region", region="us",
                                             public=True, location="us-geo"):
    return S3Transfer(boto3client(credentials, resiliency, region, public, location))


def csv_to_pandasdf(credentials, object_name, resiliency="cross-region", region="us", public=True,
                    location="us-geo", **kwargs):
    """The CSV object ``object_name`` of the credentials' bucket as a data
    frame; ``kwargs`` go to ``pandas.read_csv`` (``encoding`` also decodes
    the object, UTF-8 by default)."""
    if "BUCKET" in credentials and "bucket" not in credentials:
        LOGGER.warning('please use lower case "bucket" instead of "BUCKET",'
                       '            fixing for backward compatibility')
        credentials["bucket"] = credentials.pop("BUCKET")
    if "bucket" not in credentials:
        raise Exception("credentials must bucket key")
    try:
        client = boto3client(credentials, resiliency, region, public, location)
        encoding = kwargs.get("encoding", "UTF-8")
        response = client.get_object(Bucket=credentials["bucket"], Key=object_name)
        text = StringIO(response["Body"].read().decode(encoding))
        return pd.read_csv(text, **kwargs)
    except ClientError as error:
        if error.response["Error"]["Code"] == "NoSuchKey":
            LOGGER.error(_LOCATION_OR_KEY)
            raise Exception(_LOCATION_OR_KEY) from None
        LOGGER.error("boto3 client error: {}".format(error))
        raise Exception("Error in boto3 client") from None
    except KeyError:
        LOGGER.error(_LOCATION_HINT)
        raise Exception(_LOCATION_OR_KEY) from None
