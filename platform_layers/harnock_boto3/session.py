"""Sessions whose clients and resources may sign with the "oauth" signer."""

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
    key, service instance id and auth endpoint of the "oauth" signer."""

    def client(self, service_name, region_name=None, api_version=None, use_ssl=True, verify=None,
               endpoint_url=None, aws_access_key_id=None, aws_secret_access_key=None,
               aws_session_token=None, config=None, *, harnock_api_key_id=None,
               harnock_service_instance_id=None, harnock_auth_endpoint=None):
        config, signer = _oauth_setup(config, harnock_api_key_id, harnock_service_instance_id,
                                      harnock_auth_endpoint)
        made = super().client(service_name, region_name=region_name, api_version=api_version,
                              use_ssl=use_ssl, verify=verify, endpoint_url=endpoint_url,
                              aws_access_key_id=aws_access_key_id,
                              aws_secret_access_key=aws_secret_access_key,
                              aws_session_token=aws_session_token, config=config)
        return signer.attach(made) if signer else made

    def resource(self, service_name, region_name=None, api_version=None, use_ssl=True, verify=None,
                 endpoint_url=None, aws_access_key_id=None, aws_secret_access_key=None,
                 aws_session_token=None, config=None, *, harnock_api_key_id=None,
                 harnock_service_instance_id=None, harnock_auth_endpoint=None):
        config, signer = _oauth_setup(config, harnock_api_key_id, harnock_service_instance_id,
                                      harnock_auth_endpoint)
        made = super().resource(service_name, region_name=region_name, api_version=api_version,
                                use_ssl=use_ssl, verify=verify, endpoint_url=endpoint_url,
                                aws_access_key_id=aws_access_key_id,
                                aws_secret_access_key=aws_secret_access_key,
                                aws_session_token=aws_session_token, config=config)
        if signer:
            signer.attach(made.meta.client)
        return made
