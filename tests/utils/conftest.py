import contextlib

import pytest

from divevi_ro_zera.utils.messages.messages import Messages


@pytest.fixture
def raises_message():
    """Expect the library's coded failure: ``Exception`` itself whose one
    argument is the catalogue text of ``code`` filled with ``values``."""
    @contextlib.contextmanager
    def expect(code, *values):
        with pytest.raises(Exception) as info:
            yield info
        assert type(info.value) is Exception, repr(info.value)
        assert info.value.args == (Messages.get_message(*values, message_id=code),)
    return expect


@pytest.fixture
def message():
    """The catalogue text of ``code`` filled with ``values``."""
    return lambda code, *values: Messages.get_message(*values, message_id=code)
