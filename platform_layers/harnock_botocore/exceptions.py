"""Errors of the SDK: those of a failed service call (``ClientError``, with
``response["Error"]["Code"]``), those raised before a request reaches the
service (``BotoCoreError``), and the failed token exchange."""

from botocore.exceptions import BotoCoreError, ClientError  # noqa: F401


class TokenExchangeError(BotoCoreError):
    """The auth endpoint did not hand out a bearer token for the API key."""

    fmt = "Could not obtain a bearer token from {auth_endpoint}: {reason}"
