"""File, path and workspace helpers, and the source package built from a
code snippet (with the real setuptools in a child interpreter)."""

import gzip
import os
import subprocess
import sys
import tempfile
import zipfile

import pytest

from divevi_ro_zera.deps.drelm.utils import glokrae
from divevi_ro_zera.deps.drelm.utils.glokrae import (
    _abs_file_paths, _is_safe_path, get_home_dir, get_workspace, gettempdir, is_gzip, new_tempfile,
    possibly_unsafe_join, python_package_from_snippet, safe_join)


@pytest.mark.parametrize("basedir, path, joined", [
    ("/data", "x/y.csv", "/data/x/y.csv"),
    ("/data/", "x", "/data/x"),
    ("/data", "/etc/passwd", "/data/etc/passwd"),
    ("/data", "../etc", "/etc"),
    ("data", "x", "data/x"),
    ("", "x", "/x"),
    ("/", "x", "//x"),
    ("/data", "", "/data"),
    ("/a/./b//", "../c/", "/a/c"),
    ("..", "../x", "../../x"),
])
def test_possibly_unsafe_join(basedir, path, joined):
    assert possibly_unsafe_join(basedir, path) == joined
    # The text join, normalised by the host.
    assert joined == os.path.normpath(basedir + os.sep + path)


def test_possibly_unsafe_join_takes_path_objects(tmp_path):
    assert possibly_unsafe_join(tmp_path, "x") == str(tmp_path / "x")


@pytest.mark.parametrize("basedir, path, inside", [
    ("/base", "/base", True),
    ("/base", "/base/x", True),
    ("/base", "/base2/x", False),
    ("/base/", "/base/x", True),
    ("/base/", "/base", False),
    ("base", "/base/x", False),
    ("/base/../base", "/base/x", False),
    ("", "/anything", False),               # an empty base contains nothing
    ("", "", False),
    ("/", "/anything", True),
    ("/srv/data", "/srv/data/../data2/x", False),
])
def test_containment(basedir, path, inside):
    for follow, resolve in ((True, os.path.realpath), (False, os.path.abspath)):
        assert _is_safe_path(path, basedir=basedir, follow_symlinks=follow) == (inside, resolve(path))


def test_safe_join_with_an_empty_base_refuses_everything():
    with pytest.raises(Exception, match="invalid access"):
        safe_join("", "/etc/passwd")


@pytest.mark.parametrize("path", ["/etc", "/srv/data2/x", "/srv/data/../../etc"])
def test_safe_join_refuses_paths_outside(path):
    with pytest.raises(Exception) as info:
        safe_join("/srv/data", path)
    assert type(info.value) is Exception
    assert info.value.args == ("invalid access, basedir is /srv/data yet asking for {}".format(path),)


def test_symbolic_link_out_of_the_base(tmp_path):
    base = tmp_path / "base"
    outside = tmp_path / "outside"
    base.mkdir()
    outside.mkdir()
    (base / "link").symlink_to(outside)
    target = str(base / "link" / "f")
    assert _is_safe_path(target, basedir=str(base)) == (False, os.path.realpath(target))
    assert _is_safe_path(target, basedir=str(base), follow_symlinks=False) == (True, target)
    with pytest.raises(Exception, match="invalid access"):
        safe_join(str(base), target)
    assert safe_join(str(base), target, follow_symlinks=False) == target
    # A base reached through a link contains nothing once links are resolved.
    assert _is_safe_path(str(base / "link" / "f"), basedir=str(base / "link"))[0] is False


def test_safe_join_returns_the_path_it_checked(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "sub").mkdir()
    base = str(tmp_path)
    for path, follow in [("sub/../sub/f.txt", True), (str(tmp_path / "sub" / "." / "f"), False)]:
        joined = safe_join(base, path, follow_symlinks=follow)
        assert joined == os.path.normpath(os.path.join(base, path))
        assert _is_safe_path(joined, basedir=base, follow_symlinks=follow) == (True, joined)


def test_relative_paths_are_taken_against_the_working_directory(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    assert _is_safe_path("x", basedir="/elsewhere") == (False, str(tmp_path / "x"))
    assert _is_safe_path("x", basedir=str(tmp_path)) == (True, str(tmp_path / "x"))


def test_default_base_is_the_working_directory_at_import(tmp_path, monkeypatch):
    start = glokrae._DEFAULT_BASEDIR
    monkeypatch.chdir(tmp_path)
    assert _is_safe_path(os.path.join(start, "f"))[0] is True
    assert _is_safe_path(str(tmp_path / "f"))[0] is (str(tmp_path).startswith(start + os.sep))


def test_safe_join_looks_up_the_check_at_call_time(monkeypatch):
    monkeypatch.setattr(glokrae, "_is_safe_path", lambda path, basedir, follow_symlinks: (True, "/x"))
    assert safe_join("/base", "/etc") == "/x"


@pytest.mark.parametrize("platform, variable", [("linux", "HOME"), ("darwin", "HOME"), ("win32", "HOMEPATH")])
def test_home_dir(monkeypatch, platform, variable):
    monkeypatch.setattr(sys, "platform", platform)
    monkeypatch.setenv("HOME", "/home/alice")
    monkeypatch.setenv("HOMEPATH", "\\Users\\alice")
    assert get_home_dir() == os.environ[variable]
    monkeypatch.delenv(variable)
    with pytest.raises(KeyError, match=variable):
        get_home_dir()


@pytest.fixture
def own_tempdir(tmp_path, monkeypatch):
    """The system temporary directory, for this test alone."""
    tempdir = tmp_path / "tmp"
    tempdir.mkdir()
    monkeypatch.setattr(tempfile, "tempdir", str(tempdir))
    return tempdir


def test_tempdir_and_workspace(own_tempdir, tmp_path, monkeypatch):
    assert gettempdir() == str(own_tempdir)
    assert os.listdir(own_tempdir) == []  # the probe file is gone
    monkeypatch.delenv("DRELM_INSTANCE_LOCATION", raising=False)
    assert get_workspace() == str(own_tempdir)
    for value in ("", str(tmp_path / "missing")):
        monkeypatch.setenv("DRELM_INSTANCE_LOCATION", value)
        assert get_workspace() == value
    assert not (tmp_path / "missing").exists()


def test_is_gzip(tmp_path):
    def write(name, data):
        (tmp_path / name).write_bytes(data)
        return str(tmp_path / name)

    packed = gzip.compress(b"some data")
    cases = {
        str(tmp_path / "missing"): False,
        str(tmp_path): False,
        write("plain.txt", b"a,b\n1,2\n"): False,
        write("one", b"x"): False,
        write("empty", b""): True,
        write("data.gz", packed): True,
        write("data.bin", packed): True,
    }
    os.symlink(str(tmp_path / "data.bin"), str(tmp_path / "link"))
    os.symlink(str(tmp_path / "nowhere"), str(tmp_path / "broken"))
    cases[str(tmp_path / "link")] = True
    cases[str(tmp_path / "broken")] = False
    for path, expected in cases.items():
        assert is_gzip(path) is expected, path
    # Data that ends inside the header is an error, not a verdict.
    with pytest.raises(EOFError):
        is_gzip(write("cut", packed[:5]))


def test_new_tempfile(tmp_path):
    first, second = new_tempfile(), new_tempfile()
    try:
        assert first != second
        for path in (first, second):
            assert os.path.isabs(path) and os.path.getsize(path) == 0
            assert os.stat(path).st_mode & 0o777 == 0o600
    finally:
        os.remove(first)
        os.remove(second)
    named = new_tempfile(prefix="pre_", suffix=".csv", dir=str(tmp_path))
    assert os.path.dirname(named) == str(tmp_path)
    assert os.path.basename(named).startswith("pre_") and named.endswith(".csv")
    with pytest.raises(FileNotFoundError):
        new_tempfile(dir=str(tmp_path / "missing"))
    assert not (tmp_path / "missing").exists()


def test_abs_file_paths(tmp_path, monkeypatch):
    (tmp_path / "a" / "b").mkdir(parents=True)
    (tmp_path / "a" / "f1").write_text("1")
    (tmp_path / "a" / "b" / "f2").write_text("2")
    (tmp_path / "top").write_text("t")
    (tmp_path / "empty").mkdir()
    elsewhere = tmp_path.parent / (tmp_path.name + "_linked")
    elsewhere.mkdir()
    (elsewhere / "hidden").write_text("h")
    (tmp_path / "dirlink").symlink_to(elsewhere)
    (tmp_path / "filelink").symlink_to(tmp_path / "top")
    (tmp_path / "broken").symlink_to(tmp_path / "nowhere")

    expected = sorted(os.path.join(dirpath, name) for dirpath, _, names in os.walk(str(tmp_path))
                      for name in names)
    walked = _abs_file_paths(str(tmp_path))
    assert iter(walked) is walked  # lazy
    assert sorted(walked) == expected
    # The link to a directory is neither a file nor entered.
    assert {os.path.relpath(p, tmp_path) for p in expected} == {"a/f1", "a/b/f2", "top", "filelink",
                                                                 "broken"}
    monkeypatch.chdir(tmp_path)
    assert sorted(_abs_file_paths("a")) == [str(tmp_path / "a" / "b" / "f2"), str(tmp_path / "a" / "f1")]
    assert list(_abs_file_paths(str(tmp_path / "empty"))) == []
    assert list(_abs_file_paths(str(tmp_path / "missing"))) == []


@pytest.fixture
def python_on_path(monkeypatch):
    """``python`` on the search path is this environment's interpreter."""
    monkeypatch.setenv("PATH", os.path.dirname(sys.executable) + os.pathsep + os.environ["PATH"])


def test_package_from_snippet(python_on_path, tmp_path):
    snippet = "def answer():\n    return 42\n"
    result = python_package_from_snippet("mymod", snippet)
    assert list(result) == ["return_code", "module_path", "package"]
    assert result["return_code"] == 0
    tmpdir = os.path.dirname(result["module_path"])
    assert os.path.basename(result["module_path"]) == "mymod"
    with open(os.path.join(tmpdir, "setup.py")) as stream:
        assert stream.read() == ("from setuptools import setup, find_packages\nsetup(name='mymod',\n"
                                 "    version='0.0.1',\n    packages=find_packages('.')\n    )")
    assert open(os.path.join(result["module_path"], "__init__.py")).read() == ""
    assert open(os.path.join(result["module_path"], "mymod.py")).read() == snippet
    assert os.path.dirname(result["package"]) == os.path.join(tmpdir, "dist")
    with zipfile.ZipFile(result["package"]) as archive:
        assert archive.read("mymod-0.0.1/mymod/mymod.py").decode() == snippet

        archive.extractall(tmp_path)
    # The archived package imports and its module runs.
    run = subprocess.run([sys.executable, "-c", "from mymod.mymod import answer; print(answer())"],
                         env=dict(os.environ, PYTHONPATH=str(tmp_path / "mymod-0.0.1")),
                         capture_output=True, text=True)
    assert run.stdout == "42\n"


def test_snippet_is_copied_not_run(python_on_path):
    snippet = "this is not Python ((\nraise SystemExit(3)\n"
    result = python_package_from_snippet("broken_source", snippet)
    assert result["return_code"] == 0
    assert open(os.path.join(result["module_path"], "broken_source.py")).read() == snippet


def test_failed_setup_prints_both_streams(own_tempdir, tmp_path, monkeypatch, capsys):
    # A ``python`` whose setuptools is missing.
    fake = tmp_path / "bin"
    fake.mkdir()
    (fake / "python").write_text("#!/bin/sh\nprintf 'out \\001\\n'\n"
                                 "echo \"No module named 'setuptools'\" >&2\nexit 7\n")
    (fake / "python").chmod(0o755)
    monkeypatch.setenv("PATH", str(fake) + os.pathsep + os.environ["PATH"])
    result = python_package_from_snippet("pkg", "x = 1\n")
    assert result == {"return_code": 7}
    assert capsys.readouterr().out == "b'out \\x01\\n'\nb\"No module named 'setuptools'\\n\"\n"
    [made] = os.listdir(own_tempdir)  # the package directory stays
    assert (own_tempdir / made / "pkg" / "pkg.py").read_text() == "x = 1\n"


@pytest.mark.parametrize("name", ["a/b", "..", "../x", "it's", "two\nlines", "9lives", "", "naïve", "x-y",
                                  "mod\n", 7])
def test_module_name_is_checked_before_anything_is_made(name, monkeypatch):
    monkeypatch.setattr(glokrae.tempfile, "mkdtemp", lambda: pytest.fail("a directory was made"))
    with pytest.raises(ValueError):
        python_package_from_snippet(name, "x = 1\n")


def test_child_that_cannot_start(tmp_path, monkeypatch):
    monkeypatch.setenv("PATH", str(tmp_path))
    with pytest.raises(FileNotFoundError):
        python_package_from_snippet("pkg", "x = 1\n")


def test_setup_command(own_tempdir, monkeypatch):
    calls = []

    def run(command, **options):
        calls.append((command, options))
        os.mkdir(os.path.join(options["cwd"], "dist"))
        open(os.path.join(options["cwd"], "dist", "pkg-0.0.1.zip"), "w").close()
        return subprocess.CompletedProcess(command, 0, b"", b"")

    monkeypatch.setattr(glokrae.subprocess, "run", run)
    result = python_package_from_snippet(module_name="pkg", code_snippet="x = 1\n")
    [(command, options)] = calls
    [tmpdir] = os.listdir(own_tempdir)
    assert command == ["python", "setup.py", "sdist", "--formats=zip"]
    assert options == {"cwd": str(own_tempdir / tmpdir), "stdout": subprocess.PIPE, "stderr": subprocess.PIPE}
    assert result == {"return_code": 0, "module_path": str(own_tempdir / tmpdir / "pkg"),
                      "package": str(own_tempdir / tmpdir / "dist" / "pkg-0.0.1.zip")}
