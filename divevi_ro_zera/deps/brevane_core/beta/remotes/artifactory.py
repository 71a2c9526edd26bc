"""A remote file store in one repository of an Artifactory server.

The store speaks the Artifactory REST API with HTTP Basic authentication (the
user name and an API key). Every operation sends exactly one request; an error
status prints one line naming the failed operation and re-raises the
``requests.exceptions.HTTPError``. The API key is only ever sent in the
``Authorization`` header: it is not printed, logged or shown by ``repr``.

A remote path goes into the request's URL as it is, except the characters that a URL path cannot carry
as they stand: those are percent-escaped (see ``_url_path``), so that every file name reaches the server
as the file's own name and an ordinary path is sent byte for byte as given.
"""
import contextlib
import email.utils
import errno
import json
import posixpath
import re
import urllib.parse

import requests

from divevi_ro_zera.deps.brevane_core.beta.remotes.base import RemoteClient, RemoteFile, _TooLarge, _hex, copy_at_most
from divevi_ro_zera.deps.brevane_core.toolkit import fileio

# Bytes read from the reply and written to the file at a time by a download.
_CHUNK_SIZE = 1000000
# The status that makes a folder listing empty instead of failed.
_NOT_FOUND = 404
# Seconds to wait for the connection and for each read of the reply (not the whole transfer).
_TIMEOUT = (10.0, 120.0)
# The characters besides letters, digits and "-._~" that a remote path keeps unescaped in a URL: "/" and those
# that a URL path carries as themselves. Every other character is percent-escaped: "%" (else the server reads
# "%41" as "A"), "#" and "?" (else the rest of the path goes as a fragment, which is never sent, or as a query),
# ";" (the server reads what follows as properties of the file), spaces, control characters, non-ASCII
# characters (as their UTF-8 bytes) and the characters that a server refuses unescaped in a request's target.
_KEPT_IN_URL_PATH = "/!$&'()*+,=:@"


def _url_path(path):
    """The remote path ``path`` as it goes into a URL: escaped where it could not stand as it is."""
    return urllib.parse.quote(path, safe=_KEPT_IN_URL_PATH)


@contextlib.contextmanager
def _reported(message, argument):
    """Print ``message`` filled with ``argument`` when the block raises an HTTP status error."""
    try:
        yield
    except requests.exceptions.HTTPError:
        print(message.format(argument))
        raise


def _digest_of(item):
    """The content digest an item of the server's file list names: its "sha2", else its "sha1", or None."""
    sha256, sha1 = _hex(item.get("sha2"), 64), _hex(item.get("sha1"), 40)
    if sha256 is not None:
        return "sha256", sha256
    return None if sha1 is None else ("sha1", sha1)


def _tag_of(item, digest=False):
    """The tag of an item of the server's file list: "sha256:<hex>", else "sha1:<hex>", else
    "size:<bytes>:modified:<lastModified>", else None (``digest``: its ``_digest_of``, where worked out)."""
    digest = _digest_of(item) if digest is False else digest
    if digest is not None:
        return "{}:{}".format(*digest)
    size, modified = _size_of(item), item.get("lastModified")
    if size is None or not isinstance(modified, str) or not modified:
        return None
    return "size:{}:modified:{}".format(size, modified)


def _file_of(item):
    """The ``RemoteFile`` of an item of the server's file list."""
    digest = _digest_of(item)
    return RemoteFile(item["uri"].lstrip("/"), _tag_of(item, digest), digest, _size_of(item))


_JSON = json.JSONDecoder()
_BLANK = re.compile(r"[ \t\n\r]*")


def _files_listed(body):
    """The ``RemoteFile`` of each item of the "files" of a file list (the bytes ``body``, JSON), each item decoded
    as it is read: the list of a folder of many files is never held whole as objects. ``ValueError`` where the
    body is no JSON object, ``KeyError`` where it names no "files" (as the list read whole says it)."""
    text = body.decode("utf-8")
    files, end = None, _BLANK.match(text, 0).end()
    if text[end:end + 1] != "{":
        raise ValueError("the file list is not a JSON object")
    end = _BLANK.match(text, end + 1).end()
    while text[end:end + 1] != "}":
        key, end = _JSON.raw_decode(text, end)
        end = _BLANK.match(text, end).end()
        if text[end:end + 1] != ":":
            raise ValueError("the file list is not a JSON object")
        end = _BLANK.match(text, end + 1).end()
        if key == "files" and text[end:end + 1] == "[":
            files, end = [], _BLANK.match(text, end + 1).end()
            while text[end:end + 1] != "]":
                item, end = _JSON.raw_decode(text, end)
                files.append(_file_of(item))
                end = _BLANK.match(text, end).end()
                if text[end:end + 1] == ",":
                    end = _BLANK.match(text, end + 1).end()
                elif text[end:end + 1] != "]":
                    raise ValueError("the file list's files are not a JSON array")
            end += 1
        else:
            _, end = _JSON.raw_decode(text, end)
        end = _BLANK.match(text, end).end()
        if text[end:end + 1] == ",":
            end = _BLANK.match(text, end + 1).end()
        elif text[end:end + 1] != "}":
            raise ValueError("the file list is not a JSON object")
    if files is None:
        raise KeyError("files")  # (as the file list read whole, ``["files"]``, says it)
    return files


def _size_of(item):
    size = item.get("size")
    if isinstance(size, str) and size.isdigit():
        return int(size)
    return size if isinstance(size, int) and not isinstance(size, bool) and size >= 0 else None


def _reply_tag(headers):
    """The tag of a file's bytes that the checksum headers of its GET reply give ("sha256:<hex>", else
    "sha1:<hex>"), followed by when the reply was sent (" date:<seconds since 1970>", from its ``Date`` header: a
    listing's tag that names a size and a time of change stands for the bytes read only where they were read after
    that time); either part alone where the reply gives only that; else None."""
    sha256, sha1 = _hex(headers.get("X-Checksum-Sha256"), 64), _hex(headers.get("X-Checksum-Sha1"), 40)
    tag = "sha256:" + sha256 if sha256 is not None else (None if sha1 is None else "sha1:" + sha1)
    try:
        sent = email.utils.parsedate_to_datetime(headers.get("Date") or "")
    except (TypeError, ValueError, IndexError):
        sent = None
    when = None if sent is None or sent.tzinfo is None else "date:%d" % int(sent.timestamp())
    return " ".join(part for part in (tag, when) if part) or None


class ArtifactoryRemote(RemoteClient):
    """Keeps a repository's files in one Artifactory repository, reached over its REST API."""

    def __init__(self, artifactory_url, artifactory_repo, username, password):
        self.api_base_url = posixpath.join(artifactory_url, "artifactory", "api", "storage", artifactory_repo)
        self.file_io_base_url = posixpath.join(artifactory_url, "artifactory", artifactory_repo)
        self.username = username
        self.password = password

    def list(self, directory):
        """The names of the items in the remote folder ``directory``, in the server's order.

        A folder the server does not know (404) lists as empty.
        """
        return [name for name, _ in self.list_with_digests(directory)]

    def list_with_digests(self, directory):
        """``list``, each name with the SHA-256 (else the SHA-1) of the file that the server's file list
        gives, or None."""
        return [(item.name, item.digest) for item in self.list_files(directory)]

    def list_files(self, directory):
        """``list``, each file as a ``RemoteFile``: its name, the tag of ``_tag_of``, the SHA-256 (else the
        SHA-1) that the file list gives and its size. The file list gives each file's own name (its "uri", not
        escaped), so a name is taken as it is listed."""
        response = requests.get(self.api_base_url + "/" + _url_path(directory) + "/?list",
                                auth=(self.username, self.password),
                                timeout=_TIMEOUT)
        if response.status_code == _NOT_FOUND:
            return []
        with _reported("Failed to list files in {}", directory):
            response.raise_for_status()
        return _files_listed(response.content)

    def upload(self, source_file, destination_path):
        """Send the bytes of the local file ``source_file`` to ``destination_path``, streamed."""
        url = self.file_io_base_url + "/" + _url_path(destination_path)
        with open(source_file, "rb") as body:
            response = requests.put(url, data=body, auth=(self.username, self.password), timeout=_TIMEOUT)
        with _reported("Failed to upload file {}", source_file):
            response.raise_for_status()

    def download(self, source_path, destination_path):
        """Write the remote file ``source_path`` to the local path ``destination_path``.

        The body is copied as transferred (a compressed body stays compressed),
        one chunk at a time. An error status leaves ``destination_path`` untouched.
        """
        response = self._get_file(source_path)
        written = self._download_chunks(response, destination_path)
        assert written == destination_path

    def download_at_most(self, source_path, destination_path, limit):
        """``RemoteClient.download_at_most``: one request, stopped (nothing kept) as soon as the reply
        announces, or sends, more than ``limit`` bytes; a file the server does not hold (404) raises
        ``FileNotFoundError`` and prints nothing."""
        return self.download_tagged(source_path, destination_path, limit)[0]

    def download_tagged(self, source_path, destination_path, limit):
        """``download_at_most``, and the tag that the reply's ``X-Checksum-Sha256`` (as "sha256:<hex>"), else
        its ``X-Checksum-Sha1``, gives, else when it was sent (``_reply_tag``), or None: a pair (fitted, tag)."""
        response = self._get_file(source_path, absent_ok=True)
        tag = _reply_tag(getattr(response, "headers", None) or {})
        try:
            self._download_chunks(response, destination_path, limit=limit)
        except _TooLarge:
            return False, tag
        return True, tag

    def _get_file(self, source_path, absent_ok=False):
        """The streamed reply to the GET of the remote file ``source_path``, its status checked."""
        response = requests.get(self.file_io_base_url + "/" + _url_path(source_path),
                                auth=(self.username, self.password), stream=True,
                                timeout=_TIMEOUT)
        if absent_ok and response.status_code == _NOT_FOUND:
            response.close()
            raise FileNotFoundError(errno.ENOENT, "The remote holds no such file", source_path)
        try:
            with _reported("Failed to download file {}", source_path):
                response.raise_for_status()
        except requests.exceptions.HTTPError:
            response.close()
            raise
        return response

    @staticmethod
    def _download_chunks(response, destination_path, chunk_size=_CHUNK_SIZE, limit=None):
        """Copy the undecoded body of ``response`` to ``destination_path`` in reads of at most
        ``chunk_size`` bytes; returns ``destination_path``.

        The body is written under a temporary name beside ``destination_path`` and renamed only when
        it is complete: a body that ends before the reply's Content-Length, or runs past it, raises
        ``ConnectionError`` and leaves ``destination_path`` as it was (and so does a body of more than
        ``limit`` bytes, when given, which raises at once). The reply's stream is closed in every case.
        """
        raw = response.raw
        headers = getattr(response, "headers", None) or {}
        length = fileio.declared_length(headers.get("Content-Length"))
        source = getattr(response, "url", None) or "the reply"
        try:
            with fileio.completed(destination_path) as partial, open(partial, "wb") as out:
                copy_at_most(raw.read, out.write, source, length, limit, chunk_size)
        finally:
            raw.close()
        return destination_path
