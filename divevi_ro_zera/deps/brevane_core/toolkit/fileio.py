"""File helpers: whole UTF-8 text and JSON files, and files that appear only when complete."""
import contextlib
import json
import os
import uuid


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


@contextlib.contextmanager
def completed(filename):
    """Give a temporary path beside ``filename`` to write; ``filename`` gets it only when the block succeeds.

    The temporary file is a hidden file (its name begins with ".") of the same folder, so the rename
    is atomic and folder listings can tell it from finished files. When the block raises, it is
    removed and ``filename`` keeps whatever it held before; a block that writes nothing leaves
    ``filename`` untouched.
    """
    folder, base = os.path.split(filename)
    partial = os.path.join(folder, f".{base}.{uuid.uuid4().hex}.part")
    try:
        yield partial
        if os.path.lexists(partial):
            os.replace(partial, filename)
    finally:
        if os.path.lexists(partial):
            with contextlib.suppress(OSError):
                os.remove(partial)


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
