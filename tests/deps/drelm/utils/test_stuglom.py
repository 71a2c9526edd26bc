"""Source-archive download: the installer's argument vector (with the child
process replaced), and the real pip fetching a snippet package from an index
on 127.0.0.1."""

import contextlib
import logging
import os
import subprocess
import sys
import tempfile
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import pytest

from divevi_ro_zera.deps.drelm.utils import stuglom
from divevi_ro_zera.deps.drelm.utils.glokrae import python_package_from_snippet
from divevi_ro_zera.deps.drelm.utils.stuglom import download_archive
from object_store import running

KEY = "s3cr3t-access-key"


class FakeRun:
    """Stands for ``subprocess.run``: records the call and leaves ``files``
    in the download directory."""

    def __init__(self, files=("pkg-1.0.zip",), returncode=0, output=b"", error=b""):
        self.files, self.returncode, self.output, self.error = files, returncode, output, error
        self.calls = []

    def __call__(self, command, **options):
        self.calls.append((command, options))
        for name in self.files:
            open(os.path.join(command[3], name), "w").close()
        if options.get("check") and self.returncode:
            raise subprocess.CalledProcessError(self.returncode, command, self.output, self.error)
        return subprocess.CompletedProcess(command, self.returncode, self.output, self.error)


@pytest.fixture
def fake_run(monkeypatch):
    def install(**kwargs):
        fake = FakeRun(**kwargs)
        monkeypatch.setattr(stuglom.subprocess, "run", fake)
        return fake
    return install


@pytest.mark.parametrize("arguments, tail", [
    (("pkg", "", None, None, False), ["pkg", "--no-deps"]),
    (("pkg", "==1.0", "https://index.example/simple", KEY, True),
     ["--no-binary", ":all:", "--extra-index-url", "https://index.example/simple/" + KEY, "pkg==1.0",
      "--no-deps"]),
    (("pkg", ">=2", "https://index.example/simple/", KEY, 0),
     ["--extra-index-url", "https://index.example/simple//" + KEY, "pkg>=2", "--no-deps"]),
    (("pkg", "", "https://index.example/simple", "", "yes"), ["--no-binary", ":all:", "pkg", "--no-deps"]),
    (("pkg", "", None, KEY, False), ["pkg", "--no-deps"]),
    (("pkg", "", "", KEY, False), ["pkg", "--no-deps"]),
    ((7, 1.5, None, None, None), ["71.5", "--no-deps"]),
])
def test_argument_vector(fake_run, capsys, arguments, tail):
    fake = fake_run()
    return_code, archive = download_archive(*arguments)
    [(command, options)] = fake.calls
    directory = command[3]
    assert command == ["pip", "download", "-d", directory, "--timeout", "60"] + tail
    assert options == {"stdout": subprocess.PIPE, "stderr": subprocess.PIPE, "check": True}
    assert (return_code, archive) == (0, os.path.join(directory, "pkg-1.0.zip"))
    assert os.path.dirname(directory) == tempfile.gettempdir()
    assert capsys.readouterr().out == "pip downloaded {} with return_code 0\n".format(archive)


def test_keywords_and_fresh_directories(fake_run):
    fake = fake_run()
    download_archive(package_name="a", version_filter="", extra_index_url=None, pip_access_key=None,
                     source_only=False)
    download_archive("a", "", None, None, False)
    first, second = (command[3] for command, _ in fake.calls)
    assert first != second and os.path.isdir(first) and os.path.isdir(second)


def test_log_line_masks_the_key(fake_run, caplog):
    fake = fake_run()
    with caplog.at_level(logging.INFO, logger=stuglom.__name__):
        download_archive("pkg", "==1", "https://index.example", KEY, False)
    [(command, _)] = fake.calls
    assert "https://index.example/" + KEY in command
    [record] = caplog.records
    assert record.msg == "calling pip main with args %s"
    assert record.getMessage() == "calling pip main with args " + " ".join(command).replace(KEY, "*****")
    assert KEY not in record.getMessage()


@pytest.mark.parametrize("files", [(), ("a.zip", "b.tar.gz")])
def test_unexpected_number_of_archives(fake_run, capsys, files):
    fake_run(files=files)
    with pytest.raises(Exception) as info:
        download_archive("pkg", "", None, None, False)
    assert type(info.value) is Exception
    assert info.value.args == ("unexpected number ({}) of archives downloaded".format(len(files)),)
    assert capsys.readouterr().out == ""


def test_failed_run_masks_the_key_in_the_error(fake_run, capsys):
    output = "Looking in indexes: https://index.example/{}\n".format(KEY).encode()
    fake_run(files=(), returncode=1, output=output, error=b"ERROR: no " + KEY.encode())
    with pytest.raises(subprocess.CalledProcessError) as info:
        download_archive("pkg", "", "https://index.example", KEY, False)
    error = info.value
    assert error.returncode == 1 and error.__cause__ is None and error.__suppress_context__
    assert KEY not in str(error) and "https://index.example/*****" in error.cmd
    assert error.output == b"Looking in indexes: https://index.example/*****\n"
    assert error.stderr == b"ERROR: no *****"
    assert capsys.readouterr().out == ""


def test_failed_run_without_key_is_the_installers_error(fake_run):
    fake_run(files=(), returncode=2, output=b"o", error=b"e")
    with pytest.raises(subprocess.CalledProcessError) as info:
        download_archive("pkg", "", None, None, False)
    assert (info.value.returncode, info.value.output, info.value.stderr) == (2, b"o", b"e")


@pytest.mark.parametrize("name, version", [("--index-url=http://evil.example", ""), ("-r", "requirements.txt"),
                                           ("", "--pre")])
def test_requirements_read_as_options_are_refused(fake_run, name, version):
    fake = fake_run()
    with pytest.raises(ValueError, match="would be read by pip as an option"):
        download_archive(name, version, None, None, False)
    assert fake.calls == []


def test_missing_installer(monkeypatch, tmp_path):
    monkeypatch.setenv("PATH", str(tmp_path))
    with pytest.raises(FileNotFoundError):
        download_archive("pkg", "", None, None, False)


class _Index(BaseHTTPRequestHandler):
    """A simple package index: /simple/<project>/ and /<key>/<project>/
    list the archives of ``files``; /files/<name> serves them."""

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.server.paths.append(self.path)
        parts = [part for part in self.path.split("/") if part]
        if len(parts) == 2 and parts[0] == "files" and parts[1] in self.server.files:
            return self._send(self.server.files[parts[1]], "application/zip")
        if len(parts) == 2 and parts[0] in self.server.roots:
            links = "".join('<a href="/files/{0}">{0}</a>'.format(name) for name in self.server.files
                            if name.startswith(parts[1] + "-"))
            if links:
                return self._send("<html><body>{}</body></html>".format(links).encode(), "text/html")
        self._send(b"not found", "text/plain", 404)

    def _send(self, body, content_type, status=200):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


@contextlib.contextmanager
def package_index(files, roots):
    server = ThreadingHTTPServer(("127.0.0.1", 0), _Index)
    server.files, server.roots, server.paths = files, roots, []
    with running(server):
        yield server


@pytest.fixture
def pip_environment(monkeypatch):
    """``python`` and ``pip`` of this environment, no configuration files and
    no inherited pip settings."""
    for name in list(os.environ):
        if name.startswith("PIP_"):
            monkeypatch.delenv(name)
    monkeypatch.setenv("PIP_CONFIG_FILE", os.devnull)
    monkeypatch.setenv("PIP_DISABLE_PIP_VERSION_CHECK", "1")
    monkeypatch.setenv("PIP_NO_INPUT", "1")
    monkeypatch.setenv("PATH", os.path.dirname(sys.executable) + os.pathsep + os.environ["PATH"])


def test_download_of_a_snippet_package_with_pip(pip_environment, monkeypatch, capsys, caplog):
    built = python_package_from_snippet("snippetpkg", "VALUE = 'from the snippet'\n")
    assert built["return_code"] == 0
    with open(built["package"], "rb") as stream:
        archive_bytes = stream.read()
    name = os.path.basename(built["package"])
    capsys.readouterr()
    with package_index({name: archive_bytes}, roots={KEY}) as index:
        base = "http://127.0.0.1:{}".format(index.server_address[1])
        monkeypatch.setenv("PIP_INDEX_URL", base + "/simple")  # the public index knows nothing
        with caplog.at_level(logging.INFO, logger=stuglom.__name__):
            return_code, archive = download_archive("snippetpkg", "==0.0.1", base, KEY, True)
    assert return_code == 0 and os.path.basename(archive) == name
    with open(archive, "rb") as stream:
        assert stream.read() == archive_bytes
    assert "/{}/snippetpkg/".format(KEY) in index.paths and "/files/" + name in index.paths
    assert capsys.readouterr().out == "pip downloaded {} with return_code 0\n".format(archive)
    assert KEY not in caplog.text


def test_download_of_an_unknown_package_fails_with_pips_status(pip_environment, monkeypatch):
    with package_index({}, roots={"simple"}) as index:
        monkeypatch.setenv("PIP_INDEX_URL", "http://127.0.0.1:{}/simple".format(index.server_address[1]))
        with pytest.raises(subprocess.CalledProcessError) as info:
            download_archive("no-such-package", "", None, None, False)
    assert info.value.returncode != 0
    assert b"No matching distribution found for no-such-package" in info.value.stderr
