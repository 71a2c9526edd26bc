"""The check that the Spark binding can be imported."""


def check_pyspark_version():
    """Import ``pyspark``; when that fails with ``ImportError``, say which
    Spark versions the library supports and raise the error again."""
    try:
        import pyspark  # noqa: F401
    except ImportError:
        print("please install 3.0<=pyspark<3.1")
        raise
