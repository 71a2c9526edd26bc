from object_store import object_store, tls_files  # noqa: F401 - fixtures
from object_store import s3_store  # noqa: F401 - fixtures
from artifactory_server import artifactory_server  # noqa: F401 - fixtures
