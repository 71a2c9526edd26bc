"""Errors of the time-series engine binding."""


class TSError(Exception):
    """An error of the engine binding."""

    def __init__(self, message):
        super().__init__(message)
        self.message = message


class TSErrorWithMessage(TSError):
    """An error of the engine binding that carries a message for the user."""
