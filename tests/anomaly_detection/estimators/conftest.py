import os
import time

import pytest


@pytest.fixture
def utc_zone():
    """The process's local time zone pinned to UTC (timestamp texts are read in local time)."""
    original = os.environ.get("TZ")
    os.environ["TZ"] = "UTC"
    time.tzset()
    yield
    if original is None:
        os.environ.pop("TZ", None)
    else:
        os.environ["TZ"] = original
    time.tzset()
