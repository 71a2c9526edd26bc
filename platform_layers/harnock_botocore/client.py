"""Client configuration. ``Config(signature_version="oauth")`` selects the
bearer-token signer of :mod:`harnock_botocore.oauth`."""

from botocore.client import BaseClient  # noqa: F401 - the clients' type
from botocore.config import Config  # noqa: F401

OAUTH_SIGNATURE_VERSION = "oauth"
