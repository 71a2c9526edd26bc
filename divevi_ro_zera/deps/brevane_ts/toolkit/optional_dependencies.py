"""Which optional packages can be used here, probed once when the module loads.

Flags: ``HAVE_NUMPY``, ``HAVE_PANDAS``, ``HAVE_FENNEX`` (the time-series
engine), ``HAVE_PYSPARK`` and ``HAVE_ZUNDA`` (the forecasting toolkit). Handles:
``np``, ``pd``, ``fennex`` and ``pyspark``, each the package itself when its flag
is true. Without Spark, ``pyspark`` is a stand-in whose ``sql.DataFrame`` is a
class that nothing is an instance of, so type tests against it simply fail.
"""
import importlib
import importlib.util
import types


def _available(name):
    try:
        return importlib.util.find_spec(name) is not None
    except (ImportError, ValueError):
        return False


HAVE_NUMPY = _available("numpy")
HAVE_PANDAS = _available("pandas")
HAVE_FENNEX = _available("divevi_ro_zera.deps.fennex")
HAVE_PYSPARK = _available("pyspark")
HAVE_ZUNDA = _available("zunda")

np = importlib.import_module("numpy") if HAVE_NUMPY else None
pd = importlib.import_module("pandas") if HAVE_PANDAS else None
fennex = importlib.import_module("divevi_ro_zera.deps.fennex") if HAVE_FENNEX else None


class _NoSparkDataFrame:
    """Stands for Spark's data-frame class when Spark is not installed: nothing is an instance of it."""


if HAVE_PYSPARK:
    pyspark = importlib.import_module("pyspark")
    importlib.import_module("pyspark.sql")
else:
    pyspark = types.SimpleNamespace(sql=types.SimpleNamespace(DataFrame=_NoSparkDataFrame))
