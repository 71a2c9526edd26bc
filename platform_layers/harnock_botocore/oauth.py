"""The "oauth" signer: an API key exchanged for a bearer token at the auth
endpoint, kept until it nearly expires, and sent with every request.

Exchange: ``POST`` to the auth endpoint, form fields ``grant_type`` (see
``GRANT_TYPE``) and ``apikey``; the answer is JSON with ``access_token`` and
``expires_in`` (seconds). Neither the key nor a token is ever logged or shown
in an error or a representation."""

import logging
import re
import threading
import time
from urllib.parse import urlsplit

import botocore
import requests

from harnock_botocore.exceptions import TokenExchangeError

GRANT_TYPE = "urn:harnock:params:oauth:grant-type:apikey"
INSTANCE_HEADER = "harnock-service-instance-id"
# A token is renewed once this share of its lifetime has passed.
REFRESH_AFTER = 0.8
# Seconds to connect to, and then to hear from, the auth endpoint.
EXCHANGE_TIMEOUT = (10, 60)


_BEARER = re.compile(r"Bearer [^'\"\s,}]+")


class _BearerMask(logging.Filter):
    """Masks bearer tokens in the records of botocore's request log."""

    def filter(self, record):
        message = record.getMessage()
        if "Bearer " in message:
            record.msg = _BEARER.sub("Bearer *****", message)
            record.args = ()
        return True


# botocore logs every request it sends, headers included, at debug level.
logging.getLogger("botocore.endpoint").addFilter(_BearerMask())


class TokenManager:
    """Hands out a bearer token for one API key, exchanging the key again
    when the token is near its expiry. Safe to share between threads."""

    def __init__(self, api_key, auth_endpoint):
        if not api_key:
            raise ValueError("the oauth signer needs an API key (harnock_api_key_id)")
        if not auth_endpoint or urlsplit(str(auth_endpoint)).scheme != "https":
            raise ValueError("the oauth signer sends the API key only to an https auth endpoint "
                             "(harnock_auth_endpoint), got {!r}".format(auth_endpoint))
        self._api_key = api_key
        self.auth_endpoint = auth_endpoint
        self._lock = threading.Lock()
        self._token = None
        self._renew_at = 0.0

    def __repr__(self):
        return "TokenManager(auth_endpoint={!r})".format(self.auth_endpoint)

    def token(self):
        """The current bearer token, exchanged anew when it is near expiry."""
        with self._lock:
            now = time.monotonic()
            if self._token is None or now >= self._renew_at:
                token, lifetime = self._exchange()
                self._token = token
                self._renew_at = now + REFRESH_AFTER * lifetime
            return self._token

    def _exchange(self):
        try:
            answer = requests.post(self.auth_endpoint,
                                   data={"grant_type": GRANT_TYPE, "apikey": self._api_key},
                                   headers={"Accept": "application/json"},
                                   timeout=EXCHANGE_TIMEOUT)
        except requests.RequestException as error:
            raise TokenExchangeError(auth_endpoint=self.auth_endpoint,
                                     reason=type(error).__name__) from None
        if answer.status_code != 200:
            raise TokenExchangeError(auth_endpoint=self.auth_endpoint,
                                     reason="HTTP status {}".format(answer.status_code))
        try:
            body = answer.json()
            token = body["access_token"]
            lifetime = float(body["expires_in"])
        except (ValueError, KeyError, TypeError):
            raise TokenExchangeError(auth_endpoint=self.auth_endpoint,
                                     reason="the answer holds no access_token and expires_in") from None
        if not isinstance(token, str) or not token or not lifetime > 0:
            raise TokenExchangeError(auth_endpoint=self.auth_endpoint,
                                     reason="the answer holds no usable token")
        return token, lifetime


class OAuthSigner:
    """Signs every request of one client with the bearer token of its
    ``TokenManager`` (and names the service instance when one is given)."""

    def __init__(self, tokens, service_instance_id=None):
        self.tokens = tokens
        self.service_instance_id = service_instance_id

    def attach(self, client):
        """Sign the requests of ``client`` (a botocore client made with
        unsigned requests) from now on; returns ``client``."""
        events = client.meta.events
        # Every operation is signed here, also those whose model names
        # another signature.
        events.register_first("choose-signer", _unsigned, unique_id="harnock-oauth-choose")
        events.register("before-sign", self._sign, unique_id="harnock-oauth-sign")
        return client

    def _sign(self, request, **_):
        headers = request.headers
        if "Authorization" in headers:
            del headers["Authorization"]
        headers["Authorization"] = "Bearer {}".format(self.tokens.token())
        if self.service_instance_id is not None:
            if INSTANCE_HEADER in headers:
                del headers[INSTANCE_HEADER]
            headers[INSTANCE_HEADER] = str(self.service_instance_id)


def _unsigned(**_):
    return botocore.UNSIGNED
