"""HTTP with Basic credentials for the model store: one request, or a download in chunks."""
import urllib.parse
import urllib.request

from divevi_ro_zera.deps.brevane_core.toolkit import fileio, logged_function, use_channel
from divevi_ro_zera.deps.brevane_core.toolkit.errors import error_handler
from divevi_ro_zera.utils.progress import Progress

log = use_channel("TLKIT")
error = error_handler.get(log)


class WebClient:
    """Static operations over the standard URL library.

    Credentials are sent with the first request (no round trip for a 401
    challenge, so an uploaded body is sent once) and only through the opener
    of the call: no process-wide default opener carries them.
    """

    @staticmethod
    @logged_function(log.debug2)
    def request(url, username=None, password=None, headers=None, filename=None, timeout=900, method="GET"):
        """Open ``url`` with Basic credentials; (open response, open upload file or None).

        ``headers`` (a dict) replaces the opener's default headers; ``filename``
        (a path text) is sent as the body. The caller closes both results.
        """
        request = urllib.request.Request(url, method=method)
        if username is None or password is None:
            error("<COR07530365E>", ValueError("Please provide username & password."))
        password_mgr = urllib.request.HTTPPasswordMgrWithPriorAuth()
        password_mgr.add_password(None, uri=url, user=username, passwd=password, is_authenticated=True)
        handler = urllib.request.HTTPBasicAuthHandler(password_mgr)
        opener = urllib.request.build_opener(handler)
        if isinstance(headers, dict):
            opener.addheaders = list(headers.items())
        upload = open(filename, "rb") if isinstance(filename, str) else None
        try:
            if upload is not None:
                response = opener.open(request, upload, timeout=timeout)
            else:
                response = opener.open(request, timeout=timeout)
        except BaseException:
            if upload is not None:
                upload.close()
            raise
        return response, upload

    @staticmethod
    def request_chunks(full_url_path, username, password, file_zip, chunk_size=1000000, show_progress_bar=False):
        """Download ``full_url_path`` into the file ``file_zip``, ``chunk_size`` bytes at a time; returns ``file_zip``.

        The body is written under a temporary name beside ``file_zip`` and renamed when complete: a body
        shorter or longer than the reply's Content-Length raises ``ConnectionError`` and leaves
        ``file_zip`` as it was. With ``show_progress_bar`` the download's progress is logged on the
        channel "TLKIT" (its start, a line every few seconds, its end) and drawn as a bar on standard
        error when that is a terminal; elsewhere (a notebook, a pipe, a CI log), when the program
        configured no logging that would show the lines, they go to standard error for the download.
        """
        response, _ = WebClient.request(full_url_path, username, password)
        try:
            length = getattr(response, "length", None)
            with fileio.completed(file_zip) as partial, open(partial, "wb") as file:
                if show_progress_bar:
                    # The address without credentials or query, which may carry a token.
                    parts = urllib.parse.urlsplit(full_url_path)
                    shown = parts._replace(netloc=parts.netloc.rpartition("@")[2], query="", fragment="").geturl()
                    with Progress(log.logger, "download of " + shown, total=length, unit="byte",
                                  bar=True, show=True) as progress:
                        def write(chunk):
                            file.write(chunk)
                            progress.advance(count=len(chunk))

                        fileio.copy_body(response.read, write, full_url_path, length, chunk_size)
                else:
                    fileio.copy_body(response.read, file.write, full_url_path, length, chunk_size)
        finally:
            response.close()
        return file_zip
