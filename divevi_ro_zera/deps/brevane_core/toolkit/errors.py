"""Coded errors.

``error_handler.get(channel)`` gives a module its reporter, kept as the module
global ``error``. Every failure it reports is logged on the channel at error
level and then raised: the reporter never returns after a failure.

A code is a coded message id such as "<COR48484123E>". The exception that
reaches the caller is the very exception object given to the reporter (or, for
the checks, a new one of the documented type); its type and message are kept
and the code travels as its attribute ``error_code`` (also shown as a note in
the traceback).
"""
import os

__all__ = ["CodedErrorReporter", "ErrorHandler", "error_handler", "error_code_of"]


def _attach_code(exc, code):
    try:
        exc.error_code = code
    except (AttributeError, TypeError):  # an exception type that takes no attributes
        return
    try:
        exc.add_note(f"error code {code}")
    except (AttributeError, TypeError):
        pass


def error_code_of(exc):
    """The code an exception was raised under, or None."""
    return getattr(exc, "error_code", None)


def _type_names(types):
    return " or ".join(getattr(t, "__name__", repr(t)) for t in types)


class CodedErrorReporter:
    """Raises coded errors and logs them on one channel."""

    __slots__ = ("channel",)

    def __init__(self, channel):
        self.channel = channel

    def __repr__(self):
        return f"CodedErrorReporter({self.channel!r})"

    def __call__(self, code, exc, cause=None):
        """Log ``exc`` under ``code`` and raise it (``cause`` as its direct cause)."""
        if isinstance(exc, type) and issubclass(exc, BaseException):
            exc = exc()
        if not isinstance(exc, BaseException):
            raise TypeError(f"coded error {code} needs an exception object, got {type(exc).__name__}")
        _attach_code(exc, code)
        self.channel.error(code, f"{type(exc).__name__}: {exc}")
        if cause is not None:
            raise exc from cause
        raise exc

    def log_raise(self, code, exc, cause=None):
        """The same as calling the reporter."""
        self(code, exc, cause)

    @staticmethod
    def _one_keyword(kwargs, check):
        if len(kwargs) != 1:
            raise TypeError(f"{check} takes exactly one keyword argument naming the checked value, "
                            f"got {len(kwargs)}")
        return next(iter(kwargs.items()))

    def type_check(self, code, *types, **kwargs):
        """Return when the value is an instance of one of ``types``; raise a coded TypeError otherwise.

        The value is passed under its parameter's name, for example
        ``type_check(code, str, name=name)``. The test is ``isinstance``: None
        passes only when ``type(None)`` is among the types.
        """
        name, value = self._one_keyword(kwargs, "type_check")
        if not types:
            raise TypeError("type_check needs at least one accepted type")
        if not isinstance(value, types):
            self(code, TypeError(f"Parameter `{name}` must be of type {_type_names(types)}, "
                                 f"got {type(value).__name__}"))

    def type_check_all(self, code, *types, **kwargs):
        """As ``type_check``, for every element of the collection given under the keyword.

        An empty collection passes.
        """
        name, values = self._one_keyword(kwargs, "type_check_all")
        if not types:
            raise TypeError("type_check_all needs at least one accepted type")
        for position, value in enumerate(values):
            if not isinstance(value, types):
                self(code, TypeError(f"Element {position} of `{name}` must be of type "
                                     f"{_type_names(types)}, got {type(value).__name__}"))

    def value_check(self, code, condition, message, *args):
        """Return when ``condition`` is true; raise a coded ValueError otherwise.

        The message is formatted with ``str.format`` only when ``args`` are given,
        so a finished text keeps its braces.
        """
        if not condition:
            text = message.format(*args) if args else message
            self(code, ValueError(text))

    def file_check(self, code, path):
        """Return when ``path`` names an existing regular file; raise a coded FileNotFoundError otherwise."""
        try:
            ok = os.path.isfile(path)
        except TypeError:
            ok = False
        if not ok:
            self(code, FileNotFoundError(f"File `{path}` does not exist or is not a regular file"))


class ErrorHandler:
    """Makes the coded-error reporter of a log channel."""

    def get(self, channel):
        return CodedErrorReporter(channel)


error_handler = ErrorHandler()
