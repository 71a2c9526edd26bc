"""The deferred-import layer: nothing is imported before the first call, every call is forwarded."""
import subprocess
import sys

import pytest


def _fresh(code):
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300)


def test_imports_at_the_first_call_and_forwards_arguments():
    done = _fresh("import sys, lazy_import\n"
                  "split, join = lazy_import.lazy_callable('shlex', 'split', 'join')\n"
                  "assert 'shlex' not in sys.modules\n"
                  "print(split('a \"b c\"', posix=True), join(['x', 'y z']))\n"
                  "assert 'shlex' in sys.modules\n")
    assert done.returncode == 0, done.stderr
    assert done.stdout == "['a', 'b c'] x 'y z'\n"


def test_a_missing_module_fails_at_the_first_call():
    import lazy_import

    missing = lazy_import.lazy_callable("no_such_module_here.f")
    with pytest.raises(ImportError):
        missing()
    with pytest.raises(ValueError):
        lazy_import.lazy_callable("nodots")
