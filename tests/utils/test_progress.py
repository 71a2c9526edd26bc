"""The progress log of long runs: start, lines every few seconds, finished units, end, bar."""
import logging
import os
import re
import time

import pytest

from divevi_ro_zera.utils import progress as progress_module
from divevi_ro_zera.utils.progress import Progress

LOGGER = logging.getLogger("tests.progress")


def messages(caplog, level=None):
    return [record.getMessage() for record in caplog.records
            if record.name == LOGGER.name and (level is None or record.levelno == level)]


def test_start_progress_lines_and_end(caplog):
    caplog.set_level(logging.INFO, LOGGER.name)
    with Progress(LOGGER, "copying", total=3, unit="file", every=0.05) as progress:
        progress.advance("first file")
        time.sleep(0.3)  # nothing logged meanwhile: progress lines say how far it is
        progress.advance(count=2)
    lines = messages(caplog)
    assert lines[0] == "copying: started"
    assert lines[1].startswith("copying: first file (1 of 3 files done, ")
    # Every line between is a progress line; a last one may fall between the final count and the end.
    beats = [line for line in lines[2:-1] if re.match(r"copying: [13] of 3 files done after ", line)]
    assert len(beats) == len(lines) - 3
    assert sum(line.startswith("copying: 1 of 3 files done after ") for line in beats) >= 2
    assert lines[-1].startswith("copying: finished (3 of 3 files done, ") and lines[-1].endswith(" s)")


def test_unit_lines_at_a_lower_level_keep_the_progress_lines_going(caplog):
    caplog.set_level(logging.DEBUG, LOGGER.name)
    with Progress(LOGGER, "search", total=2, unit="path", every=0.05, step_level=logging.DEBUG) as progress:
        for number in range(2):
            progress.advance("path %d done", number)
            time.sleep(0.15)
    assert [line.split(" (")[0] for line in messages(caplog, logging.DEBUG)] == ["search: path 0 done",
                                                                                 "search: path 1 done"]
    info = messages(caplog, logging.INFO)
    assert info[0] == "search: started" and info[-1].startswith("search: finished (2 of 2 paths done")
    assert any(line.startswith("search: 1 of 2 paths done after") for line in info)


def test_a_failing_run_says_what_stopped_it_and_nothing_runs_on(caplog):
    caplog.set_level(logging.INFO, LOGGER.name)
    with pytest.raises(KeyError):
        with Progress(LOGGER, "fit", every=0.02) as progress:
            raise KeyError("x")
    assert messages(caplog)[-1].startswith("fit: stopped by KeyError (") and not progress._thread.is_alive()


def test_silent_logger_starts_no_thread_and_counts_without_a_total(caplog):
    caplog.set_level(logging.WARNING, LOGGER.name)
    with Progress(LOGGER, "fit", every=0.01) as progress:
        progress.advance()
        assert progress._thread is None and progress._count_text() == "1 step done"
    assert messages(caplog) == []


@pytest.mark.parametrize("terminal, bar", [(True, True), (False, True), (True, False)])
def test_the_bar_is_drawn_on_a_terminal_when_asked(monkeypatch, capsys, terminal, bar):
    monkeypatch.setattr(progress_module, "on_terminal", lambda stream=None: terminal)
    with Progress(LOGGER, "search of 4 paths", total=4, unit="path", bar=bar) as progress:
        for _ in range(4):
            progress.advance()
    err = capsys.readouterr().err
    assert ("search of 4 paths:" in err and "/4 [" in err) == (terminal and bar)
    assert err == "" or (terminal and bar)


def test_units_that_end_otherwise_are_counted_apart(caplog):
    caplog.set_level(logging.INFO, LOGGER.name)
    kinds = ["finished", "stopped by the time budget", "failed"]
    with Progress(LOGGER, "search", total=4, unit="path", every=0, kinds=kinds) as progress:
        progress.advance()
        assert progress._count_text() == "1 of 4 paths done"  # as long as every unit finished
        progress.advance("path %d", 1, kind="stopped by the time budget")
        progress.advance(count=2, kind="failed")
        progress.note("3 warnings counted")
    lines = messages(caplog)
    assert lines[1].startswith("search: path 1 (2 of 4 paths done: 1 finished, 1 stopped by the time budget, ")
    assert lines[-1].startswith("search: finished (4 of 4 paths done: 1 finished, 1 stopped by the time budget, "
                                "2 failed, 3 warnings counted, ")
    assert progress.counts == {"finished": 1, "stopped by the time budget": 1, "failed": 2}


@pytest.mark.parametrize("configured, terminal", [(False, False), (True, False), (False, True), ("null", False)])
def test_shown_lines_go_to_standard_error_only_where_no_handler_or_bar_takes_them(monkeypatch, capsys, configured,
                                                                                   terminal):
    monkeypatch.setattr(progress_module, "on_terminal", lambda stream=None: terminal)
    library = logging.getLogger("tests.progress.library")
    logger = logging.getLogger("tests.progress.library.unconfigured")
    library.propagate = False  # as in a program that configured no logging: no handler anywhere
    placeholder = logging.NullHandler()  # what a library sets on its own loggers: it shows nothing
    library.addHandler(placeholder)
    handler = logging.StreamHandler(open(os.devnull, "w"))
    added = {True: [handler], "null": [logging.NullHandler()], False: []}[configured]
    for each in added:
        logger.addHandler(each)
    try:
        with Progress(logger, "search", total=1, unit="path", show=True, bar=True,
                      step_level=logging.DEBUG) as progress:
            progress.advance("path 0")
        left = [each for each in logger.handlers if each not in added], logger.level
    finally:
        for each in added:
            logger.removeHandler(each)
        library.removeHandler(placeholder)
        handler.stream.close()
        library.propagate = True
    err = capsys.readouterr().err
    if configured is True:
        assert err == ""
    elif terminal:  # the bar shows the progress; no lines break it
        assert "started" not in err and "/1 [" in err
    else:
        lines = [line.split(" ", 1)[1] for line in err.splitlines()]  # after the time of day
        assert len(lines) == 3 and lines[0] == "search: started"
        assert lines[1].startswith("search: path 0 (1 of 1 path done") and lines[2].startswith(
            "search: finished (1 of 1 path done")
    assert left == ([], logging.NOTSET)  # nothing left behind
