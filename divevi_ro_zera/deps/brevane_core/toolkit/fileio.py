"""Whole-file helpers: UTF-8 text and JSON."""
import json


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
