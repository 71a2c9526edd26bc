import pytest

from divevi_ro_zera.deps.fennex.data_structures.context import TSContext, get_or_create


@pytest.fixture
def no_context(monkeypatch):
    """No active engine context during the test; the one before is put back afterwards."""
    for name in ("TS_HOME", "FENNEX_LAZY_JVM", "FENNEX_ALLOW_INTERRUPT", "FENNEX_JAVA_VERSION"):
        monkeypatch.delenv(name, raising=False)
    previous = TSContext._active
    TSContext._active = None
    yield
    TSContext._active = previous


@pytest.fixture
def tsc(no_context):
    """A fresh context over the native engine."""
    return get_or_create()
