"""The progress of transfers (S3 uploads and downloads, chunked downloads): a bar on standard error
when it is a terminal, log lines elsewhere, and nothing drawn into a pipe or a file."""
import logging
import os
import pty
import re
import sys
import threading

import pytest
from artifactory_server import API_KEY, REPO, USERNAME
from object_store import ACCESS_KEY_ID, SECRET_ACCESS_KEY

from divevi_ro_zera.deps.brevane_core.beta.remotes import S3Remote
from divevi_ro_zera.deps.brevane_core.toolkit.web import WebClient

#: What drawing a bar writes: carriage returns and terminal escape sequences.
DRAWING = re.compile(r"[\r\x1b]")


@pytest.fixture
def remote(s3_store):
    s3_store.buckets["models"] = {}
    return S3Remote("models", ACCESS_KEY_ID, SECRET_ACCESS_KEY, s3_store.url)


def push_like(remote, tmp_path):
    """The transfers of a push and of a fetch of it: an archive, its signature and its record, up and down."""
    for name, size in (("m.zip", 300_000), ("m.zip.sig", 64), ("m.json", 500)):
        source = tmp_path / name
        source.write_bytes(os.urandom(size))
        remote.upload(str(source), "blocks/a/" + name)
        remote.download("blocks/a/" + name, str(tmp_path / ("back-" + name)))
        assert (tmp_path / ("back-" + name)).read_bytes() == source.read_bytes()


class Terminal:
    """Standard error on a pseudo-terminal for the block; ``text`` is what it showed."""

    def __init__(self):
        self.patch = pytest.MonkeyPatch()
        self.shown = bytearray()

    def _drain(self):
        while True:
            try:
                data = os.read(self.master, 65536)
            except OSError:
                return
            if not data:
                return
            self.shown += data

    def __enter__(self):
        self.master, slave = pty.openpty()
        self.stream = open(slave, "w", buffering=1)
        self.reader = threading.Thread(target=self._drain, daemon=True)
        self.reader.start()
        self.patch.setattr(sys, "stderr", self.stream)
        return self

    def __exit__(self, *exc):
        self.patch.undo()
        self.stream.close()
        self.reader.join(timeout=10)
        os.close(self.master)

    @property
    def text(self):
        return self.shown.decode(errors="replace")


def test_s3_transfers_draw_no_bar_off_a_terminal_and_log_their_progress(remote, tmp_path, capfd, caplog):
    caplog.set_level(logging.INFO, logger="divevi_ro_zera.channel.S3REMOTE")
    push_like(remote, tmp_path)
    shown = capfd.readouterr().err
    assert not DRAWING.search(shown) and "Transfer progress" not in shown, shown[:500]
    lines = [record.getMessage() for record in caplog.records if record.name.endswith("S3REMOTE")]
    for name, size in (("m.zip", 300_000), ("m.zip.sig", 64), ("m.json", 500)):
        assert f"File transfer progress: {tmp_path / name} {size} / {float(size)}  100.00" in lines
        assert f"File transfer progress: blocks/a/{name} {size} / {size}  100.00" in lines


def test_s3_transfers_draw_their_bar_on_a_terminal(remote, tmp_path):
    with Terminal() as terminal:
        push_like(remote, tmp_path)
    assert f"Transfer progress for file: {tmp_path / 'm.zip'}" in terminal.text
    assert "Transfer progress for file: blocks/a/m.json" in terminal.text and "\r" in terminal.text


@pytest.fixture
def download(artifactory_server, tmp_path):
    artifactory_server.put("big.bin", os.urandom(2_500_000))
    url = artifactory_server.url + "/artifactory/" + REPO + "/big.bin"

    def run():
        target = str(tmp_path / "big.bin")
        assert WebClient.request_chunks(url, USERNAME, API_KEY, target, show_progress_bar=True) == target
        assert os.path.getsize(target) == 2_500_000
    return url, run


def test_a_chunked_download_logs_its_progress_and_draws_nothing_off_a_terminal(download, capfd, caplog):
    url, run = download
    caplog.set_level(logging.INFO, logger="divevi_ro_zera.channel.TLKIT")
    run()
    shown = capfd.readouterr().err
    assert not DRAWING.search(shown), shown[:500]
    lines = [record.getMessage() for record in caplog.records if record.name.endswith("TLKIT")]
    assert lines[0] == f"download of {url}: started"
    assert lines[-1].startswith(f"download of {url}: finished (2500000 of 2500000 bytes done, ")


def test_a_chunked_download_draws_its_bar_on_a_terminal(download):
    url, run = download
    with Terminal() as terminal:
        run()
    assert f"download of {url}" in terminal.text and "\r" in terminal.text
