"""A chunked download whose caller asked for its progress shows it in a program that configured no
logging and whose standard error is no terminal (a notebook, a pipe, a CI log): plain lines on
standard error, no bar drawing. A program's own logging configuration still decides where the lines go."""
import os
import re
import subprocess
import sys
import textwrap

import pytest
from artifactory_server import API_KEY, REPO, USERNAME

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), os.pardir, os.pardir, os.pardir))

DOWNLOAD = """
    import logging, os, sys
    {configure}
    from divevi_ro_zera.deps.brevane_core.toolkit.web import WebClient
    url, target, show = sys.argv[1], sys.argv[2], sys.argv[3] == "1"
    assert WebClient.request_chunks(url, {username!r}, {password!r}, target, 500_000, show) == target
    print(os.path.getsize(target))
"""


def download_in_a_program(url, target, show, configure=""):
    """(standard output, standard error) of a fresh program that downloads ``url`` into ``target``,
    its standard error a pipe."""
    code = textwrap.dedent(DOWNLOAD).format(configure=configure, username=USERNAME, password=API_KEY)
    env = dict(os.environ, PYTHONPATH=ROOT, PYTHONWARNINGS="ignore")
    done = subprocess.run([sys.executable, "-c", code, url, str(target), "1" if show else "0"], capture_output=True,
                          text=True, timeout=120, env=env, cwd=ROOT)
    assert done.returncode == 0, done.stderr[-2000:]
    return done.stdout, done.stderr


@pytest.fixture
def url(artifactory_server):
    artifactory_server.put("big.bin", os.urandom(2_000_000))
    return artifactory_server.url + "/artifactory/" + REPO + "/big.bin"


@pytest.mark.parametrize("show, configure, shown", [
    (True, "", "lines"),
    (False, "", "nothing"),
    (True, "logging.basicConfig(level=logging.WARNING, stream=sys.stdout)", "nothing"),
    (True, "logging.basicConfig(level=logging.INFO, format='configured %(message)s')", "configured"),
], ids=["asked", "not-asked", "configured-warning", "configured-info"])
def test_asked_for_progress_a_download_shows_it_off_a_terminal(url, tmp_path, show, configure, shown):
    out, err = download_in_a_program(url, tmp_path / "big.bin", show, configure)
    assert out.strip() == "2000000"
    assert not re.search(r"[\r\x1b]", err), err[:500]   # lines, never a bar drawn into the pipe
    lines = [line for line in err.splitlines() if "download of" in line]
    if shown == "nothing":
        assert lines == []
        return
    prefix = "configured " if shown == "configured" else r"\d\d:\d\d:\d\d "
    assert re.fullmatch(prefix + re.escape(f"download of {url}: started"), lines[0]), lines
    assert re.fullmatch(prefix + re.escape(f"download of {url}: finished (2000000 of 2000000 bytes done, ")
                        + r"[\d.]+ s\)", lines[-1]), lines
    assert len([line for line in lines if line.endswith(": started")]) == 1   # each line shown once
