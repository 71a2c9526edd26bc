"""Utilities for function cacheing"""

import datetime as dt
import json
import logging
from functools import wraps

LOGGER = logging.getLogger(__name__)

_RESET_KEYWORD = "__fratrour_reset"


class Fratrour:
    """Wraps a function call with an in-memory cache"""

    def __init__(self, maxage=dt.timedelta(hours=1)):
        """``maxage``: the ``datetime.timedelta`` after which every wrapper
        of this cache empties its results on its next call."""
        self._createdon = dt.datetime.now()
        self._maxage = maxage

    def set_maxage(self, maxage):
        """Set the ``datetime.timedelta`` beyond which the cache is reset;
        the current age period goes on."""
        self._maxage = maxage

    def cache_vararg_kwarg(self, function):
        """Decorate ``function`` with a store of its results keyed by its
        positional arguments and the JSON text of its keyword arguments.

        Pass ``__fratrour_reset=True`` among the keyword arguments to drop
        and recompute the cached result of that call. The cache is emptied
        every maximum age."""
        memo = {}

        @wraps(function)
        def wrapper(*args, **kwargs):
            age = dt.datetime.now() - self._createdon
            if age > self._maxage:
                LOGGER.info("max age exceeded, clearing all cached entries")
                memo.clear()
                self._createdon = dt.datetime.now()
            reset = kwargs.pop(_RESET_KEYWORD, False)
            key = (args, json.dumps(kwargs))
            if reset and key in memo:
                if "filename" in kwargs:
                    LOGGER.info("Cache reset for model: %s", kwargs["filename"])
                else:
                    LOGGER.info("Cache reset.")
                del memo[key]
            if key in memo:
                return memo[key]
            result = function(*args, **dict(kwargs))
            memo[key] = result
            return result

        return wrapper
