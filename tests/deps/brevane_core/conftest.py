import os
import sys

# The loopback servers of the storage layer's tests serve the remotes' tests too.
sys.path.insert(0, os.path.join(os.path.dirname(__file__), os.pardir, os.pardir, "platform_layers"))

from artifactory_server import artifactory_server  # noqa: E402,F401 - fixtures
from object_store import s3_store  # noqa: E402,F401 - fixtures
from s3rver import s3rver, s3rver_endpoint  # noqa: E402,F401 - fixtures
from store_messages import store_messages  # noqa: E402,F401 - fixture: every store test meets short messages

import pytest  # noqa: E402


@pytest.fixture(autouse=True)
def _no_store_key_from_the_environment(monkeypatch):
    """The tests set the store keys where they use them: keys in the developer's environment change nothing."""
    monkeypatch.delenv("DIVEVI_STORE_KEY", raising=False)
    monkeypatch.delenv("DIVEVI_STORE_OLD_KEYS", raising=False)
