import contextlib

import pytest

from divevi_ro_zera.utils.messages.messages import Messages


@pytest.fixture
def raises_message():
    """Expect a coded failure: an exception of exactly ``kind`` (``Exception`` unless
    given) whose one argument is the catalogue text of ``code`` filled with ``values``."""
    @contextlib.contextmanager
    def expect(code, *values, kind=Exception):
        with pytest.raises(kind) as info:
            yield info
        assert type(info.value) is kind, repr(info.value)
        assert info.value.args == (Messages.get_message(*values, message_id=code),)
    return expect


@pytest.fixture
def few_workers(monkeypatch):
    """Estimators that use every core (``n_jobs=-1``) see two."""
    monkeypatch.setenv("LOKY_MAX_CPU_COUNT", "2")
