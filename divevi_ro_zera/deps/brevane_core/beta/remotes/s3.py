"""A remote file store in a bucket of an S3-compatible object store.

A folder of the repository is a key prefix in the bucket and ``list`` answers
with the last part of each key (``list_files`` with the folder's own objects
only). Every argument is type-checked under its own code, failures of the store
are reported through the channel's coded errors, and transfers report their
progress on the channel "S3REMOTE" (and with a bar on standard error when it
is a terminal). Credentials go to the storage client
as arguments; nothing is written to the environment.
"""
import errno
import os
import re
import sys
import threading

import boto3
import boto3.exceptions
import botocore.awsrequest
import botocore.exceptions
import botocore.parsers
import requests
import urllib3.exceptions
from boto3.s3.transfer import TransferConfig
from botocore.client import Config as BotoClientConfig
from s3transfer.utils import ChunksizeAdjuster
from tqdm import tqdm

from divevi_ro_zera.deps.brevane_core.beta.remotes import base
from divevi_ro_zera.deps.brevane_core.toolkit import error_handler, fileio, use_channel
from divevi_ro_zera.utils.progress import on_terminal

log = use_channel("S3REMOTE")
error = error_handler.get(log)

# A managed upload reports a refusal of the store as boto3's own upload error
# (the store's ClientError is its context), so an upload treats both as failures of the store.
_UPLOAD_FAILURES = (botocore.exceptions.ClientError, boto3.exceptions.S3UploadFailedError)
# A listing fails when the store refuses it, and also when its answer breaks off or does not parse
# (botocore's own errors: a cut or malformed page, a closed connection).
_LIST_FAILURES = (botocore.exceptions.ClientError, botocore.exceptions.BotoCoreError,
                  botocore.parsers.ResponseParserError)
# A body that breaks off or stalls (botocore's and urllib3's errors of the stream) fails a download.
_READ_FAILURES = (botocore.exceptions.BotoCoreError, urllib3.exceptions.HTTPError, ConnectionError)
# The error codes of a GetObject of a key the store does not hold.
_ABSENT = ("NoSuchKey", "404", "NotFound")
# Bytes read from a download's body at a time.
_CHUNK = 1024 * 1024
# The part size of uploads: a file of at least this many bytes goes up in parts of this size (the last one holds
# the rest), so that the ETag the store gives it ("<hex>-<parts>") can be worked out here from the file.
UPLOAD_PART_BYTES = 8 * 1024 * 1024


def upload_part_bytes(size):
    """The size of the parts in which the S3 remote uploads a file of ``size`` bytes: ``UPLOAD_PART_BYTES``,
    as boto3 adjusts it (to S3's smallest part of 5 MiB, and up for files of more than 10,000 parts)."""
    return ChunksizeAdjuster().adjust_chunksize(UPLOAD_PART_BYTES, size)


def _upload_part_sizes(size):
    """The part sizes ``local_tag`` tries first for a file of ``size`` bytes: those of ``upload_part_bytes``."""
    return upload_part_bytes(size), UPLOAD_PART_BYTES


base.add_upload_part_sizes(_upload_part_sizes)


def _tag(etag):
    """An ETag as the store gives it, without its quotes and in lower case, or None."""
    if not isinstance(etag, str):
        return None
    return etag.strip().strip('"').lower() or None


def _size(value):
    return value if isinstance(value, int) and not isinstance(value, bool) and value >= 0 else None


# The characters XML 1.0 cannot carry (a key may hold them: S3 takes any UTF-8), and numeric references to any.
_NOT_XML = re.compile("[\x00-\x08\x0b\x0c\x0e-\x1f\ufffe\uffff]")
_REFERENCE = re.compile(r"&#(x[0-9a-fA-F]{1,8}|[0-9]{1,10});")


# Whether this thread's listing reads the store's replies with the characters XML cannot carry replaced.
_carrying = threading.local()


class _Body:
    """The body of a reply read already, as botocore reads a reply's body."""

    def __init__(self, data):
        self.data = data

    def stream(self, **_):
        yield self.data


def _is_xml_character(code):
    return code in (0x9, 0xA, 0xD) or 0x20 <= code <= 0xD7FF or 0xE000 <= code <= 0xFFFD or 0x10000 <= code <= 0x10FFFF


def _xml_carried(body):
    """The bytes of a store's XML reply with each character that XML 1.0 cannot carry, as it stands or as a
    reference, replaced by U+FFFD: a key named so is listed under another name, which no file of the store has."""
    text = _NOT_XML.sub("\ufffd", body.decode("utf-8", "replace"))

    def reference(match):
        value = match.group(1)
        code = int(value[1:], 16) if value[0] in "xX" else int(value)
        return match.group(0) if _is_xml_character(code) else "&#xFFFD;"
    return _REFERENCE.sub(reference, text).encode("utf-8")


class S3Remote(base.RemoteClient):
    """An implementation of a RemoteClient for S3 storage."""

    def __init__(self, bucket, access_key_id, secret_access_key, endpoints, read_timeout=120, connect_timeout=10,
                 max_attempts=0):
        """
        Args:
            bucket (str): S3 bucket name
            access_key_id (str): access key used for authentication
            secret_access_key (str): secret key used for authentication
            endpoints (str): endpoint URL of the storage service
            read_timeout (int): read time-out in seconds
            connect_timeout (int): connect time-out in seconds
            max_attempts (int): maximum number of attempts to reconnect to the storage
        """
        error.type_check("<COR00859207E>", str, bucket=bucket)
        error.type_check("<COR67757676E>", str, access_key_id=access_key_id)
        error.type_check("<COR38256218E>", str, secret_access_key=secret_access_key)
        error.type_check("<COR02124016E>", str, endpoints=endpoints)
        error.type_check("<COR36997701E>", int, read_timeout=read_timeout)
        error.type_check("<COR17541074E>", int, connect_timeout=connect_timeout)
        error.type_check("<COR98188577E>", int, max_attempts=max_attempts)
        self.bucket = bucket
        config = BotoClientConfig(read_timeout=float(read_timeout), connect_timeout=float(connect_timeout),
                                  retries={"max_attempts": int(max_attempts)})
        resource = boto3.resource("s3", config=config, aws_access_key_id=access_key_id,
                                  aws_secret_access_key=secret_access_key, endpoint_url=endpoints)
        self.client = resource.meta.client
        self.client.meta.events.register("before-send.s3.ListObjectsV2", self._carried)

    def list(self, prefix):
        """The base names of the objects in the folder ``prefix``: the keys under ``prefix`` + "/".

        Every page of the store's answer is read (a folder of more keys than one page lists whole).
        The prefix is a folder: "/" is added when it lacks one, so that "commits" does not list keys of
        "commits_old/"; the empty prefix lists the whole bucket. Keys in sub-folders give their base
        names too, folder placeholders (keys ending with "/") are skipped and duplicate names are kept.
        """
        return [item.name for _, item in self._objects(prefix)]

    def list_with_digests(self, prefix):
        """``list_files``, each name with the MD5 of the object where its ETag is one (an object stored in one
        piece; the ETag of an object uploaded in parts, or encrypted by the store, is not), else None."""
        return [(item.name, item.digest) for item in self.list_files(prefix)]

    def list_files(self, prefix):
        """The objects of the folder ``prefix`` itself (not those of its sub-folders: a key below the folder is
        no file of it, and its base name may be that of one), each as a ``RemoteFile``: its name, its ETag as
        the store gives it (without quotes, in lower case) as the tag, the MD5 where the ETag has the form of
        one, and its size."""
        return [item for relative, item in self._objects(prefix) if "/" not in relative]

    def _objects(self, prefix):
        """Every object under the folder ``prefix`` but folder placeholders: pairs (its key after the folder, its
        ``RemoteFile`` named by the key's base name), every page of the store's answer read."""
        error.type_check("<COR11286273E>", str, prefix=prefix)
        folder = prefix if not prefix or prefix.endswith("/") else prefix + "/"
        files = []
        try:
            try:
                for page in self.client.get_paginator("list_objects_v2").paginate(Bucket=self.bucket, Prefix=folder):
                    for item in page.get("Contents", ()):
                        self._add_object(files, folder, item["Key"], item.get("ETag"), item.get("Size"))
            except botocore.parsers.ResponseParserError:
                # A store that sends a key as it stands, where XML cannot carry it (S3 sends keys URL-encoded when
                # asked, as botocore asks; some S3-compatible stores do not): such a key is listed under another
                # name, and the rest of the folder as it is.
                files = self._objects_carried(folder)
        except (*_LIST_FAILURES, requests.RequestException) as exc:
            error("<COR27484357E>", Exception("Failed to list files in folder {}.".format(prefix)), exc)
        return files

    @staticmethod
    def _add_object(files, folder, key, etag, size):
        if isinstance(key, str) and key.startswith(folder) and not key.endswith("/"):
            md5 = base._hex(etag, 32)
            files.append((key[len(folder):], base.RemoteFile(
                key.rsplit("/", 1)[-1], _tag(etag), None if md5 is None else ("md5", md5), _size(size))))

    def _objects_carried(self, folder):
        """``_objects`` of ``folder``, each page of the store's answer read with the characters XML cannot carry
        replaced (``_xml_carried``) before botocore parses it: the requests as botocore signs them, sent here."""
        _carrying.on = True
        try:
            files = []
            for page in self.client.get_paginator("list_objects_v2").paginate(Bucket=self.bucket, Prefix=folder):
                for item in page.get("Contents", ()):
                    self._add_object(files, folder, item["Key"], item.get("ETag"), item.get("Size"))
            return files
        finally:
            _carrying.on = False

    def _carried(self, request, **_):
        """Send a listing's request (signed as botocore signs it) and give back its reply with the characters XML
        cannot carry replaced, where ``_objects_carried`` asks for it; else None (botocore sends it)."""
        if not getattr(_carrying, "on", False):
            return None
        config = self.client.meta.config
        reply = requests.request(request.method, request.url, headers=dict(request.headers.items()),
                                 data=request.body, timeout=(config.connect_timeout, config.read_timeout))
        body = _xml_carried(reply.content) if reply.status_code == 200 else reply.content
        headers = dict(reply.headers, **{"Content-Length": str(len(body))})
        return botocore.awsrequest.AWSResponse(request.url, reply.status_code, headers, _Body(body))

    def upload(self, source_file, destination_path):
        """Store the local file ``source_file`` (e.g. "test.zip") under the key ``destination_path``
        (e.g. "blocks/categories/test.zip"); a file of ``UPLOAD_PART_BYTES`` or more goes up in parts of
        ``upload_part_bytes`` of its size."""
        error.type_check("<COR84770267E>", str, source_file=source_file)
        error.type_check("<COR67235207E>", str, destination_path=destination_path)
        try:
            callback = ProgressPercentage(self.client, self.bucket, source_file, download=False)
            config = TransferConfig(multipart_threshold=UPLOAD_PART_BYTES, multipart_chunksize=UPLOAD_PART_BYTES)
            self.client.upload_file(Filename=source_file, Bucket=self.bucket, Key=destination_path,
                                    Callback=callback, Config=config)
        except _UPLOAD_FAILURES as exc:
            error("<COR85263832E>", Exception("Failed to upload file {}.".format(source_file)), exc)

    def upload_tagged(self, source_file, destination_path):
        """``upload``, and the tag the store gave the object (its ETag, in the form of ``list_files``): a file
        smaller than ``UPLOAD_PART_BYTES`` goes up in one PutObject, whose reply names its ETag; a larger one as
        ``upload`` sends it, its tag None (``local_tag`` works it out where the store gives MD5s)."""
        error.type_check("<COR84770267E>", str, source_file=source_file)
        error.type_check("<COR67235207E>", str, destination_path=destination_path)
        size = os.path.getsize(source_file)
        if size >= UPLOAD_PART_BYTES:
            self.upload(source_file, destination_path)
            return None
        try:
            callback = ProgressPercentage(self.client, self.bucket, source_file, download=False)
            with open(source_file, "rb") as body:
                reply = self.client.put_object(Bucket=self.bucket, Key=destination_path, Body=body)
            callback(size)
        except _UPLOAD_FAILURES as exc:
            error("<COR85263832E>", Exception("Failed to upload file {}.".format(source_file)), exc)
        return _tag(reply.get("ETag"))

    def download(self, source_path, destination_path):
        """Write the object whose key is ``source_path`` to the local file ``destination_path``.

        One request (GetObject) whose reply gives the size and the bytes; the object is written under a
        temporary name beside ``destination_path`` and renamed only when its size is the size the store
        reported: an incomplete transfer leaves ``destination_path`` as it was.
        """
        error.type_check("<COR35880262E>", str, source_path=source_path)
        error.type_check("<COR75081224E>", str, destination_path=destination_path)
        self._get(source_path, destination_path)

    def download_at_most(self, source_path, destination_path, limit):
        """``RemoteClient.download_at_most``: one request, stopped (nothing kept) as soon as the object is
        known to hold more than ``limit`` bytes; a key the store does not hold raises ``FileNotFoundError``
        (not a coded error: the caller asked whether it is there)."""
        return self.download_tagged(source_path, destination_path, limit)[0]

    def download_tagged(self, source_path, destination_path, limit):
        """``download_at_most``, and the ETag of the GetObject reply in the form of ``list_files`` (or None):
        a pair (fitted, tag)."""
        error.type_check("<COR35880262E>", str, source_path=source_path)
        error.type_check("<COR75081224E>", str, destination_path=destination_path)
        return self._get(source_path, destination_path, limit)

    def _get(self, key, destination_path, limit=None):
        """Download ``key`` (one GetObject) to ``destination_path``; returns (whether it fitted within
        ``limit``, the reply's tag)."""
        message = "Failed to download file {}.".format(key)
        try:
            reply = self.client.get_object(Bucket=self.bucket, Key=key)
        except botocore.exceptions.ClientError as exc:
            if limit is not None and exc.response.get("Error", {}).get("Code") in _ABSENT:
                raise FileNotFoundError(errno.ENOENT, "The store holds no such object", key) from None
            error("<COR32359221E>", Exception(message), exc)
        except _READ_FAILURES as exc:
            error("<COR32359221E>", Exception(message), exc)
        body, size, tag = reply["Body"], reply.get("ContentLength"), _tag(reply.get("ETag"))
        try:
            if limit is not None and size is not None and size > limit:
                return False, tag  # before a bar is drawn
            callback = ProgressPercentage(self.client, self.bucket, key, download=True,
                                          size=0 if size is None else size)
            with fileio.completed(destination_path) as partial, open(partial, "wb") as sink:
                def write(chunk):
                    sink.write(chunk)
                    callback(len(chunk))
                try:  # a body that ends before the size the store reported, or runs past it, fails
                    base.copy_at_most(body.read, write, key, size, limit, _CHUNK)
                except _READ_FAILURES as exc:
                    error("<COR32359221E>", Exception(message), exc)
        except base._TooLarge:
            return False, tag
        finally:
            body.close()
        return True, tag


class _Nowhere:
    """A stream that drops what is written to it: where a bar is drawn off a terminal."""

    @staticmethod
    def write(text):
        return len(text)

    @staticmethod
    def flush():
        pass


class ProgressPercentage:
    """Log file transfer progress."""

    def __init__(self, client, bucket, filename, download, size=None):
        """``size``: the size of a download when the caller knows it already (then nothing is asked)."""
        self._filename = filename
        if download and size is not None:
            self._size = size
        elif download:
            self._size = client.head_object(Bucket=bucket, Key=filename).get("ContentLength")
        else:
            self._size = float(os.path.getsize(filename))
        self._seen_so_far = 0
        # The bar is drawn on standard error when it is a terminal; elsewhere (a pipe, a log file) the
        # progress lines alone report the transfer, and the bar, which still counts, is drawn nowhere.
        self.progress_bar = tqdm(total=self._size, file=sys.stderr if on_terminal() else _Nowhere())
        self.progress_bar.set_description("Transfer progress for file: {}".format(self._filename))
        self.progress_bar.bar_format = "{l_bar}{bar:20}{r_bar}"
        self._lock = threading.Lock()

    def __call__(self, bytes_amount):
        with self._lock:
            self._seen_so_far = self._seen_so_far + bytes_amount
            # A transfer of nothing is complete from its start.
            percentage = self._seen_so_far / self._size * 100 if self._size else 100.0
            self.progress_bar.update(bytes_amount)
            log.info("File transfer progress: {} {} / {}  {:2.2f}".format(
                self._filename, self._seen_so_far, self._size, percentage))
