import re
import subprocess
import sys

LINE = re.compile(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} - quenlo-ts-libs - (INFO|DEBUG) - (.*)")


def run(code):
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60, check=True)
    return done.stdout, done.stderr


def test_first_import_sets_up_root_format_and_debug_level():
    out, err = run(
        "from divevi_ro_zera.utils.logs import tslogger\n"
        "import divevi_ro_zera.utils.logs, logging\n"
        "tslogger.info('hello')\n"
        "tslogger.debug('details')\n"
        "assert logging.getLogger('quenlo-ts-libs') is tslogger\n"
        "assert tslogger.level == logging.DEBUG and not tslogger.handlers\n"
        "assert len(logging.getLogger().handlers) == 1\n"
        "assert logging.getLogger().level == logging.WARNING\n")
    assert out == ""
    lines = err.splitlines()
    assert [LINE.fullmatch(line).groups() for line in lines] == [("INFO", "hello"), ("DEBUG", "details")]


def test_existing_root_handler_is_kept():
    out, err = run(
        "import logging, sys\n"
        "logging.basicConfig(stream=sys.stdout, format='ROOT %(levelname)s %(message)s')\n"
        "from divevi_ro_zera.utils.logs import tslogger\n"
        "assert len(logging.getLogger().handlers) == 1\n"
        "tslogger.debug('kept')\n")
    assert out == "ROOT DEBUG kept\n"
    assert err == ""
