"""Memoising decorator and the memoised platform queries."""

import importlib
import os

import pytest

from divevi_ro_zera.deps.drelm.utils import kranis
from divevi_ro_zera.deps.drelm.utils.kranis import memoize


@pytest.fixture
def fresh(monkeypatch):
    """The module loaded anew, so that its queries start with empty memos,
    and with the user variables cleared."""
    for name in ("USER", "USERNAME", "NB_USER"):
        monkeypatch.delenv(name, raising=False)
    yield importlib.reload(kranis)
    importlib.reload(kranis)


def counting(function):
    calls = []

    def counted(*args):
        calls.append(args)
        return function(*args)

    counted.calls = calls
    return counted


def test_memoize_keeps_results_by_positional_arguments():
    inner = counting(lambda *args: None)
    cached = memoize(inner)
    assert cached(1) is None and cached(1) is None and cached(1.0) is None
    assert inner.calls == [(1,)]
    other = memoize(inner)  # a second memo of its own
    other(1)
    assert inner.calls == [(1,), (1,)]


def test_memoize_refusals_leave_function_and_memo_alone():
    inner = counting(lambda *args: len(args))
    cached = memoize(inner)
    with pytest.raises(TypeError, match="unhashable"):
        cached([1, 2])
    with pytest.raises(TypeError, match="unexpected keyword argument"):
        cached(x=1)
    assert inner.calls == []
    with pytest.raises(TypeError):
        memoize()
    with pytest.raises(TypeError):
        memoize(len, len)


def test_failures_are_not_stored():
    state = {"fail": True}

    def flaky():
        if state["fail"]:
            raise RuntimeError("not yet")
        return "ok"

    cached = memoize(flaky)
    with pytest.raises(RuntimeError):
        cached()
    state["fail"] = False
    assert cached() == "ok"


def test_wrapper_looks_like_the_function():
    def documented(a):
        """Docs."""
        return a

    cached = memoize(documented)
    assert cached.__name__ == "documented" and cached.__doc__ == "Docs." and cached.__wrapped__ is documented
    assert kranis.is_windows.__doc__ == "Return true if process is running under win32 or win64"
    assert kranis.__doc__ == "Platform related utilities"


@pytest.mark.parametrize("variables, name", [
    ({"USER": "alice", "USERNAME": "bob"}, "alice"),
    ({"USERNAME": "bob", "NB_USER": "carol"}, "bob"),
    ({"NB_USER": "carol"}, "carol"),
    ({}, "UNKNOWN_USER"),
    ({"USER": "", "USERNAME": "bob"}, ""),
])
def test_username_precedence(fresh, monkeypatch, variables, name):
    for variable, value in variables.items():
        monkeypatch.setenv(variable, value)
    assert fresh.get_username() == name


def test_queries_are_computed_once(fresh, monkeypatch):
    monkeypatch.setenv("USER", "alice")
    assert fresh.get_username() == "alice"
    monkeypatch.setenv("USER", "mallory")
    assert fresh.get_username() == "alice"
    with pytest.raises(TypeError):
        fresh.get_username("extra")


@pytest.mark.parametrize("platform, windows", [("win32", True), ("linux", False), ("darwin", False),
                                               ("cygwin", False)])
def test_is_windows(fresh, monkeypatch, platform, windows):
    monkeypatch.setattr(fresh.sys, "platform", platform)
    assert fresh.is_windows() is windows


def test_user_tempdir(fresh, monkeypatch, tmp_path):
    monkeypatch.setattr(fresh, "gettempdir", lambda: "/tmp")
    monkeypatch.setenv("USER", "alice")
    assert fresh.get_user_tempdir() == "/tmp/alice"
    assert fresh.get_user_tempdir() is fresh.get_user_tempdir()
    monkeypatch.setattr(fresh, "gettempdir", lambda: str(tmp_path))
    assert fresh.get_user_tempdir() == "/tmp/alice"  # memoised


@pytest.mark.parametrize("user", ["../..", "..", ".", "", "a/b", "/etc"])
def test_user_names_that_leave_the_temporary_directory_are_refused(fresh, monkeypatch, user):
    monkeypatch.setenv("USER", user)
    with pytest.raises(ValueError, match="does not name a directory beneath"):
        fresh.get_user_tempdir()
    # Nothing was stored: a later call tries again.
    with pytest.raises(ValueError):
        fresh.get_user_tempdir()


def test_user_tempdir_is_under_the_real_temporary_directory(fresh, monkeypatch):
    import tempfile
    monkeypatch.setenv("USER", "someone")
    assert fresh.get_user_tempdir() == os.path.join(tempfile.gettempdir(), "someone")


def test_queries_in_a_fresh_process(tmp_path):
    import subprocess
    import sys
    code = ("import os, tempfile\n"
            "tempfile.tempdir = %r\n"
            "from divevi_ro_zera.deps.drelm.utils.kranis import get_username, get_user_tempdir, is_windows\n"
            "print(get_username(), get_user_tempdir(), is_windows())\n"
            "os.environ['USER'] = 'mallory'\n"
            "tempfile.tempdir = '/elsewhere'\n"
            "print(get_username(), get_user_tempdir(), is_windows())\n" % str(tmp_path))
    env = {name: value for name, value in os.environ.items() if name not in ("USERNAME", "NB_USER")}
    env["USER"] = "alice"
    done = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True)
    line = "alice {} False\n".format(tmp_path / "alice")
    assert done.stdout == line + line, done.stderr
    assert not (tmp_path / "alice").exists()
