"""File helpers: whole UTF-8 text and JSON files, and files that appear only when complete."""
import json

from divevi_ro_zera.utils._files import completed  # noqa: F401 - the stores' writes use it from here


def load_txt(path):
    """The whole content of the file as text, decoded as UTF-8, line ends kept as stored."""
    with open(path, "r", encoding="utf-8", newline="") as fh:
        return fh.read()


def load_json(path):
    """The parsed JSON content of the whole file (UTF-8)."""
    with open(path, "r", encoding="utf-8") as fh:
        return json.load(fh)


def save_txt(*, text, filename):
    """Write ``text`` to ``filename`` as UTF-8, creating it or replacing its content."""
    with open(filename, "w", encoding="utf-8", newline="") as fh:
        fh.write(text)


def declared_length(value):
    """The byte count of a Content-Length header value, or None when it is absent or not a count."""
    if value is None:
        return None
    text = str(value).strip()
    return int(text) if text.isdigit() else None


def copy_body(read, write, source, length=None, chunk_size=1000000):
    """Copy a transferred body, ``read(chunk_size)`` at a time until it gives no bytes, to ``write``.

    ``length`` is the byte count the sender announced (None: not announced). A body that ends before
    it, or goes on past it, raises ``ConnectionError`` naming ``source`` and both counts; the bytes
    written so far are the caller's to discard. Returns the number of bytes copied.
    """
    copied = 0
    while True:
        chunk = read(chunk_size)
        if not chunk:
            break
        copied += len(chunk)
        if length is not None and copied > length:
            raise ConnectionError(f"The transfer of {source} sent more than the {length} bytes it announced")
        write(chunk)
    if length is not None and copied != length:
        raise ConnectionError(f"The transfer of {source} ended after {copied} of the {length} bytes it announced")
    return copied
