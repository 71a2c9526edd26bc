from object_store import object_store, tls_files  # noqa: F401 - fixtures
