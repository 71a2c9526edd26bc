"""Named log channels of the framework centre.

A channel is a thin front over a standard :mod:`logging` logger named
``divevi_ro_zera.channel.<NAME>``. Besides the usual levels it offers two levels
finer than ``debug`` (``debug2`` and ``debug3``). A message with arguments is
formatted printf-style by :mod:`logging`, only when the record is emitted; a
message without arguments is written as it stands. Output goes wherever the
application configured :mod:`logging`; the library adds no handler of its own
beyond a null handler on its root logger.
"""
import functools
import logging
import re
import threading
import time

DEBUG2 = 9
DEBUG3 = 8
logging.addLevelName(DEBUG2, "DEBUG2")
logging.addLevelName(DEBUG3, "DEBUG3")

ROOT_LOGGER_NAME = "divevi_ro_zera.channel"
logging.getLogger(ROOT_LOGGER_NAME).addHandler(logging.NullHandler())

# A coded message id, such as "<COR48484123E>".
_CODE = re.compile(r"^<[A-Z]{3}\d{8}[A-Z]>$")


class Channel:
    """One named log channel."""

    __slots__ = ("name", "logger")

    def __init__(self, name):
        self.name = name
        self.logger = logging.getLogger(f"{ROOT_LOGGER_NAME}.{name}")

    def __repr__(self):
        return f"Channel({self.name!r})"

    def _log(self, level, message, args):
        logger = self.logger
        if logger.isEnabledFor(level):
            # stacklevel=3 points the record at the caller of the level method.
            logger.log(level, message, *args, stacklevel=3)

    def isEnabledFor(self, level):
        return self.logger.isEnabledFor(level)

    def info(self, message, *args):
        self._log(logging.INFO, message, args)

    def warning(self, message, *args):
        self._log(logging.WARNING, message, args)

    def debug(self, message, *args):
        self._log(logging.DEBUG, message, args)

    def debug2(self, message, *args):
        self._log(DEBUG2, message, args)

    def debug3(self, message, *args):
        self._log(DEBUG3, message, args)

    def error(self, message, *args):
        """Log at error level.

        Called as ``error(code, text, ...)`` with a coded message id first, the
        texts are joined as they stand and never formatted, so a "%" or "{}"
        inside them is kept. Otherwise the call is printf-style like the other
        levels.
        """
        if args and isinstance(message, str) and _CODE.match(message):
            text = " ".join([message, *(str(a) for a in args)])
            self._log(logging.ERROR, "%s", (text,))
        else:
            self._log(logging.ERROR, message, args)


_channels = {}
_channels_lock = threading.Lock()


def use_channel(name):
    """The log channel of this name (one object per name in the process)."""
    if not isinstance(name, str):
        raise TypeError(f"channel name must be text, got {type(name).__name__}")
    with _channels_lock:
        channel = _channels.get(name)
        if channel is None:
            channel = _channels[name] = Channel(name)
        return channel


def logged_function(level):
    """Decorator that logs every call of the wrapped function at ``level``.

    ``level`` is a level method of a channel, for example ``log.debug2``. Only
    the function's name and the time it took are logged, never its arguments
    (they may hold credentials). The result and any exception pass unchanged.
    A ``staticmethod`` or ``classmethod`` is wrapped inside and stays one.
    """
    if not callable(level):
        raise TypeError("logged_function needs a channel level such as log.debug2")

    def decorate(func):
        if isinstance(func, (staticmethod, classmethod)):
            return type(func)(decorate(func.__func__))
        name = getattr(func, "__qualname__", repr(func))

        @functools.wraps(func)
        def wrapper(*args, **kwargs):
            level("Calling %s", name)
            start = time.perf_counter()
            try:
                return func(*args, **kwargs)
            finally:
                level("Finished %s in %.6f s", name, time.perf_counter() - start)

        return wrapper

    return decorate
