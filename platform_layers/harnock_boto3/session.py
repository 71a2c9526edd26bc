"""Sessions whose clients and resources may sign with the "oauth" signer."""

import inspect

import boto3.session
import botocore
from botocore.config import Config

from harnock_botocore.client import OAUTH_SIGNATURE_VERSION
from harnock_botocore.oauth import OAuthSigner, TokenManager


def _oauth_setup(config, api_key, service_instance_id, auth_endpoint):
    """The configuration to build the botocore client with, and the signer
    to attach to it (None when the client signs as botocore does)."""
    if config is None or config.signature_version != OAUTH_SIGNATURE_VERSION:
        if api_key is not None or service_instance_id is not None or auth_endpoint is not None:
            raise ValueError("the harnock_* keywords need config=Config(signature_version=\"oauth\")")
        return config, None
    signer = OAuthSigner(TokenManager(api_key, auth_endpoint), service_instance_id)
    return config.merge(Config(signature_version=botocore.UNSIGNED)), signer


class Session(boto3.session.Session):
    """A boto3 session whose ``client`` and ``resource`` also take the API
    key, service instance id and auth endpoint of the "oauth" signer, by
    keyword; every other argument is boto3's."""

    def client(self, service_name, *args, harnock_api_key_id=None, harnock_service_instance_id=None,
               harnock_auth_endpoint=None, **kwargs):
        return _made(super().client, lambda made: made, (service_name,) + args, kwargs,
                     (harnock_api_key_id, harnock_service_instance_id, harnock_auth_endpoint))

    def resource(self, service_name, *args, harnock_api_key_id=None, harnock_service_instance_id=None,
                 harnock_auth_endpoint=None, **kwargs):
        return _made(super().resource, lambda made: made.meta.client, (service_name,) + args, kwargs,
                     (harnock_api_key_id, harnock_service_instance_id, harnock_auth_endpoint))


def _made(factory, client_of, args, kwargs, oauth):
    """``factory`` (boto3's client or resource) called with its arguments,
    the oauth signer attached to the client behind the result when the
    configuration asks for it."""
    bound = inspect.signature(factory).bind(*args, **kwargs)
    config, signer = _oauth_setup(bound.arguments.get("config"), *oauth)
    bound.arguments["config"] = config
    made = factory(*bound.args, **bound.kwargs)
    if signer:
        signer.attach(client_of(made))
    return made
