import pytest


@pytest.fixture
def few_workers(monkeypatch):
    """Estimators that use every core (``n_jobs=-1``) see two."""
    monkeypatch.setenv("LOKY_MAX_CPU_COUNT", "2")
