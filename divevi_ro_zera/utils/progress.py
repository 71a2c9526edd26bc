"""Progress of long runs, logged: the start, a line every few seconds and the end.

::

    with Progress(LOGGER, "search of 12 paths", total=12, unit="path", bar=True) as progress:
        for path in paths:
            ...
            progress.advance("path %d done: best score %.3f", number, score)

The start and the end are logged at ``level`` (info by default, so they show
only where the caller's logging shows info). ``advance`` counts finished units
and, given a message, logs it at ``step_level`` with the count and the elapsed
time. While the run lasts, a line at ``level`` every ``every`` seconds says how
far it is, unless a line at that level was logged in that time. With ``bar`` a
tqdm bar is drawn on standard error as well, when standard error is a
terminal.

Units may end in different ways: with ``kinds`` (the first being the ordinary
end, "finished"), ``advance(kind=...)`` counts each way apart, and the count
says so as soon as a unit ended otherwise ("140 of 140 paths done: 25
finished, 100 stopped by the time budget, 15 failed"). ``note`` adds a remark
to the closing line. With ``show``, the lines go to standard error for the
run's length when no logging handler would receive them (a library's null
handler does not count) and no bar is drawn (a notebook or a CI job that
configured no logging), so that asking for progress shows it.
"""
import logging
import sys
import threading
import time

__all__ = ["Progress", "HEARTBEAT_SECONDS", "on_terminal"]

#: Seconds between two progress lines of a run that reports nothing else.
HEARTBEAT_SECONDS = 5.0


def on_terminal(stream=None):
    """Whether ``stream`` (standard error by default) is an open terminal."""
    stream = sys.stderr if stream is None else stream
    try:
        return bool(stream.isatty())
    except (AttributeError, ValueError):
        return False


def _handled(logger):
    """Whether a handler would take the records of ``logger``: one on it or on an ancestor that its
    records reach. A ``NullHandler``, which a library sets so that its records go nowhere, does not count."""
    node = logger
    while node is not None:
        if any(not isinstance(handler, logging.NullHandler) for handler in node.handlers):
            return True
        if not node.propagate:
            return False
        node = node.parent
    return False


class Progress:
    """Logs the start, the progress and the end of a long run (a context manager).

    Parameters
    ----------
    logger : logging.Logger
        Where the lines go.
    what : str
        The run, as the first words of every line ("search of 12 paths").
    total : int or None
        Units the run has, when known.
    unit : str
        What a unit is, in the singular ("path", "member").
    every : float or None
        Seconds between progress lines while nothing else is logged (None: ``HEARTBEAT_SECONDS``);
        0 for none.
    bar : bool
        Also draw a tqdm bar on standard error when it is a terminal.
    level : int
        Logging level of the start, the end and the progress lines.
    step_level : int or None
        Logging level of the lines of finished units; None: ``level``.
    kinds : sequence of str or None
        The ways a unit can end, the ordinary one first ("finished", "failed", ...).
    show : bool
        Send the lines to standard error during the run when no logging handler would receive them
        (a ``NullHandler`` does not count) and no bar is drawn.
    """

    def __init__(self, logger, what, total=None, unit="step", every=None, bar=False,
                 level=logging.INFO, step_level=None, kinds=None, show=False):
        self.logger = logger
        self.what = what
        self.total = total
        self.unit = unit
        self.every = HEARTBEAT_SECONDS if every is None else every
        self.bar = bar
        self.level = level
        self.step_level = level if step_level is None else step_level
        self.done = 0
        self.kinds = list(kinds) if kinds else []
        self.counts = dict.fromkeys(self.kinds, 0)
        self.notes = []
        self.show = show
        self._shown = None
        self._lock = threading.Lock()
        self._stop = threading.Event()
        self._thread = None
        self._bar = None
        self._started = self._last_line = time.perf_counter()

    # ------------------------------------------------------------------ lines
    def _elapsed(self):
        return time.perf_counter() - self._started

    def _count_text(self):
        plural = self.unit if (self.done if self.total is None else self.total) == 1 else self.unit + "s"
        text = f"{self.done} of {self.total} {plural} done" if self.total is not None else f"{self.done} {plural} done"
        if any(self.counts[kind] for kind in self.kinds[1:]):
            text += ": " + ", ".join(f"{self.counts[kind]} {kind}" for kind in self.kinds
                                     if self.counts[kind] or kind == self.kinds[0])
        return text

    def note(self, text):
        """Adds ``text`` to the closing line."""
        with self._lock:
            self.notes.append(text)

    def _log(self, message, *args, level=None):
        level = self.level if level is None else level
        if level >= self.level:
            self._last_line = time.perf_counter()
        self.logger.log(level, "%s: " + message, self.what, *args)

    def _beat(self):
        while not self._stop.wait(self.every):
            if time.perf_counter() - self._last_line >= self.every * 0.99:
                with self._lock:
                    done = "still running" if self.total is None and not self.done else self._count_text()
                    self._log("%s after %.0f s", done, self._elapsed())

    # ------------------------------------------------------------------ protocol
    def _show_on_stderr(self):
        """A handler on standard error for the run, when none would receive the lines and no bar
        is drawn there."""
        if not self.show or _handled(self.logger) or (self.bar and on_terminal()):
            return
        handler = logging.StreamHandler(sys.stderr)
        handler.setFormatter(logging.Formatter("%(asctime)s %(message)s", "%H:%M:%S"))
        handler.setLevel(min(self.level, self.step_level))
        self._shown = (handler, self.logger.level)
        self.logger.addHandler(handler)
        if not self.logger.isEnabledFor(handler.level):
            self.logger.setLevel(handler.level)

    def _hide(self):
        if self._shown is not None:
            handler, level = self._shown
            self.logger.removeHandler(handler)
            self.logger.setLevel(level)
            self._shown = None

    def __enter__(self):
        self._started = time.perf_counter()
        self._show_on_stderr()
        self._log("started")
        if self.bar and on_terminal():
            from tqdm import tqdm
            self._bar = tqdm(total=self.total, desc=self.what, unit=self.unit, file=sys.stderr, leave=False,
                             dynamic_ncols=True)
        if self.every and self.every > 0 and self.logger.isEnabledFor(self.level):
            self._thread = threading.Thread(target=self._beat, name="progress: " + self.what, daemon=True)
            self._thread.start()
        return self

    def advance(self, message=None, *args, count=1, kind=None):
        """Counts ``count`` units that ended as ``kind`` (None: the first of ``kinds``); logs
        ``message % args`` with the count and the time."""
        with self._lock:
            self.done += count
            if self.kinds:
                kind = self.kinds[0] if kind is None else kind
                if kind not in self.counts:
                    self.kinds.append(kind)
                    self.counts[kind] = 0
                self.counts[kind] += count
            if message is not None:
                self._log(message + " (%s, %.1f s)", *args, self._count_text(), self._elapsed(),
                          level=self.step_level)
        if self._bar is not None:
            self._bar.update(count)

    def __exit__(self, kind, error, traceback):
        self._stop.set()
        if self._thread is not None:
            self._thread.join()
        if self._bar is not None:
            self._bar.close()
        progress = "" if self.total is None and not self.done else self._count_text() + ", "
        progress += "".join(note + ", " for note in self.notes)
        try:
            if kind is None:
                self._log("finished (%s%.1f s)", progress, self._elapsed())
            else:
                self._log("stopped by %s (%s%.1f s)", kind.__name__, progress, self._elapsed())
        finally:
            self._hide()
        return False
