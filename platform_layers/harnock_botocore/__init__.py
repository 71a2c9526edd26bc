"""Core of the object-storage SDK: client configuration, errors and the
"oauth" signer, which exchanges an API key for a bearer token at an auth
endpoint and sends the token with every request. Requests, parsing and
retries are botocore's."""

__version__ = "1.0.0"
