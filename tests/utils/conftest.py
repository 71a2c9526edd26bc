import pytest

from divevi_ro_zera.utils.messages.messages import Messages


@pytest.fixture
def message():
    """The catalogue text of ``code`` filled with ``values``."""
    return lambda code, *values: Messages.get_message(*values, message_id=code)
