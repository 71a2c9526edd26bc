"""Platform related utilities"""

from functools import wraps
import sys
import os

from divevi_ro_zera.deps.drelm.utils.glokrae import possibly_unsafe_join, gettempdir


def memoize(function):
    """Keep every result of ``function`` by its positional arguments for as
    long as the returned wrapper lives."""
    memo = {}

    @wraps(function)
    def wrapper(*args):
        if args in memo:
            return memo[args]
        result = function(*args)
        memo[args] = result
        return result

    return wrapper


@memoize
def is_windows():
    """Return true if process is running under win32 or win64"""
    return sys.platform.startswith("win")


@memoize
def get_username():
    """The user's name from ``USER``, else ``USERNAME``, else ``NB_USER``,
    else "UNKNOWN_USER"."""
    return os.environ.get("USER", os.environ.get("USERNAME", os.environ.get("NB_USER", "UNKNOWN_USER")))


@memoize
def get_user_tempdir():
    """The user's directory under the system temporary directory (neither
    created nor checked). A user name that would not name one directory
    directly beneath it (a separator, ".", ".." or nothing at all) is
    refused with ``ValueError``."""
    tempdir = gettempdir()
    username = get_username()
    if username in ("", ".", "..") or os.sep in username or (os.altsep and os.altsep in username):
        raise ValueError("the user name {!r} does not name a directory beneath the temporary "
                         "directory {}".format(username, tempdir))
    return possibly_unsafe_join(tempdir, username)
