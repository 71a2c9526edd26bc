"""Object-storage SDK: clients and resources of S3-compatible storage whose
requests carry a bearer token exchanged for an API key.

``client("s3", harnock_api_key_id=..., harnock_service_instance_id=...,
harnock_auth_endpoint=..., config=Config(signature_version="oauth"),
region_name=..., endpoint_url=...)``; ``resource`` likewise; transfer agents
in :mod:`harnock_boto3.s3.transfer`."""

from harnock_boto3.session import Session

__version__ = "1.0.0"

DEFAULT_SESSION = None


def setup_default_session(**kwargs):
    """Make the session that the module-level ``client`` and ``resource``
    use."""
    global DEFAULT_SESSION
    DEFAULT_SESSION = Session(**kwargs)


def _get_default_session():
    if DEFAULT_SESSION is None:
        setup_default_session()
    return DEFAULT_SESSION


def client(*args, **kwargs):
    """A low-level client of the default session (see ``Session.client``)."""
    return _get_default_session().client(*args, **kwargs)


def resource(*args, **kwargs):
    """A resource of the default session (see ``Session.resource``)."""
    return _get_default_session().resource(*args, **kwargs)
