"""The deprecated logging module warns once per process, on first import
(each case in a fresh interpreter)."""

import subprocess
import sys

MESSAGE = "drelm.utils.logger is deprecated\n                 and currently performs a no-op"


def run(code, *options):
    return subprocess.run([sys.executable, *options, "-c", code], capture_output=True, text=True)


def test_one_warning_for_two_imports():
    done = run("import warnings\n"
               "with warnings.catch_warnings(record=True) as caught:\n"
               "    warnings.simplefilter('always')\n"
               "    import divevi_ro_zera.deps.drelm.utils.logger as first\n"
               "    import divevi_ro_zera.deps.drelm.utils.logger as second\n"
               "assert first is second\n"
               "assert [(w.category, str(w.message)) for w in caught] == [(DeprecationWarning, %r)], caught\n"
               "names = sorted(n for n in vars(first) if not n.startswith('__'))\n"
               "assert names == ['warnings'], names\n"
               "assert first.__doc__ == 'This module provides functionality for global logging "
               "configurations across all drelm modules.'\n" % MESSAGE)
    assert done.returncode == 0, done.stderr


def test_import_fails_when_deprecations_are_errors():
    done = run("import divevi_ro_zera.deps.drelm.utils.logger", "-W", "error::DeprecationWarning")
    assert done.returncode == 1
    assert done.stderr.rstrip().endswith("DeprecationWarning: " + MESSAGE)
