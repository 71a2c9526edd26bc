import contextlib
import gc
import os
import warnings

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


# Tests that talk to a loopback server (the README's and the store page's run against s3rver) drop clients whose
# pooled connections close only when collected: collect them where they were made, so that a later test that turns
# every warning into an error never meets one.
_NETWORKED = (os.path.join("tests", "deps", "brevane_core"), os.path.join("tests", "platform_layers"),
              os.path.join("tests", "test_readme.py"))


@pytest.hookimpl(trylast=True)
def pytest_runtest_teardown(item):
    if str(item.path.relative_to(item.config.rootpath)).startswith(_NETWORKED):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", ResourceWarning)
            gc.collect()


# The store's keys decide what verifies: a test that leaves one set (code it runs may set them, as the README and
# the docs do) would make later tests of the same worker pass or fail by the order they run in.
_STORE_KEYS = ("DIVEVI_STORE_KEY", "DIVEVI_STORE_OLD_KEYS")


@pytest.fixture(autouse=True)
def _store_keys_left_as_found():
    before = {name: os.environ.get(name) for name in _STORE_KEYS}
    yield
    changed = sorted(name for name in _STORE_KEYS if os.environ.get(name) != before[name])
    assert not changed, f"the test left {', '.join(changed)} changed: give the environment back as it was"
