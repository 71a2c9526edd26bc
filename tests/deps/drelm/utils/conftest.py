import os
import sys

# The HTTPS object store of the storage layer's tests serves these tests too.
sys.path.insert(0, os.path.join(os.path.dirname(__file__), os.pardir, os.pardir, os.pardir, "platform_layers"))

from object_store import object_store, tls_files  # noqa: E402,F401 - fixtures
