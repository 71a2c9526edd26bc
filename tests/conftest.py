import contextlib
import os

import pytest

# Keep worker processes from oversubscribing the machine's cores.
os.environ.setdefault("OMP_NUM_THREADS", "1")
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")


@pytest.fixture
def raises_message():
    """Expect the library's coded failure: an exception of exactly ``kind``
    (``Exception`` itself unless given) whose one argument is the catalogue
    text of ``code`` filled with ``values``."""
    from divevi_ro_zera.utils.messages.messages import Messages

    @contextlib.contextmanager
    def expect(code, *values, kind=Exception):
        with pytest.raises(kind) as info:
            yield info
        assert type(info.value) is kind, repr(info.value)
        assert info.value.args == (Messages.get_message(*values, message_id=code),)
    return expect
